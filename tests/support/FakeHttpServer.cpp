/*
 * Runs a small HTTP server on background threads. The constructor binds the socket and starts
 * Serve, which gives each accepted connection its own thread in ServeConnection. There the request
 * is read through TConnectionReader, recorded and matched to a reply by Answer, and the connection
 * is closed after the reply. FMutex guards the request log and the canned replies, which test
 * threads use too. FStop ends the waiting loops, so the destructor can join the threads.
 */
#include "FakeHttpServer.h"

#include <vector>

#include "LoopbackSocket.h"

#include <cstdlib>
#include <stdexcept>

namespace kestrill::testing {
namespace {

using namespace net;

constexpr std::size_t kMaxHead = 1 << 20;

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// unchanged.
std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return S;
}

// Blank text returns early because there is no first character to cut from. For " a b" plus a tab,
// B is 1 and the last kept index is 3, which gives the three characters "a b".
std::string Trim(const std::string& S) {
  const auto B = S.find_first_not_of(" \t");
  if (B == std::string::npos) return {};
  return S.substr(B, S.find_last_not_of(" \t") - B + 1);
}

const char* Reason(int AStatus) {
  switch (AStatus) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

// What one connection has sent and not yet been taken, read on demand.
class TConnectionReader {
 public:
  // Keeps a reference to the stop flag, which must outlive the reader. The socket is borrowed:
  // ServeConnection closes it.
  TConnectionReader(TSocket AClient, const std::atomic<bool>& AStop)
      : FClient(AClient), FStop(AStop) {}

  // The text before ADelim (which is consumed too); false when the peer or the server stops
  // first, or ALimit bytes come without it.
  bool Until(const std::string& ADelim, std::string& AOut, std::size_t ALimit) {
    for (;;) {
      // The whole buffer is searched again after each read, so a delimiter split over two reads is
      // still found. Bytes behind it stay buffered, since a read for the head may already have
      // brought part of the body.
      if (auto At = FBuffer.find(ADelim); At != std::string::npos) {
        AOut = FBuffer.substr(0, At);
        FBuffer.erase(0, At + ADelim.size());
        return true;
      }
      if (FBuffer.size() > ALimit || !More()) return false;
    }
  }

  // Appends to AOut where Until replaces it; ReadChunked relies on this to join its chunks. AOut
  // is untouched on failure, and a count of 0 succeeds without reading.
  bool Exactly(std::size_t ACount, std::string& AOut) {
    while (FBuffer.size() < ACount)
      if (!More()) return false;
    AOut.append(FBuffer, 0, ACount);
    FBuffer.erase(0, ACount);
    return true;
  }

 private:
  // Waits in slices of 20 ms so that a stop is noticed even when the peer sends nothing. True
  // means that at least one byte was added.
  bool More() {
    char Chunk[16384];
    while (!FStop) {
      const int Ready = WaitFor(FClient, POLLIN, 20);
      if (Ready < 0) return false;
      if (Ready == 0) continue;
      const auto N = recv(FClient, Chunk, sizeof Chunk, 0);
      if (N <= 0) return false;
      FBuffer.append(Chunk, static_cast<std::size_t>(N));
      return true;
    }
    return false;
  }

  TSocket FClient;
  const std::atomic<bool>& FStop;
  std::string FBuffer;
};

// Reads a chunked body (chunk extensions and trailers skipped) into AOut.
bool ReadChunked(TConnectionReader& AIn, std::string& AOut) {
  for (;;) {
    std::string SizeLine;
    if (!AIn.Until("\r\n", SizeLine, 1024)) return false;
    // Sizes are hexadecimal and parsing stops at the first other character, which skips
    // extensions: "1a;x=1" gives 26.
    const std::size_t Size = std::strtoull(SizeLine.c_str(), nullptr, 16);
    if (Size == 0) {
      std::string Trailer;
      // After the zero chunk, lines are dropped up to the empty one that ends the body.
      do {
        if (!AIn.Until("\r\n", Trailer, kMaxHead)) return false;
      } while (!Trailer.empty());
      return true;
    }
    // Takes the line break that follows the chunk's data, so that the next Until starts at a size
    // line.
    std::string End;
    if (!AIn.Exactly(Size, AOut) || !AIn.Exactly(2, End)) return false;
  }
}

}  // namespace

// ServeConnection stores names in lower case, so the name asked for must be lowered as well.
std::string TRecordedRequest::Header(const std::string& AName) const {
  auto It = Headers.find(Lower(AName));
  return It == Headers.end() ? std::string() : It->second;
}

bool TRecordedRequest::HasHeader(const std::string& AName) const {
  return Headers.count(Lower(AName)) > 0;
}

// The socket is listening and both fields are set before the thread starts, because Serve reads
// FSocket at once and a test may connect as soon as the constructor returns.
TFakeHttpServer::TFakeHttpServer() {
  auto [S, Port] = BindLoopback(true);
  FSocket = static_cast<std::intptr_t>(S);
  FPort = Port;
  FThread = std::thread([this] { Serve(); });
}

TFakeHttpServer::~TFakeHttpServer() {
  {
    // FStop is atomic, yet it is set under the mutex: otherwise a held reply could test its
    // condition, miss the notification and sleep on for up to 30 seconds.
    std::lock_guard L(FMutex);
    FStop = true;
  }
  FArrived.notify_all();
  // The accepting thread is joined first because it adds to FConnections; after that the vector
  // can no longer change under the loop.
  FThread.join();
  for (std::thread& T : FConnections) T.join();
  CloseSocket(static_cast<TSocket>(FSocket));
}

void TFakeHttpServer::Serve() {
  const auto Listening = static_cast<TSocket>(FSocket);
  while (!FStop) {
    if (WaitFor(Listening, POLLIN, 20) <= 0) continue;
    const TSocket Client = accept(Listening, nullptr, nullptr);
    if (Invalid(Client)) continue;
    const auto Handle = static_cast<std::intptr_t>(Client);
    FConnections.emplace_back([this, Handle] { ServeConnection(Handle); });
  }
}

void TFakeHttpServer::ServeConnection(std::intptr_t AHandle) {
  const auto Client = static_cast<TSocket>(AHandle);
  TConnectionReader In(Client, FStop);
  std::string Head;
  TRecordedRequest R;
  bool Complete = In.Until("\r\n\r\n", Head, kMaxHead);
  if (Complete) {
    std::size_t LineEnd = Head.find("\r\n");
    const std::string RequestLine = Head.substr(0, LineEnd);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
    // "/a?b=1", split into path "/a" and query "b=1".
    const auto Space1 = RequestLine.find(' ');
    const auto Space2 = RequestLine.find(' ', Space1 + 1);
    R.Method = RequestLine.substr(0, Space1);
    const std::string Target = RequestLine.substr(Space1 + 1, Space2 - Space1 - 1);
    const auto Q = Target.find('?');
    R.Path = Target.substr(0, Q);
    R.Query = Q == std::string::npos ? std::string() : Target.substr(Q + 1);
    while (LineEnd != std::string::npos) {
      // Head lacks its final line break, so the last header finds npos here; substr then clips the
      // huge length to the end of the text, and the loop stops.
      const auto Next = Head.find("\r\n", LineEnd + 2);
      const std::string Line = Head.substr(LineEnd + 2, Next - LineEnd - 2);
      if (const auto Colon = Line.find(':'); Colon != std::string::npos)
        R.Headers.emplace(Lower(Trim(Line.substr(0, Colon))), Trim(Line.substr(Colon + 1)));
      LineEnd = Next;
    }
    // Such a client may hold its body back until it sees this interim reply, so it has to go out
    // before the body is read.
    if (Lower(R.Header("expect")) == "100-continue")
      Complete = SendAll(Client, "HTTP/1.1 100 Continue\r\n\r\n", FStop);
    // Chunked coding is tested first because it overrides Content-Length in HTTP. With neither
    // header the body stays empty.
    if (Complete && Lower(R.Header("transfer-encoding")).find("chunked") != std::string::npos)
      Complete = ReadChunked(In, R.Body);
    else if (Complete && R.HasHeader("content-length"))
      Complete = In.Exactly(std::strtoull(R.Header("content-length").c_str(), nullptr, 10), R.Body);
  }
  // A request that broke off is neither recorded nor answered; its connection is just closed.
  if (Complete) {
    const TCannedResponse A = Answer(R);
    // Answer has already counted this request, so a value of 2 waits for one more. The wait
    // releases FMutex, which lets other connections record theirs.
    if (A.HeldUntilRequests > 0) {
      std::unique_lock L(FMutex);
      FArrived.wait_for(L, std::chrono::seconds(30),
                        [&] { return FStop || FRequests.size() >= A.HeldUntilRequests; });
    }
    std::string Out = "HTTP/1.1 " + std::to_string(A.Status) + " " + Reason(A.Status) + "\r\n";
    bool HasType = false;
    for (const auto& [Name, Value] : A.Headers) {
      HasType = HasType || Lower(Name) == "content-type";
      Out += Name + ": " + Value + "\r\n";
    }
    if (!HasType && !A.ContentType.empty()) Out += "Content-Type: " + A.ContentType + "\r\n";
    // These statuses carry no body and get no Content-Length. A HEAD reply does state the length
    // but leaves the body out.
    const bool NoBody = A.Status == 204 || A.Status == 304 || (A.Status >= 100 && A.Status < 200);
    if (!NoBody) Out += "Content-Length: " + std::to_string(A.Body.size()) + "\r\n";
    Out += "Connection: close\r\n\r\n";
    if (!NoBody && R.Method != "HEAD") Out += A.Body;
    if (SendAll(Client, Out, FStop)) {
      // Closing at once could reset a connection whose client has not yet read the reply: say
      // the reply is over, then wait (briefly) for the client to close its side.
      shutdown(Client, kShutSend);
      char Drain[4096];
      for (int Waited = 0; !FStop && Waited < 2000; Waited += 20) {
        const int Ready = WaitFor(Client, POLLIN, 20);
        if (Ready < 0 || (Ready > 0 && recv(Client, Drain, sizeof Drain, 0) <= 0)) break;
      }
    }
  }
  CloseSocket(Client);
}

std::string TFakeHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

void TFakeHttpServer::SetDefault(TCannedResponse A) {
  std::lock_guard L(FMutex);
  FDefault = std::move(A);
}

void TFakeHttpServer::Enqueue(TCannedResponse A) {
  std::lock_guard L(FMutex);
  FQueue.push_back(std::move(A));
}

// The key is compared with the path without its query. Setting a path again replaces its reply.
void TFakeHttpServer::SetRoute(std::string APath, TCannedResponse A) {
  std::lock_guard L(FMutex);
  FRoutes[std::move(APath)] = std::move(A);
}

// Recording and choosing happen under one lock, so queued replies are given out in the order of
// the log. A route is not used up and leaves the queue alone: with A and B queued and a route for
// "/x", requests for /x, /y and /z get the route's reply, A and B.
TCannedResponse TFakeHttpServer::Answer(const TRecordedRequest& R) {
  std::lock_guard L(FMutex);
  FRequests.push_back(R);
  FArrived.notify_all();
  if (auto It = FRoutes.find(R.Path); It != FRoutes.end()) return It->second;
  if (!FQueue.empty()) {
    TCannedResponse A = std::move(FQueue.front());
    FQueue.pop_front();
    return A;
  }
  return FDefault;
}

// Returns a copy, since connection threads may append to the log while the test reads it.
std::vector<TRecordedRequest> TFakeHttpServer::Requests() const {
  std::lock_guard L(FMutex);
  return FRequests;
}

TRecordedRequest TFakeHttpServer::LastRequest() const {
  std::lock_guard L(FMutex);
  if (FRequests.empty()) throw std::runtime_error("fake server: no request received");
  return FRequests.back();
}

std::size_t TFakeHttpServer::RequestCount() const {
  std::lock_guard L(FMutex);
  return FRequests.size();
}

// Nothing here calls accept, so connections wait in the kernel's backlog until the socket is
// closed.
TSilentListener::TSilentListener() {
  auto [S, Port] = BindLoopback(true);
  FSocket = static_cast<std::intptr_t>(S);
  FPort = Port;
}

TSilentListener::~TSilentListener() { CloseSocket(static_cast<TSocket>(FSocket)); }

std::string TSilentListener::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

int UnusedLocalPort() {
  // Bound but never listened on, it refuses connections. It stays bound until the test program
  // ends: a closed one could be handed to a server of another test running at the same time.
  static std::vector<TSocket> Held;
  // Each call keeps one more port bound, so repeated calls give different ports. Held has no lock,
  // so calls must not overlap.
  auto [S, Port] = BindLoopback(false);
  Held.push_back(S);
  return Port;
}

}  // namespace kestrill::testing
