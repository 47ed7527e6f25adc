// A started MCP server on Linux: posix_spawnp in a process group of its own, a pipe each way,
// its standard error appended to a log file, a reader thread that splits its output into lines
// and notes the processes it starts, so that ending the server ends them all.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "mcp/McpLineQueue.h"
#include "mcp/McpProcessTree.h"

extern char** environ;

namespace kestrill {
namespace {

using namespace std::chrono_literals;

// How long a server gets to leave after its input closes, and then after SIGTERM.
constexpr auto kLeaveGrace = 2s;
constexpr auto kTermGrace = 2s;
// How often the processes below a running server are noted.
constexpr auto kLookEvery = 250ms;

// Writes all of AData to a pipe that may be full or closed: never blocks past ADeadline or a
// stop, and a closed pipe is an error instead of the SIGPIPE that would end the program.
void WriteAll(int AFd, std::string_view AData, TMcpClock::time_point ADeadline,
              const std::stop_token& AStop) {
  sigset_t Pipe, Old;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
  std::string Failure;
  while (!AData.empty() && Failure.empty()) {
    const ssize_t N = write(AFd, AData.data(), AData.size());
    if (N > 0) {
      AData.remove_prefix(static_cast<std::size_t>(N));
      continue;
    }
    if (N < 0 && errno == EINTR) continue;
    if (N < 0 && errno != EAGAIN) {
      Failure = errno == EPIPE ? "MCP 서버가 입력을 닫았습니다."
                               : std::string("MCP 서버에 쓸 수 없습니다: ") + std::strerror(errno);
      break;
    }
    if (AStop.stop_requested())
      Failure = "중지되었습니다.";
    else if (TMcpClock::now() >= ADeadline)
      Failure = "MCP 서버가 입력을 받지 않습니다 (시간 초과).";
    else {
      pollfd P{AFd, POLLOUT, 0};
      poll(&P, 1, 50);
    }
  }
  // A SIGPIPE raised meanwhile is taken here, so it never reaches the program once unblocked.
  timespec Zero{0, 0};
  sigset_t Pending;
  sigpending(&Pending);
  if (sigismember(&Pending, SIGPIPE) && !sigismember(&Old, SIGPIPE))
    sigtimedwait(&Pipe, nullptr, &Zero);
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  if (!Failure.empty()) throw EMcpError(Failure);
}

class TStdioChannel : public IMcpChannel {
 public:
  TStdioChannel(pid_t APid, int AInput, int AOutput, std::string ALogFile,
                std::unique_ptr<TMcpProcessTree> ATree)
      : FPid(APid),
        FInput(AInput),
        FOutput(AOutput),
        FLogFile(std::move(ALogFile)),
        FTree(std::move(ATree)) {
    FTree->SetLeader(APid);
    FReader = std::thread([this] { ReadLoop(); });
  }

  ~TStdioChannel() override {
    close(FInput);  // the polite way to ask a stdio server to leave
    WaitExit(kLeaveGrace);
    // What the server started goes with it, in its group or not, the server itself too if it
    // did not leave: asked to end, then killed.
    FTree->End(kTermGrace);
    if (!WaitExit(kTermGrace)) {
      kill(-FPid, SIGKILL);
      WaitExit(std::chrono::seconds(10));
    }
    // A descendant we could not end may still hold the pipe open; a line being read is given
    // up rather than waited for.
    FStopReading = true;
    FLines.Cancel();
    FReader.join();
    close(FOutput);
  }

  void Send(const TJson& AMessage, TMcpClock::time_point ADeadline,
            std::stop_token AStop) override {
    std::lock_guard Guard(FSendLock);
    WriteAll(FInput, AMessage.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n",
             ADeadline, AStop);
  }

  std::optional<TJson> Receive(TMcpClock::time_point ADeadline, std::stop_token AStop) override {
    return FLines.Receive(ADeadline, AStop);
  }

  std::string FailureDetail() const override { return ServerLogTail(FLogFile); }

 private:
  bool WaitExit(std::chrono::milliseconds ALimit) {
    const auto End = TMcpClock::now() + ALimit;
    for (;;) {
      const pid_t R = waitpid(FPid, nullptr, WNOHANG);
      if (R == FPid || (R < 0 && errno == ECHILD)) return true;
      if (TMcpClock::now() >= End) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  void ReadLoop() {
    char Buffer[65536];
    auto Looked = TMcpClock::now() - kLookEvery;
    for (;;) {
      if (TMcpClock::now() - Looked >= kLookEvery && !FStopReading) {
        FTree->Note();
        Looked = TMcpClock::now();
      }
      pollfd P{FOutput, POLLIN, 0};
      const int Ready = poll(&P, 1, 100);
      if (FStopReading) break;
      if (Ready == 0 || (Ready < 0 && errno == EINTR)) continue;
      const ssize_t N = read(FOutput, Buffer, sizeof Buffer);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      FLines.Feed(std::string_view(Buffer, static_cast<std::size_t>(N)));
    }
    FLines.End();
  }

  pid_t FPid;
  int FInput;
  int FOutput;
  std::string FLogFile;
  std::mutex FSendLock;
  TMcpLineQueue FLines;
  std::unique_ptr<TMcpProcessTree> FTree;
  std::atomic<bool> FStopReading{false};
  std::thread FReader;  // last: it reads the members above
};

}  // namespace

std::unique_ptr<IMcpChannel> StartStdioChannel(const TMcpServerConfig& AServer,
                                               const std::string& ALogFile) {
  int In[2], Out[2];
  if (pipe2(In, O_CLOEXEC) != 0) throw EMcpError("파이프를 만들 수 없습니다.");
  if (pipe2(Out, O_CLOEXEC) != 0) {
    close(In[0]);
    close(In[1]);
    throw EMcpError("파이프를 만들 수 없습니다.");
  }
  const int Log = open(ALogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

  // Our environment with the server's own entries over it, and the mark of its processes.
  auto Tree = std::make_unique<TMcpProcessTree>();
  std::vector<std::string> EnvText;
  for (char** E = environ; E && *E; ++E) {
    if (TMcpProcessTree::IsMarkEntry(*E)) continue;
    const std::string Entry = *E;
    const std::string Name = Entry.substr(0, Entry.find('='));
    bool Replaced = false;
    for (const auto& [K, V] : AServer.Env) Replaced |= K == Name;
    if (!Replaced) EnvText.push_back(Entry);
  }
  for (const auto& [K, V] : AServer.Env) EnvText.push_back(K + "=" + V);
  EnvText.push_back(Tree->MarkEntry());
  std::vector<char*> Env;
  for (std::string& E : EnvText) Env.push_back(E.data());
  Env.push_back(nullptr);
  std::vector<std::string> ArgText{AServer.Command};
  ArgText.insert(ArgText.end(), AServer.Args.begin(), AServer.Args.end());
  std::vector<char*> Argv;
  for (std::string& A : ArgText) Argv.push_back(A.data());
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, In[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Out[1], STDOUT_FILENO);
  if (Log >= 0)
    posix_spawn_file_actions_adddup2(&Actions, Log, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!AServer.Cwd.empty()) posix_spawn_file_actions_addchdir_np(&Actions, AServer.Cwd.c_str());
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  // Its own group, so that ending it ends what it started; default signal handling, whatever
  // ours is.
  sigset_t Default;
  sigemptyset(&Default);
  sigaddset(&Default, SIGPIPE);
  sigaddset(&Default, SIGINT);
  sigaddset(&Default, SIGTERM);
  sigset_t None;
  sigemptyset(&None);
  posix_spawnattr_setsigdefault(&Attr, &Default);
  posix_spawnattr_setsigmask(&Attr, &None);
  posix_spawnattr_setflags(&Attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&Attr, 0);
  pid_t Child = 0;
  const int Err =
      posix_spawnp(&Child, AServer.Command.c_str(), &Actions, &Attr, Argv.data(), Env.data());
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attr);
  close(In[0]);
  close(Out[1]);
  if (Log >= 0) close(Log);
  if (Err != 0) {
    close(In[1]);
    close(Out[0]);
    throw EMcpError("MCP 서버를 시작할 수 없습니다 (" + AServer.Command +
                    "): " + std::strerror(Err));
  }
  fcntl(In[1], F_SETFL, fcntl(In[1], F_GETFL) | O_NONBLOCK);
  return std::make_unique<TStdioChannel>(Child, In[1], Out[0], ALogFile, std::move(Tree));
}

}  // namespace kestrill
