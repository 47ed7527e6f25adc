// The Qt shell's way past the one-time address: it redeems the token itself, over loopback and
// never through a proxy, and hands the view the session cookie, so the view loads the page at
// once instead of first a page that moves on to it.
#pragma once

#include <string>

namespace kestrill {

// Visits AAddress ("http://127.0.0.1:PORT/open?t=TOKEN") and returns the Set-Cookie header it
// answers with; throws std::runtime_error when the server refuses it or cannot be reached.
std::string RedeemOpenAddress(const std::string& AAddress);

}  // namespace kestrill
