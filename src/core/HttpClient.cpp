// The parts of THttpClient that do not depend on the transport: the reply limits, the cancel
// scope, the same-origin redirect loop, and the accounting both transports share (HttpBackend.h).
#include "core/HttpClient.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "core/HttpBackend.h"
#include "core/TextUtil.h"

namespace kestrill {
namespace {

std::atomic<std::size_t> GProviderReplyLimit{kDefaultProviderReplyLimit};
std::atomic<std::size_t> GToolBodyLimit{kDefaultToolBodyLimit};

// A plain pointer to the innermost scope's token: mingw-w64 runs the destructors of thread_local
// objects after their storage is freed at thread exit, and a stop_token's destructor would then
// decrement a count in freed memory and corrupt the heap.
thread_local const std::stop_token* GCancel = nullptr;

// "32 MB", "512 KB" or "1000 바이트": the limit as the settings give it where they can.
std::string SizeText(std::size_t ABytes) {
  if (ABytes >= (1u << 20) && ABytes % (1u << 20) == 0) return std::to_string(ABytes >> 20) + " MB";
  if (ABytes >= (1u << 10) && ABytes % (1u << 10) == 0) return std::to_string(ABytes >> 10) + " KB";
  return std::to_string(ABytes) + " 바이트";
}

}  // namespace

namespace http {

bool TReplySink::Take(std::size_t ABytes) {
  Received += ABytes;
  if (Limit != 0 && Received > Limit) TooLarge = true;
  return !TooLarge;
}

bool TReplySink::Body(std::string_view APiece) {
  if (!Take(APiece.size())) return false;
  if (Keep) Resp.Body.append(APiece);
  if (Observer) {
    try {
      Observer(APiece, Resp);
    } catch (EHttpReplyComplete& Done) {
      Done.Reply = Resp;
      Failure = std::make_exception_ptr(std::move(Done));
      return false;
    } catch (...) {
      Failure = std::current_exception();
      return false;
    }
  }
  return true;
}

bool TReplySink::HeaderLine(std::string_view ALine) {
  if (!Take(ALine.size())) return false;
  const std::string T = Trim(ALine);
  if (T.rfind("HTTP/", 0) == 0) {
    Resp.Headers.clear();
    Resp.StatusText.clear();
    auto Sp1 = T.find(' ');
    // Known here for an observer of the body; the transport sets it again when it ends.
    if (Sp1 != std::string::npos) Resp.StatusCode = std::atol(T.c_str() + Sp1 + 1);
    auto Sp2 = Sp1 == std::string::npos ? std::string::npos : T.find(' ', Sp1 + 1);
    if (Sp2 != std::string::npos) Resp.StatusText = Trim(std::string_view(T).substr(Sp2 + 1));
  } else if (auto Colon = T.find(':'); Colon != std::string::npos) {
    Resp.Headers.emplace_back(Trim(std::string_view(T).substr(0, Colon)),
                              Trim(std::string_view(T).substr(Colon + 1)));
  }
  return true;
}

TExchangeWatch::TExchangeWatch(std::chrono::milliseconds AIdle, std::chrono::milliseconds ATotal)
    : FIdle(AIdle),
      FTotal(ATotal),
      FCancel(CurrentCancelToken()),
      FLastActivity(std::chrono::steady_clock::now()) {
  if (FTotal.count() > 0) FDeadline = FLastActivity + FTotal;
}

TStopReason TExchangeWatch::Check(std::uint64_t AMoved) {
  if (FCancel.stop_requested()) return TStopReason::Cancelled;
  const auto Now = std::chrono::steady_clock::now();
  if (Now >= FDeadline) return TStopReason::PastDeadline;
  if (AMoved != FLastMoved) {
    FLastMoved = AMoved;
    FLastActivity = Now;
    return TStopReason::None;
  }
  return Now - FLastActivity >= FIdle ? TStopReason::Idle : TStopReason::None;
}

void TExchangeWatch::Throw(TStopReason AReason) const {
  switch (AReason) {
    case TStopReason::Cancelled:
      throw EHttpError("요청이 취소되었습니다");
    case TStopReason::PastDeadline:
      throw EHttpError("Timeout was reached: the exchange took longer than " +
                       std::to_string(FTotal.count()) + " ms");
    case TStopReason::Idle:
    case TStopReason::None:
      break;
  }
  throw EHttpError("Timeout was reached: no response within " + std::to_string(FIdle.count()) +
                   " ms");
}

void ThrowTooLarge(std::size_t ALimit, long AStatus) {
  // Nothing of the reply is returned: a reply cut off at an arbitrary byte is no answer.
  throw EHttpError("서버 응답이 너무 커서 받기를 중단했습니다 (" + SizeText(ALimit) + " 초과" +
                   (AStatus > 0 ? ", HTTP " + std::to_string(AStatus) : std::string()) + ").");
}

}  // namespace http

THttpResponse THttpClient::Get(const std::string& AUrl, const THttpHeaders& AHeaders) {
  return Perform(AUrl, nullptr, AHeaders);
}

THttpResponse THttpClient::Post(const std::string& AUrl, const std::string& ABody,
                                const THttpHeaders& AHeaders) {
  return Perform(AUrl, &ABody, AHeaders);
}

THttpResponse THttpClient::Delete(const std::string& AUrl, const THttpHeaders& AHeaders) {
  std::string Ignored;
  return PerformOnce(AUrl, nullptr, AHeaders, Ignored, "DELETE");
}

THttpResponse THttpClient::Perform(const std::string& AUrl, const std::string* ABody,
                                   const THttpHeaders& AHeaders) {
  std::string Url = AUrl;
  for (int Hop = 0;; ++Hop) {
    std::string Next;
    THttpResponse R = PerformOnce(Url, ABody, AHeaders, Next);
    const bool IsRedirect = R.StatusCode >= 300 && R.StatusCode < 400 && !Next.empty();
    // Under Follow a transport that follows by itself (libcurl) brings no redirect here; one that
    // does not (WinHTTP, whose own following loses its way after a POST) is followed here.
    if (FRedirects == TRedirects::Never || !IsRedirect || Hop >= 10) return R;
    if (FRedirects == TRedirects::SameOrigin) {
      const std::string Origin = UrlOrigin(Url);
      if (Origin.empty() || UrlOrigin(Next) != Origin) return R;  // elsewhere: not followed
    }
    // 307 and 308 repeat the request as it was; the others continue with a GET.
    if (R.StatusCode != 307 && R.StatusCode != 308) ABody = nullptr;
    Url = std::move(Next);
  }
}

void SetResponseLimits(std::size_t AProviderReply, std::size_t AToolBody) {
  GProviderReplyLimit = AProviderReply != 0 ? AProviderReply : kDefaultProviderReplyLimit;
  GToolBodyLimit = AToolBody != 0 ? AToolBody : kDefaultToolBodyLimit;
}

std::size_t ProviderReplyLimit() { return GProviderReplyLimit; }
std::size_t ToolBodyLimit() { return GToolBodyLimit; }

THttpCancelScope::THttpCancelScope(std::stop_token AToken)
    : FToken(std::move(AToken)), FPrevious(GCancel) {
  GCancel = &FToken;
}

THttpCancelScope::~THttpCancelScope() { GCancel = FPrevious; }

std::stop_token CurrentCancelToken() { return GCancel ? *GCancel : std::stop_token(); }

std::string StandardStatusText(long C) {
  switch (C) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 529:
      return "Site Overloaded";
    default:
      return {};
  }
}

}  // namespace kestrill
