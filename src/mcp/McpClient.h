// One MCP server as a client sees it: JSON-RPC 2.0 over a channel, the initialisation, the tool
// list and tool calls. One caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mcp/McpChannel.h"

namespace kestrill {

// The versions we speak, newest first: we ask for the first, and take any of them back.
inline constexpr const char* kMcpProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                       "2024-11-05"};

struct TMcpTool {
  std::string Name;
  std::string Description;
  TJson InputSchema;      // a JSON Schema object
  bool ReadOnly = false;  // the server says it changes nothing (readOnlyHint)
  std::string Title{};    // a name for people, when the server gives one (last: callers list
                          // the others in this order)
};

// What a server's tools may take in all, as sent to a provider: names, descriptions and schemas,
// each in every form a provider is given. Past it the server fails, as on a time-out: its
// tools would go with every request of every turn.
inline constexpr std::size_t kMaxMcpToolBytes = std::size_t{4} << 20;
std::string McpToolsTooLargeText();

// The stop came first: the server was told (notifications/cancelled) and not waited for.
class EMcpCancelled : public EMcpError {
 public:
  using EMcpError::EMcpError;
};

class TMcpClient {
 public:
  explicit TMcpClient(std::unique_ptr<IMcpChannel> AChannel);

  // initialize, then notifications/initialized. Throws EMcpError.
  void Initialize(TMcpClock::time_point ADeadline, std::stop_token AStop);
  // Every page of tools/list (a bounded number of them).
  std::vector<TMcpTool> ListTools(TMcpClock::time_point ADeadline, std::stop_token AStop);
  // tools/call; the result object as the server sent it.
  TJson CallTool(const std::string& AName, const TJson& AArguments, TMcpClock::time_point ADeadline,
                 std::stop_token AStop);

  const std::string& ProtocolVersion() const { return FVersion; }
  const std::string& ServerName() const { return FServerName; }
  // The server said its tools changed since they were last listed.
  bool ToolsChanged() const { return FToolsChanged; }
  IMcpChannel& Channel() { return *FChannel; }

 private:
  TJson Request(const std::string& AMethod, TJson AParams, TMcpClock::time_point ADeadline,
                std::stop_token AStop, bool ARetryIfForgotten = true);
  TJson RequestOnce(const std::string& AMethod, const TJson& AParams,
                    TMcpClock::time_point ADeadline, std::stop_token AStop);
  void Notify(const std::string& AMethod, TJson AParams, TMcpClock::time_point ADeadline);
  // A message that is not our answer: a request of the server's is answered, a notification
  // noted.
  void HandleOther(const TJson& AMessage, TMcpClock::time_point ADeadline);

  std::unique_ptr<IMcpChannel> FChannel;
  std::int64_t FNextId = 0;
  std::string FVersion;
  std::string FServerName;
  bool FToolsChanged = false;
};

// The text a tool result gives the model: its text content, other content described briefly,
// structured content as JSON text when nothing else says it, and an error result marked as one.
std::string McpResultText(const TJson& AResult);

}  // namespace kestrill
