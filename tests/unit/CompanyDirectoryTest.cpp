// The company directory: searching DART's list the way users write names, keeping the list in
// the data folder (downloaded, refreshed, not retried too often), and the DART and KRX tools
// taking a name or stock code where they took a code, against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>

#include "DartFixtures.h"
#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "core/Paths.h"
#include "tools/CompanyDirectory.h"
#include "tools/CompanyLookup.h"
#include "tools/CompanyStore.h"
#include "tools/Dart.h"
#include "tools/DartStatements.h"
#include "tools/Krx.h"

using namespace kestrill;
using namespace kestrill::testing;
namespace fs = std::filesystem;

namespace {

// Built on the first call and then shared for the rest of the run, so the archive is unpacked and
// parsed once. Going through FromZip with a zipped fixture means the search tests also depend on
// the unzip and parse steps working. The matches point into this object, which is why it is
// returned by reference and not rebuilt per test.
const TCompanyDirectory& Sample() {
  static const TCompanyDirectory D = TCompanyDirectory::FromZip(CorpCodeZip(SampleCompanies()));
  return D;
}

// Flattens a ranked result into one string, so that a single comparison checks both which
// companies came back and their order. Two matches give "대한전선/00990001|대한전선/00990002", and no
// match gives an empty string.
std::string Names(const std::vector<TCompanyMatch>& AMatches) {
  std::string Out;
  for (const TCompanyMatch& M : AMatches)
    Out += (Out.empty() ? "" : "|") + M.Company->Name + "/" + M.Company->CorpCode;
  return Out;
}

}  // namespace

TEST(CompanyDirectoryTest, ReadsTheListAndItsFields) {
  const auto& All = Sample().Companies();
  // Fatal on purpose: with a short or empty list the index below would read past the end.
  ASSERT_EQ(All.size(), SampleCompanies().size());
  EXPECT_EQ(All[0], (TCompany{"00126380", "삼성전자", "SAMSUNG ELECTRONICS CO,.LTD", "005930",
                              "20240102"}));
  const TCompany* Daewoo = Sample().ByCorpCode("00113526");
  // ByCorpCode answers with a pointer, so the test has to stop here on null before Listed() is
  // called through it.
  ASSERT_TRUE(Daewoo);
  EXPECT_FALSE(Daewoo->Listed());  // DART writes " " for no stock code
  EXPECT_EQ(Sample().ByStockCode("035720")->Name, "카카오");
}

TEST(CompanyDirectoryTest, FindsCompaniesTheWayUsersWriteThem) {
  struct TCase {
    const char* Query;
    std::string First;  // name/corp code of the best match
    // The kind is checked along with the company, since a right answer reached by a weaker rule
    // would still change how callers treat it.
    TMatchKind Kind;
  };
  // The rows run from strict rules to loose ones. "(주)카카오" loses its company form and equals 카카오
  // exactly, and it must beat 카카오게임즈, which merely starts the same way. "삼성 바이오 로직스 주가" carries
  // the extra word 주가, so the joined query is not contained in any name and only word matching can
  // find 삼성바이오로직스.
  const TCase Cases[] = {
      {"삼성전자", "삼성전자/00126380", TMatchKind::Exact},
      {"삼성 전자", "삼성전자/00126380", TMatchKind::Exact},
      {"(주)카카오", "카카오/00258801", TMatchKind::Exact},
      {"카카오 주식회사", "카카오/00258801", TMatchKind::Exact},
      {"㈜ 카카오", "카카오/00258801", TMatchKind::Exact},
      {"samsung electronics", "삼성전자/00126380", TMatchKind::Exact},
      {"Kakao Corp", "카카오/00258801", TMatchKind::Exact},
      {"HYUNDAI MOTOR", "현대자동차/00164742", TMatchKind::Prefix},
      {"ecopro bm", "에코프로비엠/01160363", TMatchKind::Exact},
      {"lg전자", "LG전자/00401731", TMatchKind::Exact},
      {"005930", "삼성전자/00126380", TMatchKind::Code},
      {"A035720", "카카오/00258801", TMatchKind::Code},
      {"293490.KQ", "카카오게임즈/01359338", TMatchKind::Code},
      {"00258801", "카카오/00258801", TMatchKind::Code},
      {"삼성전자우", "삼성전자/00126380", TMatchKind::PreferredShare},
      {"대우", "(주)대우/00113526", TMatchKind::Exact},      // delisted: still found
      {"대한전선", "대한전선/00990001", TMatchKind::Exact},  // the listed one first
      {"바이오로직스", "삼성바이오로직스/00877059", TMatchKind::Contains},
      {"삼성 바이오 로직스 주가", "삼성바이오로직스/00877059", TMatchKind::Words},
      {"현대 자동차 그룹", "현대자동차/00164742", TMatchKind::Words},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Query);
    const auto Found = Sample().Find(C.Query);
    // Guards front() below. A fatal failure leaves the whole test, so the rows after a query with
    // no result are not run.
    ASSERT_FALSE(Found.empty());
    EXPECT_EQ(Names({Found.front()}), C.First) << Names(Found);
    EXPECT_EQ(Found.front().Kind, C.Kind);
  }
}

TEST(CompanyDirectoryTest, TwoCompaniesOfOneNameAreBothAnswered) {
  const auto Found = Sample().Find("대한전선");
  // At least two, not exactly two: weaker matches may follow, and only the first two places are
  // fixed.
  ASSERT_GE(Found.size(), 2u);
  EXPECT_EQ(Names({Found[0], Found[1]}), "대한전선/00990001|대한전선/00990002");
}

TEST(CompanyDirectoryTest, NothingLikeTheQueryFindsNothing) {
  // "(주)" is a company form with no name left once the form is dropped. An empty key is a prefix
  // of every name, so it has to find nothing instead of matching the whole list. "999999" has the
  // shape of a stock code but belongs to no sample company.
  for (const char* Query : {"", "   ", "없는회사이름", "999999", "(주)"}) {
    SCOPED_TRACE(Query);
    EXPECT_TRUE(Sample().Find(Query).empty()) << Names(Sample().Find(Query));
  }
}

TEST(CompanyDirectoryTest, NameKeysIgnoreFormAndCase) {
  // The key drops case, spaces, punctuation and the company form, so "CO,.LTD" with its odd
  // punctuation vanishes along with the gap between the words.
  EXPECT_EQ(CompanyNameKey("SAMSUNG ELECTRONICS CO,.LTD"), "samsungelectronics");
  EXPECT_EQ(CompanyNameKey("Kakao Corp."), "kakao");
  EXPECT_EQ(CompanyNameKey(" (주) 카카오 게임즈 "), "카카오게임즈");
  EXPECT_EQ(StockCodeOf("005930.KS"), "005930");
  // Five digits are not padded to six; an empty string means the text is no stock code.
  EXPECT_EQ(StockCodeOf("05930"), "");
}

// The list in the data folder, with the DART service on 127.0.0.1.
class CompanyStoreTest : public ::testing::Test {
 protected:
  TFakeHttpServer Server;
  std::string ListPath, StampPath;
  // The data folder must be replaced before the two paths are built from GetDataPath(), or they
  // would name files in the previous test's folder.
  void SetUp() override {
    UseFreshDataFolder();
    // The loaded directory outlives a test, so without this a list read earlier would answer and
    // the expected download would not happen. Markets are forgotten as well because tests give
    // company.json different corp_cls values.
    ForgetCompanyDirectory();
    ForgetCompanyMarkets();
    setenv("KESTRILL_DART_URL", Server.BaseUrl().c_str(), 1);
    ListPath = JoinPath(GetDataPath(), kCompanyListFile);
    StampPath = JoinPath(GetDataPath(), kCompanyListFailedFile);
    // Working defaults. A test that needs a failure or another market sets the same path again
    // before its first call.
    Server.SetRoute("/api/corpCode.xml",
                    {200, CorpCodeZip(SampleCompanies()), "application/x-msdownload"});
    Server.SetRoute("/api/company.json", {200, R"({"status":"000","corp_cls":"Y"})"});
  }
  void TearDown() override {
    // The server goes away with the fixture, so the address must not stay in the environment for
    // later tests.
    unsetenv("KESTRILL_DART_URL");
    ForgetCompanyDirectory();
  }
  // Counts list downloads alone, because company.json requests reach the same server and would
  // blur the total.
  std::size_t ListRequests() const {
    std::size_t N = 0;
    for (const auto& R : Server.Requests()) N += R.Path == "/api/corpCode.xml";
    return N;
  }
  // Moves the file's modification time into the past, which lets a test cross the age limits
  // without waiting.
  void Age(const std::string& APath, std::chrono::hours AHours) {
    fs::last_write_time(APath, fs::file_time_type::clock::now() - AHours);
  }
};

TEST_F(CompanyStoreTest, DownloadsOnceAndRefreshesAfterAWeek) {
  auto First = OpenCompanyDirectory("key-1");
  ASSERT_TRUE(First.Directory) << First.Problem;
  EXPECT_EQ(First.Problem, "");
  EXPECT_EQ(ListRequests(), 1u);
  EXPECT_EQ(Server.Requests().front().Query, "crtfc_key=key-1");
  EXPECT_TRUE(fs::is_regular_file(ListPath));

  EXPECT_TRUE(OpenCompanyDirectory("key-1").Directory);
  // Six days is still inside the week, so three opens so far have cost one request.
  Age(ListPath, std::chrono::hours(24 * 6));
  EXPECT_TRUE(OpenCompanyDirectory("key-1").Directory);
  EXPECT_EQ(ListRequests(), 1u);

  // Eight days is past the limit. The directory is not forgotten first, so a copy already in
  // memory must not hide that the file has aged.
  Age(ListPath, std::chrono::hours(24 * 8));
  EXPECT_TRUE(OpenCompanyDirectory("key-1").Directory);
  EXPECT_EQ(ListRequests(), 2u);
}

TEST_F(CompanyStoreTest, AFailedDownloadIsNotTriedAgainForADay) {
  // The refusal arrives with HTTP 200 and an XML body where an archive was expected, so the status
  // code alone cannot tell failure from success. The message and code 010 have to be read from the
  // body.
  Server.SetRoute("/api/corpCode.xml",
                  {200,
                   "<?xml version=\"1.0\"?><result><status>010</status><message>등록되지 "
                   "않은 키입니다.</message></result>",
                   "application/xml"});
  auto First = OpenCompanyDirectory("bad-key");
  EXPECT_FALSE(First.Directory);
  EXPECT_EQ(First.Problem, "DART API 오류: 등록되지 않은 키입니다. (코드: 010)");
  // This answer comes from the recorded failure, without a request; the count below stays at one.
  auto Again = OpenCompanyDirectory("bad-key");
  EXPECT_FALSE(Again.Directory);
  EXPECT_NE(Again.Problem.find("하루 동안 다시 시도하지 않습니다"), std::string::npos)
      << Again.Problem;
  EXPECT_EQ(ListRequests(), 1u);

  // One hour over the day, so the next open may ask the service again. Success then removes the
  // stamp, and an old failure cannot block a later refresh.
  Age(StampPath, std::chrono::hours(25));
  Server.SetRoute("/api/corpCode.xml", {200, CorpCodeZip(SampleCompanies()), "application/zip"});
  EXPECT_TRUE(OpenCompanyDirectory("good-key").Directory);
  EXPECT_EQ(ListRequests(), 2u);
  EXPECT_FALSE(fs::exists(StampPath));
}

TEST_F(CompanyStoreTest, AnOldListServesWhileTheRefreshFails) {
  ASSERT_TRUE(OpenCompanyDirectory("key").Directory);
  // Ten days old, so a refresh is due and runs into the 503 set below.
  Age(ListPath, std::chrono::hours(24 * 10));
  Server.SetRoute("/api/corpCode.xml", {503, "<html>점검 중</html>", "text/html"});
  auto Stale = OpenCompanyDirectory("key");
  // Directory and Problem are both set here. A caller must test Directory to learn whether it can
  // search, and treat Problem as a notice to pass on.
  ASSERT_TRUE(Stale.Directory);
  EXPECT_NE(Stale.Problem.find("HTTP 503"), std::string::npos) << Stale.Problem;
  EXPECT_NE(FindCompany("key", "카카오").find("이전에 받은 목록으로 찾았습니다"),
            std::string::npos);
}

TEST_F(CompanyStoreTest, ADamagedDownloadNeverReplacesTheList) {
  // The archive itself is well formed and only the XML inside is cut short, so unzipping succeeds
  // and the parse has to reject it. The bytes must not be left at the list path, where the next
  // open would take them for a stored list.
  Server.SetRoute(
      "/api/corpCode.xml",
      {200, MakeZip({TZipFixtureEntry("CORPCODE.xml", "<result><list>")}), "application/zip"});
  EXPECT_FALSE(OpenCompanyDirectory("key").Directory);
  EXPECT_FALSE(fs::exists(ListPath));
}

TEST_F(CompanyStoreTest, ADamagedStoredListIsFetchedAgain) {
  // The file is new, so age gives no reason to download; only the failed read does. The space
  // after \x04 ends the hex escape, which would otherwise swallow any hex digits that follow.
  WriteTestFile(ListPath, "PK\x03\x04 not a whole archive");
  auto Fresh = OpenCompanyDirectory("key");
  ASSERT_TRUE(Fresh.Directory) << Fresh.Problem;
  EXPECT_EQ(ListRequests(), 1u);
  // Without a key (or with the day's try spent) the damage is said, not hidden.
  WriteTestFile(ListPath, "PK\x03\x04 damaged again");
  // The good list fetched above is still in memory and would answer in place of the damaged file.
  ForgetCompanyDirectory();
  auto NoKey = OpenCompanyDirectory("");
  EXPECT_FALSE(NoKey.Directory);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(NoKey.Problem.rfind("저장된 DART 회사 목록이 손상되었습니다: 압축 파일 오류", 0), 0u)
      << NoKey.Problem;
}

TEST_F(CompanyStoreTest, WithoutAKeyTheDirectorySaysHowToGetOne) {
  EXPECT_EQ(FindCompany("", "카카오"), kNoDartKeyText);
  EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(CompanyStoreTest, FindCompanyAnswersCodesMarketAndYahooSymbol) {
  // K replaces the fixture's Y, and the market name and the Yahoo suffix both follow from it:
  // 293490 becomes 293490.KQ under 코스닥.
  Server.SetRoute("/api/company.json", {200, R"({"status":"000","corp_cls":"K"})"});
  const std::string Text = FindCompany("key", "카카오게임즈");
  EXPECT_EQ(
      Text.rfind("[회사 검색 결과] 카카오게임즈\r\n1. 카카오게임즈 (Kakao Games Corp.) — DART "
                 "고유번호 01359338, 종목코드 293490, 시장: 코스닥, 야후 심볼 293490.KQ",
                 0),
      0u)
      << Text;
  const std::string Preferred = FindCompany("key", "삼성전자우");
  EXPECT_NE(Preferred.find("삼성전자의 우선주로 보고"), std::string::npos) << Preferred;
  const std::string Twins = FindCompany("key", "대한전선");
  EXPECT_NE(Twins.find("같은 이름의 회사가 2곳"), std::string::npos) << Twins;
  EXPECT_NE(Twins.find("00990002, 종목코드 없음 (비상장 또는 상장폐지)"), std::string::npos)
      << Twins;
  EXPECT_NE(FindCompany("key", "없는회사").find("찾지 못했습니다"), std::string::npos);
}

TEST_F(CompanyStoreTest, DartToolsTakeANameAndSayWhichCompanyTheyUsed) {
  Server.SetRoute(
      "/api/fnlttSinglAcnt.json",
      {200,
       R"({"status":"000","list":[{"fs_div":"CFS","fs_nm":"연결재무제표",)"
       R"("account_nm":"영업이익","thstrm_nm":"제 29 기","thstrm_dt":"2023.01.01 ~ 2023.12.31",)"
       R"("thstrm_amount":"460,891,000,000","frmtrm_nm":"제 28 기","frmtrm_amount":"580,299,000,000",)"
       R"("bfefrm_nm":"제 27 기","bfefrm_amount":"594,919,000,000"}]})"});
  // Only the current term carries dates. The years shown for the two earlier terms are counted
  // back from 2023, giving 2022 and 2021.
  const std::string Text = GetDARTFinancialInfo("key", "카카오", "2023", "11011");
  EXPECT_EQ(
      Text,
      "[재무정보 조회 결과]\r\n회사: 카카오 (DART 고유번호 00258801, 종목코드 035720) · 2023년 "
      "사업보고서\r\n[연결재무제표]\r\n- 영업이익: 460,891,000,000원 (제 29 기 2023년)\r\n"
      "- 영업이익 전기: 580,299,000,000원 (제 28 기 2022년)\r\n- 영업이익 전전기: "
      "594,919,000,000원 (제 27 기 2021년)\r\n");
  EXPECT_NE(Server.LastRequest().Query.find("corp_code=00258801"), std::string::npos);

  // A near name is not taken for a company: the candidates come back instead.
  const std::string Near = GetDARTFinancialInfo("key", "카카오 뱅크", "2023", "11011");
  EXPECT_NE(Near.find("찾지 못했습니다"), std::string::npos) << Near;
  EXPECT_NE(Near.find("카카오(종목코드 035720, 고유번호 00258801)"), std::string::npos) << Near;

  // Unlike a near name, an exact name shared by two companies is still used: the listed one is
  // taken and the other is named in a note, so the reader can see the choice.
  const std::string Twins = GetDARTFinancialInfo("key", "대한전선", "2023", "11011");
  EXPECT_NE(Twins.find("회사: 대한전선 (DART 고유번호 00990001"), std::string::npos) << Twins;
  EXPECT_NE(Twins.find("※ 같은 이름의 다른 회사: 대한전선 (DART 고유번호 00990002, 비상장)"),
            std::string::npos)
      << Twins;
}

TEST_F(CompanyStoreTest, FullStatementsAreGroupedBoundedAndAskedFirst) {
  std::string List;
  // Each row ends in a comma so that rows can simply be appended; the last comma is removed before
  // the list is closed, since JSON does not allow it.
  auto Row = [](const char* Sj, const char* Id, const std::string& Name, const char* Amount) {
    return std::string(R"({"sj_div":")") + Sj + R"(","account_id":")" + Id + R"(","account_nm":")" +
           Name + R"(","thstrm_nm":"제 29 기","thstrm_amount":")" + Amount +
           R"(","frmtrm_nm":"제 28 기","frmtrm_amount":"1"},)";
  };
  // Cash flow is sent first and the balance sheet total after 400 filler rows, so neither the
  // section order nor the leading account can come from copying the input order.
  List += Row("CF", "ifrs-full_CashFlowsFromUsedInOperatingActivities", "영업활동현금흐름", "900");
  for (int I = 0; I < 400; ++I) List += Row("BS", "x", "기타자산" + std::to_string(I), "5");
  List += Row("IS", "dart_OperatingIncomeLoss", "영업이익", "460");
  List += Row("BS", "ifrs-full_Assets", "자산총계", "25000");
  List += Row("SCE", "x", "이익잉여금", "7");
  List.pop_back();
  Server.SetRoute("/api/fnlttSinglAcntAll.json",
                  {200, R"({"status":"000","message":"정상","list":[)" + List + "]}"});
  const std::string Text = GetDARTFullStatements("key", "035720", "2023", "11011", "");
  // size() counts bytes, and a Hangul syllable takes three in UTF-8, so the limit is reached with
  // far fewer characters than its number suggests.
  EXPECT_LE(Text.size(), kMaxStatementsText);
  EXPECT_NE(Server.LastRequest().Query.find("corp_code=00258801"), std::string::npos);
  // The last argument was empty, which asks for the consolidated statements.
  EXPECT_NE(Server.LastRequest().Query.find("fs_div=CFS"), std::string::npos);
  // 자산총계 must come ahead of 기타자산0 although it was sent after it. These rows have no dates, so 2023
  // comes from the requested year.
  const auto BS = Text.find(
      "[재무상태표]\r\n- 자산총계: 25000원 (제 29 기 2023년)\r\n- 자산총계 전기: 1원 (제 28 기 "
      "2022년)\r\n- 기타자산0: ");
  const auto IS = Text.find("[손익계산서]\r\n- 영업이익: 460원");
  const auto CF = Text.find("[현금흐름표]\r\n- 영업활동현금흐름: 900원");
  // These checks are fatal because npos is the largest size_t: a missing section would otherwise
  // pass as the right-hand side of the order comparisons.
  ASSERT_NE(BS, std::string::npos) << Text.substr(0, 600);
  ASSERT_NE(IS, std::string::npos);
  ASSERT_NE(CF, std::string::npos);
  EXPECT_LT(BS, IS);
  EXPECT_LT(IS, CF);
  EXPECT_NE(Text.find("※ 길이 제한으로 덜 찾는 계정"), std::string::npos);
}

// KRX with the directory behind it: names, market-suffixed codes, KOSDAQ, unknown codes.
class KrxDirectoryTest : public CompanyStoreTest {
 protected:
  TFakeHttpServer Krx;
  void SetUp() override {
    // The base runs first so that the folder, the DART address and the forgotten directory are in
    // place before KRX is added; TearDown undoes this in reverse.
    CompanyStoreTest::SetUp();
    setenv("KESTRILL_KRX_URL", Krx.BaseUrl().c_str(), 1);
    // The second row holds just a few fields, as a check that a row without the other values still
    // yields a price.
    Krx.SetRoute(
        "/svc/apis/sto/stk_bydd_trd",
        {200,
         R"({"OutBlock_1":[{"BAS_DD":"20240105","ISU_CD":"005930","ISU_NM":"삼성전자",)"
         R"("MKT_NM":"KOSPI","TDD_CLSPRC":"76,600","CMPPREVDD_PRC":"-100","FLUC_RT":"-0.13",)"
         R"("TDD_OPNPRC":"76,700","TDD_HGPRC":"77,100","TDD_LWPRC":"76,400",)"
         R"("ACC_TRDVOL":"11,304,316","ACC_TRDVAL":"866,302,000,000",)"
         R"("MKTCAP":"457,282,000,000,000","LIST_SHRS":"5,969,782,550"},)"
         R"({"BAS_DD":"20240105","ISU_CD":"005935","ISU_NM":"삼성전자우","TDD_CLSPRC":"62,000"}]})"});
    // KOSDAQ stocks are on a route of their own, so 247540 is found only if the search goes beyond
    // the first market.
    Krx.SetRoute(
        "/svc/apis/sto/ksq_bydd_trd",
        {200, R"({"OutBlock_1":[{"BAS_DD":"20240105","ISU_CD":"247540","ISU_NM":"에코프로비엠",)"
              R"("MKT_NM":"KOSDAQ","TDD_CLSPRC":"281,000"}]})"});
  }
  void TearDown() override {
    unsetenv("KESTRILL_KRX_URL");
    CompanyStoreTest::TearDown();
  }
};

TEST_F(KrxDirectoryTest, PriceRowsAreWholeAndFoundByNameOrCode) {
  EXPECT_EQ(
      GetKRXDailyPrice("krx", "005930", "20240105", "key"),
      "[삼성전자] 종가: 76,600원 (전일대비 -100원, 등락률: -0.13%), 거래량: 11,304,316주, "
      "시가: 76,700원, 고가: 77,100원, 저가: 76,400원, 거래대금: 866,302,000,000원, 시가총액: "
      "457,282,000,000,000원, 상장주식수: 5,969,782,550주, 종목코드: 005930, 시장: KOSPI, "
      "거래일: 20240105\r\n");
  struct TCase {
    const char* Asked;
    const char* Starts;
  };
  // "삼성전자우" must be matched against KRX's own names: the directory knows it only as a preferred
  // share of 삼성전자, which would lead to 76,600 instead of 62,000. "ECOPRO BM" is in no KRX row, so
  // the directory turns it into 247540 and the answer opens by saying which company was used.
  const TCase Cases[] = {
      {"005930.KS", "[삼성전자] 종가: 76,600원"},
      {"A005930", "[삼성전자] 종가: 76,600원"},
      {"삼성전자우", "[삼성전자우] 종가: 62,000원"},
      {"삼성 전자", "[삼성전자] 종가: 76,600원"},
      {"247540", "[에코프로비엠] 종가: 281,000원"},
      {"ECOPRO BM",
       "종목: 에코프로비엠 (DART 고유번호 01160363, 종목코드 247540)\r\n[에코프로비엠]"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Asked);
    const std::string Text = GetKRXDailyPrice("krx", C.Asked, "20240105", "key");
    EXPECT_EQ(Text.rfind(C.Starts, 0), 0u) << Text;
  }
  EXPECT_NE(GetKRXDailyPrice("krx", "247540", "20240105", "key").find("시장: KOSDAQ"),
            std::string::npos);
}

TEST_F(KrxDirectoryTest, AnUnknownStockAnswersWithTheClosestNames) {
  // The name is one syllable short of 카카오게임즈. A prefix match is too weak to quote a price for, so
  // it is offered as a suggestion only.
  const std::string Text = GetKRXDailyPrice("krx", "카카오게임", "20240105", "key");
  EXPECT_EQ(Text.rfind("KRX: 20240105 자료에 종목명 카카오게임인 종목이 없습니다.", 0), 0u) << Text;
  EXPECT_NE(Text.find("가까운 이름: 카카오게임즈(종목코드 293490, 고유번호 01359338)"),
            std::string::npos)
      << Text;
}
