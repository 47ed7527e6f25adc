// Streamable HTTP: every message is a POST; a request's answer comes back as JSON or as an
// event stream holding it (and whatever the server says meanwhile).
#include <deque>

#include "core/TextUtil.h"
#include "mcp/McpChannel.h"

namespace kestrill {
namespace {

using namespace std::chrono_literals;

// Caps connecting only: with 60 seconds left, connecting may take 20 and the reply has what
// remains.
constexpr auto kConnectLimit = 20s;
constexpr auto kCloseLimit = 5s;
// What one reply may bring, event-stream framing and all.
constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;

// Header names match in either case and the first match wins. A header that is absent and one that
// is blank both give "".
std::string HeaderValue(const THttpHeaders& AHeaders, std::string_view AName) {
  for (const auto& [K, V] : AHeaders)
    if (ToLowerAscii(K) == ToLowerAscii(std::string(AName))) return Trim(V);
  return "";
}

// The messages in an event stream's "data" fields, one per event.
void ReadEventStream(std::string_view ABody, std::deque<TJson>& AOut) {
  std::string Data;
  auto Flush = [&] {
    // Several blank lines in a row, or an event with no data, add nothing.
    if (Data.empty()) return;
    // An event whose data is not a JSON object is dropped and the rest of the stream still counts.
    if (auto M = ParseJson(Data); M && M->is_object()) AOut.push_back(std::move(*M));
    Data.clear();
  };
  while (!ABody.empty()) {
    const auto End = ABody.find('\n');
    std::string_view Line = ABody.substr(0, End);
    ABody.remove_prefix(End == std::string_view::npos ? ABody.size() : End + 1);
    // Lines may end in CRLF; without this a blank line would still hold '\r' and no event would
    // end.
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.empty()) {
      Flush();
    } else if (Line.rfind("data:", 0) == 0) {
      Line.remove_prefix(5);
      if (!Line.empty() && Line.front() == ' ') Line.remove_prefix(1);
      // One message may be spread over several "data:" lines, which the format joins with a
      // newline. Other fields, such as "event:" and "id:", are passed over.
      if (!Data.empty()) Data += '\n';
      Data.append(Line);
    }
  }
  // The last event is taken even when no blank line follows it.
  Flush();
}

// Send does the whole exchange and puts the messages of the reply in FQueue; Receive only hands
// them out, in order. Each request must therefore be sent before its answer is asked for.
class THttpChannel : public IMcpChannel {
 public:
  explicit THttpChannel(TMcpServerConfig AServer) : FServer(std::move(AServer)) {}

  ~THttpChannel() override {
    if (FSession.empty()) return;
    try {  // the server may forget us now; failing that, it forgets us in its own time
      THttpClient Http;
      Http.LimitEveryWait(kCloseLimit);
      Http.Delete(FServer.Url, Headers());
    } catch (const std::exception&) {
    }
  }

  void Send(const TJson& AMessage, TMcpClock::time_point ADeadline, std::stop_token AStop) override {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TMcpClock::now());
    // With no time left nothing is sent, and the server never sees the message.
    if (Left.count() <= 0) throw EMcpTimeout("MCP 서버 응답 시간이 초과되었습니다.");
    THttpClient Http;
    Http.SetConnectionTimeout(std::min<std::chrono::milliseconds>(Left, kConnectLimit));
    Http.SetResponseTimeout(Left);
    Http.SetTotalTimeout(Left);
    Http.SetBodyLimit(kMaxReplyBytes);
    // The configured headers never travel to another host.
    Http.SetRedirects(TRedirects::SameOrigin);
    THttpHeaders H = Headers();
    H.emplace_back("Content-Type", "application/json");
    H.emplace_back("Accept", "application/json, text/event-stream");
    THttpResponse R;
    try {
      // Bytes that are not valid UTF-8 are replaced; a plain dump would throw on them.
      R = Http.Post(FServer.Url, AMessage.dump(-1, ' ', false, TJson::error_handler_t::replace), H);
    } catch (const EHttpError& E) {
      if (AStop.stop_requested()) return;  // Receive says so
      // An HTTP timeout may fire slightly early, so a failure within 100 ms of the deadline, say
      // 60 ms before it, counts as a timeout. The kind matters: the hub keeps a server that timed
      // out and lets go of one that failed.
      if (TMcpClock::now() + 100ms >= ADeadline) throw EMcpTimeout("MCP 서버 응답 시간이 초과되었습니다.");
      throw EMcpError(std::string("MCP 서버에 연결할 수 없습니다: ") + E.what());
    }
    // A 404 means a forgotten session only if we had one. The id is cleared first so that the new
    // initialisation goes out without it; a 404 then is an ordinary refusal.
    if (R.StatusCode == 404 && !FSession.empty()) {
      FSession.clear();
      throw EMcpSessionGone("MCP 서버가 세션을 잊었습니다.");
    }
    if (R.StatusCode < 200 || R.StatusCode >= 300) {
      std::string Body = R.Body.substr(0, 300);
      throw EMcpError("MCP 서버가 요청을 거절했습니다 (HTTP " + std::to_string(R.StatusCode) +
                      (Body.empty() ? ")" : "): " + Body));
    }
    // A reply without the header keeps the session we have.
    if (const std::string Session = HeaderValue(R.Headers, "Mcp-Session-Id"); !Session.empty())
      FSession = Session;
    const std::string Type = ToLowerAscii(HeaderValue(R.Headers, "Content-Type"));
    if (Type.rfind("text/event-stream", 0) == 0) {
      ReadEventStream(R.Body, FQueue);
    } else if (!Trim(R.Body).empty()) {
      auto M = ParseJson(R.Body);
      if (!M) throw EMcpError("MCP 서버의 응답이 JSON이 아닙니다.");
      if (M->is_object()) FQueue.push_back(std::move(*M));
      // An array is a batch, and its objects are queued one by one.
      if (M->is_array())
        for (TJson& E : *M)
          if (E.is_object()) FQueue.push_back(std::move(E));
    }
  }

  std::optional<TJson> Receive(TMcpClock::time_point, std::stop_token AStop) override {
    // The stop is tested before the queue: a stopped Send returns with nothing queued, and that
    // must read as a stop, not as a server that failed to answer.
    if (AStop.stop_requested()) return std::nullopt;
    // Send has already read the whole reply, so waiting could bring nothing more; that is also why
    // the deadline is not used.
    if (FQueue.empty()) throw EMcpError("MCP 서버가 답 없이 응답을 끝냈습니다.");
    TJson M = std::move(FQueue.front());
    FQueue.pop_front();
    return M;
  }

  void SetProtocolVersion(const std::string& AVersion) override { FVersion = AVersion; }

 private:
  THttpHeaders Headers() const {
    // A copy, so the session and version never enter the configured headers.
    THttpHeaders H = FServer.Headers;
    if (!FSession.empty()) H.emplace_back("Mcp-Session-Id", FSession);
    if (!FVersion.empty()) H.emplace_back("MCP-Protocol-Version", FVersion);
    return H;
  }

  TMcpServerConfig FServer;
  std::string FSession;
  std::string FVersion;
  std::deque<TJson> FQueue;
};

}  // namespace

std::unique_ptr<IMcpChannel> OpenHttpChannel(const TMcpServerConfig& AServer) {
  return std::make_unique<THttpChannel>(AServer);
}

}  // namespace kestrill
