// The company directory as the tools use it: find_company's answer (the best few companies with
// their codes, market and Yahoo symbol), and the resolution of a name or stock code that a DART
// or KRX tool got where it takes a code.
#pragma once

#include <string>
#include <vector>

#include "tools/CompanyDirectory.h"

namespace kestrill {

// find_company: at most kMaxCompanyAnswers companies, best first.
inline constexpr std::size_t kMaxCompanyAnswers = 5;
std::string FindCompany(const std::string& ADartKey, const std::string& AQuery);

// "유가증권시장" / "코스닥" / "코넥스" / "기타" from DART's company overview (corp_cls Y/K/N/E),
// remembered for the run; empty when it could not be asked.
std::string MarketOf(const std::string& ADartKey, const std::string& ACorpCode);
// Forgets the markets remembered (tests answer them differently).
void ForgetCompanyMarkets();
// "005930.KS" for the main board, "….KQ" for KOSDAQ, empty for others.
std::string YahooSymbolOf(const std::string& AStockCode, const std::string& AMarket);

struct TResolvedCompany {
  TCompany Company;     // CorpCode always set when Problem is empty; the rest when known
  std::string Note;     // a line for the tool's answer (another company of the same name, ...)
  std::string Problem;  // why no company was chosen, with the closest names (Korean)
};

// A DART tool's corp_code: eight digits (and any other text without a letter that is no stock
// code) are used as they are (named from the list already on disk); a name or stock code
// (005930, A005930, 005930.KS) is looked up, downloading the list when needed. Only a code, an
// exact name (or a preferred share's company) or a single candidate is taken: a near name
// answers with the candidates instead of another company's data.
TResolvedCompany ResolveCorpCode(const std::string& ADartKey, const std::string& AText);

// The closest companies to AText as one line ("가까운 이름: 카카오(035720), ..."), empty when
// the list is unavailable or has none.
std::string ClosestCompanies(const std::string& ADartKey, const std::string& AText,
                             bool ADownload = true);

// "카카오 (DART 고유번호 00258801, 종목코드 035720)", or just the code when nothing else is known.
std::string CompanyLabel(const TCompany& ACompany);

}  // namespace kestrill
