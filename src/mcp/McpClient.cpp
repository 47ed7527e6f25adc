/*
 * Speaks JSON-RPC 2.0 to one MCP server over a channel: a request gets a fresh id, then the
 * calling thread reads messages until the one with that id comes, answering the server's own
 * requests on the way. Initialize comes first, as it settles the protocol version the channel is
 * told; listing and calling tools go through Request, which opens a new session and repeats the
 * request once when the server forgot the old one. Failures are told apart by their class under
 * EMcpError. Nothing here locks, so callers must keep to one exchange at a time.
 */
#include "mcp/McpClient.h"

#include <algorithm>

#include "agent/ToolFailure.h"
#include "core/HttpClient.h"

namespace kestrill {
namespace {

using namespace std::chrono_literals;

// Pages of tools/list read at most, and tools kept at most: a server cannot make us loop.
constexpr int kMaxToolPages = 50;
// Tools past this number are left out without an error, while passing the byte budget makes the
// whole listing fail.
constexpr std::size_t kMaxTools = 500;
// Time allowed for a message that needs no answer.
constexpr auto kNotifyLimit = 2s;

TJson Envelope() { return TJson{{"jsonrpc", "2.0"}}; }

// A message with "method" is a request or notification of the server's, whose ids are its own and
// may equal ours, so it is never taken for an answer. For id 7 both 7 and "7" match; a null id
// does not.
bool IsOurs(const TJson& AMessage, std::int64_t AId) {
  auto Id = AMessage.find("id");
  if (Id == AMessage.end() || AMessage.contains("method")) return false;
  if (Id->is_number_integer()) return Id->get<std::int64_t>() == AId;
  return Id->is_string() && Id->get<std::string>() == std::to_string(AId);
}

// {"code": -32602, "message": "bad"} becomes "MCP 서버 오류: bad (-32602)"; an error that is not an
// object still gives a sentence, without a code.
std::string ErrorText(const TJson& AError) {
  std::string Text = AError.is_object() ? JsonPathTextOr(AError, "message", "") : "";
  if (Text.empty()) Text = "알 수 없는 오류";
  if (AError.is_object() && AError.contains("code") && AError["code"].is_number_integer())
    Text += " (" + std::to_string(AError["code"].get<long long>()) + ")";
  return "MCP 서버 오류: " + Text;
}

}  // namespace

std::string McpToolsTooLargeText() {
  return "MCP 서버의 도구 목록이 너무 큽니다 (설명과 스키마를 합쳐 최대 " +
         std::to_string(kMaxMcpToolBytes >> 20) + " MB).";
}

TMcpClient::TMcpClient(std::unique_ptr<IMcpChannel> AChannel) : FChannel(std::move(AChannel)) {}

// The send gets two seconds or what is left until ADeadline, whichever is shorter. Null AParams
// leaves "params" out instead of sending null.
void TMcpClient::Notify(const std::string& AMethod, TJson AParams,
                        TMcpClock::time_point ADeadline) {
  TJson M = Envelope();
  M["method"] = AMethod;
  if (!AParams.is_null()) M["params"] = std::move(AParams);
  FChannel->Send(M, std::min(ADeadline, TMcpClock::now() + kNotifyLimit), {});
}

void TMcpClient::HandleOther(const TJson& AMessage, TMcpClock::time_point ADeadline) {
  auto Method = AMessage.find("method");
  if (Method == AMessage.end() || !Method->is_string()) return;  // another id's answer: dropped
  if (!AMessage.contains("id")) {
    if (*Method == "notifications/tools/list_changed") FToolsChanged = true;
    return;
  }
  // The server's id goes back as it came, number or text, so that it can match the reply. Unknown
  // methods are answered too, or the server could wait for us forever.
  TJson Reply = Envelope();
  Reply["id"] = AMessage["id"];
  if (*Method == "ping")
    Reply["result"] = TJson::object();
  else
    Reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  // A reply that fails to go out must not end the request we are in the middle of: RequestOnce
  // goes on waiting for its own answer.
  try {
    FChannel->Send(Reply, std::min(ADeadline, TMcpClock::now() + kNotifyLimit), {});
  } catch (const EMcpError&) {
  }
}

TJson TMcpClient::RequestOnce(const std::string& AMethod, const TJson& AParams,
                              TMcpClock::time_point ADeadline, std::stop_token AStop) {
  // Ids are not reused, even across sessions, so a late answer to a request already given up
  // matches no later one and HandleOther drops it.
  const std::int64_t Id = ++FNextId;
  TJson M = Envelope();
  M["id"] = Id;
  M["method"] = AMethod;
  if (!AParams.is_null()) M["params"] = AParams;
  FChannel->Send(M, ADeadline, AStop);
  for (;;) {
    std::optional<TJson> Message = FChannel->Receive(ADeadline, AStop);
    if (!Message) {
      // Read once, before the notice is sent: a stop arriving during that send would otherwise
      // make the reason told to the server differ from the exception thrown.
      const bool Stopped = AStop.stop_requested();
      try {  // the server may stop working on it; the stop that ended the wait must not end this
        THttpCancelScope Unstoppable{std::stop_token{}};
        // The limit counts from now because on a time-out ADeadline has already passed and would
        // leave no time to send.
        Notify("notifications/cancelled",
               {{"requestId", Id}, {"reason", Stopped ? "사용자가 중지했습니다" : "시간 초과"}},
               TMcpClock::now() + kNotifyLimit);
      } catch (const EMcpError&) {
      }
      if (Stopped) throw EMcpCancelled("중지되었습니다.");
      throw EMcpTimeout("MCP 서버 응답 시간이 초과되었습니다.");
    }
    // Other messages do not extend the wait: each further Receive has the same ADeadline.
    if (!IsOurs(*Message, Id)) {
      HandleOther(*Message, ADeadline);
      continue;
    }
    // An "error" wins over a "result" beside it. Its own class lets the hub keep the connection,
    // since the server did answer.
    if (auto Error = Message->find("error"); Error != Message->end())
      throw EMcpRemoteError(ErrorText(*Error));
    auto Result = Message->find("result");
    if (Result == Message->end() || !Result->is_object())
      throw EMcpError("MCP 서버의 응답에 결과가 없습니다.");
    return std::move(*Result);
  }
}

// The second attempt shares ADeadline with the first, and a session lost again goes to the caller.
// Initialize passes false for ARetryIfForgotten; otherwise a server that forgets every session
// would have Request and Initialize call each other without end.
TJson TMcpClient::Request(const std::string& AMethod, TJson AParams,
                          TMcpClock::time_point ADeadline, std::stop_token AStop,
                          bool ARetryIfForgotten) {
  try {
    return RequestOnce(AMethod, AParams, ADeadline, AStop);
  } catch (const EMcpSessionGone&) {
    if (!ARetryIfForgotten) throw;
  }
  Initialize(ADeadline, AStop);  // a new session, then the request once more
  return RequestOnce(AMethod, AParams, ADeadline, AStop);
}

void TMcpClient::Initialize(TMcpClock::time_point ADeadline, std::stop_token AStop) {
  TJson Params = {
      {"protocolVersion", kMcpProtocolVersions[0]},
      {"capabilities", TJson::object()},
      {"clientInfo", {{"name", "kestrill"}, {"title", "주식 챗봇"}, {"version", "0.5"}}}};
  TJson Result = Request("initialize", std::move(Params), ADeadline, AStop, false);
  const std::string Version = JsonPathTextOr(Result, "protocolVersion", "");
  // The server may choose an older version than the one asked for: an answer of "2025-03-26" is
  // accepted, one outside the list or missing ends the connection attempt.
  if (std::none_of(std::begin(kMcpProtocolVersions), std::end(kMcpProtocolVersions),
                   [&](const char* V) { return Version == V; }))
    throw EMcpError("MCP 서버의 프로토콜 버전을 지원하지 않습니다: " +
                    (Version.empty() ? std::string("(없음)") : Version));
  FVersion = Version;
  FServerName = JsonPathTextOr(Result, "serverInfo.name", "");
  // Set before the notification below, which is already a later request that must carry the
  // version over HTTP.
  FChannel->SetProtocolVersion(FVersion);
  Notify("notifications/initialized", nullptr, ADeadline);
}

std::vector<TMcpTool> TMcpClient::ListTools(TMcpClock::time_point ADeadline,
                                            std::stop_token AStop) {
  // Cleared before the first page, so a change announced while the pages are being read sets it
  // again and is not lost.
  FToolsChanged = false;
  std::vector<TMcpTool> Tools;
  std::size_t Bytes = 0;  // as listed: what is sent to a provider is at least as large
  std::string Cursor;
  for (int Page = 0; Page < kMaxToolPages; ++Page) {
    TJson Params = TJson::object();
    if (!Cursor.empty()) Params["cursor"] = Cursor;
    TJson Result = Request("tools/list", std::move(Params), ADeadline, AStop);
    if (auto List = Result.find("tools"); List != Result.end() && List->is_array()) {
      for (const TJson& T : *List) {
        if (!T.is_object() || !T.contains("name") || !T["name"].is_string()) continue;
        // Leaves only this page's loop; the size check after it stops the paging.
        if (Tools.size() >= kMaxTools) break;
        TMcpTool Tool;
        Tool.Name = T["name"].get<std::string>();
        Tool.Description = JsonPathTextOr(T, "description", "");
        Tool.Title = JsonPathTextOr(T, "title", "");
        // Title and description stand in for each other's absence in part: a tool with only the
        // title "Search" gets "Search" as its description too.
        if (Tool.Title.empty()) Tool.Title = JsonPathTextOr(T, "annotations.title", "");
        if (Tool.Description.empty()) Tool.Description = JsonPathTextOr(T, "title", "");
        if (auto S = T.find("inputSchema"); S != T.end() && S->is_object())
          Tool.InputSchema = *S;
        else
          Tool.InputSchema = {{"type", "object"}};
        // Only a boolean true counts; with the hint absent or of another type the tool is treated
        // as one that may change things.
        if (const TJson* Hint = FindJsonPath(T, "annotations.readOnlyHint");
            Hint && Hint->is_boolean())
          Tool.ReadOnly = Hint->get<bool>();
        // The sum runs over all pages. With the replace handler, invalid UTF-8 in a schema is
        // replaced, where a plain dump would throw.
        Bytes += Tool.Name.size() + Tool.Description.size() +
                 Tool.InputSchema.dump(-1, ' ', false, TJson::error_handler_t::replace).size();
        if (Bytes > kMaxMcpToolBytes) throw EMcpError(McpToolsTooLargeText());
        Tools.push_back(std::move(Tool));
      }
    }
    const TJson* Next = FindJsonPath(Result, "nextCursor");
    if (!Next || !Next->is_string() || Next->get<std::string>().empty() ||
        Tools.size() >= kMaxTools)
      break;
    Cursor = Next->get<std::string>();
  }
  return Tools;
}

// Arguments that are not an object, null included, are sent as {}. A tool that failed still
// returns normally here, with "isError" in its result.
TJson TMcpClient::CallTool(const std::string& AName, const TJson& AArguments,
                           TMcpClock::time_point ADeadline, std::stop_token AStop) {
  TJson Params = {{"name", AName},
                  {"arguments", AArguments.is_object() ? AArguments : TJson::object()}};
  return Request("tools/call", std::move(Params), ADeadline, AStop);
}

std::string McpResultText(const TJson& AResult) {
  std::string Text;
  auto Add = [&](const std::string& APart) {
    if (APart.empty()) return;
    if (!Text.empty()) Text += "\n";
    Text += APart;
  };
  // Set by text but not by the bracketed notes: a result with an image and structuredContent gives
  // both the note and the JSON.
  bool SaidSomething = false;
  if (auto Content = AResult.find("content"); Content != AResult.end() && Content->is_array()) {
    for (const TJson& C : *Content) {
      if (!C.is_object()) continue;
      const std::string Type = JsonPathTextOr(C, "type", "");
      if (Type == "text") {
        Add(JsonPathTextOr(C, "text", ""));
        SaidSomething = true;
      } else if (Type == "image" || Type == "audio") {
        // Base64 holds 3 bytes in 4 characters, so 4000 characters are about 3000 bytes; padding
        // is counted, hence "약".
        const std::size_t Bytes = JsonPathTextOr(C, "data", "").size() * 3 / 4;
        Add(std::string(Type == "image" ? "[이미지" : "[오디오") + " " +
            JsonPathTextOr(C, "mimeType", "") + ", 약 " + std::to_string(Bytes) +
            "바이트: 이 대화에는 텍스트만 전달됩니다]");
      } else if (Type == "resource") {
        const std::string Inner = JsonPathTextOr(C, "resource.text", "");
        Add(Inner.empty() ? "[리소스 " + JsonPathTextOr(C, "resource.uri", "") + "]" : Inner);
        SaidSomething |= !Inner.empty();
      } else if (Type == "resource_link") {
        Add("[링크 " + JsonPathTextOr(C, "name", "") + " " + JsonPathTextOr(C, "uri", "") + "]");
      }
    }
  }
  if (!SaidSomething)
    if (auto S = AResult.find("structuredContent"); S != AResult.end() && !S->is_null())
      Add(S->dump(-1, ' ', false, TJson::error_handler_t::replace));
  if (Text.empty()) Text = "(도구가 내용 없이 끝났습니다)";
  // Checked last, so the lead also precedes the sentence for a result without content.
  if (const TJson* Error = FindJsonPath(AResult, "isError");
      Error && Error->is_boolean() && Error->get<bool>())
    return std::string(kMcpToolErrorLead) + Text;
  return Text;
}

}  // namespace kestrill
