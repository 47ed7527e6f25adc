// COM automation for the broker tools. The broker's objects are 32-bit in-process servers: a
// 32-bit program creates them itself, one single-threaded apartment per tool call; a 64-bit one
// cannot load them and asks kestrill-broker32.exe, a helper beside the program, started on first
// use and kept for the life of the process, to create and call them (BrokerProtocol.h).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/HttpClient.h"
#include "core/WinProcess.h"
#include "core/WinText.h"
#include "tools/Automation.h"
#include "tools/BrokerProtocol.h"
#include "tools/ComDispatch.h"

namespace kestrill {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr wchar_t kHelperFile[] = L"kestrill-broker32.exe";
constexpr char kHelper[] = "32비트 도우미(kestrill-broker32.exe)";
// BlockRequest waits for the broker's server; a minute is far beyond any answer it gives.
constexpr auto kReplyBound = 60s;

class TComSession final : public IAutomationSession {
 public:
  std::unique_ptr<IAutomationObject> Create(const std::string& AProgId) override {
    return CreateComObject(AProgId);
  }

 private:
  TComApartment FApartment;
};

// ---- the 64-bit side: the helper process -------------------------------------------------

std::wstring HelperPath() {
  std::wstring Path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD N = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    if (N == 0) throw EAutomationError(std::string(kHelper) + "를 찾을 수 없습니다: " + WinErrorText(GetLastError()));
    if (N < Path.size()) {
      Path.resize(N);
      break;
    }
    Path.resize(Path.size() * 2);
  }
  Path.resize(Path.find_last_of(L"\\/") + 1);
  return Path + kHelperFile;
}

// One started helper: its pipes and a thread that splits what it writes into lines. Destroying
// it ends the helper.
class THelperProcess {
 public:
  explicit THelperProcess(const std::wstring& APath) {
    if (GetFileAttributesW(APath.c_str()) == INVALID_FILE_ATTRIBUTES)
      throw EAutomationError(std::string(kHelper) + "를 시작할 수 없습니다: " + Utf8FromWide(APath) +
                             " 파일이 없습니다.");
    TWinChildOptions Options;
    Options.CommandLine = QuoteWinArgument(APath);
    Options.Error = TChildError::Ours;  // its complaints belong in our log, not in its replies
    try {
      FChild = StartHiddenChild(Options);
    } catch (const EWinProcessError& E) {
      throw EAutomationError(std::string(kHelper) + "를 시작할 수 없습니다: " + E.what());
    }
    FReader = std::thread([this] { ReadLoop(); });
  }

  ~THelperProcess() {
    FChild.Terminate();
    FReader.join();
  }

  THelperProcess(const THelperProcess&) = delete;
  THelperProcess& operator=(const THelperProcess&) = delete;

  bool Alive() {
    std::lock_guard Guard(FLock);
    return !FEnded && FChild.Running();
  }

  // From any thread: the reads and writes of the waiting one fail at once.
  void Terminate() { FChild.Terminate(); }

  bool Send(const std::string& ALine) {
    const std::string Bytes = ALine + "\n";
    std::size_t At = 0;
    while (At < Bytes.size()) {
      DWORD Done = 0;
      if (!WriteFile(FChild.Input(), Bytes.data() + At, static_cast<DWORD>(Bytes.size() - At), &Done,
                     nullptr))
        return false;
      At += Done;
    }
    return true;
  }

  enum class TWait { Line, Ended, TimedOut, Stopped };

  TWait NextLine(std::string& AOut, TClock::time_point ADeadline, std::stop_token AStop) {
    std::unique_lock Guard(FLock);
    // In 50 ms slices rather than with a stop callback: mingw-w64's libstdc++ can miss the wake-up
    // a stop callback's removal waits for, and the stopped call then never returns.
    while (FLines.empty() && !FEnded) {
      if (AStop.stop_requested()) return TWait::Stopped;
      const auto Now = TClock::now();
      if (Now >= ADeadline) return TWait::TimedOut;
      FArrived.wait_until(Guard, std::min(ADeadline, Now + std::chrono::milliseconds(50)));
    }
    if (FLines.empty()) return TWait::Ended;
    AOut = std::move(FLines.front());
    FLines.pop_front();
    return TWait::Line;
  }

  std::string EndReason() {
    std::lock_guard Guard(FLock);
    return FEndReason;
  }

 private:
  void ReadLoop() {
    std::string Partial;
    std::string Why;
    char Buffer[65536];
    for (;;) {
      DWORD N = 0;
      if (!ReadFile(FChild.Output(), Buffer, sizeof Buffer, &N, nullptr) || N == 0) break;
      std::string_view Chunk(Buffer, N);
      std::lock_guard Guard(FLock);
      for (std::size_t Break; (Break = Chunk.find('\n')) != std::string_view::npos;) {
        Partial.append(Chunk.substr(0, Break));
        Chunk.remove_prefix(Break + 1);
        if (!Partial.empty() && Partial.back() == '\r') Partial.pop_back();
        FLines.push_back(std::move(Partial));
        Partial.clear();
      }
      Partial.append(Chunk);
      FArrived.notify_all();
      if (Partial.size() > kBrokerMaxLine) {
        Why = "응답 줄이 너무 깁니다";
        break;
      }
    }
    std::lock_guard Guard(FLock);
    FEnded = true;
    FEndReason = Why;
    FArrived.notify_all();
  }

  TWinChild FChild;
  std::mutex FLock;
  std::condition_variable_any FArrived;
  std::deque<std::string> FLines;
  bool FEnded = false;
  std::string FEndReason;
  std::thread FReader;  // last: it uses the members above
};

// The program's one helper. Exchanges are one at a time: the helper answers in order, and the
// broker's objects live on its one thread anyway.
class TBrokerLink {
 public:
  static TBrokerLink& Instance() {
    // Never destroyed: at exit the job takes the helper down with us, and no thread is left
    // joining a reader while the runtime is being torn down.
    static TBrokerLink* Link = new TBrokerLink;
    return *Link;
  }

  // The helper that objects of generation AGeneration live in (0: any, starting one if need
  // be); AGeneration is set to it.
  TBrokerReply Exchange(TBrokerRequest ARequest, std::uint64_t& AGeneration, std::stop_token AStop) {
    // Another task's call may hold the helper for up to its bound: a stop is not kept waiting.
    std::unique_lock Guard(FLock, std::defer_lock);
    do {
      if (AStop.stop_requested()) throw EAutomationError("중지되었습니다.");
    } while (!Guard.try_lock_for(50ms));
    if (FHelper && !FHelper->Alive()) FHelper.reset();  // ended between uses: a fresh one below
    if (AGeneration != 0 && (!FHelper || AGeneration != FGeneration))
      throw EAutomationError(std::string(kHelper) + "가 다시 시작되어 이전에 만든 개체를 쓸 수 없습니다.");
    if (!FHelper) {
      FHelper = std::make_unique<THelperProcess>(HelperPath());
      ++FGeneration;
    }
    AGeneration = FGeneration;
    SendReleases();
    ARequest.Id = ++FNextId;
    const std::string Line = EncodeBrokerRequest(ARequest);
    if (Line.size() > kBrokerMaxLine) throw EAutomationError("요청이 너무 큽니다.");

    // A stop ends the helper: whatever it was doing is abandoned with it. The next use starts a
    // fresh one.
    std::string Failure;
    {
      THelperProcess& Helper = *FHelper;
      const bool Sent = !AStop.stop_requested() && Helper.Send(Line);
      const auto Deadline = TClock::now() + kReplyBound;
      for (;;) {
        std::string Reply;
        const auto Wait = Sent ? Helper.NextLine(Reply, Deadline, AStop) : THelperProcess::TWait::Ended;
        if (Wait == THelperProcess::TWait::Line) {
          try {
            TBrokerReply Parsed = ParseBrokerReply(Reply);
            // An earlier release's answer is passed over.
            if (Parsed.Id == ARequest.Id || (Parsed.Id == 0 && !Parsed.Ok)) return Parsed;
            continue;
          } catch (const EAutomationError& E) {
            Failure = std::string(kHelper) + "의 응답을 읽을 수 없습니다: " + E.what();
          }
        } else if (AStop.stop_requested() || Wait == THelperProcess::TWait::Stopped) {
          Helper.Terminate();
          Failure = "중지되었습니다.";
        } else if (Wait == THelperProcess::TWait::TimedOut) {
          Failure = std::string(kHelper) + "가 " +
                    std::to_string(std::chrono::seconds(kReplyBound).count()) +
                    "초 동안 응답하지 않아 종료했습니다.";
        } else {
          const std::string Why = Helper.EndReason();
          Failure = std::string(kHelper) + "가 요청을 처리하던 중 종료되었습니다" +
                    (Why.empty() ? "." : " (" + Why + ").");
        }
        break;
      }
    }
    FHelper.reset();
    throw EAutomationError(Failure);
  }

  // Sent without waiting for the answer (the next exchange passes over it), so that an object
  // going out of scope never waits on the helper; while another call holds it, the release goes
  // out before the next request.
  void Release(std::uint32_t AHandle, std::uint64_t AGeneration) noexcept {
    try {
      {
        std::lock_guard Pending(FPendingLock);
        FPendingReleases.emplace_back(AHandle, AGeneration);
      }
      std::unique_lock Guard(FLock, std::try_to_lock);
      if (Guard.owns_lock()) SendReleases();
    } catch (...) {
      // A release that cannot be sent has nothing left to release: its helper is gone.
    }
  }

 private:
  // Under FLock.
  void SendReleases() {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> Releases;
    {
      std::lock_guard Pending(FPendingLock);
      Releases.swap(FPendingReleases);
    }
    for (const auto& [Handle, Generation] : Releases) {
      // Objects of an earlier helper went with it.
      if (!FHelper || Generation != FGeneration) continue;
      TBrokerRequest Request;
      Request.Op = TBrokerOp::Release;
      Request.Handle = Handle;
      Request.Id = ++FNextId;
      FHelper->Send(EncodeBrokerRequest(Request));
    }
  }

  std::timed_mutex FLock;
  std::unique_ptr<THelperProcess> FHelper;
  std::mutex FPendingLock;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> FPendingReleases;
  std::uint64_t FGeneration = 0;
  std::int64_t FNextId = 0;
};

TBrokerReply Checked(TBrokerReply AReply) {
  if (!AReply.Ok) throw EAutomationError(AReply.Error);
  return AReply;
}

class TBrokerObject final : public IAutomationObject {
 public:
  TBrokerObject(std::uint32_t AHandle, std::uint64_t AGeneration)
      : FHandle(AHandle), FGeneration(AGeneration) {}
  ~TBrokerObject() override { TBrokerLink::Instance().Release(FHandle, FGeneration); }

  TAutoValue Call(const std::string& AMember, const std::vector<TAutoValue>& AArgs) override {
    TBrokerRequest Request;
    Request.Op = TBrokerOp::Call;
    Request.Handle = FHandle;
    Request.Member = AMember;
    Request.Args = AArgs;
    return Checked(TBrokerLink::Instance().Exchange(std::move(Request), FGeneration,
                                                    CurrentCancelToken()))
        .Value;
  }

 private:
  std::uint32_t FHandle;
  std::uint64_t FGeneration;
};

class TBrokerSession final : public IAutomationSession {
 public:
  std::unique_ptr<IAutomationObject> Create(const std::string& AProgId) override {
    TBrokerRequest Request;
    Request.Op = TBrokerOp::Create;
    Request.ProgId = AProgId;
    std::uint64_t Generation = 0;
    const TBrokerReply Reply =
        Checked(TBrokerLink::Instance().Exchange(std::move(Request), Generation, CurrentCancelToken()));
    if (Reply.Handle == 0) throw EAutomationError(std::string(kHelper) + "가 개체 번호를 주지 않았습니다.");
    return std::make_unique<TBrokerObject>(Reply.Handle, Generation);
  }
};

}  // namespace

std::unique_ptr<IAutomationSession> StartAutomation() {
  if (sizeof(void*) == 8) return std::make_unique<TBrokerSession>();
  return std::make_unique<TComSession>();
}

}  // namespace kestrill
