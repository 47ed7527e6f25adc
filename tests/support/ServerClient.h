// A client of the local server for tests, as a page or an attacker would be one: raw HTTP
// requests written byte for byte, and a WebSocket (Beast) whose reads give up after a while.
#pragma once

// clang-format off
#include <utility>  // ahead of asio: Boost 1.74 uses std::exchange without including it
// clang-format on
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "LoopbackSocket.h"

namespace kestrill::testing {

// A TCP connection to 127.0.0.1:APort.
inline net::TSocket ConnectLoopback(int APort) {
  net::StartSockets();
  const net::TSocket S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Addr.sin_port = htons(static_cast<unsigned short>(APort));
  if (connect(S, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0) {
    net::CloseSocket(S);
    throw std::runtime_error("cannot connect to 127.0.0.1");
  }
  return S;
}

// Whatever comes back on ASocket until the peer closes it, a whole response has come (by its
// Content-Length), or AWait passes without a byte.
inline std::string ReadResponse(net::TSocket ASocket, std::chrono::milliseconds AWait) {
  std::string Got;
  char Buffer[65536];
  for (;;) {
    if (net::WaitFor(ASocket, POLLIN, static_cast<int>(AWait.count())) <= 0) return Got;
    const auto N = recv(ASocket, Buffer, sizeof Buffer, 0);
    if (N <= 0) return Got;
    Got.append(Buffer, static_cast<std::size_t>(N));
    const std::size_t HeadEnd = Got.find("\r\n\r\n");
    if (HeadEnd == std::string::npos) continue;
    std::size_t Length = 0;
    if (const std::size_t At = Got.find("Content-Length: ");
        At != std::string::npos && At < HeadEnd)
      Length = std::stoul(Got.substr(At + 16));
    if (Got.size() >= HeadEnd + 4 + Length) return Got;
  }
}

// One raw request on a fresh connection and what came back ("" when nothing did).
inline std::string Exchange(int APort, const std::string& ARequest,
                            std::chrono::milliseconds AWait = std::chrono::seconds(5)) {
  const net::TSocket S = ConnectLoopback(APort);
  std::atomic<bool> Stop{false};
  net::SendAll(S, ARequest, Stop);
  std::string Response = ReadResponse(S, AWait);
  net::CloseSocket(S);
  return Response;
}

// The status code of a raw response, 0 for none.
inline int StatusOf(const std::string& AResponse) {
  if (!AResponse.starts_with("HTTP/1.1 ") || AResponse.size() < 12) return 0;
  return std::stoi(AResponse.substr(9, 3));
}

// A window's socket as a page opens it (or a foreign page tries to). Reads and writes run on a
// thread of its own; the test waits for what arrives.
class TTestWindow {
 public:
  // Throws when the server refuses the upgrade.
  TTestWindow(int APort, const std::string& ACookie, const std::string& AOrigin) : FWs(FIo) {
    namespace websocket = boost::beast::websocket;
    boost::asio::ip::tcp::endpoint To(boost::asio::ip::make_address_v4("127.0.0.1"),
                                      static_cast<unsigned short>(APort));
    FWs.next_layer().connect(To);
    FWs.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));  // as browsers do
    FWs.set_option(websocket::stream_base::decorator([=](websocket::request_type& R) {
      if (!ACookie.empty()) R.set(boost::beast::http::field::cookie, ACookie);
      if (!AOrigin.empty()) R.set(boost::beast::http::field::origin, AOrigin);
    }));
    FWs.read_message_max(256 << 20);
    FWs.handshake("127.0.0.1:" + std::to_string(APort), "/ws");
    Read();
    FThread = std::thread([this] { FIo.run(); });
  }
  ~TTestWindow() {
    Drop();
    FThread.join();
  }
  void Send(const std::string& AText) { Write(AText, true); }
  void SendBinary(const std::string& ABytes) { Write(ABytes, false); }
  // The next message, nullopt when none came within AWait or the socket closed.
  std::optional<std::string> Next(std::chrono::milliseconds AWait = std::chrono::seconds(10)) {
    std::unique_lock Lock(FMutex);
    FArrived.wait_for(Lock, AWait, [&] { return !FIn.empty() || FClosed; });
    if (FIn.empty()) return std::nullopt;
    std::string Text = std::move(FIn.front());
    FIn.pop_front();
    return Text;
  }
  // Whether the server closed the socket within AWait.
  bool ClosedWithin(std::chrono::milliseconds AWait) {
    std::unique_lock Lock(FMutex);
    return FArrived.wait_for(Lock, AWait, [&] { return FClosed; });
  }
  // Drops the connection without a closing handshake, as a crashed page does.
  void Drop() {
    boost::asio::post(FIo, [this] {
      boost::system::error_code Ignored;
      FWs.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, Ignored);
      FWs.next_layer().close(Ignored);
    });
  }

 private:
  void Read() {
    FWs.async_read(FBuffer, [this](boost::beast::error_code E, std::size_t) {
      std::lock_guard Lock(FMutex);
      if (E) {
        FClosed = true;
        FArrived.notify_all();
        return;
      }
      FIn.push_back(boost::beast::buffers_to_string(FBuffer.data()));
      FBuffer.consume(FBuffer.size());
      FArrived.notify_all();
      Read();
    });
  }
  void Write(std::string AText, bool AsText) {
    boost::asio::post(FIo, [this, Text = std::move(AText), AsText]() mutable {
      FOut.emplace_back(std::move(Text), AsText);
      if (FOut.size() == 1) WriteNext();
    });
  }
  void WriteNext() {
    FWs.text(FOut.front().second);
    FWs.async_write(boost::asio::buffer(FOut.front().first),
                    [this](boost::beast::error_code E, std::size_t) {
                      FOut.pop_front();
                      if (!E && !FOut.empty()) WriteNext();
                    });
  }
  boost::asio::io_context FIo;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> FWs;
  boost::beast::flat_buffer FBuffer;
  std::deque<std::pair<std::string, bool>> FOut;  // I/O thread
  std::mutex FMutex;
  std::condition_variable FArrived;
  std::deque<std::string> FIn;
  bool FClosed = false;
  std::thread FThread;
};

}  // namespace kestrill::testing
