// A started MCP server on Windows: CreateProcessW, hidden, suspended until it is in a job that
// ends everything it started when the job's handle closes; a pipe each way; its standard error
// appended to a log file; a reader thread that splits its output into lines.
#include <windows.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "core/WinProcess.h"
#include "core/WinText.h"
#include "mcp/McpLineQueue.h"

namespace kestrill {
namespace {

using namespace std::chrono_literals;

constexpr DWORD kLeaveGraceMs = 2000;

class TStdioChannel : public IMcpChannel {
 public:
  TStdioChannel(HANDLE AJob, HANDLE AProcess, HANDLE AInput, HANDLE AOutput, std::string ALogFile)
      : FJob(AJob), FProcess(AProcess), FInput(AInput), FOutput(AOutput), FLogFile(std::move(ALogFile)) {
    FReader = std::thread([this] { ReadLoop(); });
  }

  ~TStdioChannel() override {
    CloseHandle(FInput);  // the polite way to ask a stdio server to leave
    if (WaitForSingleObject(FProcess, kLeaveGraceMs) != WAIT_OBJECT_0) TerminateProcess(FProcess, 1);
    // What it started goes with it; then the pipe's last writer is gone and the reader ends.
    if (FJob) TerminateJobObject(FJob, 1);
    CancelIoEx(FOutput, nullptr);  // a descendant outside the job may still hold the pipe
    FLines.Cancel();               // and a line being parsed is given up, not waited for
    FReader.join();
    CloseHandle(FOutput);
    CloseHandle(FProcess);
    if (FJob) CloseHandle(FJob);
  }

  void Send(const TJson& AMessage, TMcpClock::time_point ADeadline, std::stop_token AStop) override {
    std::lock_guard Guard(FSendLock);
    const std::string Line = AMessage.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n";
    // Anonymous pipes take no time-out: the write runs on a helper that is cancelled if the
    // server stops reading.
    auto Written = std::async(std::launch::async, [this, &Line] {
      DWORD Done = 0;
      std::size_t At = 0;
      while (At < Line.size()) {
        if (!WriteFile(FInput, Line.data() + At, static_cast<DWORD>(Line.size() - At), &Done, nullptr))
          return false;
        At += Done;
      }
      return true;
    });
    while (Written.wait_for(50ms) != std::future_status::ready) {
      if (AStop.stop_requested() || TMcpClock::now() >= ADeadline) {
        // Cancels the helper's WriteFile: there is one thread in the async state.
        CancelIoEx(FInput, nullptr);
        Written.wait();
        throw EMcpError(AStop.stop_requested() ? "중지되었습니다." : "MCP 서버가 입력을 받지 않습니다 (시간 초과).");
      }
    }
    if (!Written.get()) throw EMcpError("MCP 서버가 입력을 닫았습니다.");
  }

  std::optional<TJson> Receive(TMcpClock::time_point ADeadline, std::stop_token AStop) override {
    return FLines.Receive(ADeadline, AStop);
  }

  std::string FailureDetail() const override { return ServerLogTail(FLogFile); }

 private:

  void ReadLoop() {
    char Buffer[65536];
    for (;;) {
      DWORD N = 0;
      if (!ReadFile(FOutput, Buffer, sizeof Buffer, &N, nullptr) || N == 0) break;
      FLines.Feed(std::string_view(Buffer, N));
    }
    FLines.End();
  }

  HANDLE FJob;
  HANDLE FProcess;
  HANDLE FInput;
  HANDLE FOutput;
  std::string FLogFile;
  std::mutex FSendLock;
  TMcpLineQueue FLines;
  std::thread FReader;  // last: it reads the members above
};

}  // namespace

std::unique_ptr<IMcpChannel> StartStdioChannel(const TMcpServerConfig& AServer,
                                               const std::string& ALogFile) {
  HANDLE Job = CreateJobObjectW(nullptr, nullptr);
  if (Job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION Limits{};
    Limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &Limits, sizeof Limits)) {
      CloseHandle(Job);
      Job = nullptr;
    }
  }
  SECURITY_ATTRIBUTES Sa{sizeof(Sa), nullptr, TRUE};
  HANDLE InRead = nullptr, InWrite = nullptr, OutRead = nullptr, OutWrite = nullptr;
  if (!CreatePipe(&InRead, &InWrite, &Sa, 0) || !CreatePipe(&OutRead, &OutWrite, &Sa, 0)) {
    for (HANDLE H : {InRead, InWrite, OutRead, OutWrite})
      if (H) CloseHandle(H);
    if (Job) CloseHandle(Job);
    throw EMcpError("파이프를 만들 수 없습니다.");
  }
  SetHandleInformation(InWrite, HANDLE_FLAG_INHERIT, 0);  // our ends stay ours
  SetHandleInformation(OutRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE Log = CreateFileW(WideFromUtf8(ALogFile).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &Sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Log == INVALID_HANDLE_VALUE) Log = nullptr;

  std::wstring CommandLine = QuoteWinArgument(WideFromUtf8(AServer.Command));
  for (const std::string& A : AServer.Args) CommandLine += L" " + QuoteWinArgument(WideFromUtf8(A));
  // Our environment with the server's own entries over it, as a sorted block.
  std::vector<std::wstring> Entries;
  if (wchar_t* Block = GetEnvironmentStringsW()) {
    for (wchar_t* E = Block; *E; E += wcslen(E) + 1) {
      const std::wstring Entry = E;
      const std::wstring Name = Entry.substr(0, Entry.find(L'=', 1));
      const bool Replaced = std::any_of(AServer.Env.begin(), AServer.Env.end(), [&](const auto& P) {
        return _wcsicmp(WideFromUtf8(P.first).c_str(), Name.c_str()) == 0;
      });
      if (!Replaced) Entries.push_back(Entry);
    }
    FreeEnvironmentStringsW(Block);
  }
  for (const auto& [K, V] : AServer.Env) Entries.push_back(WideFromUtf8(K) + L"=" + WideFromUtf8(V));
  std::sort(Entries.begin(), Entries.end(), [](const std::wstring& A, const std::wstring& B) {
    return _wcsicmp(A.c_str(), B.c_str()) < 0;
  });
  std::wstring Environment;
  for (const std::wstring& E : Entries) Environment += E + L'\0';
  Environment += L'\0';

  STARTUPINFOW Si{};
  Si.cb = sizeof(Si);
  Si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  Si.wShowWindow = SW_HIDE;
  Si.hStdInput = InRead;
  Si.hStdOutput = OutWrite;
  Si.hStdError = Log ? Log : OutWrite;
  PROCESS_INFORMATION Pi{};
  const std::wstring Cwd = WideFromUtf8(AServer.Cwd);
  const BOOL Started = CreateProcessW(
      nullptr, CommandLine.data(), nullptr, nullptr, TRUE,
      CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, Environment.data(),
      Cwd.empty() ? nullptr : Cwd.c_str(), &Si, &Pi);
  const DWORD Error = GetLastError();
  CloseHandle(InRead);
  CloseHandle(OutWrite);
  if (Log) CloseHandle(Log);
  if (!Started) {
    CloseHandle(InWrite);
    CloseHandle(OutRead);
    if (Job) CloseHandle(Job);
    throw EMcpError("MCP 서버를 시작할 수 없습니다 (" + AServer.Command + "): 오류 " + std::to_string(Error));
  }
  if (Job) AssignProcessToJobObject(Job, Pi.hProcess);
  ResumeThread(Pi.hThread);
  CloseHandle(Pi.hThread);
  return std::make_unique<TStdioChannel>(Job, Pi.hProcess, InWrite, OutRead, ALogFile);
}

}  // namespace kestrill
