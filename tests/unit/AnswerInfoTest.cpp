// The line under each answer: which model wrote it, its tool calls and time, its tokens; kept
// for this run in memory and for saved chats in a side file the chat never needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "FakeHttpServer.h"
#include "FakeShell.h"
#include "RecordingView.h"
#include "TestEnv.h"
#include "core/FileIO.h"
#include "engine/ChatController.h"
#include "storage/AnswerInfo.h"
#include "view/PageText.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

const std::string kChart =
    R"({"chart":{"result":[{"meta":{"symbol":"005930.KS","regularMarketPrice":80500}}],"error":null}})";

class AnswerInfoTest : public ::testing::Test {
 protected:
  std::string Dir = UseFreshDataFolder();
  TConfig Config{Dir + "/Kestrill.Ini"};
  TFakeHttpServer Provider, Yahoo;
  TRecordingView View;
  TFakeQueue Queue;
  TFakeDialogs Dialogs;
  TFakeControls Controls;
  std::unique_ptr<TChatController> Controller;

  void SetUp() override {
    setenv("TMPDIR", Dir.c_str(), 1);
    setenv("KESTRILL_OPENAI_URL", Provider.BaseUrl().c_str(), 1);
    setenv("KESTRILL_YAHOO_CHART_URL", Yahoo.BaseUrl().c_str(), 1);
    Yahoo.SetRoute("/v8/finance/chart/005930.KS", {200, kChart});
    Config.Write(keys::OpenAIKey, "key");
    Config.Write(keys::OpenAIModel, "gpt-test");
    Controls.Provider = 1;
    Dialogs.NextAnswer = true;  // deletions are confirmed
    Start();
  }
  void TearDown() override {
    Controller.reset();
    for (const char* Var : {"TMPDIR", "KESTRILL_OPENAI_URL", "KESTRILL_YAHOO_CHART_URL"})
      unsetenv(Var);
  }
  void Start() {
    Controller.reset();
    Controller = std::make_unique<TChatController>(Config, View, Queue, Dialogs, Controls);
    Controller->ChatWebBrowserDidFinishLoad();
  }
  void Turn(const std::string& APrompt) {
    Controls.Prompt = APrompt;
    Controller->btnSendClick();
    while (!Controls.Send)
      if (!Queue.RunNext()) FAIL() << "the turn did not end";
  }
  std::string InfoScript(const std::string& AId, const std::string& ALine) {
    return "setAnswerInfo(" + EscapeForJS(AId) + ", " + EscapeForJS(ALine) + ");";
  }
  bool Shown(const std::string& AScript) {
    return std::find(View.Scripts.begin(), View.Scripts.end(), AScript) != View.Scripts.end();
  }
  std::string ChatPath() { return Controller->Files().Resolve(Controller->ChatFileName()); }
};

}  // namespace

TEST_F(AnswerInfoTest, EachModeSaysWhoAnsweredAndWhatItCostAndAReopenedChatSaysItAgain) {
  // Chatbot: one request, its tokens.
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"첫 답"}}],
                           "usage":{"prompt_tokens":1200,"completion_tokens":34}})"});
  Turn("첫 질문");
  const std::string First = Controller->ChatHistory().back().MsgID;
  const std::string FirstLine = "ChatGPT · gpt-test · 입력 1,200 / 출력 34 토큰";
  EXPECT_TRUE(Shown(InfoScript(First, FirstLine)));

  // Agent: a tool call, then the answer; the line sums both requests and counts the call.
  Controls.Mode = 1;
  Provider.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\",\"date_range\":\"5d\",\"interval\":\"1d\"}"}}]}}],
           "usage":{"prompt_tokens":1000,"completion_tokens":20}})"});
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"둘째 답"}}],
                           "usage":{"prompt_tokens":1500,"completion_tokens":80}})"});
  Turn("둘째 질문");
  const TChatMessage& Answer = Controller->ChatHistory().back();
  ASSERT_EQ(Answer.Text, "둘째 답");
  const std::string Second = Answer.MsgID;
  std::string SecondLine;
  for (const std::string& S : View.Scripts)
    if (S.rfind("setAnswerInfo(" + EscapeForJS(Second), 0) == 0) SecondLine = S;
  EXPECT_NE(SecondLine.find("ChatGPT · gpt-test · 도구 1회 · "), std::string::npos) << SecondLine;
  // The time shows when it is worth a digit (a turn on 127.0.0.1 may take less).
  EXPECT_NE(SecondLine.find(" · 입력 2,500 \\/ 출력 100 토큰"), std::string::npos) << SecondLine;

  // Saved with the chat, in the side file only: the chat file holds no trace of it.
  Controller->SettleWrites();
  const std::string Chat = ChatPath();
  const TAnswerInfos Saved = ReadAnswerInfos(Chat);
  ASSERT_EQ(Saved.size(), 2u);
  EXPECT_EQ(AnswerInfoLine(Saved.at(First)), FirstLine);
  EXPECT_EQ(Saved.at(Second).ToolCalls, 1);
  EXPECT_EQ(ReadFileBytes(Chat).value_or("").find("gpt-test"), std::string::npos);

  // Another run opens the chat: the lines come back with it.
  const std::string File = Controller->ChatFileName();
  Start();
  View.Scripts.clear();
  Controller->OpenChat(File, "t");
  EXPECT_TRUE(Shown(InfoScript(First, FirstLine)));
  EXPECT_EQ(std::count_if(View.Scripts.begin(), View.Scripts.end(),
                          [](const std::string& S) { return S.rfind("setAnswerInfo(", 0) == 0; }),
            2);
}

TEST_F(AnswerInfoTest, ASideFileFollowsItsAnswersAndAChatWithoutLinesGetsNone) {
  Provider.SetDefault({200, R"({"choices":[{"message":{"content":"답"}}]})"});
  Turn("질문");
  Controller->SettleWrites();
  const std::string Chat = ChatPath();
  // No usage reported: the line still names the model; no tokens are made up.
  EXPECT_EQ(AnswerInfoLine(ReadAnswerInfos(Chat).begin()->second), "ChatGPT · gpt-test");

  // The answer deleted: its line goes, and with it the side file.
  const std::string Answer = Controller->ChatHistory().back().MsgID;
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://delete/" + Answer);
  Controller->SettleWrites();
  EXPECT_FALSE(std::filesystem::exists(AnswerInfoPath(Chat)));

  // A chat from a run that knew nothing of lines stays without a side file when saved again.
  const std::string File = Controller->ChatFileName();
  Start();
  Controller->OpenChat(File, "t");
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://delete/" +
                                                       Controller->ChatHistory().front().MsgID);
  Controller->SettleWrites();
  EXPECT_FALSE(std::filesystem::exists(AnswerInfoPath(Chat)));

  // Deleting a chat takes its side file along.
  Provider.SetDefault({200, R"({"choices":[{"message":{"content":"답"}}]})"});
  Controller->NewChat();
  Controller->ChatWebBrowserDidFinishLoad();
  Turn("새 질문");
  Controller->SettleWrites();
  const std::string Other = ChatPath();
  ASSERT_TRUE(std::filesystem::exists(AnswerInfoPath(Other)));
  Controller->MenuItemDeleteClick(Controller->ChatFileName(), "새 질문");
  EXPECT_FALSE(std::filesystem::exists(Other));
  EXPECT_FALSE(std::filesystem::exists(AnswerInfoPath(Other)));
}

// Only an agent turn that ran long, and was not stopped, asks for attention, with its answer's
// first line.
TEST_F(AnswerInfoTest, ALongAgentTurnThatEndsAsksForAttention) {
  Provider.SetDefault(
      {200, R"({"choices":[{"message":{"content":"  결론: 매수 의견\n세부 내용"}}]})"});
  Controls.Mode = 0;
  Controller->SetLongTurn(std::chrono::milliseconds(0));
  Turn("챗봇 질문");
  EXPECT_TRUE(Controls.LongTurns.empty());  // a chatbot answer is never a long wait
  Controls.Mode = 1;
  Controller->SetLongTurn(std::chrono::hours(1));
  Turn("짧은 질문");
  EXPECT_TRUE(Controls.LongTurns.empty());
  Controller->SetLongTurn(std::chrono::milliseconds(0));
  Turn("긴 질문");
  EXPECT_EQ(Controls.LongTurns, (std::vector<std::string>{"결론: 매수 의견"}));
  // A failed long turn still ends the wait, with nothing to quote.
  Provider.SetDefault({500, R"({"error":{"message":"down"}})"});
  Turn("실패할 질문");
  EXPECT_EQ(Controls.LongTurns, (std::vector<std::string>{"결론: 매수 의견", ""}));
}

// "수정 후 다시 보내기": only the last question offers it; its turn goes and the edited question is
// answered in its place; more than one answer going is asked first.
TEST_F(AnswerInfoTest, TheLastQuestionEditedAndSentAgainReplacesItsTurn) {
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"답 1"}}]})"});
  Turn("질문 1");
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"답 2"}}]})"});
  Turn("질문 2");
  auto Texts = [&] {
    std::vector<std::string> Out;
    for (const auto& M : Controller->ChatHistory()) Out.push_back(M.Text);
    return Out;
  };
  const std::string First = Controller->ChatHistory()[0].MsgID;
  const std::string Second = Controller->ChatHistory()[2].MsgID;

  // An earlier question is edited in place, as always: no resend is offered.
  Dialogs.NextEdit = "질문 1 수정";
  Dialogs.NextResend = true;
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://edit/" + First);
  EXPECT_EQ(Dialogs.ResendOffers, 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"질문 1 수정", "답 1", "질문 2", "답 2"}));

  // The last one: edited, its answer gone, the new question answered by the model now chosen.
  Controls.Prompt = "쓰던 글";
  Dialogs.NextEdit = "질문 2 수정";
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"새 답"}}]})"});
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://edit/" + Second);
  EXPECT_EQ(Dialogs.ResendOffers, 1);
  while (!Controls.Send) ASSERT_TRUE(Queue.RunNext());
  EXPECT_EQ(Texts(), (std::vector<std::string>{"질문 1 수정", "답 1", "질문 2 수정", "새 답"}));
  EXPECT_EQ(Controls.Prompt, "쓰던 글");  // what the user was typing stays
  EXPECT_EQ(Provider.LastRequest().Body.find("답 2"), std::string::npos);
  EXPECT_TRUE(Dialogs.Questions.empty());  // one answer going needs no question

  // An agent turn with a text before its tool call has two answers: asked first; No keeps all.
  Controls.Mode = 1;
  Provider.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":"찾아보겠습니다","tool_calls":[{"id":"c1","type":"function","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\",\"date_range\":\"5d\",\"interval\":\"1d\"}"}}]}}]})"});
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"최종 답"}}]})"});
  Turn("질문 3");
  const auto Before = Texts();
  const std::string Third = Controller->ChatHistory()[4].MsgID;
  Dialogs.NextAnswer = false;
  Dialogs.NextEdit = "질문 3 수정";
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://edit/" + Third);
  ASSERT_EQ(Dialogs.Questions.size(), 1u);
  EXPECT_NE(Dialogs.Questions[0].find("답변 2개"), std::string::npos) << Dialogs.Questions[0];
  EXPECT_EQ(Texts(), Before);
  EXPECT_TRUE(Controls.Send);
}

TEST_F(AnswerInfoTest, RegenerateKeepsTheAnswerItReplacedAStepBackUntilTheNextTurn) {
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"답 1"}}]})"});
  Turn("질문 1");
  // An agent answer with its tool call: what steps back is the whole turn.
  Controls.Mode = 1;
  Provider.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\",\"date_range\":\"5d\",\"interval\":\"1d\"}"}}]}}]})"});
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"옛 답"}}]})"});
  Turn("질문 2");
  const TChatHistory Old = Controller->ChatHistory();
  ASSERT_EQ(Old.size(), 6u);
  const std::string OldId = Old.back().MsgID;
  auto Texts = [&] {
    std::vector<std::string> Out;
    for (const auto& M : Controller->ChatHistory()) Out.push_back(M.Text);
    return Out;
  };
  auto SavedTexts = [&] {
    Controller->SettleWrites();
    std::vector<std::string> Out;
    for (const auto& M : ReadChatJsonFile(ChatPath()).Value) Out.push_back(M.value("text", ""));
    return Out;
  };
  auto Offered = [&](const std::string& AId, const std::string& AVersions) {
    return Shown("setLastAnswer(" + EscapeForJS(AId) + ", " + EscapeForJS(AVersions) + ");");
  };
  EXPECT_TRUE(Offered(OldId, ""));

  // Only the last answer is made again.
  const std::size_t Requests = Provider.RequestCount();
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://regenerate/" + Old[1].MsgID);
  EXPECT_EQ(Provider.RequestCount(), Requests);
  EXPECT_EQ(Controller->ChatHistory().size(), 6u);

  // The mode chosen now answers the same question, without the answer it replaces.
  Controls.Mode = 0;
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"새 답"}}]})"});
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://regenerate/" + OldId);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"질문 1", "답 1", "질문 2"}));
  while (!Controls.Send) ASSERT_TRUE(Queue.RunNext());
  const std::string Body = Provider.LastRequest().Body;
  EXPECT_NE(Body.find("질문 2"), std::string::npos);
  EXPECT_EQ(Body.find("옛 답"), std::string::npos);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"질문 1", "답 1", "질문 2", "새 답"}));
  EXPECT_EQ(SavedTexts(), Texts());
  const std::string NewId = Controller->ChatHistory().back().MsgID;
  EXPECT_TRUE(Offered(NewId, "new"));

  // "이전 답변" swaps the two, tool messages and all, and the file follows what is shown.
  View.Scripts.clear();
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://previous/" + NewId);
  EXPECT_EQ(Controller->ChatHistory(), Old);
  EXPECT_EQ(SavedTexts(), Texts());
  EXPECT_TRUE(Offered(OldId, "old"));
  EXPECT_TRUE(std::any_of(View.Scripts.begin(), View.Scripts.end(), [&](const std::string& S) {
    return S.find("appendSources(" + EscapeForJS(OldId)) != std::string::npos;
  })) << "the old answer's sources come back with it";
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://next/" + OldId);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"질문 1", "답 1", "질문 2", "새 답"}));
  EXPECT_TRUE(Offered(NewId, "new"));

  // Each way of the switch leads one way: a way that leads nowhere from the version shown, or
  // a click for a version no longer shown, changes nothing (a double click stays at its place).
  struct TStep {
    const char* Link;
    bool ById;          // of the answer shown, else of the other one
    const char* Shown;  // the last answer's text afterwards
  };
  for (const TStep Step : {TStep{"next", true, "새 답"}, TStep{"previous", false, "새 답"},
                           TStep{"previous", true, "옛 답"}, TStep{"previous", true, "옛 답"},
                           TStep{"next", false, "옛 답"}, TStep{"next", true, "새 답"}}) {
    const std::string ShownId = Controller->ChatHistory().back().MsgID;
    const std::string Id = Step.ById ? ShownId : (ShownId == NewId ? OldId : NewId);
    Controller->ChatWebBrowserShouldStartLoadWithRequest(std::string("chatui://") + Step.Link +
                                                         "/" + Id);
    SCOPED_TRACE(std::string(Step.Link) + (Step.ById ? " shown" : " other"));
    EXPECT_EQ(Controller->ChatHistory().back().Text, Step.Shown);
    EXPECT_EQ(SavedTexts(), Texts());
  }

  // The next turn ends the choice.
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"답 3"}}]})"});
  Turn("질문 3");
  const auto After = Texts();
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://previous/" +
                                                       Controller->ChatHistory().back().MsgID);
  EXPECT_EQ(Texts(), After);
  EXPECT_TRUE(Offered(Controller->ChatHistory().back().MsgID, ""));
}

TEST_F(AnswerInfoTest, ARegeneratedAnswerThatNeverComesGivesTheOldOneBack) {
  struct TCase {
    const char* Name;
    int Mode;
    bool Stop;  // stopped before the answer came; otherwise the provider fails
  };
  for (const TCase C : {TCase{"chatbot fails", 0, false}, TCase{"agent fails", 1, false},
                        TCase{"stopped", 0, true}}) {
    SCOPED_TRACE(C.Name);
    Controller->NewChat();
    Controller->ChatWebBrowserDidFinishLoad();
    Controls.Mode = 0;
    Provider.Enqueue({200, R"({"choices":[{"message":{"content":"옛 답"}}]})"});
    Turn("질문");
    const TChatHistory Old = Controller->ChatHistory();
    Controls.Mode = C.Mode;
    if (!C.Stop) Provider.Enqueue({500, R"({"error":{"message":"서버 고장"}})"});
    View.Scripts.clear();
    Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://regenerate/" +
                                                         Old.back().MsgID);
    ASSERT_TRUE(Controller->TurnRunning());
    if (C.Stop)
      Controller->StopCommand();
    else
      while (!Controls.Send) ASSERT_TRUE(Queue.RunNext());
    Controller->SettleWrites();
    // The question keeps its answer, on screen and in the file; the failure is said after it.
    EXPECT_EQ(Controller->ChatHistory(), Old);
    EXPECT_EQ(ReadChatJsonFile(ChatPath()).Value.size(), 2u);
    EXPECT_FALSE(Shown("markNotSent(" + EscapeForJS(Old[0].MsgID) + ");"));
    const auto Redrawn = std::find_if(View.Scripts.rbegin(), View.Scripts.rend(), [&](auto& S) {
      return S.find("appendChat(false, " + EscapeForJS(Old[1].MsgID)) != std::string::npos;
    });
    ASSERT_NE(Redrawn, View.Scripts.rend());
    const std::string Said = C.Stop ? "%EC%A4%91%EC%A7%80" : "%EC%84%9C%EB%B2%84+%EA%B3%A0%EC%9E%A5";
    EXPECT_TRUE(std::any_of(View.Scripts.rbegin(), Redrawn, [&](const std::string& S) {
      return S.find(Said) != std::string::npos;
    })) << "the failure shows after the answer given back";
    EXPECT_TRUE(Shown("setLastAnswer(" + EscapeForJS(Old[1].MsgID) + ", \"\");"));
    EXPECT_TRUE(Controls.Send);
  }
}

TEST_F(AnswerInfoTest, PricesTurnTokensIntoACostAndTheChatsTotalGoesUnderItsLastAnswer) {
  Config.Write(keys::PriceTable, std::string("ChatGPT gpt-test 1 2; chatgpt * 100 100"));
  Config.Write(keys::WonPerDollar, 1400.0);
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"첫 답"}}],
                           "usage":{"prompt_tokens":1000,"completion_tokens":500}})"});
  Turn("첫 질문");
  const std::string First = Controller->ChatHistory().back().MsgID;
  // 1,000 × $1 + 500 × $2 per million tokens.
  EXPECT_TRUE(Shown(InfoScript(First, "ChatGPT · gpt-test · 입력 1,000 / 출력 500 토큰 · "
                                      "약 $0.002 (2.8원)")));
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"둘째 답"}}],
                           "usage":{"prompt_tokens":9000,"completion_tokens":4500}})"});
  Turn("둘째 질문");
  const std::string Second = Controller->ChatHistory().back().MsgID;
  const std::string Total = "setChatUsage(" + EscapeForJS(Second) + ", " +
                            EscapeForJS("이 대화 합계: 입력 10,000 / 출력 5,000 토큰 · 약 $0.02 (28원)") +
                            ");";
  EXPECT_TRUE(Shown(Total));

  // A model the table does not price: tokens, and a total without a cost.
  Config.Write(keys::PriceTable, std::string("Claude * 3 15"));
  View.Scripts.clear();
  Controller->OpenChat(Controller->ChatFileName(), "t");
  EXPECT_TRUE(Shown(InfoScript(First, "ChatGPT · gpt-test · 입력 1,000 / 출력 500 토큰")));
  EXPECT_TRUE(Shown("setChatUsage(" + EscapeForJS(Second) + ", " +
                    EscapeForJS("이 대화 합계: 입력 10,000 / 출력 5,000 토큰") + ");"));
}

// Every answer the user paid for is in the chat's total, the ones it no longer shows whole
// said as such, in this run and when the chat is reopened.
TEST_F(AnswerInfoTest, TheChatsTotalCountsEveryAnswerPaidFor) {
  auto Reply = [](const char* AText, int AIn, int AOut) {
    return TCannedResponse{200, std::string(R"({"choices":[{"message":{"content":")") + AText +
                                    R"("}}],"usage":{"prompt_tokens":)" + std::to_string(AIn) +
                                    R"(,"completion_tokens":)" + std::to_string(AOut) + "}}"};
  };
  auto TotalShown = [&](const std::string& ALine) {
    for (auto S = View.Scripts.rbegin(); S != View.Scripts.rend(); ++S)
      if (S->rfind("setChatUsage(", 0) == 0) return S->find(EscapeForJS(ALine)) != std::string::npos;
    return false;
  };
  Provider.Enqueue(Reply("답 1", 100, 10));
  Turn("질문 1");
  Provider.Enqueue(Reply("답 1 다시", 200, 20));
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://regenerate/" +
                                                       Controller->ChatHistory().back().MsgID);
  while (!Controls.Send) ASSERT_TRUE(Queue.RunNext());
  // Both versions were paid for while the user may still switch between them.
  EXPECT_TRUE(TotalShown("이 대화 합계: 입력 300 / 출력 30 토큰 (다시 생성으로 바뀐 답변 1개 포함)"));
  Provider.Enqueue(Reply("답 2", 300, 30));
  Turn("질문 2");
  EXPECT_TRUE(TotalShown("이 대화 합계: 입력 600 / 출력 60 토큰 (다시 생성으로 바뀐 답변 1개 포함)"));

  // An agent turn stopped after its first request (while the command waits for consent): that
  // request was paid for too.
  Config.Write(keys::Command, true);
  Controls.Mode = 1;
  Provider.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"execute_cmd","arguments":"{\"command\":\"dir\"}"}}]}}],
           "usage":{"prompt_tokens":40,"completion_tokens":4}})"});
  Dialogs.WhileOpen = [&] { Controller->StopCommand(); };
  Controls.Prompt = "질문 3";
  Controller->btnSendClick();
  while (Controller->TurnRunning()) ASSERT_TRUE(Queue.RunNext());
  Dialogs.WhileOpen = nullptr;
  const std::string Paid =
      "이 대화 합계: 입력 640 / 출력 64 토큰 (다시 생성으로 바뀐 답변 1개, 중간에 멈춘 답변 1개 포함)";
  EXPECT_TRUE(TotalShown(Paid));

  // Another run opens the chat: the same total, though one answer is gone from it.
  Controller->SettleWrites();
  const std::string File = Controller->ChatFileName();
  Start();
  View.Scripts.clear();
  Controller->OpenChat(File, "t");
  EXPECT_TRUE(TotalShown(Paid));
}
