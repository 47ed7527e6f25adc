#include "server/LocalServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server/HttpRules.h"
#include "server/ServerToken.h"
#include "view/PageCommands.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#endif

namespace kestrill {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TRequest = http::request<http::string_body>;
using TResponse = http::response<http::string_body>;

class THttpSession;
class TWindowSession;

namespace {

// A program the engine starts (a console command, an MCP server, the desktop's opener) must not
// hold the server's sockets: a window's connection would stay open after the server closed it,
// and the port bound after the program ended.
template <class TSocket>
void KeepToThisProcess(TSocket& ASocket) {
#ifdef _WIN32
  const SOCKET Socket = ASocket.native_handle();
  SetHandleInformation(reinterpret_cast<HANDLE>(Socket), HANDLE_FLAG_INHERIT, 0);
#else
  const int Fd = ASocket.native_handle();
  fcntl(Fd, F_SETFD, fcntl(Fd, F_GETFD) | FD_CLOEXEC);
#endif
}

}  // namespace

struct TLocalServer::TImpl {
  IServerHost& Host;
  TServerLimits Limits;
  asio::io_context Io{1};
  tcp::acceptor Acceptor{Io};
  int Port = 0;
  std::string Token = RandomHex(32);    // 256 bits, redeemed once
  std::string Session = RandomHex(32);  // the cookie's value
  bool TokenUsed = false;
  // Tokens handed out since for one more window each (a second start of the program); each
  // is redeemed once too.
  std::mutex LaterMutex;
  std::vector<std::string> LaterTokens;
  std::list<std::weak_ptr<THttpSession>> Connections;  // oldest first
  std::map<int, std::shared_ptr<TWindowSession>> Windows;
  int NextWindow = 1;
  std::thread Thread;
  bool Stopped = false;

  TImpl(IServerHost& AHost, TServerLimits ALimits) : Host(AHost), Limits(ALimits) {}
  void Accept();
  // I/O thread: true once for each token handed out, false for any other text.
  bool Redeem(const std::string& AToken);
};

namespace {

constexpr char kPlain[] = "text/plain; charset=utf-8";

TResponse Answer(const TRequest& ARequest, http::status AStatus, std::string ABody,
                 const char* AType = kPlain) {
  TResponse R{AStatus, ARequest.version()};
  R.set(http::field::server, "Kestrill");
  R.set(http::field::content_type, AType);
  R.set(http::field::cache_control, "no-store");
  R.set("X-Content-Type-Options", "nosniff");
  R.set("X-Frame-Options", "DENY");
  R.set("Referrer-Policy", "no-referrer");
  R.set("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  R.body() = std::move(ABody);
  R.keep_alive(ARequest.keep_alive() && AStatus == http::status::ok);
  R.prepare_payload();
  return R;
}

TResponse Refusal(const TRequest& ARequest, http::status AStatus, std::string AText) {
  return Answer(ARequest, AStatus, std::move(AText) + "\n");
}

std::string_view Field(const TRequest& ARequest, std::string_view AName) {
  const auto At = ARequest.find(beast::string_view(AName.data(), AName.size()));
  if (At == ARequest.end()) return {};
  return std::string_view(At->value().data(), At->value().size());
}

std::string_view Target(const TRequest& ARequest) {
  return std::string_view(ARequest.target().data(), ARequest.target().size());
}

}  // namespace

// The one WebSocket of an open window: messages in one at a time (reading waits while too many
// are unhandled), messages out through a queue with a bound.
class TWindowSession : public std::enable_shared_from_this<TWindowSession> {
 public:
  TWindowSession(tcp::socket ASocket, int AId, TLocalServer::TImpl* AServer)
      : FWs(std::move(ASocket)), FId(AId), FServer(AServer) {}

  void Start(TRequest ARequest) {
    const TServerLimits& L = FServer->Limits;
    websocket::stream_base::timeout Timeout{};
    Timeout.handshake_timeout = L.RequestTime;
    Timeout.idle_timeout = L.WindowIdle;
    Timeout.keep_alive_pings = true;
    FWs.set_option(Timeout);
    FWs.read_message_max(L.MaxMessageBytes);
    FWs.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& R) { R.set(http::field::server, "Kestrill"); }));
    FWs.async_accept(ARequest, [Self = shared_from_this()](beast::error_code E) {
      if (E) return Self->Closed();
      Self->FOpen = true;
      if (!Self->FOut.empty()) Self->WriteNext();
      Self->FServer->Host.WindowOpened(Self->FId);
      Self->Read();
    });
  }

  void Send(std::shared_ptr<const std::string> AText) {
    if (FGone) return;
    if (FQueuedBytes + AText->size() > FServer->Limits.MaxQueuedBytes) {
      // A window that reads nothing costs no more than this; it is closed, and its page may
      // connect again and be drawn afresh.
      return Cut();
    }
    FQueuedBytes += AText->size();
    FOut.push_back(std::move(AText));
    if (FOpen && FOut.size() == 1) WriteNext();
  }

  void Handled() {
    if (FUnhandled > 0) --FUnhandled;
    if (FPaused && FUnhandled < FServer->Limits.MaxUnhandled) {
      FPaused = false;
      Read();
    }
  }

  void Cut() {
    if (FGone) return;
    beast::error_code Ignored;
    beast::get_lowest_layer(FWs).socket().shutdown(tcp::socket::shutdown_both, Ignored);
    beast::get_lowest_layer(FWs).socket().close(Ignored);
    Closed();
  }

 private:
  void Read() {
    if (FGone) return;
    FWs.async_read(FIn, [Self = shared_from_this()](beast::error_code E, std::size_t) {
      if (E) return Self->Closed();
      std::string Text = beast::buffers_to_string(Self->FIn.data());
      Self->FIn.consume(Self->FIn.size());
      if (!Self->FWs.got_text()) {
        // The protocol is text; a binary frame is somebody else's.
        return Self->Cut();
      }
      ++Self->FUnhandled;
      Self->FServer->Host.WindowMessage(Self->FId, std::move(Text));
      if (Self->FUnhandled >= Self->FServer->Limits.MaxUnhandled)
        Self->FPaused = true;
      else
        Self->Read();
    });
  }

  void WriteNext() {
    FWs.text(true);
    FWs.async_write(asio::buffer(*FOut.front()),
                    [Self = shared_from_this()](beast::error_code E, std::size_t) {
                      if (E) return Self->Closed();
                      Self->FQueuedBytes -= Self->FOut.front()->size();
                      Self->FOut.pop_front();
                      if (!Self->FOut.empty()) Self->WriteNext();
                    });
  }

  void Closed() {
    if (FGone) return;
    FGone = true;
    FOut.clear();
    FQueuedBytes = 0;
    FServer->Windows.erase(FId);
    if (FOpen) FServer->Host.WindowClosed(FId);
  }

  websocket::stream<beast::tcp_stream> FWs;
  int FId;
  TLocalServer::TImpl* FServer;
  beast::flat_buffer FIn;
  std::deque<std::shared_ptr<const std::string>> FOut;
  std::size_t FQueuedBytes = 0;
  std::size_t FUnhandled = 0;
  bool FPaused = false;
  bool FOpen = false;
  bool FGone = false;
};

// One HTTP connection: every request is checked (host, session, origin) from its head alone,
// before its body is read.
class THttpSession : public std::enable_shared_from_this<THttpSession> {
 public:
  THttpSession(tcp::socket ASocket, TLocalServer::TImpl* AServer)
      : FStream(std::move(ASocket)), FServer(AServer) {}

  void Start() { ReadHead(); }

  void Cut() {
    beast::error_code Ignored;
    FStream.socket().shutdown(tcp::socket::shutdown_both, Ignored);
    FStream.socket().close(Ignored);
  }

 private:
  void ReadHead() {
    FParser.emplace();
    FParser->header_limit(static_cast<std::uint32_t>(FServer->Limits.MaxHeaderBytes));
    // The length a request announces is weighed as its head is read.
    FParser->body_limit(FServer->Limits.MaxUploadBytes);
    // One deadline for the whole request: a client that trickles bytes does not reset it.
    FStream.expires_after(FServer->Limits.RequestTime);
    http::async_read_header(FStream, FBuffer, *FParser,
                            [Self = shared_from_this()](beast::error_code E, std::size_t) {
                              if (E == http::error::body_limit) return Self->TooLarge();
                              if (E) return Self->Cut();
                              Self->OnHead();
                            });
  }

  void OnHead() {
    const TRequest& Req = FParser->get();
    if (auto Refused = Check(Req)) return Reply(std::move(*Refused));
    const std::string_view Path = Target(Req).substr(0, Target(Req).find('?'));
    if (websocket::is_upgrade(Req) && Path == "/ws") return Upgrade();
    if (Req.method() == http::verb::post && Path == "/upload") return ReadBody();
    if (Req.method() == http::verb::post && Path == "/prompt") {
      // A prompt goes into the input box: far less than an attachment may be.
      const std::uint64_t Bound = FServer->Limits.MaxPromptBytes;
      if (FParser->content_length().value_or(0) > Bound)
        return TooLarge("프롬프트 파일이 너무 큽니다.");
      FParser->body_limit(Bound);
      return ReadBody("프롬프트 파일이 너무 큽니다.");
    }
    if (FParser->content_length().value_or(0) > 0 || FParser->chunked())
      return Reply(Refusal(Req, http::status::payload_too_large, "요청 본문이 너무 큽니다."));
    return Reply(Route(Req));
  }

  // A refusal for a request that must not go further, nullopt for one that may.
  std::optional<TResponse> Check(const TRequest& AReq) {
    const int Port = FServer->Port;
    if (!HostAllowed(Field(AReq, "Host"), Port))
      return Refusal(AReq, http::status::misdirected_request, "허용되지 않은 호스트입니다.");
    if (AReq.method() != http::verb::get && AReq.method() != http::verb::post)
      return Refusal(AReq, http::status::method_not_allowed, "허용되지 않은 요청입니다.");
    if (AReq.method() == http::verb::get) {
      if (auto Token = OpenToken(Target(AReq))) return std::nullopt;  // Route redeems it
    }
    const auto Cookie = CookieValue(Field(AReq, "Cookie"), CookieName(Port));
    if (!Cookie || !SameSecret(*Cookie, FServer->Session))
      return Refusal(AReq, http::status::forbidden, "인증되지 않은 요청입니다.");
    // Cookies do not tell the ports of 127.0.0.1 apart: whatever changes something, and every
    // request a script of another page makes, must come from this page itself.
    const std::string_view Origin = Field(AReq, "Origin");
    const bool Changes = AReq.method() == http::verb::post || websocket::is_upgrade(AReq);
    if ((Changes || !Origin.empty()) && !OriginAllowed(Origin, Port))
      return Refusal(AReq, http::status::forbidden, "다른 페이지에서 온 요청입니다.");
    const std::string_view Site = Field(AReq, "Sec-Fetch-Site");
    if ((Site == "cross-site" || Site == "same-site") &&
        Field(AReq, "Sec-Fetch-Mode") != "navigate")
      return Refusal(AReq, http::status::forbidden, "다른 페이지에서 온 요청입니다.");
    return std::nullopt;
  }

  TResponse Route(const TRequest& AReq) {
    if (auto Token = OpenToken(Target(AReq))) {
      if (!FServer->Redeem(*Token))
        return Refusal(AReq, http::status::forbidden,
                       "이 주소는 더 이상 쓸 수 없습니다. 프로그램이 새로 알려 준 주소로 여세요.");
      // A page that moves itself on to the clean address: a redirect answered straight from a
      // file or another site would arrive without the strict cookie.
      TResponse R = Answer(AReq, http::status::ok,
                           "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                           "content=\"0;url=/\"><title>Kestrill</title>",
                           "text/html; charset=utf-8");
      R.set(http::field::set_cookie, SessionCookie(FServer->Port, FServer->Session));
      return R;
    }
    const std::string_view T = Target(AReq);
    if (T == "/") {
      TResponse R = Answer(AReq, http::status::ok, ServedPageHtml(), "text/html; charset=utf-8");
      R.set("Content-Security-Policy", ServedPagePolicy());
      return R;
    }
    if (T == "/libraries.json")
      return Answer(AReq, http::status::ok, ServedLibrariesJson(), "application/json");
    return Refusal(AReq, http::status::not_found, "없는 주소입니다.");
  }

  void ReadBody(const char* ATooLarge = "첨부 파일이 너무 큽니다.") {
    http::async_read(FStream, FBuffer, *FParser,
                     [Self = shared_from_this(), ATooLarge](beast::error_code E, std::size_t) {
                       if (E == http::error::body_limit) return Self->TooLarge(ATooLarge);
                       if (E) return Self->Cut();
                       Self->OnUpload();
                     });
  }

  // A body past the bound is not read: the answer says so and the connection ends.
  void TooLarge(const char* AText = "첨부 파일이 너무 큽니다.") {
    TRequest Head;
    Head.version(11);
    TResponse R = Refusal(Head, http::status::payload_too_large, AText);
    R.keep_alive(false);
    Reply(std::move(R));
  }

  void OnUpload() {
    const TRequest& Req = FParser->get();
    const std::string_view T = Target(Req);
    const std::size_t Q = T.find("?name=");
    if (Q == std::string_view::npos)
      return Reply(Refusal(Req, http::status::bad_request, "파일 이름이 없습니다."));
    const std::string Name = PercentDecoded(T.substr(Q + 6));
    std::string Json;
    try {
      const bool Prompt = T.substr(0, T.find('?')) == "/prompt";
      Json = Prompt ? FServer->Host.PromptUpload(Name, Req.body())
                    : FServer->Host.Upload(Name, Req.body());
    } catch (const std::exception& E) {
      return Reply(Refusal(Req, http::status::bad_request, E.what()));
    }
    Reply(Answer(Req, http::status::ok, std::move(Json), "application/json"));
  }

  void Upgrade() {
    auto& Server = *FServer;
    TRequest Req = FParser->release();
    if (Server.Windows.size() >= Server.Limits.MaxWindows)
      return Reply(Refusal(Req, http::status::service_unavailable, "열린 창이 너무 많습니다."));
    FStream.expires_never();
    const int Id = Server.NextWindow++;
    auto Window = std::make_shared<TWindowSession>(FStream.release_socket(), Id, FServer);
    Server.Windows[Id] = Window;
    Window->Start(std::move(Req));
  }

  void Reply(TResponse AResponse) {
    auto Held = std::make_shared<TResponse>(std::move(AResponse));
    http::async_write(FStream, *Held,
                      [Self = shared_from_this(), Held](beast::error_code E, std::size_t) {
                        if (E || !Held->keep_alive()) return Self->Cut();
                        Self->ReadHead();
                      });
  }

  beast::tcp_stream FStream;
  TLocalServer::TImpl* FServer;
  beast::flat_buffer FBuffer;
  std::optional<http::request_parser<http::string_body>> FParser;
};

void TLocalServer::TImpl::Accept() {
  Acceptor.async_accept([ASelf = this](beast::error_code E, tcp::socket ASocket) {
    if (E) {
      if (E == asio::error::operation_aborted || ASelf->Stopped) return;
      return ASelf->Accept();
    }
    auto& List = ASelf->Connections;
    for (auto It = List.begin(); It != List.end();)
      It = It->expired() ? List.erase(It) : std::next(It);
    // A flood of connections that send nothing must not keep the window out: the oldest one
    // makes way.
    while (List.size() >= ASelf->Limits.MaxConnections) {
      if (auto Oldest = List.front().lock()) Oldest->Cut();
      List.pop_front();
    }
    // A window's messages are small and answer a click: no waiting to fill a segment (with
    // Nagle's wait against the peer's delayed acknowledgement, each took 40 ms).
    KeepToThisProcess(ASocket);
    beast::error_code Ignored;
    ASocket.set_option(tcp::no_delay(true), Ignored);
    auto Session = std::make_shared<THttpSession>(std::move(ASocket), ASelf);
    List.push_back(Session);
    Session->Start();
    ASelf->Accept();
  });
}

bool TLocalServer::TImpl::Redeem(const std::string& AToken) {
  if (!TokenUsed && SameSecret(AToken, Token)) return TokenUsed = true;
  std::lock_guard Lock(LaterMutex);
  for (auto At = LaterTokens.begin(); At != LaterTokens.end(); ++At) {
    if (!SameSecret(AToken, *At)) continue;
    LaterTokens.erase(At);
    return true;
  }
  return false;
}

TLocalServer::TLocalServer(IServerHost& AHost, TServerLimits ALimits)
    : F(std::make_unique<TImpl>(AHost, ALimits)) {
  const tcp::endpoint Loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  F->Acceptor.open(Loopback.protocol());
  KeepToThisProcess(F->Acceptor);
#ifdef _WIN32
  // No other program may bind the same port beside us.
  BOOL On = TRUE;
  setsockopt(F->Acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&On), sizeof On);
#endif
  // Linux: no SO_REUSEADDR, so the port is ours alone while we hold it.
  F->Acceptor.bind(Loopback);
  F->Acceptor.listen(asio::socket_base::max_listen_connections);
  F->Port = F->Acceptor.local_endpoint().port();
  F->Accept();
  F->Thread = std::thread([Impl = F.get()] { Impl->Io.run(); });
}

TLocalServer::~TLocalServer() { Stop(); }

int TLocalServer::Port() const { return F->Port; }

std::string TLocalServer::OpenAddress() const {
  return "http://127.0.0.1:" + std::to_string(F->Port) + "/open?t=" + F->Token;
}

std::string TLocalServer::AnotherOpenAddress() {
  std::string Token = RandomHex(32);
  {
    std::lock_guard Lock(F->LaterMutex);
    // A start whose browser never came must not leave tokens piling up.
    if (F->LaterTokens.size() >= 16) F->LaterTokens.erase(F->LaterTokens.begin());
    F->LaterTokens.push_back(Token);
  }
  return "http://127.0.0.1:" + std::to_string(F->Port) + "/open?t=" + Token;
}

void TLocalServer::Send(int AWindow, std::string AText) {
  auto Text = std::make_shared<const std::string>(std::move(AText));
  asio::post(F->Io, [Impl = F.get(), AWindow, Text] {
    const auto At = Impl->Windows.find(AWindow);
    if (At != Impl->Windows.end()) At->second->Send(Text);
  });
}

void TLocalServer::Broadcast(std::string AText) {
  auto Text = std::make_shared<const std::string>(std::move(AText));
  asio::post(F->Io, [Impl = F.get(), Text] {
    // Sending may close a window that reads nothing, which leaves the map.
    std::vector<std::shared_ptr<TWindowSession>> All;
    for (auto& [Id, W] : Impl->Windows) All.push_back(W);
    for (auto& W : All) W->Send(Text);
  });
}

void TLocalServer::MessageHandled(int AWindow) {
  asio::post(F->Io, [Impl = F.get(), AWindow] {
    const auto At = Impl->Windows.find(AWindow);
    if (At != Impl->Windows.end()) At->second->Handled();
  });
}

void TLocalServer::Stop() {
  if (!F->Thread.joinable()) return;
  asio::post(F->Io, [Impl = F.get()] {
    Impl->Stopped = true;
    beast::error_code Ignored;
    Impl->Acceptor.close(Ignored);
    for (auto& C : Impl->Connections)
      if (auto S = C.lock()) S->Cut();
    std::vector<std::shared_ptr<TWindowSession>> All;
    for (auto& [Id, W] : Impl->Windows) All.push_back(W);
    for (auto& W : All) W->Cut();
    Impl->Io.stop();
  });
  F->Thread.join();
}

}  // namespace kestrill
