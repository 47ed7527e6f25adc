/*
 * Server-name lists live as JSON array text under string settings keys, parsed afresh on each
 * call, so nothing is cached between a read and a change.
 */
#include "mcp/McpSettings.h"

#include <algorithm>

#include "core/JsonPath.h"

namespace kestrill {

std::vector<std::string> ReadServerList(const TConfig& AConfig, const TSettingKey<std::string>& AKey) {
  std::vector<std::string> Names;
  auto Doc = ParseJson(AConfig.Read(AKey, "[]"));
  if (!Doc || !Doc->is_array()) return Names;
  // Non-string elements are skipped: ["a", 3] reads as just "a".
  for (const TJson& N : *Doc)
    if (N.is_string()) Names.push_back(N.get<std::string>());
  return Names;
}

bool ServerListed(const TConfig& AConfig, const TSettingKey<std::string>& AKey,
                  const std::string& AServer) {
  const auto Names = ReadServerList(AConfig, AKey);
  return std::find(Names.begin(), Names.end(), AServer) != Names.end();
}

void SetServerListed(TConfig& AConfig, const TSettingKey<std::string>& AKey,
                     const std::string& AServer, bool AListed) {
  auto Names = ReadServerList(AConfig, AKey);
  const bool Was = std::find(Names.begin(), Names.end(), AServer) != Names.end();
  // No change means no write, so this path cannot fail on an unwritable file.
  if (Was == AListed) return;
  // Removal drops every duplicate: taking "a" from ["a","b","a"] leaves ["b"].
  if (AListed)
    Names.push_back(AServer);
  else
    Names.erase(std::remove(Names.begin(), Names.end(), AServer), Names.end());
  // With replace, invalid UTF-8 in a name becomes U+FFFD; the default handler would throw.
  AConfig.Write(AKey, TJson(Names).dump(-1, ' ', false, TJson::error_handler_t::replace));
}

}  // namespace kestrill
