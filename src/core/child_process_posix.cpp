#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/ChildProcess.h"

extern char** environ;

namespace kestrill {
namespace {

using namespace std::chrono_literals;

// How long a killed child that nobody reaped is waited for when it is let go.
constexpr auto kKilledGrace = 5s;

// Closes what it holds unless released.
struct TFd {
  int Fd = -1;
  TFd() = default;
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }
  int Release() { return std::exchange(Fd, -1); }
  void Reset() {
    if (Fd >= 0) close(Release());
  }
};

void MakePipe(TFd& ARead, TFd& AWrite) {
  int Ends[2];
  if (pipe2(Ends, O_CLOEXEC) != 0) throw EChildProcessError(TChildStep::Pipe, errno);
  ARead.Fd = Ends[0];
  AWrite.Fd = Ends[1];
}

// Ours, without the entries AOptions sets, then those.
std::vector<std::string> EnvironmentFor(const TChildOptions& AOptions) {
  std::vector<std::string> Out;
  for (char** E = environ; E && *E; ++E) {
    const std::string_view Entry = *E;
    const std::string_view Name = Entry.substr(0, Entry.find('='));
    bool Replaced = false;
    for (const auto& [K, V] : AOptions.Environment) Replaced |= K == Name;
    if (!Replaced) Out.emplace_back(Entry);
  }
  for (const auto& [K, V] : AOptions.Environment) Out.push_back(K + "=" + V);
  return Out;
}

std::vector<char*> Pointers(std::vector<std::string>& ATexts) {
  std::vector<char*> Out;
  for (std::string& T : ATexts) Out.push_back(T.data());
  Out.push_back(nullptr);
  return Out;
}

}  // namespace

EChildProcessError::EChildProcessError(TChildStep AStep, int ACode)
    : std::runtime_error(std::strerror(ACode)), FStep(AStep), FCode(ACode) {}

TChildProcess::~TChildProcess() { Close(); }

TChildProcess::TChildProcess(TChildProcess&& AOther) noexcept
    : FPid(std::exchange(AOther.FPid, 0)),
      FReaped(std::exchange(AOther.FReaped, true)),
      FInput(std::exchange(AOther.FInput, -1)),
      FOutput(std::exchange(AOther.FOutput, -1)) {}

TChildProcess& TChildProcess::operator=(TChildProcess&& AOther) noexcept {
  if (this != &AOther) {
    Close();
    FPid = std::exchange(AOther.FPid, 0);
    FReaped = std::exchange(AOther.FReaped, true);
    FInput = std::exchange(AOther.FInput, -1);
    FOutput = std::exchange(AOther.FOutput, -1);
  }
  return *this;
}

void TChildProcess::Close() {
  CloseInput();
  CloseOutput();
  // Whoever owned it meant to reap it and could not (an error on the way): it goes rather than
  // running on unwatched or staying a zombie.
  if (!FReaped) {
    Kill();
    WaitExit(kKilledGrace);
  }
}

bool TChildProcess::HasExited() {
  if (FReaped) return true;
  const pid_t R = waitpid(FPid, nullptr, WNOHANG);
  // Anything but "not yet" or an interruption means it is no longer ours to wait for.
  if (R == FPid || (R < 0 && errno != EINTR)) FReaped = true;
  return FReaped;
}

bool TChildProcess::WaitExit(std::chrono::milliseconds ALimit) {
  const auto End = std::chrono::steady_clock::now() + ALimit;
  while (!HasExited()) {
    if (std::chrono::steady_clock::now() >= End) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void TChildProcess::Kill() {
  if (!FReaped) kill(-FPid, SIGKILL);
}

void TChildProcess::CloseInput() {
  if (FInput >= 0) close(std::exchange(FInput, -1));
}

void TChildProcess::CloseOutput() {
  if (FOutput >= 0) close(std::exchange(FOutput, -1));
}

TChildProcess StartChildProcess(const TChildOptions& AOptions) {
  // Orphans of the child become our children, not init's: we can find, end and reap them. Set
  // for every start, as a forked copy of the program does not inherit it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  TFd InRead, InWrite, OutRead, OutWrite;
  if (AOptions.Input == TChildInput::Pipe) MakePipe(InRead, InWrite);
  MakePipe(OutRead, OutWrite);

  std::vector<std::string> EnvText = EnvironmentFor(AOptions);
  std::vector<char*> Env = Pointers(EnvText);
  std::vector<std::string> ArgText = AOptions.Arguments;
  std::vector<char*> Argv = Pointers(ArgText);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (AOptions.Input == TChildInput::Pipe)
    posix_spawn_file_actions_adddup2(&Actions, InRead.Fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, OutWrite.Fd, STDOUT_FILENO);
  if (AOptions.Error == TChildError::IntoOutput)
    posix_spawn_file_actions_adddup2(&Actions, OutWrite.Fd, STDERR_FILENO);
  else if (AOptions.Error == TChildError::Handle && AOptions.ErrorHandle >= 0)
    posix_spawn_file_actions_adddup2(&Actions, AOptions.ErrorHandle, STDERR_FILENO);
  else if (AOptions.Error == TChildError::Handle)
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!AOptions.WorkingFolder.empty())
    posix_spawn_file_actions_addchdir_np(&Actions, AOptions.WorkingFolder.c_str());

  // Its own process group, so that ending it ends what it started.
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  short Flags = POSIX_SPAWN_SETPGROUP;
  sigset_t Default, None;
  if (AOptions.DefaultSignals) {
    sigemptyset(&Default);
    sigaddset(&Default, SIGPIPE);
    sigaddset(&Default, SIGINT);
    sigaddset(&Default, SIGTERM);
    sigemptyset(&None);
    posix_spawnattr_setsigdefault(&Attr, &Default);
    posix_spawnattr_setsigmask(&Attr, &None);
    Flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  }
  posix_spawnattr_setflags(&Attr, Flags);
  posix_spawnattr_setpgroup(&Attr, 0);

  TChildProcess Child;
  const int Err = Argv.size() < 2 ? EINVAL
                                  : posix_spawnp(&Child.FPid, Argv[0], &Actions, &Attr, Argv.data(),
                                                 Env.data());
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attr);
  // Our copies of the child's ends go at once, so our read end sees the end of its output when
  // the child side closes.
  InRead.Reset();
  OutWrite.Reset();
  if (Err != 0) throw EChildProcessError(TChildStep::Start, Err);
  Child.FReaped = false;
  Child.FInput = InWrite.Release();
  Child.FOutput = OutRead.Release();
  return Child;
}

std::string NewChildMark() {
  static std::atomic<unsigned> Next{0};
  return std::to_string(getpid()) + "." + std::to_string(++Next);
}

}  // namespace kestrill
