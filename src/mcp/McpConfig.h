// The MCP servers the user configured, read from mcp.json in the data folder, in the shape
// other chat clients use: {"mcpServers": {"NAME": {"command", "args", "env", "cwd"} or
// {"url", "headers"}, optionally "disabled": true}}.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/HttpClient.h"

namespace kestrill {

struct TMcpServerConfig {
  std::string Name;
  // A server we start: its program, arguments, extra environment and working folder.
  std::string Command;
  std::vector<std::string> Args;
  std::vector<std::pair<std::string, std::string>> Env;
  std::string Cwd;
  // A server we reach over Streamable HTTP, and the headers every request carries.
  std::string Url;
  THttpHeaders Headers;
  bool Disabled = false;

  bool IsHttp() const { return !Url.empty(); }
  bool operator==(const TMcpServerConfig&) const = default;
};

struct TMcpConfig {
  std::vector<TMcpServerConfig> Servers;  // in the file's order
  // What is wrong with the file or with some of its entries, in Korean, a line each; the
  // entries that are fine are kept.
  std::vector<std::string> Problems;
};

// mcp.json in the data folder.
std::string McpConfigPath();

TMcpConfig ParseMcpConfig(std::string_view AText);
// An absent file is no servers and no problem.
TMcpConfig ReadMcpConfig(const std::string& AFileName);
// The file's text for these servers (what the settings write back).
std::string FormatMcpConfig(const std::vector<TMcpServerConfig>& AServers);

}  // namespace kestrill
