// "환경설정" and "MCP 서버" behind the served window: what the dialogs show, read from the
// settings file and mcp.json each time they open, and what their answers write. The settings
// keys are written in the order the window has always written them, every one on each OK.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/McpHub.h"

namespace kestrill {

class TConfig;

// The settings dialog's values as the file holds them now, each with the dialog's default.
nlohmann::ordered_json ReadSettingsForm(const TConfig& AConfig);
// "" when AValues holds every field of the form, each of its kind, and nothing else; otherwise
// what is wrong (Korean).
std::string SettingsFormProblem(const nlohmann::json& AValues);
// The Korean message for a price table with lines that cannot be read; "" when every line can.
std::string PriceTableProblem(const nlohmann::json& AValues);
// Writes every key of the form (AValues passed SettingsFormProblem); throws EIniFileException.
void WriteSettingsForm(TConfig& AConfig, const nlohmann::json& AValues);

// The MCP servers' list as mcp.json holds it now, with how each fared in this run (AStatus).
nlohmann::ordered_json McpServersView(const TConfig& AConfig,
                                      const std::vector<TMcpServerStatus>& AStatus);
// Each returns "" when mcp.json (or the setting) was written, else why nothing was (Korean).
// AFields: the editor's fields ("original" is the edited server's name, "" for a new one). A
// server renamed keeps its place in the lists of servers run without asking, and one removed
// leaves them, so that a later server of its name is not trusted for it.
std::string SaveMcpServer(TConfig& AConfig, const nlohmann::json& AFields);
// The server the editor's fields describe, checked as mcp.json's entries are (its name taken
// or not); "" when AOut holds it, else why not (Korean).
std::string McpServerFromFields(const nlohmann::json& AFields, TMcpServerConfig& AOut);
// A pasted "mcpServers" snippet: servers [{name, http, detail, exists (a server of that name is
// in mcp.json already)}], problems (what cannot be used, a line each).
nlohmann::ordered_json McpPasteView(std::string_view AText);
// Adds the snippet's servers whose names are new, after the others (a name that exists keeps
// its server); AAdded: their names. "" when mcp.json was written, else why nothing was.
std::string AddPastedMcpServers(TConfig& AConfig, std::string_view AText,
                                std::vector<std::string>& AAdded);
std::string ToggleMcpServer(const std::string& AName);
std::string RemoveMcpServer(TConfig& AConfig, const std::string& AName);
// AList: "always" (run its tools without asking) or "readOnly" (its read-only tools).
std::string AllowMcpServer(TConfig& AConfig, const std::string& AName, const std::string& AList,
                           bool AOn);
std::string SetMcpCallTimeout(TConfig& AConfig, int ASeconds);

}  // namespace kestrill
