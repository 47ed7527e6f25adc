// The DART, KRX and broker tools: DART and KRX against servers on 127.0.0.1, the broker's
// automation against a fake that logs every creation, call and release.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>

#include "DartFixtures.h"
#include "FakeAutomation.h"
#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "core/Config.h"
#include "core/FileIO.h"
#include "core/JsonPath.h"
#include "tools/Daishin.h"
#include "tools/Dart.h"
#include "tools/Krx.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// One row of a table: Name is printed when the row fails, Answer is what the server returns, and
// Expected must equal the tool's whole text, down to each "\r\n". It fits tools whose arguments
// are the same in every row; tests that vary a keyword or a code declare their own struct.
struct THttpCase {
  const char* Name;
  TCannedResponse Answer;
  std::string Expected;
};

// A DART list element.
std::string Disclosure(int AIndex, const std::string& AName) {
  // AIndex drives both the date and the receipt number: index 0 gives 20240110 and 20240000, index
  // 12 gives 20240122 and 202400012. Large indexes run past the end of the month (24 gives
  // 20240134), which is enough for a test that compares plain text. AName goes in unescaped, so it
  // must hold no quote or backslash.
  return R"({"rcept_dt":"202401)" + std::to_string(10 + AIndex) + R"(","report_nm":")" + AName +
         R"(","rcept_no":"2024000)" + std::to_string(AIndex) + R"("})";
}

// Each element's position becomes its index, so expected lines must be built with the same
// numbers. An empty vector gives status 000 with "list":[], which the tool answers differently
// from status 013.
std::string DisclosureList(const std::vector<std::string>& ANames) {
  std::string List;
  for (std::size_t I = 0; I < ANames.size(); ++I)
    List += (I ? "," : "") + Disclosure(static_cast<int>(I), ANames[I]);
  return R"({"status":"000","message":"정상","list":[)" + List + "]}";
}

// Points the DART tools at a server owned by the fixture, so each test starts with its own queue
// and request record. The viewer address differs from the server's because it only appears in the
// links of the result text.
class DartTest : public ::testing::Test {
 protected:
  TFakeHttpServer Server;
  std::string Viewer;
  void SetUp() override {
    setenv("KESTRILL_DART_URL", Server.BaseUrl().c_str(), 1);
    Viewer = "http://viewer.test";
    setenv("KESTRILL_DART_VIEWER_URL", Viewer.c_str(), 1);
  }
  // The environment belongs to the whole process and is inherited by the programs that later tests
  // start. A viewer address left behind would change the links that the kestrill-cli tests expect.
  void TearDown() override {
    unsetenv("KESTRILL_DART_URL");
    unsetenv("KESTRILL_DART_VIEWER_URL");
  }
  std::string Link(int AIndex) {
    return "  링크: " + Viewer + "/dsaf001/main.do?rcpNo=2024000" + std::to_string(AIndex) + "\r\n";
  }
  // Expected text for the element that Disclosure() builds from the same index. The date and
  // number arithmetic is repeated in both places, so a change to one needs the same change here
  // and in Link().
  std::string Line(int AIndex, const std::string& AName) {
    return "- [202401" + std::to_string(10 + AIndex) + "] " + AName + "\r\n" + Link(AIndex);
  }
};

}  // namespace

// Pins how rows become text: a row with an empty or absent amount gets no line, and a statement
// header appears when the statement changes. The header comes from fs_nm, or from fs_div when
// fs_nm is missing, so a CFS row without a name still lands under [연결재무제표].
TEST_F(DartTest, FinancialInfoAnswers) {
  const THttpCase Cases[] = {
      {"accounts, empty amounts skipped",
       {200,
        R"({"status":"000","message":"정상","list":[{"account_nm":"매출액","thstrm_amount":"258,935,494,000,000"},{"account_nm":"영업이익","thstrm_amount":""},{"account_nm":"당기순이익","thstrm_amount":"15,487,100,000,000"},{"account_nm":"자산총계"}]})"},
       "[재무정보 조회 결과]\r\n회사: DART 고유번호 00126380 · 2023년 사업보고서\r\n"
       "- 매출액: 258,935,494,000,000원\r\n- 당기순이익: 15,487,100,000,000원\r\n"},
      {"every amount empty", {200, R"({"status":"000","list":[{"account_nm":"매출액","thstrm_amount":""}]})"},
       "[재무정보 조회 결과]\r\n회사: DART 고유번호 00126380 · 2023년 사업보고서\r\n"},
      {"each statement under its header: by name, else by code, none when neither",
       {200,
        R"({"status":"000","list":[)"
        R"({"fs_div":"CFS","fs_nm":"연결재무제표","account_nm":"매출액","thstrm_amount":"258,935,494,000,000"},)"
        R"({"fs_div":"CFS","fs_nm":"연결재무제표","account_nm":"영업이익","thstrm_amount":"6,566,976,000,000"},)"
        R"({"fs_div":"OFS","fs_nm":"재무제표","account_nm":"매출액","thstrm_amount":"170,374,090,000,000"},)"
        R"({"fs_div":"OFS","fs_nm":"재무제표","account_nm":"영업이익","thstrm_amount":""},)"
        R"({"fs_div":"CFS","account_nm":"자산총계","thstrm_amount":"455,905,980,000,000"},)"
        R"({"account_nm":"부채총계","thstrm_amount":"92,228,115,000,000"}]})"},
       "[재무정보 조회 결과]\r\n회사: DART 고유번호 00126380 · 2023년 사업보고서\r\n"
       "[연결재무제표]\r\n- 매출액: 258,935,494,000,000원\r\n"
       "- 영업이익: 6,566,976,000,000원\r\n[재무제표]\r\n- 매출액: 170,374,090,000,000원\r\n"
       "[연결재무제표]\r\n- 자산총계: 455,905,980,000,000원\r\n- 부채총계: 92,228,115,000,000원\r\n"},
      {"service error", {200, R"({"status":"020","message":"요청 제한을 초과하였습니다."})"},
       "DART API 오류: 요청 제한을 초과하였습니다. (코드: 020)"},
      {"013 is an ordinary error here", {200, R"({"status":"013","message":"조회된 데이타가 없습니다."})"},
       "DART API 오류: 조회된 데이타가 없습니다. (코드: 013)"},
      {"no list", {200, R"({"status":"000","message":"정상"})"}, "재무 데이터(list)가 존재하지 않습니다."},
      {"list not an array", {200, R"({"status":"000","list":{}})"}, "재무 데이터(list)가 존재하지 않습니다."},
      {"not JSON", {502, "<html>bad gateway</html>", "text/html"},
       "DART 응답을 해석할 수 없습니다 (HTTP 502, text/html)."},
  };
  for (const THttpCase& C : Cases) {
    // One answer is queued just before each call, so a row of the table cannot receive the answer
    // meant for another.
    Server.Enqueue(C.Answer);
    EXPECT_EQ(GetDARTFinancialInfo("KEY", "00126380", "2023", "11011"), C.Expected) << C.Name;
  }
  // Checking the last request is enough for the whole table, since every row passes the same
  // arguments.
  EXPECT_EQ(Server.LastRequest().Path, "/api/fnlttSinglAcnt.json");
  EXPECT_EQ(Server.LastRequest().Query,
            "crtfc_key=KEY&corp_code=00126380&bsns_year=2023&reprt_code=11011");
  // Valid JSON that is not an object takes another path than a body that is not JSON. Only the
  // start of the message is pinned: rfind(prefix, 0) looks at position 0 alone, so a result of 0
  // means "starts with".
  Server.Enqueue({200, "[1]"});
  EXPECT_EQ(GetDARTFinancialInfo("KEY", "1", "2", "3").rfind("통신 또는 파싱 오류: ", 0), 0u);
}

TEST_F(DartTest, DisclosureSearchAnswers) {
  // Twenty and TwentyOne sit on both sides of the display limit. The note already appears at
  // exactly 20 matches, because reaching the limit triggers it, not passing it.
  std::vector<std::string> Twenty(20, "분기보고서"), TwentyOne(21, "분기보고서");
  // The leading "\r\n" follows a link line that already ends in one, so a blank line separates the
  // note from the list.
  std::string TwentyLines, Note = "\r\n※ 결과가 너무 많아 최신 20건만 표시합니다.";
  for (int I = 0; I < 20; ++I) TwentyLines += Line(I, "분기보고서");
  struct TSearch {
    const char* Name;
    std::string Keyword;
    TCannedResponse Answer;
    std::string Expected;
  };
  const TSearch Cases[] = {
      {"no keyword: all, in answer order", "", {200, DisclosureList({"사업보고서", "주요사항보고서(유상증자결정)"})},
       "[DART 공시 검색 결과]\r\n" + Line(0, "사업보고서") + Line(1, "주요사항보고서(유상증자결정)")},
      {"keyword ignores letter case and skips the rest", "ir",
       {200, DisclosureList({"기업설명회(IR)개최", "사업보고서", "IR 자료"})},
       "[DART 공시 검색 결과]\r\n" + Line(0, "기업설명회(IR)개최") + Line(2, "IR 자료")},
      {"exactly 20 matches: all, then the note", "", {200, DisclosureList(Twenty)},
       "[DART 공시 검색 결과]\r\n" + TwentyLines + Note},
      {"21 matches: the first 20, then the note", "", {200, DisclosureList(TwentyOne)},
       "[DART 공시 검색 결과]\r\n" + TwentyLines + Note},
      {"non-matches do not count toward 20", "분기",
       [&] {
         // Five titles without the keyword take indexes 0 to 4, and the twenty matches take 5 to
         // 24. If the limit counted elements instead of matches, only 15 lines would come out.
         std::vector<std::string> Mixed(5, "사업보고서");
         Mixed.insert(Mixed.end(), Twenty.begin(), Twenty.end());
         return TCannedResponse(200, DisclosureList(Mixed));
       }(),
       [&] {
         std::string S = "[DART 공시 검색 결과]\r\n";
         // Starts at 5 because lines carry the index of the element in the answer, not its rank
         // among the matches.
         for (int I = 5; I < 25; ++I) S += Line(I, "분기보고서");
         return S + Note;
       }()},
      {"no match", "배당", {200, DisclosureList({"사업보고서"})}, "조건에 맞는 공시가 존재하지 않습니다."},
      {"empty list", "", {200, DisclosureList({})}, "조건에 맞는 공시가 존재하지 않습니다."},
      {"013", "", {200, R"({"status":"013","message":"조회된 데이타가 없습니다."})"},
       "해당 기간에 조회된 공시 데이터가 없습니다."},
      {"other status", "", {200, R"({"status":"010","message":"등록되지 않은 키입니다."})"},
       "DART API 오류: 등록되지 않은 키입니다. (코드: 010)"},
      {"no list", "", {200, R"({"status":"000"})"}, "공시 목록(list)이 응답에 없습니다."},
      {"not JSON", "", {200, "오류", "text/plain"},
       "DART 응답을 해석할 수 없습니다 (HTTP 200, text/plain)."},
      {"a maintenance page", "", {503, "<html>점검 중</html>", "text/html; charset=utf-8"},
       "DART 응답을 해석할 수 없습니다 (HTTP 503, text/html)."},
  };
  for (const TSearch& C : Cases) {
    Server.Enqueue(C.Answer);
    EXPECT_EQ(SearchDARTDisclosures("KEY", "00126380", "20240101", "20241231", "A", C.Keyword),
              C.Expected)
        << C.Name;
  }
  // These checks see the request of the last row. All rows share the key, company, dates and type,
  // and differ only in keyword and answer.
  EXPECT_EQ(Server.LastRequest().Path, "/api/list.json");
  EXPECT_EQ(Server.LastRequest().Query,
            "crtfc_key=KEY&page_count=100&corp_code=00126380&bgn_de=20240101&end_de=20241231&"
            "pblntf_ty=A");
  Server.Enqueue({200, "\"text\""});
  EXPECT_EQ(SearchDARTDisclosures("KEY", "", "", "", "", "").rfind("통신 또는 파싱 오류: ", 0), 0u);
  // Empty arguments are left out of the query altogether, not sent as "corp_code=" and the like;
  // the key and the page size remain.
  EXPECT_EQ(Server.LastRequest().Query, "crtfc_key=KEY&page_count=100");
}

TEST_F(DartTest, ValuesCannotChangeTheQueryAndFailuresSaySo) {
  // The answers do not matter here, only the queries sent, so one default serves both tools.
  Server.SetDefault({200, DisclosureList({})});
  // Each value holds something that would alter the URL if sent raw: "&" and "=" would start
  // another parameter, "#" would cut off the rest as a fragment. The empty end date is dropped,
  // and "가" goes out as its three UTF-8 bytes, %EA%B0%80.
  SearchDARTDisclosures("K&Y=1", "0012 6380", "2024#01", "", "가", "");
  EXPECT_EQ(Server.LastRequest().Query,
            "crtfc_key=K%26Y%3D1&page_count=100&corp_code=0012%206380&bgn_de=2024%2301&"
            "pblntf_ty=%EA%B0%80");
  GetDARTFinancialInfo("a/b", "0?1", "2023", "11011");
  EXPECT_EQ(Server.LastRequest().Query,
            "crtfc_key=a%2Fb&corp_code=0%3F1&bsns_year=2023&reprt_code=11011");

  // Nothing listens on this port, so the connection itself fails. The tools have already run in
  // this process, so the test also relies on the address being read again for each call. setenv
  // copies the text, so the temporary string may go away.
  setenv("KESTRILL_DART_URL", ("http://127.0.0.1:" + std::to_string(UnusedLocalPort())).c_str(), 1);
  EXPECT_EQ(GetDARTFinancialInfo("K", "1", "2", "3").rfind("통신 또는 파싱 오류: ", 0), 0u);
  EXPECT_EQ(SearchDARTDisclosures("K", "1", "", "", "", "").rfind("통신 또는 파싱 오류: ", 0), 0u);
}

namespace {

// Does for the KRX tools what DartTest does for DART: a new server for each test, and an address
// variable that is removed afterwards.
class KrxTest : public ::testing::Test {
 protected:
  TFakeHttpServer Server;
  void SetUp() override { setenv("KESTRILL_KRX_URL", Server.BaseUrl().c_str(), 1); }
  void TearDown() override { unsetenv("KESTRILL_KRX_URL"); }
};

// The answer covers several stocks, and the tool has to pick its rows by ISU_CD. The rows are
// chosen for their edges: 005930 is not first, 035420 lacks most fields, and 035720 comes twice.
// One 035720 row has its rate only under FLT_RT; the other has both names, where FLUC_RT (0.5)
// must win over FLT_RT (9.99).
const char kStockRows[] =
    R"({"OutBlock_1":[)"
    R"({"ISU_CD":"000660","ISU_NM":"SK하이닉스","TDD_CLSPRC":"140000","CMPPREVDD_PRC":"1000","FLUC_RT":"0.72","ACC_TRDVOL":"3000000"},)"
    R"({"ISU_CD":"005930","ISU_NM":"삼성전자","TDD_CLSPRC":"71500","CMPPREVDD_PRC":"-500","FLUC_RT":"-0.69","ACC_TRDVOL":"12345678"},)"
    R"({"ISU_CD":"035720","ISU_NM":"카카오","TDD_CLSPRC":"40000","CMPPREVDD_PRC":"100","FLT_RT":"0.25","ACC_TRDVOL":"1000"},)"
    R"({"ISU_CD":"035420","TDD_CLSPRC":"200000"},)"
    R"({"ISU_CD":"035720","ISU_NM":"카카오","TDD_CLSPRC":"40100","CMPPREVDD_PRC":"200","FLUC_RT":"0.5","FLT_RT":"9.99","ACC_TRDVOL":"2000"}]})";

}  // namespace

TEST_F(KrxTest, DailyPriceAnswers) {
  struct TPrice {
    const char* Name;
    std::string Code;
    TCannedResponse Answer;
    std::string Expected;
  };
  // Valid JSON without OutBlock_1: the tool repeats the body word for word in its error, so the
  // service's own reason reaches the user. A body that is not JSON gets a fixed sentence instead.
  const std::string Garbage = R"({"respCode":"401","respMsg":"Unauthorized Key"})";
  const TPrice Cases[] = {
      {"the requested row", "005930", {200, kStockRows},
       "[삼성전자] 종가: 71500원 (전일대비 -500원, 등락률: -0.69%), 거래량: 12345678주, "
       "종목코드: 005930, 시장: KOSPI\r\n"},
      {"rate under its older name, and the same code twice", "035720", {200, kStockRows},
       "[카카오] 종가: 40000원 (전일대비 100원, 등락률: 0.25%), 거래량: 1000주, 종목코드: 035720, "
       "시장: KOSPI\r\n"
       "[카카오] 종가: 40100원 (전일대비 200원, 등락률: 0.5%), 거래량: 2000주, 종목코드: 035720, "
       "시장: KOSPI\r\n"},
      {"missing fields", "035420", {200, kStockRows},
       "[알수없음] 종가: 200000원 (전일대비 0원, 등락률: 0%), 거래량: 0주, 종목코드: 035420, "
       "시장: KOSPI\r\n"},
      {"code with a market suffix: the code in it", "005930.KS", {200, kStockRows},
       "[삼성전자] 종가: 71500원 (전일대비 -500원, 등락률: -0.69%), 거래량: 12345678주, "
       "종목코드: 005930, 시장: KOSPI\r\n"},
      {"empty block", "005930", {200, R"({"OutBlock_1":[]})"},
       "KRX: 조건에 맞는 주식 데이터가 없습니다. (당일/휴장일이거나 종목코드 오류)"},
      {"no block", "005930", {401, Garbage}, "KRX API 응답 오류: " + Garbage},
      {"not JSON", "005930", {500, "<html/>", "text/html"},
       "해당 종목의 데이터를 찾을 수 없거나 통신에 실패했습니다."},
  };
  for (const TPrice& C : Cases) {
    Server.Enqueue(C.Answer);
    EXPECT_EQ(GetKRXDailyPrice("SECRET", C.Code, "20240105"), C.Expected) << C.Name;
  }
  // Copied before the calls below, so the three checks describe the last request of the table.
  const TRecordedRequest R = Server.LastRequest();
  EXPECT_EQ(R.Path, "/svc/apis/sto/stk_bydd_trd");
  // The stock code is absent from the query: the service is asked for a whole day and the rows are
  // filtered afterwards. The trailing "&" is part of the expected text, since the comparison is
  // exact.
  EXPECT_EQ(R.Query, "basDd=20240105&");
  EXPECT_EQ(R.Header("AUTH_KEY"), "SECRET");

  Server.Enqueue({200, kStockRows});
  GetKRXDailyPrice("SECRET", "005930", "");
  // An empty date drops the parameter, which leaves no query at all.
  EXPECT_EQ(Server.LastRequest().Query, "");
  Server.Enqueue({200, kStockRows});
  GetKRXDailyPrice("SECRET", "005930", "2024&x=1");
  EXPECT_EQ(Server.LastRequest().Query, "basDd=2024%26x%3D1&");
}

TEST_F(KrxTest, IndexAnswers) {
  // The row asked for comes second, so the test can see it moved to the front while the others
  // keep their order. The third row is an empty object and shows the default of each field: the
  // name 알수없음 and zeros elsewhere.
  const std::string Rows =
      R"({"OutBlock_1":[{"IDX_NM":"코스피","CLSPRC_IDX":"2500.10","CMPPREVDD_IDX":"-10.5","FLUC_RT":"-0.42","ACC_TRDVOL":"400000"},)"
      R"({"IDX_NM":"코스피 200","CLSPRC_IDX":"330.2","CMPPREVDD_IDX":"1.1","FLT_RT":"0.33"},{}]})";
  // The name must match in full. "코스피 200 TR" only begins with the requested "코스피 200", so it does
  // not count as a match and the service's order stays.
  const THttpCase Cases[] = {
      {"every row, the index asked for first", {200, Rows},
       "[지수: 코스피 200] 마감: 330.2pt (전일대비 1.1pt, 등락률: 0.33%), 거래량: 0\r\n"
       "[지수: 코스피] 마감: 2500.10pt (전일대비 -10.5pt, 등락률: -0.42%), 거래량: 400000\r\n"
       "[지수: 알수없음] 마감: 0pt (전일대비 0pt, 등락률: 0%), 거래량: 0\r\n"},
      {"no row of that name: every row in the service's order",
       {200,
        R"({"OutBlock_1":[{"IDX_NM":"코스피 200 TR","CLSPRC_IDX":"1"},{"IDX_NM":"코스피","CLSPRC_IDX":"2"}]})"},
       "[지수: 코스피 200 TR] 마감: 1pt (전일대비 0pt, 등락률: 0%), 거래량: 0\r\n"
       "[지수: 코스피] 마감: 2pt (전일대비 0pt, 등락률: 0%), 거래량: 0\r\n"},
      {"empty block", {200, R"({"OutBlock_1":[]})"},
       "KRX: 조건에 맞는 지수 데이터가 없습니다. (당일/휴장일이거나 지수명 오타)"},
      {"no block", {200, R"({"OutBlock_1":"x"})"}, R"(KRX 지수 API 에러: {"OutBlock_1":"x"})"},
      {"not JSON", {200, "busy", "text/plain"}, "지수 API 파싱 실패. RAW 응답: busy"},
  };
  for (const THttpCase& C : Cases) {
    Server.Enqueue(C.Answer);
    EXPECT_EQ(GetKRXIndexPrice("SECRET", "코스피 200", "20240105"), C.Expected) << C.Name;
  }
  EXPECT_EQ(Server.LastRequest().Path, "/svc/apis/idx/kospi_dd_trd");
  // Here a space becomes "+", the form encoding, while the DART tools send %20. Unlike the stock
  // query, this one does send the name and has no trailing "&".
  EXPECT_EQ(Server.LastRequest().Query, "basDd=20240105&idxNm=%EC%BD%94%EC%8A%A4%ED%94%BC+200");
  EXPECT_EQ(Server.LastRequest().Header("AUTH_KEY"), "SECRET");
  Server.Enqueue({200, Rows});
  GetKRXIndexPrice("SECRET", "KOSDAQ 150", "");
  EXPECT_EQ(Server.LastRequest().Query, "idxNm=KOSDAQ+150");
  EXPECT_EQ(FormEncode("a&b c/가"), "a%26b+c%2F%EA%B0%80");
}

// A failed connection gets a message of its own in each tool, distinct from the texts for an
// unreadable answer. Only the prefix is compared, because the remainder describes the transport
// error.
TEST_F(KrxTest, TransportFailures) {
  setenv("KESTRILL_KRX_URL", ("http://127.0.0.1:" + std::to_string(UnusedLocalPort())).c_str(), 1);
  EXPECT_EQ(GetKRXDailyPrice("K", "005930", "20240105").rfind("KRX API 통신 에러: ", 0), 0u);
  EXPECT_EQ(GetKRXIndexPrice("K", "코스피", "20240105").rfind("KRX 지수 통신 에러: ", 0), 0u);
}

// ---- the broker's automation objects ----

namespace {

// Both broker tools must return exactly this sentence when the connection check answers 0.
constexpr char kNotConnected[] =
    "오류: 대신증권 API에 연결되어 있지 않습니다. CYBOS Plus 로그인을 확인하세요.";

// Answers are keyed by "object.method", with the arguments in brackets where the call has any, so
// a key must match the call as the fake writes it. The explicit std::int32_t settles which result
// type the tool receives.
void Connect(TFakeAutomation& AFake, bool AConnected = true) {
  AFake.Answers["CpUtil.CpCybos.IsConnect"] = std::int32_t{AConnected ? 1 : 0};
}

// The three answers have different types on purpose: text, a 64-bit integer and a floating number.
// The tool must print -500.0 as "-500".
void AnswerPrice(TFakeAutomation& AFake) {
  Connect(AFake);
  AFake.Answers["DsCbo1.StockMst.GetHeaderValue(1)"] = std::string("삼성전자");
  AFake.Answers["DsCbo1.StockMst.GetHeaderValue(11)"] = std::int64_t{71500};
  AFake.Answers["DsCbo1.StockMst.GetHeaderValue(12)"] = -500.0;
}

// ARows rows of (date, individuals, foreigners, institutions).
void AnswerTrend(TFakeAutomation& AFake, int ARows) {
  // Sets up a complete successful run, connection included. A test that wants another status or
  // message has to override it after this call, or the value is overwritten here.
  Connect(AFake);
  AFake.Answers["CpSysDib.CpSvr7254.GetDibStatus"] = std::int32_t{0};
  AFake.Answers["CpSysDib.CpSvr7254.GetHeaderValue(1)"] = std::int32_t{ARows};
  for (int Row = 0; Row < ARows; ++Row) {
    const std::string R = ", " + std::to_string(Row) + ")";
    // The key names the field first and the row second: for row 2 the date is "GetDataValue(0,
    // 2)". Dates are plain subtraction, so row 2 gives 20240103. The four fields use 32-bit,
    // 64-bit and text results, which the tool has to turn into the same kind of number.
    AFake.Answers["CpSysDib.CpSvr7254.GetDataValue(0" + R] = std::int32_t{20240105 - Row};
    AFake.Answers["CpSysDib.CpSvr7254.GetDataValue(1" + R] = std::int64_t{-1000 * (Row + 1)};
    AFake.Answers["CpSysDib.CpSvr7254.GetDataValue(2" + R] = std::int32_t{700};
    AFake.Answers["CpSysDib.CpSvr7254.GetDataValue(3" + R] = std::string("300");
  }
}

// Repeats the arithmetic of AnswerTrend, so the two must change together. Row 1 reads 20240104 and
// -2000, while the other two amounts are the same in each row.
std::string TrendLine(int ARow, const std::string& AUnit) {
  return "- 일자: " + std::to_string(20240105 - ARow) + " | 개인: " +
         std::to_string(-1000 * (ARow + 1)) + AUnit + " | 외국인: 700" + AUnit +
         " | 기관: 300" + AUnit + "\r\n";
}

// Every object created is released, and before the set-up ends.
void ExpectAllReleased(const TFakeAutomation& AFake, const std::string& ATrace) {
  EXPECT_EQ(AFake.LiveObjects, 0) << ATrace;
  EXPECT_EQ(AFake.LiveSessions, 0) << ATrace;
  // The log must hold at least one entry, since front() needs one. When the session itself failed
  // to start there is nothing to end, so the check for a closing "end" applies only to sessions
  // that opened.
  if (AFake.Log.front() != "start" || AFake.FailAt == "start") return;
  EXPECT_EQ(AFake.Log.back(), "end") << ATrace;
}

}  // namespace

// An "A" in either case counts as the prefix and is sent as typed, so "a005930" stays in lower
// case. Comparing the whole log also fixes the clean-up order: the request object goes first, then
// the connection object, then the session.
TEST(Daishin, PriceAsksInOrderAndKeepsAnAPrefix) {
  for (const auto& [Given, Sent] : std::vector<std::pair<std::string, std::string>>{
           {"005930", "A005930"}, {"A005930", "A005930"}, {"a005930", "a005930"}}) {
    TFakeAutomation Fake;
    AnswerPrice(Fake);
    EXPECT_EQ(GetStockPriceFromDaishin(Given, Fake.Starter()),
              "종목명: 삼성전자, 현재가: 71500원, 전일대비: -500원 입니다.");
    EXPECT_EQ(Fake.Log, (std::vector<std::string>{
                            "start", "create CpUtil.CpCybos", "CpUtil.CpCybos.IsConnect()",
                            "create DsCbo1.StockMst",
                            "DsCbo1.StockMst.SetInputValue(0, \"" + Sent + "\")",
                            "DsCbo1.StockMst.BlockRequest()", "DsCbo1.StockMst.GetHeaderValue(1)",
                            "DsCbo1.StockMst.GetHeaderValue(11)",
                            "DsCbo1.StockMst.GetHeaderValue(12)", "release DsCbo1.StockMst",
                            "release CpUtil.CpCybos", "end"}));
  }
  TFakeAutomation Empty;
  AnswerPrice(Empty);
  EXPECT_EQ(GetStockPriceFromDaishin("", Empty.Starter()),
            "증권 API 호출 중 에러 발생: 종목 코드가 비어 있습니다.");
  ExpectAllReleased(Empty, "empty code");
}

TEST(Daishin, InvestorTrendCodesUnitsAndRows) {
  // Code is what the caller types, Sent what the broker must receive. Kind is the quoted character
  // as the log shows it, and Unit follows from it: '1' for a stock counts shares, '2' for a "U"
  // code counts millions of won.
  struct TCase {
    std::string Code;
    int Days, Rows;
    std::string Sent, Kind, Unit;
    int Lines;
  };
  // Lines is Days held between 0 and Rows: 5 days over 3 rows give 3 lines, 2 days over 10 rows
  // give 2, and -4 days give none. With 3 lines the tool makes 12 data reads, four for each row.
  const TCase Cases[] = {
      {"005930", 1, 3, "A005930", "'1'", "주", 1},
      {"A005930", 1, 3, "A005930", "'1'", "주", 1},  // no second "A"
      {"u001", 5, 3, "U001", "'2'", "백만원", 3},
      {"005930", 2, 10, "A005930", "'1'", "주", 2},
      {"005930", 0, 3, "A005930", "'1'", "주", 0},
      {"005930", -4, 3, "A005930", "'1'", "주", 0},
  };
  for (const TCase& C : Cases) {
    const std::string Trace = C.Code + " days " + std::to_string(C.Days);
    TFakeAutomation Fake;
    AnswerTrend(Fake, C.Rows);
    // The heading repeats the code as the caller typed it: "u001" stays in lower case here
    // although "U001" is sent.
    std::string Expected = "요청코드 [" + C.Code + "]의 최근 매매 동향\r\n";
    for (int Row = 0; Row < C.Lines; ++Row) Expected += TrendLine(Row, C.Unit);
    EXPECT_EQ(GetDaishinInvestorTrend(C.Code, C.Days, Fake.Starter()), Expected) << Trace;
    // The first 12 entries run from the start of the session to reading the row count, and are the
    // same in every row apart from the code and its kind. The data reads after them vary with the
    // number of lines. The log must have at least 12 entries for this range to be valid.
    const std::vector<std::string> Head(Fake.Log.begin(), Fake.Log.begin() + 12);
    EXPECT_EQ(Head, (std::vector<std::string>{
                        "start", "create CpUtil.CpCybos", "CpUtil.CpCybos.IsConnect()",
                        "create CpSysDib.CpSvr7254",
                        "CpSysDib.CpSvr7254.SetInputValue(0, \"" + C.Sent + "\")",
                        "CpSysDib.CpSvr7254.SetInputValue(1, 1)",
                        "CpSysDib.CpSvr7254.SetInputValue(4, '0')",
                        "CpSysDib.CpSvr7254.SetInputValue(5, 0)",
                        "CpSysDib.CpSvr7254.SetInputValue(6, " + C.Kind + ")",
                        "CpSysDib.CpSvr7254.BlockRequest()", "CpSysDib.CpSvr7254.GetDibStatus()",
                        "CpSysDib.CpSvr7254.GetHeaderValue(1)"}))
        << Trace;
    // Only the rows shown are read.
    EXPECT_EQ(std::count_if(Fake.Log.begin(), Fake.Log.end(),
                            [](const std::string& L) { return L.find("GetDataValue") != L.npos; }),
              4 * C.Lines)
        << Trace;
    ExpectAllReleased(Fake, Trace);
  }

  TFakeAutomation Refused;
  AnswerTrend(Refused, 3);
  // A nonzero status must stop the tool before it looks at rows. Three rows are on offer, yet only
  // the broker's own message comes back.
  Refused.Answers["CpSysDib.CpSvr7254.GetDibStatus"] = std::int32_t{-1};
  Refused.Answers["CpSysDib.CpSvr7254.GetDibMsg1"] = std::string("요청 제한 초과");
  EXPECT_EQ(GetDaishinInvestorTrend("005930", 1, Refused.Starter()), "통신 오류: 요청 제한 초과");
  // No rows from the broker is reported as a likely wrong code. Asking for 0 days while rows exist
  // is different: that gives the heading alone.
  TFakeAutomation NoRows;
  AnswerTrend(NoRows, 0);
  EXPECT_EQ(GetDaishinInvestorTrend("005930", 1, NoRows.Starter()),
            "매매 동향 데이터가 없습니다. (종목 코드를 다시 확인해주세요)");
}

// A missing login is an ordinary answer, not an exception, so the error prefixes are absent. The
// log must still show the connection object released and the session ended.
TEST(Daishin, NotConnectedCreatesNoRequestObject) {
  TFakeAutomation Price, Trend;
  Connect(Price, false);
  Connect(Trend, false);
  EXPECT_EQ(GetStockPriceFromDaishin("005930", Price.Starter()), kNotConnected);
  EXPECT_EQ(GetDaishinInvestorTrend("005930", 1, Trend.Starter()), kNotConnected);
  const std::vector<std::string> Expected{"start", "create CpUtil.CpCybos",
                                          "CpUtil.CpCybos.IsConnect()", "release CpUtil.CpCybos",
                                          "end"};
  EXPECT_EQ(Price.Log, Expected);
  EXPECT_EQ(Trend.Log, Expected);
}

TEST(Daishin, AFailureAtAnyStepReleasesEverything) {
  // Prefix is how the tool begins its text for a caught failure, Run calls it on a given fake, and
  // Answer loads that fake with a successful set-up.
  struct TTool {
    const char* Prefix;
    std::function<std::string(TFakeAutomation&)> Run;
    std::function<void(TFakeAutomation&)> Answer;
  };
  const TTool Tools[] = {
      {"증권 API 호출 중 에러 발생: ",
       [](TFakeAutomation& F) { return GetStockPriceFromDaishin("005930", F.Starter()); },
       AnswerPrice},
      {"COM 에러: ",
       [](TFakeAutomation& F) { return GetDaishinInvestorTrend("005930", 2, F.Starter()); },
       [](TFakeAutomation& F) { AnswerTrend(F, 2); }},
  };
  for (const TTool& Tool : Tools) {
    // A run without failure supplies the list of steps to break, so a step added to a tool is
    // covered without touching the test. The price tool logs 9 such steps, the trend tool 20 with
    // two rows: 12 up to the row count, then 8 data reads.
    TFakeAutomation Whole;
    Tool.Answer(Whole);
    Tool.Run(Whole);
    for (const std::string& Step : Whole.Log) {
      // Releases and the end of the session are the clean-up being checked, so they are not made
      // to fail.
      if (Step.rfind("release ", 0) == 0 || Step == "end") continue;
      TFakeAutomation Fake;
      Tool.Answer(Fake);
      // A log entry doubles as the name of the step to fail, so its text must match exactly. Each
      // step gets a new fake, which keeps one failure's log and counts out of the next.
      Fake.FailAt = Step;
      EXPECT_EQ(Tool.Run(Fake), Tool.Prefix + std::string("fake failure at ") + Step);
      ExpectAllReleased(Fake, Step);
    }
    // A result the program cannot read as a number is a failure too.
    TFakeAutomation Odd;
    Tool.Answer(Odd);
    // Text that is not a number must be reported as an error of the call, not taken for 0, which
    // would tell the user to log in.
    Odd.Answers["CpUtil.CpCybos.IsConnect"] = std::string("예");
    EXPECT_EQ(Tool.Run(Odd).rfind(Tool.Prefix, 0), 0u);
    ExpectAllReleased(Odd, "odd IsConnect");
  }
}

TEST(Daishin, WithoutWindowsTheUserIsToldWhy) {
#ifndef _WIN32
  // Called without a starter, so the default one is used. Both tools must pass on the same
  // explanation, and it has to mention Windows and the login. On Windows the body is empty and the
  // test passes trivially.
  const std::string Why = GetStockPriceFromDaishin("005930");
  EXPECT_NE(Why.find("Windows"), std::string::npos) << Why;
  EXPECT_NE(Why.find("로그인"), std::string::npos) << Why;
  EXPECT_EQ(GetDaishinInvestorTrend("005930", 1), Why);
#endif
}

TEST(Automation, ResultConversions) {
  // Spaces around a number in text are accepted, but text with a fraction, such as "1.5" below, is
  // refused, although a floating result with a fraction is converted.
  EXPECT_EQ(AutoToInt64(std::string(" 71500 ")), 71500);
  EXPECT_EQ(AutoToInt64(-500.4), -500);
  EXPECT_EQ(AutoToInt(std::int64_t{7}), 7);
  // 2^40 does not fit in 32 bits. Its low 32 bits are all zero, so a plain narrowing would quietly
  // yield 0; the conversion has to throw instead.
  EXPECT_THROW(AutoToInt(std::int64_t{1} << 40), EAutomationError);
  EXPECT_THROW(AutoToInt64(std::string("1.5")), EAutomationError);
  EXPECT_EQ(AutoToText(std::int64_t{-500}), "-500");
  // A single UTF-16 character must come out as UTF-8 text, and an empty result as an empty string.
  EXPECT_EQ(AutoToText(u'가'), "가");
  EXPECT_EQ(AutoToText(std::monostate{}), "");
}

#ifndef _WIN32  // a shell command line; Windows runs the program through its own script
// ---- a whole agent turn through kestrill-cli ----

namespace {

// Ok means that the program ended by itself with exit code 0. Out and Err are kept apart because
// the answer goes to one and the progress lines to the other.
struct TCliRun {
  bool Ok;
  std::string Out, Err;
};

// kestrill-cli in AHome with every service aimed at ABaseUrl.
TCliRun RunAgent(const std::string& AHome, const std::string& ABaseUrl, const std::string& AArgs) {
  const std::string Out = AHome + "/out.txt", Err = AHome + "/err.txt";
  // HOME points to the test's folder and the two XDG variables are blanked, so the settings come
  // from there and not from the account running the tests. Paths and addresses are put in single
  // quotes and so must not contain one; AArgs goes to the shell as written, so callers quote their
  // own text.
  std::string Command =
      "HOME='" + AHome + "' XDG_DOCUMENTS_DIR= XDG_CONFIG_HOME= TMPDIR='" + AHome + "'";
  // All three services share one address and the server tells them apart by path. Ollama is not in
  // this list: its address has to come from the settings.
  for (const char* Var : {"KESTRILL_OPENAI_URL", "KESTRILL_DART_URL", "KESTRILL_KRX_URL"})
    Command += std::string(" ") + Var + "='" + ABaseUrl + "'";
  Command += " '" KESTRILL_CLI_PATH "' --mode agent " + AArgs + " >'" + Out + "' 2>'" + Err +
             "' </dev/null";
  const int Status = std::system(Command.c_str());
  // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two checks. An
  // output file that cannot be read counts as empty.
  return {WIFEXITED(Status) && WEXITSTATUS(Status) == 0, ReadFileBytes(Out).value_or(""),
          ReadFileBytes(Err).value_or("")};
}

// A fresh HOME whose settings hold AKeys.
std::string HomeWith(const std::vector<std::pair<TSettingKey<std::string>, std::string>>& AKeys) {
  // The folder has to exist before the settings are written, and its path must be the one the
  // program looks up under HOME. The settings object is gone by the time the caller gets the path,
  // so the program starts after the writes.
  const std::string Home = MakeTempFolder();
  std::filesystem::create_directories(Home + "/Documents/Kestrill");
  TConfig Config(Home + "/Documents/Kestrill/Kestrill.Ini");
  for (const auto& [Key, Value] : AKeys) Config.Write(Key, Value);
  return Home;
}

}  // namespace

TEST(KoreanToolsCli, AgentTurnCallsDartAndKrxAndAnswers) {
  const std::string Home = HomeWith(
      {{keys::OpenAIKey, "key"}, {keys::DARTKey, "dart-key"}, {keys::KRXKey, "krx-key"}});
  TFakeHttpServer Server;
  // The two data services answer by path, while the model's replies come from the queue in order.
  // The first reply asks for both tools and the second is the final answer, which makes four
  // requests: model, DART, KRX, model.
  Server.SetRoute("/api/list.json", {200, DisclosureList({"분기보고서 (2024.09)"})});
  Server.SetRoute("/svc/apis/sto/stk_bydd_trd", {200, kStockRows});
  Server.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":null,"tool_calls":[)"
       R"({"id":"d","type":"function","function":{"name":"search_dart_disclosures","arguments":"{\"corp_code\":\"00126380\",\"start_date\":\"20240101\",\"end_date\":\"20241231\",\"keyword\":\"분기\"}"}},)"
       R"({"id":"k","type":"function","function":{"name":"get_krx_price","arguments":"{\"stock_code\":\"005930\",\"date\":\"20240105\"}"}}]}}]})"});
  Server.Enqueue({200, R"({"choices":[{"message":{"content":"삼성전자 종가는 71,500원입니다."}}]})"});

  const TCliRun R = RunAgent(Home, Server.BaseUrl(), "--provider chatgpt '삼성전자 공시와 주가는?'");
  ASSERT_TRUE(R.Ok) << R.Err;
  EXPECT_EQ(R.Out, "삼성전자 종가는 71,500원입니다.\n");
  EXPECT_NE(R.Err.find("🛠️ [DART 공시] 실행 중..."), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("🛠️ [KRX 시세] 실행 중..."), std::string::npos) << R.Err;

  // The tools went out as the services expect, and their texts went back to the model.
  std::vector<TRecordedRequest> Requests = Server.Requests();
  // Fatal on purpose: the checks below index into the list and would read past its end if a
  // request were missing.
  ASSERT_EQ(Requests.size(), 4u);
  EXPECT_EQ(Requests[1].Path, "/api/list.json");
  // The model's keyword is absent because the tool filters the titles itself after the download.
  // No type was given, so pblntf_ty is left out as well.
  EXPECT_EQ(Requests[1].Query,
            "crtfc_key=dart-key&page_count=100&corp_code=00126380&bgn_de=20240101&end_de=20241231");
  EXPECT_EQ(Requests[2].Path, "/svc/apis/sto/stk_bydd_trd");
  EXPECT_EQ(Requests[2].Query, "basDd=20240105&");
  EXPECT_EQ(Requests[2].Header("AUTH_KEY"), "krx-key");
  auto First = ParseJson(Requests[0].Body);
  ASSERT_TRUE(First);
  std::vector<std::string> Offered;
  for (const TJson& Tool : (*First)["tools"]) Offered.push_back(Tool["function"]["name"]);
  // Only the last seven names are pinned, with their order, so tools listed before them may
  // change. At least seven must be offered for the iterator to be valid.
  EXPECT_EQ(std::vector<std::string>(Offered.end() - 7, Offered.end()),
            (std::vector<std::string>{"find_company", "get_dart_financials", "get_dart_statements",
                                      "search_dart_disclosures", "get_dart_document",
                                      "get_krx_price", "get_index_price"}));
  auto Last = ParseJson(Requests[3].Body);
  ASSERT_TRUE(Last);
  const TJson& Messages = (*Last)["messages"];
  // Both calls of the reply in one message, then both results.
  EXPECT_EQ(Messages[Messages.size() - 3]["tool_calls"].size(), 2u);
  // RunAgent sets no viewer address, so the link shows the built-in public one. The title passed
  // the filter because it contains the keyword 분기.
  EXPECT_EQ(Messages[Messages.size() - 2]["content"],
            "[DART 공시 검색 결과]\r\n- [20240110] 분기보고서 (2024.09)\r\n  링크: "
            "https://dart.fss.or.kr/dsaf001/main.do?rcpNo=20240000\r\n");
  EXPECT_EQ(Messages[Messages.size() - 1]["content"],
            "[삼성전자] 종가: 71500원 (전일대비 -500원, 등락률: -0.69%), 거래량: 12345678주, "
            "종목코드: 005930, 시장: KOSPI\r\n");
}

// Ollama servers before 0.12.10 send tool calls without an "id": the tools still run, and the
// results follow their calls in order.
TEST(KoreanToolsCli, OllamaToolCallsWithoutIdsRunAndAnswer) {
  // The server has to exist before the home folder is made, because its address is written into
  // the settings.
  TFakeHttpServer Server;
  const std::string Home =
      HomeWith({{keys::OllamaURL, Server.BaseUrl() + "/api/chat"}, {keys::KRXKey, "krx-key"}});
  Server.SetRoute("/svc/apis/sto/stk_bydd_trd", {200, kStockRows});
  // Here the arguments are a JSON object, whereas the chat completions reply above carries them as
  // a string. Both calls name the same tool, so only their order tells which result belongs to
  // which.
  Server.Enqueue(
      {200,
       R"({"model":"m","message":{"role":"assistant","content":"","tool_calls":[)"
       R"({"function":{"name":"get_krx_price","arguments":{"stock_code":"005930","date":"20240105"}}},)"
       R"({"function":{"name":"get_krx_price","arguments":{"stock_code":"000660","date":"20240105"}}}]},"done":true})"});
  Server.Enqueue({200, R"({"model":"m","message":{"role":"assistant","content":"두 종목을 비교했습니다."},"done":true})"});
  const TCliRun R = RunAgent(Home, Server.BaseUrl(), "--provider ollama '비교해 줘'");
  ASSERT_TRUE(R.Ok) << R.Err;
  EXPECT_EQ(R.Out, "두 종목을 비교했습니다.\n");
  auto Last = ParseJson(Server.LastRequest().Body);
  ASSERT_TRUE(Last);
  const TJson& Messages = (*Last)["messages"];
  ASSERT_GE(Messages.size(), 4u);
  const std::size_t N = Messages.size();
  // Counting from the end skips whatever precedes the exchange: the message with the calls is
  // third from last, followed by the two results. 005930 was asked first, so its price must come
  // first, although 000660 is the earlier row in the service's answer.
  EXPECT_EQ(Messages[N - 3]["tool_calls"][0]["function"]["arguments"]["stock_code"], "005930");
  EXPECT_EQ(Messages[N - 3]["tool_calls"][1]["function"]["arguments"]["stock_code"], "000660");
  EXPECT_EQ(Messages[N - 2]["role"], "tool");
  EXPECT_EQ(Messages[N - 2]["tool_name"], "get_krx_price");
  EXPECT_EQ(Messages[N - 2]["content"],
            "[삼성전자] 종가: 71500원 (전일대비 -500원, 등락률: -0.69%), 거래량: 12345678주, "
            "종목코드: 005930, 시장: KOSPI\r\n");
  EXPECT_EQ(Messages[N - 1]["content"],
            "[SK하이닉스] 종가: 140000원 (전일대비 1000원, 등락률: 0.72%), 거래량: 3000000주, "
            "종목코드: 000660, 시장: KOSPI\r\n");
}
// A name where a code was asked: the directory is downloaded, the company resolved, and the
// accounts come with the prior year, so every figure of the answer is backed.
TEST(KoreanToolsCli, LastYearsOperatingProfitByNameEndToEnd) {
  const std::string Home = HomeWith({{keys::OpenAIKey, "key"}, {keys::DARTKey, "dart-key"}});
  TFakeHttpServer Server;
  // The company directory is served as a zip. The tool needs it to turn the name 카카오 into the code
  // 00258801 before it can ask for any accounts.
  Server.SetRoute("/api/corpCode.xml", {200, CorpCodeZip(SampleCompanies()), "application/zip"});
  Server.SetRoute(
      "/api/fnlttSinglAcnt.json",
      {200,
       R"({"status":"000","message":"정상","list":[{"corp_code":"00258801","fs_div":"CFS",)"
       R"("fs_nm":"연결재무제표","sj_nm":"손익계산서","account_nm":"영업이익","thstrm_nm":"제 29 기",)"
       R"("thstrm_dt":"2023.01.01 ~ 2023.12.31","thstrm_amount":"460,891,000,000",)"
       R"("frmtrm_nm":"제 28 기","frmtrm_dt":"2022.01.01 ~ 2022.12.31","frmtrm_amount":"580,299,000,000",)"
       R"("bfefrm_nm":"제 27 기","bfefrm_amount":"594,919,000,000"}]})"});
  // The model puts a company name where the code belongs, which is the situation the tool has to
  // resolve by itself.
  Server.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"f","type":"function","function":)"
       R"({"name":"get_dart_financials","arguments":"{\"corp_code\":\"카카오\",\"year\":\"2023\",\"report_code\":\"11011\"}"}}]}}]})"});
  Server.Enqueue({200,
                  R"({"choices":[{"message":{"content":"카카오의 2023년 연결 영업이익은 )"
                  R"(460,891,000,000원으로, 2022년 580,299,000,000원보다 줄었습니다. )"
                  R"(작년(2023년) 영업이익은 4,609억 원으로 전년 대비 20.6% 감소했습니다."}}]})"});

  // The --figures option makes the program write the figures of its answer here with their
  // backing; the checks at the end read this file.
  const std::string Figures = Home + "/figures.json";
  const TCliRun R = RunAgent(Home, Server.BaseUrl(),
                             "--provider chatgpt --figures '" + Figures + "' '카카오 작년 영업이익은?'");
  ASSERT_TRUE(R.Ok) << R.Err;
  std::vector<std::string> Paths;
  for (const TRecordedRequest& Q : Server.Requests()) Paths.push_back(Q.Path);
  // The order is essential: the accounts request uses the code found in the directory, so the
  // download has to come between the model's call and that request.
  EXPECT_EQ(Paths, (std::vector<std::string>{"/v1/chat/completions", "/api/corpCode.xml",
                                             "/api/fnlttSinglAcnt.json", "/v1/chat/completions"}));
  EXPECT_EQ(Server.Requests()[2].Query,
            "crtfc_key=dart-key&corp_code=00258801&bsns_year=2023&reprt_code=11011");
  auto Last = ParseJson(Server.LastRequest().Body);
  ASSERT_TRUE(Last);
  const TJson& Messages = (*Last)["messages"];
  // The answer gives no date for the oldest period, yet its line says 2021: the year has to be
  // worked out as two before the 2023 requested.
  EXPECT_EQ(Messages[Messages.size() - 1]["content"],
            "[재무정보 조회 결과]\r\n회사: 카카오 (DART 고유번호 00258801, 종목코드 035720) · 2023년 "
            "사업보고서\r\n[연결재무제표]\r\n- 영업이익: 460,891,000,000원 (제 29 기 2023년)\r\n"
            "- 영업이익 전기: 580,299,000,000원 (제 28 기 2022년)\r\n- 영업이익 전전기: "
            "594,919,000,000원 (제 27 기 2021년)\r\n");
  auto Doc = ParseJson(ReadFileBytes(Figures).value_or(""));
  ASSERT_TRUE(Doc && Doc->is_array() && !Doc->empty()) << ReadFileBytes(Figures).value_or("(none)");
  // Each figure is flattened to "text|status|source", so one comparison covers the count, the
  // order and all three fields.
  std::vector<std::string> Seen;
  for (const TJson& F : *Doc)
    Seen.push_back(F["text"].get<std::string>() + "|" + F["status"].get<std::string>() + "|" +
                   F["source"].get<std::string>());
  // Every figure backed by its cell, named in Korean; the change is one step over two of them.
  EXPECT_EQ(Seen, (std::vector<std::string>{
                      "460,891,000,000원|backed|DART 재무 · 영업이익 · 2023 · 연결",
                      "580,299,000,000원|backed|DART 재무 · 영업이익 전기 · 2022 · 연결",
                      "4,609억 원|backed|DART 재무 · 영업이익 · 2023 · 연결",
                      "20.6%|derived|증감률: DART 재무 · 영업이익 · 2023 · 연결, DART 재무 · "
                      "영업이익 전기 · 2022 · 연결"}));
  // The downloaded directory must also be kept on disk, in the same folder as the settings.
  EXPECT_TRUE(std::filesystem::is_regular_file(Home + "/Documents/Kestrill/CorpCode.zip"));
}
#endif

