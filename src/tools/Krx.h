// KRX (Korea Exchange) Open API tools: one stock's closing price and the market indices of one
// trading day. Each returns Korean text lines for the model and never throws.
#pragma once

#include <string>

namespace kestrill {

// AStockCode: the six-digit short code (005930, also as A005930 or 005930.KS) or the stock's
// name; ADate: yyyymmdd, or empty for the service's default day. With ADartKey, a name the
// exchange does not use is looked up in the company directory, and a stock not found answers
// with the closest names there.
std::string GetKRXDailyPrice(const std::string& APIKey, const std::string& AStockCode,
                             const std::string& ADate, const std::string& ADartKey = "");

// Every row the index service returns for the day (AIndexName is sent, not used to filter).
std::string GetKRXIndexPrice(const std::string& APIKey, const std::string& AIndexName,
                             const std::string& ADate);

// Form encoding of a query value: UTF-8 bytes as %XX (upper-case hex), a space as "+".
std::string FormEncode(const std::string& AText);

}  // namespace kestrill
