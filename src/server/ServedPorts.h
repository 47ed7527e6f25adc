// The controller's ports over the window protocol: drawing calls, the window's state and dialog
// requests go to every open window as messages; what the engine reads of the controls is the
// last state the page reported. Everything here runs on the UI thread (TUiLoop).
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/Ports.h"
#include "server/UiLoop.h"
#include "view/ChatView.h"

namespace kestrill {

// How the ports reach the windows: one message to every open one.
using TBroadcast = std::function<void(std::string_view AType, nlohmann::ordered_json AFields)>;

class TServedView final : public IChatView {
 public:
  explicit TServedView(TBroadcast ABroadcast) : FBroadcast(std::move(ABroadcast)) {}
  // Every page is the chat page: the windows start it afresh and report when it has.
  void Navigate(const std::string& AUrl) override;
  void NavigateToFile(const std::string& APath) override { Navigate(APath); }
  bool LoadsPageFile() const override { return false; }  // the server has the page in memory
  void EvaluateJavaScript(const std::string& AScript) override;
  // True from a navigation until a window reports the fresh page loaded.
  bool AwaitingLoad() const { return FAwaitingLoad; }
  void Loaded() { FAwaitingLoad = false; }
  // Scripts that were no page call, and so reached no window (none is expected).
  int Unsent() const { return FUnsent; }

 private:
  TBroadcast FBroadcast;
  bool FAwaitingLoad = false;
  int FUnsent = 0;
};

// The window's controls as the page last reported them, and what the engine sets in them.
class TServedControls final : public IMainControls {
 public:
  struct TItem {
    std::string Title, FileName;
    std::string Modified;  // "yyyymmddhhnnss", what the list groups by
    bool Pinned = false;
  };
  explicit TServedControls(TBroadcast ABroadcast) : FBroadcast(std::move(ABroadcast)) {}

  std::string PromptText() const override { return FPrompt; }
  void ClearPrompt() override;
  bool SendEnabled() const override { return FSendEnabled; }
  void SetSendEnabled(bool AEnabled) override;
  int ProviderIndex() const override { return FProvider; }
  int ModeIndex() const override { return FMode; }
  void SetChatTitle(const std::string& ATitle) override;
  void SetPromptText(const std::string& AText) override;
  void ClearHistoryItems() override;
  void AddHistoryItem(const std::string& ATitle, const std::string& AFileName, bool AAtTop,
                      double AFontSize) override;
  void RemoveHistoryItem(const std::string& AFileName) override;
  void SetHistoryItemTitle(const std::string& AFileName, const std::string& ATitle) override;
  bool SelectHistoryItem(const std::string& AFileName) override;
  void SetHistoryItemInfo(const std::string& AFileName, const std::string& AModified,
                          bool APinned) override;
  void ShowTrash(const std::vector<TTrashEntry>& AEntries) override;
  void ChatTrashed(const std::string& AFileName, const std::string& ATitle) override;
  void HideAttachmentPreview() override;
  void OpenURL(const std::string& AUrl) override;
  void SetProviderIndex(int AIndex) override;
  void OpenSettings() override;
  void ShowStatusMessage(const std::string& AText) override;
  void LongTurnEnded(const std::string& AFirstLine) override;

  // What OpenSettings runs: the settings dialog, modal, as the window's button opens it.
  void SetSettingsOpener(std::function<void()> AOpen) { FOpenSettings = std::move(AOpen); }

  // What the page reported.
  void PageSetPrompt(std::string AText) { FPrompt = std::move(AText); }
  void PageSetProvider(int AIndex) { FProvider = AIndex; }
  void PageSetMode(int AIndex) { FMode = AIndex; }
  // What OpenURL does with anything but a web address (a chat file, for the menu's "채팅 파일
  // 열기"): the page gets only http and https addresses.
  void SetFileOpener(std::function<void(const std::string& APath)> AOpener) {
    FOpenFile = std::move(AOpener);
  }
  // The file the engine took for the next question, shown as the chip.
  void ShowAttachment(std::string AName);
  // Everything a window that just opened needs to show the same controls.
  nlohmann::ordered_json Snapshot() const;

 private:
  TBroadcast FBroadcast;
  std::function<void(const std::string&)> FOpenFile;
  std::function<void()> FOpenSettings;
  std::string FPrompt;
  bool FSendEnabled = false;
  int FProvider = 0;
  int FMode = 1;
  std::string FTitle;
  std::vector<TItem> FItems;
  std::string FSelected;
  std::string FAttachment;  // "" when no chip shows
  nlohmann::ordered_json FTrash = nlohmann::ordered_json::array();
};

// Whether AUrl is an http or https address (the scheme in any case), the only kind a page opens.
bool IsWebAddress(std::string_view AUrl);

// Dialogs answered in the page: the request goes to every window, the UI thread keeps running
// queued work until one answers (the first answer counts and closes it in the others), and
// when no window is left to answer, it is No or cancel.
class TServedDialogs final : public IDialogs {
 public:
  TServedDialogs(TBroadcast ABroadcast, TUiLoop& ALoop)
      : FBroadcast(std::move(ABroadcast)), FLoop(ALoop) {}
  void AlaramMessage(const std::string& AMessage) override;
  bool ConfirmYesNo(const std::string& AMessage) override;
  bool ConfirmWithCheck(const std::string& AMessage, const std::string& ACheck,
                        bool& AChecked) override;
  std::optional<std::string> EditText(const std::string& AText, const std::string& ANote) override;
  std::optional<std::string> EditLine(const std::string& AText) override;
  std::optional<std::string> EditChatName(const std::string& AText) override;
  std::optional<std::string> EditQuestion(const std::string& AText, bool& AResend) override;
  TToolConsent AskToolConsent(const std::string& AServer, const std::string& ATool,
                              const std::string& AArguments) override;

  // A dialog of another kind (the settings dialog): its answer, nullopt when cancelled.
  std::optional<nlohmann::json> AskDialog(std::string_view AKind, nlohmann::ordered_json AFields) {
    return Ask(AKind, std::move(AFields));
  }
  // The kind of open dialog ADialog, "" when none is open under that id.
  std::string KindOf(long long ADialog) const;
  // The text editors' size ("FontSize"), read at each opening; 0 keeps the page's own.
  void SetEditorFontSize(std::function<double()> ASize) { FEditorFontSize = std::move(ASize); }

  // A window answered dialog ADialog (AAnswer: the page's dialogAnswer message).
  void Answer(long long ADialog, const nlohmann::json& AAnswer);
  // How many windows could answer; at 0 every open dialog is cancelled.
  void SetWindowCount(int ACount);
  bool Open() const { return !FOpen.empty(); }
  // The dialogs waiting, as their requests were sent: a window that connects now shows them too.
  std::vector<nlohmann::ordered_json> OpenRequests() const;

 private:
  double EditorFontSize() const;
  // The page's answer, or nullopt for cancel.
  std::optional<nlohmann::json> Ask(std::string_view AKind, nlohmann::ordered_json AFields);

  TBroadcast FBroadcast;
  TUiLoop& FLoop;
  std::function<double()> FEditorFontSize;
  long long FNext = 0;
  int FWindows = 0;
  // Dialogs waiting, by id: their answer once given (null json for cancel).
  std::map<long long, std::optional<nlohmann::json>> FOpen;
  std::map<long long, nlohmann::ordered_json> FRequests;
};

}  // namespace kestrill
