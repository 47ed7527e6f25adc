// When the Windows program ends: a few seconds after its last window closed (a page reloading
// comes back well within them), or when a window it asked for never came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrill {

class TLastWindowWatch {
 public:
  // AEnd is called once, on the watch's own thread: AGrace after the count went to 0, or
  // AFirstWait after a window was asked for while none was open and none came.
  TLastWindowWatch(std::chrono::milliseconds AGrace, std::chrono::milliseconds AFirstWait,
                   std::function<void()> AEnd);
  ~TLastWindowWatch();
  TLastWindowWatch(const TLastWindowWatch&) = delete;
  TLastWindowWatch& operator=(const TLastWindowWatch&) = delete;

  // Any thread: the number of open windows now.
  void CountChanged(int AWindows);
  // Any thread: a browser was started on a new window's address.
  void WindowRequested();
  bool Ended() const;

 private:
  using TClock = std::chrono::steady_clock;
  void Watch();

  const std::chrono::milliseconds FGrace, FFirstWait;
  std::function<void()> FEnd;
  mutable std::mutex FMutex;
  std::condition_variable FWake;
  int FWindows = 0;
  TClock::time_point FDeadline;  // meaningful while FWindows is 0
  bool FEnded = false, FStop = false;
  std::thread FThread;  // last: it reads the members above
};

}  // namespace kestrill
