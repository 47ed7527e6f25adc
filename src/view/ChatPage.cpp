#include "view/ChatPage.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <future>
#include <mutex>

#include "core/FileIO.h"
#include "core/Paths.h"
#include "core/TextUtil.h"

namespace kestrill {

extern const char* const kChatPageChunks[];
extern const std::size_t kChatPageChunkCount;
extern const char* const kChatPageLibrariesChunks[];
extern const std::size_t kChatPageLibrariesChunkCount;

namespace {

std::string Joined(const char* const* AChunks, std::size_t ACount) {
  std::string Text;
  for (std::size_t I = 0; I < ACount; ++I) Text += AChunks[I];
  return Text;
}

}  // namespace

const std::string& ChatPageHtml() {
  static const std::string Html = Joined(kChatPageChunks, kChatPageChunkCount);
  return Html;
}

const std::string& ChatPageLibrariesScript() {
  static const std::string Script = Joined(kChatPageLibrariesChunks, kChatPageLibrariesChunkCount);
  return Script;
}

void WriteChatPage(const std::string& AFileName) {
  const std::string Page = "\xEF\xBB\xBF" + ChatPageHtml();
  // Every start and every new chat loads the page: a file that already holds it is left as it
  // is, so the window does not wait for the disk to write the same bytes again.
  if (ReadFileBytes(AFileName, Page.size() + 1) == Page) return;
  WriteFileAtomic(AFileName, Page);
}

std::string ChatPageFileName() { return JoinPath(GetUserTempFolder(), "chat_ui.html"); }

namespace {

std::mutex EarlyWriteMutex;
std::future<void> EarlyWrite;
std::string EarlyWriteFile;

// True when the write StartWritingChatPage began was for AFileName and succeeded (waiting for it
// if it is still going). A failed one is simply done again, so its error is reported as ever.
bool TakeEarlyWrite(const std::string& AFileName) {
  std::lock_guard Lock(EarlyWriteMutex);
  if (!EarlyWrite.valid()) return false;
  std::future<void> Write = std::move(EarlyWrite);
  if (EarlyWriteFile != AFileName) return false;
  try {
    Write.get();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void StartWritingChatPage() {
  std::lock_guard Lock(EarlyWriteMutex);
  if (EarlyWrite.valid()) return;
  EarlyWriteFile = ChatPageFileName();
  EarlyWrite = std::async(std::launch::async, [File = EarlyWriteFile] { WriteChatPage(File); });
}

void LoadDefaultHTML(IChatView& AView) {
  std::string FileName = ChatPageFileName();
  if (AView.LoadsPageFile() && !TakeEarlyWrite(FileName)) WriteChatPage(FileName);
  AView.NavigateToFile(FileName);
}

std::string FileUrlOfPath(const std::string& APath) {
  // A Windows path starts with its drive: file:///C:/..., the colon kept and every separator a
  // slash ("file://C%3A/..." names a host and opens nothing).
  if (APath.size() >= 2 && std::isalpha(static_cast<unsigned char>(APath[0])) && APath[1] == ':') {
    std::string Rest = APath.substr(2);
    std::replace(Rest.begin(), Rest.end(), '\\', '/');
    return "file:///" + APath.substr(0, 2) + PercentEncode(Rest, "/");
  }
  return "file://" + PercentEncode(APath, "/");
}

}  // namespace kestrill
