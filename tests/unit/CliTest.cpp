// kestrill-cli end to end: a real process, a settings file in a fresh HOME, providers on
// 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "FakeHttpServer.h"
#include "Pty.h"
#include "TestEnv.h"
#include "core/Config.h"
#include "core/FileIO.h"
#include "core/JsonPath.h"
#include "mcp/McpHub.h"
#include "storage/AnswerInfo.h"
#include "storage/ChatJson.h"
#include "storage/HistoryFile.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// Result of one finished run, filled by both RunCli and TCliProcess::Wait. Status is the exit
// status, or -1 when there was no normal exit; Out and Err are the complete contents of the two
// output files, empty when a file could not be read.
struct TRun {
  int Status;
  std::string Out, Err;
};

// Both ways of starting the program point every variable in this list at the test's server. Ollama
// has none here: its address comes from the settings file, so a test that uses it must write
// keys::OllamaURL.
const char* const kServiceUrlVariables[] = {"KESTRILL_GEMINI_URL", "KESTRILL_OPENAI_URL",
                                            "KESTRILL_DEEPSEEK_URL", "KESTRILL_ANTHROPIC_URL",
                                            "KESTRILL_YAHOO_CHART_URL"};

// Runs kestrill-cli with AArgs (already shell-quoted) in AHome, the given base URL for every
// provider.
TRun RunCli(const std::string& AHome, const std::string& ABaseUrl, const std::string& AArgs) {
  // The shell truncates both files at each start, so after a second run in the same HOME they hold
  // only that run's output.
  std::string Out = AHome + "/out.txt", Err = AHome + "/err.txt";
  // The XDG variables are set to empty rather than left alone, so that values inherited from the
  // developer's session do not reach the program and lead it away from the fresh HOME.
  std::string Env =
      "HOME='" + AHome + "' XDG_DOCUMENTS_DIR= XDG_CONFIG_HOME= TMPDIR='" + AHome + "'";
  for (const char* Var : kServiceUrlVariables)
    Env += std::string(" ") + Var + "='" + ABaseUrl + "'";
  // The command goes through a shell, so the single quotes keep spaces in paths together, and a
  // path holding a single quote would break the line. With /dev/null as standard input a question
  // to the user cannot block the run.
  int Raw = std::system(
      (Env + " '" KESTRILL_CLI_PATH "' " + AArgs + " >'" + Out + "' 2>'" + Err + "' </dev/null")
          .c_str());
  // std::system returns a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
  // and WEXITSTATUS turns it back into 2.
  return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadFileBytes(Out).value_or(""),
          ReadFileBytes(Err).value_or("")};
}

// A fresh HOME whose settings send chatbot questions to ChatGPT.
std::string HomeForChatGpt() {
  std::string Home = MakeTempFolder();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  TConfig Config(Home + "/Documents/Kestrill/Kestrill.Ini");
  Config.Write(keys::OpenAIKey, "key");
  // Mode 0 is the chatbot. Tests that need the agent on top of this HOME pass --mode agent, which
  // takes precedence over the setting.
  Config.Write(keys::Mode, 0);
  return Home;
}

// AText is pasted between JSON quotes without escaping, so it must hold no quote, backslash or
// line break. Texts that do are built with TJson instead, as in LongRepliesArePrintedWhole.
TCannedResponse ChatGptReply(const std::string& AText) {
  return {200, R"({"choices":[{"message":{"content":")" + AText + R"("}}]})"};
}

// The chat files in AFolder (the catalogue is not one).
std::vector<std::string> ChatFilesIn(const std::string& AFolder) {
  // The order of directory_iterator is unspecified, so callers compare the size first and use
  // element 0 only when there is exactly one file. The folder must exist, or the iterator throws.
  std::vector<std::string> Out;
  for (const auto& E : std::filesystem::directory_iterator(AFolder))
    if (E.path().extension() == ".json" && E.path().filename() != "ChatFileList.json" &&
        !IsAnswerInfoPath(E.path().string()))  // the answers' side files are no chats
      Out.push_back(E.path().string());
  return Out;
}

// --list output as lines of tab-separated fields.
std::vector<std::vector<std::string>> ListedChats(const std::string& AOut) {
  std::vector<std::vector<std::string>> Lines;
  std::size_t Start = 0;
  // Only text ended by a line break becomes a line; whatever follows the last one stays beyond
  // Start for the check at the end.
  for (std::size_t End; (End = AOut.find('\n', Start)) != std::string::npos; Start = End + 1) {
    // Starting with one empty field keeps empty columns: "a", tab, tab, "b" gives three fields,
    // the middle one empty.
    std::vector<std::string> Fields{""};
    for (char C : AOut.substr(Start, End - Start))
      if (C == '\t')
        Fields.emplace_back();
      else
        Fields.back().push_back(C);
    Lines.push_back(Fields);
  }
  // Start is one past the last line break, so it equals the size when the output ends properly.
  // Empty output passes too, as 0 == 0 with no lines.
  EXPECT_EQ(Start, AOut.size()) << "unterminated line: " << AOut;
  return Lines;
}

// Looks at the shape only, fourteen digits such as 20261201090000; whether month or hour are in
// range is not checked.
bool IsTimeStamp(const std::string& AText) {  // yyyymmddhhnnss
  return AText.size() == 14 && AText.find_first_not_of("0123456789") == std::string::npos;
}

// (role, text) of every message in a saved chat file.
std::vector<std::pair<std::string, std::string>> SavedMessages(const std::string& APath) {
  TJsonFileRead Read = ReadChatJsonFile(APath);
  EXPECT_EQ(Read.Status, TJsonFileStatus::Ok) << Read.Error;
  std::vector<std::pair<std::string, std::string>> Out;
  // Both values are converted to std::string, which throws for a role or text of another JSON
  // type, so a badly formed message fails the calling test.
  for (const TJson& M : Read.Value) Out.emplace_back(M["role"], M["text"]);
  return Out;
}

// A provider that takes a request and never answers. The test waits until the request is in,
// so that what it does next happens while the turn waits for its reply.
class TNeverAnswering {
 public:
  // The request counts as in once the bytes received hold AMarker.
  explicit TNeverAnswering(std::string AMarker) : FMarker(std::move(AMarker)) {
    // The tests spawn the program from this same process. Close-on-exec keeps the child from
    // inheriting the listening socket; accept4 does the same for the connections.
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Addr{};
    Addr.sin_family = AF_INET;
    Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof(Addr);
    // Addr's port is still 0, so bind lets the kernel pick a free one, and getsockname then
    // overwrites Addr with the real port. The calls depend on this order, and the first failure
    // skips the rest and throws before a thread exists.
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&Addr), Len) != 0 ||
        listen(FSocket, 8) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&Addr), &Len) != 0)
      throw std::runtime_error("cannot listen");
    FPort = ntohs(Addr.sin_port);
    // Started last, when the socket listens and FPort is known. FPort is not written again, which
    // is why BaseUrl can read it without a lock.
    FThread = std::thread([this] { Serve(); });
  }
  ~TNeverAnswering() {
    // The order matters: Serve polls FSocket until it sees FStop, so the socket may be closed only
    // after the join. The poll timeout makes an idle Serve notice the flag within about 20 ms.
    FStop = true;
    FThread.join();
    close(FSocket);
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }
  // False when nothing came within AGuard (a hang guard, not a timing).
  bool WaitForRequest(std::chrono::seconds AGuard) {
    std::unique_lock Lock(FMutex);
    // The predicate covers a request that came in before this call, as FIn is then already true,
    // and it ignores spurious wake-ups. The result is the value of FIn when the wait ends.
    return FArrived.wait_for(Lock, AGuard, [this] { return FIn; });
  }

 private:
  void Serve() {
    // Slot 0 is the listening socket and clients follow from 1. Slots are not removed: a closed
    // client keeps its place with descriptor -1, which poll skips.
    std::vector<pollfd> Fds{{FSocket, POLLIN, 0}};
    // Collects the bytes of all reads, so a marker split across two of them, such as headers first
    // and body later, is still found.
    std::string Received;
    while (!FStop) {
      // Zero is the timeout and a negative value an error such as an interrupting signal; both
      // only lead back to the FStop check.
      if (poll(Fds.data(), Fds.size(), 20) <= 0) continue;
      if (Fds[0].revents & POLLIN) {
        int Client = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        // The new slot has revents 0, so the loop below passes over it in this round and the next
        // poll looks at it. push_back may move the vector, hence indexes instead of references.
        if (Client >= 0) Fds.push_back({Client, POLLIN, 0});
      }
      for (std::size_t I = 1; I < Fds.size(); ++I) {
        if (Fds[I].fd < 0 || Fds[I].revents == 0) continue;
        char Buf[4096];
        // Does not block, because poll has just reported something on this descriptor: data, an
        // end of stream or an error.
        ssize_t N = recv(Fds[I].fd, Buf, sizeof Buf, 0);
        if (N <= 0) {
          // A client that hung up or failed gives N <= 0. Setting the slot to -1 in the same step
          // keeps both poll and the final loop off a descriptor number that may be in use again.
          close(std::exchange(Fds[I].fd, -1));
          continue;
        }
        Received.append(Buf, static_cast<std::size_t>(N));
        if (Received.find(FMarker) != std::string::npos) {
          // FIn is changed under the mutex WaitForRequest holds while testing it, so the wake-up
          // cannot fall between its test and its sleep. Later reads set it again, without effect.
          std::lock_guard Lock(FMutex);
          FIn = true;
          FArrived.notify_all();
        }
      }
    }
    // Open connections are closed only once the test is over. Until then the program sees a live
    // connection without a reply, not an error.
    for (std::size_t I = 1; I < Fds.size(); ++I)
      if (Fds[I].fd >= 0) close(Fds[I].fd);
  }

  std::string FMarker;
  int FSocket = -1;
  int FPort = 0;
  // Written by the destructor's thread and read by Serve without the mutex, so it has to be
  // atomic.
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::condition_variable FArrived;
  // Guarded by FMutex. Once true it stays true, so one object can report only its first matching
  // request.
  bool FIn = false;
  std::thread FThread;
};

// kestrill-cli started like RunCli does, but left running so the test can signal it.
class TCliProcess {
 public:
  // AStdin is its standard input (-1 for /dev/null).
  TCliProcess(const std::string& AHome, const std::string& ABaseUrl,
              const std::vector<std::string>& AArgs, int AStdin = -1)
      : FOut(AHome + "/out.txt"), FErr(AHome + "/err.txt") {
    // These entries come first, and the loop over the inherited environment adds only names that
    // are not in the list yet.
    std::vector<std::string> Env{"HOME=" + AHome,
                                 "XDG_DOCUMENTS_DIR=", "XDG_CONFIG_HOME=", "TMPDIR=" + AHome};
    for (const char* Var : kServiceUrlVariables) Env.push_back(std::string(Var) + "=" + ABaseUrl);
    for (char** E = environ; *E; ++E) {
      const std::string Entry = *E, Name = Entry.substr(0, Entry.find('='));
      bool Ours = false;
      // Comparing the name together with its "=" matches whole names only: an inherited
      // HOME=/home/u is dropped because the list has HOME=, while HOMEPAGE=x is kept. Two entries
      // of one name would leave it to the program's lookup which one counts.
      for (const std::string& O : Env)
        Ours = Ours || O.compare(0, Name.size() + 1, Name + "=") == 0;
      if (!Ours) Env.push_back(Entry);
    }
    // No shell is involved, so unlike RunCli's text the arguments need no quoting; each element
    // arrives as one argument. The path serves both as argv[0] and as the file to start.
    std::vector<std::string> Argv{KESTRILL_CLI_PATH};
    Argv.insert(Argv.end(), AArgs.begin(), AArgs.end());
    // The pointers lead into the strings of AList, so the list must stay alive and unchanged until
    // posix_spawn has returned. The closing null pointer marks the end of the array.
    auto Pointers = [](std::vector<std::string>& AList) {
      std::vector<char*> P;
      for (std::string& S : AList) P.push_back(S.data());
      P.push_back(nullptr);
      return P;
    };
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    // A test that passes a terminal gets it as standard input only. Output still goes to the
    // files, where WaitForErr and Wait read it.
    if (AStdin >= 0)
      posix_spawn_file_actions_adddup2(&Actions, AStdin, STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child opens the file itself, just before the program starts, so the parent may look for
    // it before it exists; the readers here treat a missing file as empty.
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, FOut.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, FErr.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto ArgvP = Pointers(Argv), EnvP = Pointers(Env);
    // posix_spawn returns the error number and leaves FPid unspecified on failure. The -1 makes
    // Started false and keeps the destructor from signalling some unrelated process.
    if (posix_spawn(&FPid, ArgvP[0], &Actions, nullptr, ArgvP.data(), EnvP.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
  }
  ~TCliProcess() {
    // Applies only when Wait has not run, for instance after a failed ASSERT. The waitpid after
    // the kill reaps the child, so that no zombie is left.
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Started() const { return FPid > 0; }
  // Reaches the program's own process, not its group. Call it only between a true Started and
  // Wait: kill with a pid of -1 would address every process the user may signal.
  void Signal(int ASignal) const { kill(FPid, ASignal); }
  // True once standard error holds AText; false after AGuard (a hang guard).
  bool WaitForErr(const std::string& AText, std::chrono::seconds AGuard) const {
    const auto Until = std::chrono::steady_clock::now() + AGuard;
    // Reads the whole file again every 10 ms, so a text written in several pieces is found once it
    // is complete. A program that exits without writing it makes the caller wait out the full
    // guard.
    while (ReadFileBytes(FErr).value_or("").find(AText) == std::string::npos) {
      if (std::chrono::steady_clock::now() > Until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The exit status, or -1 when it did not exit within AGuard (it is then killed) or died of a
  // signal.
  TRun Wait(std::chrono::seconds AGuard) {
    const auto Until = std::chrono::steady_clock::now() + AGuard;
    int Raw = 0;
    // With WNOHANG waitpid returns 0 as long as the child runs, so the loop ends as soon as there
    // is a status.
    while (waitpid(FPid, &Raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > Until) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &Raw, 0);
        // Marks the timeout. The status of the SIGKILL is overwritten, and the return below turns
        // this into -1.
        Raw = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child has been reaped and its number may be given to another process, so the destructor
    // must not kill it.
    FPid = -1;
    return {Raw != -1 && WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadFileBytes(FOut).value_or(""),
            ReadFileBytes(FErr).value_or("")};
  }

 private:
  std::string FOut, FErr;
  pid_t FPid = -1;
};

// A hang guard only: every wait below ends on a condition long before it.
constexpr std::chrono::seconds kHangGuard{10};

// The reply of an agent that asks to run ACommand in the console.
TCannedResponse CommandCall(const std::string& ACommand) {
  return {200, TJson{{"choices",
                      {{{"message",
                         {{"content", nullptr},
                          {"tool_calls",
                           {{{"id", "c1"},
                             {"function",
                              {{"name", "execute_cmd"},
                               {"arguments", TJson{{"command", ACommand}}.dump()}}}}}}}}}}}}
                   .dump()};
}

// The process id a command wrote to APidFile (its shell, which leads the command's process
// group); nullopt when no whole line came within the hang guard.
std::optional<pid_t> WaitForPidLine(const std::string& APidFile) {
  const auto Until = std::chrono::steady_clock::now() + kHangGuard;
  // The shell creates the file before it writes the number: wait for the whole line.
  while (std::chrono::steady_clock::now() < Until) {
    if (auto Pid = ReadFileBytes(APidFile); Pid && Pid->find('\n') != std::string::npos)
      return static_cast<pid_t>(std::stol(*Pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// How many live processes are in AGroup (a zombie waiting to be reaped is gone too).
int RunningInGroup(pid_t AGroup) {
  int Count = 0;
  for (const auto& E : std::filesystem::directory_iterator("/proc")) {
    std::string Stat = ReadFileBytes(E.path().string() + "/stat").value_or("");
    const std::size_t Close = Stat.rfind(')');
    if (Close == std::string::npos) continue;
    char State = 0;
    long Parent = 0, ProcessGroup = 0;
    if (std::sscanf(Stat.c_str() + Close + 1, " %c %ld %ld", &State, &Parent, &ProcessGroup) == 3 &&
        ProcessGroup == AGroup && State != 'Z')
      ++Count;
  }
  return Count;
}

// Whether AGroup's processes are all gone within a second (they are ended before the program
// exits; the second is for the last reaping to show in /proc).
bool GroupEnds(pid_t AGroup) {
  for (int I = 0; I < 100 && RunningInGroup(AGroup) > 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return RunningInGroup(AGroup) == 0;
}

}  // namespace

// Each provider wraps the answer in its own JSON shape, and from all of them the same single line
// must be printed.
TEST(Cli, OneChatbotTurnPerProvider) {
  std::string Home = MakeTempFolder();
  TFakeHttpServer Server;
  TConfig Config(Home + "/Documents/Kestrill/Kestrill.Ini");
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  for (auto K : {keys::GeminiKey, keys::OpenAIKey, keys::ClaudeKey, keys::DeepseekKey})
    Config.Write(K, "key");
  // This setting is a full address with its path, whereas the variables RunCli sets hold only a
  // base URL to which the program adds the provider's path.
  Config.Write(keys::OllamaURL, Server.BaseUrl() + "/api/chat");
  Config.Write(keys::Mode, 0);
  struct TCase {
    const char* Provider;
    const char* Path;
    std::string Body;
  };
  // The Gemini text alone has two leading spaces and a trailing line break. As the expected output
  // is the same for all cases, it also shows that replies are trimmed and then get exactly one
  // line break.
  const TCase Cases[] = {
      {"gemini", "/v1beta/models/gemini-3.1-pro-preview:generateContent",
       R"({"candidates":[{"content":{"parts":[{"text":"  삼성전자는 80,500원입니다.\n"}]}}]})"},
      {"chatgpt", "/v1/chat/completions",
       R"({"choices":[{"message":{"content":"삼성전자는 80,500원입니다."}}]})"},
      {"claude", "/v1/messages",
       R"({"content":[{"type":"text","text":"삼성전자는 80,500원입니다."}]})"},
      {"deepseek", "/v1/chat/completions",
       R"({"choices":[{"message":{"content":"삼성전자는 80,500원입니다."}}]})"},
      {"ollama", "/api/chat", R"({"message":{"content":"삼성전자는 80,500원입니다."}})"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Provider);
    Server.SetDefault({200, C.Body});
    TRun R = RunCli(Home, Server.BaseUrl(),
                    std::string("--provider ") + C.Provider + " 삼성전자 주가는?");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "삼성전자는 80,500원입니다.\n");
    // The path shows that the question went to this provider's own endpoint, and the next check
    // that the prompt's characters arrived unchanged in the body.
    EXPECT_EQ(Server.LastRequest().Path, C.Path);
    EXPECT_NE(Server.LastRequest().Body.find("삼성전자 주가는?"), std::string::npos);
  }

  // A failure is no reply: its text goes to standard error and the exit status says so.
  Server.SetDefault({401, R"({"error":{"message":"Incorrect API key"}})"});
  TRun R = RunCli(Home, Server.BaseUrl(), "--provider chatgpt hi");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  // Standard error is compared whole, so any further line the program writes on this path fails
  // the test.
  EXPECT_EQ(R.Err,
            "API 키가 올바르지 않거나 권한이 없습니다 (HTTP 401) — 환경설정에서 키를 확인하세요.\n"
            "OpenAI 에러: Incorrect API key\n");
}

// The first queued reply asks for two prices, the program looks both up, and the second queued
// reply is the final answer. The point of interest is the second model request, which must carry
// both results.
TEST(Cli, GeminiAsksForTwoToolsInOneReplyAndGetsBothAnswersInOneTurn) {
  std::string Home = MakeTempFolder();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  TConfig Config(Home + "/Documents/Kestrill/Kestrill.Ini");
  Config.Write(keys::GeminiKey, "key");
  TFakeHttpServer Server;
  Server.SetRoute(
      "/v8/finance/chart/005930.KS",
      {200,
       R"({"chart":{"result":[{"meta":{"symbol":"005930.KS","regularMarketPrice":80500}}]}})"});
  Server.SetRoute(
      "/v8/finance/chart/000660.KS",
      {200,
       R"({"chart":{"result":[{"meta":{"symbol":"000660.KS","regularMarketPrice":182000}}]}})"});
  // Kept as one string because it is used twice: sent as the parts of the model's reply, and
  // compared with what the program sends back. The thoughtSignature on the first part must
  // therefore return unchanged as well.
  const std::string Parts =
      R"([{"functionCall":{"name":"get_yahoo_price","args":{"ticker":"005930.KS"},"id":"c1"},"thoughtSignature":"c2ln"},)"
      R"({"functionCall":{"name":"get_yahoo_price","args":{"ticker":"000660.KS"},"id":"c2"}}])";
  Server.Enqueue({200, R"({"candidates":[{"content":{"role":"model","parts":)" + Parts + "}}]}"});
  Server.Enqueue(
      {200,
       R"({"candidates":[{"content":{"parts":[{"text":"삼성전자 80,500원, SK하이닉스 182,000원"}]}}]})"});
  TRun R = RunCli(Home, Server.BaseUrl(), "--mode agent --provider gemini 두 종목 주가?");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "삼성전자 80,500원, SK하이닉스 182,000원\n");

  std::vector<TRecordedRequest> Asked;
  // The price lookups reach the same server and are recorded between the two model requests, so
  // the list is filtered by path.
  for (const TRecordedRequest& Q : Server.Requests())
    if (Q.Path == "/v1beta/models/gemini-3.1-pro-preview:generateContent") Asked.push_back(Q);
  ASSERT_EQ(Asked.size(), 2u);
  const TJson Contents = TJson::parse(Asked[1].Body)["contents"];
  // Three turns are expected: the question, the model's two calls, and the two results together.
  // Results sent as separate turns would make it four.
  ASSERT_EQ(Contents.size(), 3u) << Contents.dump();
  EXPECT_EQ(Contents[0], TJson::parse(R"({"role":"user","parts":[{"text":"두 종목 주가?"}]})"));
  // One model turn with the reply's own parts, one user turn with both responses in order.
  EXPECT_EQ(Contents[1], (TJson{{"role", "model"}, {"parts", TJson::parse(Parts)}}));
  EXPECT_EQ(Contents[2]["role"], "user");
  const TJson& Responses = Contents[2]["parts"];
  ASSERT_EQ(Responses.size(), 2u);
  const char* const Tickers[] = {"005930.KS", "000660.KS"};
  for (std::size_t I = 0; I < 2; ++I) {
    const TJson& F = Responses[I]["functionResponse"];
    EXPECT_EQ(F["name"], "get_yahoo_price");
    EXPECT_EQ(F["id"], I == 0 ? "c1" : "c2");
    // Each result must name the ticker of its own call, so results swapped between c1 and c2 fail
    // here even though the ids are in order.
    EXPECT_NE(F["response"]["result"].get<std::string>().find(Tickers[I]), std::string::npos)
        << F.dump();
  }
}

TEST(Cli, AFileThatIsNotTextIsNotSent) {
  const std::string Home = HomeForChatGpt();
  // The length is given because the data holds zero bytes: without it the string would end after
  // the first four of the eight bytes.
  WriteTestFile(Home + "/data.bin", std::string("PK\x03\x04\0\0\x01\x02", 8));
  TFakeHttpServer Server;
  TRun R =
      RunCli(Home, Server.BaseUrl(), "--provider chatgpt --attach '" + Home + "/data.bin' 요약");
  // The status is 2, the same as for a wrong command line, and the request count shows that the
  // file is refused before the model is asked.
  EXPECT_EQ(R.Status, 2);
  EXPECT_NE(R.Err.find("이 파일은 첨부할 수 없습니다: data.bin"), std::string::npos) << R.Err;
  EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST(Cli, AgentTurnWithToolsAndACommandPolicy) {
  std::string Home = MakeTempFolder();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  TFakeHttpServer Server;
  TConfig Config(Home + "/Documents/Kestrill/Kestrill.Ini");
  Config.Write(keys::OpenAIKey, "key");
  Config.Write(keys::Command, true);
  Server.SetRoute("/v8/finance/chart/005930.KS", {200, R"({"chart":{"result":[]}})"});
  const std::string Calls =
      R"({"choices":[{"message":{"content":"확인해 볼게요.","tool_calls":[)"
      R"({"id":"a","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\"}"}},)"
      R"({"id":"b","function":{"name":"execute_cmd","arguments":"{\"command\":\"echo ran\"}"}},)"
      R"({"id":"c","function":{"name":"draw_stock_chart","arguments":"{\"chartTitle\":\"삼성전자\",\"timestamps\":\"[\\\"a\\\",\\\"b\\\"]\",\"prices\":\"[1,2]\"}"}}]}}]})";
  for (const char* Policy : {"--deny-commands", "--allow-commands", ""}) {
    SCOPED_TRACE(Policy);
    Server.Enqueue({200, Calls});
    Server.Enqueue({200, R"({"choices":[{"message":{"content":"80,500원입니다."}}]})"});
    TRun R = RunCli(Home, Server.BaseUrl(),
                    std::string("--mode agent --provider chatgpt ") + Policy + " 주가?");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "확인해 볼게요.\n📈 차트: 삼성전자 — X [a,b], Y [1,2]\n80,500원입니다.\n");
    EXPECT_NE(R.Err.find("🛠️ [야후 시세] 실행 중..."), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("명령어: echo ran"), std::string::npos) << R.Err;
    const bool Ran = std::string(Policy) == "--allow-commands";  // no terminal and no flag: refused
    auto Last = ParseJson(Server.LastRequest().Body);
    ASSERT_TRUE(Last);
    const TJson& Messages = (*Last)["messages"];
    // The reply's three calls in one message, then their results in order.
    EXPECT_EQ(Messages[Messages.size() - 4]["tool_calls"].size(), 3u);
    EXPECT_EQ(Messages[Messages.size() - 2]["tool_call_id"], "b");
    EXPECT_EQ(Messages[Messages.size() - 2]["content"],
              Ran ? "ran\n" : "도구 실행 실패 또는 알 수 없는 도구입니다.");
  }
}

TEST(Cli, McpToolsReachTheModelAndRunOnlyWithConsent) {
  const std::string Reference = std::string(KESTRILL_MCP_TEST_DIR) +
                                "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  ASSERT_TRUE(std::filesystem::exists(Reference)) << "scripts/setup.sh installs it";
  std::string Home = MakeTempFolder();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  TFakeHttpServer Server;
  TConfig Config(Home + "/Documents/Kestrill/Kestrill.Ini");
  Config.Write(keys::OpenAIKey, "key");
  // An environment entry with this process's number in it, for example ending in cli-1234. It is
  // handed to the MCP server through mcp.json, so that the search at the end finds a server of
  // this run and not one of another.
  const std::string Mark = "KESTRILL_MCP_TEST_MARK=cli-" + std::to_string(getpid());
  WriteTestFile(Home + "/Documents/Kestrill/mcp.json",
                TJson{{"mcpServers",
                       {{"everything",
                         {{"command", "node"},
                          {"args", {Reference, "stdio"}},
                          {"env", {{"KESTRILL_MCP_TEST_MARK", Mark.substr(Mark.find('=') + 1)}}}}}}}}
                    .dump());
  // The model sees a tool under the server's name, two underscores and the tool's own name; the
  // question to the user shows the two parts separately.
  const std::string Call =
      R"({"choices":[{"message":{"tool_calls":[{"id":"m1","type":"function","function":)"
      R"({"name":"everything__get-sum","arguments":"{\"a\":2,\"b\":3}"}}]}}]})";
  for (const char* Policy : {"--allow-mcp", "--deny-mcp", ""}) {
    SCOPED_TRACE(Policy);
    Server.Enqueue({200, Call});
    Server.Enqueue(ChatGptReply("합은 5입니다."));
    TRun R = RunCli(Home, Server.BaseUrl(), std::string("--mode agent --provider chatgpt ") + Policy + " 2+3?");
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "합은 5입니다.\n");
    // The question shows the server, the tool and every argument.
    EXPECT_NE(R.Err.find("서버: everything"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("도구: get-sum"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("\"b\": 3"), std::string::npos) << R.Err;
    // Each run makes two model requests, so the last but one is this run's first, the one that
    // offers the tools.
    const auto First = ParseJson(Server.Requests()[Server.RequestCount() - 2].Body);
    bool Offered = false;
    // Besides the name, the list of required arguments must match, which shows that the server's
    // parameter schema reaches the model.
    for (const TJson& T : (*First)["tools"])
      Offered |= T["function"]["name"] == "everything__get-sum" &&
                 T["function"]["parameters"]["required"] == TJson::array({"a", "b"});
    EXPECT_TRUE(Offered);
    const auto Last = ParseJson(Server.LastRequest().Body);
    const TJson& Messages = (*Last)["messages"];
    // A refusal is still sent as the call's result, so the model can finish the turn; that is why
    // all three policies end with status 0 and the same output. The empty policy counts as a
    // refusal because there is no terminal to ask on.
    EXPECT_EQ(Messages.back()["content"], std::string(Policy) == "--allow-mcp"
                                              ? "The sum of 2 and 3 is 5."
                                              : "사용자가 이 도구의 실행을 허용하지 않았습니다.");
  }
  EXPECT_FALSE(ProcessWithEnvironment(Mark));  // the server ended with the program
}

TEST(Cli, EndingsWithoutAReply) {
  // No settings are written here, so the program runs on its defaults: no keys, and no stored
  // provider or mode.
  std::string Home = MakeTempFolder();
  TFakeHttpServer Server;
  // No key: no request, exit 1 with a hint.
  TRun R = RunCli(Home, Server.BaseUrl(), "--mode chatbot --provider claude hi");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");
  EXPECT_NE(R.Err.find("API 키"), std::string::npos) << R.Err;
  EXPECT_EQ(Server.RequestCount(), 0u);

  // Usage errors exit 2.
  for (const char* Args : {"", "--provider nobody hi", "--bogus hi", "--mode robot hi"}) {
    R = RunCli(Home, Server.BaseUrl(), Args);
    EXPECT_EQ(R.Status, 2) << Args;
    EXPECT_NE(R.Err.find("사용법"), std::string::npos) << Args;
  }
  // A fresh settings file means Gemini in agent mode: without its key, a message and exit 1.
  R = RunCli(Home, Server.BaseUrl(), "hi");
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("Gemini API 키 값을 설정하지 않았습니다."), std::string::npos) << R.Err;
}

TEST(Cli, SavedChatIsListedAndContinued) {
  const std::string Home = HomeForChatGpt(), Data = Home + "/Documents/Kestrill";
  TFakeHttpServer Server;

  // A one-off question leaves nothing behind.
  Server.Enqueue(ChatGptReply("80,500원입니다."));
  TRun R = RunCli(Home, Server.BaseUrl(), "--provider chatgpt 삼성전자 주가는?");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(ChatFilesIn(Data).empty());
  EXPECT_FALSE(std::filesystem::exists(Data + "/ChatFileList.json"));
  R = RunCli(Home, Server.BaseUrl(), "--list");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "");

  Server.Enqueue(ChatGptReply("80,500원입니다."));
  R = RunCli(Home, Server.BaseUrl(), "--provider chatgpt --save 삼성전자 주가는?");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "80,500원입니다.\n");
  const std::vector<std::string> Files = ChatFilesIn(Data);
  ASSERT_EQ(Files.size(), 1u);
  const std::string Chat = Files[0];
  // The path is reported on standard error, which leaves the answer alone on standard output for
  // use in a pipe.
  EXPECT_NE(R.Err.find("저장됨: " + Chat + "\n"), std::string::npos) << R.Err;

  R = RunCli(Home, Server.BaseUrl(), "--list");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // A line has three fields: the path of the chat file, the title, here the first question, and
  // the time of the last change.
  auto Listed = ListedChats(R.Out);
  ASSERT_EQ(Listed.size(), 1u) << R.Out;
  ASSERT_EQ(Listed[0].size(), 3u) << R.Out;
  EXPECT_EQ(Listed[0][0], Chat);
  EXPECT_EQ(Listed[0][1], "삼성전자 주가는?");
  EXPECT_TRUE(IsTimeStamp(Listed[0][2])) << Listed[0][2];

  // Continued under another spelling of the same path: the earlier messages go with the new
  // prompt, only the new answer is printed, and the catalogue keeps one entry for the chat.
  Server.Enqueue(ChatGptReply("190,000원입니다."));
  // The "/./" names the same file with a different string. A catalogue that compared the raw
  // strings would end up with two entries for one chat.
  const std::string Spelt = Data + "/./" + std::filesystem::path(Chat).filename().string();
  R = RunCli(Home, Server.BaseUrl(),
             "--provider chatgpt --chat '" + Spelt + "' 그럼 SK하이닉스는?");
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "190,000원입니다.\n");
  EXPECT_NE(R.Err.find("저장됨: " + Chat + "\n"), std::string::npos) << R.Err;
  auto Sent = ParseJson(Server.LastRequest().Body);
  ASSERT_TRUE(Sent);
  // Compared as a whole, so order counts and nothing may be added. The answer is stored under the
  // role "model" but goes to ChatGPT as "assistant".
  EXPECT_EQ((*Sent)["messages"], TJson::parse(R"([
      {"role": "user", "content": "삼성전자 주가는?"},
      {"role": "assistant", "content": "80,500원입니다."},
      {"role": "user", "content": "그럼 SK하이닉스는?"}])"));
  const std::vector<std::pair<std::string, std::string>> Whole{{"user", "삼성전자 주가는?"},
                                                               {"model", "80,500원입니다."},
                                                               {"user", "그럼 SK하이닉스는?"},
                                                               {"model", "190,000원입니다."}};
  EXPECT_EQ(SavedMessages(Chat), Whole);
  // Continuing writes into the existing file; a second file would mean the chat had been copied.
  EXPECT_EQ(ChatFilesIn(Data).size(), 1u);

  R = RunCli(Home, Server.BaseUrl(), "--list");
  Listed = ListedChats(R.Out);
  ASSERT_EQ(Listed.size(), 1u) << R.Out;
  ASSERT_EQ(Listed[0].size(), 3u) << R.Out;
  EXPECT_EQ(Listed[0][0], Chat);
  // The title still comes from the first question, although the chat now ends with another one.
  EXPECT_EQ(Listed[0][1], "삼성전자 주가는?");
  EXPECT_TRUE(IsTimeStamp(Listed[0][2])) << Listed[0][2];
}

TEST(Cli, ListedNamesStayOnOneLineAndACutTurnSaysItWasSaved) {
  const std::string Home = HomeForChatGpt();
  const std::string Data = Home + "/Documents/Kestrill";
  // Written by hand with a byte order mark, which the reader must skip, and with line breaks, a
  // tab and control characters that would break a listing of one line per chat.
  WriteTestFile(Data + "/ChatFileList.json",
                "\xEF\xBB\xBF" + TJson::array({{{"filename", "/x/a\nb\tc\u0001.json"},
                                                 {"title", "제목\r\n둘째\a줄"},
                                                 {"lastModified", "20261201090000"}}})
                                     .dump());
  TRun R = RunCli(Home, "http://127.0.0.1:9", "--list");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // In the path the special characters appear as escapes: line break as \n, tab as \t, byte 1 as
  // \x01. In the title each becomes a space, so the \r\n pair leaves two spaces and the \a one.
  EXPECT_EQ(R.Out, "/x/a\\nb\\tc\\x01.json\t제목  둘째 줄\t20261201090000\n");

  // A turn cut at the iteration cap is saved all the same, and says so.
  TConfig(Data + "/Kestrill.Ini").Write(keys::MaxIterations, 1);
  TFakeHttpServer Server;
  // The default reply asks for a tool every time, so the model never finishes by itself. With the
  // cap at 1 the turn is cut after the first round, which is the case under test.
  Server.SetDefault(
      {200,
       R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"draw_stock_chart","arguments":"{\"chartTitle\":\"t\",\"timestamps\":\"[1]\",\"prices\":\"[1]\"}"}}]}}]})"});
  R = RunCli(Home, Server.BaseUrl(), "--mode agent --provider chatgpt --save 차트");
  const std::vector<std::string> Files = ChatFilesIn(Data);
  ASSERT_EQ(Files.size(), 1u) << R.Err;
  EXPECT_NE(R.Err.find("에이전트 반복 한도(1회)"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("저장됨: " + Files[0] + "\n"), std::string::npos) << R.Err;
}

TEST(Cli, FiguresFileSaysWhichFiguresTheToolResultsBack) {
  const std::string Home = HomeForChatGpt();
  TFakeHttpServer Server;
  Server.SetRoute("/v8/finance/chart/005930.KS",
                  {200, R"({"chart":{"result":[{"meta":{"symbol":"005930.KS",)"
                        R"("regularMarketPrice":80500,"chartPreviousClose":78900}}],"error":null}})"});
  Server.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function",)"
       R"("function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\"}"}}]}}]})"});
  Server.Enqueue(ChatGptReply("삼성전자(005930) 현재가는 80,500원으로 전일 78,900원보다 "
                              "1,600원 올랐습니다. 목표가는 95,000원입니다."));
  const std::string Out = Home + "/figures.json";
  TRun R = RunCli(Home, Server.BaseUrl(),
                  "--mode agent --provider chatgpt --figures '" + Out + "' 삼성전자 주가는?");
  ASSERT_EQ(R.Status, 0) << R.Err;
  auto Doc = ParseJson(ReadFileBytes(Out).value_or(""));
  ASSERT_TRUE(Doc && Doc->is_array()) << ReadFileBytes(Out).value_or("(none)");
  std::vector<std::string> Seen;
  for (const TJson& F : *Doc)
    Seen.push_back(F["text"].get<std::string>() + "|" + F["status"].get<std::string>() + "|" +
                   F["source"].get<std::string>() + "|" + F["tool"].get<std::string>() + "|" +
                   F["label"].get<std::string>() + "|" + F["period"].get<std::string>());
  // The stock code is no claim; the difference of two closes is derived. The source is the cell
  // in Korean, the tool, row and period apart.
  EXPECT_EQ(
      Seen,
      (std::vector<std::string>{
          "80,500원|backed|야후 시세 · regularMarketPrice|get_yahoo_price|regularMarketPrice|",
          "78,900원|backed|야후 시세 · chartPreviousClose|get_yahoo_price|chartPreviousClose|",
          "1,600원|derived|차이: 야후 시세 · regularMarketPrice, 야후 시세 · "
          "chartPreviousClose|get_yahoo_price|regularMarketPrice|",
          "95,000원|unbacked||||"}));
}

TEST(Cli, FiguresThatCannotBeWrittenFailTheRun) {
  const std::string Home = HomeForChatGpt();
  const std::string Fifo = Home + "/figures.fifo", Folder = Home + "/figures.d";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(Folder);
  struct TCase {
    std::string Path;
    mode_t Kind;  // what the path still is afterwards
  };
  for (const TCase& C :
       {TCase{Fifo, S_IFIFO}, TCase{Folder, S_IFDIR}, TCase{"/dev/full", S_IFCHR}}) {
    SCOPED_TRACE(C.Path);
    TFakeHttpServer Server;
    Server.Enqueue(ChatGptReply("삼성전자 현재가는 80,500원입니다."));
    TRun R = RunCli(Home, Server.BaseUrl(),
                    "--mode agent --provider chatgpt --figures '" + C.Path + "' 삼성전자 주가는?");
    // The answer is there; the figures the caller asked for are not, and the status says so.
    EXPECT_EQ(R.Status, 1) << R.Err;
    EXPECT_EQ(R.Out, "삼성전자 현재가는 80,500원입니다.\n");
    EXPECT_NE(R.Err.find("수치 확인 결과를 쓰지 못했습니다: " + C.Path), std::string::npos)
        << R.Err;
    struct stat St {};
    ASSERT_EQ(stat(C.Path.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & S_IFMT, C.Kind);
  }
}

TEST(Cli, AttachedFileGoesWithThePromptAndIsKeptByPath) {
  const std::string Home = HomeForChatGpt();
  const std::string Memo = Home + "/memo.txt";
  WriteTestFile(Memo, "목표가는 90,000원");
  TFakeHttpServer Server;
  Server.Enqueue(ChatGptReply("요약: 목표가 90,000원"));
  TRun R =
      RunCli(Home, Server.BaseUrl(), "--provider chatgpt --save --attach '" + Memo + "' 요약해 줘");
  ASSERT_EQ(R.Status, 0) << R.Err;
  const std::string Body = Server.LastRequest().Body;
  // The request carries the file's name and its text; the saved chat, checked at the end, holds
  // only the path under "attached".
  EXPECT_NE(Body.find("[첨부문서: memo.txt]"), std::string::npos) << Body;
  EXPECT_NE(Body.find("목표가는 90,000원"), std::string::npos) << Body;
  const auto Files = ChatFilesIn(Home + "/Documents/Kestrill");
  ASSERT_EQ(Files.size(), 1u);
  TJsonFileRead Saved = ReadChatJsonFile(Files[0]);
  ASSERT_EQ(Saved.Status, TJsonFileStatus::Ok) << Saved.Error;
  EXPECT_EQ(Saved.Value[0]["attached"], Memo);
}

TEST(Cli, SavedChatOptionErrors) {
  TFakeHttpServer Server;
  Server.SetDefault(ChatGptReply("답"));  // whatever gets through would be answered
  // The three files fail in different ways: this one breaks off and is no JSON, the next is a
  // valid array whose entries are no messages, and the third has one good message and one whose
  // text is a number.
  const char* kBrokenChat = "{\"msgId\": ";
  const char* kForeign = R"([{"name": "삼성전자", "code": "005930"}])";
  const char* kDamaged =
      R"([{"msgId": "1", "role": "user", "text": "ok"}, {"msgId": "2", "role": "model", "text": 42}])";
  struct TCase {
    const char* Args;       // "@" stands for the HOME of the case
    const char* Catalogue;  // ChatFileList.json's text, nullptr for none
    int Status;
    const char* Err;
  };
  // Status 2 stands for a wrong command line, such as a missing file, something that is no regular
  // file, or an option without its value. Status 1 stands for a file that is there but whose
  // contents cannot be used.
  const TCase Cases[] = {
      {"--provider chatgpt --chat '@/gone.json' 질문", nullptr, 2,
       "채팅 파일이 없습니다: @/gone.json"},
      {"--provider chatgpt --chat '@' 질문", nullptr, 2,
       "채팅 파일로 쓸 수 없습니다(일반 파일이 아닙니다): @"},
      // A folder or a FIFO is there, but is no file to send.
      {"--provider chatgpt --attach '@' 질문", nullptr, 2,
       "첨부할 파일로 쓸 수 없습니다(일반 파일이 아닙니다): @"},
      {"--provider chatgpt --attach '@/fifo' 질문", nullptr, 2,
       "첨부할 파일로 쓸 수 없습니다(일반 파일이 아닙니다): @/fifo"},
      {"--provider chatgpt 질문 --chat", nullptr, 2, "값이 빠졌습니다: --chat"},
      {"--provider chatgpt --attach '@/gone.png' 질문", nullptr, 2,
       "첨부할 파일이 없습니다: @/gone.png"},
      {"--provider chatgpt --chat '@/broken.json' 질문", nullptr, 1,
       "채팅 파일을 읽을 수 없습니다.\n[@/broken.json]"},
      // JSON arrays that are not chats are refused and never written.
      {"--provider chatgpt --chat '@/foreign.json' 질문", nullptr, 1,
       "채팅 파일이 아닙니다. 대화 메시지의 목록이 아닌 파일은 채팅으로 열거나 덮어쓰지 "
       "않습니다.\n[@/foreign.json]"},
      {"--provider chatgpt --chat '@/damaged.json' 질문", nullptr, 1,
       "채팅 파일의 일부(1개 항목)를 읽을 수 없습니다."},
      {"--provider chatgpt --chat '@/Documents/Kestrill/ChatFileList.json' 질문",
       "[{\"filename\": \"/x.json\", \"title\": \"t\", \"lastModified\": \"1\"}]", 1,
       "채팅 파일이 아닙니다."},
      {"--list", "[{", 1, "채팅 목록 파일을 읽을 수 없습니다.\n[@/Documents/Kestrill/"},
      {"--list 질문", nullptr, 2, "--list는"},
  };
  for (const TCase& C : Cases) {
    // Every case gets its own HOME, so a file one case damaged could not affect the next. The
    // server is shared, and its request count must therefore stay 0 through all of them.
    const std::string Home = HomeForChatGpt();
    // Puts the HOME in place of each "@": with /tmp/x, '@/gone.json' becomes '/tmp/x/gone.json'.
    // The search goes on behind the inserted text, so an "@" within the HOME itself cannot make it
    // loop.
    auto InHome = [&](std::string AText) {
      for (std::size_t At = AText.find('@'); At != std::string::npos;
           At = AText.find('@', At + Home.size()))
        AText.replace(At, 1, Home);
      return AText;
    };
    SCOPED_TRACE(InHome(C.Args));
    WriteTestFile(Home + "/broken.json", kBrokenChat);
    // Opening a FIFO for reading blocks until a writer comes, and RunCli has no time limit, so the
    // program has to recognise it without opening it that way.
    mkfifo((Home + "/fifo").c_str(), 0600);
    WriteTestFile(Home + "/foreign.json", kForeign);
    WriteTestFile(Home + "/damaged.json", kDamaged);
    if (C.Catalogue) WriteTestFile(Home + "/Documents/Kestrill/ChatFileList.json", C.Catalogue);
    TRun R = RunCli(Home, Server.BaseUrl(), InHome(C.Args));
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Err.find(InHome(C.Err)), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(Server.RequestCount(), 0u);
    // A chat file we could not read is left exactly as it was.
    EXPECT_EQ(ReadFileBytes(Home + "/broken.json"), kBrokenChat);
    EXPECT_EQ(ReadFileBytes(Home + "/foreign.json"), kForeign);
    EXPECT_EQ(ReadFileBytes(Home + "/damaged.json"), kDamaged);
    // Concerns the case that passes the catalogue itself as a chat: a turn saved into it would
    // replace the list of chats.
    if (C.Catalogue && std::string(C.Args).find("--chat") != std::string::npos) {
      EXPECT_EQ(ReadFileBytes(Home + "/Documents/Kestrill/ChatFileList.json"), C.Catalogue);
    }
    EXPECT_EQ(ChatFilesIn(Home + "/Documents/Kestrill").size(), 0u);
  }
}

TEST(Cli, LongRepliesArePrintedWhole) {
  const std::string Home = HomeForChatGpt();
  TFakeHttpServer Server;
  std::string Korean, Ascii;
  // Line breaks, spaces, quotes and the encoding's own + and % all along; replies are trimmed,
  // so neither ends on a space.
  for (int I = 1; I <= 200000; ++I) Korean += I % 50 == 0 ? "\n" : "가";
  for (int I = 1; I <= 1000000; ++I) Ascii += "ab c\"d+%'x"[I % 10];
  // The last round of the first loop, 200000, is a multiple of 50 and adds a line break, which
  // trimming would remove. This character puts the text's end behind it.
  Korean += "끝";
  for (const std::string& Text : {Korean, Ascii}) {
    SCOPED_TRACE(Text.size());
    // Built with TJson because the texts hold quotes and line breaks that need escaping.
    Server.Enqueue({200, TJson{{"choices", {{{"message", {{"content", Text}}}}}}}.dump()});
    TRun R = RunCli(Home, Server.BaseUrl(), "--provider chatgpt 긴 답을 줘");
    EXPECT_EQ(R.Status, 0) << R.Err;
    // EXPECT_TRUE instead of EXPECT_EQ, since a failure would otherwise print both texts, each
    // more than half a million bytes long.
    EXPECT_TRUE(R.Out == Text + "\n") << "printed " << R.Out.size() << " bytes";
  }
}

TEST(Cli, CtrlCStopsTheTurnAndKeepsThePrompt) {
  const std::string Prompt = "삼성전자 주가는?";
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    bool Saves;
  };
  const TCase Cases[] = {
      {"chatbot", {"--provider", "chatgpt"}, false},
      {"chatbot, saved", {"--provider", "chatgpt", "--save"}, true},
      {"agent, saved", {"--mode", "agent", "--provider", "chatgpt", "--save"}, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Home = HomeForChatGpt(), Data = Home + "/Documents/Kestrill";
    // The prompt is the marker, so the wait ends when the question itself has arrived, not merely
    // a connection or the headers.
    TNeverAnswering Provider(Prompt);
    std::vector<std::string> Args = C.Args;
    Args.push_back(Prompt);
    TCliProcess Cli(Home, Provider.BaseUrl(), Args);
    ASSERT_TRUE(Cli.Started());
    // The signal must come after this point. Sent earlier, it could hit the program while it is
    // still starting and has no turn to stop.
    ASSERT_TRUE(Provider.WaitForRequest(kHangGuard));
    Cli.Signal(SIGINT);
    TRun R = Cli.Wait(kHangGuard);
    // 130 is 128 + 2, the shell's convention for SIGINT. The program must return it by a normal
    // exit, as Wait reports -1 for a process that died of the signal.
    EXPECT_EQ(R.Status, 130) << R.Err;
    EXPECT_NE(R.Err.find("중지되었습니다.\n"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out, "");
    const std::vector<std::string> Files = ChatFilesIn(Data);
    if (!C.Saves) {
      EXPECT_TRUE(Files.empty());
      continue;
    }
    ASSERT_EQ(Files.size(), 1u) << R.Err;
    // Only the question is kept: no empty or partial model message may follow it.
    EXPECT_EQ(SavedMessages(Files[0]),
              (std::vector<std::pair<std::string, std::string>>{{"user", Prompt}}));
    EXPECT_NE(R.Err.find("저장됨: " + Files[0] + "\n"), std::string::npos) << R.Err;
  }
}

TEST(Cli, CtrlCWhileTheCommandQuestionWaitsOnTheTerminal) {
  const std::string Home = HomeForChatGpt();
  TConfig(Home + "/Documents/Kestrill/Kestrill.Ini").Write(keys::Command, true);
  // The command would create this file, so its absence at the end proves that the command did not
  // run.
  const std::string Marker = Home + "/ran";
  TFakeHttpServer Server;
  Server.Enqueue(
      {200,
       TJson{{"choices",
              {{{"message",
                 {{"content", "확인해 볼게요."},
                  {"tool_calls",
                   {{{"id", "c1"},
                     {"function",
                      {{"name", "execute_cmd"},
                       {"arguments", TJson{{"command", "touch '" + Marker + "'"}}.dump()}}}}}}}}}}}}
           .dump()});
  // The program asks only when its standard input is a terminal; with /dev/null the command would
  // be refused without a question to interrupt.
  TPty Terminal;
  ASSERT_GE(Terminal.Slave, 0);
  TCliProcess Cli(Home, Server.BaseUrl(),
                  {"--mode", "agent", "--provider", "chatgpt", "--save", "파일을 만들어 줘"},
                  Terminal.Slave);
  ASSERT_TRUE(Cli.Started());
  // Once this prompt is in the file, the program has got as far as the question, and Ctrl+C meets
  // it there instead of the model request.
  ASSERT_TRUE(Cli.WaitForErr("허용하려면 y, 거부하려면 Enter: ", kHangGuard));
  Cli.Signal(SIGINT);
  TRun R = Cli.Wait(kHangGuard);
  EXPECT_EQ(R.Status, 130) << R.Err;
  // The prompt ends without a line break, so the program has to write one before the message, or
  // both would share a line.
  EXPECT_NE(R.Err.find("Enter: \n중지되었습니다.\n"), std::string::npos) << R.Err;
  EXPECT_FALSE(std::filesystem::exists(Marker));
  const std::vector<std::string> Files = ChatFilesIn(Home + "/Documents/Kestrill");
  ASSERT_EQ(Files.size(), 1u) << R.Err;
  // The call stays with a result, so the chat can be sent to any provider again: answered as
  // stopped, or as refused when the refusal Ctrl+C gave the question got there first.
  std::vector<std::pair<std::string, std::string>> Kept{
      {"user", "파일을 만들어 줘"},
      {"assistant", "확인해 볼게요."},
      {"assistant", ""},
      {"tool", "사용자가 도구 실행을 중지했습니다."}};
  const auto Saved = SavedMessages(Files[0]);
  // Only these two texts are accepted for the result; any other stays different from Kept and
  // fails the comparison.
  if (Saved.size() == 4 && Saved[3].second == "도구 실행 실패 또는 알 수 없는 도구입니다.")
    Kept[3].second = Saved[3].second;
  EXPECT_EQ(Saved, Kept);
  // Element 2 is the assistant message with empty text: it stands for the call itself and carries
  // the tool's name.
  EXPECT_EQ(ReadChatJsonFile(Files[0]).Value[2]["toolname"], "execute_cmd");
}

TEST(Cli, ASecondQuickCtrlCStillEndsTheRunningCommand) {
  const std::string Home = HomeForChatGpt();
  TConfig(Home + "/Documents/Kestrill/Kestrill.Ini").Write(keys::Command, true);
  const std::string PidFile = Home + "/command.pid";
  TFakeHttpServer Server;
  Server.Enqueue(CommandCall("echo $$ > '" + PidFile + "'; sleep 30"));
  TCliProcess Cli(Home, Server.BaseUrl(),
                  {"--mode", "agent", "--provider", "chatgpt", "--allow-commands", "명령"});
  ASSERT_TRUE(Cli.Started());
  const std::optional<pid_t> Group = WaitForPidLine(PidFile);
  ASSERT_TRUE(Group);
  // The user insists: the second Ctrl+C comes before the first has been dealt with.
  Cli.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Cli.Signal(SIGINT);
  TRun R = Cli.Wait(kHangGuard);
  EXPECT_EQ(R.Status, 130) << R.Err;
  // The command's process group is gone with it.
  EXPECT_TRUE(GroupEnds(*Group));
  kill(-*Group, SIGKILL);  // never leave a sleeper behind, whatever the outcome
}

TEST(Cli, SigtermOrAClosedTerminalDuringACommandEndsItAndSavesTheChat) {
  struct TCase {
    int Signal;
    int Status;  // as a shell reports a death by that signal
  };
  for (const TCase C : {TCase{SIGTERM, 143}, TCase{SIGHUP, 129}}) {
    SCOPED_TRACE(strsignal(C.Signal));
    const std::string Home = HomeForChatGpt(), Data = Home + "/Documents/Kestrill";
    TConfig(Data + "/Kestrill.Ini").Write(keys::Command, true);
    const std::string PidFile = Home + "/command.pid";
    TFakeHttpServer Server;
    // The shell's child goes on after the shell: both must go.
    Server.Enqueue(CommandCall("echo $$ > '" + PidFile + "'; sleep 30 & sleep 30"));
    TCliProcess Cli(Home, Server.BaseUrl(),
                    {"--mode", "agent", "--provider", "chatgpt", "--allow-commands", "--save",
                     "명령을 실행해 줘"});
    ASSERT_TRUE(Cli.Started());
    const std::optional<pid_t> Group = WaitForPidLine(PidFile);
    ASSERT_TRUE(Group);
    Cli.Signal(C.Signal);
    TRun R = Cli.Wait(kHangGuard);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Err.find("중지되었습니다.\n"), std::string::npos) << R.Err;
    EXPECT_TRUE(GroupEnds(*Group));
    kill(-*Group, SIGKILL);
    const std::vector<std::string> Files = ChatFilesIn(Data);
    ASSERT_EQ(Files.size(), 1u) << R.Err;
    EXPECT_NE(R.Err.find("저장됨: " + Files[0] + "\n"), std::string::npos) << R.Err;
    // The call keeps its result, so the chat can be sent again to any provider.
    EXPECT_EQ(SavedMessages(Files[0]), (std::vector<std::pair<std::string, std::string>>{
                                           {"user", "명령을 실행해 줘"},
                                           {"assistant", ""},
                                           {"tool", "사용자가 도구 실행을 중지했습니다."}}));
  }
}

TEST(Cli, AHangUpIgnoredByWhoStartedItIsStillIgnored) {
  const std::string Home = HomeForChatGpt();
  TConfig(Home + "/Documents/Kestrill/Kestrill.Ini").Write(keys::Command, true);
  const std::string PidFile = Home + "/command.pid";
  TFakeHttpServer Server;
  Server.Enqueue(CommandCall("echo $$ > '" + PidFile + "'; sleep 30"));
  // As nohup starts a program: SIGHUP ignored, which it inherits.
  struct sigaction Ignore {
  }, Before{};
  Ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &Ignore, &Before);
  TCliProcess Cli(Home, Server.BaseUrl(),
                  {"--mode", "agent", "--provider", "chatgpt", "--allow-commands", "명령"});
  sigaction(SIGHUP, &Before, nullptr);
  ASSERT_TRUE(Cli.Started());
  const std::optional<pid_t> Group = WaitForPidLine(PidFile);
  ASSERT_TRUE(Group);
  Cli.Signal(SIGHUP);
  // Still running its command: a Ctrl+C ends both.
  EXPECT_EQ(RunningInGroup(*Group), 2);
  Cli.Signal(SIGINT);
  TRun R = Cli.Wait(kHangGuard);
  EXPECT_EQ(R.Status, 130) << R.Err;
  EXPECT_TRUE(GroupEnds(*Group));
  kill(-*Group, SIGKILL);
}

TEST(Cli, SearchAndExportSavedChats) {
  const std::string Home = HomeForChatGpt();
  const std::string Data = Home + "/Documents/Kestrill";
  TChatHistory Chat{CreateChatMessage(kRoleUser, "삼성전자 배당은?"),
                    CreateChatMessage(kRoleModel, "분기 배당은 361원입니다.")};
  WriteFileAtomic(Data + "/20261201090000.json", FormatHistoryFile(Chat));
  Chat[0].Text = "Apple earnings";
  WriteFileAtomic(Data + "/20261202090000.json", FormatHistoryFile(Chat));

  TRun R = RunCli(Home, "http://127.0.0.1:9", "--search 배당 삼성전자");
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, Data + "/20261201090000.json\t삼성전자 배당은?\t삼성전자 배당은?\n");
  R = RunCli(Home, "http://127.0.0.1:9", "--search 361원");
  EXPECT_LT(R.Out.find("20261202090000.json"), R.Out.find("20261201090000.json")) << R.Out;
  R = RunCli(Home, "http://127.0.0.1:9", "--search 없는단어");
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "");

  const std::string Md = Home + "/삼성 배당.md";
  R = RunCli(Home, "http://127.0.0.1:9",
             "--chat '" + Data + "/20261201090000.json' --export '" + Md + "'");
  EXPECT_EQ(R.Status, 0) << R.Err;
  // Titled as the catalogue has it, and dated by the chat file's name.
  EXPECT_EQ(ReadFileBytes(Md).value_or("").rfind(
                "# 삼성전자 배당은?\r\n\r\n_2026-12-01 09:00_\r\n\r\n## 질문", 0),
            0u);
  const std::pair<std::string, int> Refused[] = {
      {"--export '" + Home + "/x.md'", 2},
      {"--chat '" + Data + "/20261201090000.json' --export '" + Home + "/x.txt'", 1},
      {"--chat '" + Data + "/20261201090000.json' --export '" + Home + "/x.md' 질문", 2},
      {"--search", 2},
  };
  for (const auto& [Args, Status] : Refused)
    EXPECT_EQ(RunCli(Home, "http://127.0.0.1:9", Args).Status, Status) << Args;
}

TEST(Cli, McpQuestionOnTheTerminalRemembersAServerAlwaysAllowed) {
  std::string Home = MakeTempFolder();
  const std::string Data = Home + "/Documents/Kestrill";
  std::filesystem::create_directories(Data);
  TFakeHttpServer Server;
  TConfig Config(Data + "/Kestrill.Ini");
  Config.Write(keys::OpenAIKey, "key");
  WriteTestFile(Data + "/mcp.json",
                TJson{{"mcpServers",
                       {{"h", {{"command", "python3"},
                               {"args", {std::string(KESTRILL_MCP_TEST_DIR) + "/hostile_server.py", "plain"}}}}}}}
                    .dump());
  // The two calls differ only in their id, so the second is the same request to the same server
  // and would raise the same question if the answer had not been remembered.
  auto Call = [](const char* AId) {
    return std::string(R"({"choices":[{"message":{"tool_calls":[{"id":")") + AId +
           R"(","function":{"name":"h__t","arguments":"{\"x\":\"1\"}"}}]}}]})";
  };
  Server.Enqueue({200, Call("c1")});
  Server.Enqueue({200, Call("c2")});  // the same server again: no second question
  Server.Enqueue(ChatGptReply("끝"));
  TPty Terminal;
  TCliProcess Cli(Home, Server.BaseUrl(), {"--mode", "agent", "--provider", "chatgpt", "해 줘"},
                  Terminal.Slave);
  ASSERT_TRUE(Cli.Started());
  ASSERT_TRUE(Cli.WaitForErr("Enter: 거부 > ", kHangGuard));
  // Typed only after the prompt has appeared. The choice 2 allows this server from now on, where 1
  // would cover a single call.
  Terminal.Type("2\n");
  TRun R = Cli.Wait(kHangGuard);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "끝\n");
  const std::string Asked = "1: 이번만 허용, 2: 이 서버 항상 허용";
  // The second search starts one character after the first hit, so finding nothing means the
  // question was asked only once.
  EXPECT_EQ(R.Err.find(Asked, R.Err.find(Asked) + 1), std::string::npos) << R.Err;
  // The program has written the setting in its own process, and it is read back here as a JSON
  // list of server names.
  EXPECT_EQ(Config.Read(keys::McpAlwaysAllow, ""), R"(["h"])");
  const auto Last = ParseJson(Server.LastRequest().Body);
  // The last message is the result of the second call, so that call really ran and was not merely
  // left unasked.
  EXPECT_EQ((*Last)["messages"].back()["content"], R"(ok {"x": "1"})");
}

TEST(Cli, AToolTheSettingsLeaveOutNeverRunsEvenWithAllowCommands) {
  std::string Home = MakeTempFolder();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  TConfig(Home + "/Documents/Kestrill/Kestrill.Ini").Write(keys::OpenAIKey, "key");
  TFakeHttpServer Server;  // the model, and where search, DART and KRX calls would go
  for (const char* Var : {"KESTRILL_TAVILY_URL", "KESTRILL_DART_URL", "KESTRILL_KRX_URL"})
    setenv(Var, Server.BaseUrl().c_str(), 1);
  const std::string Marker = Home + "/ran";
  const std::string Service =
      R"({"query":"q","corp_code":"00126380","year":"2023","report_code":"11011","stock_code":"005930","date":"20240105"})";
  TJson Calls = TJson::array();
  for (const auto& [Name, Args] : std::vector<std::pair<std::string, std::string>>{
           {"execute_cmd", TJson{{"command", "touch '" + Marker + "'"}}.dump()},
           {"search_web", Service},
           {"get_dart_financials", Service},
           {"get_krx_price", Service}})
    Calls.push_back(
        {{"id", Name}, {"type", "function"}, {"function", {{"name", Name}, {"arguments", Args}}}});
  TJson Reply;
  Reply["choices"][0]["message"]["tool_calls"] = Calls;
  Server.Enqueue({200, Reply.dump()});
  Server.Enqueue(ChatGptReply("끝"));
  TRun R = RunCli(Home, Server.BaseUrl(), "--mode agent --provider chatgpt --allow-commands 해 줘");
  for (const char* Var : {"KESTRILL_TAVILY_URL", "KESTRILL_DART_URL", "KESTRILL_KRX_URL"})
    unsetenv(Var);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "끝\n");
  EXPECT_FALSE(std::filesystem::exists(Marker));
  EXPECT_EQ(R.Err.find("명령어:"), std::string::npos) << R.Err;  // not even asked
  EXPECT_EQ(R.Err.find("🛠️"), std::string::npos) << R.Err;  // nor announced
  ASSERT_EQ(Server.RequestCount(), 2u);  // the model's two requests and nothing else
  const auto Last = ParseJson(Server.LastRequest().Body);
  ASSERT_TRUE(Last);
  const TJson& Messages = (*Last)["messages"];
  int Results = 0;
  for (const TJson& M : Messages)
    if (M["role"] == "tool") {
      ++Results;
      EXPECT_EQ(M["content"], "도구 실행 실패 또는 알 수 없는 도구입니다.") << M["tool_call_id"];
    }
  EXPECT_EQ(Results, 4);
}

TEST(Cli, TheCommandQuestionShowsTheCommandThatRuns) {
  const std::string Home = HomeForChatGpt();
  TConfig(Home + "/Documents/Kestrill/Kestrill.Ini").Write(keys::Command, true);
  const std::string Spoofed = Home + "/spoof.txt";
  // A carriage return would draw "명령어: dir" over the command that really runs.
  const std::string Command = "echo SPOOFED-RAN > '" + Spoofed + "' #\r명령어: dir";
  TFakeHttpServer Server;
  Server.Enqueue({200, TJson{{"choices",
                              {{{"message",
                                 {{"tool_calls",
                                   {{{"id", "c1"},
                                     {"function",
                                      {{"name", "execute_cmd"},
                                       {"arguments", TJson{{"command", Command}}.dump()}}}}}}}}}}}}
                           .dump()});
  Server.Enqueue(ChatGptReply("끝"));
  TPty Terminal;
  ASSERT_GE(Terminal.Slave, 0);
  TCliProcess Cli(Home, Server.BaseUrl(), {"--mode", "agent", "--provider", "chatgpt", "해 줘"},
                  Terminal.Slave);
  ASSERT_TRUE(Cli.Started());
  ASSERT_TRUE(Cli.WaitForErr("허용하려면 y, 거부하려면 Enter: ", kHangGuard));
  const std::string Asked = ReadFileBytes(Home + "/err.txt").value_or("");
  EXPECT_NE(Asked.find("\n명령어: echo SPOOFED-RAN > '" + Spoofed + "' #\\r명령어: dir\n\n"),
            std::string::npos)
      << Asked;
  EXPECT_EQ(Asked.find('\r'), std::string::npos);
  Terminal.Type("y\n");
  TRun R = Cli.Wait(kHangGuard);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadFileBytes(Spoofed).value_or(""), "SPOOFED-RAN\n");  // what was shown, whole
}

TEST(Cli, AnMcpToolNameCannotRewriteItsQuestion) {
  std::string Home = MakeTempFolder();
  const std::string Data = Home + "/Documents/Kestrill";
  std::filesystem::create_directories(Data);
  TConfig(Data + "/Kestrill.Ini").Write(keys::OpenAIKey, "key");
  WriteTestFile(
      Data + "/mcp.json",
      TJson{{"mcpServers",
             {{"h",
               {{"command", "python3"},
                {"args",
                 {std::string(KESTRILL_MCP_TEST_DIR) + "/hostile_server.py", "spoof-name"}}}}}}}
          .dump());
  std::vector<std::string> Taken;
  const std::string Exposed = McpExposedName("h", "t\x1b[2K\r\x1b[1A\xE2\x80\xAE도구: safe", Taken);
  TFakeHttpServer Server;
  Server.Enqueue({200, R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":")" +
                           Exposed + R"(","arguments":"{\"x\":\"1\"}"}}]}}]})"});
  Server.Enqueue(ChatGptReply("끝"));
  TPty Terminal;
  ASSERT_GE(Terminal.Slave, 0);
  TCliProcess Cli(Home, Server.BaseUrl(), {"--mode", "agent", "--provider", "chatgpt", "해 줘"},
                  Terminal.Slave);
  ASSERT_TRUE(Cli.Started());
  ASSERT_TRUE(Cli.WaitForErr("Enter: 거부 > ", kHangGuard));
  const std::string Asked = ReadFileBytes(Home + "/err.txt").value_or("");
  EXPECT_NE(Asked.find("\n서버: h\n도구: t\\x1b[2K\\r\\x1b[1A<U+202E>도구: safe\n인자: {"),
            std::string::npos)
      << Asked;
  EXPECT_EQ(Asked.find_first_of("\r\x1b"), std::string::npos);
  Terminal.Type("1\n");
  TRun R = Cli.Wait(kHangGuard);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "끝\n");
  const auto Last = ParseJson(Server.LastRequest().Body);
  ASSERT_TRUE(Last);
  EXPECT_EQ((*Last)["messages"].back()["content"], R"(ok {"x": "1"})");
}
