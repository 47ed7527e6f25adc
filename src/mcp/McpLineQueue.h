// What a started server writes, cut into messages: one JSON object a line, a line too long or
// not a JSON object dropped, and at most so much kept waiting for the client, counted as parsed
// (a server that floods loses what does not fit). A line that is JSON we refuse to read (an
// object too wide, too large once parsed) reaches the client as a failure: it may have been
// the answer. Fed by the channel's reader thread, read by the client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp/McpChannel.h"

namespace kestrill {

class TMcpLineQueue {
 public:
  // Bytes as they were read.
  void Feed(std::string_view AChunk);
  // The server's output has ended: Receive throws once the queue is empty.
  void End();
  // A line being parsed is given up, and so is every later one: the reader is being stopped.
  void Cancel() { FCancel = true; }
  // IMcpChannel::Receive.
  std::optional<TJson> Receive(TMcpClock::time_point ADeadline, std::stop_token AStop);

 private:
  void Deliver(std::string_view ALine);

  std::atomic<bool> FCancel{false};
  std::string FLine;
  bool FSkipping = false;  // inside a line longer than any message we take
  std::mutex FMutex;
  std::condition_variable_any FWake;
  struct TEntry {
    TJson Message;
    std::size_t Bytes;    // what it holds in memory
    std::string Refused;  // why the line was not read, or ""
  };
  std::deque<TEntry> FQueue;
  std::size_t FQueuedBytes = 0;
  bool FEnded = false;
};

// The end of a started server's standard error (its last few lines, on a line of their own
// after a newline), or "" when it wrote nothing: what explains its failure.
std::string ServerLogTail(const std::string& ALogFile);

}  // namespace kestrill
