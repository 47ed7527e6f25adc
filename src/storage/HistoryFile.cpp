/*
 * Turns a conversation into the JSON text of a chat file and back, and makes one-line titles.
 * Reading tries the quick scan of ScanHistoryText first and falls back to a parsed document, which
 * ReadHistoryDocument takes apart. Both ways must give the same messages, skip count and first
 * prompt, so a rule changed in one has to change in the other.
 */
#include "storage/HistoryFile.h"

#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "storage/ChatJson.h"
#include "storage/HistoryScan.h"

namespace kestrill {
std::string FormatHistoryFile(const TChatHistory& AHistory) {
  TChatJsonWriter W;
  for (const TChatMessage& M : AHistory) {
    W.BeginObject();
    W.Member("msgId", M.MsgID);
    W.Member("role", M.Role);
    W.Member("text", M.Text);
    W.Member("attached", M.AttachedFilePath);
    W.Member("mimetype", M.MimeType);
    // The three tool members are written only for a tool call, so the flag never appears as false
    // here.
    if (M.HasToolCall) {
      W.Member("hastoolcall", true);
      W.Member("toolname", M.ToolName);
      W.Member("toolargs", M.ToolArgs);
    }
    W.EndObject();
  }
  return W.Finish();
}

THistoryRead ReadHistoryDocument(const TJson& ADocument, bool AKeepToolMessages) {
  THistoryRead R;
  // Anything but an array gives no messages and a skip count of 0; ParseHistoryText rules that
  // case out before it calls.
  if (!ADocument.is_array()) return R;
  R.Messages.reserve(ADocument.size());
  for (const TJson& E : ADocument) {
    if (!E.is_object()) {
      ++R.SkippedBadElements;
      continue;
    }
    TChatMessage M;
    bool Ok = ReadStringMember(E, "msgId", M.MsgID) && ReadStringMember(E, "role", M.Role) &&
              ReadStringMember(E, "text", M.Text) &&
              ReadStringMember(E, "attached", M.AttachedFilePath) &&
              ReadStringMember(E, "mimetype", M.MimeType);
    auto Flag = E.find("hastoolcall");
    // A null flag counts as no flag, while a number or a string makes the whole element bad.
    if (Flag != E.end() && !Flag->is_null()) {
      if (Flag->is_boolean())
        M.HasToolCall = Flag->get<bool>();
      else
        Ok = false;
    }
    // Without the flag these two are not looked at, so a wrong type in them does not cost the
    // message.
    if (Ok && M.HasToolCall)
      Ok = ReadStringMember(E, "toolname", M.ToolName) &&
           ReadStringMember(E, "toolargs", M.ToolArgs);
    // An object without one of our roles is not a message (a catalogue entry, foreign JSON).
    if (Ok && M.Role != kRoleUser && M.Role != kRoleModel && M.Role != kRoleAssistant &&
        M.Role != kRoleTool)
      Ok = false;
    // Only bad elements are counted; messages left out by AKeepToolMessages are not.
    if (!Ok) {
      ++R.SkippedBadElements;
      continue;
    }
    // Tool results and tool requests (no text) are not part of a reopened chat.
    if (!AKeepToolMessages && (M.Role == kRoleTool || M.Text.empty())) continue;
    R.Messages.push_back(std::move(M));
  }
  return R;
}

// Looks at element 0 whatever its role, so the prompt is found even when that element is not among
// the messages read.
std::string FirstPromptOf(const TJson& ADocument) {
  if (!ADocument.is_array() || ADocument.empty() || !ADocument[0].is_object()) return "";
  std::string Text;
  ReadStringMember(ADocument[0], "text", Text);
  return Text;
}

THistoryFileRead ParseHistoryText(std::string_view AText, bool AKeepToolMessages) {
  THistoryFileRead R;
  std::string_view Body = AText;
  // The scan expects "[" first and would give up on the mark; the general reader below gets AText
  // with it.
  if (Body.substr(0, kUtf8Bom.size()) == kUtf8Bom) Body.remove_prefix(kUtf8Bom.size());
  // The limit counts the mark too. A longer text skips the scan and is left to ParseChatJsonText.
  if (AText.size() <= kMaxChatFileBytes) {
    if (auto Scan = ScanHistoryText(Body, AKeepToolMessages)) {
      R.Status = TJsonFileStatus::Ok;
      R.History = std::move(Scan->History);
      R.FirstPrompt = std::move(Scan->FirstPrompt);
      return R;
    }
  }
  // Anything our writer does not make, and every fault, is decided by the general reader.
  TJsonFileRead Read = ParseChatJsonText(AText);
  R.Status = Read.Status;
  // Valid JSON such as {"a":1} parses but is no chat, so Ok is turned into Broken here.
  if (Read.Status == TJsonFileStatus::Ok && !Read.Value.is_array()) {
    R.Status = TJsonFileStatus::Broken;
    R.Error = "최상위가 배열이 아닙니다.";
    return R;
  }
  if (Read.Status != TJsonFileStatus::Ok) {
    R.Error = std::move(Read.Error);
    return R;
  }
  R.History = ReadHistoryDocument(Read.Value, AKeepToolMessages);
  R.FirstPrompt = FirstPromptOf(Read.Value);
  return R;
}

THistoryFileRead ReadHistoryFile(const std::string& APath, bool AKeepToolMessages,
                                 std::optional<TFileVersion>* AVersion) {
  TChatFileText File = ReadChatFileText(APath, AVersion);
  if (File.Status == TJsonFileStatus::Ok) return ParseHistoryText(File.Bytes, AKeepToolMessages);
  THistoryFileRead R;
  R.Status = File.Status;
  R.Error = std::move(File.Error);
  return R;
}

// The cut comes before the folding, so a title can be shorter than 80: 78 letters, CR LF and more
// text give just the 78 letters.
std::string TitleFromText(const std::string& AText) { return OneLine(Utf16Prefix(AText, 80)); }

std::string OneLine(std::string_view AText) {
  std::string Out;
  Out.reserve(AText.size());
  // True while inside a run of breaks, so "a\r\n\tb" gives "a b". Spaces are ordinary characters
  // here: "a \nb" keeps two.
  bool InRun = false;
  for (char C : AText) {
    const bool Break = C == '\r' || C == '\n' || C == '\t';
    if (!Break)
      Out += C;
    else if (!InRun)
      Out += ' ';
    InRun = Break;
  }
  return Trim(Out);
}

}  // namespace kestrill
