/*
 * Sends one HTTP GET over the loopback interface and returns the first Set-Cookie value in the
 * answer's head. The address is checked before a socket is opened, and the answer is read only up
 * to the end of its head. A refused address, a failed connection or an answer without a cookie
 * ends in an exception, not an empty string.
 */
#include "app/SessionCookie.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrill {

namespace {

constexpr std::size_t kMaxAnswer = 64 * 1024;  // the answer to /open is a few hundred bytes

// Closes the descriptor on every way out of the function, exceptions included. When the
// constructor throws, the destructor does not run, so close never gets a negative descriptor.
class TSocket {
 public:
  TSocket() : F(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (F < 0) throw std::runtime_error("소켓을 만들 수 없습니다.");
  }
  ~TSocket() { close(F); }
  int F;
};

}  // namespace

std::string RedeemOpenAddress(const std::string& AAddress) {
  const std::string Prefix = "http://127.0.0.1:";
  const std::size_t PathAt = AAddress.find('/', Prefix.size());
  if (AAddress.rfind(Prefix, 0) != 0 || PathAt == std::string::npos)
    throw std::runtime_error("창 주소가 올바르지 않습니다.");
  // 7 is the length of the scheme part. With a four-digit port the slash is at 21, so 14
  // characters make the Host header.
  const std::string HostPort = AAddress.substr(7, PathAt - 7);
  const int Port = std::stoi(AAddress.substr(Prefix.size(), PathAt - Prefix.size()));

  TSocket S;
  sockaddr_in To{};
  To.sin_family = AF_INET;
  To.sin_port = htons(static_cast<std::uint16_t>(Port));
  To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval Wait{5, 0};  // the server is in this process: it answers at once or not at all
  setsockopt(S.F, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
  setsockopt(S.F, SOL_SOCKET, SO_SNDTIMEO, &Wait, sizeof Wait);
  if (connect(S.F, reinterpret_cast<const sockaddr*>(&To), sizeof To) != 0)
    throw std::runtime_error("창의 서버에 연결할 수 없습니다.");
  const std::string Request = "GET " + AAddress.substr(PathAt) + " HTTP/1.1\r\nHost: " + HostPort +
                              "\r\nConnection: close\r\n\r\n";
  for (std::size_t Sent = 0; Sent < Request.size();) {
    // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error return instead of a SIGPIPE that would end the process.
    const ssize_t N = send(S.F, Request.data() + Sent, Request.size() - Sent, MSG_NOSIGNAL);
    if (N <= 0) throw std::runtime_error("창의 서버에 요청을 보내지 못했습니다.");
    Sent += static_cast<std::size_t>(N);
  }
  std::string Answer;
  char Buf[4096];
  while (Answer.size() < kMaxAnswer) {
    const ssize_t N = recv(S.F, Buf, sizeof Buf, 0);
    // The peer closing, an error and the five-second timeout all end the reading; the checks below
    // judge what has arrived.
    if (N <= 0) break;
    Answer.append(Buf, static_cast<std::size_t>(N));
    if (Answer.find("\r\n\r\n") != std::string::npos) break;  // the head is all we need
  }
  if (Answer.rfind("HTTP/1.1 200", 0) != 0)
    throw std::runtime_error("창의 서버가 주소를 받아들이지 않았습니다.");
  const std::string Field = "\r\nSet-Cookie: ";
  const std::size_t At = Answer.find(Field);
  const std::size_t Head = Answer.find("\r\n\r\n");
  // A match after the blank line belongs to the body and does not count as a header.
  if (At == std::string::npos || At > Head)
    throw std::runtime_error("창의 서버가 세션을 주지 않았습니다.");
  const std::size_t From = At + Field.size();
  // The whole header value is returned, with any attributes after the cookie itself.
  return Answer.substr(From, Answer.find("\r\n", From) - From);
}

}  // namespace kestrill
