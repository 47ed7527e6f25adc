// Opens a window of the program in the browser: Edge in app mode on a redirect page written for
// the one-time address (so that the token is on no command line), or, without Edge, the default
// browser on the same page, which says so once.
#pragma once

#include <string>
#include <vector>

namespace kestrill {

class TWindowOpener {
 public:
  TWindowOpener() = default;
  // The redirect pages go with the program: by then every browser has read its own.
  ~TWindowOpener();
  TWindowOpener(const TWindowOpener&) = delete;
  TWindowOpener& operator=(const TWindowOpener&) = delete;

  // Throws std::runtime_error with a Korean text when no browser could be started.
  void Open(const std::string& AAddress);

 private:
  std::vector<std::string> FRedirectFolders;
};

}  // namespace kestrill
