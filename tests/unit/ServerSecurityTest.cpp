// The local server as an attacker on this machine meets it: every request without the session,
// from another host name or another page's origin, or too large, slow or many is refused, and
// nothing reaches the host behind it (no message, no upload).
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ServerClient.h"
#include "TestEnv.h"
#include "mcp/McpConfig.h"
#include "server/LocalServer.h"
#include "server/ServedWindow.h"

using namespace kestrill;
using namespace kestrill::testing;
using namespace std::chrono_literals;

namespace {

// Records what passed the server; answers every message at once.
class TRecordingHost final : public IServerHost {
 public:
  // The server needs its host when it is built, so this pointer is set afterwards. That must
  // happen before any window sends a message, because WindowMessage uses it unchecked.
  TLocalServer* Server = nullptr;
  void WindowOpened(int) override { Count(Opened); }
  // The text is stored under the lock, and waiters are woken after it is released. MessageHandled
  // then tells the server that this window's message is done with, again without holding FMutex.
  void WindowMessage(int AWindow, std::string AText) override {
    {
      std::lock_guard Lock(FMutex);
      Messages.push_back(std::move(AText));
    }
    FChanged.notify_all();
    Server->MessageHandled(AWindow);
  }
  void WindowClosed(int) override { Count(Closed); }
  std::string Upload(std::string_view AName, std::string_view ABytes) override {
    {
      std::lock_guard Lock(FMutex);
      // The name and bytes arrive as views, so they are copied into strings that outlast the call.
      Uploads.emplace_back(AName, ABytes);
    }
    FChanged.notify_all();
    return "{\"ok\":true}";
  }
  // ADone runs with FMutex held, so it may read the fields directly. It must not call ClosedCount
  // or Touched, which lock the same non-recursive mutex. The result is ADone's last value, and a
  // wait of 0ms just looks once.
  bool WaitFor(const std::function<bool()>& ADone, std::chrono::milliseconds AWait = 10s) {
    std::unique_lock Lock(FMutex);
    return FChanged.wait_for(Lock, AWait, ADone);
  }
  // For reading the count outside WaitFor, where the caller does not hold the lock.
  int ClosedCount() {
    std::lock_guard Lock(FMutex);
    return Closed;
  }
  // Counts what a client got through to the host, messages and uploads together. Opened and closed
  // windows are not part of it.
  std::size_t Touched() {
    std::lock_guard Lock(FMutex);
    return Messages.size() + Uploads.size();
  }

  // It guards the counters and lists below, which the server's callbacks change while the test
  // thread reads them.
  std::mutex FMutex;
  std::condition_variable FChanged;
  int Opened = 0, Closed = 0;
  std::vector<std::string> Messages;
  std::vector<std::pair<std::string, std::string>> Uploads;

 private:
  // Takes the counter by reference so that both window events share the same locking and waking.
  void Count(int& ACounter) {
    {
      std::lock_guard Lock(FMutex);
      ++ACounter;
    }
    FChanged.notify_all();
  }
};

// The bounds are small so that modest requests can cross them: a header padded with 8192 bytes, an
// upload of 4096 and a message of 8194 are all too large here.
TServerLimits TestLimits() {
  TServerLimits L;
  L.MaxHeaderBytes = 4096;
  L.MaxUploadBytes = 1024;
  L.MaxMessageBytes = 4096;
  // This is 1 MiB, or four of the 256 KiB chunks that the stalled window is sent.
  L.MaxQueuedBytes = 1 << 20;
  L.RequestTime = 400ms;  // short, so the slow and idle clients' cases end soon
  return L;
}

class ServerSecurityTest : public ::testing::Test {
 protected:
  // The members depend on their order: Server is built with Host, Port comes from Server, and Here
  // and Origin come from Port. Destruction runs the other way, so the server is gone before its
  // host.
  TRecordingHost Host;
  TLocalServer Server{Host, TestLimits()};
  int Port = Server.Port();
  std::string Here = "127.0.0.1:" + std::to_string(Port);
  std::string Origin = "http://" + Here;
  std::string Cookie;  // "kestrill-PORT=…" once redeemed

  // Redeems the first token, so every test starts with a session, and the token returned by
  // Token() has already been spent.
  void SetUp() override {
    Host.Server = &Server;
    const std::string Address = Server.OpenAddress();
    const std::string Response = Exchange(Port, "GET " + Address.substr(Address.find("/open")) +
                                                    " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n");
    ASSERT_EQ(StatusOf(Response), 200) << Response;
    const std::size_t At = Response.find("Set-Cookie: ");
    ASSERT_NE(At, std::string::npos);
    // Takes the header's value up to the end of its line. With the header at 100 and the line
    // break at 180, that is 68 characters from 112 on.
    const std::string Line = Response.substr(At + 12, Response.find("\r\n", At) - At - 12);
    EXPECT_NE(Line.find("; HttpOnly"), std::string::npos);
    EXPECT_NE(Line.find("; SameSite=Strict"), std::string::npos);
    Cookie = Line.substr(0, Line.find(';'));
    ASSERT_TRUE(Cookie.starts_with("kestrill-" + std::to_string(Port) + "="));
  }
  // OpenAddress goes on returning the same address after its token was used, which is how the
  // tests get hold of a stale one.
  std::string Token() const {
    const std::string A = Server.OpenAddress();
    return A.substr(A.find("t=") + 2);
  }
};

TEST_F(ServerSecurityTest, TheSessionGetsThePageUnderItsPolicyAndNoCors) {
  const std::string Page =
      Exchange(Port, "GET / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie +
                         "\r\nOrigin: " + Origin + "\r\n\r\n");
  EXPECT_EQ(StatusOf(Page), 200);
  // The head is cut off at the blank line so that a policy written inside the page cannot satisfy
  // the header checks.
  const std::string Head = Page.substr(0, Page.find("\r\n\r\n"));
  EXPECT_NE(Head.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(Head.find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(Head.find("Access-Control"), std::string::npos);
  EXPECT_NE(Page.find("id=\"chat-box\""), std::string::npos);
  // localhost names this server too.
  EXPECT_EQ(
      StatusOf(Exchange(Port, "GET /libraries.json HTTP/1.1\r\nHost: localhost:" +
                                  std::to_string(Port) + "\r\nCookie: " + Cookie + "\r\n\r\n")),
      200);
}

TEST_F(ServerSecurityTest, EveryAttackIsRefusedAndNothingReachesTheHost) {
  // Another port is another origin but still the same site, so a SameSite=Strict cookie is sent
  // along from there. The origin check has to refuse these requests.
  const std::string Other = "http://127.0.0.1:" + std::to_string(Port + 1);
  // A complete upgrade request except for cookie, origin and the closing blank line, which each
  // case adds in its own way.
  const std::string Ws =
      "GET /ws HTTP/1.1\r\nHost: " + Here +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // It is as long as a real token, so it is refused for its value and not for its length.
  const std::string Guess(64, 'a');
  struct TAttack {
    const char* What;
    std::string Request;
  };
  // The requests are kept valid apart from the point named in What, so that a refusal can be put
  // down to that point. The no-cors case has a good cookie and no Origin, as browsers send such a
  // GET, and only its Sec-Fetch headers tell where it comes from.
  const std::vector<TAttack> Attacks = {
      {"no cookie", "GET / HTTP/1.1\r\nHost: " + Here + "\r\n\r\n"},
      {"a guessed cookie", "GET / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: kestrill-" +
                               std::to_string(Port) + "=" + Guess + "\r\n\r\n"},
      {"the token again (stale)",
       "GET /open?t=" + Token() + " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n"},
      {"a guessed token", "GET /open?t=" + Guess + " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n"},
      {"a foreign Host (DNS rebinding)",
       "GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string(Port) +
           "\r\nCookie: " + Cookie + "\r\n\r\n"},
      {"another port in Host", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port + 1) +
                                   "\r\nCookie: " + Cookie + "\r\n\r\n"},
      {"no Host", "GET / HTTP/1.1\r\nCookie: " + Cookie + "\r\n\r\n"},
      {"a fetch from another 127.0.0.1 page", "GET / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " +
                                                  Cookie + "\r\nOrigin: " + Other + "\r\n\r\n"},
      {"a no-cors fetch from another page",
       "GET /libraries.json HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie +
           "\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n\r\n"},
      {"a post from another 127.0.0.1 page", "POST /upload?name=a.txt HTTP/1.1\r\nHost: " + Here +
                                                 "\r\nCookie: " + Cookie + "\r\nOrigin: " + Other +
                                                 "\r\nContent-Length: 5\r\n\r\nhello"},
      {"a post without an origin", "POST /upload?name=a.txt HTTP/1.1\r\nHost: " + Here +
                                       "\r\nCookie: " + Cookie +
                                       "\r\nContent-Length: 5\r\n\r\nhello"},
      {"a post without the session", "POST /upload?name=a.txt HTTP/1.1\r\nHost: " + Here +
                                         "\r\nOrigin: " + Origin +
                                         "\r\nContent-Length: 5\r\n\r\nhello"},
      {"a socket from another 127.0.0.1 page",
       Ws + "Cookie: " + Cookie + "\r\nOrigin: " + Other + "\r\n\r\n"},
      {"a socket without an origin", Ws + "Cookie: " + Cookie + "\r\n\r\n"},
      {"a socket without the session", Ws + "Origin: " + Origin + "\r\n\r\n"},
      {"an oversized header", "GET / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie +
                                  "\r\nX-Pad: " + std::string(8192, 'x') + "\r\n\r\n"},
      {"an oversized upload", "POST /upload?name=a.txt HTTP/1.1\r\nHost: " + Here +
                                  "\r\nCookie: " + Cookie + "\r\nOrigin: " + Origin +
                                  "\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x')},
      {"a body where none belongs", "GET / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie +
                                        "\r\nContent-Length: 5\r\n\r\nhello"},
      {"another method", "PUT / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie + "\r\n\r\n"},
      {"a token with more query",
       "GET /open?t=" + Token() + "&x=1 HTTP/1.1\r\nHost: " + Here + "\r\n\r\n"},
  };
  for (const TAttack& A : Attacks) {
    const std::string Response = Exchange(Port, A.Request);
    const int Status = StatusOf(Response);
    // A refusal may be an error status or a connection closed without a status line, which counts
    // as 0. Neither may hand out a cookie or open the server to other origins.
    EXPECT_TRUE(Status == 0 || Status >= 400) << A.What << ": " << Response.substr(0, 200);
    EXPECT_EQ(Response.find("Set-Cookie"), std::string::npos) << A.What;
    EXPECT_EQ(Response.find("Access-Control"), std::string::npos) << A.What;
  }
  EXPECT_EQ(Host.Touched(), 0u);
  // Touched does not count opened windows, so the refused sockets are checked for separately.
  EXPECT_FALSE(Host.WaitFor([&] { return Host.Opened > 0; }, 0ms));
  // The same upload from the page itself does arrive: the refusals above were the checks'.
  EXPECT_EQ(StatusOf(Exchange(Port, "POST /upload?name=a%20b.txt HTTP/1.1\r\nHost: " + Here +
                                        "\r\nCookie: " + Cookie + "\r\nOrigin: " + Origin +
                                        "\r\nContent-Length: 5\r\n\r\nhello")),
            200);
  ASSERT_TRUE(Host.WaitFor([&] { return Host.Uploads.size() == 1; }));
  // The host gets the name decoded, with %20 turned into a space, and the body byte for byte.
  EXPECT_EQ(Host.Uploads[0], std::make_pair(std::string("a b.txt"), std::string("hello")));
}

// This test builds its own server because the fixture's SetUp would already have spent the token.
TEST(ServerTokenTest, AGuessedTokenDoesNotSpendTheRealOne) {
  TRecordingHost Host;
  TLocalServer Server(Host, TestLimits());
  Host.Server = &Server;
  const std::string Here = "127.0.0.1:" + std::to_string(Server.Port());
  const std::string Address = Server.OpenAddress();
  const std::string Token = Address.substr(Address.find("t=") + 2);
  EXPECT_EQ(Token.size(), 64u);  // 256 bits in hex
  // The guesses lie as close as possible: one digit changed, one cut off, one added, and an empty
  // token. After all four are refused with 403, the real token must still open.
  std::string Near = Token;
  Near.back() = Near.back() == '0' ? '1' : '0';
  for (const std::string& Guess : {Near, Token.substr(0, 63), Token + "0", std::string()})
    EXPECT_EQ(StatusOf(Exchange(Server.Port(), "GET /open?t=" + Guess +
                                                   " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n")),
              403);
  EXPECT_EQ(StatusOf(Exchange(Server.Port(),
                              "GET /open?t=" + Token + " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n")),
            200);
  // Another run's server has a token of its own.
  TLocalServer Second(Host, TestLimits());
  EXPECT_NE(Second.OpenAddress().substr(Second.OpenAddress().find("t=")),
            Address.substr(Address.find("t=")));
}

TEST_F(ServerSecurityTest, AnotherWindowsAddressOpensOnceAndSpendsNoOtherToken) {
  // Sends the path and query of an address as a browser would and returns just the status, 200
  // when the token was good and 403 when it was spent or dropped.
  const auto Open = [&](const std::string& AAddress) {
    return StatusOf(Exchange(Port, "GET " + AAddress.substr(AAddress.find("/open")) +
                                       " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n"));
  };
  const std::string Second = Server.AnotherOpenAddress();
  const std::string Third = Server.AnotherOpenAddress();
  EXPECT_NE(Second, Third);
  EXPECT_NE(Second, Server.OpenAddress());
  EXPECT_EQ(Open(Third), 200);  // in any order
  EXPECT_EQ(Open(Third), 403);
  EXPECT_EQ(Open(Second), 200);
  EXPECT_EQ(Open(Second), 403);
  EXPECT_EQ(Open(Server.OpenAddress()), 403);  // the first, spent in SetUp, stays spent
  // Tokens asked for and never used do not pile up: the oldest go.
  const std::string Oldest = Server.AnotherOpenAddress();
  // Sixteen newer tokens are enough to push the oldest one out, while the newest still opens. The
  // number waiting is therefore bounded, and code that hands out addresses cannot count on an old
  // one for good.
  for (int I = 0; I < 16; ++I) Server.AnotherOpenAddress();
  EXPECT_EQ(Open(Oldest), 403);
  EXPECT_EQ(Open(Server.AnotherOpenAddress()), 200);
}

TEST_F(ServerSecurityTest, AnOversizedOrBinaryMessageClosesTheSocketUnheard) {
  for (bool Binary : {false, true}) {
    TTestWindow Window(Port, Cookie, Origin);
    // The window must be open before it sends, and each round adds one: the first waits for 1, the
    // second for 2.
    ASSERT_TRUE(Host.WaitFor([&] { return Host.Opened == (Binary ? 2 : 1); }));
    if (Binary)
      Window.SendBinary("{}");
    else
      Window.Send(std::string(8192, ' ') + "{}");
    EXPECT_TRUE(Window.ClosedWithin(5s));
  }
  EXPECT_TRUE(Host.WaitFor([&] { return Host.Closed == 2; }));
  EXPECT_EQ(Host.Touched(), 0u);
}

TEST_F(ServerSecurityTest, AThousandIdleConnectionsDoNotKeepTheWindowOut) {
  std::vector<net::TSocket> Idle;
  // The sockets are kept in the list and send nothing, so they stay open on this side while the
  // real window connects.
  for (int I = 0; I < 1000; ++I) Idle.push_back(ConnectLoopback(Port));
  // The window still gets its page and its socket at once…
  EXPECT_EQ(StatusOf(Exchange(
                Port, "GET / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie + "\r\n\r\n")),
            200);
  TTestWindow Window(Port, Cookie, Origin);
  Window.Send(R"({"v":1,"type":"StopCommand","id":1})");
  EXPECT_TRUE(Host.WaitFor([&] { return Host.Messages.size() == 1; }));
  // …and every idle one is closed: made way for, or out of time.
  for (net::TSocket S : Idle) {
    // An empty response means that the server closed the connection without a reply.
    EXPECT_EQ(ReadResponse(S, 5s), "");
    EXPECT_EQ(net::WaitFor(S, POLLIN, 0), 1);  // readable: the end of the stream
    net::CloseSocket(S);
  }
}

TEST_F(ServerSecurityTest, AClientSendingByteByByteIsCutOffAtTheRequestTime) {
  // The long header makes the request more than 200 bytes. At up to 50 ms a byte it would take
  // over ten seconds, far beyond the 400 ms allowed.
  const std::string Request = "GET / HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie +
                              "\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  const net::TSocket S = ConnectLoopback(Port);
  std::size_t Sent = 0;
  bool Cut = false;
  const auto Start = std::chrono::steady_clock::now();
  while (Sent < Request.size() && !Cut) {
    // Without this flag, writing to a socket the server has already closed could raise SIGPIPE and
    // end the test run.
    send(S, Request.data() + Sent, 1, net::kNoSignal);
    ++Sent;
    // Between bytes, the server is free for others: a whole request is answered at once.
    if (Sent == 3) {
      EXPECT_EQ(StatusOf(Exchange(Port, "GET /libraries.json HTTP/1.1\r\nHost: " + Here +
                                            "\r\nCookie: " + Cookie + "\r\n\r\n")),
                200);
    }
    // This wait paces the bytes and watches for the cut at once. Each byte comes well within 400
    // ms, so the client is cut off only if the limit covers the whole request and does not start
    // again with every byte.
    if (net::WaitFor(S, POLLIN, 50) == 1) {
      char C;
      // Zero is the end of the stream and a negative value an error, and both mean that the server
      // has hung up. A byte of a reply does not count as a cut.
      Cut = recv(S, &C, 1, 0) <= 0;
    }
  }
  net::CloseSocket(S);
  EXPECT_TRUE(Cut) << "the whole slow request went through";
  EXPECT_LT(Sent, Request.size());
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
}

TEST_F(ServerSecurityTest, AWindowThatReadsNothingIsClosedAtItsBound) {
  // A page that opened its socket and then reads nothing more.
  const net::TSocket Stalled = ConnectLoopback(Port);
  std::atomic<bool> Stop{false};
  net::SendAll(Stalled,
               "GET /ws HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie +
                   "\r\nOrigin: " + Origin +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: "
                   "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
               Stop);
  ASSERT_EQ(StatusOf(ReadResponse(Stalled, 5s)), 101);
  ASSERT_TRUE(Host.WaitFor([&] { return Host.Opened == 1; }));
  // A second window that does read shows that a broadcast reaches the others while one is stalled,
  // and that only the stalled one is closed.
  TTestWindow Reading(Port, Cookie, Origin);
  ASSERT_TRUE(Host.WaitFor([&] { return Host.Opened == 2; }));
  const std::string Chunk(256 * 1024, 'x');
  // Far more than the socket buffers and the bound together: the stalled window must go.
  for (int I = 0; I < 400 && Host.ClosedCount() == 0; ++I) {
    Server.Broadcast(Chunk);
    // Taking each chunk before the next is sent keeps this window's own queue from filling up to
    // the bound.
    ASSERT_TRUE(Reading.Next(5s));
  }
  EXPECT_TRUE(Host.WaitFor([&] { return Host.Closed == 1; }));
  // The one that reads stays open.
  Server.Broadcast("still here");
  // Reads on until nothing has come for a second, so chunks still under way are passed over and
  // the last text is left.
  std::optional<std::string> Last;
  while (auto M = Reading.Next(1s)) Last = M;
  EXPECT_EQ(Last, "still here");
  net::CloseSocket(Stalled);
}

}  // namespace

namespace {

// Binary mode keeps line ends as they are, so two readings can be compared byte for byte. A file
// that cannot be opened gives an empty string.
std::string FileBytes(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

}  // namespace

// The settings hold the user's keys and mcp.json the programs the engine may start: another
// page on 127.0.0.1 (or any request but the window's socket) can neither read nor change them.
TEST(ServedSettingsSecurityTest, APageOnAnotherPortCannotReadOrChangeTheSettingsOrTheMcpServers) {
  const std::string Home = UseFreshDataFolder();
  setenv("TMPDIR", Home.c_str(), 1);
  const std::string Ini = Home + "/Documents/Kestrill/Kestrill.Ini";
  // The key is a marker that can be searched for in every response. Both files are written before
  // the window is built and read back as they stand before any request.
  WriteTestFile(Ini, "[Model]\r\nOpenAIKey=sk-secret-37\r\n");
  WriteTestFile(McpConfigPath(), "{\"mcpServers\": {\"kept\": {\"command\": \"node\"}}}\n");
  const std::string IniBefore = FileBytes(Ini), McpBefore = FileBytes(McpConfigPath());
  TConfig Config(Ini);
  TUiLoop Loop;
  auto Served = std::make_unique<TServedWindow>(Config, Loop);
  std::thread Ui([&] { Loop.Run(); });
  const int Port = Served->Server().Port();
  const std::string Here = "127.0.0.1:" + std::to_string(Port);
  const std::string Address = Served->Server().OpenAddress();
  const std::string Open = Exchange(Port, "GET " + Address.substr(Address.find("/open")) +
                                              " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n");
  const std::size_t At = Open.find("Set-Cookie: ") + 12;
  const std::string Cookie = Open.substr(At, Open.find(';', At) - At);
  const std::string Origin = "http://" + Here;
  const std::string Other = "http://127.0.0.1:" + std::to_string(Port + 1);
  // Host and cookie are the right ones, so the requests built on this are not refused for lack of
  // a session.
  const std::string Session = "Host: " + Here + "\r\nCookie: " + Cookie + "\r\n";

  struct TAttack {
    const char* What;
    std::string Request;
  };
  // The first four come with the session and ask for the settings by address, where nothing may be
  // served. The rest have the origin of another port, and two of them upload under the name of a
  // settings file.
  const std::vector<TAttack> Attacks = {
      {"the settings file by name", "GET /Kestrill.Ini HTTP/1.1\r\n" + Session + "\r\n"},
      {"the settings file up a folder", "GET /../Kestrill.Ini HTTP/1.1\r\n" + Session + "\r\n"},
      {"a settings address", "GET /settings HTTP/1.1\r\n" + Session + "\r\n"},
      {"the MCP list by name", "GET /mcp.json HTTP/1.1\r\n" + Session + "\r\n"},
      {"the page from another 127.0.0.1 page",
       "GET / HTTP/1.1\r\n" + Session + "Origin: " + Other + "\r\n\r\n"},
      {"an upload over the settings file from another page",
       "POST /upload?name=..%2FKestrill.Ini HTTP/1.1\r\n" + Session + "Origin: " + Other +
           "\r\nContent-Length: 5\r\n\r\nhello"},
      {"an upload over mcp.json from another page", "POST /upload?name=mcp.json HTTP/1.1\r\n" +
                                                        Session + "Origin: " + Other +
                                                        "\r\nContent-Length: 2\r\n\r\n{}"},
      {"a socket from another 127.0.0.1 page",
       "GET /ws HTTP/1.1\r\n" + Session +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
           Other + "\r\n\r\n"},
  };
  for (const TAttack& A : Attacks) {
    const std::string Response = Exchange(Port, A.Request);
    const int Status = StatusOf(Response);
    EXPECT_TRUE(Status == 0 || Status >= 400) << A.What << ": " << Response.substr(0, 200);
    // The whole response is searched, header and body, so an error page that quotes the key would
    // fail too.
    EXPECT_EQ(Response.find("sk-secret-37"), std::string::npos) << A.What;
    EXPECT_EQ(Response.find("Access-Control"), std::string::npos) << A.What;
  }
  // Another page's socket never opens, so none of its messages is heard.
  EXPECT_ANY_THROW(TTestWindow(Port, Cookie, Other));
  // The window's own page holds no key either: the keys go only over its socket, in the
  // settings dialog's request.
  const std::string Page = Exchange(Port, "GET / HTTP/1.1\r\n" + Session + "\r\n");
  EXPECT_EQ(StatusOf(Page), 200);
  EXPECT_EQ(Page.find("sk-secret-37"), std::string::npos);
  {
    // The counterpart to the checks above: the window's own socket does get the key. That shows
    // the key was really loaded and that its absence elsewhere means something.
    TTestWindow Window(Port, Cookie, Origin);
    Window.Send(R"({"v":1,"type":"pageLoaded","id":0})");
    Window.Send(R"({"v":1,"type":"sbSettingClick","id":1})");
    bool Seen = false;
    // Other messages may come before the dialog, so they are read past until the one with the
    // settings arrives. If none comes, Seen stays false and the test fails.
    while (auto Text = Window.Next())
      if (Text->find("\"settings\"") != std::string::npos) {
        Seen = Text->find("sk-secret-37") != std::string::npos;
        break;
      }
    EXPECT_TRUE(Seen);
  }  // its socket goes: the dialog is cancelled
  // The close runs on the UI thread, and the promise holds this thread until it is finished. Only
  // then may the loop be stopped, the thread joined and the window destroyed.
  std::promise<void> Done;
  Loop.Post([&] {
    Served->Close();
    Done.set_value();
  });
  Done.get_future().wait();
  Loop.Quit();
  Ui.join();
  Served.reset();
  unsetenv("TMPDIR");
  // Nothing changed but what closing a window writes (its selectors): no key of the dialog.
  EXPECT_EQ(TConfig(Ini).Read(keys::OpenAIKey, ""), "sk-secret-37");
  EXPECT_EQ(FileBytes(McpConfigPath()), McpBefore);
  const std::string IniAfter = FileBytes(Ini);
  // The file began with one key under [Model], so any of these names in it would have been written
  // by the cancelled dialog.
  for (const char* Key : {"GeminiKey", "OpenAIModel", "KRXKey", "UseDaishin", "FigureMarks"})
    EXPECT_EQ(IniAfter.find(Key), std::string::npos) << Key << " in " << IniAfter;
  // An empty text would mean that the settings file was never there to begin with.
  EXPECT_NE(IniBefore, "");
}
