/*
 * Runs THttpClient against servers on the local machine and checks what they received, what came
 * back and how an exchange ends early. TFakeHttpServer gives whole replies and records the
 * requests, TScriptedServer sends its bytes in timed steps, and TSilentListener leaves a request
 * without an answer. An HTTP error status is an ordinary reply, while a failed connection, a
 * time-out, a cancellation or a passed limit comes as EHttpError. The waits are set well apart
 * from the bounds they are checked against. Environment variables and response limits belong to
 * the whole process, so the tests that set them clear them again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>
#include <thread>

#include "FakeHttpServer.h"
#include "ScriptedServer.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// The C library's environment on both systems (an empty value removes a variable on Windows).
void SetVariable(const std::string& AName, const std::string& AValue) {
#ifdef _WIN32
  _putenv_s(AName.c_str(), AValue.c_str());
#else
  // The 1 lets the call replace a variable that is already set; with 0 the old value would stay.
  setenv(AName.c_str(), AValue.c_str(), 1);
#endif
}

void RemoveVariable(const std::string& AName) {
#ifdef _WIN32
  _putenv_s(AName.c_str(), "");
#else
  unsetenv(AName.c_str());
#endif
}

}  // namespace

TEST(HttpClient, PostSendsHeadersAndBodyAndReturnsTheReply) {
  TFakeHttpServer Server;
  Server.SetDefault({200, R"({"ok":"응답"})"});
  THttpClient Client;
  std::string Body = R"({"contents":[{"text":"삼성전자"}]})";
  THttpResponse R = Client.Post(Server.BaseUrl() + "/v1/messages?key=abc", Body,
                                {{"Content-Type", "application/json"}, {"x-api-key", "secret"}});
  EXPECT_EQ(R.StatusCode, 200);
  EXPECT_EQ(R.StatusText, "OK");
  EXPECT_EQ(R.Body, R"({"ok":"응답"})");

  // The request is checked as it arrived, with the path and the query apart.
  TRecordedRequest Req = Server.LastRequest();
  EXPECT_EQ(Req.Method, "POST");
  EXPECT_EQ(Req.Path, "/v1/messages");
  EXPECT_EQ(Req.Query, "key=abc");
  // Asked for in another case than it was sent in, since header names do not depend on case.
  EXPECT_EQ(Req.Header("content-type"), "application/json");
  EXPECT_EQ(Req.Header("X-Api-Key"), "secret");
  // With an Expect header the client may hold the body back until an interim reply comes, which
  // costs time with servers that do not send one.
  EXPECT_FALSE(Req.HasHeader("Expect"));
  EXPECT_EQ(Req.Body, Body);
}

TEST(HttpClient, GetReturnsTheBodyWhateverTheStatus) {
  TFakeHttpServer Server;
  // Queued replies are used up in order, the 500 for the first request and the 404 for the second.
  Server.Enqueue({500, R"({"error":{"message":"boom"}})"});
  Server.Enqueue({404, "not here", "text/plain"});
  THttpClient Client;  // one client, several requests
  THttpResponse R = Client.Get(Server.BaseUrl() + "/v8/finance/chart/005930.KS?range=1d",
                               {{"User-Agent", "Mozilla/5.0"}});
  EXPECT_EQ(R.StatusCode, 500);
  EXPECT_EQ(R.StatusText, "Internal Server Error");
  EXPECT_EQ(R.Body, R"({"error":{"message":"boom"}})");
  EXPECT_EQ(Server.LastRequest().Method, "GET");
  EXPECT_EQ(Server.LastRequest().Header("user-agent"), "Mozilla/5.0");

  R = Client.Get(Server.BaseUrl() + "/x");
  EXPECT_EQ(R.StatusCode, 404);
  EXPECT_EQ(R.Body, "not here");
  // The earlier requests leave nothing behind in the client: this one goes out without a body.
  EXPECT_EQ(Server.LastRequest().Body, "");
}

TEST(HttpClient, TransportFailuresThrowWithADescription) {
  THttpClient Client;
  try {
    // Nothing listens on this port, so the connection is refused, which must not look like a
    // time-out to the caller.
    Client.Get("http://127.0.0.1:" + std::to_string(UnusedLocalPort()) + "/");
    // FAIL returns from the test instead of throwing, so the catch below does not swallow it.
    FAIL() << "connection should be refused";
  } catch (const EHttpError& E) {
    EXPECT_NE(std::string(E.what()).find("connect"), std::string::npos) << E.what();
  }

  TSilentListener Silent;
  // The connection succeeds here and the reply never comes, so this bound alone ends the request.
  Client.SetResponseTimeout(std::chrono::milliseconds(1000));
  try {
    Client.Post(Silent.BaseUrl() + "/v1/chat/completions", "{}");
    FAIL() << "the request should time out";
  } catch (const EHttpError& E) {
    EXPECT_NE(std::string(E.what()).find("Timeout"), std::string::npos) << E.what();
  }

  EXPECT_THROW(Client.Get("notascheme://x"), EHttpError);
}

TEST(Endpoints, DefaultsAreHttpsAndEnvironmentOverrides) {
  for (TService S : {TService::Gemini, TService::OpenAI, TService::DeepSeek, TService::Anthropic,
                     TService::Tavily, TService::YahooChart, TService::YahooSummary,
                     TService::YahooCookie, TService::Dart, TService::DartViewer, TService::Krx}) {
    std::string Var(EndpointEnvVar(S));
    // A variable set outside the tests would hide the default, so it is removed before the default
    // is read.
    RemoveVariable(Var);
    EXPECT_EQ(EndpointBase(S).rfind("https://", 0), 0u) << Var;
  }
  // The value ends in a slash and the path begins with one; the expected address has just one
  // between them.
  SetVariable("KESTRILL_OPENAI_URL", "http://127.0.0.1:8080/");
  EXPECT_EQ(EndpointUrl(TService::OpenAI, "/v1/chat/completions"),
            "http://127.0.0.1:8080/v1/chat/completions");
  // Must be undone here, or later tests in this process would be sent to the local address.
  RemoveVariable("KESTRILL_OPENAI_URL");
  EXPECT_EQ(EndpointUrl(TService::Anthropic, "/v1/messages"),
            "https://api.anthropic.com/v1/messages");
}

TEST(HttpClient, ACancelledTaskAbandonsItsRequest) {
  TSilentListener Silent;
  std::stop_source Stop;
  // The stop comes from another thread, because this one is blocked inside Post until the request
  // ends.
  std::thread Canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Stop.request_stop();
  });
  auto Start = std::chrono::steady_clock::now();
  try {
    // The scope hands the token to the requests made while it lives. The client itself is never
    // told of it.
    THttpCancelScope Scope(Stop.get_token());
    THttpClient().Post(Silent.BaseUrl() + "/slow", "{}");
    ADD_FAILURE() << "the request should have been cancelled";
  } catch (const EHttpError& E) {
    // The exact text tells a cancellation from a time-out, which has the same exception type.
    EXPECT_STREQ(E.what(), "요청이 취소되었습니다");
  }
  // A thread must be joined before its object goes. The catch above brings control here after the
  // cancellation as well.
  Canceller.join();
  // The stop comes after about 100 ms, which leaves some 800 ms for the client to notice it.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(900));
}

TEST(HttpClient, ACancelledTaskAbandonsAReplyWhileItArrives) {
  using std::chrono::milliseconds;
  std::vector<TScriptStep> Script{
      {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", milliseconds(0)}};
  // A hundred events 100 ms apart last about ten seconds, so a client that ignored the stop would
  // count all of them.
  for (int I = 0; I < 100; ++I) Script.push_back({"data: x\n\n", milliseconds(100)});
  TScriptedServer Server(Script, milliseconds(10000));
  std::stop_source Stop;
  THttpClient Client;
  int Pieces = 0;
  Client.SetBodyObserver([&](std::string_view) {
    if (++Pieces == 3) Stop.request_stop();  // the next look at the token ends it
  });
  try {
    THttpCancelScope Scope(Stop.get_token());
    Client.Get(Server.BaseUrl() + "/events");
    ADD_FAILURE() << "the request should have been cancelled";
  } catch (const EHttpError& E) {
    EXPECT_STREQ(E.what(), "요청이 취소되었습니다");
  }
  EXPECT_GE(Pieces, 3);
  // Fewer than all the events shows that the reply was dropped midway. The exact number is left
  // open, since it depends on when the token is looked at.
  EXPECT_LT(Pieces, 100);
}

TEST(HttpClient, TheMethodAndTheUserAgentReachTheServer) {
  TFakeHttpServer Server;
  Server.SetDefault({200, "{}"});
  // The first three rows differ only in the method, the last checks a header given with the
  // request against the agent set on the client.
  const struct {
    const char* Method;
    const char* Agent;  // SetUserAgent ("" leaves it)
    THttpHeaders Headers;
    const char* WantAgent;
  } Cases[] = {
      {"GET", "Kestrill/1.0", {}, "Kestrill/1.0"},
      {"POST", "Kestrill/1.0", {}, "Kestrill/1.0"},
      {"DELETE", "Kestrill/1.0", {}, "Kestrill/1.0"},
      {"GET", "Kestrill/1.0", {{"User-Agent", "Mozilla/5.0"}}, "Mozilla/5.0"},  // the header wins
  };
  for (const auto& C : Cases) {
    THttpClient Client;
    if (*C.Agent) Client.SetUserAgent(C.Agent);
    const std::string Url = Server.BaseUrl() + "/v1/mcp";
    const std::string Method = C.Method;
    const THttpResponse R = Method == "GET"    ? Client.Get(Url, C.Headers)
                            : Method == "POST" ? Client.Post(Url, "{}", C.Headers)
                                               : Client.Delete(Url, C.Headers);
    EXPECT_EQ(R.StatusCode, 200) << Method;
    const TRecordedRequest Req = Server.LastRequest();
    EXPECT_EQ(Req.Method, Method);
    EXPECT_EQ(Req.Path, "/v1/mcp");
    EXPECT_EQ(Req.Header("user-agent"), C.WantAgent) << Method;
    // Only POST passes a body. GET and DELETE must arrive with none.
    EXPECT_EQ(Req.Body, Method == "POST" ? "{}" : "") << Method;
  }
}

TEST(HttpClient, HostileRepliesEndWithinTheirTimeOuts) {
  using std::chrono::milliseconds;
  // Promises 1000 bytes, more than either script delivers, so the reply is never complete and only
  // a time-out can end it.
  const std::string Head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
  struct TCase {
    const char* Name;
    std::vector<TScriptStep> Script;
    const char* Want;  // part of the error
  };
  std::vector<TScriptStep> Drip{{Head, milliseconds(0)}};
  // Each pause of 100 ms is below the 500 ms allowed for silence, so that bound never strikes. The
  // whole would take ten seconds, and the total of 1500 ms cuts it off after about 15 bytes.
  for (int I = 0; I < 100; ++I) Drip.push_back({"x", milliseconds(100)});  // each byte in time
  const std::vector<TCase> Cases{
      {"drips one byte at a time", Drip, "took longer than 1500 ms"},
      {"lies about its length and holds the line",
       {{Head + "{\"a\":1}", milliseconds(0)}},
       "no response within 500 ms"},
  };
  for (const TCase& C : Cases) {
    TScriptedServer Server(C.Script, milliseconds(10000));
    THttpClient Client;
    // This bound measures silence and starts again with each piece; the total below runs from the
    // start of the exchange. The two cases each trip one of them.
    Client.SetResponseTimeout(milliseconds(500));
    Client.SetTotalTimeout(milliseconds(1500));
    try {
      Client.Get(Server.BaseUrl() + "/");
      ADD_FAILURE() << C.Name;
    } catch (const EHttpError& E) {
      // Only the decisive part of the message is compared, so the text around it may differ.
      EXPECT_NE(std::string(E.what()).find(C.Want), std::string::npos)
          << C.Name << ": " << E.what();
    }
  }
}

TEST(HttpClient, RedirectsFollowThePolicyAndNeverCarryHeadersElsewhere) {
  // Both run on the same host and differ in their port, which is enough to make them two origins.
  TFakeHttpServer Home, Elsewhere;
  Elsewhere.SetDefault({200, "elsewhere"});
  Home.SetRoute("/same", {200, "same"});
  TCannedResponse ToHome(302, "");
  ToHome.Headers = {{"Location", Home.BaseUrl() + "/same"}};
  TCannedResponse Away(302, "");
  Away.Headers = {{"Location", Elsewhere.BaseUrl() + "/steal"}};
  Home.SetRoute("/to-home", ToHome);
  Home.SetRoute("/away", Away);
  const THttpHeaders Secret{{"x-api-key", "secret"}};

  struct TCase {
    TRedirects Policy;
    const char* Path;
    long WantStatus;
    std::size_t WantElsewhere;
  };
  // A redirect that the policy does not allow is no error: the caller gets the 302 itself, with
  // its empty body.
  const TCase Cases[] = {
      {TRedirects::SameOrigin, "/to-home", 200, 0},  // same host and port: followed
      {TRedirects::SameOrigin, "/away", 302, 0},     // another port: not followed
      {TRedirects::Never, "/to-home", 302, 0},
      {TRedirects::Never, "/away", 302, 0},
      {TRedirects::Follow, "/to-home", 200, 0},
      {TRedirects::Follow, "/away", 200, 1},  // followed anywhere (the count is the server's)
  };
  // Elsewhere's count is never reset between the rows. The one that reaches it has to stay last,
  // since a row after it would start from 1.
  for (const TCase& C : Cases) {
    THttpClient Client;
    Client.SetRedirects(C.Policy);
    THttpResponse R = Client.Post(Home.BaseUrl() + C.Path, "{}", Secret);
    EXPECT_EQ(R.StatusCode, C.WantStatus) << C.Path;
    EXPECT_EQ(R.Body, C.WantStatus == 302 ? "" : C.WantElsewhere ? "elsewhere" : "same") << C.Path;
    EXPECT_EQ(Elsewhere.RequestCount(), C.WantElsewhere) << C.Path;
  }
  // Scheme and host are lowered, the usual port is filled in (443 for https, 80 for http), and
  // path and query are dropped. A URL that cannot be used gives an empty origin.
  const std::pair<const char*, const char*> Origins[] = {
      {"HTTPS://Api.Example.com/v1?x=1", "https://api.example.com:443"},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080"},
      {"http://Example.COM", "http://example.com:80"},
      {"notascheme://x", ""},
      {"no url at all", ""},
  };
  for (const auto& [Url, Want] : Origins) EXPECT_EQ(UrlOrigin(Url), Want) << Url;
}

TEST(HttpClient, TheBodyObserverSeesEachPieceAsItArrives) {
  using std::chrono::milliseconds;
  const std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
  TScriptedServer Server({{Head, milliseconds(0)},
                          {"data: 1\n\n", milliseconds(150)},
                          {"data: 2\n\n", milliseconds(150)},
                          {"data: [DONE]\n\n", milliseconds(0)}},
                         milliseconds(0));
  THttpClient Client;
  std::vector<std::string> Pieces;
  Client.SetBodyObserver([&](std::string_view APiece) { Pieces.emplace_back(APiece); });
  THttpResponse R = Client.Post(Server.BaseUrl() + "/", "{}");
  EXPECT_EQ(R.Body, "data: 1\n\ndata: 2\n\ndata: [DONE]\n\n");
  std::string Joined;
  // The pieces put together must equal the body, so no byte is lost or seen twice on the way to
  // the observer.
  for (const std::string& P : Pieces) Joined += P;
  EXPECT_EQ(Joined, R.Body);
  // Two and not three, because pieces follow the arrival of data and not the events: the last two
  // steps may come as one.
  EXPECT_GE(Pieces.size(), 2u);  // the pauses split the body

  // What the observer throws ends the exchange and reaches the caller.
  TScriptedServer Endless({{Head + "data: 1\n\n", milliseconds(0)}}, milliseconds(10000));
  THttpClient Stopping;
  // The server holds the line for ten seconds more, so the exchange can end early only through
  // this exception, which must arrive with its own text.
  Stopping.SetBodyObserver([](std::string_view) { throw std::runtime_error("enough"); });
  try {
    Stopping.Get(Endless.BaseUrl() + "/");
    ADD_FAILURE();
  } catch (const std::runtime_error& E) {
    EXPECT_STREQ(E.what(), "enough");
  }
}

TEST(HttpClient, AnObserverThatHasItsAnswerEndsTheExchangeWithTheReplySoFar) {
  using std::chrono::milliseconds;
  // The answer, then the stream held open: the reply as it stood comes back at once.
  TScriptedServer Server(
      {{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nMcp-Session-Id: s1\r\n\r\n"
        "data: answer\n\n",
        milliseconds(0)}},
      milliseconds(20000));
  THttpClient Client;
  // Well above the time the test should take and below the 20 s the stream is held, so neither
  // bound can pass for the early end.
  Client.SetResponseTimeout(milliseconds(15000));
  long SeenStatus = 0;
  Client.SetReplyObserver([&](std::string_view, const THttpResponse& AReply) {
    SeenStatus = AReply.StatusCode;
    // The search covers the body so far and not just the newest piece, so an answer split over two
    // pieces is still found.
    if (AReply.Body.find("data: answer\n\n") != std::string::npos) throw EHttpReplyComplete();
  });
  try {
    // Even a wanted end comes as an exception. The reply travels in it, with status, headers and
    // the body received up to then.
    Client.Post(Server.BaseUrl() + "/", "{}");
    ADD_FAILURE() << "the exchange waited for the end of the stream";
  } catch (const EHttpReplyComplete& Done) {
    EXPECT_EQ(SeenStatus, 200);  // known to the observer before the transport ends
    EXPECT_EQ(Done.Reply.StatusCode, 200);
    EXPECT_EQ(Done.Reply.Body, "data: answer\n\n");
    const THttpHeaders Want{{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", "s1"}};
    EXPECT_EQ(Done.Reply.Headers, Want);
  }
}

TEST(HttpClient, AReplyPastItsLimitEndsTheExchangeWithAClearError) {
  using std::chrono::milliseconds;
  const std::string Ok = "HTTP/1.1 200 OK\r\n";
  // Each brings far more than the limit and would then hold the line for 10 s.
  auto Endless = [](std::string AHead, const std::string& APiece) {
    // Every script is a head and 64 pieces of at least 4096 bytes, 256 KB in all or four times the
    // limit. No head has a Content-Length, so the size shows only as the bytes arrive.
    std::vector<TScriptStep> Script{{std::move(AHead), milliseconds(0)}};
    for (int I = 0; I < 64; ++I) Script.push_back({APiece, milliseconds(0)});
    return Script;
  };
  std::string Comments, Padding;
  while (Comments.size() < 4096) Comments += ": keep-alive\n\n";
  while (Padding.size() < 4096) Padding += "X-Padding: 0123456789abcdef0123456789abcdef\r\n";
  const struct {
    const char* Name;
    std::vector<TScriptStep> Script;
    bool StatusMayBeUnknown;  // WinHTTP refuses headers past the limit before giving the status
  } Cases[] = {
      {"endless comments of a stream",
       Endless(Ok + "Content-Type: text/event-stream\r\n\r\n", Comments), false},
      {"an endless body",
       Endless(Ok + "Content-Type: application/json\r\n\r\n", std::string(4096, 'x')), false},
      {"one endless line",
       Endless(Ok + "Content-Type: application/json\r\n\r\n{\"a\":\"", std::string(4096, 'x')),
       false},
      {"endless headers", Endless(Ok, Padding), true},
  };
  // The message gives the limit and, if it is known by then, the status.
  const std::string Refused = "서버 응답이 너무 커서 받기를 중단했습니다 (64 KB 초과, HTTP 200).";
  const std::string RefusedBeforeTheStatus =
      "서버 응답이 너무 커서 받기를 중단했습니다 (64 KB 초과).";
  for (const auto& C : Cases) {
    // The limit must hold in both modes, also when the body is only passed to the observer and not
    // stored.
    for (bool Kept : {true, false}) {
      SCOPED_TRACE(std::string(C.Name) + (Kept ? ", kept" : ", only observed"));
      TScriptedServer Server(C.Script, milliseconds(10000));
      THttpClient Client;
      Client.SetBodyLimit(64 << 10);
      std::size_t Observed = 0;
      if (!Kept) Client.SetBodyObserver([&](std::string_view P) { Observed += P.size(); }, false);
      try {
        Client.Get(Server.BaseUrl() + "/");
        ADD_FAILURE() << "the reply should have been refused";
      } catch (const EHttpError& E) {
        // The shorter text is accepted only for the endless headers, and only if it matches
        // exactly. In all other cases the status must be in the message.
        if (!C.StatusMayBeUnknown || E.what() != RefusedBeforeTheStatus) {
          EXPECT_EQ(E.what(), Refused);
        }
      }
      // The observer must not be handed bytes beyond the limit either. In the kept mode there is
      // no observer and the count stays 0.
      EXPECT_LE(Observed, std::size_t{64} << 10);
    }
  }
}

TEST(HttpClient, TheLimitCountsEveryByteOfTheReplyAndStartsAtTheToolLimit) {
  const std::string Head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
  const std::string Body(1000, 'x');
  // The first limit fits the reply exactly, the second is one byte short. Headers count as well:
  // with the body alone counted, 1000 bytes would pass under both.
  for (std::size_t Limit : {Head.size() + Body.size(), Head.size() + Body.size() - 1}) {
    TScriptedServer Server({{Head + Body, std::chrono::milliseconds(0)}},
                           std::chrono::milliseconds(0));
    THttpClient Client;
    Client.SetBodyLimit(Limit);
    std::string Seen;
    Client.SetBodyObserver([&](std::string_view P) { Seen += P; }, false);
    if (Limit == Head.size() + Body.size()) {
      const THttpResponse R = Client.Get(Server.BaseUrl() + "/");
      EXPECT_EQ(R.Body, "");  // only observed
      EXPECT_EQ(Seen, Body);
    } else {
      EXPECT_THROW(Client.Get(Server.BaseUrl() + "/"), EHttpError);
    }
  }

  EXPECT_EQ(ProviderReplyLimit(), std::size_t{32} << 20);
  EXPECT_EQ(ToolBodyLimit(), std::size_t{8} << 20);
  // A 0 stands for the default and 1000 becomes the new tool limit. The setting is the process's
  // and reaches clients made after it.
  SetResponseLimits(0, 1000);
  TFakeHttpServer Server;
  Server.SetDefault({200, std::string(2000, 'x')});
  try {
    // SetBodyLimit is not called, so this client works with the tool limit, and 2000 bytes are
    // past it.
    THttpClient().Get(Server.BaseUrl() + "/");
    ADD_FAILURE() << "a new client should start at the tool limit";
  } catch (const EHttpError& E) {
    // A limit this small is given in bytes, where the one of 64 KB above was given in KB.
    EXPECT_STREQ(E.what(),
                 "서버 응답이 너무 커서 받기를 중단했습니다 (1000 바이트 초과, HTTP 200).");
  }
  // Puts both defaults back for the tests that follow, as the next two lines confirm. It is
  // reached after the refusal too, because the catch ends the exception.
  SetResponseLimits(0, 0);
  EXPECT_EQ(ProviderReplyLimit(), std::size_t{32} << 20);
  EXPECT_EQ(ToolBodyLimit(), std::size_t{8} << 20);
}
