// Our text is UTF-8 in std::string, file paths included. std::filesystem::path built from a
// std::string takes it in the system's narrow encoding, which on Windows is the ANSI code page,
// not UTF-8: a Korean file name would be mangled there (or throw). Every path between our text
// and std::filesystem goes through these two instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrill {

// The path named by the UTF-8 text AText. On Windows, text that is not valid UTF-8 throws
// std::filesystem::filesystem_error; elsewhere the bytes are taken as they are.
std::filesystem::path PathFromUtf8(std::string_view AText);

// APath as UTF-8 text (Windows: its separators as stored, "\" included).
std::string Utf8FromPath(const std::filesystem::path& APath);

}  // namespace kestrill
