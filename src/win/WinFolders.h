// The Windows program's own places: this user's security identifier (which names the
// one-instance mutex and the pipe only this user may open) and its folder under %LOCALAPPDATA%.
#pragma once

#include <string>

namespace kestrill {

// "S-1-5-21-…" of the user running this process; throws std::runtime_error without one.
std::wstring CurrentUserSid();

// %LOCALAPPDATA%\Kestrill, made when it is missing (the Edge profile and the notes kept there).
std::wstring LocalProgramFolder();

}  // namespace kestrill
