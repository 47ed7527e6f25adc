// `kestrill --browser`: the engine and the local server, with the window opened in the user's
// browser. The browser is handed the redirect file's path, never the address with its token.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrill {

// Serves until SIGINT or SIGTERM, or until the browser's last window has been gone for
// AGrace (a reload closes its socket and opens another at once); then closes as the window's
// close does. The exit status.
int RunBrowser(std::ostream& AOut, std::ostream& AErr,
               std::chrono::milliseconds AGrace = std::chrono::seconds(5));

// The command that opens AFile: $BROWSER when it names one (its first entry of a list joined by
// ':', split at spaces, "%s" standing for the file or the file appended), otherwise xdg-open.
std::vector<std::string> BrowserCommand(const char* ABrowser, const std::string& AFile);

}  // namespace kestrill
