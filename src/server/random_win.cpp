/*
 * Fills a buffer from the system's preferred generator in one call and spells it as hex.
 */
#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

#include <stdexcept>
#include <vector>

#include "server/ServerToken.h"

namespace kestrill {

std::string RandomHex(std::size_t ABytes) {
  std::vector<unsigned char> Bytes(ABytes);
  // With this flag the algorithm handle must be null. Zero means success; anything else throws
  // before any text is built.
  if (BCryptGenRandom(nullptr, Bytes.data(), static_cast<ULONG>(Bytes.size()),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw std::runtime_error("no random bytes from the system");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char B : Bytes) {
    // High four bits first: 0x3F becomes "3f".
    Out += kHex[B >> 4];
    Out += kHex[B & 15];
  }
  return Out;
}

}  // namespace kestrill
