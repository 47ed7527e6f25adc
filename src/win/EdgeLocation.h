// Where Microsoft Edge is installed: the App Paths entry (this user's, then the machine's),
// then the folders Edge installs into.
#pragma once

#include <optional>
#include <string>

namespace kestrill {

// The full path of an msedge.exe that exists, or nullopt.
std::optional<std::wstring> FindEdge();

}  // namespace kestrill
