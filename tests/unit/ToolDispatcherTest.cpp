#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "FakeAutomation.h"
#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "core/Clock.h"
#include "engine/ToolDispatcher.h"
#include "tools/YahooFinance.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// Keeps each call in arrival order, so a test can check both what was sent and that nothing was
// sent.
class TRecordingHost : public IToolHost {
 public:
  void ShowStatus(const std::string& AText) override { Statuses.push_back(AText); }
  void RunPageScript(const std::string& AScript) override { Scripts.push_back(AScript); }
  bool ConfirmCommand(const std::string& AQuestion) override {
    // Stored before the answer is given, so the wording of a refused question can be checked too.
    Questions.push_back(AQuestion);
    return Answer;
  }
  std::vector<std::string> Statuses, Scripts, Questions;
  // Refuses by default; a test that wants a command to run has to set this to true first.
  bool Answer = false;
};

// The labels the test's own time zone gives for Unix time ASeconds.
std::string Local(std::time_t ASeconds, const char* AFormat) {
  // The formats used here give at most 10 characters, as in 2026-01-26, so 32 bytes leave room for
  // the terminator.
  std::tm T{};
  LocalTimeOf(ASeconds, T);
  char Buf[32];
  std::strftime(Buf, sizeof(Buf), AFormat, &T);
  return Buf;
}

// The tools an agent iteration with AProvider offers under AConfig as it is now.
TOpenAPIToolManager Offered(const TConfig& AConfig, int AProvider = 1) {
  TOpenAPIToolManager Tools;
  BuildToolSet(Tools, AConfig, AProvider);
  return Tools;
}

class DispatcherTest : public ::testing::Test {
 protected:
  std::string Dir = MakeTempFolder();
  TConfig Config{Dir + "/Kestrill.Ini"};
  TRecordingHost Host;
  // As an iteration of ChatGPT runs it: offered what the settings register.
  std::string Run(const std::string& AName, const std::string& AArgs, int AProvider = 1) {
    return ExecuteLocalTool(AName, AArgs, Config, Host, Offered(Config, AProvider));
  }
};

}  // namespace

TEST(NormalizeDateText, DatesTimesStringsAndErrors) {
  // The three times are 604800 seconds (7 days) apart, so they fall on different local days and
  // must give date labels rather than hh:mm. Expected labels come from Local, which keeps the test
  // independent of the machine's time zone.
  const std::time_t A = 1769353200, B = 1769958000, C = 1770562800;
  const std::string Dates =
      "[" + Local(A, "%Y-%m-%d") + "," + Local(B, "%Y-%m-%d") + "," + Local(C, "%Y-%m-%d") + "]";
  EXPECT_EQ(NormalizeDateText("[1769353200, 1769958000, 1770562800]"), Dates);
  // The same list without brackets and with outer spaces must read the same.
  EXPECT_EQ(NormalizeDateText(" 1769353200, 1769958000, 1770562800 "), Dates);
  EXPECT_EQ(NormalizeDateText("[1769353200.9, 1769958000, 1770562800]"), Dates);  // truncated
  // Two times of one local day: hh:mm labels.
  std::tm Day{};
  // Means 2026-01-26 10:00 local time: tm_year counts from 1900 and tm_mon from 0. The -1 lets
  // mktime work out whether daylight saving applies.
  Day.tm_year = 126, Day.tm_mon = 0, Day.tm_mday = 26, Day.tm_hour = 10, Day.tm_isdst = -1;
  std::time_t Ten = std::mktime(&Day);
  EXPECT_EQ(NormalizeDateText("[" + std::to_string(Ten) + "," + std::to_string(Ten + 3600) + "]"),
            "[10:00,11:00]");
  EXPECT_EQ(NormalizeDateText(R"(["1월", "2월", "3월"])"), "[1월,2월,3월]");
  EXPECT_EQ(NormalizeDateText("[]"), "[]");
  EXPECT_EQ(NormalizeDateText(""), "[]");
  // Timestamps without a date (past year 9999 or before year 1) are bad elements too.
  for (const char* Bad :
       {"[1, {\"a\":1}]", "[true]", "[[1]]", "[null]", "[1e20]", "[-1e20]", "[253402300800]"}) {
    // Caught by hand instead of with EXPECT_THROW, because the message has to be compared as well
    // as the type.
    try {
      NormalizeDateText(Bad);
      ADD_FAILURE() << Bad;
    } catch (const EToolError& E) {
      EXPECT_STREQ(E.what(), "Unsupported value type") << Bad;
    }
  }
  EXPECT_THROW(NormalizeDateText("{\"a\": 1}"), EToolError);  // becomes "[{...}]": unsupported
  try {
    // Bare words are not JSON even inside brackets, so this fails at parsing and gets a different
    // message from a list with a bad element.
    NormalizeDateText("a, b");
    ADD_FAILURE();
  } catch (const EToolError& E) {
    EXPECT_STREQ(E.what(), "Invalid input format");
  }
}

TEST_F(DispatcherTest, UnknownNamesAndBadArguments) {
  Config.Write(keys::Command, true);  // offered: refused for their arguments alone
  Config.Write(keys::WebSearchKey, "tvly-1");
  for (auto [Name, Args] : std::vector<std::pair<std::string, std::string>>{
           {"Search_Web", R"({"query":"x"})"},
           {"nope", "{}"},
           {"search_web", "[1]"},
           {"search_web", "not json"},
           {"search_web", "{}"},
           {"search_web", R"({"query":["a"]})"},
           {"get_yahoo_finance", R"({"ticker":{"a":1}})"},
           {"execute_cmd", "{}"}})
    EXPECT_EQ(Run(Name, Args), kToolFailedText) << Name << " " << Args;
  EXPECT_TRUE(Host.Statuses.empty());
}

TEST_F(DispatcherTest, ChartScriptIsEscapedAndQueued) {
  EXPECT_EQ(Run("draw_stock_chart", R"({"timestamps":"[1,2]","prices":"[3,4]"})"),
            "차트 제목이 없어서 생성 실패");
  EXPECT_TRUE(Host.Scripts.empty());
  EXPECT_EQ(
      Run("draw_stock_chart",
          R"({"chartTitle":" 삼성전자 ","timestamps":"[\"a\",\"b\"]","prices":" [61400, 56200] "})"),
      "");
  ASSERT_EQ(Host.Scripts.size(), 1u);
  EXPECT_EQ(Host.Scripts[0], R"(appendChart("삼성전자", "[a,b]", "[61400, 56200]", "주가");)");
  EXPECT_EQ(BuildChartScript("a\"b\\c</script>", "[x]", "[1]"),
            R"(appendChart("a\"b\\c<\/script>", "[x]", "[1]", "주가");)");
  EXPECT_THROW(Run("draw_stock_chart", R"({"chartTitle":"t","timestamps":"[{}]"})"), EToolError);
}

TEST_F(DispatcherTest, CommandNeedsConsent) {
  Config.Write(keys::Command, true);
  Host.Answer = false;
  EXPECT_EQ(Run("execute_cmd", R"({"command":"echo hi"})"), kToolFailedText);
  ASSERT_EQ(Host.Questions.size(), 1u);
  EXPECT_EQ(Host.Questions[0],
            "AI 에이전트가 다음 명령을 실행하려고 합니다.\r\n\r\n명령어: echo "
            "hi\r\n\r\n허용하시겠습니까?");
  EXPECT_TRUE(Host.Statuses.empty());
  Host.Answer = true;
  EXPECT_EQ(Run("execute_cmd", R"({"command":"echo hi"})"), "hi\n");
  EXPECT_EQ(Host.Statuses, std::vector<std::string>{"💻 터미널 실행: echo hi"});
}

TEST(BoundToolResult, LongResultsAreCutOnACharacterWithANote) {
  EXPECT_EQ(BoundToolResult("짧은 결과"), "짧은 결과");
  // The loop ends at 307202 bytes: 2 for "ab" plus 102400 characters of 3 bytes each.
  std::string Long = "ab";
  while (Long.size() < 300 * 1024) Long += "가";  // 3-byte characters, not aligned to the cut
  std::string Cut = BoundToolResult(Long);
  // The note gives the size before cutting, in bytes, not the size of what was kept.
  const std::string Note = "\r\n\r\n[도구 결과가 너무 길어 앞부분 255KB만 전달합니다. 원래 크기: " +
                           std::to_string(Long.size()) + " 바이트]";
  // Guards the subtractions below, which are unsigned and would wrap if the result were shorter
  // than the note.
  ASSERT_GT(Cut.size(), Note.size());
  EXPECT_EQ(Cut.substr(Cut.size() - Note.size()), Note);
  std::string Kept = Cut.substr(0, Cut.size() - Note.size());
  EXPECT_LE(Kept.size(), kMaxToolResultBytes);
  EXPECT_EQ(Long.compare(0, Kept.size(), Kept), 0);
  // Whole characters add multiples of 3 to the 2 leading bytes, so any other remainder means a
  // character was split.
  EXPECT_EQ(Kept.size() % 3, 2u);  // "ab" and whole characters only
}

TEST_F(DispatcherTest, ArgumentsDefaultsAndStatusLines) {
  TFakeHttpServer Server;
  // One body serves every address in this test. It is an empty search result for the web search
  // and valid JSON of the wrong kind for the chart request.
  Server.SetDefault({200, R"({"results":[]})"});
  setenv("KESTRILL_TAVILY_URL", Server.BaseUrl().c_str(), 1);
  setenv("KESTRILL_YAHOO_CHART_URL", Server.BaseUrl().c_str(), 1);
  setenv("KESTRILL_YAHOO_SUMMARY_URL", Server.BaseUrl().c_str(), 1);
  setenv("KESTRILL_YAHOO_COOKIE_URL", Server.BaseUrl().c_str(), 1);
  Config.Write(keys::WebSearchKey, "tvly-1");

  // The query is a JSON number and must reach the service as the text "2026".
  EXPECT_EQ(Run("search_web", R"({"query":2026})"), "검색 결과가 없습니다.");
  EXPECT_EQ(Server.LastRequest().Body,
            R"({"api_key":"tvly-1","query":"2026","search_depth":"basic","include_answer":false})");
  EXPECT_EQ(Host.Statuses.back(), "🔍 웹 검색 중: \"2026\"");

  // An answer that is not a chart is refused instead of being handed to the model as prices.
  EXPECT_EQ(Run("get_yahoo_price", R"({"ticker":"005930.KS"})"),
            "야후 API 응답을 해석할 수 없습니다: 차트 데이터(JSON)가 아닙니다 (14 바이트).");
  EXPECT_EQ(Server.LastRequest().Path, "/v8/finance/chart/005930.KS");
  EXPECT_EQ(Server.LastRequest().Query, "range=1d&interval=1d");
  EXPECT_EQ(Host.Statuses.back(), "🔍 주식 정보 검색 중: \"005930.KS\"");

  ResetYahooSession();
  Run("get_financials", R"({"ticker":1234})");
  EXPECT_EQ(Server.LastRequest().Path, "/v10/finance/quoteSummary/1234");
  // rfind with position 0 is a starts-with test; the rest of the query is left unchecked.
  EXPECT_EQ(Server.LastRequest().Query.rfind("modules=incomeStatementHistoryQuarterly", 0), 0u);
  // The environment belongs to the whole process, so leftover values would point later tests at a
  // server that is gone. An ASSERT above would return early and skip this.
  for (const char* Var : {"KESTRILL_TAVILY_URL", "KESTRILL_YAHOO_CHART_URL",
                          "KESTRILL_YAHOO_SUMMARY_URL", "KESTRILL_YAHOO_COOKIE_URL"})
    unsetenv(Var);
}

TEST(ToolSet, OrderAndConditions) {
  std::string Dir = MakeTempFolder();
  TConfig Config(Dir + "/Kestrill.Ini");
  auto Names = [&](int AIndex, bool* ASearch = nullptr) {
    TOpenAPIToolManager M;
    BuildToolSet(M, Config, AIndex);
    if (ASearch) *ASearch = M.FEnableGeminiGoogleSearch;
    std::vector<std::string> Out;
    for (const auto& T : M.Tools()) Out.push_back(T.Name());
    return Out;
  };
  const std::vector<std::string> Base{"get_yahoo_price", "get_yahoo_finance", "get_financials",
                                      "draw_stock_chart"};
  bool Search = false;
  EXPECT_EQ(Names(1, &Search), Base);
  EXPECT_FALSE(Search);
  Config.WriteString("Tools", "Command", "true");  // a word reads as the default: off
  EXPECT_EQ(Names(1), Base);
  Config.Write(keys::Command, true);
  Config.Write(keys::WebSearchKey, "tvly");
  EXPECT_EQ(Names(1),
            (std::vector<std::string>{"execute_cmd", "get_yahoo_price", "get_yahoo_finance",
                                      "get_financials", "draw_stock_chart", "search_web"}));
  auto Gemini = Names(0, &Search);  // Gemini searches with its own tool
  EXPECT_EQ(std::count(Gemini.begin(), Gemini.end(), "search_web"), 0);
  EXPECT_TRUE(Search);

  Config.Write(keys::UseDaishin, true);
  Config.Write(keys::DARTKey, "dart");
  Config.Write(keys::KRXKey, "krx");
  EXPECT_EQ(Names(1), (std::vector<std::string>{
                          "execute_cmd", "get_yahoo_price", "get_yahoo_finance", "get_financials",
                          "draw_stock_chart", "search_web", "get_daishin_price",
                          "get_daishin_investor", "find_company", "get_dart_financials",
                          "get_dart_statements", "search_dart_disclosures", "get_dart_document",
                          "get_krx_price", "get_index_price"}));
  Config.Write(keys::UseDaishin, false);
  Config.Write(keys::DARTKey, "");
  // The directory still answers (with how to get a DART key) where only KRX is set up.
  auto OnlyKrx = Names(2);
  EXPECT_EQ(std::vector<std::string>(OnlyKrx.end() - 4, OnlyKrx.end()),
            (std::vector<std::string>{"search_web", "find_company", "get_krx_price",
                                      "get_index_price"}));
}

namespace {

// A host whose broker automation is a fake.
class TBrokerHost : public TRecordingHost {
 public:
  // Starter() returns a callable, and the second pair of parentheses runs it to get the session.
  // The caller owns that session, while Broker stays in the host and its log can be read after the
  // call.
  std::unique_ptr<IAutomationSession> StartBrokerAutomation() override {
    return Broker.Starter()();
  }
  TFakeAutomation Broker;
};

}  // namespace

TEST(Dispatcher, BrokerRowsReadCodesAndDays) {
  std::string Dir = MakeTempFolder();
  TConfig Config(Dir + "/Kestrill.Ini");
  Config.Write(keys::UseDaishin, true);
  const TOpenAPIToolManager Tools = Offered(Config);
  const std::pair<const char*, const char*> Refused[] = {
      {"get_daishin_price", R"({})"},
      {"get_daishin_investor", R"({"days":3})"},
  };
  for (auto [Tool, Args] : Refused) {
    TBrokerHost Host;
    EXPECT_EQ(ExecuteLocalTool(Tool, Args, Config, Host, Tools),
              std::string(Tool) == "get_daishin_price" ? "종목 코드를 전달받지 못했습니다."
                                                       : kToolFailedText);
    EXPECT_TRUE(Host.Broker.Log.empty()) << Tool;  // the implementation is not called
  }

  TBrokerHost Price;
  Price.Broker.Answers["CpUtil.CpCybos.IsConnect"] = std::int32_t{1};
  ExecuteLocalTool("get_daishin_price", R"({"stock_code":5930})", Config, Price, Tools);
  EXPECT_EQ(Price.Broker.Log[4], "DsCbo1.StockMst.SetInputValue(0, \"A5930\")");

  // days: an integer or the text of one; anything else is 1. Five rows are available.
  const std::pair<const char*, int> Days[] = {
      {"", 1},      {R"(,"days":3)", 3},    {R"(,"days":" 2 ")", 2},
      {R"(,"days":2.5)", 1}, {R"(,"days":"2.5")", 1}, {R"(,"days":"다섯")", 1},
      {R"(,"days":99999999999)", 1},
  };
  for (auto [Extra, Rows] : Days) {
    TBrokerHost Host;
    Host.Broker.Answers["CpUtil.CpCybos.IsConnect"] = std::int32_t{1};
    Host.Broker.Answers["CpSysDib.CpSvr7254.GetDibStatus"] = std::int32_t{0};
    Host.Broker.Answers["CpSysDib.CpSvr7254.GetHeaderValue(1)"] = std::int32_t{5};
    const std::string Result = ExecuteLocalTool(
        "get_daishin_investor", std::string(R"({"target_code":"005930")") + Extra + "}", Config,
        Host, Tools);
    EXPECT_EQ(std::count(Result.begin(), Result.end(), '\n'), 1 + Rows) << Extra;
  }
}

TEST_F(DispatcherTest, MarketRowsReadTheirKeysAndDefaults) {
  TFakeHttpServer Server;
  // One body answers both services: status is read from the disclosure side, and the empty
  // OutBlock_1 is a price list without rows.
  Server.SetDefault({200, R"({"status":"013","OutBlock_1":[]})"});
  setenv("KESTRILL_DART_URL", Server.BaseUrl().c_str(), 1);
  setenv("KESTRILL_KRX_URL", Server.BaseUrl().c_str(), 1);
  Config.Write(keys::DARTKey, "dart-key");
  Config.Write(keys::KRXKey, "krx-key");
  const std::string Today = Local(std::time(nullptr), "%Y%m%d");

  // The year is given as a number and sent as text; the report code was not given and is sent with
  // an empty value.
  Run("get_dart_financials", R"({"corp_code":"00126380","year":2023})");
  EXPECT_EQ(Server.LastRequest().Query,
            "crtfc_key=dart-key&corp_code=00126380&bsns_year=2023&reprt_code=");
  // A null keyword is accepted like a missing one and does not show up in the request.
  EXPECT_EQ(Run("search_dart_disclosures", R"({"corp_code":"00126380","keyword":null})"),
            "해당 기간에 조회된 공시 데이터가 없습니다.");
  EXPECT_EQ(Server.LastRequest().Query, "crtfc_key=dart-key&page_count=100&corp_code=00126380");

  Run("get_krx_price", R"({"stock_code":"005930"})");
  EXPECT_EQ(Server.LastRequest().Path, "/svc/apis/sto/stk_bydd_trd");
  // The stock code is not part of the request; only the day is sent, and it defaults to today in
  // local time.
  EXPECT_EQ(Server.LastRequest().Query, "basDd=" + Today + "&");
  EXPECT_EQ(Server.LastRequest().Header("AUTH_KEY"), "krx-key");
  // With no arguments the index name falls back to 코스피, sent as percent-encoded UTF-8.
  Run("get_index_price", "{}");
  EXPECT_EQ(Server.LastRequest().Query, "basDd=" + Today + "&idxNm=%EC%BD%94%EC%8A%A4%ED%94%BC");
  Run("get_index_price", R"({"index_name":"코스닥","date":"20240105"})");
  EXPECT_EQ(Server.LastRequest().Query, "basDd=20240105&idxNm=%EC%BD%94%EC%8A%A4%EB%8B%A5");
  EXPECT_TRUE(Host.Statuses.empty());  // these tools show no status line
  unsetenv("KESTRILL_DART_URL");
  unsetenv("KESTRILL_KRX_URL");
}

TEST_F(DispatcherTest, AToolTheIterationDidNotOfferNeverRuns) {
  // Each call is made once with its tool switched off (no request, no question, no status line,
  // the unknown-tool text) and once switched on, where it reaches its service.
  TFakeHttpServer Server;
  Server.SetDefault({200, R"({"results":[],"status":"013","OutBlock_1":[]})"});
  for (const char* Var : {"KESTRILL_TAVILY_URL", "KESTRILL_DART_URL", "KESTRILL_KRX_URL"})
    setenv(Var, Server.BaseUrl().c_str(), 1);
  const std::string Marker = Dir + "/ran";
  struct TCase {
    const char* Tool;
    std::string Args;
    std::function<void(bool)> Switch;  // the setting that offers the tool
    int Provider;
  };
  const TCase Cases[] = {
      {"execute_cmd", TJson{{"command", "echo x> \"" + Marker + "\""}}.dump(),
       [&](bool AOn) { Config.Write(keys::Command, AOn); }, 1},
      {"search_web", R"({"query":"삼성전자"})",
       [&](bool AOn) { Config.Write(keys::WebSearchKey, AOn ? "tvly-1" : ""); }, 1},
      {"get_dart_financials", R"({"corp_code":"00126380","year":"2023","report_code":"11011"})",
       [&](bool AOn) { Config.Write(keys::DARTKey, AOn ? "dart" : ""); }, 1},
      {"search_dart_disclosures", R"({"corp_code":"00126380"})",
       [&](bool AOn) { Config.Write(keys::DARTKey, AOn ? "dart" : ""); }, 1},
      {"get_krx_price", R"({"stock_code":"005930","date":"20240105"})",
       [&](bool AOn) { Config.Write(keys::KRXKey, AOn ? "krx" : ""); }, 1},
      {"get_index_price", R"({"index_name":"코스피","date":"20240105"})",
       [&](bool AOn) { Config.Write(keys::KRXKey, AOn ? "krx" : ""); }, 1},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Tool);
    Host = TRecordingHost();
    Host.Answer = true;  // the user would say yes: it must not be asked
    const std::size_t Requests = Server.RequestCount();
    C.Switch(false);
    EXPECT_EQ(Run(C.Tool, C.Args, C.Provider), kToolFailedText);
    EXPECT_EQ(Server.RequestCount(), Requests);
    EXPECT_TRUE(Host.Questions.empty());
    EXPECT_TRUE(Host.Statuses.empty());
    EXPECT_FALSE(std::filesystem::exists(Marker));
    C.Switch(true);
    EXPECT_NE(Run(C.Tool, C.Args, C.Provider), kToolFailedText);
    EXPECT_TRUE(Server.RequestCount() > Requests || std::filesystem::remove(Marker));
    C.Switch(false);
  }
  // Gemini searches with its own tool: a search_web call is not one it was offered.
  Config.Write(keys::WebSearchKey, "tvly-1");
  const std::size_t Requests = Server.RequestCount();
  EXPECT_EQ(Run("search_web", R"({"query":"x"})", 0), kToolFailedText);
  EXPECT_EQ(Server.RequestCount(), Requests);
  // Only the tools of the set handed over count, whatever the settings say.
  TOpenAPIToolManager Other;
  Other.AddTool("get_yahoo_price", "");
  EXPECT_EQ(ExecuteLocalTool("draw_stock_chart", R"({"chartTitle":"t"})", Config, Host, Other),
            kToolFailedText);
  EXPECT_TRUE(Host.Scripts.empty());
  for (const char* Var : {"KESTRILL_TAVILY_URL", "KESTRILL_DART_URL", "KESTRILL_KRX_URL"})
    unsetenv(Var);
}

TEST_F(DispatcherTest, TheCommandQuestionShowsWhatWillRun) {
  Config.Write(keys::Command, true);
  const std::string Spoof = "echo SPOOFED-RAN > spoof.txt #\r명령어: dir";
  EXPECT_EQ(Run("execute_cmd", TJson{{"command", Spoof}}.dump()), kToolFailedText);
  ASSERT_EQ(Host.Questions.size(), 1u);
  EXPECT_EQ(Host.Questions[0],
            "AI 에이전트가 다음 명령을 실행하려고 합니다.\r\n\r\n명령어: echo SPOOFED-RAN > "
            "spoof.txt #\\r명령어: dir\r\n\r\n허용하시겠습니까?");
  EXPECT_EQ(CommandQuestion("dir \xE2\x80\xAE"
                            "txt.exe\n"),
            "AI 에이전트가 다음 명령을 실행하려고 합니다.\r\n\r\n명령어: dir <U+202E>txt.exe\\n"
            "\r\n\r\n허용하시겠습니까?");
}
