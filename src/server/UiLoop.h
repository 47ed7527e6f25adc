// The served window's UI thread: the controller's work runs here in the order it was posted,
// from the engine's background tasks and from the page's messages alike. A dialog waiting for
// the page's answer keeps running it, as a modal dialog's loop does.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/Ports.h"

namespace kestrill {

class TUiLoop final : public IUiQueue {
 public:
  // The thread that calls Run (or RunUntil) is the UI thread.
  void Post(std::function<void()> AWork) override;
  // Runs posted work until Quit is called.
  void Run();
  // Runs posted work until ADone() holds (checked after each piece of work) or Quit was called;
  // true when ADone() holds.
  bool RunUntil(const std::function<bool()>& ADone);
  // From any thread: Run and every RunUntil return once the work in hand has run.
  void Quit();
  bool Quitting() const;
  bool OnUiThread() const { return std::this_thread::get_id() == FUiThread; }

 private:
  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FWork;
  bool FQuit = false;
  std::thread::id FUiThread;
};

}  // namespace kestrill
