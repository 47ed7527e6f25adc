// `kestrill --serve`: the engine and the local server without a window of ours. The one-time
// address goes to standard output, and the run serves until it is interrupted.
#pragma once

#include <iosfwd>
#include <string>

namespace kestrill {

// Serves until SIGINT or SIGTERM, then closes as the window's close does (the running turn
// stopped, the open chat saved). The exit status.
int RunServe(std::ostream& AOut, std::ostream& AErr);

// Writes, in a new folder of the temporary folder that only this user may enter, a page that
// moves on to AAddress at once, so that a browser can be started on it without the token on
// its command line; the file's path.
std::string WriteRedirectFile(const std::string& AAddress);

}  // namespace kestrill
