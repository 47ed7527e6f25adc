#include "mcp/McpLineQueue.h"

#include "core/FileIO.h"

namespace kestrill {
namespace {

// Messages kept waiting for the client; past this a flooding server's messages are dropped.
constexpr std::size_t kMaxQueuedBytes = std::size_t{32} << 20;

}  // namespace

void TMcpLineQueue::Feed(std::string_view AChunk) {
  while (!AChunk.empty()) {
    const auto End = AChunk.find('\n');
    const std::string_view Part = AChunk.substr(0, End);
    if (!FSkipping) {
      if (FLine.size() + Part.size() > kMaxMcpMessageBytes) {
        FSkipping = true;
        std::string().swap(FLine);
      } else {
        FLine.append(Part);
      }
    }
    if (End == std::string_view::npos) return;
    if (!FSkipping) Deliver(FLine);
    FLine.clear();
    FSkipping = false;
    AChunk.remove_prefix(End + 1);
  }
}

void TMcpLineQueue::Deliver(std::string_view ALine) {
  while (!ALine.empty() && (ALine.back() == '\r' || ALine.back() == ' ')) ALine.remove_suffix(1);
  if (ALine.empty()) return;
  auto Message = ParseJson(ALine);
  if (!Message || !Message->is_object()) return;  // a server's stray output is not a message
  std::lock_guard G(FMutex);
  if (FQueuedBytes + ALine.size() > kMaxQueuedBytes) return;
  FQueue.emplace_back(std::move(*Message), ALine.size());
  FQueuedBytes += ALine.size();
  FWake.notify_all();
}

void TMcpLineQueue::End() {
  std::lock_guard G(FMutex);
  FEnded = true;
  FWake.notify_all();
}

std::optional<TJson> TMcpLineQueue::Receive(TMcpClock::time_point ADeadline, std::stop_token AStop) {
  // Registered before the lock is taken: on a token already stopped the callback runs here, at
  // once, and takes the lock itself.
  std::stop_callback Wake(AStop, [this] {
    std::lock_guard G(FMutex);
    FWake.notify_all();
  });
  std::unique_lock Lock(FMutex);
  while (FQueue.empty()) {
    if (FEnded) throw EMcpError("MCP 서버가 종료되었습니다.");
    if (AStop.stop_requested()) return std::nullopt;
    if (FWake.wait_until(Lock, ADeadline) == std::cv_status::timeout && FQueue.empty() && !FEnded)
      return std::nullopt;
  }
  auto [Message, Size] = std::move(FQueue.front());
  FQueue.pop_front();
  FQueuedBytes -= Size;
  return std::move(Message);
}

std::string ServerLogTail(const std::string& ALogFile) {
  constexpr std::size_t kTail = 400;
  TFileBytes Log = ReadFileUpTo(ALogFile, std::uint64_t{64} << 20);
  if (Log.Status != TReadStatus::Ok) return "";
  std::string T = Log.Bytes;
  while (!T.empty() && (T.back() == '\n' || T.back() == '\r')) T.pop_back();
  if (T.size() > kTail) {
    // Whole lines where there is a line break in reach.
    const auto Cut = T.rfind('\n', T.size() - kTail);
    T = Cut != std::string::npos && T.size() - Cut < 4 * kTail ? T.substr(Cut + 1) : T.substr(T.size() - kTail);
  }
  return T.empty() ? "" : "\n" + T;
}

}  // namespace kestrill
