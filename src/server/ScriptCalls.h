// The view bridge's scripts as data: the page behind a socket runs no code it is sent, so each
// script becomes the page function it calls and that call's arguments.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kestrill {

// AScript (one call such as `appendChat(true, "id", "t");`, a replay of such calls, or the two
// page statements the bridge uses) as a JSON array of {"fn": name, "args": [...]}; nullopt for
// anything else.
std::optional<nlohmann::ordered_json> ScriptCalls(std::string_view AScript);

}  // namespace kestrill
