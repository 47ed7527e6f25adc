/*
 * Fills the caller's buffer with kernel random bytes, looping because one call may return fewer
 * than asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/Guid.h"

namespace kestrill {

void RandomBytes(std::uint8_t* AOut, std::size_t ACount) {
  std::size_t Got = 0;
  while (Got < ACount) {
    ssize_t N = getrandom(AOut + Got, ACount - Got, 0);
    if (N < 0) {
      // A signal interrupted the call; nothing was written, so ask again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    Got += static_cast<std::size_t>(N);
  }
}

}  // namespace kestrill
