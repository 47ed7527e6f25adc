/*
 * Fills 16 bytes through RandomBytes, then sets the version and variant bits before writing them
 * out as hexadecimal.
 */
#include "core/Guid.h"

#include <array>

namespace kestrill {

std::string NewGuid() {
  std::array<std::uint8_t, 16> B{};
  RandomBytes(B.data(), B.size());
  // The low four bits stay random: 0xA7 becomes 0x47.
  B[6] = static_cast<std::uint8_t>((B[6] & 0x0F) | 0x40);  // version 4
  B[8] = static_cast<std::uint8_t>((B[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string Out;
  // 32 digits plus four dashes.
  Out.reserve(36);
  for (std::size_t I = 0; I < B.size(); ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) Out += '-';
    Out += kHex[B[I] >> 4];
    Out += kHex[B[I] & 0x0F];
  }
  return Out;
}

}  // namespace kestrill
