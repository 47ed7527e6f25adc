// A started MCP server on Linux: a child process in a group of its own, a pipe each way,
// its standard error appended to a log file, a reader thread that splits its output into lines
// and notes the processes it starts, so that ending the server ends them all.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/ChildProcess.h"
#include "mcp/McpLineQueue.h"
#include "mcp/McpProcessTree.h"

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
  TStdioChannel(TChildProcess AChild, std::string ALogFile, std::unique_ptr<TMcpProcessTree> ATree)
      : FChild(std::move(AChild)), FLogFile(std::move(ALogFile)), FTree(std::move(ATree)) {
    FTree->SetLeader(FChild.ProcessId());
    FReader = std::thread([this] { ReadLoop(); });
  }

  ~TStdioChannel() override {
    FChild.CloseInput();  // the polite way to ask a stdio server to leave
    FChild.WaitExit(kLeaveGrace);
    // What the server started goes with it, in its group or not, the server itself too if it
    // did not leave: asked to end, then killed.
    FTree->End(kTermGrace);
    if (!FChild.WaitExit(kTermGrace)) {
      FChild.Kill();
      FChild.WaitExit(std::chrono::seconds(10));
    }
    // A descendant we could not end may still hold the pipe open; a line being read is given
    // up rather than waited for.
    FStopReading = true;
    FLines.Cancel();
    FReader.join();
  }

  void Send(const TJson& AMessage, TMcpClock::time_point ADeadline,
            std::stop_token AStop) override {
    std::lock_guard Guard(FSendLock);
    WriteAll(FChild.Input(), AMessage.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n",
             ADeadline, AStop);
  }

  std::optional<TJson> Receive(TMcpClock::time_point ADeadline, std::stop_token AStop) override {
    return FLines.Receive(ADeadline, AStop);
  }

  std::string FailureDetail() const override { return ServerLogTail(FLogFile); }

 private:
  void ReadLoop() {
    char Buffer[65536];
    auto Looked = TMcpClock::now() - kLookEvery;
    for (;;) {
      if (TMcpClock::now() - Looked >= kLookEvery && !FStopReading) {
        FTree->Note();
        Looked = TMcpClock::now();
      }
      pollfd P{FChild.Output(), POLLIN, 0};
      const int Ready = poll(&P, 1, 100);
      if (FStopReading) break;
      if (Ready == 0 || (Ready < 0 && errno == EINTR)) continue;
      const ssize_t N = read(FChild.Output(), Buffer, sizeof Buffer);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) break;
      FLines.Feed(std::string_view(Buffer, static_cast<std::size_t>(N)));
    }
    FLines.End();
  }

  TChildProcess FChild;  // its pipes close after the reader below has ended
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
  // Our environment with the server's own entries over it, and the mark of its processes; its
  // standard error appended to the log (or dropped when the log cannot be opened); default
  // signal handling, whatever ours is.
  auto Tree = std::make_unique<TMcpProcessTree>();
  TChildOptions Options;
  Options.Arguments = {AServer.Command};
  Options.Arguments.insert(Options.Arguments.end(), AServer.Args.begin(), AServer.Args.end());
  Options.WorkingFolder = AServer.Cwd;
  Options.Environment.assign(AServer.Env.begin(), AServer.Env.end());
  Options.Environment.push_back(Tree->MarkVariable());
  Options.Input = TChildInput::Pipe;
  Options.Error = TChildError::Handle;
  Options.ErrorHandle = open(ALogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  Options.DefaultSignals = true;
  TChildProcess Child;
  std::optional<EChildProcessError> Failure;
  try {
    Child = StartChildProcess(Options);
  } catch (const EChildProcessError& E) {
    Failure = E;
  }
  if (Options.ErrorHandle >= 0) close(Options.ErrorHandle);  // the server has its own copy
  if (Failure && Failure->Step() == TChildStep::Pipe) throw EMcpError("파이프를 만들 수 없습니다.");
  if (Failure)
    throw EMcpError("MCP 서버를 시작할 수 없습니다 (" + AServer.Command + "): " + Failure->what());
  fcntl(Child.Input(), F_SETFL, fcntl(Child.Input(), F_GETFL) | O_NONBLOCK);
  return std::make_unique<TStdioChannel>(std::move(Child), ALogFile, std::move(Tree));
}

}  // namespace kestrill
