// What the conversation engine needs from the shell that hosts it (the Qt window, the terminal,
// a test). Every call is made on the shell's UI thread unless it says otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/VisibleText.h"
#include "storage/ChatTrash.h"

namespace kestrill {

// Work handed from a background task to the UI thread.
class IUiQueue {
 public:
  virtual ~IUiQueue() = default;
  // Called from any thread; runs AWork later on the UI thread and returns at once. (A task that
  // needs an answer from the UI thread posts and waits on its own terms, so that a closing
  // window, which waits for the task, can never deadlock with it.)
  virtual void Post(std::function<void()> AWork) = 0;
};

// The user's answer when a tool of an MCP server is about to run.
enum class TToolConsent {
  Deny,          // "거부"
  Once,          // "이번만 허용": this tool, for the rest of this chat
  AlwaysServer,  // "이 서버 항상 허용": every tool of the server, remembered in the settings
};

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // A message box with a single OK button.
  virtual void AlaramMessage(const std::string& AMessage) = 0;
  // Yes/No with No as the default; true for Yes.
  virtual bool ConfirmYesNo(const std::string& AMessage) = 0;
  // The same with a check box labelled ACheck under the question (unticked at first);
  // AChecked says whether it was ticked. Without a check box, a plain yes/no.
  virtual bool ConfirmWithCheck(const std::string& AMessage, const std::string& /*ACheck*/,
                                bool& AChecked) {
    AChecked = false;
    return ConfirmYesNo(AMessage);
  }
  // The text editor dialog; nullopt when cancelled. ANote, when not empty, stands under the
  // text (what confirming will do).
  virtual std::optional<std::string> EditText(const std::string& AText,
                                              const std::string& ANote = "") = 0;
  // A one-line editor, for titles; nullopt when cancelled.
  virtual std::optional<std::string> EditLine(const std::string& AText) { return EditText(AText); }
  // The one-line editor titled "채팅 이름 바꾸기", for a chat's new name.
  virtual std::optional<std::string> EditChatName(const std::string& AText) {
    return EditLine(AText);
  }
  // The editor for the chat's last question, which may also be confirmed with "수정 후 다시
  // 보내기" (AResend set); nullopt when cancelled. Without that button, a plain edit.
  virtual std::optional<std::string> EditQuestion(const std::string& AText, bool& AResend) {
    AResend = false;
    return EditText(AText);
  }
  // Whether the tool ATool of the MCP server AServer may run with AArguments (its whole JSON,
  // as the model sent it). A plain yes/no where there is no three-way question.
  virtual TToolConsent AskToolConsent(const std::string& AServer, const std::string& ATool,
                                      const std::string& AArguments) {
    return ConfirmYesNo(ToolConsentQuestion(AServer, ATool, AArguments)) ? TToolConsent::Once
                                                                         : TToolConsent::Deny;
  }
  // Nothing hidden, whoever composed the parts (rendering them again changes nothing).
  static std::string ToolConsentQuestion(const std::string& AServer, const std::string& ATool,
                                         const std::string& AArguments) {
    return "AI 에이전트가 MCP 서버의 도구를 실행하려고 합니다.\r\n\r\n서버: " +
           VisibleText(AServer) + "\r\n도구: " + VisibleText(ATool) +
           "\r\n인자: " + VisibleLines(AArguments) + "\r\n\r\n허용하시겠습니까?";
  }
};

// The window's controls the engine reads or sets.
class IMainControls {
 public:
  virtual ~IMainControls() = default;
  virtual std::string PromptText() const = 0;
  virtual void ClearPrompt() = 0;  // also gives the input box the keyboard focus
  virtual bool SendEnabled() const = 0;
  virtual void SetSendEnabled(bool AEnabled) = 0;
  virtual int ProviderIndex() const = 0;  // 0 Gemini, 1 ChatGPT, 2 Claude, 3 DeepSeek, 4 Ollama
  virtual int ModeIndex() const = 0;      // 0 chatbot, 1 agent
  virtual void SetChatTitle(const std::string& ATitle) = 0;
  virtual void SetPromptText(const std::string& AText) = 0;  // also gives it the focus

  // The history sidebar. An item shows a chat's title and carries its file, by which it is found.
  virtual void ClearHistoryItems() = 0;
  virtual void AddHistoryItem(const std::string& ATitle, const std::string& AFileName, bool AAtTop,
                              double AFontSize) = 0;
  virtual void RemoveHistoryItem(const std::string& AFileName) = 0;
  virtual void SetHistoryItemTitle(const std::string& AFileName, const std::string& ATitle) = 0;
  // Selects the item of AFileName (none for "") without raising the open-chat event; true when
  // it was not the selected item before.
  virtual bool SelectHistoryItem(const std::string& AFileName) = 0;
  // What a sidebar that groups by day orders by: the chat's time ("yyyymmddhhnnss") and whether
  // it is pinned to the top. A list without groups ignores it.
  virtual void SetHistoryItemInfo(const std::string& /*AFileName*/,
                                  const std::string& /*AModified*/, bool /*APinned*/) {}
  // The trash's chats, after every change of it (a list without a trash ignores it).
  virtual void ShowTrash(const std::vector<TTrashEntry>& /*AEntries*/) {}
  // A chat has just gone to the trash: the list offers to undo that for a moment.
  virtual void ChatTrashed(const std::string& /*AFileName*/, const std::string& /*ATitle*/) {}

  // The attachment preview goes and the attach button looks unattached again.
  virtual void HideAttachmentPreview() = 0;
  // Hands a file or an address to the system to open with its associated program.
  virtual void OpenURL(const std::string& AUrl) = 0;

  // Selects a provider in the provider box (the index as ProviderIndex gives it).
  virtual void SetProviderIndex(int /*AIndex*/) {}
  // Opens the settings dialog (modal); the window calls SettingsSaved when it is confirmed.
  virtual void OpenSettings() {}
  // A short line that says a quiet command worked ("저장했습니다: …"); it goes by itself.
  virtual void ShowStatusMessage(const std::string& /*AText*/) {}
  // An agent turn that took long has ended with AFirstLine as the start of its answer: a
  // window the user has left asks for attention.
  virtual void LongTurnEnded(const std::string& /*AFirstLine*/) {}
};

}  // namespace kestrill
