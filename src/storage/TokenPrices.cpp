/*
 * Parses the price setting into a table, writes a table back as text, and works out and words the
 * cost of an answer. Parsing keeps entries in the order written, and the lookup depends on that
 * order when several entries fit. An unknown usage or a missing price travels as nullopt rather
 * than as a cost of zero.
 */
#include "storage/TokenPrices.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/TextUtil.h"
#include "storage/AnswerInfo.h"

namespace kestrill {
namespace {

// A price past this is a typo (a price per token written per million, or a stray digit).
constexpr double kMaxPricePerMillion = 10'000;

std::optional<double> Price(const std::string& AText) {
  // Only plain decimals: "1e3", "inf", "0x10" and a trailing "원" are not prices.
  if (AText.empty() || AText.size() > 24) return std::nullopt;
  int Dots = 0;
  for (char C : AText) {
    // Signs are refused here with the letters, so "-1" and "+1" fail before the stream sees them.
    if (C == '.') {
      ++Dots;
    } else if (C < '0' || C > '9') {
      return std::nullopt;
    }
  }
  if (Dots > 1 || AText == ".") return std::nullopt;
  std::istringstream In(AText);
  // A new stream takes the global locale, where a comma may be the decimal sign; the classic
  // locale keeps "0.05" readable everywhere.
  In.imbue(std::locale::classic());
  double V = 0;
  if (!(In >> V) || !std::isfinite(V) || V < 0 || V > kMaxPricePerMillion) return std::nullopt;
  return V;
}

std::string Number(double AValue) {
  char Buf[40];
  std::snprintf(Buf, sizeof Buf, "%.6g", AValue);
  return Buf;
}

}  // namespace

TPriceTable ParsePriceTable(std::string_view AText, double AWonPerDollar,
                            std::vector<std::string>* ABad) {
  TPriceTable Table;
  // A rate that fails the test leaves WonPerDollar at 0, which means no amount in won.
  if (std::isfinite(AWonPerDollar) && AWonPerDollar > 0 && AWonPerDollar < 1e6)
    Table.WonPerDollar = AWonPerDollar;
  std::string Entry;
  auto Take = [&] {
    const std::string Written = Trim(Entry);
    // Cleared before any return, so a refused entry does not run into the next one.
    Entry.clear();
    // A CR LF or a closing ";" yields empty pieces; they are dropped without being reported as
    // bad.
    if (Written.empty()) return;
    std::istringstream In(Written);
    std::vector<std::string> Words;
    for (std::string W; In >> W;) Words.push_back(W);
    std::optional<double> Input, Output;
    // With any other word count both prices stay empty, and the test below refuses the entry.
    if (Words.size() == 4) {
      Input = Price(Words[2]);
      Output = Price(Words[3]);
    }
    if (!Input || !Output) {
      if (ABad) ABad->push_back(Written);
      return;
    }
    Table.Prices.push_back({Words[0], Words[1], *Input, *Output});
  };
  for (char C : AText) {
    if (C == ';' || C == '\n' || C == '\r')
      Take();
    else
      Entry += C == '\t' ? ' ' : C;
  }
  // The last entry has no separator after it, so it is taken here.
  Take();
  return Table;
}

std::string PriceTableText(const std::vector<TTokenPrice>& APrices) {
  std::string Out;
  for (const TTokenPrice& P : APrices) {
    if (!Out.empty()) Out += "; ";
    Out += P.Provider + " " + P.Model + " " + Number(P.InputPerMillion) + " " +
           Number(P.OutputPerMillion);
  }
  return Out;
}

std::optional<double> CostInDollars(const TPriceTable& ATable, std::string_view AProvider,
                                    std::string_view AModel, const TTokenUsage& AUsage) {
  if (!AUsage.Known) return std::nullopt;
  const std::string Provider = ToLowerAscii(AProvider), Model = ToLowerAscii(AModel);
  const TTokenPrice* Found = nullptr;
  // An exact model ends the search, while "*" is only remembered, so a wildcard listed first does
  // not hide a later exact entry. Among duplicates the first one wins.
  for (const TTokenPrice& P : ATable.Prices) {
    if (ToLowerAscii(P.Provider) != Provider) continue;
    if (ToLowerAscii(P.Model) == Model) {
      Found = &P;
      break;
    }
    if (P.Model == "*" && !Found) Found = &P;
  }
  if (!Found) return std::nullopt;
  // 2000 input tokens at 0.05 and 500 output tokens at 0.4 give (100 + 200) / 1e6 = 0.0003
  // dollars.
  return (static_cast<double>(AUsage.Input) * Found->InputPerMillion +
          static_cast<double>(AUsage.Output) * Found->OutputPerMillion) /
         1e6;
}

std::string CostText(double ADollars, double AWonPerDollar) {
  // Less than a hundredth of a cent: any figure would claim a precision the counts lack.
  if (ADollars < 0.0001) return "약 $0.0001 미만";
  char Dollars[40];
  // Two significant digits below a dollar, cents above: "$0.00042", "$0.012", "$1.25".
  if (ADollars < 1)
    std::snprintf(Dollars, sizeof Dollars, "$%.2g", ADollars);
  else
    std::snprintf(Dollars, sizeof Dollars, "$%.2f", ADollars);
  std::string Text = std::string("약 ") + Dollars;
  if (AWonPerDollar > 0) {
    // At 1380 won a dollar, 0.002 dollars is 2.76 and shows as "2.8원"; 0.0123 dollars is 16.974
    // and shows as "17원".
    const double Won = ADollars * AWonPerDollar;
    if (Won > 0 && Won < 10) {
      char Buf[40];
      std::snprintf(Buf, sizeof Buf, "%.1f", Won);
      Text += std::string(" (") + Buf + "원)";
    } else {
      Text += " (" + GroupedNumber(std::llround(Won)) + "원)";
    }
  }
  return Text;
}

}  // namespace kestrill
