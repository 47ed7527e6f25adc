// The MCP choices kept in the settings file: lists of server names.
#pragma once

#include <string>
#include <vector>

#include "core/Config.h"

namespace kestrill {

// The names a list key holds (none when absent or unreadable).
std::vector<std::string> ReadServerList(const TConfig& AConfig, const TSettingKey<std::string>& AKey);
bool ServerListed(const TConfig& AConfig, const TSettingKey<std::string>& AKey,
                  const std::string& AServer);
// Adds or removes AServer; throws EIniFileException when the file cannot be written.
void SetServerListed(TConfig& AConfig, const TSettingKey<std::string>& AKey,
                     const std::string& AServer, bool AListed);

}  // namespace kestrill
