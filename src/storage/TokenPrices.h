// What tokens cost, as the user wrote it in the settings: per provider and model, dollars per
// million input and output tokens, and the won a dollar buys. Turns an answer's token counts
// into an estimated cost. No prices set: no cost shown anywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/TokenUsage.h"

namespace kestrill {

struct TTokenPrice {
  std::string Provider;  // as the provider box names it ("ChatGPT"); matched ignoring case
  std::string Model;     // "*" for every model of the provider
  double InputPerMillion = 0;   // dollars
  double OutputPerMillion = 0;  // dollars

  bool operator==(const TTokenPrice&) const = default;
};

struct TPriceTable {
  std::vector<TTokenPrice> Prices;
  double WonPerDollar = 0;  // 0: no amount in won

  bool operator==(const TPriceTable&) const = default;
};

// The setting's text: entries apart by ";" or line breaks, each "PROVIDER MODEL INPUT OUTPUT"
// ("ChatGPT gpt-5-nano 0.05 0.4"). An entry of another shape, or with a price that is not a
// finite number from 0 to 10,000, is left out and, when ABad is given, added to it as written.
TPriceTable ParsePriceTable(std::string_view AText, double AWonPerDollar,
                            std::vector<std::string>* ABad = nullptr);
// The entries as the setting keeps them, one "; " apart.
std::string PriceTableText(const std::vector<TTokenPrice>& APrices);

// Dollars AUsage cost with that provider and model (an exact model before "*"); nullopt when
// the usage is not known or the table has no price for it.
std::optional<double> CostInDollars(const TPriceTable& ATable, std::string_view AProvider,
                                    std::string_view AModel, const TTokenUsage& AUsage);
// "약 $0.0123 (17원)": the estimate as the answer's line shows it ("약 $0.0123" with no rate).
std::string CostText(double ADollars, double AWonPerDollar);

}  // namespace kestrill
