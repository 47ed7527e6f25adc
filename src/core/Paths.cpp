/*
 * Builds and splits paths as plain text, joining with "/".
 */
#include "core/Paths.h"

namespace kestrill {

std::string GetDataPath() { return JoinPath(GetDocumentsFolder(), kProductName); }

std::string JoinPath(std::string_view AFolder, std::string_view AName) {
  if (AFolder.empty()) return std::string(AName);
  std::string Out(AFolder);
  // A folder that already ends in "/" gets no second one.
  if (Out.back() != '/') Out += '/';
  Out += AName;
  return Out;
}

std::string FileNameOfPath(std::string_view APath) {
  auto Slash = APath.find_last_of("/\\");
  // A path ending in a separator gives the empty text.
  return std::string(Slash == std::string_view::npos ? APath : APath.substr(Slash + 1));
}

}  // namespace kestrill
