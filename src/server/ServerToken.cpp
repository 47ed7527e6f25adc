/*
 * Compares two secrets byte by byte, with no early exit at the first mismatch.
 */
#include "server/ServerToken.h"

namespace kestrill {

bool SameSecret(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  // Gathers every differing bit, so it stays zero only when all bytes match.
  unsigned char Diff = 0;
  for (std::size_t I = 0; I < A.size(); ++I) Diff |= static_cast<unsigned char>(A[I] ^ B[I]);
  return Diff == 0;
}

}  // namespace kestrill
