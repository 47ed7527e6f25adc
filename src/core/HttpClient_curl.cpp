// THttpClient over libcurl (opened at run time, see CurlLibrary.cpp).
#include <curl/curl.h>

#include <string>

#include "core/CurlLibrary.h"
#include "core/HttpBackend.h"
#include "core/HttpClient.h"
#include "core/TextUtil.h"

namespace kestrill {
namespace {

// Runs one HTTP exchange at a time on a reusable libcurl easy handle. PerformOnce resets the
// handle, sets its options and drives the transfer through PerformWatched, while libcurl hands
// header lines and body pieces to a reply sink that fills the response. A shared watch record
// carries the reason for a stop out of the C callbacks, and errors become exceptions only once
// libcurl has returned. UrlOrigin stands apart and reduces a URL to scheme, host and port for
// comparison.
struct TSList {
  curl_slist* List = nullptr;
  ~TSList() {
    if (List) Curl().slist_free_all(List);
  }
  void Add(const std::string& ALine) {
    // A failed append returns null and leaves the old list intact, so List is replaced only on
    // success and the destructor still frees what was built.
    curl_slist* Next = Curl().slist_append(List, ALine.c_str());
    if (!Next) throw EHttpError("out of memory building the request headers");
    List = Next;
  }
};

// Returning a count other than the one offered makes libcurl end the transfer with a write error.
// PerformOnce then finds the real cause in the sink.
size_t OnBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* Sink = static_cast<http::TReplySink*>(AUser);
  return Sink->Body(std::string_view(AData, ASize * ACount)) ? ASize * ACount : 0;
}

size_t OnHeader(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* Sink = static_cast<http::TReplySink*>(AUser);
  return Sink->HeaderLine(std::string_view(AData, ASize * ACount)) ? ASize * ACount : 0;
}

// libcurl reports only that a callback aborted; Stop keeps why, so that PerformOnce can throw the
// matching error.
struct TWatched {
  http::TExchangeWatch Watch;
  http::TStopReason Stop = http::TStopReason::None;
};

// libcurl's own look at the watch, about once a second (the steps below look more often).
int OnProgress(void* AUser, curl_off_t, curl_off_t ADlNow, curl_off_t, curl_off_t AUlNow) {
  auto* W = static_cast<TWatched*>(AUser);
  // Bytes in both directions are summed, so upload counts as progress too: 300 sent and 0 received
  // gives 300.
  W->Stop = W->Watch.Check(static_cast<std::uint64_t>(ADlNow + AUlNow));
  return W->Stop == http::TStopReason::None ? 0 : 1;
}

// Runs the transfer in short steps so that a cancel request or an idle time-out is noticed
// within ~50 ms (a blocking perform only looks up about once a second). libcurl's own low-speed
// check averages over several seconds, so a request body that was just sent would keep it from
// firing for a while.
CURLcode PerformWatched(CURL* AHandle, TWatched& AWatched) {
  CURLM* Multi = Curl().multi_init();
  // Without a multi handle the blocking call still honours the watch, through the OnProgress
  // callback set on the handle, only less often.
  if (!Multi) return Curl().easy_perform(AHandle);
  Curl().multi_add_handle(Multi, AHandle);
  CURLcode Result = CURLE_OK;
  for (;;) {
    int Running = 0;
    if (Curl().multi_perform(Multi, &Running) != CURLM_OK) {
      Result = CURLE_FAILED_INIT;
      break;
    }
    if (Running == 0) {
      int Left = 0;
      // The transfer's own result arrives as a message, not from multi_perform, whose code covers
      // only the multi handle.
      while (CURLMsg* Msg = Curl().multi_info_read(Multi, &Left))
        if (Msg->msg == CURLMSG_DONE) Result = Msg->data.result;
      break;
    }
    curl_off_t Down = 0, Up = 0;
    Curl().easy_getinfo(AHandle, CURLINFO_SIZE_DOWNLOAD_T, &Down);
    Curl().easy_getinfo(AHandle, CURLINFO_SIZE_UPLOAD_T, &Up);
    if (OnProgress(&AWatched, 0, Down, 0, Up) != 0) {
      Result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early on socket activity, so the step length bounds the wait without slowing a busy
    // transfer.
    Curl().multi_poll(Multi, nullptr, 0, static_cast<int>(http::kWatchStep.count()), nullptr);
  }
  // Detach before cleanup: the easy handle belongs to TBackend and is used again by the next
  // request.
  Curl().multi_remove_handle(Multi, AHandle);
  Curl().multi_cleanup(Multi);
  return Result;
}

}  // namespace

struct THttpClient::TBackend {
  CURL* Handle = nullptr;
  TBackend() {
    Handle = Curl().easy_init();
    if (!Handle) throw EHttpError("HTTP 클라이언트를 만들 수 없습니다 (curl_easy_init)");
  }
  ~TBackend() { Curl().easy_cleanup(Handle); }
};

THttpClient::THttpClient() : FBackend(std::make_unique<TBackend>()), FBodyLimit(ToolBodyLimit()) {}
THttpClient::~THttpClient() = default;

std::string UrlOrigin(const std::string& AUrl) {
  try {
    Curl();
  } catch (const EHttpError&) {
    return "";
  }
  CURLU* U = Curl().url();
  if (!U) return "";
  std::string Out;
  char *Scheme = nullptr, *Host = nullptr, *Port = nullptr;
  if (Curl().url_set(U, CURLUPART_URL, AUrl.c_str(), 0) == CURLUE_OK &&
      Curl().url_get(U, CURLUPART_SCHEME, &Scheme, 0) == CURLUE_OK &&
      Curl().url_get(U, CURLUPART_HOST, &Host, 0) == CURLUE_OK &&
      Curl().url_get(U, CURLUPART_PORT, &Port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    Out = ToLowerAscii(Scheme) + "://" + ToLowerAscii(Host) + ":" + Port;
  Curl().free(Scheme);
  Curl().free(Host);
  Curl().free(Port);
  Curl().url_cleanup(U);
  return Out;
}

THttpResponse THttpClient::PerformOnce(const std::string& AUrl, const std::string* ABody,
                                       const THttpHeaders& AHeaders, std::string& ARedirectUrl,
                                       const char* AMethod) {
  CURL* H = FBackend->Handle;
  // Clears the previous request's options, including pointers to that call's locals.
  Curl().easy_reset(H);
  THttpResponse Resp;
  // libcurl keeps the list pointer without copying it, so this must outlive the transfer.
  TSList Headers;
  for (const auto& [Name, Value] : AHeaders) Headers.Add(Name + ": " + Value);
  // libcurl would otherwise add "Expect: 100-continue" to large POSTs and wait for it.
  if (ABody) Headers.Add("Expect:");
  char ErrBuf[CURL_ERROR_SIZE] = {0};

  Curl().easy_setopt(H, CURLOPT_URL, AUrl.c_str());
  Curl().easy_setopt(H, CURLOPT_NOSIGNAL, 1L);  // we run on worker threads
  Curl().easy_setopt(H, CURLOPT_ERRORBUFFER, ErrBuf);
  Curl().easy_setopt(H, CURLOPT_HTTPHEADER, Headers.List);
  Curl().easy_setopt(H, CURLOPT_ACCEPT_ENCODING, "");  // any encoding libcurl can decode
  Curl().easy_setopt(H, CURLOPT_FOLLOWLOCATION, FRedirects == TRedirects::Follow ? 1L : 0L);
  Curl().easy_setopt(H, CURLOPT_MAXREDIRS, 10L);
  Curl().easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FConnectTimeout.count()));
  TWatched Watched{http::TExchangeWatch(FResponseTimeout, FTotalTimeout)};
  // libcurl calls the progress function only when NOPROGRESS is off.
  Curl().easy_setopt(H, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(H, CURLOPT_XFERINFOFUNCTION, OnProgress);
  Curl().easy_setopt(H, CURLOPT_XFERINFODATA, &Watched);
  if (!FUserAgent.empty()) Curl().easy_setopt(H, CURLOPT_USERAGENT, FUserAgent.c_str());
  if (ABody) {
    Curl().easy_setopt(H, CURLOPT_POST, 1L);
    // The body is not copied, so ABody must stay unchanged until the transfer ends. The explicit
    // size below lets it contain zero bytes.
    Curl().easy_setopt(H, CURLOPT_POSTFIELDS, ABody->data());
    Curl().easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ABody->size()));
  } else {
    Curl().easy_setopt(H, CURLOPT_HTTPGET, 1L);
  }
  // Replaces only the method word; the choice above still decides whether a body is sent.
  if (AMethod) Curl().easy_setopt(H, CURLOPT_CUSTOMREQUEST, AMethod);
  // The third value is false only when an observer is set and FKeepBody is off.
  http::TReplySink Sink{Resp, FBodyObserver, FKeepBody || !FBodyObserver, FBodyLimit, 0, false, {}};
  Curl().easy_setopt(H, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(H, CURLOPT_WRITEDATA, &Sink);
  Curl().easy_setopt(H, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(H, CURLOPT_HEADERDATA, &Sink);

  CURLcode Rc = PerformWatched(H, Watched);
  // The sink is checked before Rc, which would show just a generic write error. An exception
  // stored during a callback resumes here, outside libcurl's C frames.
  if (Sink.Failure) std::rethrow_exception(Sink.Failure);
  if (Sink.TooLarge) {
    long Status = 0;
    Curl().easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
    http::ThrowTooLarge(FBodyLimit, Status);
  }
  if (Rc == CURLE_ABORTED_BY_CALLBACK && Watched.Stop != http::TStopReason::None)
    Watched.Watch.Throw(Watched.Stop);
  if (Rc != CURLE_OK) {
    std::string Msg = Curl().easy_strerror(Rc);
    if (Rc == CURLE_OPERATION_TIMEDOUT && ErrBuf[0] == '\0') Msg += " (time-out)";
    if (ErrBuf[0] != '\0') Msg += std::string(": ") + ErrBuf;
    throw EHttpError(Msg);
  }
  Curl().easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Resp.StatusCode);
  // libcurl sets this URL only for a redirect it did not follow. The string belongs to the handle,
  // hence the copy.
  if (char* Location = nullptr;
      Curl().easy_getinfo(H, CURLINFO_REDIRECT_URL, &Location) == CURLE_OK && Location)
    ARedirectUrl = Location;
  // HTTP/2 replies carry no reason phrase, so the standard one is filled in.
  if (Resp.StatusText.empty()) Resp.StatusText = StandardStatusText(Resp.StatusCode);
  return Resp;
}

}  // namespace kestrill
