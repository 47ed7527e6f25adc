// Linux form of the command tool: /bin/sh -c COMMAND as a child process, standard output and
// standard error into one pipe, 255-byte reads. When the command ends, however it ends, nothing
// it started is left running.
//
// Which processes are the command's: a command may put work in the background, leave its
// process group (setsid, setpgid) and let its parent exit, so neither the group nor the
// parentage alone finds them all. We are a child subreaper, so every orphan of a command becomes
// our child instead of init's, and a process counts as the command's when
//   - it is in the command's process group (the shell leads it), or
//   - it is a child of ours whose environment carries the command's mark (KESTRILL_COMMAND_ID,
//     unique per command and inherited by everything it starts unless it clears its
//     environment), or
//   - it was seen below the command's shell while the command ran (a process that is already a
//     zombie when we look carries no environment we could read), or
//   - it is a live child of ours without any command's mark, in a session and group other than
//     ours, started after the command (one that cleared its environment and left the session;
//     our other children, the web engine's helpers, stay in our session),
// and everything below such a process counts too. Other children of ours are never signalled or
// reaped: we wait for single process ids only, never for "any child", so no status meant for
// whoever started them is taken.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "agent/CommandTool.h"
#include "core/ChildProcess.h"
#include "core/HttpClient.h"
#include "core/ProcessTable.h"
#include "core/TextEncoding.h"

namespace kestrill {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kMarkName[] = "KESTRILL_COMMAND_ID";
// How long a process asked to end (SIGTERM) has before it is killed, and how long we go on
// ending and reaping in all.
constexpr auto kTermGrace = 500ms;
constexpr auto kEndLimit = 5s;
// How often the processes below a running command's shell are noted.
constexpr auto kLookEvery = 250ms;
// What a background process still prints once the shell has ended is read this long at most.
constexpr auto kDrainAfterEnd = 1s;

// The value of the mark in APid's environment ("" when it has none or cannot be read).
std::string MarkOf(pid_t APid) { return EnvironmentValue(APid, std::string(kMarkName) + "="); }

// What names one command's processes. Without a shell and a mark: those of every command of
// this program (the clean-up at exit).
struct TCommandTrace {
  pid_t Shell = 0;  // also the process group
  std::string Mark;
  unsigned long long ShellStart = 0;
  std::set<TProcessKey> Seen;
};

bool MarkMatches(const std::string& AFound, const TCommandTrace& ATrace) {
  if (AFound.empty()) return false;
  if (!ATrace.Mark.empty()) return AFound == ATrace.Mark;
  const std::string Ours = std::to_string(getpid()) + ".";
  return AFound.compare(0, Ours.size(), Ours) == 0;
}

// The command's processes among AAll (see the top of this file).
std::vector<TProcess> CommandProcesses(const std::vector<TProcess>& AAll,
                                       const TCommandTrace& ATrace) {
  const pid_t Self = getpid(), OurSession = getsid(0), OurGroup = getpgrp();
  return WithDescendants(AAll, [&](const TProcess& P) {
    if (ATrace.Shell != 0 && P.Group == ATrace.Shell && P.Session == OurSession) return true;
    if (ATrace.Seen.count({P.Pid, P.Start})) return true;
    if (P.Parent != Self) return false;
    const std::string Mark = MarkOf(P.Pid);
    return MarkMatches(Mark, ATrace) ||
           (Mark.empty() && ATrace.Shell != 0 && P.State != 'Z' && P.State != 'X' &&
            P.Start >= ATrace.ShellStart && P.Session != OurSession && P.Group != OurGroup);
  });
}

// Notes every process now below the running command's shell, and our children that carry its
// mark, so that they are found at its end even if they leave its group and clear their
// environment.
void NoteCommandProcesses(TCommandTrace& ATrace) {
  for (const TProcess& P : CommandProcesses(ReadProcesses(), ATrace))
    ATrace.Seen.insert({P.Pid, P.Start});
}

// Ends every process of the command (newcomers, started meanwhile by a process being ended,
// are found by looking again) and reaps each that is ours.
void EndCommandProcesses(TCommandTrace& ATrace) {
  EndProcesses([&] { return CommandProcesses(ReadProcesses(), ATrace); }, ATrace.Seen, kTermGrace,
               kEndLimit);
}

// The commands running now, for the clean-up at exit. Never destroyed: a command's thread may
// still use it while the program exits.
struct TRunning {
  std::mutex Lock;
  std::vector<TCommandTrace> Commands;  // what names each, without what was seen
};
TRunning& Running() {
  static TRunning* R = new TRunning;
  return *R;
}

}  // namespace

// A program leaving with commands still running ends them and everything any command of it
// started; what finished commands started was ended with them.
void EndRunningCommands() {
  std::vector<TCommandTrace> Commands;
  {
    std::lock_guard<std::mutex> Guard(Running().Lock);
    Commands = Running().Commands;
  }
  for (TCommandTrace& Trace : Commands) {
    // The group goes at once, while its leader's pid is surely still its own.
    if (const auto Shell = ReadProcess(Trace.Shell); Shell && Shell->Start == Trace.ShellStart)
      kill(-Trace.Shell, SIGKILL);
    EndCommandProcesses(Trace);
  }
  TCommandTrace Any;
  EndCommandProcesses(Any);
}

namespace {

void Prepare() {
  static std::once_flag Once;
  std::call_once(Once, [] { std::atexit(EndRunningCommands); });
}

class TRegistration {
 public:
  explicit TRegistration(const TCommandTrace& ATrace) : FMark(ATrace.Mark) {
    std::lock_guard<std::mutex> Guard(Running().Lock);
    Running().Commands.push_back({ATrace.Shell, ATrace.Mark, ATrace.ShellStart, {}});
  }
  ~TRegistration() {
    std::lock_guard<std::mutex> Guard(Running().Lock);
    auto& C = Running().Commands;
    for (auto It = C.begin(); It != C.end(); ++It)
      if (It->Mark == FMark) {
        C.erase(It);
        break;
      }
  }
  TRegistration(const TRegistration&) = delete;
  TRegistration& operator=(const TRegistration&) = delete;

 private:
  std::string FMark;
};

}  // namespace

std::string ExecuteCmdAndCapture(const std::string& ACommand) {
  Prepare();
  TCommandTrace Trace;
  Trace.Mark = NewChildMark();
  // Our environment with this command's mark; standard output and standard error (the
  // default) both into the pipe, standard input stays ours.
  TChildOptions Options;
  Options.Arguments = {"/bin/sh", "-c", ACommand};
  Options.Environment = {{kMarkName, Trace.Mark}};
  Options.Input = TChildInput::Ours;
  TChildProcess Child;
  try {
    Child = StartChildProcess(Options);
  } catch (const EChildProcessError& E) {
    if (E.Step() == TChildStep::Pipe) return "파이프 생성 실패";
    return std::string("명령 실행 실패: ") + E.what();
  }
  Trace.Shell = Child.ProcessId();
  if (const auto Shell = ReadProcess(Trace.Shell)) Trace.ShellStart = Shell->Start;
  TRegistration Registration(Trace);

  // 255-byte reads, joined before decoding so a character split between reads survives; a zero
  // byte ends its chunk, as the Windows form does.
  std::string Bytes;
  char Buf[256];
  const std::stop_token Stop = CurrentCancelToken();
  bool Stopped = false;
  auto LastLook = TClock::now();
  std::optional<TClock::time_point> ShellEnded;
  auto LookNowAndThen = [&] {
    if (TClock::now() - LastLook < kLookEvery) return;
    NoteCommandProcesses(Trace);
    LastLook = TClock::now();
  };
  for (;;) {
    if (Stop.stop_requested()) {
      Stopped = true;
      break;
    }
    if (!ShellEnded && Child.HasExited()) ShellEnded = TClock::now();
    // The shell is gone but something it left in the background still holds the pipe: what the
    // command printed is all there.
    if (ShellEnded && TClock::now() - *ShellEnded >= kDrainAfterEnd) break;
    if (!ShellEnded) LookNowAndThen();
    pollfd P{Child.Output(), POLLIN, 0};
    int Ready = poll(&P, 1, 50);
    if (Ready < 0 && errno == EINTR) continue;
    if (Ready == 0) {
      if (ShellEnded) break;
      continue;
    }
    ssize_t N = read(Child.Output(), Buf, 255);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Buf[N] = '\0';
    // A command that prints without end must not fill the memory; the rest is read and dropped.
    if (Bytes.size() < kMaxCommandOutputBytes) Bytes.append(Buf, std::strlen(Buf));
  }
  Child.CloseOutput();
  // The output ended; the shell may still run (its foreground work closed the pipe). It ends on
  // its own, or at once when the task is stopped.
  while (!Child.HasExited()) {
    if (!Stopped && Stop.stop_requested()) Stopped = true;
    if (Stopped) {
      Child.Kill();
      Child.WaitExit(kEndLimit);
    } else {
      LookNowAndThen();
      std::this_thread::sleep_for(20ms);
    }
  }
  // Then whatever the command left behind. The shell's exit code is not part of the result.
  EndCommandProcesses(Trace);

  if (Stopped) return "사용자가 명령 실행을 중지했습니다.";
  std::string Text = DecodeUtf8OrLegacy(Bytes);
  return Text.empty() ? "명령이 실행되었으나 출력 결과가 없습니다." : Text;
}

}  // namespace kestrill
