/*
 * Keeps the running MCP servers in step with the config file and offers their tools under names
 * unique across servers. Prepare reuses unchanged servers, starts or relists others in parallel
 * and rebuilds the name table; AddTools then offers that table, and Call leads an exposed name
 * back to its server and tool. FMutex guards the server list, states and table and is not held
 * during an exchange; each server's CallLock is, as its client takes one caller at a time. Where
 * both are needed, CallLock is taken first, and the reverse order could deadlock.
 */
#include "mcp/McpHub.h"

#include <algorithm>
#include <thread>

#include "agent/ToolFailure.h"
#include "core/PathText.h"
#include "core/Paths.h"

namespace kestrill {
namespace {

// Holds for the whole exposed name, server part and number suffix included.
constexpr std::size_t kMaxToolNameBytes = 64;
// Checked only when Prepare runs: nothing retries in the background.
constexpr auto kRetryFailedAfter = std::chrono::minutes(1);

// The schema every provider gets: an object, without the "$schema" line some providers refuse.
TJson ObjectSchemaOf(const TJson& ASchema) {
  // A schema that is not an object ends up as {"type": "object", "properties": {}}.
  TJson Out = ASchema.is_object() ? ASchema : TJson::object();
  Out.erase("$schema");
  Out["type"] = "object";
  if (!Out.contains("properties")) Out["properties"] = TJson::object();
  return Out;
}

}  // namespace

// Server "my server" and tool "get.price" give "my_server__get_price". Different tools can fall
// together this way, "a.b" and "a_b" for one, so the later gets "_2". The numbers depend on the
// order of calls, and the chosen name is appended to ATaken.
std::string McpExposedName(const std::string& AServer, const std::string& ATool,
                           std::vector<std::string>& ATaken) {
  std::string Base = AServer + "__" + ATool;
  // Works on bytes, so a Korean syllable in UTF-8 becomes three underscores. The cast is needed
  // because isalnum is undefined for negative values, and the 0x80 bound keeps out letters of the
  // current locale.
  for (char& C : Base)
    if (!(std::isalnum(static_cast<unsigned char>(C)) && static_cast<unsigned char>(C) < 0x80) &&
        C != '_' && C != '-')
      C = '_';
  if (Base.size() > kMaxToolNameBytes) Base.resize(kMaxToolNameBytes);
  std::string Name = Base;
  for (int N = 2; std::find(ATaken.begin(), ATaken.end(), Name) != ATaken.end(); ++N) {
    const std::string Suffix = "_" + std::to_string(N);
    // Cut from Base each time, so suffixes do not pile up: a 64-byte base keeps 62 bytes before
    // "_2".
    Name = Base.substr(0, std::min(Base.size(), kMaxToolNameBytes - Suffix.size())) + Suffix;
  }
  ATaken.push_back(Name);
  return Name;
}

// A tool in the forms the providers are given, converted once when the server's tools are
// listed (never under the hub's lock, never again at each request).
struct TMcpPreparedTool {
  TMcpTool Tool;
  // The schema as ObjectSchemaOf returns it; Tool.InputSchema stays as the client listed it.
  TJson Schema;
};
using TMcpToolSet = std::shared_ptr<const std::vector<TMcpPreparedTool>>;

namespace {

// Throws EMcpError when the tools in the providers' form pass the server's byte budget.
TMcpToolSet PrepareTools(std::vector<TMcpTool> ATools) {
  auto Out = std::make_shared<std::vector<TMcpPreparedTool>>();
  std::size_t Bytes = 0;
  for (TMcpTool& T : ATools) {
    TMcpPreparedTool P;
    P.Schema = ObjectSchemaOf(T.InputSchema);
    // Counted again although ListTools has a budget, since ObjectSchemaOf may add members. It must
    // come before T is moved from below.
    Bytes += T.Name.size() + T.Description.size() +
             P.Schema.dump(-1, ' ', false, TJson::error_handler_t::replace).size();
    if (Bytes > kMaxMcpToolBytes) throw EMcpError(McpToolsTooLargeText());
    P.Tool = std::move(T);
    Out->push_back(std::move(P));
  }
  return Out;
}

}  // namespace

// Shared by the hub's list, the name table and any call under way, so a server taken out of the
// config lives until its last call returns.
struct TMcpHub::TServer {
  TMcpServerConfig Config;
  std::string LogFile;
  std::mutex CallLock;  // one exchange at a time on the client
  // Null until a start has fully succeeded, and again after a call found the server unusable.
  std::unique_ptr<TMcpClient> Client;
  // Guarded by the hub's mutex.
  TMcpServerState State = TMcpServerState::NotStarted;
  std::string Reason;
  // Replaced whole, never changed in place, so whoever copied the pointer can read on without the
  // lock. It is never null: a failed start leaves an empty set.
  TMcpToolSet Tools = std::make_shared<const std::vector<TMcpPreparedTool>>();
  bool Reported = false;  // its failure was told
  TMcpClock::time_point FailedAt;
};

TMcpHub::TMcpHub(std::string AConfigFile, std::string ALogFolder)
    : FConfigFile(std::move(AConfigFile)), FLogFolder(std::move(ALogFolder)) {}

TMcpHub::~TMcpHub() = default;  // each client's channel ends its server

// Returns what to tell the user, empty when there is nothing. Problems in the config are repeated
// at each call, a failed server is reported once per failed start.
std::string TMcpHub::Prepare(std::stop_token AStop) {
  const TMcpConfig Config = ReadMcpConfig(FConfigFile);
  std::vector<std::shared_ptr<TServer>> Gone, ToStart, ToRelist;
  {
    std::lock_guard Guard(FMutex);
    FProblems = Config.Problems;
    std::vector<std::shared_ptr<TServer>> Kept;
    for (const TMcpServerConfig& C : Config.Servers) {
      // The whole config must be equal, so a changed argument or header means a new server. A
      // matched entry is moved out and left null, hence the test of S, and two identical entries
      // cannot claim the same server.
      auto Same = std::find_if(FServers.begin(), FServers.end(),
                               [&](const auto& S) { return S && S->Config == C; });
      std::shared_ptr<TServer> S;
      if (Same != FServers.end()) {
        S = std::move(*Same);
      } else {
        S = std::make_shared<TServer>();
        S->Config = C;
        // The name becomes part of a file name: "a/b.c" logs to "mcp-a_b_c.log", inside the log
        // folder.
        std::string Safe = C.Name;
        for (char& Ch : Safe)
          if (Ch == '/' || Ch == '\\' || Ch == '.' || static_cast<unsigned char>(Ch) < 0x20)
            Ch = '_';
        S->LogFile = JoinPath(FLogFolder, "mcp-" + Safe + ".log");
        // Off is final for this object: clearing "disabled" changes the config, which makes a new
        // one.
        S->State = C.Disabled ? TMcpServerState::Off : TMcpServerState::NotStarted;
      }
      // One that failed is tried again a while later (a server that was slow to install, a
      // network that came back), not at every turn.
      if (S->State == TMcpServerState::Failed &&
          TMcpClock::now() - S->FailedAt >= kRetryFailedAfter)
        S->State = TMcpServerState::NotStarted;
      if (S->State == TMcpServerState::NotStarted)
        ToStart.push_back(S);
      else if (S->State == TMcpServerState::Connected && S->Client && S->Client->ToolsChanged())
        ToRelist.push_back(S);
      Kept.push_back(std::move(S));
    }
    // Entries still not null matched nothing in the file: their server was removed or its config
    // changed.
    for (auto& S : FServers)
      if (S) Gone.push_back(std::move(S));
    FServers = std::move(Kept);
  }
  Gone.clear();  // ended outside the lock: a stdio server gets a few seconds to leave

  if (!ToStart.empty() || !ToRelist.empty()) {
    if (!ToStart.empty()) CheckAndCreateDirectory(std::string(kProductName));
    // One deadline for all, so several slow servers together take about as long as one.
    const auto Deadline = TMcpClock::now() + FStartLimit;
    std::vector<std::jthread> Starters;
    for (const auto& S : ToStart)
      Starters.emplace_back([this, S, Deadline, AStop] {
        THttpCancelScope Cancel(AStop);
        std::lock_guard Call(S->CallLock);
        TMcpToolSet Tools = std::make_shared<const std::vector<TMcpPreparedTool>>();
        std::string Failure;
        bool Stopped = false;
        try {
          auto Client = std::make_unique<TMcpClient>(
              S->Config.IsHttp() ? OpenHttpChannel(S->Config)
                                 : StartStdioChannel(S->Config, S->LogFile));
          // The inner try is there for FailureDetail: Client is destroyed as the exception leaves
          // the outer block, and the server's last words with it.
          try {
            Client->Initialize(Deadline, AStop);
            Tools = PrepareTools(Client->ListTools(Deadline, AStop));
          } catch (const EMcpError& E) {
            Failure = E.what() + Client->Channel().FailureDetail();
            throw;
          }
          // Stored only once the tools are listed and within budget.
          S->Client = std::move(Client);
        } catch (const EMcpCancelled&) {
          Stopped = true;  // the turn was stopped: the next one tries again
        } catch (const EMcpError& E) {
          // Empty when the channel itself could not be opened, as there was no client to ask for
          // details.
          if (Failure.empty()) Failure = E.what();
        }
        std::lock_guard Guard(FMutex);
        // Stopped is tested first because a cancelled start has filled Failure too, on its way
        // through the inner handler.
        S->State = Stopped           ? TMcpServerState::NotStarted
                   : Failure.empty() ? TMcpServerState::Connected
                                     : TMcpServerState::Failed;
        S->Reason = Stopped ? "" : Failure;
        S->FailedAt = TMcpClock::now();
        S->Tools = std::move(Tools);
        S->Reported = false;
      });
    for (const auto& S : ToRelist)
      Starters.emplace_back([this, S, Deadline, AStop] {
        THttpCancelScope Cancel(AStop);
        std::lock_guard Call(S->CallLock);
        try {
          // Listed and converted before FMutex is taken, so a slow server does not block the rest
          // of the hub.
          auto Tools = PrepareTools(S->Client->ListTools(Deadline, AStop));
          std::lock_guard Guard(FMutex);
          S->Tools = std::move(Tools);
        } catch (const EMcpError&) {
          // The tools stay as they were listed before.
        }
      });
    // Destroying a jthread joins it; the states read below are final only after that.
    Starters.clear();  // joined
  }

  std::lock_guard Guard(FMutex);
  Rebuild();
  std::string Status;
  for (const std::string& P : FProblems) Status += (Status.empty() ? "" : "\n") + P;
  for (const auto& S : FServers) {
    if (S->State != TMcpServerState::Failed || S->Reported) continue;
    S->Reported = true;
    Status += (Status.empty() ? "" : "\n") +
              ("⚠️ MCP 서버 \"" + S->Config.Name + "\"에 연결하지 못했습니다: " + S->Reason);
  }
  return Status;
}

// The caller must hold FMutex. Only connected servers contribute, in the config's order, and
// FExposedOrder doubles as the list of names taken.
void TMcpHub::Rebuild() {
  FExposed.clear();
  FExposedOrder.clear();
  for (const auto& S : FServers) {
    if (S->State != TMcpServerState::Connected) continue;
    for (const TMcpPreparedTool& T : *S->Tools) {
      const std::string Name = McpExposedName(S->Config.Name, T.Tool.Name, FExposedOrder);
      // The tool's address is good only while this very set lives, so the reference is made from
      // both; a relist puts another set in S->Tools.
      FExposed[Name] = {S, TMcpToolRef(S->Tools, &T)};
    }
  }
}

void TMcpHub::AddTools(TOpenAPIToolManager& AManager) const {
  // Taken under the lock, copied into AManager outside it: a server's schemas may be megabytes.
  std::vector<std::pair<std::string, std::pair<std::shared_ptr<TServer>, TMcpToolRef>>> Offered;
  {
    std::lock_guard Guard(FMutex);
    for (const std::string& Name : FExposedOrder) Offered.emplace_back(Name, FExposed.at(Name));
  }
  // Names already in AManager. Exposed names are unique among themselves, so the list need not
  // grow in the loop.
  std::vector<std::string> Taken;
  for (const TOpenAPITool& T : AManager.Tools()) Taken.push_back(T.Name());
  for (const auto& [Name, Entry] : Offered) {
    const auto& [Server, Prepared] = Entry;
    const TMcpTool& Tool = Prepared->Tool;
    if (std::find(Taken.begin(), Taken.end(), Name) != Taken.end()) continue;  // ours first
    AManager
        .AddTool(Name, Tool.Description.empty()
                           ? Server->Config.Name + " 서버의 " + Tool.Name + " 도구"
                           : Tool.Description)
        .SetSchema(Prepared->Schema);
  }
}

std::optional<TMcpRoute> TMcpHub::Route(const std::string& AExposedName) const {
  std::lock_guard Guard(FMutex);
  auto It = FExposed.find(AExposedName);
  if (It == FExposed.end()) return std::nullopt;
  return TMcpRoute{It->second.first->Config.Name, It->second.second->Tool.Name,
                   It->second.second->Tool.ReadOnly, It->second.second->Tool.Title};
}

// Failures come back as text for the model, led by the server's name; a cancellation is thrown on,
// so the turn can end.
std::string TMcpHub::Call(const std::string& AExposedName, const std::string& AArgumentsJSON,
                          std::stop_token AStop) {
  std::shared_ptr<TServer> Server;
  std::string Tool;
  {
    std::lock_guard Guard(FMutex);
    auto It = FExposed.find(AExposedName);
    if (It == FExposed.end()) return std::string(kUnknownMcpToolLead) + AExposedName;
    Server = It->second.first;
    Tool = It->second.second->Tool.Name;
  }
  const std::string Lead = std::string(kMcpServerLead) + Server->Config.Name + "\": ";
  auto Args = ParseJson(AArgumentsJSON.empty() ? "{}" : AArgumentsJSON);
  if (!Args || !Args->is_object()) return Lead + "도구 인자가 JSON 객체가 아닙니다.";
  // Calls to one server queue here. The time limit is computed after the lock is obtained, so
  // waiting does not use it up.
  std::lock_guard Call(Server->CallLock);
  // A call that held the lock before us may have dropped the client.
  if (!Server->Client) return Lead + "연결되어 있지 않습니다.";
  try {
    return McpResultText(
        Server->Client->CallTool(Tool, *Args, TMcpClock::now() + FCallLimit, AStop));
  } catch (const EMcpCancelled&) {
    // The derived classes must be caught before EMcpError, whose handler drops the client. After a
    // stop, a remote error or a time-out the connection is kept, and a late answer is discarded by
    // its id.
    throw;
  } catch (const EMcpRemoteError& E) {
    return Lead + E.what();
  } catch (const EMcpTimeout& E) {
    return Lead + E.what();
  } catch (const EMcpError& E) {
    // The server is gone or unusable: its tools go, and the next turn starts it again.
    const std::string Reason = E.what() + Server->Client->Channel().FailureDetail();
    // Done before FMutex is taken, because ending a server can take seconds, and after Reason has
    // read the channel.
    Server->Client.reset();
    std::lock_guard Guard(FMutex);
    // NotStarted, not Failed, so the next Prepare starts it without the one-minute wait; Rebuild
    // then takes its tools off the table.
    Server->State = TMcpServerState::NotStarted;
    Server->Reason = Reason;
    Rebuild();
    return Lead + Reason;
  }
}

std::vector<TMcpServerStatus> TMcpHub::Status() const {
  std::vector<std::pair<TMcpServerStatus, TMcpToolSet>> Taken;
  {
    std::lock_guard Guard(FMutex);
    // Copies only the pointer to each tool set, which keeps the set alive for the loop below.
    for (const auto& S : FServers)
      Taken.push_back({{S->Config.Name, S->Config.IsHttp(), S->State, S->Reason, {}}, S->Tools});
  }
  // The tools copied outside the lock: their schemas may be megabytes.
  std::vector<TMcpServerStatus> Out;
  for (auto& [Status, Tools] : Taken) {
    for (const TMcpPreparedTool& T : *Tools) Status.Tools.push_back(T.Tool);
    Out.push_back(std::move(Status));
  }
  return Out;
}

}  // namespace kestrill
