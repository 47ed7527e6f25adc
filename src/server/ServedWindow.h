// The engine behind the local server: the controller with its ports over the window protocol,
// and the page's messages turned into its commands on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/Config.h"
#include "engine/ChatController.h"
#include "server/LocalServer.h"
#include "server/McpTrialRunner.h"
#include "server/PageProtocol.h"
#include "server/ServedLayout.h"
#include "server/ServedPorts.h"
#include "server/ServedSearch.h"
#include "server/UiLoop.h"

namespace kestrill {

// What a shell around the served window (its own window, a browser it started) is told; each
// is called on the UI thread, so it must only hand the news on.
struct TShellHooks {
  std::function<void(std::string AFirstLine)> LongTurnEnded;
  std::function<void(int ACount)> WindowCountChanged;  // the windows connected now
};

class TServedWindow final : public IServerHost {
 public:
  // The server starts listening at once; the controller is created (FormCreate, FormShow) on
  // the UI thread when ALoop runs.
  TServedWindow(TConfig& AConfig, TUiLoop& ALoop, TServerLimits ALimits = {});
  ~TServedWindow() override;

  TLocalServer& Server() { return *FServer; }
  // Before the UI thread runs.
  void SetShellHooks(TShellHooks AHooks) { FHooks = std::move(AHooks); }
  // UI thread: the close of the window (the running turn stopped, the open chat saved, the
  // layout written), then the server closes. False, and nothing closed, when the open chat could
  // not be saved and the user chose to stay.
  bool Close();
  // UI thread, for tests.
  TChatController& Controller() { return *FController; }
  TServedControls& Controls() { return FControls; }
  TServedView& View() { return FView; }
  // UI thread, once the settings were saved: the theme, the chat's text size and the input box's
  // size as the settings file has them now go to every window (the sidebar stays as it is).
  void ApplyLook();
  // Where uploads are written (one folder per run, the user's only).
  const std::string& UploadFolder() const { return FUploads; }

  // IServerHost (I/O thread).
  void WindowOpened(int AWindow) override;
  void WindowMessage(int AWindow, std::string AText) override;
  void WindowClosed(int AWindow) override;
  std::string Upload(std::string_view AName, std::string_view ABytes) override;
  std::string PromptUpload(std::string_view AName, std::string_view ABytes) override;

 private:
  void Broadcast(std::string_view AType, nlohmann::ordered_json AFields);
  // UI thread: one checked message of window AWindow.
  void Handle(int AWindow, const TPageMessage& AMessage);
  void Refuse(int AWindow, const nlohmann::json& AId, std::string ACode, std::string AText);
  // I/O thread: ABytes in a folder of this run's own under the name the page gave; the path.
  std::string KeepUpload(std::string_view AName, std::string_view ABytes);
  // UI thread: the menu's "채팅 파일 열기" reaches the desktop only for a chat file the
  // catalogue lists in the data folder, whatever path the page named.
  void OpenChatFile(const std::string& APath);
  // UI thread: "환경설정", modal in every window until it is cancelled or its values written.
  void OpenSettingsDialog();
  // UI thread: a message of the MCP servers' dialog (inside the settings dialog); false for
  // any other message.
  bool HandleMcp(int AWindow, const TPageMessage& AMessage);
  // UI thread: "연결 시험" (started, or given up) and a pasted "mcpServers" snippet.
  void HandleMcpTrialOrPaste(int AWindow, const TPageMessage& AMessage);

  TConfig& FConfig;
  TUiLoop& FLoop;
  TServedView FView;
  TServedControls FControls;
  TServedDialogs FDialogs;
  TServedLayout FLayout;  // UI thread
  std::unique_ptr<TChatController> FController;
  std::set<int> FWindows;  // UI thread
  TShellHooks FHooks;      // UI thread
  std::string FUploads;
  std::atomic<long long> FNextId{0};
  bool FClosed = false;
  std::unique_ptr<TServedSearch> FSearch;
  int FSettingsOpen = 0;                  // settings dialogs waiting for their answer
  TMcpTrialRunner FMcpTrials;             // "연결 시험" in the MCP server editor
  std::unique_ptr<TLocalServer> FServer;  // last: it calls into the members above
};

// "첨부" for a name with nothing usable; otherwise AName's last path piece without the
// characters no file name may hold, at most 200 bytes (whole UTF-8 characters).
std::string UploadFileName(std::string_view AName);

}  // namespace kestrill
