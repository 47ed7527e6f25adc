// The figure check on its own thread: a chat handed over turn by turn, edited, redrawn and left,
// against a fresh check of the whole chat after every step.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "core/ChatTypes.h"
#include "engine/FigureMarks.h"
#include "engine/FigureWorker.h"

using namespace kestrill;

namespace {

TChatMessage ToolCall(const std::string& AId, const std::string& ATool, const std::string& AArgs) {
  TChatMessage M = CreateChatMessage(kRoleAssistant, "");
  M.HasToolCall = true;
  M.ToolCallId = AId;
  M.ToolName = ATool;
  M.ToolArgs = AArgs;
  return M;
}

TChatMessage ToolResult(const TChatMessage& ACall, const std::string& AText) {
  TChatMessage M = CreateChatMessage(kRoleTool, AText);
  M.HasToolCall = true;
  M.ToolCallId = ACall.ToolCallId;
  M.ToolName = ACall.ToolName;
  return M;
}

// The marks of every answer at AFrom or later, as a fresh check of the whole chat gives them.
std::map<std::string, std::string> Expected(const TChatHistory& AChat, std::size_t AFrom) {
  std::map<std::string, std::string> Out;
  for (const auto& [Index, Check] : CheckChat(AChat))
    if (Index >= AFrom)
      Out[AChat[Index].MsgID] = FiguresJson(Check.Checks) + "|" + FigureSummary(Check.Checks, Check.Unchecked);
  return Out;
}

class TDelivered {
 public:
  TFigureWorker::TDeliver For(std::uint64_t AChat) {
    return [this, AChat](std::vector<TFigureMarks> AMarks) {
      std::lock_guard L(FMutex);
      for (TFigureMarks& M : AMarks) FMarks[AChat][M.MsgID] = M.FiguresJson + "|" + M.Summary;
    };
  }
  std::map<std::string, std::string> Take(std::uint64_t AChat) {
    std::lock_guard L(FMutex);
    return std::exchange(FMarks[AChat], {});
  }

 private:
  std::mutex FMutex;
  std::map<std::uint64_t, std::map<std::string, std::string>> FMarks;
};

}  // namespace

// Seeded random steps against the worker: a turn (a question, calls and results, an answer),
// a result of an earlier turn changed, a turn removed, the chat drawn again or another chat
// opened. After each step the marks the worker delivered for the answers asked about are those
// of a fresh check of the whole chat, and nothing comes for a chat drawn again since.
TEST(FigureWorker, ATurnByTurnCheckMarksAsAFreshCheckOfTheChat) {
  const std::string Results[] = {
      "[삼성전자] 종가: 71500원 (전일대비 -500원, 등락률: -0.69%), 거래량: 12345678주\r\n",
      "[재무정보 조회 결과]\r\n[연결재무제표]\r\n- 매출액: 258,935,494,000,000원\r\n- 영업이익: 6,566,976,000,000원\r\n",
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":185.56},"indicators":{"quote":[{"close":[181.18,185.56]}]}}]}})",
      R"({"chart":{"result":[{"meta":{"regularMarketPrice":185.56},"indi)",  // cut
  };
  const std::string Answers[] = {
      "종가는 71,500원으로 500원 내렸습니다.", "2023년 매출액은 258조 9,355억 원, 영업이익은 6조 5,670억 원입니다.",
      "AAPL은 $185.56로 $181.18보다 2.4% 올랐습니다.", "약 80,900원 수준입니다.",
  };
  for (unsigned Seed = 1; Seed <= 20; ++Seed) {
    std::mt19937 Random(Seed);
    auto Pick = [&](std::size_t N) { return static_cast<std::size_t>(Random() % N); };
    TDelivered Delivered;
    TFigureWorker Worker;
    TChatHistory Chat;
    std::uint64_t Drawn = 1;
    std::size_t Marked = 0;
    for (int Step = 0; Step < 30; ++Step) {
      std::size_t From = Chat.size();
      const std::size_t Kind = Pick(10);
      if (Kind == 0 && !Chat.empty()) {
        // An earlier result changes (its turn run again, say): the index starts afresh.
        for (TChatMessage& M : Chat)
          if (M.Role == kRoleTool && Pick(2)) M.Text = Results[Pick(4)];
        From = 0;
      } else if (Kind == 1 && Chat.size() > 4) {
        Chat.erase(Chat.begin() + static_cast<std::ptrdiff_t>(Pick(Chat.size() / 2)), Chat.end() - 2);
        From = 0;
      } else if (Kind == 2) {
        ++Drawn;  // drawn again, or another chat opened
        if (Pick(2)) Chat.clear();
        From = 0;
      } else {
        Chat.push_back(CreateChatMessage(kRoleUser, "질문"));
        for (std::size_t Calls = Pick(3); Calls-- > 0;) {
          const TChatMessage Call = ToolCall(Pick(2) ? "call_" + std::to_string(Step * 10 + Calls) : "",
                                             Pick(2) ? "get_krx_price" : "get_yahoo_price",
                                             Pick(2) ? R"({"year":"2023"})" : R"({"date":"20240105"})");
          Chat.push_back(Call);
          if (Pick(5)) Chat.push_back(ToolResult(Call, Results[Pick(4)]));
        }
        Chat.push_back(CreateChatMessage(kRoleAssistant, Answers[Pick(4)]));
      }
      Worker.Check(Drawn, Chat, From, Delivered.For(Drawn));
      ASSERT_TRUE(Worker.WaitIdle(std::chrono::seconds(30)));
      const auto Marks = Delivered.Take(Drawn);
      ASSERT_EQ(Marks, Expected(Chat, From)) << "seed " << Seed << ", step " << Step;
      Marked += Marks.size();
      for (std::uint64_t Earlier = 1; Earlier < Drawn; ++Earlier)
        ASSERT_TRUE(Delivered.Take(Earlier).empty()) << "seed " << Seed << ", step " << Step;
    }
    EXPECT_GT(Marked, 5u) << "seed " << Seed;
  }
}

// The count line names each status, and leaves out those no figure has.
TEST(FigureMarks, SummaryCountsEachStatus) {
  auto Of = [](std::initializer_list<TFigureStatus> AStatuses) {
    std::vector<TFigureCheck> Checks;
    for (TFigureStatus S : AStatuses) Checks.push_back({.Status = S});
    return FigureSummary(Checks);
  };
  using enum TFigureStatus;
  EXPECT_EQ(Of({Backed}), "수치 확인: 1개 중 1개 일치");
  EXPECT_EQ(Of({Backed, Derived, Derived, Uncheckable, Unbacked}),
            "수치 확인: 5개 중 3개 일치(계산 2개) · 1개 확인 불가 · 1개 확인 안 됨");
  EXPECT_EQ(Of({Uncheckable}), "수치 확인: 1개 중 0개 일치 · 1개 확인 불가");
  EXPECT_EQ(Of({}), "");
}
