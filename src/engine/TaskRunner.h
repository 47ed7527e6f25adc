// One long-lived background thread that runs the engine's tasks in order. Each task gets a stop
// token; stopping also cancels the HTTP exchange the task is waiting on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kestrill {

class TTaskRunner {
 public:
  using TTask = std::function<void(std::stop_token)>;

  TTaskRunner();
  ~TTaskRunner();  // stops the running task and joins the thread
  TTaskRunner(const TTaskRunner&) = delete;
  TTaskRunner& operator=(const TTaskRunner&) = delete;

  void Start(TTask ATask);
  // Drops the queued tasks and asks the running one to stop.
  void RequestStop();
  // Waits until no task runs or is queued; false when ATimeout passed first.
  bool WaitIdle(std::chrono::milliseconds ATimeout);
  bool Busy() const;

 private:
  void Loop();

  mutable std::mutex FMutex;
  // Plain condition variables and a flag, never a wait on a stop token: mingw-w64's libstdc++
  // can miss the wake-up that removing a stop callback waits for, and the destructor's join then
  // never returns (a closing window that hangs on Windows).
  std::condition_variable FWake;
  std::condition_variable FIdle;
  std::deque<TTask> FQueue;
  bool FRunning = false;
  bool FQuit = false;
  std::stop_source FTaskStop;
  std::thread FThread;  // last: started once the state above exists
};

}  // namespace kestrill
