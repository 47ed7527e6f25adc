/*
 * Fills a buffer from getrandom and spells each byte as two hex digits.
 */
#include <sys/random.h>

#include <stdexcept>
#include <vector>

#include "server/ServerToken.h"

namespace kestrill {

std::string RandomHex(std::size_t ABytes) {
  std::vector<unsigned char> Bytes(ABytes);
  std::size_t Got = 0;
  while (Got < ABytes) {
    // getrandom may give fewer bytes than asked for, so each turn asks for the rest behind the Got
    // already there.
    const ssize_t N = getrandom(Bytes.data() + Got, ABytes - Got, 0);
    if (N < 0) throw std::runtime_error("no random bytes from the system");
    Got += static_cast<std::size_t>(N);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Out;
  for (unsigned char B : Bytes) {
    // High four bits first: 0xA7 becomes "a7".
    Out += kHex[B >> 4];
    Out += kHex[B & 15];
  }
  return Out;
}

}  // namespace kestrill
