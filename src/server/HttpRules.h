// What the local server accepts from a request, as plain functions of its headers: the host it
// names, the origin it comes from, the session cookie it carries; and the page as it is served.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrill {

// "127.0.0.1:PORT" or "localhost:PORT" exactly: any other name is a page that had a name of its
// own resolve to this machine (DNS rebinding).
bool HostAllowed(std::string_view AHost, int APort);

// "http://127.0.0.1:PORT" or "http://localhost:PORT" exactly: every other page, other ports of
// 127.0.0.1 included, is someone else's.
bool OriginAllowed(std::string_view AOrigin, int APort);

// The session cookie's name: browsers share cookies between the ports of one host, so each run
// names its own.
std::string CookieName(int APort);

// The value of cookie AName in a Cookie header ("a=1; b=2"); nullopt when it is not there.
std::optional<std::string> CookieValue(std::string_view ACookieHeader, std::string_view AName);

// The Set-Cookie value for a session: readable by no script, sent by no other site.
std::string SessionCookie(int APort, std::string_view ASession);

// The token of "/open?t=TOKEN" (only that query), nullopt for any other target.
std::optional<std::string> OpenToken(std::string_view ATarget);

// The chat page as the server hands it out: the socket client and the input bar in it, and a
// policy that lets the page talk to its own server and nowhere else.
const std::string& ServedPageHtml();

// The page's own Content-Security-Policy with "frame-ancestors 'none'" (which only a header can
// carry), for the header of every answer.
const std::string& ServedPagePolicy();

// The JSON object of the libraries the page takes after it has loaded (provideLibraries).
const std::string& ServedLibrariesJson();

}  // namespace kestrill
