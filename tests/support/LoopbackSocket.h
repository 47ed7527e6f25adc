// The few socket calls the tests' servers on 127.0.0.1 need, the same on POSIX and Winsock.
#pragma once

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
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrill::testing::net {

#ifdef _WIN32
using TSocket = SOCKET;
using TAddrLen = int;
constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
constexpr int kShutSend = SD_SEND;
inline void CloseSocket(TSocket S) { closesocket(S); }
inline bool Invalid(TSocket S) { return S == INVALID_SOCKET; }
inline int Poll(pollfd* AFds, int ACount, int AMs) {
  return WSAPoll(AFds, static_cast<ULONG>(ACount), AMs);
}
inline void StartSockets() {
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
constexpr int kShutSend = SHUT_WR;
inline void CloseSocket(TSocket S) { close(S); }
inline bool Invalid(TSocket S) { return S < 0; }
inline int Poll(pollfd* AFds, int ACount, int AMs) {
  return poll(AFds, static_cast<nfds_t>(ACount), AMs);
}
inline void StartSockets() {}
#endif

// A TCP socket bound to 127.0.0.1 on an ephemeral port (listening when AListen), and its port.
inline std::pair<TSocket, int> BindLoopback(bool AListen) {
  StartSockets();
  const TSocket S = socket(AF_INET, SOCK_STREAM, 0);
  if (Invalid(S)) throw std::runtime_error("test server: no socket");
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(S, reinterpret_cast<sockaddr*>(&Addr), sizeof(Addr)) != 0 ||
      (AListen && listen(S, 16) != 0)) {
    CloseSocket(S);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  }
  TAddrLen Len = sizeof(Addr);
  getsockname(S, reinterpret_cast<sockaddr*>(&Addr), &Len);
  return {S, ntohs(Addr.sin_port)};
}

// Waits up to AMs for ASocket to become readable (AEvents = POLLIN) or writable (POLLOUT):
// 1 ready, 0 not yet, -1 failed.
inline int WaitFor(TSocket ASocket, short AEvents, int AMs) {
  pollfd P{ASocket, AEvents, 0};
  const int R = Poll(&P, 1, AMs);
  return R < 0 ? -1 : R;
}

// Sends ABytes in small pieces, each once the socket can take it, so a client that stopped
// reading never holds a stopping server. False when the connection is gone or the server stops.
inline bool SendAll(TSocket AClient, const std::string& ABytes, const std::atomic<bool>& AStop) {
  for (std::size_t Sent = 0; Sent < ABytes.size();) {
    if (AStop) return false;
    const int Ready = WaitFor(AClient, POLLOUT, 20);
    if (Ready < 0) return false;
    if (Ready == 0) continue;
    const std::size_t Piece = std::min<std::size_t>(ABytes.size() - Sent, 4096);
    const auto N = send(AClient, ABytes.data() + Sent, static_cast<int>(Piece), kNoSignal);
    if (N <= 0) return false;
    Sent += static_cast<std::size_t>(N);
  }
  return true;
}

}  // namespace kestrill::testing::net
