/*
 * Joins the chunks given to Feed into lines, parses each one without holding the lock, and queues
 * the result for Receive. FLine and FSkipping have no lock, so Feed must stay on one thread; the
 * queue, its byte count and the end flag change only under FMutex. What was queued before End is
 * still handed out before Receive throws.
 */
#include "mcp/McpLineQueue.h"

#include <algorithm>

#include "core/FileIO.h"

namespace kestrill {
void TMcpLineQueue::Feed(std::string_view AChunk) {
  while (!AChunk.empty()) {
    const auto End = AChunk.find('\n');
    // With no newline End is npos and Part is the whole rest: "{}\n{" delivers "{}" and leaves "{"
    // in FLine for the next chunk.
    const std::string_view Part = AChunk.substr(0, End);
    if (!FSkipping) {
      if (FLine.size() + Part.size() > kMaxMcpMessageBytes) {
        FSkipping = true;
        // Swapping gives the buffer's memory back, where clear() could keep its capacity.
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
  if (FCancel) return;
  TJsonLimits Limits = kMcpMessageLimits;
  Limits.Cancel = &FCancel;
  std::string Why;
  auto Message = ParseJson(ALine, Limits, &Why);
  if (FCancel) return;
  // Only an object can be a message: any other JSON refused is stray output like the rest.
  const bool Refused =
      !Message && !Why.empty() && ALine.find_first_not_of(" \t\r") == ALine.find('{');
  if (!Refused && (!Message || !Message->is_object())) return;  // stray output is not a message
  // A refused line is charged only for its reason, since its message is not kept.
  const std::size_t Bytes = Refused ? Why.size() : std::max(ALine.size(), JsonFootprint(*Message));
  std::lock_guard G(FMutex);
  if (FQueuedBytes + Bytes > kMaxMcpQueuedBytes) return;
  FQueue.push_back(
      {Refused ? TJson() : std::move(*Message), Bytes, Refused ? McpRefusedText(Why) : ""});
  FQueuedBytes += Bytes;
  FWake.notify_all();
}

void TMcpLineQueue::End() {
  std::lock_guard G(FMutex);
  FEnded = true;
  FWake.notify_all();
}

std::optional<TJson> TMcpLineQueue::Receive(TMcpClock::time_point ADeadline,
                                            std::stop_token AStop) {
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
    // A message or an end that arrives just as the time runs out still wins: the loop goes round
    // once more instead of returning nullopt.
    if (FWake.wait_until(Lock, ADeadline) == std::cv_status::timeout && FQueue.empty() && !FEnded)
      return std::nullopt;
  }
  TEntry E = std::move(FQueue.front());
  FQueue.pop_front();
  FQueuedBytes -= E.Bytes;
  // Thrown after the entry is popped and its bytes given back, so one refused line fails one
  // Receive.
  if (!E.Refused.empty()) throw EMcpError(E.Refused);
  return std::move(E.Message);
}

std::string McpRefusedText(const std::string& AWhy) {
  return "MCP 서버의 메시지를 읽지 않았습니다: " + AWhy + ".";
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
    // For 1000 bytes the search goes back from 600: a break at 500 gives the 499 bytes after it,
    // while none within 1600 of the end gives the last 400.
    T = Cut != std::string::npos && T.size() - Cut < 4 * kTail ? T.substr(Cut + 1)
                                                               : T.substr(T.size() - kTail);
  }
  return T.empty() ? "" : "\n" + T;
}

}  // namespace kestrill
