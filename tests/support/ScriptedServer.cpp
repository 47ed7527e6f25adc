#include "ScriptedServer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace kestrill::testing {
namespace {

#ifdef _WIN32
using TSocket = SOCKET;
using TAddrLen = int;
constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
void CloseSocket(TSocket S) { closesocket(S); }
bool Invalid(TSocket S) { return S == INVALID_SOCKET; }
int Poll(pollfd* AFds, int ACount, int AMs) {
  return WSAPoll(AFds, static_cast<ULONG>(ACount), AMs);
}
void StartSockets() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    WSADATA Data;
    WSAStartup(MAKEWORD(2, 2), &Data);
  });
}
#else
using TSocket = int;
using TAddrLen = socklen_t;
constexpr int kNoSignal = MSG_NOSIGNAL;
void CloseSocket(TSocket S) { close(S); }
bool Invalid(TSocket S) { return S < 0; }
int Poll(pollfd* AFds, int ACount, int AMs) { return poll(AFds, static_cast<nfds_t>(ACount), AMs); }
void StartSockets() {}
#endif

// Sleeps in short steps so a stopping server never waits out a long pause.
void Pause(std::chrono::milliseconds ATime, const std::atomic<bool>& AStop) {
  auto End = std::chrono::steady_clock::now() + ATime;
  while (!AStop && std::chrono::steady_clock::now() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Sends ABytes in small pieces, each once the socket can take it, so a client that stopped
// reading never holds a stopping server. False when the connection is gone or the server stops.
bool SendAll(TSocket AClient, const std::string& ABytes, const std::atomic<bool>& AStop) {
  for (std::size_t Sent = 0; Sent < ABytes.size();) {
    if (AStop) return false;
    pollfd P{AClient, POLLOUT, 0};
    const int Ready = Poll(&P, 1, 20);
    if (Ready < 0) return false;
    if (Ready == 0) continue;
    const std::size_t Piece = std::min<std::size_t>(ABytes.size() - Sent, 4096);
    const auto N = send(AClient, ABytes.data() + Sent, static_cast<int>(Piece), kNoSignal);
    if (N <= 0) return false;
    Sent += static_cast<std::size_t>(N);
  }
  return true;
}

}  // namespace

TScriptedServer::TScriptedServer(std::vector<TScriptStep> AScript, std::chrono::milliseconds AHold)
    : FScript(std::move(AScript)), FHold(AHold) {
  StartSockets();
  const TSocket S = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (Invalid(S)) throw std::runtime_error("scripted server: cannot listen");
  FSocket = static_cast<std::intptr_t>(S);
  if (bind(S, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0 || listen(S, 8) != 0) {
    CloseSocket(S);
    throw std::runtime_error("scripted server: cannot listen");
  }
  TAddrLen Len = sizeof(Addr);
  getsockname(S, reinterpret_cast<sockaddr*>(&Addr), &Len);
  FPort = ntohs(Addr.sin_port);
  FThread = std::thread([this] { Serve(); });
}

TScriptedServer::~TScriptedServer() {
  FStop = true;
  FThread.join();
  CloseSocket(static_cast<TSocket>(FSocket));
}

std::string TScriptedServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

void TScriptedServer::Serve() {
  const auto Listening = static_cast<TSocket>(FSocket);
  while (!FStop) {
    pollfd P{Listening, POLLIN, 0};
    if (Poll(&P, 1, 20) <= 0) continue;
    const TSocket Client = accept(Listening, nullptr, nullptr);
    if (Invalid(Client)) continue;
    ++FConnections;
    // Read the request head (the body, if any, is left unread: the script does not care).
    std::string Head;
    char Buf[4096];
    while (!FStop && Head.find("\r\n\r\n") == std::string::npos) {
      pollfd C{Client, POLLIN, 0};
      if (Poll(&C, 1, 20) <= 0) continue;
      const auto N = recv(Client, Buf, sizeof Buf, 0);
      if (N <= 0) break;
      Head.append(Buf, static_cast<std::size_t>(N));
    }
    for (const TScriptStep& S : FScript) {
      if (!SendAll(Client, S.Bytes, FStop)) break;
      Pause(S.PauseAfter, FStop);
    }
    Pause(FHold, FStop);
    CloseSocket(Client);
  }
}

}  // namespace kestrill::testing
