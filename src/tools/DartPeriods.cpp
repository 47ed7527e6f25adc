#include "tools/DartPeriods.h"

#include <cctype>

#include "core/TextUtil.h"
#include "tools/CompanyLookup.h"

namespace kestrill {
namespace {

std::string Member(const TJson& ARow, const char* AName) {
  return ARow.is_object() ? Trim(JsonPathTextOr(ARow, AName, "")) : std::string();
}

// The year a period ends in, from its dates ("2023.12.31 현재", "2023.01.01 ~ 2023.12.31");
// else the business year less AYearsBack.
std::string PeriodYear(const std::string& ADates, const std::string& AYear, int AYearsBack) {
  for (std::size_t At = ADates.size(); At >= 4; --At) {
    const std::string_view Four = std::string_view(ADates).substr(At - 4, 4);
    if (Four.find_first_not_of("0123456789") == std::string_view::npos &&
        (At == 4 || !std::isdigit(static_cast<unsigned char>(ADates[At - 5]))) &&
        (At == ADates.size() || ADates[At] == '.' || ADates[At] == '-'))
      return std::string(Four);
  }
  if (AYear.size() == 4 && AYear.find_first_not_of("0123456789") == std::string::npos)
    return std::to_string(std::stoi(AYear) - AYearsBack);
  return "";
}

}  // namespace

std::string ReportName(const std::string& AReprtCode) {
  if (AReprtCode == "11011") return "사업보고서";
  if (AReprtCode == "11012") return "반기보고서";
  if (AReprtCode == "11013") return "1분기보고서";
  if (AReprtCode == "11014") return "3분기보고서";
  return "보고서 코드 " + AReprtCode;
}

std::string ReportHeadLine(const TCompany& ACompany, const std::string& AYear,
                           const std::string& AReprtCode) {
  return "회사: " + CompanyLabel(ACompany) + " · " + AYear + "년 " + ReportName(AReprtCode);
}

std::string AccountLines(const TJson& ARow, const std::string& AName, const std::string& AYear) {
  struct TPeriod {
    const char *Amount, *Name, *Dates, *Label;
    int YearsBack;
  };
  static constexpr TPeriod kPeriods[] = {
      {"thstrm_amount", "thstrm_nm", "thstrm_dt", "", 0},
      {"frmtrm_amount", "frmtrm_nm", "frmtrm_dt", " 전기", 1},
      {"bfefrm_amount", "bfefrm_nm", "bfefrm_dt", " 전전기", 2},
  };
  // A row that names no period and has no prior amount says only its amount, as it always did.
  if (Member(ARow, "thstrm_nm").empty() && Member(ARow, "frmtrm_amount").empty() &&
      Member(ARow, "bfefrm_amount").empty()) {
    const std::string Amount = Member(ARow, "thstrm_amount");
    return Amount.empty() ? "" : "- " + AName + ": " + Amount + "원\r\n";
  }
  // One line per period, each naming its own year: a reader (and the figure check) never takes
  // one year's amount for another's.
  std::string Out;
  for (const TPeriod& P : kPeriods) {
    const std::string Amount = Member(ARow, P.Amount);
    if (Amount.empty()) continue;
    const std::string Name = Member(ARow, P.Name);
    const std::string Year = PeriodYear(Member(ARow, P.Dates), AYear, P.YearsBack);
    std::string Period = Name;
    if (!Year.empty()) Period += (Period.empty() ? "" : " ") + Year + "년";
    Out += "- " + AName + P.Label + ": " + Amount + "원" +
           (Period.empty() ? "" : " (" + Period + ")") + "\r\n";
  }
  return Out;
}

}  // namespace kestrill
