// Ctrl+C in the terminal. The signal handler only writes to a pipe; everything else happens on
// ordinary threads, so no engine code ever runs in signal context.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrill {

// The exit status of a program ended by Ctrl+C, as shells report it.
inline constexpr int kInterruptedExit = 130;
// How long a second Ctrl+C waits for the first one's clean-up: a command's processes get half a
// second to end before they are killed, and a loaded machine is slower still.
inline constexpr int kSecondInterruptGraceMs = 5000;

// Catches Ctrl+C while it lives (one at a time). The first Ctrl+C is recorded and AWake runs on
// a watcher thread (the terminal posts to its UI queue so the main thread looks at once). A
// second one ends the program with kInterruptedExit once the first one's clean-up is done (the
// watch is destroyed), or after kSecondInterruptGrace at the latest, so a running command's
// processes are killed before the program goes.
class TInterruptWatch {
 public:
  explicit TInterruptWatch(std::function<void()> AWake);
  ~TInterruptWatch();  // the previous SIGINT handling is back
  TInterruptWatch(const TInterruptWatch&) = delete;
  TInterruptWatch& operator=(const TInterruptWatch&) = delete;

  bool Interrupted() const;
  // Readable from the first Ctrl+C on and never drained: whatever waits on the terminal polls it
  // next to its input. (On Windows a token for this watch's Ctrl+C, not a descriptor.)
  int InterruptedFd() const;

 private:
  void Watch(std::function<void()> AWake);
#ifdef _WIN32
  void* FLatch = nullptr;  // events: set by the first Ctrl+C, by the destructor, by the others
  void* FQuit = nullptr;
  void* FAgain = nullptr;
#else
  int FLatch[2] = {-1, -1};
  int FQuit[2] = {-1, -1};
  int FAgain[2] = {-1, -1};  // written by every Ctrl+C after the first
#endif
  std::thread FWatcher;
};

// One line typed on AInput (without its line break); nullopt when AInterruptFd (-1 for none)
// became readable first, or the input ended or failed before a line was complete.
std::optional<std::string> ReadLineUnlessInterrupted(int AInput, int AInterruptFd);

// The program's arguments as UTF-8, and the console set to UTF-8 both ways (Windows hands a
// program its arguments in the ANSI code page, which has no room for most Korean text).
std::vector<std::string> TerminalArguments(int AArgc, char** AArgv);

// Whether AFd is an interactive terminal (a console on Windows) a question can be asked on.
bool IsTerminal(int AFd);

}  // namespace kestrill
