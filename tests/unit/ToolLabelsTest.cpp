#include <gtest/gtest.h>

#include <string>

#include "TestEnv.h"
#include "engine/ChartLegend.h"
#include "engine/ToolDispatcher.h"
#include "engine/ToolLabels.h"

using namespace kestrill;

namespace {

bool HasHangul(const std::string& AText) {
  // U+AC00..U+D7A3 in UTF-8 starts with 0xEA..0xED.
  for (unsigned char C : AText)
    if (C >= 0xEA && C <= 0xED) return true;
  return false;
}

}  // namespace

// Every tool the program can offer, with every setting on, is named to the reader in Korean: a
// tool added later without a label shows up here.
TEST(ToolLabels, EveryToolTheProgramOffersHasAKoreanLabelAndTooltip) {
  const std::string Dir = kestrill::testing::MakeTempFolder();
  TConfig Config(Dir + "/Kestrill.Ini");
  Config.Write(keys::Command, true);
  Config.Write(keys::WebSearchKey, "tvly");
  Config.Write(keys::UseDaishin, true);
  Config.Write(keys::DARTKey, "dart");
  Config.Write(keys::KRXKey, "krx");
  TOpenAPIToolManager M;
  BuildToolSet(M, Config, 1);
  ASSERT_GE(M.Tools().size(), 15u);
  for (const auto& T : M.Tools()) {
    const TToolLabel L = LabelOfTool(T.Name());
    EXPECT_NE(L.Label, T.Name());
    EXPECT_TRUE(HasHangul(L.Label) && HasHangul(L.Detail)) << T.Name() << ": " << L.Label;
    EXPECT_EQ(ToolLabel(T.Name()), L.Label);
  }
}

TEST(ToolLabels, ServerToolsByServerAndTitleOthersAsTheyAre) {
  struct TCase {
    const char* Name;
    const char* Server;
    const char* Title;
    const char* Label;
    const char* Detail;
  } Cases[] = {
      {"everything__echo", "", "", "everything · echo", "MCP 서버 everything의 도구 echo"},
      {"everything__echo", "everything", "Echo Tool", "everything · Echo Tool",
       "MCP 서버 everything의 도구 Echo Tool"},
      // The running server's own name, though the exposed one had to change it.
      {"my_dart__get_x", "my.dart", "공시 원문", "my.dart · 공시 원문",
       "MCP 서버 my.dart의 도구 공시 원문"},
      {"a__b__c", "", "", "a · b__c", "MCP 서버 a의 도구 b__c"},
      {"new_tool", "", "", "new_tool", "new_tool"},
      {"__x", "", "", "__x", "__x"},
      {"x__", "", "", "x__", "x__"},
      {"", "", "", "", ""},
      {"get_krx_price", "s", "t", "KRX 시세", "KRX 주식 일별 시세"},  // ours first
      // What a server says is shown, never obeyed: no escape, no line break, no bracket that
      // would end a tool line's name, no reordering mark. Long ones are cut (below).
      {"h__t", "h", "t\x1b[2K\r\xE2\x80\xAE도구]", "h · t\\x1b(2K\\r<U+202E>도구)",
       "MCP 서버 h의 도구 t\\x1b(2K\\r<U+202E>도구)"},
  };
  for (const TCase& C : Cases) {
    const TToolLabel L = LabelOfTool(C.Name, C.Server, C.Title);
    EXPECT_EQ(L.Label, C.Label) << C.Name;
    EXPECT_EQ(L.Detail, C.Detail) << C.Name;
  }
  // A tool line's name stays within the 80 UTF-16 units the page reads as one: 24 for the
  // server, 48 for the title, each cut with an ellipsis (a character past U+FFFF is two).
  auto Times = [](int N, const std::string& A) {
    std::string Out;
    for (int I = 0; I < N; ++I) Out += A;
    return Out;
  };
  EXPECT_EQ(LabelOfTool("h__t", "h", Times(48, "가")).Label, "h · " + Times(48, "가"));
  EXPECT_EQ(LabelOfTool("h__t", "h", Times(49, "가")).Label, "h · " + Times(47, "가") + "…");
  EXPECT_EQ(LabelOfTool("h__t", Times(30, "s"), Times(30, "😀")).Label,
            Times(23, "s") + "… · " + Times(23, "😀") + "…");
}

TEST(ChartLegend, SaysWhatTheLineIs) {
  const std::pair<const char*, const char*> Cases[] = {
      {"삼성전자 최근 한 달 주가", "주가"},
      {"", "주가"},
      {"코스피 지수 추이", "코스피 지수"},
      {"KOSPI 1년", "코스피 지수"},
      {"Kosdaq daily", "코스닥 지수"},
      {"코스피200 선물", "코스피200 지수"},
      {"S&P 500 5년", "S&P 500 지수"},
      {"나스닥 종합", "나스닥 지수"},
      {"다우기술 주가", "주가"},  // a company, not the Dow
      {"^KS11 1개월", "^KS11"},
      {"삼성전자(005930.KS) 종가", "005930.KS"},
      {"AAPL 주가", "AAPL"},
      {"Apple (AAPL) close", "AAPL"},
      {"BRK.B price", "BRK.B"},
      {"SK하이닉스 주가", "주가"},  // letters inside a Korean name are no symbol
      {"LG에너지솔루션 6개월", "주가"},
      {"삼성전자 202401~202406", "주가"},  // six digits alone are a month
      {"삼성전자 USD 환산", "주가"},
      {"업종 지수 비교", "지수"},
      {"Semiconductor index", "지수"},
      {"TSLA.", "TSLA"},
  };
  for (const auto& [Title, Label] : Cases) EXPECT_EQ(ChartSeriesLabel(Title), Label) << Title;
}
