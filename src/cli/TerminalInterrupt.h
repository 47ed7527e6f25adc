// Ctrl+C in the terminal, and the two other ways a terminal program is asked to end: SIGTERM
// and SIGHUP (its terminal closed); on Windows Ctrl+Break and the console's close. The signal
// handler only writes to a pipe; everything else happens on ordinary threads, so no engine code
// ever runs in signal context.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrill {

// The exit status of a program ended by Ctrl+C, as shells report it (128 + SIGINT).
inline constexpr int kInterruptedExit = 130;
// How long a second interrupt waits for the first one's clean-up: a command's processes get half
// a second to end before they are killed, and a loaded machine is slower still.
inline constexpr int kSecondInterruptGraceMs = 5000;

// Catches the interrupts while it lives (one watch at a time). The first one is recorded and
// AWake runs on a watcher thread (the terminal posts to its UI queue so the main thread looks at
// once); the main thread then ends the turn as for Ctrl+C. Any later one ends the program with
// ExitStatus() once the first one's clean-up is done (the watch is destroyed), or after
// kSecondInterruptGrace at the latest, so a running command's processes are killed before the
// program goes. A SIGTERM or SIGHUP ignored when the watch starts (nohup) stays ignored.
class TInterruptWatch {
 public:
  explicit TInterruptWatch(std::function<void()> AWake);
  ~TInterruptWatch();  // the previous handling of the signals is back
  TInterruptWatch(const TInterruptWatch&) = delete;
  TInterruptWatch& operator=(const TInterruptWatch&) = delete;

  bool Interrupted() const;
  // The status to exit with after an interrupt, as shells report a death by its signal: 128 +
  // the first one's number (130 Ctrl+C, 143 SIGTERM, 129 SIGHUP; on Windows 130 for Ctrl+C and
  // Ctrl+Break, 129 for the console's close). kInterruptedExit before any.
  int ExitStatus() const;
  // Readable from the first interrupt on and never drained: whatever waits on the terminal polls
  // it next to its input. (On Windows a token for this watch's interrupts, not a descriptor.)
  int InterruptedFd() const;

 private:
  void Watch(std::function<void()> AWake);
#ifdef _WIN32
  void* FLatch = nullptr;  // events: set by the first interrupt, by the destructor, by the others
  void* FQuit = nullptr;
  void* FAgain = nullptr;
#else
  int FLatch[2] = {-1, -1};
  int FQuit[2] = {-1, -1};
  int FAgain[2] = {-1, -1};  // written by every interrupt after the first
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
