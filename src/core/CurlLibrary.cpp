/*
 * Supplies the table of libcurl functions that callers reach through Curl(). On Windows the table
 * is filled with the linked functions; elsewhere the library is opened at run time and each
 * function is looked up by name. The first call to Curl() loads the table and initialises libcurl,
 * and later calls reuse that outcome. A failed load surfaces as EHttpError when Curl() is called,
 * so a program without libcurl can still start on the run-time path.
 */
#include "core/CurlLibrary.h"

#include <mutex>
#include <string>

#include "core/HttpClient.h"
#include "core/SharedLibrary.h"

namespace kestrill {
namespace {

#ifdef _WIN32
// Linked as usual: what the program loads at start there is another matter.
bool Load(TCurlLibrary& ACurl, std::string&) {
  // The initialisers are positional, so their order must match the order of TCurlLibrary's
  // members.
  ACurl = {&::curl_global_init,
           &::curl_easy_init,
           &::curl_easy_cleanup,
           &::curl_easy_reset,
           &::curl_easy_setopt,
           &::curl_easy_getinfo,
           &::curl_easy_perform,
           &::curl_easy_strerror,
           &::curl_free,
           &::curl_slist_append,
           &::curl_slist_free_all,
           &::curl_multi_init,
           &::curl_multi_add_handle,
           &::curl_multi_remove_handle,
           &::curl_multi_perform,
           &::curl_multi_poll,
           &::curl_multi_info_read,
           &::curl_multi_cleanup,
           &::curl_url,
           &::curl_url_set,
           &::curl_url_get,
           &::curl_url_cleanup};
  return true;
}
#else
template <typename F>
bool Find(void* ALibrary, const char* AName, F& AOut, std::string& AError) {
  AOut = reinterpret_cast<F>(SharedLibrarySymbol(ALibrary, AName));
  // Only the first missing name is kept; later failures leave AError as it is.
  if (!AOut && AError.empty()) AError = AName;
  return AOut != nullptr;
}

bool Load(TCurlLibrary& ACurl, std::string& AError) {
  // The name the library has carried since 2006; every distribution provides it.
  void* L = OpenSharedLibrary("libcurl.so.4", AError);
  if (!L) return false;
  // &= does not short-circuit, so every lookup runs even after a failure, and one missing function
  // makes the whole load fail. The library handle is not closed here because the stored pointers
  // lead into it.
  bool Ok = true;
  Ok &= Find(L, "curl_global_init", ACurl.global_init, AError);
  Ok &= Find(L, "curl_easy_init", ACurl.easy_init, AError);
  Ok &= Find(L, "curl_easy_cleanup", ACurl.easy_cleanup, AError);
  Ok &= Find(L, "curl_easy_reset", ACurl.easy_reset, AError);
  Ok &= Find(L, "curl_easy_setopt", ACurl.easy_setopt, AError);
  Ok &= Find(L, "curl_easy_getinfo", ACurl.easy_getinfo, AError);
  Ok &= Find(L, "curl_easy_perform", ACurl.easy_perform, AError);
  Ok &= Find(L, "curl_easy_strerror", ACurl.easy_strerror, AError);
  Ok &= Find(L, "curl_free", ACurl.free, AError);
  Ok &= Find(L, "curl_slist_append", ACurl.slist_append, AError);
  Ok &= Find(L, "curl_slist_free_all", ACurl.slist_free_all, AError);
  Ok &= Find(L, "curl_multi_init", ACurl.multi_init, AError);
  Ok &= Find(L, "curl_multi_add_handle", ACurl.multi_add_handle, AError);
  Ok &= Find(L, "curl_multi_remove_handle", ACurl.multi_remove_handle, AError);
  Ok &= Find(L, "curl_multi_perform", ACurl.multi_perform, AError);
  Ok &= Find(L, "curl_multi_poll", ACurl.multi_poll, AError);
  Ok &= Find(L, "curl_multi_info_read", ACurl.multi_info_read, AError);
  Ok &= Find(L, "curl_multi_cleanup", ACurl.multi_cleanup, AError);
  Ok &= Find(L, "curl_url", ACurl.url, AError);
  Ok &= Find(L, "curl_url_set", ACurl.url_set, AError);
  Ok &= Find(L, "curl_url_get", ACurl.url_get, AError);
  Ok &= Find(L, "curl_url_cleanup", ACurl.url_cleanup, AError);
  return Ok;
}
#endif

struct TLoaded {
  TCurlLibrary Api{};
  bool Ok = false;
  std::string Error;
};

const TLoaded& Loaded() {
  // Initialisation of a local static runs once, and threads arriving meanwhile wait for it. A
  // failed result is stored too, so installing the library later has no effect until the program
  // restarts.
  static TLoaded Once = [] {
    TLoaded L;
    L.Ok = Load(L.Api, L.Error);
    // curl_global_init is not thread-safe; this runs once, before any handle exists.
    if (L.Ok && L.Api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      // The functions were all found, but the table is unusable without global setup, so this is
      // reported like a failed load.
      L.Ok = false;
      L.Error = "curl_global_init";
    }
    return L;
  }();
  return Once;
}

}  // namespace

const TCurlLibrary& Curl() {
  const TLoaded& L = Loaded();
  // This is checked on every call, so each caller gets the exception with the stored reason, not
  // just the first one.
  if (!L.Ok)
    throw EHttpError("네트워크 라이브러리(libcurl)를 불러올 수 없어 인터넷에 연결할 수 없습니다: " +
                     L.Error);
  return L.Api;
}

}  // namespace kestrill
