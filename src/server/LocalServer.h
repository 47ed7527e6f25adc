// The local server: HTTP/1.1 and one WebSocket per open window on 127.0.0.1, on an I/O thread of
// its own. It hands out the page, redeems the one-time token for the session cookie, takes
// uploads, and carries the window protocol's text messages; everything it gets from a window
// goes to its host, which answers on its own time. (Boost.Beast stays inside the .cpp.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>  // ahead of asio in the .cpp: Boost 1.74 uses std::exchange without it

#include "core/FileHelpers.h"

namespace kestrill {

struct TServerLimits {
  std::size_t MaxHeaderBytes = 16 * 1024;
  std::uint64_t MaxUploadBytes = kMaxAttachmentBytes;
  std::uint64_t MaxPromptBytes = 1 << 20;  // a prompt file, read into the input box
  std::size_t MaxMessageBytes = 4 << 20;   // one message from a page
  std::size_t MaxQueuedBytes = 128 << 20;  // waiting to go to one window; past it, it is closed
  std::size_t MaxConnections = 64;         // HTTP connections; the oldest makes way for a new one
  std::size_t MaxWindows = 8;              // WebSockets open at once
  std::size_t MaxUnhandled = 64;           // a window's messages not yet handled: reading waits
  // A request's head and body must have arrived within this; a kept-alive connection may idle
  // as long.
  std::chrono::milliseconds RequestTime{15000};
  // A window's socket that answers no ping for this long is closed.
  std::chrono::milliseconds WindowIdle{120000};
};

// What the server hands on; every call comes on the server's I/O thread, and must not block.
class IServerHost {
 public:
  virtual ~IServerHost() = default;
  virtual void WindowOpened(int AWindow) = 0;
  // One text message; the host calls TLocalServer::MessageHandled once it is dealt with.
  virtual void WindowMessage(int AWindow, std::string AText) = 0;
  virtual void WindowClosed(int AWindow) = 0;
  // An upload from a window (checked: its session, origin and size): the JSON to answer with.
  virtual std::string Upload(std::string_view AName, std::string_view ABytes) = 0;
  // A prompt file from a window (checked the same way, and bounded by MaxPromptBytes); a host
  // that takes none refuses it.
  virtual std::string PromptUpload(std::string_view /*AName*/, std::string_view /*ABytes*/) {
    throw std::runtime_error("프롬프트 파일을 받지 않습니다.");
  }
};

class TLocalServer {
 public:
  // Listening once constructed (throws std::runtime_error when it cannot bind).
  explicit TLocalServer(IServerHost& AHost, TServerLimits ALimits = {});
  ~TLocalServer();
  TLocalServer(const TLocalServer&) = delete;
  TLocalServer& operator=(const TLocalServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:PORT/open?t=TOKEN": valid for one visit, and for this run only.
  std::string OpenAddress() const;
  // From any thread: an address like OpenAddress's with a token of its own, for one more
  // window (valid for one visit, this run only; the first address stays as it was).
  std::string AnotherOpenAddress();
  // From any thread: queues AText for window AWindow (for every open window).
  void Send(int AWindow, std::string AText);
  void Broadcast(std::string AText);
  // From any thread: a message of AWindow has been dealt with.
  void MessageHandled(int AWindow);
  // Closes every connection and the listener, and ends the I/O thread. Idempotent.
  void Stop();

  struct TImpl;  // the Beast side, in the .cpp

 private:
  std::unique_ptr<TImpl> F;
};

}  // namespace kestrill
