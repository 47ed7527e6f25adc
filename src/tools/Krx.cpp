/*
 * Answers two questions from the KRX daily services: one stock's price and the day's indices. A
 * stock is looked for on the main board, then on KOSDAQ, and, if it was asked for by name, once
 * more under the stock code the DART company directory gives for that name. Rows that match become
 * text lines; when none match, the answer says what was missing. The two public getters wrap
 * DailyPrice and IndexPrice and turn their exceptions into text.
 */
#include "tools/Krx.h"

#include <exception>
#include <optional>

#include "core/Endpoints.h"
#include "core/JsonPath.h"
#include "core/TextUtil.h"
#include "tools/CompanyLookup.h"
#include "tools/CompanyStore.h"
#include "tools/ToolHttp.h"

namespace kestrill {
namespace {

std::string Member(const TJson& ARow, const char* AName, const char* ADefault) {
  if (!ARow.is_object()) return ADefault;
  return JsonPathTextOr(ARow, AName, ADefault);
}

// The service calls the rate of change "FLUC_RT"; older answers and some mirrors say "FLT_RT".
std::string RateOfChange(const TJson& ARow) {
  // FLUC_RT wins when a row has both names; "0" stands in when it has neither.
  if (ARow.is_object())
    for (const char* Name : {"FLUC_RT", "FLT_RT"})
      if (auto Rate = JsonPathText(ARow, Name)) return *Rate;
  return "0";
}

// "https://host/path?" + "basDd=DATE&" when a date is given.
std::string DayUrl(const char* APath, const std::string& ADate) {
  // The result ends in "?" or "&", so a caller can append another "name=value" directly, as
  // IndexPrice does with idxNm.
  std::string Url = EndpointUrl(TService::Krx, APath) + "?";
  if (!ADate.empty()) Url += "basDd=" + QueryValue(ADate) + "&";
  return Url;
}

// The key travels in a header only, never in the URL.
std::string Fetch(const std::string& AUrl, const std::string& APIKey) {
  return ToolGet(AUrl, {{"AUTH_KEY", APIKey}});
}

// The day's rows of one board, or nullopt when the answer holds none we can read.
std::optional<TJson> BoardRows(const char* APath, const std::string& APIKey,
                               const std::string& ADate) {
  // A failed request, an unreadable body and a missing list all give nullopt, which DailyPrice
  // treats as a board without rows. The rows are returned by value because Rows points into Doc,
  // which ends with this call.
  try {
    auto Doc = ParseJson(Fetch(DayUrl(APath, ADate), APIKey));
    const TJson* Rows = Doc && Doc->is_object() ? FindJsonPath(*Doc, "OutBlock_1") : nullptr;
    if (Rows && Rows->is_array()) return *Rows;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A code, when given, decides alone and may stand in either code field; the name key is then
// ignored. Names are compared through CompanyNameKey on both sides, against the full and the short
// name. Callers must pass a code or a non-empty key, which DailyPrice checks before its first
// Collect.
bool RowIs(const TJson& ARow, const std::string& ACode, const std::string& ANameKey) {
  if (!ACode.empty())
    return Member(ARow, "ISU_CD", "알수없음") == ACode ||
           (ARow.is_object() && JsonPathTextOr(ARow, "ISU_SRT_CD", "") == ACode);
  return CompanyNameKey(Member(ARow, "ISU_NM", "")) == ANameKey ||
         CompanyNameKey(Member(ARow, "ISU_ABBRV", "")) == ANameKey;
}

// The whole row: the close first, as it always was, then what else the day's row holds.
std::string PriceLine(const TJson& ARow, const char* AMarket) {
  // These leading figures are printed even when the row lacks them, with "0" or "알수없음" in their
  // place. The fields in kFields below are left out when empty.
  std::string Line = "[" + Member(ARow, "ISU_NM", "알수없음") +
                     "] 종가: " + Member(ARow, "TDD_CLSPRC", "0") + "원 (전일대비 " +
                     Member(ARow, "CMPPREVDD_PRC", "0") + "원, 등락률: " + RateOfChange(ARow) +
                     "%), 거래량: " + Member(ARow, "ACC_TRDVOL", "0") + "주";
  struct TField {
    const char *Key, *Label, *Unit;
  };
  static constexpr TField kFields[] = {
      {"TDD_OPNPRC", "시가", "원"}, {"TDD_HGPRC", "고가", "원"},
      {"TDD_LWPRC", "저가", "원"},  {"ACC_TRDVAL", "거래대금", "원"},
      {"MKTCAP", "시가총액", "원"}, {"LIST_SHRS", "상장주식수", "주"},
  };
  for (const TField& F : kFields) {
    const std::string Value = Trim(Member(ARow, F.Key, ""));
    if (!Value.empty()) Line += std::string(", ") + F.Label + ": " + Value + F.Unit;
  }
  const std::string Code = Member(ARow, "ISU_CD", "");
  if (!Code.empty()) Line += ", 종목코드: " + Code;
  const std::string Market = Trim(Member(ARow, "MKT_NM", ""));
  // The row's own market name is preferred; AMarket, the board the row was fetched from, fills in
  // when it is blank.
  Line += ", 시장: " + (Market.empty() ? std::string(AMarket) : Market);
  const std::string Day = Trim(Member(ARow, "BAS_DD", ""));
  if (!Day.empty()) Line += ", 거래일: " + Day;
  return Line + "\r\n";
}

std::string DailyPrice(const std::string& APIKey, const std::string& AStockCode,
                       const std::string& ADate, const std::string& ADartKey) {
  const std::string Asked = Trim(AStockCode);
  std::string Code = StockCodeOf(Asked);
  // The key stays empty once a code is recognised, so "005930.KS" is searched by code only, while
  // "카카오" yields no code and is searched by name. The directory step further down depends on this
  // split.
  const std::string NameKey = Code.empty() ? CompanyNameKey(Asked) : "";
  // Fetched here rather than through BoardRows because the error answer below needs the body, and
  // because a transport failure then reaches GetKRXDailyPrice instead of looking like an empty
  // board.
  const std::string Body = Fetch(DayUrl("/svc/apis/sto/stk_bydd_trd", ADate), APIKey);
  auto Doc = ParseJson(Body);
  if (!Doc) return "해당 종목의 데이터를 찾을 수 없거나 통신에 실패했습니다.";
  const TJson* Rows = Doc->is_object() ? FindJsonPath(*Doc, "OutBlock_1") : nullptr;
  if (!Rows || !Rows->is_array()) return "KRX API 응답 오류: " + Body;
  // An empty main board ends the search here; KOSDAQ is not asked.
  if (Rows->empty())
    return "KRX: 조건에 맞는 주식 데이터가 없습니다. (당일/휴장일이거나 종목코드 오류)";

  // The main board answers first; KOSDAQ's rows are fetched only when it has no such stock.
  std::optional<TJson> Kosdaq;
  std::string Result, Used;
  // Appends every matching row of the main board and turns to KOSDAQ only if there was none. It
  // may run twice, first for what was asked and then for the directory's code.
  auto Collect = [&](const std::string& ACode, const std::string& AKey) {
    for (const TJson& Row : *Rows)
      if (RowIs(Row, ACode, AKey)) Result += PriceLine(Row, "KOSPI");
    if (!Result.empty()) return;
    // Kept between the two runs, so KOSDAQ is requested at most once. After a failure the empty
    // array takes its place, which also stops a second request.
    if (!Kosdaq) Kosdaq = BoardRows("/svc/apis/sto/ksq_bydd_trd", APIKey, ADate);
    if (!Kosdaq) Kosdaq = TJson::array();
    for (const TJson& Row : *Kosdaq)
      if (RowIs(Row, ACode, AKey)) Result += PriceLine(Row, "KOSDAQ");
  };
  if (!Code.empty() || !NameKey.empty()) Collect(Code, NameKey);
  // A company's name as DART lists it, where the exchange's short name differs.
  if (Result.empty() && Code.empty() && !NameKey.empty() && !Trim(ADartKey).empty()) {
    // Reached only for a name neither board knows, and only with a DART key. Just an exact match
    // that is listed is priced: a merely similar name would give another company's figures. Used
    // then tells the reader which company the price belongs to.
    const TDirectoryResult Dir = OpenCompanyDirectory(ADartKey);
    if (Dir.Directory)
      for (const TCompanyMatch& M : Dir.Directory->Find(Asked, 1))
        if (M.Kind == TMatchKind::Exact && M.Company->Listed()) {
          Collect(M.Company->StockCode, "");
          if (!Result.empty()) Used = "종목: " + CompanyLabel(*M.Company) + "\r\n";
        }
  }
  if (!Result.empty()) return Used + Result;
  // An empty result would reach the model as nothing at all: say what was missing.
  Result = "KRX: " + (ADate.empty() ? std::string("조회한 날짜") : ADate) + " 자료에 " +
           (Code.empty() && !NameKey.empty() ? "종목명 " + Asked : "종목코드 " + AStockCode) +
           "인 종목이 없습니다. 6자리 숫자 단축코드(예: 005930)로 다시 조회하세요.";
  // Suggestions go below the message, which stands by itself when there are none.
  const std::string Near = ClosestCompanies(ADartKey, Asked);
  if (!Near.empty()) Result += "\r\n" + Near;
  return Result;
}

std::string IndexPrice(const std::string& APIKey, const std::string& AIndexName,
                       const std::string& ADate) {
  std::string Url = DayUrl("/svc/apis/idx/kospi_dd_trd", ADate);
  // The name is form-encoded, so "코스피 200" is sent with "+" for its space.
  if (!AIndexName.empty()) Url += "idxNm=" + FormEncode(AIndexName);
  const std::string Body = Fetch(Url, APIKey);
  auto Doc = ParseJson(Body);
  if (!Doc) return "지수 API 파싱 실패. RAW 응답: " + Body;
  const TJson* Rows = Doc->is_object() ? FindJsonPath(*Doc, "OutBlock_1") : nullptr;
  if (!Rows || !Rows->is_array()) return "KRX 지수 API 에러: " + Body;
  if (Rows->empty())
    return "KRX: 조건에 맞는 지수 데이터가 없습니다. (당일/휴장일이거나 지수명 오타)";
  // The service answers with every index of the day: the one asked for goes first, so the
  // model does not take a neighbour's close for it.
  std::string Asked, Others;
  for (const TJson& Row : *Rows) {
    // Only an exact name match goes to Asked. For "코스피 200" in a day listing "코스피" first, the "코스피
    // 200" line is still printed first and the rest follow in the service's order. With no name
    // given, every row goes to Others.
    const std::string Name = Member(Row, "IDX_NM", "알수없음");
    (!AIndexName.empty() && Name == AIndexName ? Asked : Others) +=
        "[지수: " + Name + "] 마감: " + Member(Row, "CLSPRC_IDX", "0") + "pt (전일대비 " +
        Member(Row, "CMPPREVDD_IDX", "0") + "pt, 등락률: " + RateOfChange(Row) +
        "%), 거래량: " + Member(Row, "ACC_TRDVOL", "0") + "\r\n";
  }
  return Asked + Others;
}

}  // namespace

// Encodes the stretches between spaces and joins them with "+"; the part after the last space is
// added on return. "KOSPI 200" becomes "KOSPI+200", two spaces in a row give "++", and a trailing
// space leaves an empty last part.
std::string FormEncode(const std::string& AText) {
  std::string Out;
  std::size_t Start = 0;
  for (std::size_t Space; (Space = AText.find(' ', Start)) != std::string::npos; Start = Space + 1)
    Out += PercentEncode(std::string_view(AText).substr(Start, Space - Start)) + "+";
  return Out + PercentEncode(std::string_view(AText).substr(Start));
}

std::string GetKRXDailyPrice(const std::string& APIKey, const std::string& AStockCode,
                             const std::string& ADate, const std::string& ADartKey) {
  try {
    return DailyPrice(APIKey, AStockCode, ADate, ADartKey);
  } catch (const std::exception& E) {
    return "KRX API 통신 에러: " + std::string(E.what());
  }
}

std::string GetKRXIndexPrice(const std::string& APIKey, const std::string& AIndexName,
                             const std::string& ADate) {
  try {
    return IndexPrice(APIKey, AIndexName, ADate);
  } catch (const std::exception& E) {
    return "KRX 지수 통신 에러: " + std::string(E.what());
  }
}

}  // namespace kestrill
