/*
 * Plays a fixed list of byte chunks to one client at a time from a background thread. The
 * constructor binds the socket and starts the thread, which accepts a client, reads its request
 * head, sends the script and holds the connection before it takes the next. The destructor raises
 * the atomic flag that the loops check, joins the thread, and closes the listening socket last, so
 * the thread never polls a closed one.
 */
#include "ScriptedServer.h"

#include "LoopbackSocket.h"

namespace kestrill::testing {
namespace {

using namespace net;

// Sleeps in short steps so a stopping server never waits out a long pause.
void Pause(std::chrono::milliseconds ATime, const std::atomic<bool>& AStop) {
  auto End = std::chrono::steady_clock::now() + ATime;
  while (!AStop && std::chrono::steady_clock::now() < End)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TScriptedServer::TScriptedServer(std::vector<TScriptStep> AScript, std::chrono::milliseconds AHold)
    : FScript(std::move(AScript)), FHold(AHold) {
  auto [S, Port] = BindLoopback(true);
  FSocket = static_cast<std::intptr_t>(S);
  FPort = Port;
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
    // The wait is short so the loop gets back to the stop flag even when nobody connects.
    if (WaitFor(Listening, POLLIN, 20) <= 0) continue;
    const TSocket Client = accept(Listening, nullptr, nullptr);
    if (Invalid(Client)) continue;
    ++FConnections;
    // Read the request head (the body, if any, is left unread: the script does not care).
    std::string Head;
    char Buf[4096];
    while (!FStop && Head.find("\r\n\r\n") == std::string::npos) {
      if (WaitFor(Client, POLLIN, 20) <= 0) continue;
      const auto N = recv(Client, Buf, sizeof Buf, 0);
      if (N <= 0) break;
      Head.append(Buf, static_cast<std::size_t>(N));
    }
    for (const TScriptStep& S : FScript) {
      // A failed send ends the script for this client, but the hold below still runs.
      if (!SendAll(Client, S.Bytes, FStop)) break;
      Pause(S.PauseAfter, FStop);
    }
    Pause(FHold, FStop);
    CloseSocket(Client);
  }
}

}  // namespace kestrill::testing
