/*
 * Words the directory's matches for an answer, and turns a typed name or stock code into a DART
 * corp code. FindCompany and ResolveCorpCode both open the directory and run Find; the first lists
 * candidates with their market, the second settles on one company or explains why not. Markets
 * come from a DART request per company and are kept in a map that threads share under its lock.
 * Matches point into the directory, so the TDirectoryResult must stay in a local until the last
 * one has been used.
 */
#include "tools/CompanyLookup.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "core/Endpoints.h"
#include "core/JsonPath.h"
#include "core/TextUtil.h"
#include "tools/CompanyStore.h"
#include "tools/ToolHttp.h"

namespace kestrill {
namespace {

bool EightDigits(const std::string& A) {
  return A.size() == 8 && A.find_first_not_of("0123456789") == std::string::npos;
}

// Can send a request: MarketOf is asked for each listed company, so a first search with five of
// them may ask DART five times.
std::string Line(const TCompanyMatch& M, const std::string& ADartKey) {
  const TCompany& C = *M.Company;
  std::string Out = C.Name;
  if (!C.EnglishName.empty()) Out += " (" + C.EnglishName + ")";
  Out += " — DART 고유번호 " + C.CorpCode;
  if (C.Listed()) {
    const std::string Market = MarketOf(ADartKey, C.CorpCode);
    Out += ", 종목코드 " + C.StockCode;
    Out += ", 시장: " + (Market.empty() ? std::string("확인 못 함") : Market);
    // Three outcomes: a known board gives one symbol, an unknown market offers both spellings, and
    // a market without a Yahoo symbol adds nothing.
    const std::string Yahoo = YahooSymbolOf(C.StockCode, Market);
    if (!Yahoo.empty()) {
      Out += ", 야후 심볼 " + Yahoo;
    } else if (Market.empty()) {
      Out += ", 야후 심볼 " + C.StockCode + ".KS(유가증권) 또는 " + C.StockCode + ".KQ(코스닥)";
    }
  } else {
    Out += ", 종목코드 없음 (비상장 또는 상장폐지)";
  }
  if (!C.ModifyDate.empty()) Out += ", 목록 갱신일 " + C.ModifyDate;
  return Out;
}

struct TMarkets {
  std::mutex Lock;
  std::map<std::string, std::string> Known;
};

TMarkets& Markets() {
  static TMarkets M;
  return M;
}

}  // namespace

// Compares the very texts MarketOf returns, so a wording changed there must change here.
std::string YahooSymbolOf(const std::string& AStockCode, const std::string& AMarket) {
  if (AStockCode.empty()) return "";
  if (AMarket == "유가증권시장") return AStockCode + ".KS";
  if (AMarket == "코스닥") return AStockCode + ".KQ";
  return "";
}

void ForgetCompanyMarkets() {
  std::lock_guard<std::mutex> Hold(Markets().Lock);
  Markets().Known.clear();
}

std::string MarketOf(const std::string& ADartKey, const std::string& ACorpCode) {
  auto& [Lock, Known] = Markets();
  {
    // Held for the look-up only, so a slow request does not stop other threads. Two of them may
    // then ask about the same company at once, and the later answer is stored over the first.
    std::lock_guard<std::mutex> Hold(Lock);
    if (auto It = Known.find(ACorpCode); It != Known.end()) return It->second;
  }
  if (Trim(ADartKey).empty()) return "";
  std::string Market;
  try {
    const TToolReply Reply =
        ToolFetch(EndpointUrl(TService::Dart, "/api/company.json") +
                  "?crtfc_key=" + QueryValue(ADartKey) + "&corp_code=" + QueryValue(ACorpCode));
    auto Doc = ParseJson(Reply.Body);
    // Returns before the map is written, so a refusal is not remembered. 000 is DART's status for
    // success.
    if (!Doc || !Doc->is_object() || JsonPathTextOr(*Doc, "status", "") != "000") return "";
    const std::string Cls = JsonPathTextOr(*Doc, "corp_cls", "");
    Market = Cls == "Y" ? "유가증권시장" : Cls == "K" ? "코스닥" : Cls == "N" ? "코넥스" : "기타";
  } catch (const std::exception&) {
    return "";  // not remembered: the next answer asks again
  }
  std::lock_guard<std::mutex> Hold(Lock);
  Known[ACorpCode] = Market;
  return Market;
}

std::string CompanyLabel(const TCompany& C) {
  // Without a name only the code is known, so nothing is said of a listing: the empty StockCode
  // means unknown here.
  if (C.Name.empty()) return "DART 고유번호 " + C.CorpCode;
  return C.Name + " (DART 고유번호 " + C.CorpCode +
         (C.Listed() ? ", 종목코드 " + C.StockCode : std::string(", 비상장")) + ")";
}

std::string FindCompany(const std::string& ADartKey, const std::string& AQuery) {
  const std::string Query = Trim(AQuery);
  if (Query.empty()) return "찾을 회사명이나 종목코드를 입력하세요.";
  const TDirectoryResult Dir = OpenCompanyDirectory(ADartKey);
  if (!Dir.Directory) return Dir.Problem;
  const auto Matches = Dir.Directory->Find(Query, kMaxCompanyAnswers);
  if (Matches.empty())
    return "'" + Query +
           "'에 해당하는 회사를 DART 회사 목록에서 찾지 못했습니다. 회사명(예: "
           "삼성전자), 영문명 또는 6자리 종목코드로 다시 찾아보세요.";
  std::string Out = "[회사 검색 결과] " + Query + "\r\n";
  for (std::size_t I = 0; I < Matches.size(); ++I)
    Out += std::to_string(I + 1) + ". " + Line(Matches[I], ADartKey) + "\r\n";
  const TCompanyMatch& Top = Matches.front();
  if (Top.Kind == TMatchKind::PreferredShare)
    Out += "※ '" + Query + "'는 " + Top.Company->Name +
           "의 우선주로 보고 회사를 찾았습니다. DART 자료는 회사 단위이고, 우선주 시세는 "
           "get_krx_price에 '" +
           Query + "'를 그대로 넣어 조회하세요.\r\n";
  int SameName = 0;
  for (const TCompanyMatch& M : Matches)
    if (M.Kind == Top.Kind && M.Company->Name == Top.Company->Name) ++SameName;
  if (SameName > 1)
    Out += "※ 같은 이름의 회사가 " + std::to_string(SameName) +
           "곳 있습니다. 고유번호와 종목코드로 구분하세요 (상장사가 먼저입니다).\r\n";
  // Directory and Problem can both be set: a refresh failed and the older list was used.
  if (!Dir.Problem.empty()) Out += "※ " + Dir.Problem + " (이전에 받은 목록으로 찾았습니다)\r\n";
  return Out;
}

std::string ClosestCompanies(const std::string& ADartKey, const std::string& AText,
                             bool ADownload) {
  const TDirectoryResult Dir = OpenCompanyDirectory(ADartKey, ADownload);
  if (!Dir.Directory) return "";
  std::string Out;
  for (const TCompanyMatch& M : Dir.Directory->Find(AText, kMaxCompanyAnswers)) {
    const TCompany& C = *M.Company;
    Out += (Out.empty() ? "" : ", ") + C.Name + "(" +
           (C.Listed() ? "종목코드 " + C.StockCode + ", " : std::string()) + "고유번호 " +
           C.CorpCode + ")";
  }
  return Out.empty() ? "" : "가까운 이름: " + Out;
}

TResolvedCompany ResolveCorpCode(const std::string& ADartKey, const std::string& AText) {
  TResolvedCompany R;
  const std::string Text = Trim(AText);
  // Digits and signs that are no stock code go to DART as they are, which says what is wrong.
  const bool Named = std::any_of(Text.begin(), Text.end(), [](char C) {
    return static_cast<unsigned char>(C) >= 0x80 || std::isalpha(static_cast<unsigned char>(C));
  });
  // "12345678" and "12-34" are taken as they stand; "005930" has no letter either but is a stock
  // code, so it goes on to the look-up.
  if (EightDigits(Text) || (!Named && StockCodeOf(Text).empty() && !Text.empty())) {
    R.Company.CorpCode = Text;
    // The code is set already, so a missing list costs only the name; no download is started for
    // that.
    const TDirectoryResult Dir = OpenCompanyDirectory(ADartKey, false);
    if (Dir.Directory)
      if (const TCompany* C = Dir.Directory->ByCorpCode(Text)) R.Company = *C;
    return R;
  }
  if (Text.empty()) {
    R.Problem = "조회할 회사의 DART 고유번호(8자리), 회사명 또는 종목코드를 입력하세요.";
    return R;
  }
  const TDirectoryResult Dir = OpenCompanyDirectory(ADartKey);
  if (!Dir.Directory) {
    R.Problem = "'" + Text + "'를 DART 고유번호로 바꿀 수 없습니다: " + Dir.Problem;
    return R;
  }
  const auto Matches = Dir.Directory->Find(Text, kMaxCompanyAnswers);
  // Find sorts by score, so the first match has the strongest kind. A lone prefix hit is taken,
  // but with two of them the text is too vague to choose.
  const bool Sure =
      !Matches.empty() &&
      (Matches.front().Kind == TMatchKind::Code || Matches.front().Kind == TMatchKind::Exact ||
       Matches.front().Kind == TMatchKind::PreferredShare || Matches.size() == 1);
  if (!Sure) {
    R.Problem = "'" + Text + "'와 같은 이름의 회사를 DART 회사 목록에서 찾지 못했습니다.";
    const std::string Near = ClosestCompanies(ADartKey, Text, false);
    if (!Near.empty()) R.Problem += " " + Near + ". 알맞은 회사의 고유번호로 다시 조회하세요.";
    return R;
  }
  // Copied, so the result does not depend on the directory once Dir is gone.
  R.Company = *Matches.front().Company;
  for (std::size_t I = 1; I < Matches.size(); ++I)
    if (Matches[I].Kind == Matches.front().Kind && Matches[I].Company->Name == R.Company.Name)
      R.Note +=
          (R.Note.empty() ? "※ 같은 이름의 다른 회사: " : ", ") + CompanyLabel(*Matches[I].Company);
  if (!R.Note.empty()) R.Note += " (다른 회사라면 그 고유번호로 다시 조회하세요)";
  return R;
}

}  // namespace kestrill
