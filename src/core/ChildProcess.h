// POSIX only: a child process in a process group of its own, with pipes, started by posix_spawnp
// with our environment and a few entries over it. We are made a child subreaper first, so what
// the child leaves behind becomes our child, which ProcessTable.h can find, end and reap. The
// Windows counterpart is WinProcess.h.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrill {

// Which step of the start failed; Code() is its errno, what() the system's text for it.
enum class TChildStep { Pipe, Start };

class EChildProcessError : public std::runtime_error {
 public:
  EChildProcessError(TChildStep AStep, int ACode);
  TChildStep Step() const { return FStep; }
  int Code() const { return FCode; }

 private:
  TChildStep FStep;
  int FCode;
};

enum class TChildInput { Pipe, Ours };
enum class TChildError { IntoOutput, Ours, Handle };

struct TChildOptions {
  // Arguments[0] is the program, looked up in PATH unless it holds a '/'.
  std::vector<std::string> Arguments;
  std::string WorkingFolder;  // empty: ours
  // Set over our environment, in this order: an entry of ours with one of these names is left out.
  std::vector<std::pair<std::string, std::string>> Environment;
  TChildInput Input = TChildInput::Pipe;
  TChildError Error = TChildError::IntoOutput;
  int ErrorHandle = -1;  // with TChildError::Handle: a file, say (stays ours); -1: /dev/null
  // SIGPIPE, SIGINT and SIGTERM at their defaults and no signal blocked, whatever ours are.
  bool DefaultSignals = false;
};

// A started child. Destroying it closes our ends of the pipes; a child not reaped by then is
// killed with its group and reaped.
class TChildProcess {
 public:
  TChildProcess() = default;
  TChildProcess(TChildProcess&& AOther) noexcept;  // AOther is left holding nothing
  TChildProcess& operator=(TChildProcess&& AOther) noexcept;
  ~TChildProcess();

  pid_t ProcessId() const { return FPid; }  // also its process group
  int Input() const { return FInput; }      // our write end; -1 with TChildInput::Ours
  int Output() const { return FOutput; }    // our read end

  // Reaps the child if it has ended; true once it is reaped.
  bool HasExited();
  // Waits until it has ended (reaped, true) or ALimit has passed (false).
  bool WaitExit(std::chrono::milliseconds ALimit);
  // SIGKILL to its whole group, unless it is reaped already: its ids may be another's by then.
  void Kill();
  void CloseInput();  // the child reads the end of its input
  void CloseOutput();

 private:
  friend TChildProcess StartChildProcess(const TChildOptions& AOptions);
  void Close();

  pid_t FPid = 0;
  bool FReaped = true;
  int FInput = -1;
  int FOutput = -1;
};

// Throws EChildProcessError.
TChildProcess StartChildProcess(const TChildOptions& AOptions);

// A value for a mark in the environment that no other call in any process gives: our pid, a dot
// and a number.
std::string NewChildMark();

}  // namespace kestrill
#endif
