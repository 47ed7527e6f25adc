// Secrets of one run of the local server: the one-time token and the session cookie, drawn from
// the operating system's random source, and a comparison that takes as long for any guess.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrill {

// ABytes random bytes from the system as lower-case hex; throws std::runtime_error when the
// system gives none (a secret must never fall back to something guessable).
std::string RandomHex(std::size_t ABytes);

// Whether A equals B, in a time that depends only on their lengths.
bool SameSecret(std::string_view A, std::string_view B);

}  // namespace kestrill
