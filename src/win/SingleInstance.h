// One Kestrill per user: the first start holds a named mutex and listens on a named pipe that
// only this user may open; a later start asks it there for one more window and ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kestrill {

class TSingleInstance {
 public:
  // Throws std::runtime_error (Korean) when the user or the mutex cannot be had at all.
  TSingleInstance();
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Whether this process is the user's Kestrill: the mutex is ours, or became ours within
  // AWait while another one was ending.
  bool Acquire(std::chrono::milliseconds AWait);
  const std::wstring& PipeName() const { return FPipe; }

 private:
  std::wstring FSid, FPipe;
  void* FMutex = nullptr;
  bool FOwned = false;
};

// Asks the running program for one more window: true once it has said it opens one.
bool AskForWindow(const std::wstring& APipe, std::chrono::milliseconds AWait);

// The running program's side: a thread that answers the later starts, calling AOpenWindow for
// each request (on that thread; it must not block).
class TWindowRequests {
 public:
  // Throws std::runtime_error (Korean) when the pipe cannot be made, or is someone else's.
  TWindowRequests(const std::wstring& APipe, std::function<void()> AOpenWindow);
  ~TWindowRequests();
  TWindowRequests(const TWindowRequests&) = delete;
  TWindowRequests& operator=(const TWindowRequests&) = delete;

 private:
  void Serve();
  std::function<void()> FOpenWindow;
  void* FPipe = nullptr;
  void* FStop = nullptr;
  std::thread FThread;
};

}  // namespace kestrill
