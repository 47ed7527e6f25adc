// One server tried on its own, as the user has just typed it: started, asked for its tools and
// ended, without the hub and without touching mcp.json.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "mcp/McpClient.h"
#include "mcp/McpConfig.h"

namespace kestrill {

struct TMcpTrial {
  std::string ServerName;  // what the server calls itself
  std::string ProtocolVersion;
  std::vector<TMcpTool> Tools;
};

// Starts AServer (a stdio server's standard error appended to ALogFile), initialises it and
// lists its tools within ALimit, then ends it. Throws EMcpError saying what failed in Korean
// (with the server's last words on standard error when it has them), EMcpCancelled when AStop
// came first.
TMcpTrial TryMcpServer(const TMcpServerConfig& AServer, const std::string& ALogFile,
                       std::chrono::milliseconds ALimit, std::stop_token AStop);

}  // namespace kestrill
