/*
 * Turns what the engine asks of its view, controls and dialogs into broadcast messages. The
 * controls also keep a copy of most of the state they send, so the engine's getters answer at once
 * from the last reported value and Snapshot can bring a newly opened window level. Dialogs run the
 * other way too: Ask broadcasts a request and keeps the UI loop turning until Answer or
 * SetWindowCount fills that dialog's slot, then the typed dialog methods read their result from
 * the returned JSON. All of it shares plain members without locks, which holds only while every
 * call stays on the UI thread.
 */
#include "server/ServedPorts.h"

#include <cctype>

#include "server/ScriptCalls.h"

namespace kestrill {

using ojson = nlohmann::ordered_json;

// The address is ignored, since the windows always restart the same page. AwaitingLoad stays true
// from here until Loaded is called.
void TServedView::Navigate(const std::string&) {
  FAwaitingLoad = true;
  FBroadcast("navigate", {});
}

void TServedView::EvaluateJavaScript(const std::string& AScript) {
  auto Calls = ScriptCalls(AScript);
  if (!Calls) {
    ++FUnsent;  // a page behind a socket runs no script text it is sent
    return;
  }
  // One script travels as one message, so a replay of many calls reaches the page together and in
  // order.
  FBroadcast("draw", ojson{{"calls", std::move(*Calls)}});
}

// The kept text changes before the message goes out, so PromptText is already empty for whatever
// the broadcast sets off. The other setters keep the same order.
void TServedControls::ClearPrompt() {
  FPrompt.clear();
  FBroadcast("clearPrompt", {});
}

void TServedControls::SetSendEnabled(bool AEnabled) {
  FSendEnabled = AEnabled;
  FBroadcast("setSendEnabled", ojson{{"enabled", AEnabled}});
}

void TServedControls::SetChatTitle(const std::string& ATitle) {
  FTitle = ATitle;
  FBroadcast("setChatTitle", ojson{{"title", ATitle}});
}

void TServedControls::SetPromptText(const std::string& AText) {
  FPrompt = AText;
  FBroadcast("setPrompt", ojson{{"text", AText}});
}

void TServedControls::ClearHistoryItems() {
  FItems.clear();
  FSelected.clear();
  FBroadcast("historyClear", {});
}

void TServedControls::AddHistoryItem(const std::string& ATitle, const std::string& AFileName,
                                     bool AAtTop, double AFontSize) {
  // A new row starts unpinned and with no modified time; SetHistoryItemInfo fills both in later.
  if (AAtTop)
    FItems.insert(FItems.begin(), {ATitle, AFileName, "", false});
  else
    FItems.push_back({ATitle, AFileName, "", false});
  FBroadcast(
      "historyAdd",
      ojson{{"title", ATitle}, {"file", AFileName}, {"atTop", AAtTop}, {"fontSize", AFontSize}});
}

void TServedControls::RemoveHistoryItem(const std::string& AFileName) {
  std::erase_if(FItems, [&](const TItem& I) { return I.FileName == AFileName; });
  // Without this a later Snapshot would name a selected chat that is no longer in the list.
  if (FSelected == AFileName) FSelected.clear();
  FBroadcast("historyRemove", ojson{{"file", AFileName}});
}

void TServedControls::SetHistoryItemTitle(const std::string& AFileName, const std::string& ATitle) {
  for (TItem& I : FItems)
    if (I.FileName == AFileName) I.Title = ATitle;
  FBroadcast("historyTitle", ojson{{"file", AFileName}, {"title", ATitle}});
}

// A file that isn't listed clears the selection. With "a" selected, asking for an unlisted "b"
// sends "" and returns true; asking again returns false, though the message is still sent.
bool TServedControls::SelectHistoryItem(const std::string& AFileName) {
  std::string Found;
  for (const TItem& I : FItems)
    if (I.FileName == AFileName) Found = AFileName;
  const bool Changed = Found != FSelected;
  FSelected = Found;
  FBroadcast("historySelect", ojson{{"file", Found}});
  return Changed;
}

void TServedControls::SetHistoryItemInfo(const std::string& AFileName, const std::string& AModified,
                                         bool APinned) {
  for (TItem& I : FItems)
    if (I.FileName == AFileName) {
      I.Modified = AModified;
      I.Pinned = APinned;
    }
  FBroadcast("historyInfo",
             ojson{{"file", AFileName}, {"modified", AModified}, {"pinned", APinned}});
}

void TServedControls::ShowTrash(const std::vector<TTrashEntry>& AEntries) {
  // Kept as ready JSON so that Snapshot can hand it on unchanged. Entries A, B, C become C, B, A.
  FTrash = ojson::array();
  // Latest delete first, as the list shows it.
  for (auto It = AEntries.rbegin(); It != AEntries.rend(); ++It)
    FTrash.push_back(
        ojson{{"file", It->Chat.FileName}, {"title", It->Chat.Title}, {"deleted", It->Deleted}});
  FBroadcast("trash", ojson{{"items", FTrash}});
}

// Passes by as an event: nothing is kept, so a window opened later doesn't hear of it. Status
// messages and LongTurnEnded work the same way.
void TServedControls::ChatTrashed(const std::string& AFileName, const std::string& ATitle) {
  FBroadcast("chatTrashed", ojson{{"file", AFileName}, {"title", ATitle}});
}

void TServedControls::HideAttachmentPreview() {
  FAttachment.clear();
  FBroadcast("hideAttachment", {});
}

void TServedControls::ShowAttachment(std::string AName) {
  FAttachment = std::move(AName);
  FBroadcast("attachment", ojson{{"name", FAttachment}});
}

bool IsWebAddress(std::string_view AUrl) {
  const auto Starts = [&](std::string_view APrefix) {
    if (AUrl.size() <= APrefix.size()) return false;
    for (std::size_t I = 0; I < APrefix.size(); ++I)
      if (std::tolower(static_cast<unsigned char>(AUrl[I])) != APrefix[I]) return false;
    return true;
  };
  return Starts("http://") || Starts("https://");
}

void TServedControls::OpenURL(const std::string& AUrl) {
  if (IsWebAddress(AUrl))
    FBroadcast("openUrl", ojson{{"url", AUrl}});
  else if (FOpenFile)
    FOpenFile(AUrl);
}

void TServedControls::SetProviderIndex(int AIndex) {
  FProvider = AIndex;
  FBroadcast("setProvider", ojson{{"index", AIndex}});
}

void TServedControls::OpenSettings() {
  if (FOpenSettings) FOpenSettings();
}

void TServedControls::ShowStatusMessage(const std::string& AText) {
  FBroadcast("status", ojson{{"text", AText}});
}

void TServedControls::LongTurnEnded(const std::string& AFirstLine) {
  FBroadcast("longTurnEnded", ojson{{"firstLine", AFirstLine}});
}

// Open dialogs aren't part of this; OpenRequests supplies them.
ojson TServedControls::Snapshot() const {
  ojson Items = ojson::array();
  for (const TItem& I : FItems)
    Items.push_back(ojson{
        {"title", I.Title}, {"file", I.FileName}, {"modified", I.Modified}, {"pinned", I.Pinned}});
  return ojson{{"send", FSendEnabled},  {"title", FTitle},
               {"prompt", FPrompt},     {"provider", FProvider},
               {"mode", FMode},         {"history", std::move(Items)},
               {"selected", FSelected}, {"attachment", FAttachment},
               {"trash", FTrash}};
}

std::optional<nlohmann::json> TServedDialogs::Ask(std::string_view AKind, ojson AFields) {
  const long long Id = ++FNext;
  // The empty slot must exist before the request goes out, because Answer drops any id it doesn't
  // find here.
  FOpen[Id] = std::nullopt;
  AFields["dialog"] = Id;
  AFields["kind"] = AKind;
  // Copied before the broadcast moves the fields away, id and kind included, so OpenRequests and
  // KindOf see the request as sent.
  FRequests[Id] = AFields;
  FBroadcast("dialog", std::move(AFields));
  // A modal dialog's loop: queued work runs, the page's answer comes as queued work too.
  if (FWindows > 0) FLoop.RunUntil([&] { return FOpen[Id].has_value(); });
  // Taken out before the slot is erased. It is still empty if no window was open or the loop ended
  // without an answer.
  std::optional<nlohmann::json> Answer = std::move(FOpen[Id]);
  FOpen.erase(Id);
  FRequests.erase(Id);
  FBroadcast("dialogClose", ojson{{"dialog", Id}});
  // An empty slot, a null from SetWindowCount and an answer without a true "ok" all count as
  // cancel. {"ok": true, "text": "x"} is returned whole.
  if (!Answer || Answer->is_null() || !Answer->value("ok", false)) return std::nullopt;
  return Answer;
}

std::vector<ojson> TServedDialogs::OpenRequests() const {
  std::vector<ojson> Out;
  for (const auto& [Id, Request] : FRequests) Out.push_back(Request);
  return Out;
}

std::string TServedDialogs::KindOf(long long ADialog) const {
  const auto At = FRequests.find(ADialog);
  return At == FRequests.end() ? std::string() : At->second.value("kind", std::string());
}

void TServedDialogs::Answer(long long ADialog, const nlohmann::json& AAnswer) {
  const auto At = FOpen.find(ADialog);
  if (At == FOpen.end() || At->second) return;  // answered already, in another window
  At->second = AAnswer;
}

void TServedDialogs::SetWindowCount(int ACount) {
  FWindows = ACount;
  if (ACount > 0) return;
  // Answers already given are kept; only waiting dialogs get null, which ends their wait as a
  // cancel.
  for (auto& [Id, Answer] : FOpen)
    if (!Answer) Answer = nlohmann::json(nullptr);
}

void TServedDialogs::AlaramMessage(const std::string& AMessage) {
  Ask("alarm", ojson{{"text", AMessage}});
}

bool TServedDialogs::ConfirmYesNo(const std::string& AMessage) {
  return Ask("confirm", ojson{{"text", AMessage}}).has_value();
}

// 0 tells the page to keep its own size. 14 passes, while 0, 200 and NaN all give 0.
double TServedDialogs::EditorFontSize() const {
  const double Size = FEditorFontSize ? FEditorFontSize() : 0;
  return Size > 0 && Size < 200 ? Size : 0;
}

bool TServedDialogs::ConfirmWithCheck(const std::string& AMessage, const std::string& ACheck,
                                      bool& AChecked) {
  auto A = Ask("confirm", ojson{{"text", AMessage}, {"check", ACheck}});
  // A cancelled dialog reports the box as unchecked.
  AChecked = A && A->value("checked", false);
  return A.has_value();
}

// An emptied text comes back as "", which callers must tell apart from nullopt for cancel.
std::optional<std::string> TServedDialogs::EditText(const std::string& AText,
                                                    const std::string& ANote) {
  auto A = Ask("editText", ojson{{"text", AText}, {"note", ANote}, {"fontSize", EditorFontSize()}});
  if (!A) return std::nullopt;
  return A->value("text", AText);
}

std::optional<std::string> TServedDialogs::EditLine(const std::string& AText) {
  auto A = Ask("editLine", ojson{{"text", AText}, {"fontSize", EditorFontSize()}});
  if (!A) return std::nullopt;
  return A->value("text", AText);
}

std::optional<std::string> TServedDialogs::EditChatName(const std::string& AText) {
  auto A =
      Ask("editLine",
          ojson{{"text", AText}, {"title", "채팅 이름 바꾸기"}, {"fontSize", EditorFontSize()}});
  if (!A) return std::nullopt;
  return A->value("text", AText);
}

std::optional<std::string> TServedDialogs::EditQuestion(const std::string& AText, bool& AResend) {
  // Set first so that a cancel can't leave the caller's old value standing.
  AResend = false;
  auto A = Ask("editQuestion", ojson{{"text", AText}, {"fontSize", EditorFontSize()}});
  if (!A) return std::nullopt;
  AResend = A->value("resend", false);
  return A->value("text", AText);
}

TToolConsent TServedDialogs::AskToolConsent(const std::string& AServer, const std::string& ATool,
                                            const std::string& AArguments) {
  auto A = Ask("toolConsent", ojson{{"text", ToolConsentQuestion(AServer, ATool, AArguments)},
                                    {"server", AServer},
                                    {"tool", ATool},
                                    {"arguments", AArguments}});
  // With no window open Ask returns at once, so the tool is denied rather than left waiting.
  if (!A) return TToolConsent::Deny;
  const std::string Consent = A->value("consent", "once");
  if (Consent == "always") return TToolConsent::AlwaysServer;
  if (Consent == "deny") return TToolConsent::Deny;
  return TToolConsent::Once;
}

}  // namespace kestrill
