// What a consent question shows of an untrusted text: nothing hidden, nothing moved, and a plain
// text as it is.
#include <gtest/gtest.h>

#include "core/VisibleText.h"

using namespace kestrill;

TEST(VisibleText, EveryHiddenOrMovingCharacterIsWrittenOut) {
  struct TCase {
    std::string In, Text, Lines;  // VisibleText, VisibleLines
  };
  const TCase Cases[] = {
      // Plain texts, Korean, emoji, backslashes and wide spaces stay as they are.
      {"dir C:\\Users", "dir C:\\Users", "dir C:\\Users"},
      {"echo 안녕 > 파일.txt", "echo 안녕 > 파일.txt", "echo 안녕 > 파일.txt"},
      {"echo 🛠️ \xC2\xA0\xE3\x80\x80", "echo 🛠️ \xC2\xA0\xE3\x80\x80",
       "echo 🛠️ \xC2\xA0\xE3\x80\x80"},
      {"", "", ""},
      // A carriage return that would draw a decoy over the real command.
      {"echo SPOOFED-RAN > spoof.txt #\r명령어: dir",
       "echo SPOOFED-RAN > spoof.txt #\\r명령어: dir",
       "echo SPOOFED-RAN > spoof.txt #\\r명령어: dir"},
      // Line breaks: written out in a text, kept in lines (a lone CR never is).
      {"a\r\nb\nc\rd", "a\\r\\nb\\nc\\rd", "a\r\nb\nc\\rd"},
      {"\r\n\r", "\\r\\n\\r", "\r\n\\r"},
      {"a\tb\x0b\x0c", "a\\tb\\x0b\\x0c", "a\\tb\\x0b\\x0c"},
      // Terminal escapes that erase and climb lines, NUL, BEL, DEL.
      {"t\x1b[2K\r\x1b[1A", "t\\x1b[2K\\r\\x1b[1A", "t\\x1b[2K\\r\\x1b[1A"},
      {std::string("a\0b\x07\x7f", 5), "a\\x00b\\x07\\x7f", "a\\x00b\\x07\\x7f"},
      // C1 controls (CSI, NEL).
      {"a\xC2\x9B"
       "2Kb\xC2\x85",
       "a<U+009B>2Kb<U+0085>", "a<U+009B>2Kb<U+0085>"},
      // Bidirectional overrides and isolates, zero-width marks, BOM, separators, fillers, tags.
      {"rm \xE2\x80\xAEtxt.exe", "rm <U+202E>txt.exe", "rm <U+202E>txt.exe"},
      {"\xD8\x9C\xE2\x80\x8B\xE2\x80\x8F\xE2\x81\xA6\xE2\x81\xA9\xEF\xBB\xBF",
       "<U+061C><U+200B><U+200F><U+2066><U+2069><U+FEFF>",
       "<U+061C><U+200B><U+200F><U+2066><U+2069><U+FEFF>"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a<U+2028>b<U+2029>", "a<U+2028>b<U+2029>"},
      {"\xC2\xAD\xE3\x85\xA4\xF3\xA0\x80\x81\xF3\xA0\x81\xA1", "<U+00AD><U+3164><U+E0001><U+E0061>",
       "<U+00AD><U+3164><U+E0001><U+E0061>"},
      // Bytes that are no UTF-8: stray, overlong, surrogate, past U+10FFFF, cut at the end.
      {"a\xff"
       "b\x80",
       "a\\xffb\\x80", "a\\xffb\\x80"},
      {"\xC0\xAF\xE0\x80\xAF", "\\xc0\\xaf\\xe0\\x80\\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xEC\x95", "\\xec\\x95", "\\xec\\x95"},
      {"\xEC\x95"
       "A",
       "\\xec\\x95A", "\\xec\\x95A"},  // the byte after a cut sequence stays
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(VisibleText(C.In), C.Text);
    EXPECT_EQ(VisibleLines(C.In), C.Lines);
    // Shown twice is shown once: a shell may render a question the engine already rendered.
    EXPECT_EQ(VisibleText(C.Text), C.Text);
    EXPECT_EQ(VisibleLines(C.Lines), C.Lines);
  }
}

TEST(VisibleText, NoCodePointOrByteSlipsThroughUnseen) {
  // Every code point and every lone byte: what comes out holds no control, no hidden format
  // character and only well-formed UTF-8, and a character kept is kept whole.
  auto Encode = [](char32_t C) {
    std::string S;
    if (C < 0x80) {
      S += static_cast<char>(C);
    } else if (C < 0x800) {
      S += static_cast<char>(0xC0 | (C >> 6)), S += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      S += static_cast<char>(0xE0 | (C >> 12)), S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      S += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      S += static_cast<char>(0xF0 | (C >> 18)), S += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      S += static_cast<char>(0x80 | ((C >> 6) & 0x3F)), S += static_cast<char>(0x80 | (C & 0x3F));
    }
    return S;
  };
  for (char32_t C = 0; C <= 0x10FFFF; ++C) {
    if (C >= 0xD800 && C <= 0xDFFF) continue;
    const std::string In = Encode(C), Out = VisibleText(In);
    const bool Kept = Out == In;
    const bool Control = C < 0x20 || (C >= 0x7F && C <= 0x9F);
    const bool Format = (C >= 0x200B && C <= 0x200F) || (C >= 0x202A && C <= 0x202E) ||
                        (C >= 0x2066 && C <= 0x2069) || C == 0x061C || C == 0xFEFF || C == 0x2028 ||
                        C == 0x2029 || (C >= 0xE0000 && C <= 0xE007F);
    if (Control || Format) {
      ASSERT_FALSE(Kept) << std::hex << static_cast<unsigned>(C);
      ASSERT_EQ(Out.find_first_not_of("\\xrnt0123456789abcdefABCDEFU+<>"), std::string::npos)
          << std::hex << static_cast<unsigned>(C);
    } else if (C >= 0x20 && C < 0x7F) {
      ASSERT_TRUE(Kept) << std::hex << static_cast<unsigned>(C);
    }
  }
  for (int B = 0x80; B <= 0xFF; ++B) {
    const std::string In(1, static_cast<char>(B));
    char Want[8];
    std::snprintf(Want, sizeof Want, "\\x%02x", B);
    EXPECT_EQ(VisibleText(In), Want);
  }
}
