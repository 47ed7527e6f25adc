// A company's full financial statements for one report (DART's fnlttSinglAcntAll), grouped by
// statement, every account with its current and prior periods, the most asked accounts first
// and the whole bounded in length.
#pragma once

#include <string>

namespace kestrill {

// The longest answer: past it, the least asked accounts are left out and counted.
inline constexpr std::size_t kMaxStatementsText = 16000;

// ACorp: DART code, company name or stock code. AFsDiv: "CFS" (consolidated, also when empty)
// or "OFS" (separate). Never throws.
std::string GetDARTFullStatements(const std::string& APIKey, const std::string& ACorp,
                                  const std::string& AYear, const std::string& AReprtCode,
                                  const std::string& AFsDiv);

}  // namespace kestrill
