// Every configured MCP server of this run: started when an agent turn first needs tools, in
// parallel and each within a time limit; their tools offered to the model under names of their
// own; calls routed to the server that owns them. A server that fails costs only its own tools.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/ToolSchema.h"
#include "mcp/McpClient.h"
#include "mcp/McpConfig.h"

namespace kestrill {

// "SERVER__TOOL" with every character outside [A-Za-z0-9_-] as "_", cut to 64 characters, and
// made unique among ATaken (which it joins).
std::string McpExposedName(const std::string& AServer, const std::string& ATool,
                           std::vector<std::string>& ATaken);

enum class TMcpServerState { NotStarted, Connected, Failed, Off };

struct TMcpServerStatus {
  std::string Name;
  bool Http = false;
  TMcpServerState State = TMcpServerState::NotStarted;
  std::string Reason;  // why it failed
  std::vector<TMcpTool> Tools;
};

struct TMcpPreparedTool;
using TMcpToolRef = std::shared_ptr<const TMcpPreparedTool>;

struct TMcpRoute {
  std::string Server;
  std::string Tool;
  bool ReadOnly = false;
  std::string Title;  // the tool's title, "" when the server gave none
};

class TMcpHub {
 public:
  // AConfigFile: mcp.json; ALogFolder: where each started server's standard error goes.
  TMcpHub(std::string AConfigFile, std::string ALogFolder);
  ~TMcpHub();  // every server ended
  TMcpHub(const TMcpHub&) = delete;
  TMcpHub& operator=(const TMcpHub&) = delete;

  // Reads the configuration and starts what is configured and not running (and ends what is
  // no longer configured). Returns a status line naming the servers that failed to start, or
  // the file's problems ("" when all is well or nothing is configured). Waits at most the
  // start limit, less when AStop is requested.
  std::string Prepare(std::stop_token AStop);
  // Adds the running servers' tools after what AManager holds.
  void AddTools(TOpenAPIToolManager& AManager) const;
  // The server tool behind a name AddTools gave; nullopt for any other name.
  std::optional<TMcpRoute> Route(const std::string& AExposedName) const;
  // Calls it: the text for the model (an error result, a time-out or a failed server as a
  // text saying so). Throws EMcpCancelled when AStop came first.
  std::string Call(const std::string& AExposedName, const std::string& AArgumentsJSON,
                   std::stop_token AStop);
  std::vector<TMcpServerStatus> Status() const;

  void SetStartLimit(std::chrono::milliseconds ALimit) { FStartLimit = ALimit; }
  void SetCallLimit(std::chrono::milliseconds ALimit) { FCallLimit = ALimit; }

 private:
  struct TServer;
  void Rebuild();  // the exposed names, after any change of tools

  std::string FConfigFile;
  std::string FLogFolder;
  std::chrono::milliseconds FStartLimit{20000};
  std::chrono::milliseconds FCallLimit{60000};
  mutable std::mutex FMutex;  // guards the lists below, not a server's client
  std::vector<std::shared_ptr<TServer>> FServers;
  std::vector<std::string> FProblems;
  std::map<std::string, std::pair<std::shared_ptr<TServer>, TMcpToolRef>> FExposed;
  std::vector<std::string> FExposedOrder;
};

}  // namespace kestrill
