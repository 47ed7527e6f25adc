/*
 * Turns the text of mcp.json into server settings and back. Reading goes from the file's bytes to
 * a JSON document and then entry by entry; an entry that cannot be used adds a line to Problems
 * while the others are kept, and nothing here throws on purpose. Writing goes the other way and
 * leaves out whatever is empty, so that the result can be read again by the same rules.
 */
#include "mcp/McpConfig.h"

#include "core/FileIO.h"
#include "core/JsonPath.h"
#include "core/Paths.h"

namespace kestrill {
namespace {

// The largest configuration read: anything bigger is not a hand-written server list.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

std::string Quoted(const std::string& AName) { return "\"" + AName + "\""; }

// AValue's strings; false when it is not an array of strings.
bool Strings(const TJson& AValue, std::vector<std::string>& AOut) {
  if (!AValue.is_array()) return false;
  for (const TJson& E : AValue) {
    // Strings taken before the bad element stay in AOut. That does no harm to the list, as
    // ReadServer then reports a problem and ParseMcpConfig drops the whole entry; StringMap works
    // the same way.
    if (!E.is_string()) return false;
    AOut.push_back(E.get<std::string>());
  }
  return true;
}

// AValue's members with text values; false when it is not an object of strings.
bool StringMap(const TJson& AValue, std::vector<std::pair<std::string, std::string>>& AOut) {
  if (!AValue.is_object()) return false;
  for (const auto& [Key, Value] : AValue.items()) {
    if (!Value.is_string()) return false;
    AOut.emplace_back(Key, Value.get<std::string>());
  }
  return true;
}

// One entry; the problem in Korean when it cannot be used.
std::string ReadServer(const std::string& AName, const TJson& AEntry, TMcpServerConfig& AOut) {
  // The returned text is the verdict: empty means AOut is usable, anything else means it may be
  // half filled and must be dropped.
  const std::string Lead = "MCP 서버 " + Quoted(AName) + ": ";
  if (!AEntry.is_object()) return Lead + "설정이 객체가 아닙니다.";
  AOut.Name = AName;
  if (auto It = AEntry.find("disabled"); It != AEntry.end()) {
    if (!It->is_boolean()) return Lead + "\"disabled\"는 true 또는 false여야 합니다.";
    AOut.Disabled = It->get<bool>();
  }
  const auto Command = AEntry.find("command");
  const auto Url = AEntry.find("url");
  // The two sides are equal when both keys are absent or both are present, and either case is
  // refused. From here on exactly one of them exists.
  if ((Command == AEntry.end()) == (Url == AEntry.end()))
    return Lead + "\"command\"와 \"url\" 중 하나만 있어야 합니다.";
  if (Url != AEntry.end()) {
    if (!Url->is_string() || Url->get<std::string>().empty())
      return Lead + "\"url\"이 비어 있거나 문자열이 아닙니다.";
    AOut.Url = Url->get<std::string>();
    if (AOut.Url.rfind("http://", 0) != 0 && AOut.Url.rfind("https://", 0) != 0)
      return Lead + "\"url\"은 http:// 또는 https://로 시작해야 합니다.";
    if (auto It = AEntry.find("headers"); It != AEntry.end() && !StringMap(*It, AOut.Headers))
      return Lead + "\"headers\"는 문자열 값의 객체여야 합니다.";
    // An HTTP entry is complete here; "args", "env" or "cwd" beside a "url" are neither read nor
    // reported.
    return "";
  }
  if (!Command->is_string() || Command->get<std::string>().empty())
    return Lead + "\"command\"가 비어 있거나 문자열이 아닙니다.";
  AOut.Command = Command->get<std::string>();
  // An absent key is fine and leaves the list empty; only a present one of the wrong shape is a
  // problem.
  if (auto It = AEntry.find("args"); It != AEntry.end() && !Strings(*It, AOut.Args))
    return Lead + "\"args\"는 문자열의 배열이어야 합니다.";
  if (auto It = AEntry.find("env"); It != AEntry.end() && !StringMap(*It, AOut.Env))
    return Lead + "\"env\"는 문자열 값의 객체여야 합니다.";
  if (auto It = AEntry.find("cwd"); It != AEntry.end()) {
    if (!It->is_string()) return Lead + "\"cwd\"는 문자열이어야 합니다.";
    AOut.Cwd = It->get<std::string>();
  }
  return "";
}

}  // namespace

std::string McpConfigPath() { return JoinPath(GetDataPath(), "mcp.json"); }

TMcpConfig ParseMcpConfig(std::string_view AText) {
  TMcpConfig Config;
  auto Doc = ParseJson(AText);
  if (!Doc || !Doc->is_object()) {
    Config.Problems.push_back("mcp.json을 읽을 수 없습니다: 올바른 JSON 객체가 아닙니다.");
    return Config;
  }
  auto Servers = Doc->find("mcpServers");
  // A file without "mcpServers" is valid and simply names no servers.
  if (Servers == Doc->end()) return Config;
  if (!Servers->is_object()) {
    Config.Problems.push_back("mcp.json의 \"mcpServers\"가 객체가 아닙니다.");
    return Config;
  }
  for (const auto& [Name, Entry] : Servers->items()) {
    if (Name.empty()) {
      Config.Problems.push_back("mcp.json에 이름이 빈 서버가 있습니다.");
      continue;
    }
    // Made anew for each entry, so nothing from a refused one carries over into the next.
    TMcpServerConfig Server;
    if (std::string Problem = ReadServer(Name, Entry, Server); !Problem.empty())
      Config.Problems.push_back(std::move(Problem));
    else
      Config.Servers.push_back(std::move(Server));
  }
  return Config;
}

TMcpConfig ReadMcpConfig(const std::string& AFileName) {
  TFileBytes File = ReadFileUpTo(AFileName, kMaxConfigBytes);
  if (File.Status == TReadStatus::Missing) return {};
  if (File.Status != TReadStatus::Ok) {
    TMcpConfig Config;
    // The limit is 1 << 20, or 1048576 bytes, which the message calls 1MB; the two must change
    // together.
    Config.Problems.push_back(File.Status == TReadStatus::TooLarge
                                  ? "mcp.json이 너무 큽니다 (1MB 초과)."
                                  : "mcp.json을 읽을 수 없습니다.");
    return Config;
  }
  return ParseMcpConfig(File.Bytes);
}

std::string FormatMcpConfig(const std::vector<TMcpServerConfig>& AServers) {
  TJson Servers = TJson::object();
  for (const TMcpServerConfig& S : AServers) {
    TJson Entry = TJson::object();
    // A non-empty Url decides the shape: Command, Args, Env and Cwd are then not written, which
    // keeps to the rule that an entry has only one of "url" and "command".
    if (S.IsHttp()) {
      Entry["url"] = S.Url;
      if (!S.Headers.empty()) {
        TJson Headers = TJson::object();
        for (const auto& [K, V] : S.Headers) Headers[K] = V;
        Entry["headers"] = Headers;
      }
    } else {
      Entry["command"] = S.Command;
      if (!S.Args.empty()) Entry["args"] = S.Args;
      if (!S.Env.empty()) {
        TJson Env = TJson::object();
        for (const auto& [K, V] : S.Env) Env[K] = V;
        Entry["env"] = Env;
      }
      if (!S.Cwd.empty()) Entry["cwd"] = S.Cwd;
    }
    if (S.Disabled) Entry["disabled"] = true;
    // Names are keys, so of two servers with the same name the later one replaces the earlier.
    Servers[S.Name] = Entry;
  }
  // The text is built from AServers alone: other members an existing file may have had beside
  // "mcpServers" are not in it.
  return TJson{{"mcpServers", Servers}}.dump(2) + "\n";
}

}  // namespace kestrill
