// Random identifiers from the operating system's generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrill {

// A version-4 UUID as 8-4-4-4-12 upper-case hexadecimal digits, without braces.
std::string NewGuid();

// ACount bytes from the operating system's generator; throws std::system_error when it fails.
void RandomBytes(std::uint8_t* AOut, std::size_t ACount);

}  // namespace kestrill
