// The engine and its local server on a thread of their own, which is the engine's UI thread. A
// dialog there waits for the page's answer in a loop of its own; on the toolkit's thread that
// wait would stop the very view that has to show the dialog and take its answer.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/ServedWindow.h"
#include "server/UiLoop.h"

namespace kestrill {

// The window's place and size as the settings file keeps them.
struct TWindowLayout {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

class TEngineThread {
 public:
  // Returns once the server listens; throws std::runtime_error (its reason) when it cannot.
  explicit TEngineThread(TShellHooks AHooks = {});
  // Ends the thread; a run that was never closed is closed first, its dialogs answered cancel.
  ~TEngineThread();
  TEngineThread(const TEngineThread&) = delete;
  TEngineThread& operator=(const TEngineThread&) = delete;

  // The one-time address: for the window's view only, never for a title, a log or a command.
  const std::string& OpenAddress() const { return FAddress; }
  // Any thread: the window is closing. On the engine's thread the layout is written and the
  // served window closed (the turn stopped, the open chat saved); ADone(true) follows there once
  // it has, and the thread ends; ADone(false) when the chat could not be saved and the user
  // chose to stay.
  void Close(std::optional<TWindowLayout> ALayout, std::function<void(bool)> ADone);
  // Any thread: work on the engine's UI thread (tests).
  void Post(std::function<void()> AWork) { FLoop.Post(std::move(AWork)); }
  // On the engine's thread only.
  TServedWindow& Window() { return *FWindow; }

 private:
  void Main(TShellHooks AHooks);

  TUiLoop FLoop;
  std::mutex FMutex;
  std::condition_variable FStarted;
  bool FReady = false;
  std::string FError;
  std::string FAddress;
  TServedWindow* FWindow = nullptr;  // the engine's thread's, while it runs
  bool FClosed = false;              // the engine's thread's
  std::thread FThread;
};

}  // namespace kestrill
