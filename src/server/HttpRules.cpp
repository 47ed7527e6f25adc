/*
 * Decides from header and target text whether a request fits this server's address, and prepares
 * the page, policy and library data it serves. The request checks keep no state and depend only on
 * their arguments. The Served functions build their text on first use and keep it in
 * function-local statics, so the returned references stay valid and concurrent first calls build
 * it once. The policy is cut out of the finished page, so the header and the page's own tag agree.
 */
#include "server/HttpRules.h"

#include <stdexcept>

#include "view/ChatPage.h"

namespace kestrill {

// The socket client and the hash the page's policy names it by (built from page/).
extern const char* const kSocketClientScript;
extern const char* const kSocketClientHash;

namespace {

bool IsLoopbackName(std::string_view AText, std::string_view AHead, int APort) {
  for (std::string_view Name : {"127.0.0.1:", "localhost:"}) {
    const std::string Want = std::string(AHead) + std::string(Name) + std::to_string(APort);
    if (AText == Want) return true;
  }
  return false;
}

// Changes the first occurrence only, and throws when there is none, so a reworded page fails
// loudly instead of going out with its old policy.
std::string Replaced(std::string AText, std::string_view AFrom, const std::string& ATo) {
  const std::size_t At = AText.find(AFrom);
  if (At == std::string::npos) throw std::logic_error("the chat page lacks " + std::string(AFrom));
  return AText.replace(At, AFrom.size(), ATo);
}

constexpr std::string_view kPolicyHead = "http-equiv=\"Content-Security-Policy\" content=\"";

}  // namespace

bool HostAllowed(std::string_view AHost, int APort) { return IsLoopbackName(AHost, "", APort); }

bool OriginAllowed(std::string_view AOrigin, int APort) {
  return IsLoopbackName(AOrigin, "http://", APort);
}

std::string CookieName(int APort) { return "kestrill-" + std::to_string(APort); }

// For "a=1; b=2" and name "b", the first pass drops "a=1", the second strips the space before
// "b=2" and returns "2". The first match wins, and a value may itself contain "=".
std::optional<std::string> CookieValue(std::string_view ACookieHeader, std::string_view AName) {
  while (!ACookieHeader.empty()) {
    const std::size_t End = ACookieHeader.find(';');
    std::string_view Pair = ACookieHeader.substr(0, End);
    ACookieHeader =
        End == std::string_view::npos ? std::string_view{} : ACookieHeader.substr(End + 1);
    while (!Pair.empty() && Pair.front() == ' ') Pair.remove_prefix(1);
    const std::size_t Eq = Pair.find('=');
    if (Eq != std::string_view::npos && Pair.substr(0, Eq) == AName)
      return std::string(Pair.substr(Eq + 1));
  }
  return std::nullopt;
}

std::string SessionCookie(int APort, std::string_view ASession) {
  return CookieName(APort) + "=" + std::string(ASession) + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<std::string> OpenToken(std::string_view ATarget) {
  constexpr std::string_view kHead = "/open?t=";
  if (!ATarget.starts_with(kHead)) return std::nullopt;
  const std::string_view Token = ATarget.substr(kHead.size());
  // A returned token excuses a GET from the session server's cookie check, so a target with
  // further parameters or path parts is not taken as one.
  if (Token.find_first_of("&#;/?=") != std::string_view::npos) return std::nullopt;
  return std::string(Token);
}

const std::string& ServedPageHtml() {
  static const std::string Html = [] {
    std::string Page = ChatPageHtml();
    // The page may talk to the server it came from: a relative "self" covers its WebSocket.
    Page = Replaced(std::move(Page), "connect-src 'none'", "connect-src 'self'");
    // The hash goes in front of the sources already listed, which stay in force.
    Page = Replaced(std::move(Page), "script-src ",
                    std::string("script-src '") + kSocketClientHash + "' ");
    // The last "</body>" is taken because script text earlier in the page may contain the same
    // characters.
    const std::size_t End = Page.rfind("</body>");
    // The hash covers every byte between the tags, so nothing may be added there; the newline
    // stays outside.
    const std::string Client = std::string("<script>") + kSocketClientScript + "</script>\n";
    if (End == std::string::npos) return Page + Client;
    return Page.insert(End, Client);
  }();
  return Html;
}

const std::string& ServedPagePolicy() {
  static const std::string Policy = [] {
    const std::string& Page = ServedPageHtml();
    const std::size_t Start = Page.find(kPolicyHead);
    if (Start == std::string::npos) throw std::logic_error("the chat page has no policy");
    const std::size_t From = Start + kPolicyHead.size();
    // Policy keywords use single quotes, so the next double quote ends the attribute.
    const std::size_t To = Page.find('"', From);
    return Page.substr(From, To - From) + "; frame-ancestors 'none'";
  }();
  return Policy;
}

const std::string& ServedLibrariesJson() {
  static const std::string Json = [] {
    std::string Script = ChatPageLibrariesScript();
    constexpr std::string_view kHead = "provideLibraries(";
    // Searching from the end skips parentheses inside the libraries: provideLibraries({"a":1});
    // yields {"a":1}.
    const std::size_t Close = Script.rfind(')');
    if (!Script.starts_with(kHead) || Close == std::string::npos)
      throw std::logic_error("the libraries script has changed its form");
    return Script.substr(kHead.size(), Close - kHead.size());
  }();
  return Json;
}

}  // namespace kestrill
