#include "engine/ChartLegend.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestrill {

namespace {

struct TIndexName {
  std::string_view Said;  // as a title says it; ASCII in any case
  std::string_view Label;
};

// Longer names first: "코스피200" is not "코스피".
constexpr std::array kIndexNames{
    TIndexName{"코스피200", "코스피200 지수"}, TIndexName{"kospi200", "코스피200 지수"},
    TIndexName{"코스피", "코스피 지수"},       TIndexName{"kospi", "코스피 지수"},
    TIndexName{"코스닥", "코스닥 지수"},       TIndexName{"kosdaq", "코스닥 지수"},
    TIndexName{"s&p 500", "S&P 500 지수"},     TIndexName{"s&p500", "S&P 500 지수"},
    TIndexName{"나스닥", "나스닥 지수"},       TIndexName{"nasdaq", "나스닥 지수"},
    TIndexName{"다우존스", "다우 지수"},       TIndexName{"dow jones", "다우 지수"},
    TIndexName{"니케이", "니케이 지수"},       TIndexName{"nikkei", "니케이 지수"},
};

// Words in capitals that are not symbols.
constexpr std::array<std::string_view, 12> kNotSymbols{"USD", "KRW", "PER", "PBR",  "EPS", "ROE",
                                                       "ETF", "YTD", "MA",  "OHLC", "VS",  "TOP"};

std::string Lower(std::string_view A) {
  std::string Out(A);
  for (char& C : Out) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Out;
}

bool IsUpper(char C) { return C >= 'A' && C <= 'Z'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// "^KS11", "005930.KS", "AAPL", "BRK.B": a whole word of the title, not a part of one
// ("SK하이닉스" names a company, not the symbol "SK").
bool IsSymbol(std::string_view W) {
  if (W.size() < 2 || W.size() > 12) return false;
  if (W.front() == '^')
    return std::all_of(W.begin() + 1, W.end(),
                       [](char C) { return IsUpper(C) || IsDigit(C) || C == '.'; });
  const std::size_t Dot = W.find('.');
  const std::string_view Head = W.substr(0, Dot);
  const std::string_view Tail = Dot == std::string_view::npos ? "" : W.substr(Dot + 1);
  if (Dot != std::string_view::npos &&
      (Tail.empty() || Tail.size() > 2 || !std::all_of(Tail.begin(), Tail.end(), IsUpper)))
    return false;
  if (Head.size() == 6 && std::all_of(Head.begin(), Head.end(), IsDigit))
    return !Tail.empty();  // six digits alone may be a month (202401)
  if (Head.empty() || Head.size() > 5 || !std::all_of(Head.begin(), Head.end(), IsUpper))
    return false;
  return std::find(kNotSymbols.begin(), kNotSymbols.end(), Head) == kNotSymbols.end();
}

bool InWord(char C) {
  // Bytes of UTF-8 letters join a word too: an ASCII run inside Hangul is no word of its own.
  return IsUpper(C) || IsDigit(C) || (C >= 'a' && C <= 'z') || C == '.' || C == '^' || C == '&' ||
         (static_cast<unsigned char>(C) & 0x80);
}

}  // namespace

std::string ChartSeriesLabel(std::string_view ATitle) {
  const std::string Said = Lower(ATitle);
  for (const TIndexName& I : kIndexNames)
    if (Said.find(I.Said) != std::string::npos) return std::string(I.Label);
  for (std::size_t At = 0; At < ATitle.size();) {
    if (!InWord(ATitle[At])) {
      ++At;
      continue;
    }
    std::size_t End = At;
    while (End < ATitle.size() && InWord(ATitle[End])) ++End;
    std::string_view Word = ATitle.substr(At, End - At);
    while (!Word.empty() && Word.back() == '.') Word.remove_suffix(1);  // a sentence's full stop
    if (IsSymbol(Word)) return std::string(Word);
    At = End;
  }
  if (Said.find("지수") != std::string::npos || Said.find("index") != std::string::npos)
    return "지수";
  return "주가";
}

}  // namespace kestrill
