/*
 * A queue under a mutex feeds one thread: Post appends and wakes it, RunUntil takes work from the
 * front, and Run is RunUntil with a condition that never holds.
 */
#include "server/UiLoop.h"

namespace kestrill {

void TUiLoop::Post(std::function<void()> AWork) {
  {
    std::lock_guard Lock(FMutex);
    FWork.push_back(std::move(AWork));
  }
  FWake.notify_one();
}

void TUiLoop::Run() {
  RunUntil([] { return false; });
}

bool TUiLoop::RunUntil(const std::function<bool()>& ADone) {
  FUiThread = std::this_thread::get_id();
  while (!ADone()) {
    std::function<void()> Work;
    {
      std::unique_lock Lock(FMutex);
      FWake.wait(Lock, [&] { return FQuit || !FWork.empty(); });
      // Quit does not drop queued work: the loop leaves here only once the queue is empty too.
      if (FWork.empty()) return false;  // quitting, and nothing left in hand
      Work = std::move(FWork.front());
      FWork.pop_front();
    }
    // Called without the lock, so the work may itself call Post, Quit or a nested RunUntil.
    Work();
  }
  return true;
}

void TUiLoop::Quit() {
  {
    std::lock_guard Lock(FMutex);
    FQuit = true;
  }
  FWake.notify_all();
}

bool TUiLoop::Quitting() const {
  std::lock_guard Lock(FMutex);
  return FQuit;
}

}  // namespace kestrill
