#include "win/LaunchText.h"

namespace kestrill {

std::string FileUrlFromWindowsPath(std::string_view APath) {
  std::string Path(APath);
  for (char& C : Path)
    if (C == '\\') C = '/';
  std::string Out = "file://";
  std::size_t From = 0;
  if (Path.starts_with("//")) {
    From = 2;  // a share: its host takes the place of the empty one
  } else {
    Out += '/';
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t I = From; I < Path.size(); ++I) {
    const auto U = static_cast<unsigned char>(Path[I]);
    const bool Plain = (U >= 'A' && U <= 'Z') || (U >= 'a' && U <= 'z') || (U >= '0' && U <= '9') ||
                       U == '-' || U == '.' || U == '_' || U == '~' || U == '/';
    const bool DriveColon = From == 0 && I == 1 && U == ':';
    if (Plain || DriveColon) {
      Out += static_cast<char>(U);
    } else {
      Out += '%';
      Out += kHex[U >> 4];
      Out += kHex[U & 15];
    }
  }
  return Out;
}

std::string QuoteWindowsArgument(std::string_view AArgument) {
  if (!AArgument.empty() && AArgument.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(AArgument);
  std::string Out = "\"";
  std::size_t Backslashes = 0;
  for (const char C : AArgument) {
    if (C == '\\') {
      ++Backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote.
    Out.append(C == '"' ? Backslashes * 2 + 1 : Backslashes, '\\');
    Backslashes = 0;
    Out += C;
  }
  Out.append(Backslashes * 2, '\\');  // before the closing quote
  Out += '"';
  return Out;
}

std::string EdgeCommandLine(std::string_view AEdge, std::string_view AUrl,
                            std::string_view AProfile) {
  // App mode gives the window its own taskbar entry and no browser chrome; a profile of its own
  // keeps the session cookie and the window's size apart from the user's browsing.
  return QuoteWindowsArgument(AEdge) + " " + QuoteWindowsArgument("--app=" + std::string(AUrl)) +
         " " + QuoteWindowsArgument("--user-data-dir=" + std::string(AProfile)) +
         " --no-first-run --no-default-browser-check";
}

}  // namespace kestrill
