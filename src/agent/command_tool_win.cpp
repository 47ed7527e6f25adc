// Windows form of the command tool: cmd.exe /c COMMAND, hidden, in a job of its own, stdout and
// stderr into one pipe, 255-byte reads, the system's ANSI code page.
#include <windows.h>

#include <string>

#include "agent/CommandTool.h"
#include "core/HttpClient.h"
#include "core/WinProcess.h"
#include "core/WinText.h"

namespace kestrill {

std::string ExecuteCmdAndCapture(const std::string& ACommand) {
  // In a job that ends every process in it when its last handle closes: whatever the command
  // starts, in the background or in a window of its own, ends with the command, and with us
  // should we end first.
  TWinChildOptions Options;
  Options.CommandLine = L"cmd.exe /c " + WideFromUtf8(ACommand);
  Options.Input = TChildInput::Ours;
  Options.Error = TChildError::IntoOutput;
  TWinChild Child;
  try {
    Child = StartHiddenChild(Options);
  } catch (const EWinProcessError& E) {
    return "명령 실행 실패: " + std::string(E.what());
  }
  const HANDLE Process = Child.Process(), ReadEnd = Child.Output();

  // 255-byte reads; a zero byte ends its chunk. The pipe is only read when it holds something,
  // so a stop is seen within 50 ms however quiet the command is.
  std::string Bytes;
  char Buf[256];
  const std::stop_token Stop = CurrentCancelToken();
  bool Stopped = false;
  ULONGLONG ShellEnded = 0;
  for (;;) {
    if (Stop.stop_requested()) {
      Stopped = true;
      break;
    }
    DWORD Available = 0;
    if (!PeekNamedPipe(ReadEnd, nullptr, 0, nullptr, &Available, nullptr)) break;  // all closed
    if (Available == 0) {
      // cmd.exe has ended but something it left still holds the pipe: what the command printed
      // is all there.
      if (ShellEnded != 0) break;
      if (WaitForSingleObject(Process, 50) == WAIT_OBJECT_0) ShellEnded = GetTickCount64();
      continue;
    }
    DWORD Got = 0;
    if (!ReadFile(ReadEnd, Buf, 255, &Got, nullptr) || Got == 0) break;
    Buf[Got] = '\0';
    // A command that prints without end must not fill the memory; the rest is read and dropped.
    if (Bytes.size() < kMaxCommandOutputBytes) Bytes.append(Buf, strlen(Buf));
    if (ShellEnded != 0 && GetTickCount64() - ShellEnded > 1000) break;
    if (ShellEnded == 0 && WaitForSingleObject(Process, 0) == WAIT_OBJECT_0)
      ShellEnded = GetTickCount64();
  }
  // The output ended; cmd.exe may still run (its foreground work closed the pipe). It ends on
  // its own, or at once when the task is stopped.
  while (!Stopped && WaitForSingleObject(Process, 50) == WAIT_TIMEOUT)
    Stopped = Stop.stop_requested();
  // Then everything the command started goes with it.
  Child.Terminate();
  if (Stopped) return "사용자가 명령 실행을 중지했습니다.";
  std::string Text = Utf8FromAnsi(Bytes);
  // Console line ends as the model sees them everywhere else: one "\n", not "\r\n".
  std::string::size_type Out = 0;
  for (std::string::size_type In = 0; In < Text.size(); ++In)
    if (!(Text[In] == '\r' && In + 1 < Text.size() && Text[In + 1] == '\n')) Text[Out++] = Text[In];
  Text.resize(Out);
  return Text.empty() ? "명령이 실행되었으나 출력 결과가 없습니다." : Text;
}

}  // namespace kestrill
