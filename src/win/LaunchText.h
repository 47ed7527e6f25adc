// The texts the Windows program hands to the system when it opens a window: the file address of
// the redirect page and Edge's command line. Plain functions of UTF-8 text, so they are checked
// on every system.
#pragma once

#include <string>
#include <string_view>

namespace kestrill {

// "file:///C:/Users/%EA%B9%80/open.html" for "C:\Users\김\open.html" ("file://host/share/..."
// for "\\host\share\..."): every byte but letters, digits, "-._~/" and the drive's ":" escaped.
std::string FileUrlFromWindowsPath(std::string_view APath);

// AArgument as one argument of a Windows command line, read back whole by CommandLineToArgvW and
// by the C runtime (quoted when it holds a blank or a quote, its backslashes doubled before one).
std::string QuoteWindowsArgument(std::string_view AArgument);

// Edge's command line for one app window on AUrl with its own profile folder AProfile (the
// program itself first, quoted).
std::string EdgeCommandLine(std::string_view AEdge, std::string_view AUrl,
                            std::string_view AProfile);

}  // namespace kestrill
