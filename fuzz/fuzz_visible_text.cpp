// Untrusted text as a consent question shows it. Whatever the bytes, what comes out is valid
// UTF-8 with no control byte (VisibleLines: only its own line breaks), showing it again changes
// nothing (so nothing hidden is left in it), and a text with nothing to hide comes back as is.
#include <algorithm>
#include <string>

#include "FuzzCheck.h"
#include "core/TextEncoding.h"
#include "core/VisibleText.h"

using namespace kestrill;

namespace {

// No C0 control or DEL, except a LF (or CR LF) where AAllowBreaks.
bool NoControlBytes(std::string_view AText, bool AAllowBreaks) {
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if (C >= 0x20 && C != 0x7F) continue;
    if (AAllowBreaks && C == '\n') continue;
    if (AAllowBreaks && C == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n') continue;
    return false;
  }
  return true;
}

std::size_t Count(std::string_view AText, char AChar) {
  return static_cast<std::size_t>(std::count(AText.begin(), AText.end(), AChar));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view In = FuzzText(AData, ASize);

  const std::string Text = VisibleText(In);
  FUZZ_CHECK(IsValidUtf8(Text));
  FUZZ_CHECK(NoControlBytes(Text, false));
  FUZZ_CHECK(VisibleText(Text) == Text);
  FUZZ_CHECK(Text.size() <= 9 * In.size());  // "<U+E0001>" for four bytes, "\x1b" for one
  if (IsValidUtf8(In) && NoControlBytes(In, false) && VisibleText(In) == In) FUZZ_CHECK(Text == In);

  const std::string Lines = VisibleLines(In);
  FUZZ_CHECK(IsValidUtf8(Lines));
  FUZZ_CHECK(NoControlBytes(Lines, true));
  FUZZ_CHECK(VisibleLines(Lines) == Lines);
  FUZZ_CHECK(Count(Lines, '\n') == Count(In, '\n'));  // every line break kept, none made
  // Apart from its line breaks, a text is shown the same either way.
  std::string Written;
  for (char C : Lines) Written += C == '\r' ? "\\r" : C == '\n' ? "\\n" : std::string(1, C);
  FUZZ_CHECK(Written == Text);
  return 0;
}
