// The system's preferred generator (BCryptGenRandom, bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <system_error>

#include "core/Guid.h"

namespace kestrill {

void RandomBytes(std::uint8_t* AOut, std::size_t ACount) {
  while (ACount > 0) {
    // The API takes a 32-bit ULONG count, so a larger size_t is served in pieces of at most 1 MiB:
    // 2.5 MiB takes three calls, the last for half a MiB.
    const ULONG Part = static_cast<ULONG>(std::min<std::size_t>(ACount, 1u << 20));
    const NTSTATUS Status = BCryptGenRandom(nullptr, AOut, Part, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (Status < 0) throw std::system_error(static_cast<int>(Status), std::system_category(), "BCryptGenRandom");
    AOut += Part;
    ACount -= Part;
  }
}

}  // namespace kestrill
