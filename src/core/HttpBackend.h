// What the two transports of THttpClient (libcurl on Linux, WinHTTP on Windows) share: the
// accounting of a reply's bytes against the limit, the body observer, the idle and total
// timers, and the texts of the failures they report alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/HttpClient.h"

namespace kestrill::http {

// Collects one reply: header lines, body pieces (kept and/or shown to the observer) and the
// count of bytes against the limit.
struct TReplySink {
  THttpResponse& Resp;
  const THttpBodyObserver& Observer;
  bool Keep;
  std::size_t Limit;         // 0: none
  std::size_t Received = 0;  // header and body bytes so far
  bool TooLarge = false;
  std::exception_ptr Failure;  // what the observer threw; the exchange is abandoned

  // False once the reply has brought more than the limit: the transfer stops there.
  bool Take(std::size_t ABytes);
  // One piece of the body. False when the transfer must stop (too large, or the observer threw).
  bool Body(std::string_view APiece);
  // One header line as received (with its line break). A status line starts a new block, as
  // after "100 Continue" or a followed redirect. False once the reply is too large.
  bool HeaderLine(std::string_view ALine);
};

enum class TStopReason { None, Cancelled, PastDeadline, Idle };

// The response time-out as an idle timer (given up when no byte has moved either way for the
// whole time-out), the total deadline, and the cancel token of the calling thread.
class TExchangeWatch {
 public:
  TExchangeWatch(std::chrono::milliseconds AIdle, std::chrono::milliseconds ATotal);
  // AMoved: bytes moved either way so far (any change restarts the idle timer).
  TStopReason Check(std::uint64_t AMoved);
  // Restarts the idle timer without a byte count (a transport that reports steps, not bytes).
  void Activity() { FLastActivity = std::chrono::steady_clock::now(); }
  // The error a stop for AReason is reported with.
  [[noreturn]] void Throw(TStopReason AReason) const;

 private:
  std::chrono::milliseconds FIdle;
  std::chrono::milliseconds FTotal;
  std::stop_token FCancel;
  // A server dripping one byte at a time resets the idle timer forever; the deadline does not.
  std::chrono::steady_clock::time_point FDeadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point FLastActivity;
  std::uint64_t FLastMoved = 0;
};

// How often a running exchange looks at the cancel token and the timers.
inline constexpr std::chrono::milliseconds kWatchStep{50};

// The error for a reply past ALimit bytes (AStatus 0: not known yet).
[[noreturn]] void ThrowTooLarge(std::size_t ALimit, long AStatus);

}  // namespace kestrill::http
