// THttpClient over WinHTTP in its asynchronous mode. Every WinHTTP call is made on the calling
// thread, which waits for each step's completion in short slices and so notices a cancel request,
// an idle server or the deadline within ~50 ms. WinHTTP's callback only records the outcome in a
// shared exchange record that lives until the request handle's last notification: an abandoned
// exchange is closed and left behind, whatever WinHTTP still does with it.
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/HttpBackend.h"
#include "core/HttpClient.h"
#include "core/TextUtil.h"
#include "core/WinText.h"

namespace kestrill {
namespace {

constexpr DWORD kReadChunk = 64 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;
// WinHTTP's own send and receive time-outs sit just past ours: ours report first, with their own
// words, and WinHTTP's still end an abandoned exchange that a server holds open.
constexpr std::chrono::milliseconds kBackstop{2000};

// Whether WinHTTP decodes gzip and deflate (WINHTTP_OPTION_DECOMPRESSION, Windows 8.1 and
// later). Without it no Accept-Encoding is sent and bodies come as they are.
std::atomic<bool> GDecompresses{true};

// The text of a WinHTTP error (12xxx, whose messages live in winhttp.dll) or a system error,
// with its number; the number alone when the system has no text for it.
std::string ErrorText(DWORD ACode) {
  std::wstring W;
  if (ACode >= WINHTTP_ERROR_BASE && ACode <= WINHTTP_ERROR_BASE + 999) {
    wchar_t* Msg = nullptr;
    const DWORD Length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleW(L"winhttp.dll"), ACode, 0, reinterpret_cast<wchar_t*>(&Msg), 0, nullptr);
    if (Msg) {
      W.assign(Msg, Length);
      LocalFree(Msg);
    }
    while (!W.empty() && (W.back() == L'\n' || W.back() == L'\r' || W.back() == L' ')) W.pop_back();
    if (W.empty()) return "오류 " + std::to_string(ACode);
    return Utf8FromWide(W) + " (" + std::to_string(ACode) + ")";
  }
  const std::string Text = WinErrorText(ACode);  // "오류 N" when it has none
  return Text.rfind("오류 ", 0) == 0 ? Text : Text + " (" + std::to_string(ACode) + ")";
}

// What failed, in the words libcurl uses on Linux (the chat window recognises a time-out or a
// server it cannot reach by them), followed by the system's description.
std::string FailureText(DWORD ACode) {
  const char* Lead = "HTTP exchange failed";
  switch (ACode) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      Lead = "Couldn't connect to server";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      Lead = "Couldn't resolve host name";
      break;
    case ERROR_WINHTTP_TIMEOUT:
      Lead = "Timeout was reached";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      Lead = "URL using bad/illegal format or missing URL";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      Lead = "Unsupported protocol";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      Lead = "Failure when receiving data from the peer";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_INVALID_HEADER:
      Lead = "Weird server reply";
      break;
    case ERROR_WINHTTP_REDIRECT_FAILED:
      Lead = "Number of redirects hit maximum amount";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      Lead = "SSL peer certificate or SSH remote key was not OK";
      break;
    default:
      break;
  }
  return std::string(Lead) + ": " + ErrorText(ACode);
}

[[noreturn]] void ThrowFailure(DWORD ACode) { throw EHttpError(FailureText(ACode)); }

DWORD ClampMs(std::chrono::milliseconds ATime) {
  if (ATime.count() <= 0) return 0;
  return ATime.count() >= INT_MAX ? static_cast<DWORD>(INT_MAX) : static_cast<DWORD>(ATime.count());
}

// One exchange as WinHTTP's callback sees it. Held by the calling thread and by the request
// handle (released on WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING, the handle's last notification),
// so whatever WinHTTP still reports after an abandoned exchange lands here, not in freed memory.
// WinHTTP reads and writes the buffers below until the handle closes, never the caller's.
struct TExchange {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Finished = false;  // the step in flight completed (or failed: Error)
  DWORD Error = 0;
  DWORD Bytes = 0;
  std::atomic<std::uint64_t> Progress{0};  // anything heard from WinHTTP: the idle timer's clock
  std::atomic<int> Refs{2};
  std::vector<char> ReadBuffer = std::vector<char>(kReadChunk);
  std::string WriteBuffer;
  std::wstring Headers;

  void Release() {
    if (--Refs == 0) delete this;
  }
  void Complete(DWORD AError, DWORD ABytes) {
    std::lock_guard L(Mutex);
    Finished = true;
    Error = AError;
    Bytes = ABytes;
    Changed.notify_all();
  }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR AContext, DWORD AStatus, LPVOID AInfo,
                       DWORD AInfoLength) {
  auto* Ex = reinterpret_cast<TExchange*>(AContext);
  if (!Ex) return;
  switch (AStatus) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      Ex->Release();
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      Ex->Progress += 1;
      Ex->Complete(0, 0);
      return;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      Ex->Progress += 1;
      Ex->Complete(0, AInfo ? *static_cast<DWORD*>(AInfo) : 0);
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      Ex->Progress += 1;
      Ex->Complete(0, AInfoLength);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* Result = static_cast<WINHTTP_ASYNC_RESULT*>(AInfo);
      Ex->Complete(Result && Result->dwError ? Result->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      return;
    }
    default:
      // Connected, request sent, response received...: the exchange is moving.
      Ex->Progress += 1;
      return;
  }
}

// The request handle and the exchange record it holds; closing is the only way out, so an
// exchange given up half way is closed whatever threw.
class TRequest {
 public:
  TRequest(HINTERNET AConnect, const std::wstring& AMethod, const std::wstring& AObject,
           bool ASecure)
      : FEx(new TExchange) {
    FHandle =
        WinHttpOpenRequest(AConnect, AMethod.c_str(), AObject.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, ASecure ? WINHTTP_FLAG_SECURE : 0);
    if (!FHandle) {
      const DWORD Error = GetLastError();
      delete FEx;
      ThrowFailure(Error);
    }
    DWORD_PTR Context = reinterpret_cast<DWORD_PTR>(FEx);
    const DWORD Flags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                        WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                        WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE;
    if (!WinHttpSetOption(FHandle, WINHTTP_OPTION_CONTEXT_VALUE, &Context, sizeof Context) ||
        WinHttpSetStatusCallback(FHandle, OnStatus, Flags, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      // Nothing will report the handle's closing: both holds end here.
      const DWORD Error = GetLastError();
      WinHttpCloseHandle(FHandle);
      delete FEx;
      ThrowFailure(Error);
    }
  }
  ~TRequest() {
    WinHttpCloseHandle(FHandle);  // HANDLE_CLOSING releases the handle's hold
    FEx->Release();
  }
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;

  HINTERNET Handle() const { return FHandle; }
  TExchange& Ex() const { return *FEx; }
  DWORD_PTR Context() const { return reinterpret_cast<DWORD_PTR>(FEx); }

  // Readies the record for the step about to start.
  void Arm() {
    std::lock_guard L(FEx->Mutex);
    FEx->Finished = false;
    FEx->Error = 0;
    FEx->Bytes = 0;
  }
  // Waits for the step started last (AStarted: what its call returned); its byte count, or
  // AError set when it failed.
  DWORD Finish(BOOL AStarted, http::TExchangeWatch& AWatch, DWORD& AError) {
    AError = 0;
    if (!AStarted) {
      AError = GetLastError();
      return 0;
    }
    std::unique_lock L(FEx->Mutex);
    while (!FEx->Changed.wait_for(L, http::kWatchStep, [&] { return FEx->Finished; })) {
      const http::TStopReason Stop = AWatch.Check(FEx->Progress);
      if (Stop != http::TStopReason::None) {
        L.unlock();
        AWatch.Throw(Stop);
      }
    }
    // A reply that never makes us wait is still cancelled and still bounded by the deadline.
    if (const http::TStopReason Stop = AWatch.Check(FEx->Progress);
        Stop != http::TStopReason::None) {
      L.unlock();
      AWatch.Throw(Stop);
    }
    AError = FEx->Error;
    return FEx->Bytes;
  }
  DWORD Await(BOOL AStarted, http::TExchangeWatch& AWatch) {
    DWORD Error = 0;
    const DWORD Bytes = Finish(AStarted, AWatch, Error);
    if (Error != 0) ThrowFailure(Error);
    return Bytes;
  }

 private:
  HINTERNET FHandle = nullptr;
  TExchange* FEx;
};

struct THandle {
  HINTERNET H = nullptr;
  ~THandle() {
    if (H) WinHttpCloseHandle(H);
  }
};

struct TUrlParts {
  bool Secure = false;
  INTERNET_SCHEME Kind = 0;
  std::wstring Scheme, Host, Object;  // Object: the path and query, without the fragment
  INTERNET_PORT Port = 0;
};

bool CrackUrl(const std::string& AUrl, TUrlParts& AParts) {
  const std::wstring Wide = WideFromUtf8(AUrl);
  URL_COMPONENTS C{};
  C.dwStructSize = sizeof C;
  C.dwSchemeLength = C.dwHostNameLength = C.dwUrlPathLength = C.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (Wide.empty() || !WinHttpCrackUrl(Wide.c_str(), static_cast<DWORD>(Wide.size()), 0, &C))
    return false;
  if (!C.lpszHostName || C.dwHostNameLength == 0) return false;
  AParts.Scheme.assign(C.lpszScheme, C.dwSchemeLength);
  AParts.Host.assign(C.lpszHostName, C.dwHostNameLength);
  AParts.Port = C.nPort;
  AParts.Kind = C.nScheme;
  AParts.Secure = C.nScheme == INTERNET_SCHEME_HTTPS;
  AParts.Object.assign(C.lpszUrlPath ? C.lpszUrlPath : L"", C.dwUrlPathLength);
  std::wstring Extra(C.lpszExtraInfo ? C.lpszExtraInfo : L"", C.dwExtraInfoLength);
  Extra = Extra.substr(0, Extra.find(L'#'));  // the fragment stays with the client
  if (AParts.Object.empty()) AParts.Object = L"/";
  AParts.Object += Extra;
  return true;
}

// A Location header against the URL it answered: absolute, scheme-relative, absolute path or
// relative path.
std::string ResolveLocation(const std::string& ABase, const std::string& ALocation) {
  if (ALocation.empty()) return {};
  const auto SchemeEnd = ABase.find("://");
  if (SchemeEnd == std::string::npos) return ALocation;
  const auto Colon = ALocation.find(':');
  if (Colon != std::string::npos && ALocation.find_first_of("/?#") > Colon) return ALocation;
  if (ALocation.rfind("//", 0) == 0) return ABase.substr(0, SchemeEnd + 1) + ALocation;
  const auto PathStart = ABase.find('/', SchemeEnd + 3);
  const std::string Root = ABase.substr(0, PathStart);
  if (ALocation[0] == '/') return Root + ALocation;
  std::string Path = PathStart == std::string::npos ? "/" : ABase.substr(PathStart);
  Path = Path.substr(0, Path.find_first_of("?#"));
  if (ALocation[0] == '?') return Root + Path + ALocation;
  return Root + Path.substr(0, Path.rfind('/') + 1) + ALocation;
}

// A header of the reply as text ("" when absent).
std::wstring QueryHeader(HINTERNET ARequest, DWORD AInfo) {
  DWORD Size = 0;
  WinHttpQueryHeaders(ARequest, AInfo, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &Size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || Size == 0) return {};
  std::wstring Text(Size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(ARequest, AInfo, WINHTTP_HEADER_NAME_BY_INDEX, Text.data(), &Size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  Text.resize(Size / sizeof(wchar_t));
  return Text;
}

bool HasHeader(const THttpHeaders& AHeaders, std::string_view AName) {
  for (const auto& [Name, Value] : AHeaders)
    if (ToLowerAscii(Name) == AName) return true;
  return false;
}

}  // namespace

struct THttpClient::TBackend {
  HINTERNET Session = nullptr;

  TBackend() {
    // The system's proxy settings, automatic configuration included where the system has it.
    Session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!Session)
      Session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!Session)
      throw EHttpError("HTTP 클라이언트를 만들 수 없습니다 (WinHttpOpen): " +
                       ErrorText(GetLastError()));
  }
  ~TBackend() { WinHttpCloseHandle(Session); }
};

THttpClient::THttpClient() : FBackend(std::make_unique<TBackend>()), FBodyLimit(ToolBodyLimit()) {}
THttpClient::~THttpClient() = default;

std::string UrlOrigin(const std::string& AUrl) {
  TUrlParts Parts;
  if (!CrackUrl(AUrl, Parts)) return "";
  return ToLowerAscii(Utf8FromWide(Parts.Scheme)) + "://" + ToLowerAscii(Utf8FromWide(Parts.Host)) +
         ":" + std::to_string(Parts.Port);
}

THttpResponse THttpClient::PerformOnce(const std::string& AUrl, const std::string* ABody,
                                       const THttpHeaders& AHeaders, std::string& ARedirectUrl,
                                       const char* AMethod) {
  TUrlParts Url;
  if (!CrackUrl(AUrl, Url)) {
    const DWORD Error = GetLastError();
    ThrowFailure(Error >= WINHTTP_ERROR_BASE ? Error : ERROR_WINHTTP_INVALID_URL);
  }
  if (Url.Kind != INTERNET_SCHEME_HTTP && Url.Kind != INTERNET_SCHEME_HTTPS)
    ThrowFailure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);

  http::TExchangeWatch Watch(FResponseTimeout, FTotalTimeout);
  if (const auto Stop = Watch.Check(0); Stop == http::TStopReason::Cancelled) Watch.Throw(Stop);

  THandle Connect{WinHttpConnect(FBackend->Session, Url.Host.c_str(), Url.Port, 0)};
  if (!Connect.H) ThrowFailure(GetLastError());
  const std::wstring Method = WideFromUtf8(AMethod ? AMethod : ABody ? "POST" : "GET");
  TRequest Request(Connect.H, Method, Url.Object, Url.Secure);
  HINTERNET R = Request.Handle();
  TExchange& Ex = Request.Ex();

  const DWORD Connect_ms = ClampMs(FConnectTimeout);
  const DWORD Receive_ms = ClampMs(FResponseTimeout + kBackstop);
  WinHttpSetTimeouts(R, static_cast<int>(Connect_ms), static_cast<int>(Connect_ms),
                     static_cast<int>(Receive_ms), static_cast<int>(Receive_ms));
  // The wait for the reply's headers (90 s unless set) is the response time-out too.
  WinHttpSetOption(R, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, const_cast<DWORD*>(&Receive_ms),
                   sizeof Receive_ms);
  DWORD Decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
  if (GDecompresses &&
      !WinHttpSetOption(R, WINHTTP_OPTION_DECOMPRESSION, &Decompression, sizeof Decompression))
    GDecompresses = false;
  // A 3xx is always the answer here: the shared loop follows it as the policy says. (WinHTTP's
  // own following is not used: Wine's, at least, repeats a POST's Content-Length on the GET that
  // follows a 302 and then fails the exchange.)
  DWORD Policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(R, WINHTTP_OPTION_REDIRECT_POLICY, &Policy, sizeof Policy);
  DWORD Disable = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(R, WINHTTP_OPTION_DISABLE_FEATURE, &Disable, sizeof Disable))
    ThrowFailure(GetLastError());
  if (FBodyLimit != 0) {
    // Headers past the limit fail at once instead of being gathered whole.
    DWORD MaxHeaders = FBodyLimit >= 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(FBodyLimit);
    WinHttpSetOption(R, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &MaxHeaders, sizeof MaxHeaders);
  }

  std::wstring& Headers = Ex.Headers;
  if (!FUserAgent.empty() && !HasHeader(AHeaders, "user-agent"))
    Headers += L"User-Agent: " + WideFromUtf8(FUserAgent) + L"\r\n";
  for (const auto& [Name, Value] : AHeaders)
    Headers += WideFromUtf8(Name) + L": " + WideFromUtf8(Value) + L"\r\n";

  // The request, then its body in pieces: each piece written restarts the idle timer.
  const std::size_t BodySize = ABody ? ABody->size() : 0;
  if (BodySize > 0xffffffffu) throw EHttpError("요청 본문이 너무 큽니다 (4 GB 초과)");
  Request.Arm();
  Request.Await(
      WinHttpSendRequest(R, Headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : Headers.c_str(),
                         static_cast<DWORD>(Headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
                         static_cast<DWORD>(BodySize), Request.Context()),
      Watch);
  for (std::size_t Sent = 0; Sent < BodySize;) {
    Ex.WriteBuffer.assign(*ABody, Sent, kWriteChunk);
    Request.Arm();
    const DWORD Written =
        Request.Await(WinHttpWriteData(R, Ex.WriteBuffer.data(),
                                       static_cast<DWORD>(Ex.WriteBuffer.size()), nullptr),
                      Watch);
    Sent += Written != 0 ? Written : Ex.WriteBuffer.size();
  }

  THttpResponse Resp;
  http::TReplySink Sink{Resp, FBodyObserver, FKeepBody || !FBodyObserver, FBodyLimit, 0, false, {}};
  Request.Arm();
  DWORD Error = 0;
  Request.Finish(WinHttpReceiveResponse(R, nullptr), Watch, Error);
  // Headers past the limit: WinHTTP stops before the status is known.
  if (Error == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) http::ThrowTooLarge(FBodyLimit, 0);
  if (Error != 0) ThrowFailure(Error);

  DWORD Status = 0, StatusSize = sizeof Status;
  WinHttpQueryHeaders(R, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &Status, &StatusSize, WINHTTP_NO_HEADER_INDEX);
  Resp.StatusCode = static_cast<long>(Status);
  // The status line, every header and the blank line after them, as they came and as the limit
  // counts them.
  std::string Raw = Utf8FromWide(QueryHeader(R, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  auto EndsWith = [&](std::string_view ATail) {
    return Raw.size() >= ATail.size() &&
           Raw.compare(Raw.size() - ATail.size(), ATail.size(), ATail) == 0;
  };
  if (!EndsWith("\r\n")) Raw += "\r\n";
  if (!EndsWith("\r\n\r\n")) Raw += "\r\n";
  for (std::size_t Pos = 0; Pos < Raw.size();) {
    const std::size_t End = Raw.find("\r\n", Pos);
    const std::size_t Next = End == std::string::npos ? Raw.size() : End + 2;
    if (!Sink.HeaderLine(std::string_view(Raw).substr(Pos, Next - Pos)))
      http::ThrowTooLarge(FBodyLimit, Resp.StatusCode);
    Pos = Next;
  }
  if (Resp.StatusText.empty())
    Resp.StatusText = Trim(Utf8FromWide(QueryHeader(R, WINHTTP_QUERY_STATUS_TEXT)));
  if (Resp.StatusCode >= 300 && Resp.StatusCode < 400)
    ARedirectUrl = ResolveLocation(AUrl, Utf8FromWide(QueryHeader(R, WINHTTP_QUERY_LOCATION)));

  for (;;) {
    Request.Arm();
    const DWORD Available = Request.Await(WinHttpQueryDataAvailable(R, nullptr), Watch);
    if (Available == 0) break;
    Request.Arm();
    const DWORD Read =
        Request.Await(WinHttpReadData(R, Ex.ReadBuffer.data(),
                                      Available < kReadChunk ? Available : kReadChunk, nullptr),
                      Watch);
    if (Read == 0) break;
    if (!Sink.Body(std::string_view(Ex.ReadBuffer.data(), Read))) {
      if (Sink.Failure) std::rethrow_exception(Sink.Failure);
      http::ThrowTooLarge(FBodyLimit, Resp.StatusCode);
    }
  }
  if (Resp.StatusText.empty()) Resp.StatusText = StandardStatusText(Resp.StatusCode);
  return Resp;
}

}  // namespace kestrill
