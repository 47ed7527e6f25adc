#include "core/VisibleText.h"

#include <cstdint>
#include <cstdio>

namespace kestrill {
namespace {

// Code points a reader cannot see (or that reorder or break what is around them), beyond the
// controls: format characters, fillers that draw as nothing, line and paragraph separators.
constexpr std::uint32_t kInvisible[][2] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
    {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFEFF, 0xFEFF},
    {0xFFA0, 0xFFA0},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE007F}, {0xE0100, 0xE01EF},
};

bool Hidden(std::uint32_t ACode) {
  if (ACode >= 0x80 && ACode <= 0x9F) return true;  // C1 controls
  for (const auto& [First, Last] : kInvisible)
    if (ACode >= First && ACode <= Last) return true;
  return false;
}

// The length of the well-formed UTF-8 sequence at AText[AAt] and its code point; 0 when the
// byte there starts none (a stray continuation, an overlong form, a surrogate, past U+10FFFF, a
// cut sequence).
std::size_t Decode(std::string_view AText, std::size_t AAt, std::uint32_t& ACode) {
  const auto Byte = [&](std::size_t I) { return static_cast<unsigned char>(AText[AAt + I]); };
  const unsigned char Lead = Byte(0);
  std::size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF;  // the second byte's range
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2, ACode = Lead & 0x1F;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3, ACode = Lead & 0x0F;
    if (Lead == 0xE0) Low = 0xA0;
    if (Lead == 0xED) High = 0x9F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4, ACode = Lead & 0x07;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  if (AAt + Length > AText.size()) return 0;
  for (std::size_t I = 1; I < Length; ++I) {
    const unsigned char B = Byte(I);
    if (B < (I == 1 ? Low : 0x80) || B > (I == 1 ? High : 0xBF)) return 0;
    ACode = (ACode << 6) | (B & 0x3F);
  }
  return Length;
}

std::string Render(std::string_view AText, bool AKeepLineBreaks) {
  std::string Out;
  Out.reserve(AText.size());
  char Buf[16];
  for (std::size_t I = 0; I < AText.size();) {
    const unsigned char C = static_cast<unsigned char>(AText[I]);
    if (C < 0x80) {
      if (AKeepLineBreaks && C == '\n') {
        Out += '\n';
      } else if (AKeepLineBreaks && C == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n') {
        Out += "\r\n";
        ++I;
      } else if (C == '\r') {
        Out += "\\r";
      } else if (C == '\n') {
        Out += "\\n";
      } else if (C == '\t') {
        Out += "\\t";
      } else if (C < 0x20 || C == 0x7F) {
        std::snprintf(Buf, sizeof Buf, "\\x%02x", C);
        Out += Buf;
      } else {
        Out += static_cast<char>(C);
      }
      ++I;
      continue;
    }
    std::uint32_t Code = 0;
    const std::size_t Length = Decode(AText, I, Code);
    if (Length == 0) {
      std::snprintf(Buf, sizeof Buf, "\\x%02x", C);
      Out += Buf;
      ++I;
    } else if (Hidden(Code)) {
      std::snprintf(Buf, sizeof Buf, "<U+%04X>", static_cast<unsigned>(Code));
      Out += Buf;
      I += Length;
    } else {
      Out.append(AText.substr(I, Length));
      I += Length;
    }
  }
  return Out;
}

}  // namespace

std::string VisibleText(std::string_view AText) { return Render(AText, false); }

std::string VisibleLines(std::string_view AText) { return Render(AText, true); }

}  // namespace kestrill
