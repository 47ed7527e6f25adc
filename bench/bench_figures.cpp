// Checking a 5,000-character agent answer against 1 MB of tool results: a long Yahoo chart JSON,
// DART statements, KRX index days and Yahoo summaries, indexed and checked as after each answer.
// Then the shapes that once froze the window: a 12,000-day chart cut at the tool result limit
// (no longer JSON, one text line), a one-line megabyte answer of 100,000 numbers, 20,000
// approximate figures against 530,000 values of another year, and a 10-turn chat of such charts
// opened in the controller (the time its UI thread spends, and when the marks have landed) and
// exported.
// Run: build/release/bench/kestrill_bench_figures --benchmark_repetitions=5
//      --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "FakeShell.h"
#include "RecordingView.h"
#include "ShortRun.h"
#include "TestEnv.h"
#include "core/ChatTypes.h"
#include "core/Config.h"
#include "core/FileIO.h"
#include "engine/ChatController.h"
#include "engine/ChatExport.h"
#include "engine/ToolDispatcher.h"
#include "figures/FigureCheck.h"
#include "storage/HistoryFile.h"

using namespace kestrill;

namespace {

// Fixed-point text with ADecimals places and no grouping: Number(148.5, 2) gives "148.50". Output
// beyond 63 characters would be cut off.
std::string Number(double AValue, int ADecimals) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof(Buffer), "%.*f", ADecimals, AValue);
  return Buffer;
}

// Ten thousand trading days of one ticker (about 800 KB).
std::string ChartJson(int ADays) {
  std::string Time, Open, High, Low, Close, Volume;
  double Price = 150;
  for (int I = 0; I < ADays; ++I) {
    const std::string Sep = I ? "," : "";
    // A repeatable walk without a random generator: each day moves the price by -1% to +1%. Day 0
    // gives (0 - 100) / 10000, so 150 becomes 148.50; day 1 gives (80 - 100) / 10000, or -0.2%.
    // Every 201 days the steps run through the whole range once, which keeps the price from
    // running away.
    Price *= 1 + ((I * 7919) % 201 - 100) / 10000.0;
    // One day is 86,400 seconds. The sum is an int and fits for the 10,000 days used here, but
    // would overflow at a little over 12,000.
    Time += Sep + std::to_string(1104537600 + I * 86400);
    Open += Sep + Number(Price * 0.997, 2);
    High += Sep + Number(Price * 1.012, 2);
    Low += Sep + Number(Price * 0.988, 2);
    Close += Sep + Number(Price, 2);
    Volume += Sep + std::to_string(50000000 + (I * 104729) % 40000000);
  }
  return R"({"chart":{"result":[{"meta":{"currency":"USD","symbol":"AAPL","regularMarketPrice":)" +
         Number(Price, 2) + R"(,"chartPreviousClose":150.0},"timestamp":[)" + Time +
         R"(],"indicators":{"quote":[{"open":[)" + Open + "],\"high\":[" + High + "],\"low\":[" + Low +
         "],\"close\":[" + Close + "],\"volume\":[" + Volume + "]}]}}],\"error\":null}}";
}

// Amounts grow by 3% of the 2015 base with each year, so results for different years hold
// different figures: 2018 is scaled by 1.09.
std::string DartResult(int AYear) {
  const double Scale = 1 + (AYear - 2015) * 0.03;
  auto Line = [&](const char* AName, double AValue) {
    std::string Digits = Number(AValue * Scale, 0), Grouped;
    for (std::size_t I = 0; I < Digits.size(); ++I) {
      if (I && (Digits.size() - I) % 3 == 0) Grouped += ',';
      Grouped += Digits[I];
    }
    return std::string("- ") + AName + ": " + Grouped + "원\r\n";
  };
  std::string Out = "[재무정보 조회 결과]\r\n[연결재무제표]\r\n";
  for (int Statement = 0; Statement < 2; ++Statement) {
    // The second section repeats the same account names at 66% of the amounts, so one name stands
    // for two different values within a single result.
    const double S = Statement ? 0.66 : 1.0;
    if (Statement) Out += "[재무제표]\r\n";
    Out += Line("유동자산", 195936557e6 * S) + Line("자산총계", 455905980e6 * S) +
           Line("부채총계", 92228115e6 * S) + Line("자본총계", 363677865e6 * S) +
           Line("매출액", 258935494e6 * S) + Line("영업이익", 6566976e6 * S) +
           Line("당기순이익(손실)", 15487100e6 * S);
  }
  return Out;
}

// Sixty index lines for one day. ADay shifts the closing values and volumes, so that days differ,
// while the changes and rates stay the same: row 0 closes at 2501.00 for day 1 and 2502.00 for day
// 2.
std::string KrxIndexDay(int ADay) {
  std::string Out;
  for (int Row = 0; Row < 60; ++Row)
    Out += "[지수: 코스피 " + std::to_string(Row * 10) + "] 마감: " + Number(2500 + Row * 3.7 + ADay, 2) +
           "pt (전일대비 " + Number(-9.19 + Row * 0.3, 2) + "pt, 등락률: " + Number(-0.36 + Row * 0.01, 2) +
           "%), 거래량: " + std::to_string(419337000 + Row * 1000 + ADay) + "\r\n";
  return Out;
}

// Appends the request and then its result. Keep them adjacent and in this order: Conversation
// measures the result through H.back(), and BM_IndexToolResults takes the arguments from the
// message just before it.
void AddTool(TChatHistory& AHistory, const std::string& AName, const std::string& AArgs, const std::string& AText) {
  TChatMessage Call = CreateChatMessage(kRoleAssistant, "");
  Call.HasToolCall = true;
  Call.ToolName = AName;
  Call.ToolArgs = AArgs;
  TChatMessage Result = CreateChatMessage(kRoleTool, AText);
  Result.HasToolCall = true;
  Result.ToolName = AName;
  AHistory.push_back(Call);
  AHistory.push_back(Result);
}

// About 5,000 characters of answer: tables, lists and sentences with right and wrong figures.
std::string Answer() {
  const std::string Paragraphs[] = {
      "## 삼성전자 2023년 실적 (연결 기준)\n\n- 매출액: 258조 9,355억 원 (전년 대비 14.3% 감소)\n"
      "- 영업이익: 6조 5,670억 원\n- 당기순이익: 약 15.5조 원\n- 영업이익률: 2.5%\n- 부채비율: 25.4%\n\n",
      "| 항목 | 2023년 | 2022년 | 증감률 |\n|---|---|---|---|\n| 매출액 | 258.9조 원 | 302.2조 원 | -14.3% |\n"
      "| 영업이익 | 6.57조 원 | 43.38조 원 | -84.9% |\n\n",
      "1월 5일 코스피는 2,578.08포인트로 마감해 전일보다 9.19포인트(0.36%) 내렸고, 거래량은 약 4억 1,934만 주였습니다. "
      "코스피 200 지수는 346.96pt로 1.2포인트 하락했습니다.\n\n",
      "AAPL의 최근 종가는 $185.56로 직전 거래일 종가 $181.18보다 2.4% 올랐습니다. 52주 최고가는 $199.62, 최저가는 "
      "$164.08입니다. 최근 거래량은 약 5,914만 주이며 시가총액은 약 2.9조 달러, PER은 28.5배입니다.\n\n",
      "Microsoft trades at about $375 (last $374.69). Revenue is $227.58 billion and operating income $88.52B, "
      "an operating margin of 44.59%; net margin is 36.27%. Forward P/E is 31.2x.\n\n",
  };
  // Each round's figures differ from the others' (a digit turned), most of them backed by
  // nothing: open figures are the costly ones, as every pair is tried against them.
  std::string Out;
  // Counts characters, not bytes, as a Korean syllable takes three bytes in UTF-8. The loop stops
  // after the paragraph that reaches 5,000, so the answer runs slightly over.
  std::size_t Characters = 0;
  for (int I = 0; Characters < 5000; ++I) {
    std::string P = Paragraphs[I % 5];
    // Turns each 5 and 8 forward by the round number I / 5. Round 0 leaves 258 as it is, round 1
    // makes it 269 and round 2 makes it 270. Bytes of Korean text are all 0x80 or above, so they
    // cannot match a digit.
    for (char& C : P)
      if (C == '5' || C == '8') C = static_cast<char>('0' + (C - '0' + I / 5) % 10);
    Out += P;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, which leaves one
    // count per character.
    for (unsigned char C : P) Characters += (C & 0xC0) != 0x80;
  }
  return Out;
}

const TChatHistory& Conversation() {
  // Built on first use and then shared by all three benchmarks, each of which fetches it before
  // its timed loop.
  static const TChatHistory History = [] {
    TChatHistory H{CreateChatMessage(kRoleUser, "삼성전자, 코스피, 애플, 마이크로소프트를 정리해 줘")};
    AddTool(H, "get_yahoo_price", R"({"ticker":"AAPL","date_range":"max"})", ChartJson(10000));
    std::size_t Bytes = H.back().Text.size();
    // Adds results until their text reaches 1 MiB, the chart included. Request messages and
    // arguments do not count towards it.
    for (int I = 0; Bytes < (std::size_t{1} << 20); ++I) {
      if (I % 3 == 0) AddTool(H, "get_dart_financials", "{\"year\":\"" + std::to_string(2015 + I % 9) + "\"}",
                              DartResult(2015 + I % 9));
      else AddTool(H, "get_index_price", R"({"index_name":"코스피","date":"20240105"})", KrxIndexDay(I));
      Bytes += H.back().Text.size();
    }
    H.push_back(CreateChatMessage(kRoleAssistant, Answer()));
    return H;
  }();
  return History;
}

// What the engine runs after an answer: index every tool result, then check.
void BM_CheckAnswer(benchmark::State& State) {
  const TChatHistory& H = Conversation();
  std::size_t Figures = 0;
  for (auto _ : State) {
    // The answer is the last message, which Conversation appends after all tool results.
    auto Checks = CheckAnswer(H, H.size() - 1);
    Figures = Checks.size();
    benchmark::DoNotOptimize(Checks);
  }
  std::size_t Bytes = 0;
  for (const TChatMessage& M : H)
    if (M.Role == kRoleTool) Bytes += M.Text.size();
  State.counters["tool_bytes"] = static_cast<double>(Bytes);
  State.counters["figures"] = static_cast<double>(Figures);
}
BENCHMARK(BM_CheckAnswer)->Unit(benchmark::kMillisecond);

// The check alone, over an index built once.
void BM_CheckFigures(benchmark::State& State) {
  const TChatHistory& H = Conversation();
  TValueIndex Index;
  // I + 1 < H.size() leaves out the answer itself, so its figures cannot serve as their own
  // evidence.
  for (std::size_t I = 0; I + 1 < H.size(); ++I)
    if (H[I].Role == kRoleTool) Index.Add(I, H[I].ToolName, H[I].Text);
  for (auto _ : State) benchmark::DoNotOptimize(CheckFigures(H.back().Text, Index));
  State.counters["values"] = static_cast<double>(Index.Values().size());
}
BENCHMARK(BM_CheckFigures)->Unit(benchmark::kMillisecond);

// Indexing the tool results alone.
void BM_IndexToolResults(benchmark::State& State) {
  const TChatHistory& H = Conversation();
  for (auto _ : State) {
    // A new index in each pass, so that every pass pays for the full build instead of adding to a
    // filled one.
    TValueIndex Index;
    for (std::size_t I = 0; I + 1 < H.size(); ++I)
      if (H[I].Role == kRoleTool) Index.Add(I, H[I].ToolName, H[I].Text, H[I > 0 ? I - 1 : 0].ToolArgs);
    benchmark::DoNotOptimize(Index);
  }
}
BENCHMARK(BM_IndexToolResults)->Unit(benchmark::kMillisecond);

// ---- the shapes that froze the window ----

bool Short() { return bench::ShortRun(); }

// get_yahoo_price with range "max": about 12,000 days, cut at the tool result limit.
const std::string& CutChart() {
  static const std::string Text = BoundToolResult(ChartJson(Short() ? 3000 : 12000));
  return Text;
}

void BM_IndexCutChart(benchmark::State& State) {
  std::size_t Values = 0;
  for (auto _ : State) {
    TValueIndex Index;
    Index.Add(2, "get_yahoo_price", CutChart(), R"({"ticker":"AAPL","date_range":"max"})");
    Values = Index.Values().size();
    benchmark::DoNotOptimize(Index);
  }
  State.counters["bytes"] = static_cast<double>(CutChart().size());
  State.counters["values"] = static_cast<double>(Values);
}
BENCHMARK(BM_IndexCutChart)->Unit(benchmark::kMillisecond);

// One line of a megabyte with 100,000 numbers ("12,345원, ..."), checked against a DART statement.
void BM_OneLineAnswer(benchmark::State& State) {
  const std::size_t Count = Short() ? 10000 : 100000;
  std::string Answer;
  for (std::size_t I = 0; I < Count; ++I) {
    const unsigned V = 10000 + static_cast<unsigned>(I * 7 % 90000);
    char Figure[32];
    std::snprintf(Figure, sizeof(Figure), "%u,%03u원, ", V / 1000, V % 1000);
    Answer += Figure;
  }
  TValueIndex Index;
  Index.Add(2, "get_dart_financials", DartResult(2023), R"({"year":"2023"})");
  std::size_t Checked = 0;
  for (auto _ : State) {
    TAnswerCheck C = CheckAnswerFigures(Answer, Index);
    Checked = C.Checks.size();
    benchmark::DoNotOptimize(C);
  }
  State.counters["bytes"] = static_cast<double>(Answer.size());
  State.counters["checked"] = static_cast<double>(Checked);
}
BENCHMARK(BM_OneLineAnswer)->Unit(benchmark::kMillisecond);

// 20,000 approximate figures of 2023 against 530,000 values of 2020, all between 1,000 and
// 1,040: every value falls in every figure's interval, and none agrees with its year.
void BM_ApproximateOtherYear(benchmark::State& State) {
  const std::size_t Figures = Short() ? 2000 : 20000, Values = Short() ? 53000 : 530000;
  std::string Answer = "## 2023년 실적\n\n";
  for (std::size_t I = 0; I < Figures; ++I)
    Answer += "- 약 " + Number(1000 + I * 0.002, 3) + "원\n";
  TValueIndex Index;
  const std::size_t PerResult = 50000;
  for (std::size_t Message = 0, Done = 0; Done < Values; ++Message) {
    std::string Json = "{\"values\":[";
    for (std::size_t I = 0; I < PerResult && Done < Values; ++I, ++Done)
      Json += (I ? "," : "") + Number(1000 + static_cast<double>(Done * 7919 % 40000) / 1000, 3);
    Json += "]}";
    Index.Add(2 * Message + 2, "get_yahoo_price", Json, R"({"date":"20200105"})");
  }
  std::size_t Checked = 0;
  for (auto _ : State) {
    TAnswerCheck C = CheckAnswerFigures(Answer, Index);
    Checked = C.Checks.size();
    benchmark::DoNotOptimize(C);
  }
  State.counters["values"] = static_cast<double>(Index.Values().size());
  State.counters["checked"] = static_cast<double>(Checked);
}
BENCHMARK(BM_ApproximateOtherYear)->Unit(benchmark::kMillisecond);

// Ten turns, each a cut 12,000-day chart and a 5,000-character answer.
const TChatHistory& TenTurnChat() {
  static const TChatHistory History = [] {
    TChatHistory H;
    for (int Turn = 0; Turn < 10; ++Turn) {
      H.push_back(CreateChatMessage(kRoleUser, "AAPL 전체 기간 주가를 정리해 줘"));
      TChatMessage Call = CreateChatMessage(kRoleAssistant, "");
      Call.HasToolCall = true;
      Call.ToolCallId = "call_" + std::to_string(Turn);
      Call.ToolName = "get_yahoo_price";
      Call.ToolArgs = R"({"ticker":"AAPL","date_range":"max"})";
      TChatMessage Result = CreateChatMessage(kRoleTool, CutChart());
      Result.HasToolCall = true;
      Result.ToolCallId = Call.ToolCallId;
      Result.ToolName = Call.ToolName;
      H.push_back(Call);
      H.push_back(Result);
      H.push_back(CreateChatMessage(kRoleAssistant, Answer()));
    }
    return H;
  }();
  return History;
}

// The chat opened from its file in the controller: the time the UI thread is held (reading,
// drawing, handing the figure check over), then, apart, the time until every mark has landed.
void BM_OpenTenTurnChat(benchmark::State& State) {
  using namespace kestrill::testing;
  const std::string Home = UseFreshDataFolder();
  const std::string File = Home + "/Documents/Kestrill/20260101000000.json";
  WriteFileAtomic(File, FormatHistoryFile(TenTurnChat()));
  TConfig Config(Home + "/Kestrill.Ini");
  TRecordingView View;
  TFakeQueue Queue;
  TFakeDialogs Dialogs;
  TFakeControls Controls;
  TChatController Controller(Config, View, Queue, Dialogs, Controls);
  Controller.FormCreate();
  Controller.ChatWebBrowserDidFinishLoad();
  double UiSeconds = 0, MarksSeconds = 0;
  std::size_t Marks = 0;
  for (auto _ : State) {
    View.Scripts.clear();
    const auto Start = std::chrono::steady_clock::now();
    Controller.OpenChat(File, "AAPL");
    const auto Opened = std::chrono::steady_clock::now();
    if (!Controller.SettleFigures(std::chrono::minutes(5)) || !Queue.RunNext(1000)) {
      State.SkipWithError("the figure marks never landed");
      break;
    }
    const auto Marked = std::chrono::steady_clock::now();
    UiSeconds += std::chrono::duration<double>(Opened - Start).count();
    MarksSeconds += std::chrono::duration<double>(Marked - Start).count();
    State.SetIterationTime(std::chrono::duration<double>(Opened - Start).count());
    Marks = 0;
    for (const std::string& S : View.Scripts) Marks += S.rfind("markFigures(", 0) == 0;
  }
  const double Runs =
      static_cast<double>(std::max<benchmark::IterationCount>(State.iterations(), 1));
  State.counters["ui_ms"] = UiSeconds * 1000 / Runs;
  State.counters["marked_ms"] = MarksSeconds * 1000 / Runs;
  State.counters["answers_marked"] = static_cast<double>(Marks);
}
BENCHMARK(BM_OpenTenTurnChat)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExportTenTurnChat(benchmark::State& State) {
  const TChatHistory& H = TenTurnChat();
  std::size_t Bytes = 0;
  for (auto _ : State) {
    const std::string Markdown = ExportChatMarkdown(H, "AAPL");
    const std::string Html = ExportChatHtml(H, "AAPL");
    Bytes = Markdown.size() + Html.size();
    benchmark::DoNotOptimize(Bytes);
  }
  State.counters["bytes"] = static_cast<double>(Bytes);
}
BENCHMARK(BM_ExportTenTurnChat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
