#include "core/PathText.h"

namespace kestrill {

// std::u8string is what path reads and writes as UTF-8 on every system, so neither function
// needs to know which one it runs on.
std::filesystem::path PathFromUtf8(std::string_view AText) {
  return std::filesystem::path(std::u8string(AText.begin(), AText.end()));
}

std::string Utf8FromPath(const std::filesystem::path& APath) {
  const std::u8string Text = APath.u8string();
  return std::string(reinterpret_cast<const char*>(Text.data()), Text.size());
}

}  // namespace kestrill
