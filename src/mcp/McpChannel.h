// How messages travel to and from one MCP server: a process of ours over its standard input and
// output (a JSON message a line), or Streamable HTTP. The client above speaks JSON-RPC over
// either.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "core/JsonPath.h"
#include "mcp/McpConfig.h"

namespace kestrill {

using TMcpClock = std::chrono::steady_clock;

// Anything that keeps a server from answering; what() says what in Korean.
class EMcpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The server answered with a JSON-RPC error.
class EMcpRemoteError : public EMcpError {
 public:
  using EMcpError::EMcpError;
};
// No answer within the time allowed; the server may still be working.
class EMcpTimeout : public EMcpError {
 public:
  using EMcpError::EMcpError;
};
// The HTTP server forgot our session: the client initialises again.
class EMcpSessionGone : public EMcpError {
 public:
  using EMcpError::EMcpError;
};

// The longest message taken from a server; a longer one is dropped unread.
inline constexpr std::size_t kMaxMcpMessageBytes = std::size_t{8} << 20;
// What one message may become once parsed, and what the messages waiting for the client may
// take in all: a short text of many empty containers grows tenfold and more in memory.
inline constexpr std::size_t kMaxMcpParsedBytes = std::size_t{32} << 20;
inline constexpr std::size_t kMaxMcpQueuedBytes = std::size_t{32} << 20;
inline constexpr TJsonLimits kMcpMessageLimits{kMaxJsonMembers, kMaxMcpParsedBytes};

// A message of the server's we refused to read (too wide, too large once parsed), in Korean.
std::string McpRefusedText(const std::string& AWhy);

class IMcpChannel {
 public:
  virtual ~IMcpChannel() = default;
  // Sends one message. Over HTTP a request's answers are read here and wait for Receive.
  virtual void Send(const TJson& AMessage, TMcpClock::time_point ADeadline,
                    std::stop_token AStop) = 0;
  // The next message from the server; nullopt when ADeadline passed or AStop was requested
  // first. Throws EMcpError when nothing more can come (the server ended, an HTTP reply ended
  // without the answer).
  virtual std::optional<TJson> Receive(TMcpClock::time_point ADeadline, std::stop_token AStop) = 0;
  // The version agreed at initialisation (HTTP sends it with every later request).
  virtual void SetProtocolVersion(const std::string& /*AVersion*/) {}
  // Something that helps explain a failure (a started server's last lines on standard error).
  virtual std::string FailureDetail() const { return ""; }
};

// Starts ACommand as a process of its own group, its standard error appended to ALogFile.
// Throws EMcpError when it cannot be started. The destructor closes its input, then ends it
// (SIGTERM, SIGKILL) if it does not leave within a short time.
std::unique_ptr<IMcpChannel> StartStdioChannel(const TMcpServerConfig& AServer,
                                               const std::string& ALogFile);

// A Streamable HTTP endpoint; the destructor ends the session (DELETE) when there is one.
std::unique_ptr<IMcpChannel> OpenHttpChannel(const TMcpServerConfig& AServer);

}  // namespace kestrill
