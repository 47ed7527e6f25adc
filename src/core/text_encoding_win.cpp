// The legacy code page through the system's own tables: CP949, which Korean Windows writes,
// whatever code page this system runs with.
#include <windows.h>

#include <stdexcept>

#include "core/TextEncoding.h"
#include "core/WinText.h"

namespace kestrill {
namespace {

constexpr UINT kKorean = 949;

}  // namespace

std::string LegacyToUtf8(std::string_view ABytes) {
  // Decoded piece by piece: a character the table refuses becomes one U+FFFD, as the Linux form
  // does.
  std::string Out;
  std::size_t At = 0;
  while (At < ABytes.size()) {
    std::size_t End = ABytes.size();
    const int Whole = MultiByteToWideChar(kKorean, MB_ERR_INVALID_CHARS, ABytes.data() + At,
                                          static_cast<int>(End - At), nullptr, 0);
    if (Whole > 0) {
      std::wstring W(static_cast<std::size_t>(Whole), L'\0');
      MultiByteToWideChar(kKorean, 0, ABytes.data() + At, static_cast<int>(End - At), W.data(), Whole);
      return Out + Utf8FromWide(std::wstring_view(W.data(), Whole));
    }
    if (GetLastError() != ERROR_NO_UNICODE_TRANSLATION)
      throw std::runtime_error("CP949 변환기를 쓸 수 없습니다");
    // The longest prefix that decodes, then one replacement for the character that does not:
    // a lead byte and the byte after it, or a single byte.
    std::size_t Good = 0, Bad = 1;
    for (std::size_t I = At; I < End;) {
      const std::size_t Step = (static_cast<unsigned char>(ABytes[I]) >= 0x81 && I + 1 < End) ? 2 : 1;
      if (MultiByteToWideChar(kKorean, MB_ERR_INVALID_CHARS, ABytes.data() + I, static_cast<int>(Step),
                              nullptr, 0) <= 0) {
        Bad = Step;
        break;
      }
      I += Step;
      Good = I - At;
    }
    if (Good > 0) {
      const int N = MultiByteToWideChar(kKorean, 0, ABytes.data() + At, static_cast<int>(Good), nullptr, 0);
      std::wstring W(static_cast<std::size_t>(N), L'\0');
      MultiByteToWideChar(kKorean, 0, ABytes.data() + At, static_cast<int>(Good), W.data(), N);
      Out += Utf8FromWide(std::wstring_view(W.data(), N));
    }
    Out += "\xEF\xBF\xBD";
    At += Good + Bad;
  }
  return Out;
}

}  // namespace kestrill
