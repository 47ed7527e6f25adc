// The end of a served run: Ctrl+C or a request to terminate (SIGINT, SIGTERM; on Windows the
// console's Ctrl+C, Ctrl+Break and close) calls AStop once, on a thread of its own, so that the
// run closes as the window's close does. A second one ends the program at once.
#pragma once

#include <functional>
#include <thread>

namespace kestrill {

class TStopSignals {
 public:
  explicit TStopSignals(std::function<void()> AStop);
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  std::function<void()> FStop;
  std::thread FWatcher;
  void* FQuitEvent = nullptr;  // Windows: ends the watcher
};

}  // namespace kestrill
