// What the DART account tools write of each account: its current and two prior periods with
// their names and years, and the head line naming the company, the report and the year.
#pragma once

#include <string>

#include "core/JsonPath.h"
#include "tools/CompanyDirectory.h"

namespace kestrill {

// "사업보고서" for 11011, "반기보고서", "1분기보고서", "3분기보고서"; the code itself otherwise.
std::string ReportName(const std::string& AReprtCode);

// "회사: 카카오 (DART 고유번호 00258801, 종목코드 035720) · 2023년 사업보고서"
std::string ReportHeadLine(const TCompany& ACompany, const std::string& AYear,
                           const std::string& AReprtCode);

// An account row's lines: "- 영업이익: 460,891,000,000원 (제 29 기 2023년)", then
// "- 영업이익 전기: … (제 28 기 2022년)" and "- 영업이익 전전기: …" where the row has them.
std::string AccountLines(const TJson& ARow, const std::string& AName, const std::string& AYear);

}  // namespace kestrill
