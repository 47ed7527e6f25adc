/*
 * Converts text between UTF-8, UTF-16 and the system's ANSI code page, and turns Windows error
 * codes into UTF-8 messages. Each conversion asks Windows for the length first and then fills a
 * buffer of that size. Utf8FromAnsi and WinErrorText both finish through Utf8FromWide.
 */
#include <windows.h>

#include "core/WinText.h"

namespace kestrill {

std::wstring WideFromUtf8(std::string_view AUtf8) {
  if (AUtf8.empty()) return {};
  // The length is passed explicitly, so N counts no terminating null. With flags 0, malformed
  // bytes are replaced rather than refused.
  const int N = MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()),
                                    nullptr, 0);
  std::wstring W(static_cast<std::size_t>(N > 0 ? N : 0), L'\0');
  if (N > 0)
    MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), W.data(), N);
  return W;
}

std::string Utf8FromWide(std::wstring_view AWide) {
  if (AWide.empty()) return {};
  const int N = WideCharToMultiByte(CP_UTF8, 0, AWide.data(), static_cast<int>(AWide.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string Out(static_cast<std::size_t>(N > 0 ? N : 0), '\0');
  if (N > 0)
    WideCharToMultiByte(CP_UTF8, 0, AWide.data(), static_cast<int>(AWide.size()), Out.data(), N,
                        nullptr, nullptr);
  return Out;
}

std::string Utf8FromAnsi(std::string_view ABytes) {
  if (ABytes.empty()) return {};
  const int N = MultiByteToWideChar(CP_ACP, 0, ABytes.data(), static_cast<int>(ABytes.size()),
                                    nullptr, 0);
  // If Windows cannot convert them, the bytes come back as they were.
  if (N <= 0) return std::string(ABytes);
  std::wstring W(static_cast<std::size_t>(N), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ABytes.data(), static_cast<int>(ABytes.size()), W.data(), N);
  return Utf8FromWide(W);
}

std::string WinErrorText(unsigned long ACode) {
  wchar_t* Msg = nullptr;
  // Windows allocates the buffer and stores its address in Msg, hence the cast and the LocalFree.
  // Inserts such as %1 stay as text, since no arguments are supplied.
  const DWORD Length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(ACode), 0, reinterpret_cast<wchar_t*>(&Msg), 0, nullptr);
  std::wstring W = Msg ? std::wstring(Msg, Length) : std::wstring();
  if (Msg) LocalFree(Msg);
  while (!W.empty() && (W.back() == L'\n' || W.back() == L'\r' || W.back() == L' ')) W.pop_back();
  std::string Out = Utf8FromWide(W);
  // A code without a system message still yields its number.
  return Out.empty() ? "오류 " + std::to_string(ACode) : Out;
}

}  // namespace kestrill
