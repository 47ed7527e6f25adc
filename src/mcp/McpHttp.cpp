// Streamable HTTP: every message is a POST; a request's answer comes back as JSON or as an
// event stream holding it (and whatever the server says meanwhile).
#include <cstdint>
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

// An event stream read as it arrives: each event's "data" lines, joined, handed on when the
// blank line that ends the event comes (or the stream ends).
class TEventStream {
 public:
  template <class F>
  void Feed(std::string_view AChunk, F&& AOnEvent) {
    while (!AChunk.empty()) {
      const auto End = AChunk.find('\n');
      FLine.append(AChunk.substr(0, End));
      if (End == std::string_view::npos) return;
      AChunk.remove_prefix(End + 1);
      Line(AOnEvent);
      FLine.clear();
    }
  }
  template <class F>
  void Finish(F&& AOnEvent) {
    if (!FLine.empty()) Line(AOnEvent);
    FLine.clear();
    Flush(AOnEvent);
  }

 private:
  template <class F>
  void Line(F& AOnEvent) {
    std::string_view L = FLine;
    if (!L.empty() && L.back() == '\r') L.remove_suffix(1);
    if (L.empty()) {
      Flush(AOnEvent);
    } else if (L.rfind("data:", 0) == 0) {
      L.remove_prefix(5);
      if (!L.empty() && L.front() == ' ') L.remove_prefix(1);
      if (FHasData) FData += '\n';
      FData.append(L);
      FHasData = true;
    }
  }
  template <class F>
  void Flush(F& AOnEvent) {
    if (!FHasData) return;
    std::string Data = std::move(FData);
    FData.clear();
    FHasData = false;
    AOnEvent(Data);
  }

  std::string FLine;
  std::string FData;
  bool FHasData = false;
};

// True when AMessage answers the request whose id is AId (a number, or its text).
bool Answers(const TJson& AMessage, const TJson& AId) {
  if (AId.is_null() || AMessage.contains("method")) return false;
  auto Id = AMessage.find("id");
  if (Id == AMessage.end()) return false;
  return *Id == AId || (Id->is_string() && AId.is_number_integer() &&
                        Id->get<std::string>() == std::to_string(AId.get<std::int64_t>()));
}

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

  void Send(const TJson& AMessage, TMcpClock::time_point ADeadline,
            std::stop_token AStop) override {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TMcpClock::now());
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
    // A request's answer is taken as soon as its event arrives: a server may keep the stream
    // open afterwards (keep-alives, later notifications) until our time runs out.
    const TJson Wanted = AMessage.contains("method") ? AMessage.value("id", TJson()) : TJson();
    TEventStream Events;
    std::optional<bool> Streamed;  // known with the first piece of the body
    bool Answered = false;
    auto OnEvent = [&](const std::string& AData) { Answered |= Take(AData, Wanted); };
    Http.SetReplyObserver(
        [&](std::string_view APiece, const THttpResponse& AReply) {
          if (!Streamed)
            Streamed = AReply.StatusCode >= 200 && AReply.StatusCode < 300 &&
                       ToLowerAscii(HeaderValue(AReply.Headers, "Content-Type"))
                               .rfind("text/event-stream", 0) == 0;
          if (*Streamed) Events.Feed(APiece, OnEvent);
          if (Answered) throw EHttpReplyComplete();
        },
        /*AKeepBody=*/true);
    THttpResponse R;
    try {
      R = Http.Post(FServer.Url, AMessage.dump(-1, ' ', false, TJson::error_handler_t::replace), H);
      if (Streamed.value_or(false)) Events.Finish(OnEvent);
    } catch (EHttpReplyComplete& Done) {
      R = std::move(Done.Reply);
    } catch (const EHttpError& E) {
      if (AStop.stop_requested()) return;  // Receive says so
      if (TMcpClock::now() + 100ms >= ADeadline)
        throw EMcpTimeout("MCP 서버 응답 시간이 초과되었습니다.");
      throw EMcpError(std::string("MCP 서버에 연결할 수 없습니다: ") + E.what());
    }
    if (R.StatusCode == 404 && !FSession.empty()) {
      FSession.clear();
      throw EMcpSessionGone("MCP 서버가 세션을 잊었습니다.");
    }
    if (R.StatusCode < 200 || R.StatusCode >= 300) {
      std::string Body = R.Body.substr(0, 300);
      throw EMcpError("MCP 서버가 요청을 거절했습니다 (HTTP " + std::to_string(R.StatusCode) +
                      (Body.empty() ? ")" : "): " + Body));
    }
    if (const std::string Session = HeaderValue(R.Headers, "Mcp-Session-Id"); !Session.empty())
      FSession = Session;
    if (Streamed.value_or(false) || Trim(R.Body).empty()) return;
    std::string Why;
    auto M = ParseJson(R.Body, kMcpMessageLimits, &Why);
    if (!M)
      throw EMcpError(Why.empty() ? "MCP 서버의 응답이 JSON이 아닙니다." : McpRefusedText(Why));
    if (M->is_object()) Queue(std::move(*M), true);
    if (M->is_array())
      for (TJson& E : *M)
        if (E.is_object()) {
          const bool Answer = Answers(E, Wanted);
          Queue(std::move(E), Answer);
        }
  }

  std::optional<TJson> Receive(TMcpClock::time_point, std::stop_token AStop) override {
    if (AStop.stop_requested()) return std::nullopt;
    if (FQueue.empty()) throw EMcpError("MCP 서버가 답 없이 응답을 끝냈습니다.");
    TJson M = std::move(FQueue.front().first);
    FQueuedBytes -= FQueue.front().second;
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

  // One event's message, queued when it is a JSON object; true when it answers AWanted.
  // Throws EMcpError for JSON we refuse to read: it may have been the answer.
  bool Take(const std::string& AData, const TJson& AWanted) {
    std::string Why;
    auto M = ParseJson(AData, kMcpMessageLimits, &Why);
    // Only an object can be a message: any other JSON refused is dropped like the rest.
    if (!M && !Why.empty() && AData.find_first_not_of(" \t\r\n") == AData.find('{'))
      throw EMcpError(McpRefusedText(Why));
    if (!M || !M->is_object()) return false;
    const bool Answer = Answers(*M, AWanted);
    Queue(std::move(*M), Answer);
    return Answer;
  }
  // Past what the waiting messages may hold, a flood loses what does not fit; an answer is
  // always kept (one message is bounded by itself).
  void Queue(TJson AMessage, bool AAnswer = false) {
    const std::size_t Bytes = JsonFootprint(AMessage);
    if (!AAnswer && FQueuedBytes + Bytes > kMaxMcpQueuedBytes) return;
    FQueue.emplace_back(std::move(AMessage), Bytes);
    FQueuedBytes += Bytes;
  }

  TMcpServerConfig FServer;
  std::string FSession;
  std::string FVersion;
  std::deque<std::pair<TJson, std::size_t>> FQueue;  // message, what it holds in memory
  std::size_t FQueuedBytes = 0;
};

}  // namespace

std::unique_ptr<IMcpChannel> OpenHttpChannel(const TMcpServerConfig& AServer) {
  return std::make_unique<THttpChannel>(AServer);
}

}  // namespace kestrill
