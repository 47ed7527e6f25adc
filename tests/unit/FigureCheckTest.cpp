// The value index and the check: what each tool value is labelled with, the rules that back or
// derive a figure, the conversation-level entry point, and the labelled set of answers over
// recorded tool results in tests/figures/ with its flag rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/ChatTypes.h"
#include "core/FileIO.h"
#include "core/JsonPath.h"
#include "figures/ChatFigures.h"
#include "figures/FigureCheck.h"

using namespace kestrill;

namespace {

// The same labels occur under both statements with different amounts, so a check has to tell
// 연결재무제표 from 재무제표. The separate operating profit is negative. The text names no year; that comes
// from the arguments of the call.
const std::string kDart2023 =
    "[재무정보 조회 결과]\r\n[연결재무제표]\r\n- 자산총계: 455,905,980,000,000원\r\n"
    "- 부채총계: 92,228,115,000,000원\r\n- 자본총계: 363,677,865,000,000원\r\n"
    "- 매출액: 258,935,494,000,000원\r\n- 영업이익: 6,566,976,000,000원\r\n[재무제표]\r\n"
    "- 매출액: 170,374,090,000,000원\r\n- 영업이익: -11,526,297,000,000원\r\n";
// Has only the consolidated statement, so a figure said of the separate one in 2022 finds nothing
// here.
const std::string kDart2022 =
    "[재무정보 조회 결과]\r\n[연결재무제표]\r\n- 매출액: 302,231,360,000,000원\r\n"
    "- 영업이익: 43,376,630,000,000원\r\n";
// The line carries no date, which is why the cases pass one in the arguments. Together with the
// line for the day before it gives two falls, 500 and 600 won, that add up to 1,100.
const std::string kKrx0105 =
    "[삼성전자] 종가: 71500원 (전일대비 -500원, 등락률: -0.69%), 거래량: 12345678주\r\n";
const std::string kKrx0104 =
    "[삼성전자] 종가: 72000원 (전일대비 -600원, 등락률: -0.83%), 거래량: 11062347주\r\n";
// Amounts use the suffix B and are rounded to two decimals at most, so a figure in an answer may
// have to be compared at the tool's precision as well as its own.
const std::string kYahooSummary =
    "[AAPL 재무 요약]\r\n- 통화: USD\r\n- 현재 주가: 189.84\r\n- 총 매출: 383.29B\r\n"
    "- 영업이익: 114.3B\r\n- 영업이익률: 30.13%\r\n- 순이익률: 25.31%\r\n- 추정 PER: 28.51";

// Args is the JSON text of the call, or empty when there is none. It comes last, after the
// result's text, and the brace lists below depend on that order.
struct TResult {
  std::string Tool, Text, Args;
};

// The place in the list becomes the message number of every value read from that result, which
// lets a test find the text a value came from.
TValueIndex IndexOf(const std::vector<TResult>& AResults) {
  TValueIndex Index;
  for (std::size_t I = 0; I < AResults.size(); ++I)
    Index.Add(I, AResults[I].Tool, AResults[I].Text, AResults[I].Args);
  return Index;
}

// "text=status" per figure, derived ones with how: "2.5%=derived:percentage".
std::string Describe(const std::vector<TFigureCheck>& AChecks) {
  std::string Out;
  for (const TFigureCheck& C : AChecks) {
    if (!Out.empty()) Out += ", ";
    Out += C.Figure.Text + "=" + std::string(FigureStatusName(C.Status));
    // Only a derived figure has a calculation to name, so the other statuses are written without
    // one.
    if (C.Status == TFigureStatus::Derived) Out += ":" + std::string(DerivationName(C.How));
  }
  return Out;
}

// Compares doubles exactly and returns the first match, so the values looked up have to be unique
// in the index. The pointer leads into the index and is good only as long as the index is.
const TToolValue* FindValue(const TValueIndex& AIndex, double AValue) {
  for (const TToolValue& V : AIndex.Values())
    if (V.Value == AValue) return &V;
  return nullptr;
}

}  // namespace

TEST(FigureContext, PeriodsAndStatementsATextNames) {
  struct TCase {
    const char* Text;
    // Year, month and day, with zero for a part the text does not give: {2023, 0, 0} is a year
    // alone and {0, 1, 4} a day without its year.
    TPeriod Period;  // all zero: none
    TStatement Statement;
  };
  // The last mention wins, with relative years counted from the year named before them. After
  // 2023년, 작년에 gives 2022, but 전년 대비 only compares and leaves 2023 standing, even with an amount
  // in between. A second 전년 still gives 2022 and does not step back to 2021. A year in brackets,
  // as in 작년(2023년), is taken as written. Amounts such as 2,024억 and 2024.5배 are not years.
  const TCase Cases[] = {
      {"2024년 1월 5일 종가는", {2024, 1, 5}, TStatement::Unknown},
      {"2023년 연결 기준, 2022년 별도 기준", {2022, 0, 0}, TStatement::Separate},
      {"1월 4일", {0, 1, 4}, TStatement::Unknown},
      {"종료일 2023-09-30 | 20240105", {2024, 1, 5}, TStatement::Unknown},
      {"FY2023 매출", {2023, 0, 0}, TStatement::Unknown},
      {"| 항목 | 2023 |", {2023, 0, 0}, TStatement::Unknown},
      {"2023년 매출은 전년 대비", {2023, 0, 0}, TStatement::Unknown},
      {"2023년 매출은 작년에", {2022, 0, 0}, TStatement::Unknown},
      {"2023년 이익은 전년 5,803억 원보다 줄었고, 전년 자산은", {2022, 0, 0}, TStatement::Unknown},
      {"2022년 이익은 5,802억 원보다 줄었습니다. 작년(2023년) 이익은",
       {2023, 0, 0},
       TStatement::Unknown},
      {"2023년 영업이익은 전년(43.38조 원) 대비 줄었고 순이익은",
       {2023, 0, 0},
       TStatement::Unknown},
      {"매출 2,024억 원과 2024.5배, 개별 기준", {}, TStatement::Separate},
  };
  for (const TCase& C : Cases) {
    // No mention at all and an all-zero period count as the same, which lets the table leave the
    // period empty.
    EXPECT_EQ(LastPeriodMention(C.Text).value_or(TPeriod{}), C.Period) << C.Text;
    EXPECT_EQ(LastStatementMention(C.Text), C.Statement) << C.Text;
  }
  // A section name decides by itself: without 연결 the statements are the separate ones, and a
  // stock's name says nothing about statements.
  EXPECT_EQ(StatementOfName("연결재무제표"), TStatement::Consolidated);
  EXPECT_EQ(StatementOfName("재무제표"), TStatement::Separate);
  EXPECT_EQ(StatementOfName("삼성전자"), TStatement::Unknown);
}

TEST(ValueIndex, LabelsSectionsPeriodsAndPlaces) {
  // One close is a number and the other a string with a thousands comma; both have to be read.
  // Values in the array take the label of the key that holds it.
  const std::string Chart =
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":185.56},"indicators":{"quote":[{"close":[181.18,"2,345"]}]}}]}})";
  // Each result tests another source of context: a year argument, a date argument, JSON keys, a
  // date in the line itself, and text that starts like JSON but does not parse.
  const TValueIndex Index =
      IndexOf({{"get_dart_financials", kDart2023, R"({"year":"2023"})"},
               {"get_krx_price", kKrx0105, R"({"stock_code":"005930","date":"20240105"})"},
               {"get_yahoo_price", Chart, ""},
               {"get_financials", "- 종료일: 2022-09-30 | 총매출: 394.33B", ""},
               {"get_yahoo_finance", "{ 잘린 JSON 매출: 1,234원", ""}});
  struct TExpect {
    double Value;
    const char* Tool;
    const char* Label;
    const char* Section;
    TStatement Statement;
    TPeriod Period;
    const char* Place;  // the value's bytes in its message
  };
  // Must list the same texts in the same order as the results above, because the message number of
  // a value picks its text from here.
  const std::vector<std::string> Texts{kDart2023, kKrx0105, Chart,
                                       "- 종료일: 2022-09-30 | 총매출: 394.33B",
                                       "{ 잘린 JSON 매출: 1,234원"};
  // The period comes from the arguments for the first four: the year alone for the statements, the
  // full day for the price. The 394.33B line takes 2022-09-30 from its own text. The broken JSON
  // is read as plain text, so its label is everything between the brace and the colon.
  const TExpect Cases[] = {
      {258935494000000,
       "get_dart_financials",
       "매출액",
       "연결재무제표",
       TStatement::Consolidated,
       {2023, 0, 0},
       "258,935,494,000,000원"},
      {-11526297000000,
       "get_dart_financials",
       "영업이익",
       "재무제표",
       TStatement::Separate,
       {2023, 0, 0},
       "-11,526,297,000,000원"},
      {71500, "get_krx_price", "종가", "삼성전자", TStatement::Unknown, {2024, 1, 5}, "71500원"},
      {-500, "get_krx_price", "전일대비", "삼성전자", TStatement::Unknown, {2024, 1, 5}, "-500원"},
      {185.56, "get_yahoo_price", "regularMarketPrice", "meta", TStatement::Unknown, {}, "185.56"},
      {2345, "get_yahoo_price", "close", "close", TStatement::Unknown, {}, "2,345"},
      {394.33e9, "get_financials", "총매출", "", TStatement::Unknown, {2022, 9, 30}, "394.33B"},
      {1234, "get_yahoo_finance", "잘린 JSON 매출", "", TStatement::Unknown, {}, "1,234원"},
  };
  for (const TExpect& E : Cases) {
    const TToolValue* V = FindValue(Index, E.Value);
    // An ASSERT, since the lines after it follow the pointer.
    ASSERT_NE(V, nullptr) << E.Value;
    EXPECT_EQ(Index.ToolName(*V), E.Tool) << E.Value;
    EXPECT_EQ(Index.Label(*V), E.Label) << E.Value;
    EXPECT_EQ(Index.SectionName(*V), E.Section) << E.Value;
    EXPECT_EQ(Index.Statement(*V), E.Statement) << E.Value;
    EXPECT_EQ(V->Period, E.Period) << E.Value;
    // Begin and End are byte offsets into the tool's text. They take in the sign and the unit, so
    // a marked place covers all of "-11,526,297,000,000원".
    EXPECT_EQ(Texts[V->Message].substr(V->Begin, V->End - V->Begin), E.Place) << E.Value;
  }
  EXPECT_FALSE(Index.Truncated());
}

TEST(ValueIndex, ReadsABoundedAmount) {
  // Each line holds exactly one value and about 500 bytes of padding, so the number of values
  // shows how much text was read.
  const std::string Line = "- 값: 1,234원 " + std::string(500, '.') + "\r\n";
  // More than three times the bound for one result, so a single one is already enough to be cut.
  std::string Big;
  while (Big.size() < 3 * kMaxResultBytes) Big += Line;
  TValueIndex Index;
  Index.Add(0, "get_dart_financials", Big);
  EXPECT_TRUE(Index.Truncated());
  ASSERT_FALSE(Index.Values().empty());
  // The last value kept must end inside the part that was read, not straddle its end.
  EXPECT_LE(Index.Values().back().End, kMaxResultBytes);
  // Eleven more results of the same size test the bound for the whole index on top of the one for
  // each result.
  for (int I = 1; I < 12; ++I) Index.Add(I, "get_dart_financials", Big);
  // Whole lines within the bound, and at most one cut line per result.
  EXPECT_LE(Index.Values().size(), kMaxIndexBytes / Line.size() + kMaxIndexBytes / kMaxResultBytes);
}

// Each case indexes its own tool results, checks the answer against them and compares a single
// string, so a figure that is overlooked, split or out of order fails just like a wrong status.
TEST(FigureCheck, PrecisionUnitsSignsAndContext) {
  struct TCase {
    const char* Name;
    // Arguments count as much as texts. Both price lines lack a date, so only the date arguments
    // show that 71,500원 was the close of January 5 and not of January 4, when it was 72,000원.
    std::vector<TResult> Results;
    // The words around a figure carry the claim. With a change of -500, "500원 하락" is backed and
    // "500원 상승" is not, though the figures read the same. A bare 0.69% claims only the size of
    // -0.69%, while +0.69% claims a sign that is wrong.
    const char* Answer;
    // One entry per figure in the order of the answer, since the same text can occur twice with
    // different results. For a tool value of 330,649,000,000, which is 3,306.49억, the figures
    // 3,306억 and 3,306.5억 are backed and 3,307억 is not. 3,300억 is unbacked when written plainly
    // and backed after 약, which allows a coarser match.
    const char* Expected;
  };
  // Derived figures are one step over two values. The margin of 2.5% is 6,566,976,000,000 over
  // 258,935,494,000,000, or 2.54%, and the fall of 14.3% is 43.3조 over the 302.2조 of the year
  // before. The years named fix the base: from 1,000 in 2018 to 1,200 in 2019 is 20%, while 16.67%
  // would divide by the later year and stays unbacked. An average or a compound rate takes several
  // steps and is reported as uncheckable.
  const TCase Cases[] = {
      {"written precision: rounding or truncation, wider when approximate",
       {{"get_dart_financials", "- 매출액: 330,649,000,000원", ""}},
       "매출 3,306억 원. 매출 3,307억 원. 매출 3,300억 원. 매출 약 3,300억 원. 매출 3천억 원. 매출 "
       "3,306.5억 원.",
       "3,306억 원=backed, 3,307억 원=unbacked, 3,300억 원=unbacked, 3,300억 원=backed, 3천억 "
       "원=backed, "
       "3,306.5억 원=backed"},
      {"a tool value's own rounding counts",
       {{"get_yahoo_finance", kYahooSummary, ""}},
       "매출 3,832억 9천만 달러, 매출 3,833억 달러, 매출 3,834억 달러",
       "3,832억 9천만 달러=backed, 3,833억 달러=backed, 3,834억 달러=unbacked"},
      {"units: a ratio backs a percent, a percent not a multiple, won not dollars",
       {{"get_yahoo_price", R"({"operatingMargins":0.3013,"price":71500})", ""},
        {"get_krx_price", kKrx0105, ""}},
       "영업이익률 30.13%, 30.13배, 종가 71,500원, 종가 $71,500, 거래량 1,234만 5,678주, 거래량 "
       "1,234만 5,678원",
       "30.13%=backed, 30.13배=unbacked, 71,500원=backed, $71,500=backed, 1,234만 5,678주=backed, "
       "1,234만 5,678원=unbacked"},
      {"a written sign must match; an unsigned figure claims the magnitude",
       {{"get_krx_price", kKrx0105, ""}},
       "500원 하락, 500원 상승, -0.69%, 등락률 0.69%, +0.69%",
       "500원=backed, 500원=unbacked, -0.69%=backed, 0.69%=backed, +0.69%=unbacked"},
      {"statement and year of the figure's sentence",
       {{"get_dart_financials", kDart2023, R"({"year":"2023"})"},
        {"get_dart_financials", kDart2022, R"({"year":"2022"})"}},
       "연결 매출액은 258조 9,355억 원, 별도 매출액은 170조 3,741억 원이다. 연결 매출액은 170조 "
       "3,741억 원이다.\n"
       "2022년 매출액은 258조 9,355억 원이다. 2022년 매출액은 302조 2,314억 원이다.\n"
       "| 항목 | 2023 | 2022 |\n|---|---|---|\n| 매출액 | 258조 9,355억 원 | 258조 9,355억 원 |",
       "258조 9,355억 원=backed, 170조 3,741억 원=backed, 170조 3,741억 원=unbacked, 258조 9,355억 "
       "원=unbacked, "
       "302조 2,314억 원=backed, 258조 9,355억 원=backed, 258조 9,355억 원=unbacked"},
      {"the day of a price",
       {{"get_krx_price", kKrx0105, R"({"date":"20240105"})"},
        {"get_krx_price", kKrx0104, R"({"date":"20240104"})"}},
       "1월 5일 종가는 71,500원, 1월 4일 종가는 71,500원, 1월 4일 종가는 72,000원",
       "71,500원=backed, 71,500원=unbacked, 72,000원=backed"},
      {"a table's scale applies to its cells, as printed or scaled",
       {{"web_search",
         "Net sales by contract type (in millions):\n| | 2019 | 2018 |\n| --- | --- | --- |\n"
         "| Total sales | $1,496.5 | $1,202.9 |\n\nOther text: 44.1",
         ""}},
       "Total sales were $1,496.5 million, or $1,496.5; $1,496.5 billion is wrong. Other was 44.1 "
       "million.",
       "$1,496.5 million=backed, $1,496.5=backed, $1,496.5 billion=unbacked, 44.1 "
       "million=unbacked"},
      {"a row is named by its whole first cell, by its head before a comma, or by the most of "
       "its words",
       {{"web_search",
         "| | 2019 | 2018 |\n| --- | --- | --- |\n"
         "| Accounts receivable, net of allowance for doubtful accounts | 18,581 | 12,327 |\n"
         "| Inventories, net | 12,542 | 9,317 |\n",
         ""}},
       "Accounts receivable in 2019 was 18,581. Accounts receivable in 2019 was 12,542. The "
       "receivables from customers in 2018 were 12,327. The receivables from customers in 2018 "
       "were 9,317.",
       "18,581=backed, 12,542=unbacked, 12,327=backed, 9,317=unbacked"},
      {"a scale in a header cell, as statements head columns, applies to its values",
       {{"web_search",
         "Costs rose by $3.2 million.\n| | 2019 | 2018 |\n| --- | --- | --- |\n| | €m | €m |\n"
         "| Investment income | 433 | 685 |\n",
         ""},
        {"web_search", "Notional amount | 2019 RMB’Million: 29,423 | 2018 RMB’Million: 77,630\n",
         ""},
        {"web_search", "| Rates ($3.2 million) | 2019 |\n| --- | --- |\n| Swap rate | 2,154 |\n",
         ""}},
       "Investment income was 433 million in 2019. The notional amount in 2019 was 29,423 million, "
       "and in 2018 77,630 thousand. The swap rate in 2019 was 2,154 million.",
       "433 million=backed, 29,423 million=backed, 77,630 thousand=unbacked, 2,154 "
       "million=unbacked"},
      {"a table cell is of its column's year; a line's value of its own segment's year",
       {{"web_search", "| Region | 2019 | 2018 |\n|---|---|---|\n| APAC | 213.9 | 208.2 |\n", ""},
        {"web_search", "EMEA | 2019: 508.2 | 2018: 513.9\n", ""}},
       "APAC was 213.9 in 2019. APAC was 208.2 in 2019. EMEA was 508.2 in 2019. EMEA was 513.9 in "
       "2019.",
       "213.9=backed, 208.2=unbacked, 508.2=backed, 513.9=unbacked"},
      {"a line's cells under column headers are of the row its first cell names",
       {{"web_search",
         "Deferred income tax assets | As reported: 22,626 | Adjustments: (532)\n"
         "Other assets | As reported: 22,510 | Adjustments: (3,319)\n",
         ""}},
       "Deferred income tax assets as reported were 22,626. Other assets as reported were 22,626. "
       "Other assets as reported were 22,510.",
       "22,626=backed, 22,626=unbacked, 22,510=backed"},
      {"a clause that names a row is backed by that row only, and derived from it",
       {{"web_search",
         "Years Ended September 30 (in millions)\n| | 2019 | 2018 |\n|---|---|---|\n"
         "| APAC | 213.9 | 208.2 |\n| EMEA | 508.2 | 513.9 |\n",
         ""}},
       "APAC was 508.2 in 2019, EMEA was 508.2 in 2019, APAC rose by 5.7 from 2018 to 2019, "
       "in 2018 the region was 513.9",
       "508.2=unbacked, 508.2=backed, 5.7=derived:difference, 513.9=backed"},
      {"accounting negatives are negative",
       {{"web_search", "| | 2019 | 2018 |\n|---|---|---|\n| Net loss | (4,913) | 1,200 |\n", ""},
        {"web_search", "| | 2019 |\n|---|---|\n| EPS | $(0.40) |\n", ""}},
       "The net loss was -4,913 in 2019, not +4,913; EPS was -$0.40 in 2019.",
       "-4,913=backed, +4,913=unbacked, -$0.40=backed"},
      {"a change is taken over the values its clause names, never the volume beside them",
       {{"get_krx_price",
         "[카카오] 종가: 50000원 (전일대비 0원, 등락률: 0.00%), 거래량: 18565664997주",
         R"({"date":"20240102"})"},
        {"get_krx_price",
         "[카카오] 종가: 51000원 (전일대비 1000원, 등락률: 2.00%), 거래량: 20802083465주",
         R"({"date":"20240105"})"}},
       "카카오 주가는 3일 동안 약 12% 올랐습니다. 카카오 주가는 3일 동안 2% 올랐습니다. "
       "거래량은 12.05% 늘었습니다. 주가는 이틀 사이 1,000원 내렸습니다.",
       "12%=unbacked, 2%=backed, 12.05%=derived:percent change, "
       "1,000원=unbacked"},
      {"the years named give the order and the base; a sign is checked",
       {{"web_search", "| | 2019 | 2018 |\n|---|---|---|\n| Revenue | 1,200 | 1,000 |\n", ""}},
       "The change in revenue from 2018 to 2019 was 200. The change in revenue from 2018 to 2019 "
       "was -200. The percentage change in revenue from 2018 to 2019 was 20%. The percentage "
       "change in revenue from 2018 to 2019 was 16.67%.",
       "200=derived:difference, -200=unbacked, 20%=derived:percent change, 16.67%=unbacked"},
      {"a clause naming no row derives nothing; several steps cannot be checked",
       {{"web_search",
         "| | 2019 | 2018 | 2017 |\n|---|---|---|---|\n| Revenue | 1,200 | 1,000 | 800 |\n", ""}},
       "The figure is 200. The average revenue from 2017 to 2019 was 1,000. Revenue rose 20% in "
       "2019, a compound rate of 22.5% a year since 2017.",
       "200=unbacked, 1,000=uncheckable, 20%=derived:percent change, 22.5%=uncheckable"},
      {"a whole KRX row: each field backs the figure its clause names",
       {{"get_krx_price",
         "[삼성전자] 종가: 76,600원 (전일대비 -100원, 등락률: -0.13%), 거래량: 11,304,316주, "
         "시가: 76,700원, 고가: 77,100원, 저가: 76,400원, 거래대금: 866,302,000,000원, 시가총액: "
         "457,282,000,000,000원, 상장주식수: 5,969,782,550주, 종목코드: 005930, 시장: KOSPI, "
         "거래일: 20240105\r\n",
         R"({"stock_code":"삼성전자"})"}},
       "1월 5일 시가는 76,700원, 고가는 77,100원이었고 종가는 76,600원으로 100원(0.13%) "
       "내렸습니다. 시가총액은 457조 2,820억 원, 상장주식수는 59억 6,978만 주입니다. 시가는 "
       "77,100원입니다.",
       "76,700원=backed, 77,100원=backed, 76,600원=backed, 100원=backed, 0.13%=backed, 457조 "
       "2,820억 원=backed, 59억 6,978만 주=backed, 77,100원=unbacked"},
      {"DART accounts by period: the prior years back what the answer says of them",
       {{"get_dart_financials",
         "[재무정보 조회 결과]\r\n회사: 카카오 (DART 고유번호 00258801, 종목코드 035720) · "
         "2023년 사업보고서\r\n[연결재무제표]\r\n- 영업이익: 460,891,000,000원 (제 29 기 "
         "2023년)\r\n- 영업이익 전기: 580,299,000,000원 (제 28 기 2022년)\r\n- 영업이익 "
         "전전기: 594,919,000,000원 (제 27 기 2021년)\r\n- 유동자산: 1,000원 (제 29 기 "
         "2023년)\r\n- 유동자산 전기: 90,207,795,983원 (제 28 기 2022년)\r\n",
         R"({"corp_code":"카카오","year":"2023"})"}},
       "카카오의 2023년 연결 영업이익은 4,609억 원으로 전년 5,803억 원보다 20.6% 줄었습니다. "
       "전년 유동자산은 90,207,795,983원입니다. 2021년 영업이익은 5,949억 원, 2022년 영업이익은 "
       "5,949억 원입니다.",
       "4,609억 원=backed, 5,803억 원=backed, 20.6%=derived:percent change, "
       "90,207,795,983원=backed, 5,949억 원=backed, 5,949억 원=unbacked"},
      {"a disclosure's table: its unit line scales it, a share of two of its cells is derived",
       {{"get_dart_document",
         "[5. 단일판매ㆍ공급계약체결 › 단일판매ㆍ공급계약 체결]\r\n(단위 : 원)\r\n| 1. "
         "판매ㆍ공급계약 내용 | 양극재 공급계약 |\r\n| 2. 계약내역 | 계약금액(원) | "
         "43,800,000,000,000 |\r\n|  | 최근 매출액(원) | 5,357,600,000,000 |\r\n",
         R"({"rcept_no":"20240102000001"})"}},
       "계약금액은 43조 8,000억 원으로 최근 매출액 5조 3,576억 원의 817.5%입니다.",
       "43조 8,000억 원=backed, 5조 3,576억 원=backed, 817.5%=derived:percentage"},
      {"one step over two values: each kind",
       {{"get_dart_financials", kDart2023, R"({"year":"2023"})"},
        {"get_dart_financials", kDart2022, R"({"year":"2022"})"},
        {"get_krx_price", kKrx0105, R"({"date":"20240105"})"},
        {"get_krx_price", kKrx0104, R"({"date":"20240104"})"},
        {"get_yahoo_finance", kYahooSummary, ""}},
       "2023년 연결 영업이익률은 2.5%, 매출은 전년 대비 14.3%, 43조 2,959억 원 감소했다. "
       "영업이익률은 3.5%다.\n\n"
       "삼성전자 주가는 이틀간 1,100원 내렸다.\n\n"
       "애플의 영업이익률은 순이익률보다 4.82%p 높다. 매출은 영업이익의 3.35배다.",
       "2.5%=derived:percentage, 14.3%=derived:percent change, 43조 2,959억 원=derived:difference, "
       "3.5%=unbacked, "
       "1,100원=derived:sum, 4.82%p=derived:difference, 3.35배=derived:ratio"},
  };
  // The row a clause names limits what may back it: with APAC at 213.9 and EMEA at 508.2, "APAC
  // was 508.2" is unbacked although the number is in the table. Units limit it too: 0.3013 backs
  // 30.13% but not 30.13배.
  for (const TCase& C : Cases)
    EXPECT_EQ(Describe(CheckFigures(C.Answer, IndexOf(C.Results))), C.Expected) << C.Name;
}

TEST(FigureCheck, SourcesNameTheToolsAndLabels) {
  // Holds one figure of each outcome: one found as it is, one calculated, and one with nothing
  // behind it.
  const std::string Answer =
      "연결 매출은 258조 9,355억 원, 영업이익률은 2.5%, 근거 없는 수치는 1,234억 원.";
  const auto Checks =
      CheckFigures(Answer, IndexOf({{"get_dart_financials", kDart2023, R"({"year":"2023"})"}}));
  // The count is asserted first because the lines below use fixed positions.
  ASSERT_EQ(Checks.size(), 3u);
  // Only the value of this entry is compared, further down; its offsets and period are left at
  // zero.
  const TValueSource Revenue{"get_dart_financials", "매출액", "연결재무제표", 0, 0, 0,
                             258935494000000, TPeriod{}, TStatement::Unknown};
  // Exactly one source, although 매출액 also stands under the separate statement: 연결 in the sentence
  // rules that one out.
  ASSERT_EQ(Checks[0].Sources.size(), 1u);
  EXPECT_EQ(Checks[0].Sources[0].Label, "매출액");
  EXPECT_EQ(Checks[0].Sources[0].Section, "연결재무제표");
  // The offsets point into the tool's text, where the amount is written in full, and not into the
  // answer.
  EXPECT_EQ(kDart2023.substr(Checks[0].Sources[0].Begin,
                             Checks[0].Sources[0].End - Checks[0].Sources[0].Begin),
            "258,935,494,000,000원");
  // The sources of a calculation are its operands in order, numerator first: operating profit,
  // then revenue.
  ASSERT_EQ(Checks[1].Sources.size(), 2u);
  EXPECT_EQ(Checks[1].How, TDerivation::Percentage);
  EXPECT_EQ(Checks[1].Sources[0].Label, "영업이익");
  EXPECT_EQ(Checks[1].Sources[1].Label, "매출액");
  EXPECT_EQ(Checks[1].Sources[1].Value, Revenue.Value);
  // An unbacked figure offers no near miss as a source.
  EXPECT_TRUE(Checks[2].Sources.empty());
  // Figure offsets, unlike those of a source, are positions in the answer.
  EXPECT_EQ(Answer.substr(Checks[2].Figure.Begin, Checks[2].Figure.End - Checks[2].Figure.Begin),
            "1,234억 원");
}

TEST(FigureCheck, AnswerInItsConversation) {
  // The arguments are stored on the call alone. A result finds the year it was asked for through
  // the id the two share.
  auto Call = [](const std::string& AId, const std::string& AArgs) {
    TChatMessage M = CreateChatMessage(kRoleAssistant, "");
    M.HasToolCall = true;
    M.ToolCallId = AId;
    M.ToolName = "get_dart_financials";
    M.ToolArgs = AArgs;
    return M;
  };
  auto Result = [](const std::string& AId, const std::string& AText) {
    TChatMessage M = CreateChatMessage(kRoleTool, AText);
    M.HasToolCall = true;
    M.ToolCallId = AId;
    M.ToolName = "get_dart_financials";
    return M;
  };
  // Three figures from two amounts. The third puts the 2022 amount in 2023, so it has to stay
  // unbacked even when both years have been fetched.
  const std::string Both =
      "2023년 연결 매출액은 258조 9,355억 원, 2022년은 302조 2,314억 원, 2023년 302조 2,314억 원.";
  // Positions matter below: the answers are messages 3 and 7, the first before the 2023 result and
  // the second after it.
  const TChatHistory History{
      CreateChatMessage(kRoleUser, "2022년 매출은?"),
      Call("a", R"({"corp_code":"00126380","year":"2022"})"),
      Result("a", kDart2022),
      CreateChatMessage(kRoleAssistant, Both),
      CreateChatMessage(kRoleUser, "2023년은?"),
      Call("b", R"({"corp_code":"00126380","year":"2023"})"),
      Result("b", kDart2023),
      CreateChatMessage(kRoleAssistant, Both),
  };
  // Earlier turns' results count; each result is read with the year its own call asked for.
  EXPECT_EQ(Describe(CheckAnswer(History, 7)),
            "258조 9,355억 원=backed, 302조 2,314억 원=backed, 302조 2,314억 원=unbacked");
  // At message 3 only the 2022 result has been seen. The 2023 amount is right but arrives later in
  // the chat, so it cannot back this answer.
  EXPECT_EQ(Describe(CheckAnswer(History, 3)),
            "258조 9,355억 원=unbacked, 302조 2,314억 원=backed, 302조 2,314억 원=unbacked");
  EXPECT_TRUE(CheckAnswer(History, 0).empty());  // no tool result before it
  // The history has eight messages, so 8 is one past the end and gives an empty list.
  EXPECT_TRUE(CheckAnswer(History, 8).empty());
  // With no tool result to compare with, an answer is left unmarked; its figures are not reported
  // as unbacked.
  const TChatHistory NoTools{CreateChatMessage(kRoleUser, "?"),
                             CreateChatMessage(kRoleModel, "매출은 3조 원입니다.")};
  EXPECT_TRUE(CheckAnswer(NoTools, 1).empty());
}

// The labelled set: answers over recorded tool results in the tools' own formats, each figure
// marked right or planted wrong (a digit off, 10x off, 억 for 조, the other statement's, the
// other year's or day's).
TEST(FigureCheck, LabelledSetFlagsWrongFiguresAndSparesRightOnes) {
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(KESTRILL_FIGURES_DIR))
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path());
  // Directory iteration has no fixed order; sorting keeps the printed report the same from run to
  // run.
  std::sort(Files.begin(), Files.end());
  // An empty folder has to fail here, before the percentages below divide by zero.
  ASSERT_FALSE(Files.empty());
  int Right = 0, RightFlagged = 0, Wrong = 0, WrongFlagged = 0;
  for (const auto& File : Files) {
    // A file that cannot be read becomes an empty text, which does not parse, so the next line
    // reports it by name.
    auto Doc = ParseJson(ReadFileBytes(File.string()).value_or(""));
    ASSERT_TRUE(Doc && Doc->is_object()) << File;
    TChatHistory History{CreateChatMessage(kRoleUser, "질문")};
    int Id = 0;
    for (const TJson& Tool : (*Doc)["tools"]) {
      TChatMessage Call = CreateChatMessage(kRoleAssistant, "");
      Call.HasToolCall = true;
      // Ids run call_1, call_2 and so on within a file, so two calls of the same tool keep their
      // own arguments.
      Call.ToolCallId = "call_" + std::to_string(++Id);
      Call.ToolName = Tool["name"];
      Call.ToolArgs = Tool["args"].dump();
      // A result recorded as a string is used as it is, because dump would add quotes and escapes.
      // A recorded object is turned back into JSON text.
      const TJson& Result = Tool["result"];
      TChatMessage Answer = CreateChatMessage(
          kRoleTool, Result.is_string() ? Result.get<std::string>() : Result.dump());
      Answer.HasToolCall = true;
      Answer.ToolCallId = Call.ToolCallId;
      Answer.ToolName = Call.ToolName;
      History.push_back(Call);
      History.push_back(Answer);
    }
    for (const TJson& Case : (*Doc)["answers"]) {
      // Each answer gets a copy of the history with the tool results only, so the answers of one
      // file do not see each other.
      TChatHistory Turn = History;
      Turn.push_back(CreateChatMessage(kRoleAssistant, Case["text"].get<std::string>()));
      const std::vector<TFigureCheck> Checks = CheckAnswer(Turn, Turn.size() - 1);
      const TJson& Labels = Case["figures"];
      // Labels and checks are matched by position. One figure too many or too few would shift all
      // that follow, so the counts are asserted first.
      ASSERT_EQ(Checks.size(), Labels.size()) << File << ": " << Describe(Checks);
      for (std::size_t I = 0; I < Checks.size(); ++I) {
        // A label is a pair: the figure's text, then whether it is right or wrong.
        const std::string Text = Labels[I][0];
        const bool IsWrong = Labels[I][1] == "wrong";
        EXPECT_EQ(Checks[I].Figure.Text, Text) << File;
        // Only Unbacked counts as a flag. A wrong figure that ends up derived or uncheckable is
        // therefore a miss, and a right one in those states is not a false alarm.
        const bool Flagged = Checks[I].Status == TFigureStatus::Unbacked;
        (IsWrong ? Wrong : Right)++;
        (IsWrong ? WrongFlagged : RightFlagged) += Flagged;
        // Prints misses in both directions. For a wrong figure that passed, the sources show which
        // tool value let it through.
        if (IsWrong != Flagged) {
          std::string From;
          for (const TValueSource& S : Checks[I].Sources)
            From += " " + S.Label + "=" + std::to_string(S.Value);
          std::printf("  %s: %s figure %s is %s %s:%s\n", File.filename().c_str(),
                      IsWrong ? "wrong" : "right", Text.c_str(),
                      std::string(FigureStatusName(Checks[I].Status)).c_str(),
                      std::string(DerivationName(Checks[I].How)).c_str(), From.c_str());
        }
      }
    }
  }
  std::printf(
      "labelled set: %d of %d wrong figures flagged unbacked (%.1f%%), %d of %d right figures "
      "falsely flagged (%.1f%%)\n",
      WrongFlagged, Wrong, 100.0 * WrongFlagged / Wrong, RightFlagged, Right,
      100.0 * RightFlagged / Right);
  // The set must stay large enough for the rates to mean something.
  EXPECT_GE(Right, 60);
  EXPECT_GE(Wrong, 40);
  // Whole-number percentages: of 40 wrong figures at least 38 must be flagged, since 3,800 is not
  // below 95 times 40.
  EXPECT_GE(WrongFlagged * 100, 95 * Wrong);
  // Of 60 right figures at most one may be flagged: 100 is within 3 times 60, and 200 is not.
  EXPECT_LE(RightFlagged * 100, 3 * Right);
}

namespace {

// The labelled set's tool results and answers, for building chats at random.
struct TRecorded {
  // Results and answers are pooled over all files, so an answer drawn later seldom stands beside
  // the results it was written for. The comparison below needs equal verdicts, not right ones.
  std::vector<TResult> Results;
  std::vector<std::string> Answers;
};

TRecorded ReadLabelledSet() {
  TRecorded Out;
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(KESTRILL_FIGURES_DIR))
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path());
  // The random picks are positions in these lists, so a seed repeats the same chat only if the
  // files come in a fixed order.
  std::sort(Files.begin(), Files.end());
  for (const auto& File : Files) {
    auto Doc = ParseJson(ReadFileBytes(File.string()).value_or(""));
    // A file that does not parse is skipped here; the caller asserts that something was read.
    if (!Doc || !Doc->is_object()) continue;
    for (const TJson& Tool : (*Doc)["tools"]) {
      const TJson& Result = Tool["result"];
      Out.Results.push_back({Tool["name"],
                             Result.is_string() ? Result.get<std::string>() : Result.dump(),
                             Tool["args"].dump()});
    }
    for (const TJson& Case : (*Doc)["answers"]) Out.Answers.push_back(Case["text"]);
  }
  return Out;
}

}  // namespace

// A chat grows turn by turn: questions, calls with and without ids, calls never answered, results
// cut anywhere, answers. The index read once as the chat grows marks every answer as an index
// built afresh from the results before it (each with its own call's arguments) does.
TEST(ChatFigures, AnIndexGrownWithTheChatMarksAsAFreshOne) {
  const TRecorded Set = ReadLabelledSet();
  ASSERT_FALSE(Set.Results.empty());
  ASSERT_FALSE(Set.Answers.empty());
  for (unsigned Seed = 1; Seed <= 12; ++Seed) {
    // A fixed seed makes a failing chat repeatable with the same C library, and the failure
    // message names the seed.
    std::srand(Seed);
    // Gives 0 to N - 1. N must not be zero, which the asserts above ensure for both lists.
    auto Pick = [](std::size_t N) { return static_cast<std::size_t>(std::rand()) % N; };
    TChatHistory H;
    // Sees each message once, as it is added, and is never rebuilt. That is what the fresh index
    // below is compared with.
    TChatFigures Grown;
    int Checked = 0;
    for (int Step = 0; Step < 40; ++Step) {
      // Of ten values, 0 is a question, 1 to 4 a tool call with its result, and 5 to 9 an answer.
      const std::size_t Kind = Pick(10);
      TChatMessage M;
      if (Kind == 0) {
        M = CreateChatMessage(kRoleUser, "질문");
      } else if (Kind <= 4) {
        const TResult& R = Set.Results[Pick(Set.Results.size())];
        TChatMessage Call = CreateChatMessage(kRoleAssistant, "");
        Call.HasToolCall = true;
        // About one call in three has no id, so its result can be matched only by the tool's name.
        Call.ToolCallId = Pick(3) ? "call_" + std::to_string(Step) : "";
        Call.ToolName = R.Tool;
        Call.ToolArgs = R.Args;
        H.push_back(Call);
        // The call has to be read before its result, because it holds the arguments the result is
        // labelled with.
        Grown.Read(Call, H.size() - 1);
        // The call stays open, and a later result of the same tool without an id may be paired
        // with it. Both indexes have to agree on that.
        if (Pick(6) == 0) continue;  // never answered
        std::string Text = R.Text;
        // Any length from nothing to the whole text, so the cut may also fall inside a Korean
        // character.
        if (Pick(4) == 0) Text.resize(Pick(Text.size() + 1));  // cut, JSON no longer
        M = CreateChatMessage(kRoleTool, Text);
        M.HasToolCall = true;
        M.ToolCallId = Call.ToolCallId;
        M.ToolName = R.Tool;
      } else {
        M = CreateChatMessage(kRoleAssistant, Set.Answers[Pick(Set.Answers.size())]);
      }
      H.push_back(M);
      const std::size_t At = H.size() - 1;
      // Asked before M is read, so that an answer is checked only against what came before it.
      if (Grown.Checks(M)) {
        // The reference: a fresh index of the results before the answer, calls paired by id,
        // else with the earliest open call of the tool.
        TValueIndex Fresh;
        // Calls still waiting for a result, oldest first. The pointers lead into H, which does not
        // change while this loop runs.
        std::vector<const TChatMessage*> Open;
        for (std::size_t I = 0; I < At; ++I) {
          // The role is tested first because results set HasToolCall too and would otherwise be
          // taken for calls.
          if (H[I].Role == kRoleTool) {
            auto Call = std::find_if(Open.begin(), Open.end(), [&](const TChatMessage* C) {
              // Without the test for an empty id, a result without one would match the first open
              // call that has none either, whatever its tool.
              return !H[I].ToolCallId.empty() && C->ToolCallId == H[I].ToolCallId;
            });
            if (Call == Open.end())
              Call = std::find_if(Open.begin(), Open.end(), [&](const TChatMessage* C) {
                return C->ToolName == H[I].ToolName;
              });
            // Stays empty when no open call fits; the result is still indexed, only without
            // arguments.
            std::string Args;
            if (Call != Open.end()) {
              Args = (*Call)->ToolArgs;
              // A call serves one result. Its arguments are copied out before it is removed.
              Open.erase(Call);
            }
            Fresh.Add(I, H[I].ToolName, H[I].Text, Args);
          } else if (H[I].HasToolCall) {
            Open.push_back(&H[I]);
          }
        }
        const TAnswerCheck Check = Grown.Check(M.Text);
        ASSERT_EQ(Check.Checks, CheckFigures(M.Text, Fresh))
            << "seed " << Seed << ", message " << At;
        // The third way to the same verdict: the entry point that takes the whole history has to
        // agree with both indexes.
        ASSERT_EQ(Check.Checks, CheckAnswer(H, At)) << "seed " << Seed << ", message " << At;
        ++Checked;
      }
      // Read last, whatever kind of message it is, so the message numbers of the grown index keep
      // step with H.
      Grown.Read(M, At);
    }
    // A chat in which nothing was checked would pass without proving anything.
    EXPECT_GT(Checked, 0) << "seed " << Seed;
  }
}

// What one answer may ask: its first kMaxAnswerFigures figures are checked, the rest counted;
// of one bucket's tool values the latest kMaxValuesPerBucket are tried.
TEST(FigureCheck, OneAnswerAsksAtMostSoMuch) {
  TValueIndex Krx = IndexOf({{"get_krx_price", kKrx0105, R"({"basDd":"20240105"})"}});
  // One below the cap, exactly at it, and seven above, which must leave 0, 0 and 7 figures
  // unchecked.
  for (std::size_t Count : {kMaxAnswerFigures - 1, kMaxAnswerFigures, kMaxAnswerFigures + 7}) {
    std::string Answer;  // one line: the figures follow one another without a break
    // Even positions hold 80,900원, which no tool value backs, and odd ones 71,500원, which is the
    // close.
    for (std::size_t I = 0; I < Count; ++I) Answer += (I % 2 ? "71,500원, " : "80,900원, ");
    const TAnswerCheck C = CheckAnswerFigures(Answer, Krx);
    ASSERT_EQ(C.Checks.size(), std::min(Count, kMaxAnswerFigures)) << Count;
    EXPECT_EQ(C.Unchecked, Count - C.Checks.size()) << Count;
    // Shows that the first figures are the ones kept. Above the cap the last one checked stands at
    // position kMaxAnswerFigures - 1, which is odd as long as the cap is even; changing the cap to
    // an odd number would change this expectation.
    EXPECT_EQ(C.Checks.back().Figure.Text, Count > kMaxAnswerFigures ? "71,500원"
                                           : Count % 2               ? "80,900원"
                                                                     : "71,500원");
    EXPECT_EQ(C.Checks[1].Status, TFigureStatus::Backed);
    EXPECT_EQ(C.Checks[0].Status, TFigureStatus::Unbacked);
  }
  // 1,234 backs the figure while its bucket holds no more than the cap of values after it.
  for (std::size_t After : {kMaxValuesPerBucket - 1, kMaxValuesPerBucket}) {
    std::string Json = "[1234";
    // The fillers run from 1250.0 to 1250.9. They are near enough to share a bucket with 1234, but
    // none of them matches the figure, so only the first value can back it.
    for (std::size_t I = 0; I < After; ++I) Json += ",1250." + std::to_string(I % 10);
    TValueIndex Index;
    Index.Add(1, "get_yahoo_price", Json + "]");
    const std::vector<TFigureCheck> C = CheckFigures("종가는 1,234달러입니다.", Index);
    ASSERT_EQ(C.size(), 1u);
    EXPECT_EQ(C[0].Status,
              After < kMaxValuesPerBucket ? TFigureStatus::Backed : TFigureStatus::Unbacked)
        << After;
  }
}
