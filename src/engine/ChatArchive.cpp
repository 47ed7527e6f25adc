/*
 * Both forms of search end in ASearch.Search, and both sources of an export end in
 * ExportChatToFile. A chat's messages and answer facts come from the same side: the controller's
 * memory, or the history file and what is stored beside it. Export problems handled here come back
 * as text for the user, so callers test for an empty string.
 */
#include "engine/ChatArchive.h"

#include <map>

#include "core/FileIO.h"
#include "core/TextUtil.h"
#include "engine/ChatController.h"
#include "engine/ChatExport.h"
#include "storage/ChatJson.h"
#include "storage/HistoryFile.h"

namespace kestrill {

// Copies the folder and titles, so later changes to the catalogue do not reach a search already
// running.
TSavedChats SavedChatsOf(const TChatFiles& AFiles) {
  TSavedChats Chats{AFiles.DataFolder(), {}};
  for (const TChatFile& E : AFiles.List())
    if (IsListable(E)) Chats.Titles[E.FileName] = E.Title;
  return Chats;
}

std::vector<TChatSearchHit> SearchSavedChats(TChatSearch& ASearch, const TSavedChats& AChats,
                                             const std::string& AQuery, std::stop_token AStop,
                                             const TChatSearch::TOnHits& AOnHits) {
  return ASearch.Search(AChats.Folder, AQuery, AChats.Titles, kMaxSearchHits, std::move(AStop),
                        AOnHits);
}

std::vector<TChatSearchHit> SearchSavedChats(TChatSearch& ASearch, const TChatFiles& AFiles,
                                             const std::string& AQuery) {
  // The default stop token can never be triggered, so this form cannot be ended early.
  return SearchSavedChats(ASearch, SavedChatsOf(AFiles), AQuery);
}

std::string ExportChatToFile(const TChatHistory& AAll, const std::string& ATitle,
                             const std::string& APath, const TExportFacts& AFacts) {
  const std::string Lower = ToLowerAscii(APath);
  auto EndsWith = [&](const char* ASuffix) {
    const std::string S = ASuffix;
    // The size test must come first: for the path "a" and ".html", 1 - 5 would wrap around and
    // compare would throw.
    return Lower.size() >= S.size() && Lower.compare(Lower.size() - S.size(), S.size(), S) == 0;
  };
  std::string Text;
  if (EndsWith(".md"))
    Text = ExportChatMarkdown(AAll, ATitle, AFacts);
  else if (EndsWith(".html") || EndsWith(".htm"))
    Text = ExportChatHtml(AAll, ATitle, AFacts);
  else
    return "내보낼 파일의 확장자는 .md 또는 .html이어야 합니다.\r\n[" + APath + "]";
  try {
    WriteFileAtomic(APath, Text);
  } catch (const EFileWriteError& E) {
    return "채팅을 내보내지 못했습니다.\r\n[" + APath + "]\r\n" + E.what();
  }
  return "";
}

std::string ExportSavedChat(const std::string& AChatFile, const std::string& ATitle,
                            const std::string& APath) {
  THistoryFileRead Read = ReadHistoryFile(AChatFile, true);
  if (Read.Status == TJsonFileStatus::Missing)
    return "채팅 파일이 없습니다.\r\n[" + AChatFile + "]";
  if (Read.Status != TJsonFileStatus::Ok)
    return "채팅 파일을 읽을 수 없습니다.\r\n[" + AChatFile + "]\r\n" + Read.Error;
  // An empty title, as ExportChatItem passes for a file the catalogue lacks, is replaced by one
  // made from the first prompt.
  const std::string Title = ATitle.empty() ? TitleFromText(Read.FirstPrompt) : ATitle;
  return ExportChatToFile(Read.History.Messages, Title, APath,
                          TExportFacts{ExportDateOf(AChatFile), ReadAnswerInfos(AChatFile)});
}

std::string ExportChatItem(TChatController& AController, const std::string& AFileName,
                           const std::string& APath) {
  const TChatFiles& Files = AController.Files();
  const std::string Title =
      Files.GetChatFileIndex(AFileName) >= 0 ? Files.EntryOf(AFileName).Title : "";
  // Only cfsModified means memory is ahead of the file; an open chat without changes is read from
  // disk like the others.
  if (AFileName == AController.ChatFileName() && AController.ChatFileState() == cfsModified)
    return ExportChatToFile(AController.ChatHistory(), Title, APath,
                            TExportFacts{ExportDateOf(AFileName), AController.AnswerInfos()});
  return ExportSavedChat(Files.Resolve(AFileName), Title, APath);
}

}  // namespace kestrill
