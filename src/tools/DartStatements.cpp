/*
 * Builds the text of one company's full financial statements from a DART request. Statements
 * resolves the company, fetches and checks the reply, and turns each usable account row into a
 * TRow holding its finished text and its sort keys. Rows are then picked in priority order as far
 * as the length allows, and printed statement by statement from that same ordering. Problems the
 * code recognises come back as Korean sentences in place of the answer, and GetDARTFullStatements
 * turns exceptions into text as well.
 */
#include "tools/DartStatements.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core/Endpoints.h"
#include "core/JsonPath.h"
#include "core/TextUtil.h"
#include "tools/CompanyLookup.h"
#include "tools/DartPeriods.h"
#include "tools/ToolHttp.h"

namespace kestrill {
namespace {

// Code is compared exactly with a row's sj_div and Name is the printed heading. The position in
// kStatements becomes TRow::Statement, so moving an entry changes both the output order and how
// equally ranked rows are sorted.
struct TStatementKind {
  const char* Code;
  const char* Name;
};

// The order a reader goes through them.
constexpr TStatementKind kStatements[] = {
    {"BS", "재무상태표"}, {"IS", "손익계산서"},  {"CIS", "포괄손익계산서"},
    {"CF", "현금흐름표"}, {"SCE", "자본변동표"},
};

// What users ask for first, by the account's standard id or, where a company uses its own id,
// by its name.
constexpr const char* kAskedFirst[] = {
    "ifrs-full_Revenue",
    "매출액",
    "dart_OperatingIncomeLoss",
    "영업이익",
    "ifrs-full_ProfitLoss",
    "당기순이익",
    "ifrs-full_ProfitLossAttributableToOwnersOfParent",
    "ifrs-full_Assets",
    "자산총계",
    "ifrs-full_Liabilities",
    "부채총계",
    "ifrs-full_Equity",
    "자본총계",
    "ifrs-full_EquityAttributableToOwnersOfParent",
    "ifrs-full_CurrentAssets",
    "유동자산",
    "ifrs-full_CurrentLiabilities",
    "유동부채",
    "ifrs-full_CashAndCashEquivalents",
    "ifrs-full_CostOfSales",
    "ifrs-full_GrossProfit",
    "ifrs-full_ProfitLossBeforeTax",
    "ifrs-full_BasicEarningsLossPerShare",
    "ifrs-full_ComprehensiveIncome",
    "ifrs-full_CashFlowsFromUsedInOperatingActivities",
    "ifrs-full_CashFlowsFromUsedInInvestingActivities",
    "ifrs-full_CashFlowsFromUsedInFinancingActivities",
    "ifrs-full_Inventories",
    "ifrs-full_NoncurrentAssets",
    "ifrs-full_NoncurrentLiabilities",
};

// A row that is not an object gives an empty string, just as a missing member does. Such an item
// in the list therefore matches no statement code and is skipped.
std::string Member(const TJson& ARow, const char* AName) {
  return ARow.is_object() ? Trim(JsonPathTextOr(ARow, AName, "")) : std::string();
}

struct TRow {
  std::size_t Statement;  // index into kStatements
  int Rank;               // place in kAskedFirst, or past it
  std::size_t Order;      // the answer's own order
  std::string Text;
};

// Id and name are tested together at each place, so the earlier place wins. A row with the id
// "ifrs-full_Revenue" gets 0, one with a company's own id but the name "매출액" gets 1, and a row
// matching nothing gets 30, the table's length, which sorts after all the others.
int RankOf(const TJson& ARow) {
  const std::string Id = Member(ARow, "account_id"), Name = Member(ARow, "account_nm");
  for (std::size_t I = 0; I < std::size(kAskedFirst); ++I)
    if (Id == kAskedFirst[I] || Name == kAskedFirst[I]) return static_cast<int>(I);
  return static_cast<int>(std::size(kAskedFirst));
}

std::string Statements(const std::string& APIKey, const std::string& ACorp,
                       const std::string& AYear, const std::string& AReprtCode,
                       const std::string& AFsDiv) {
  const TResolvedCompany Corp = ResolveCorpCode(APIKey, ACorp);
  if (!Corp.Problem.empty()) return Corp.Problem;
  // Whatever is not "ofs" after trimming and lower-casing, including an empty value, means
  // consolidated. Only these two constants can result, so the value goes into the URL unencoded.
  const std::string FsDiv = ToLowerAscii(Trim(AFsDiv)) == "ofs" ? "OFS" : "CFS";
  const TToolReply Reply = ToolFetch(EndpointUrl(TService::Dart, "/api/fnlttSinglAcntAll.json") +
                                     "?crtfc_key=" + QueryValue(APIKey) +
                                     "&corp_code=" + QueryValue(Corp.Company.CorpCode) +
                                     "&bsns_year=" + QueryValue(AYear) +
                                     "&reprt_code=" + QueryValue(AReprtCode) + "&fs_div=" + FsDiv);
  auto Doc = ParseJson(Reply.Body);
  if (!Doc) return UnreadableReplyText("DART", Reply);
  // Caught in GetDARTFullStatements, which returns the message as text.
  if (!Doc->is_object()) throw std::runtime_error("DART 응답이 JSON 객체가 아닙니다.");
  const std::string Status = Member(*Doc, "status");
  // DART's code for "no data" gets its own answer, since the other kind of statement may still
  // exist for the same report.
  if (Status == "013")
    return "DART: " + CompanyLabel(Corp.Company) + "의 " + AYear + "년 " + ReportName(AReprtCode) +
           " 전체 재무제표(" + (FsDiv == "CFS" ? "연결" : "별도") +
           ")가 없습니다. 연결재무제표가 없는 회사라면 fs_div를 OFS로 조회하세요.";
  if (Status != "000")
    return "DART API 오류: " + Member(*Doc, "message") + " (코드: " + Status + ")";
  auto List = Doc->find("list");
  if (List == Doc->end() || !List->is_array()) return "재무 데이터(list)가 존재하지 않습니다.";

  std::vector<TRow> Rows;
  for (const TJson& Item : *List) {
    const std::string Sj = Member(Item, "sj_div");
    const auto Kind = std::find_if(std::begin(kStatements), std::end(kStatements),
                                   [&](const TStatementKind& K) { return Sj == K.Code; });
    if (Kind == std::end(kStatements)) continue;
    std::string Name = Member(Item, "account_nm");
    const std::string Detail = Member(Item, "account_detail");
    // A detail of "-" counts as none. The detail changes only the printed name: RankOf reads the
    // row itself, so "자본총계 [...]" still ranks as "자본총계".
    if (!Detail.empty() && Detail != "-") Name += " [" + Detail + "]";
    std::string Lines = AccountLines(Item, Name, AYear);
    if (Lines.empty()) continue;
    // Rows.size() is read before the row is added, so Order equals the row's own index in Rows;
    // skipped items leave no gaps.
    Rows.push_back({static_cast<std::size_t>(Kind - std::begin(kStatements)), RankOf(Item),
                    Rows.size(), std::move(Lines)});
  }

  std::string Head = "[전체 재무제표 조회 결과]\r\n" +
                     ReportHeadLine(Corp.Company, AYear, AReprtCode) + " · " +
                     (FsDiv == "CFS" ? "연결재무제표" : "별도재무제표") + "\r\n";
  if (!Corp.Note.empty()) Head += Corp.Note + "\r\n";
  if (Rows.empty()) return Head + "계정 자료가 없습니다.";

  // Within the length, the most asked accounts of every statement come in first, then the rest
  // in the statements' own order; each statement then shows what it kept, asked-first on top.
  std::vector<std::size_t> ByPriority(Rows.size());
  for (std::size_t I = 0; I < Rows.size(); ++I) ByPriority[I] = I;
  // Sorts indices, leaving Rows in place so that Kept can use the same numbers. Total assets (rank
  // 7 by id) come before current assets (rank 14) although both are in the balance sheet; unranked
  // rows all share 30 and fall back to statement, then to the answer's order.
  std::stable_sort(ByPriority.begin(), ByPriority.end(), [&](std::size_t A, std::size_t B) {
    if (Rows[A].Rank != Rows[B].Rank) return Rows[A].Rank < Rows[B].Rank;
    if (Rows[A].Statement != Rows[B].Statement) return Rows[A].Statement < Rows[B].Statement;
    return Rows[A].Order < Rows[B].Order;
  });
  std::vector<bool> Kept(Rows.size(), false);
  // Lengths are in bytes, and a Korean syllable takes three in UTF-8. The 200 set aside cover the
  // statement headings and the closing omission line, which are not added to Used later.
  std::size_t Used = Head.size() + 200, Left = 0;
  for (std::size_t I : ByPriority) {
    // A row that does not fit is passed over without ending the loop, so a shorter one of lower
    // priority may still go in. With Used at 15,900, a 100-byte row makes 16,040 and is left out,
    // while a 50-byte row makes 15,990 and is kept.
    if (Used + Rows[I].Text.size() + 40 > kMaxStatementsText) {
      ++Left;
      continue;
    }
    Kept[I] = true;
    Used += Rows[I].Text.size();
  }
  std::string Out = Head;
  for (std::size_t S = 0; S < std::size(kStatements); ++S) {
    std::vector<std::size_t> Shown;
    // Walking ByPriority again, not Rows, is what puts the asked-first accounts on top within each
    // statement.
    for (std::size_t I : ByPriority)
      if (Kept[I] && Rows[I].Statement == S) Shown.push_back(I);
    if (Shown.empty()) continue;
    Out += std::string("[") + kStatements[S].Name + "]\r\n";
    for (std::size_t I : Shown) Out += Rows[I].Text;
  }
  if (Left)
    Out += "※ 길이 제한으로 덜 찾는 계정 " + std::to_string(Left) + "개는 생략했습니다.\r\n";
  return Out;
}

}  // namespace

std::string GetDARTFullStatements(const std::string& APIKey, const std::string& ACorp,
                                  const std::string& AYear, const std::string& AReprtCode,
                                  const std::string& AFsDiv) {
  try {
    return Statements(APIKey, ACorp, AYear, AReprtCode, AFsDiv);
  } catch (const std::exception& E) {
    return "통신 또는 파싱 오류: " + std::string(E.what());
  }
}

}  // namespace kestrill
