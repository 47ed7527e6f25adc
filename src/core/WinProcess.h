// Windows only: a hidden child process with pipes, started suspended and put in a job that ends
// it, and everything it starts, when the job's handle closes, so nothing outlives this program
// however it ends. Only the handles named here are inherited, whatever other threads create.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrill {

using TWinHandle = void*;  // HANDLE, without <windows.h> in every includer

// A step of the start failed; Code() is the system's error code, what() its text.
class EWinProcessError : public std::runtime_error {
 public:
  EWinProcessError(unsigned long ACode, const std::string& AWhat)
      : std::runtime_error(AWhat), FCode(ACode) {}
  unsigned long Code() const { return FCode; }

 private:
  unsigned long FCode;
};

enum class TChildInput { Pipe, Ours };
enum class TChildError { IntoOutput, Ours, Handle };

struct TWinChildOptions {
  std::wstring CommandLine;       // as CreateProcessW takes it; see QuoteWinArgument
  std::wstring WorkingFolder;     // empty: ours
  const wchar_t* Environment = nullptr;  // a CREATE_UNICODE_ENVIRONMENT block; null: ours
  TChildInput Input = TChildInput::Pipe;
  TChildError Error = TChildError::IntoOutput;
  TWinHandle ErrorHandle = nullptr;  // with TChildError::Handle: a file, say (need not be inheritable)
};

// A started child. Destroying it closes our ends of the pipes and the job, which ends the child.
class TWinChild {
 public:
  TWinChild() = default;
  ~TWinChild();
  TWinChild(TWinChild&& AOther) noexcept;
  TWinChild& operator=(TWinChild&& AOther) noexcept;

  TWinHandle Process() const { return FProcess; }
  TWinHandle Input() const { return FInput; }    // our write end; null with TChildInput::Ours
  TWinHandle Output() const { return FOutput; }  // our read end
  unsigned long ProcessId() const { return FProcessId; }
  // False when no job could be made (a job we are in may forbid it): only the child itself can
  // then be ended.
  bool InJob() const { return FJob != nullptr; }

  bool Running() const;
  void CloseInput();  // the child reads the end of its input
  // Ends the child and everything in its job at once. Safe from another thread while this one
  // reads or writes the pipes: those calls then fail instead of waiting.
  void Terminate();

 private:
  friend TWinChild StartHiddenChild(const TWinChildOptions& AOptions);
  void Close();

  TWinHandle FJob = nullptr;
  TWinHandle FProcess = nullptr;
  TWinHandle FInput = nullptr;
  TWinHandle FOutput = nullptr;
  unsigned long FProcessId = 0;
};

// Throws EWinProcessError.
TWinChild StartHiddenChild(const TWinChildOptions& AOptions);

// One argument as CommandLineToArgvW (and the C runtime) reads it back.
std::wstring QuoteWinArgument(std::wstring_view AArgument);

}  // namespace kestrill
