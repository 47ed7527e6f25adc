/*
 * Answers two DART questions, a company's key accounts and its disclosure list, as Korean text.
 * The two exported functions wrap inner ones that do the work, so an exception raised in
 * resolving, fetching or parsing ends as a failure text. Both inner functions take the same path:
 * resolve the company, build the URL, fetch, parse, check DART's own status, then turn the rows of
 * "list" into lines. Expected refusals are returned as ordinary text along the way. No state is
 * kept between calls.
 */
#include "tools/Dart.h"

#include <exception>

#include "core/Endpoints.h"
#include "core/JsonPath.h"
#include "core/TextUtil.h"
#include "tools/CompanyLookup.h"
#include "tools/DartPeriods.h"
#include "tools/ToolHttp.h"

namespace kestrill {
namespace {

constexpr char kFailurePrefix[] = "통신 또는 파싱 오류: ";

// A missing member reads as empty text, so callers test for emptiness instead of presence.
std::string Member(const TJson& AObject, const char* AName) {
  return JsonPathTextOr(AObject, AName, "");
}

std::string ApiError(const std::string& AMessage, const std::string& AStatus) {
  return "DART API 오류: " + AMessage + " (코드: " + AStatus + ")";
}

// Members of a value that is not an object read as empty, like missing ones.
const TJson& AsObject(const TJson& AValue) {
  // Static because a reference to it is returned. The other branch returns the argument itself, so
  // the caller must keep that value alive.
  static const TJson Empty = TJson::object();
  return AValue.is_object() ? AValue : Empty;
}

// "[연결재무제표]" or "[재무제표]": the item's statement name, or its CFS/OFS code where the name
// is missing; empty when the item says neither.
std::string StatementHeader(const TJson& ARow) {
  std::string Name = Trim(Member(ARow, "fs_nm"));
  // The code is consulted just when the name is blank: an item with no fs_nm and fs_div "OFS"
  // still gets "[재무제표]".
  if (Name.empty()) {
    const std::string Code = Member(ARow, "fs_div");
    if (Code == "CFS") Name = "연결재무제표";
    if (Code == "OFS") Name = "재무제표";
  }
  return Name.empty() ? "" : "[" + Name + "]";
}

std::string FinancialInfo(const std::string& APIKey, const std::string& ACorpCode,
                          const std::string& AYear, const std::string& AReprtCode) {
  // ACorpCode may need resolving first. A Problem ends the call before any request for accounts,
  // while a Note lets it go on and is shown under the head line.
  const TResolvedCompany Corp = ResolveCorpCode(APIKey, ACorpCode);
  if (!Corp.Problem.empty()) return Corp.Problem;
  const std::string Url =
      EndpointUrl(TService::Dart, "/api/fnlttSinglAcnt.json") + "?crtfc_key=" + QueryValue(APIKey) +
      "&corp_code=" + QueryValue(Corp.Company.CorpCode) + "&bsns_year=" + QueryValue(AYear) +
      "&reprt_code=" + QueryValue(AReprtCode);
  const TToolReply Reply = ToolFetch(Url);
  auto Doc = ParseJson(Reply.Body);
  if (!Doc) return UnreadableReplyText("DART", Reply);
  if (!Doc->is_object()) throw std::runtime_error("DART 응답이 JSON 객체가 아닙니다.");
  const std::string Status = Member(*Doc, "status");
  // Checked before "list", so a refusal reports DART's own message and code and not a missing
  // list.
  if (Status != "000") return ApiError(Member(*Doc, "message"), Status);
  auto List = Doc->find("list");
  if (List == Doc->end() || !List->is_array()) return "재무 데이터(list)가 존재하지 않습니다.";
  // Which company, report and year: the model must not mistake whose numbers these are.
  std::string Result =
      "[재무정보 조회 결과]\r\n" + ReportHeadLine(Corp.Company, AYear, AReprtCode) + "\r\n";
  if (!Corp.Note.empty()) Result += Corp.Note + "\r\n";
  std::string Statement;  // the header last written
  for (const TJson& Item : *List) {
    const TJson& Row = AsObject(Item);
    const std::string Amount = Member(Row, "thstrm_amount");
    // Skipped before the header is worked out, so a statement whose rows have no current amount
    // leaves no empty heading.
    if (Amount.empty()) continue;
    // Consolidated and separate statements share account names: without a header the model
    // cannot tell which of two 매출액 of one year is which.
    const std::string Header = StatementHeader(Row);
    // Written on change only: rows marked CFS, CFS, OFS give two headers. A row that names no
    // statement gets none and leaves the last one remembered.
    if (!Header.empty() && Header != Statement) Result += Header + "\r\n";
    if (!Header.empty()) Statement = Header;
    // One row can give up to three lines, one per period. AYear is the fallback for a period
    // without usable dates: with "2023" the prior period is labelled 2022.
    Result += AccountLines(Row, Member(Row, "account_nm"), AYear);
  }
  return Result;
}

std::string Disclosures(const std::string& APIKey, const std::string& ACorpCode,
                        const std::string& AStartDate, const std::string& AEndDate,
                        const std::string& AType, const std::string& AKeyword) {
  // Without a company this stays default: its empty Problem passes the check below, and its empty
  // CorpCode drops corp_code from the query, so the search covers all companies.
  TResolvedCompany Corp;
  if (!Trim(ACorpCode).empty()) Corp = ResolveCorpCode(APIKey, ACorpCode);
  if (!Corp.Problem.empty()) return Corp.Problem;
  std::string Url = EndpointUrl(TService::Dart, "/api/list.json") +
                    "?crtfc_key=" + QueryValue(APIKey) + "&page_count=100";
  // Empty filters are left out of the URL altogether. The pairs hold references, so no strings are
  // copied.
  for (const auto& [Key, Value] :
       {std::pair<const char*, const std::string&>{"corp_code", Corp.Company.CorpCode},
        {"bgn_de", AStartDate},
        {"end_de", AEndDate},
        {"pblntf_ty", AType}})
    if (!Value.empty()) Url += std::string("&") + Key + "=" + QueryValue(Value);
  const TToolReply Reply = ToolFetch(Url);
  auto Doc = ParseJson(Reply.Body);
  if (!Doc) return UnreadableReplyText("DART", Reply);
  if (!Doc->is_object()) throw std::runtime_error("DART 응답이 JSON 객체가 아닙니다.");
  const std::string Status = Member(*Doc, "status");
  // Status 013 means the search found nothing, which is an answer and not an error, so it is
  // tested before the general check.
  if (Status == "013") return "해당 기간에 조회된 공시 데이터가 없습니다.";
  if (Status != "000") return ApiError(Member(*Doc, "message"), Status);
  auto List = Doc->find("list");
  if (List == Doc->end() || !List->is_array()) return "공시 목록(list)이 응답에 없습니다.";

  const std::string Keyword = ToLowerAscii(AKeyword);
  const std::string Viewer = EndpointUrl(TService::DartViewer, "/dsaf001/main.do?rcpNo=");
  std::string Result = "[DART 공시 검색 결과]\r\n";
  if (!Corp.Company.Name.empty()) Result += "회사: " + CompanyLabel(Corp.Company) + "\r\n";
  if (!Corp.Note.empty()) Result += Corp.Note + "\r\n";
  int Count = 0;
  for (const TJson& Item : *List) {
    const TJson& Row = AsObject(Item);
    const std::string Name = Member(Row, "report_nm");
    // The keyword is not sent to DART; it is matched here against the rows of this one reply.
    if (!Keyword.empty() && ToLowerAscii(Name).find(Keyword) == std::string::npos) continue;
    // Counted after the filter, so the limit applies to rows listed and not to rows looked at.
    ++Count;
    Result += "- [" + Member(Row, "rcept_dt") + "] " + Name + "\r\n" + "  링크: " + Viewer +
              QueryValue(Member(Row, "rcept_no")) + "\r\n";
    if (Count == MAX_RESULTS) {
      Result += "\r\n※ 결과가 너무 많아 최신 " + std::to_string(MAX_RESULTS) + "건만 표시합니다.";
      break;
    }
  }
  // The heading is already in Result, so the count, not an empty Result, tells that no row was
  // listed.
  return Count == 0 ? "조건에 맞는 공시가 존재하지 않습니다." : Result;
}

}  // namespace

std::string GetDARTFinancialInfo(const std::string& APIKey, const std::string& ACorpCode,
                                 const std::string& AYear, const std::string& AReprtCode) {
  // Also catches the error thrown inside for a reply that is JSON but not an object.
  try {
    return FinancialInfo(APIKey, ACorpCode, AYear, AReprtCode);
  } catch (const std::exception& E) {
    return kFailurePrefix + std::string(E.what());
  }
}

std::string SearchDARTDisclosures(const std::string& APIKey, const std::string& ACorpCode,
                                  const std::string& AStartDate, const std::string& AEndDate,
                                  const std::string& AType, const std::string& AKeyword) {
  try {
    return Disclosures(APIKey, ACorpCode, AStartDate, AEndDate, AType, AKeyword);
  } catch (const std::exception& E) {
    return kFailurePrefix + std::string(E.what());
  }
}

}  // namespace kestrill
