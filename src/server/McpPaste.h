// An "mcpServers" snippet as other MCP clients show it, pasted into the MCP servers' list:
// either the whole {"mcpServers": {...}} document or the inner object of servers alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mcp/McpConfig.h"

namespace kestrill {

struct TMcpPaste {
  std::vector<TMcpServerConfig> Servers;  // in the snippet's order
  // What cannot be used, in Korean, a line each: the text as a whole (not JSON, and where it
  // fails) or single entries (the others are kept).
  std::vector<std::string> Problems;
};

// Read with the bounds and the checks mcp.json gets.
TMcpPaste ParseMcpPaste(std::string_view AText);

// "N번째 줄 M번째 글자" for byte AOffset of AText (lines and characters counted from 1).
std::string TextPlace(std::string_view AText, std::size_t AOffset);

}  // namespace kestrill
