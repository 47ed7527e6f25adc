// Agent turns through the controller: every provider's tool round trip against servers on
// 127.0.0.1, the order of bubbles and messages, and every way a turn ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "FakeHttpServer.h"
#include "FakeShell.h"
#include "RecordingView.h"
#include "RequestSchemas.h"
#include "TestEnv.h"
#include "core/JsonPath.h"
#include "engine/ChatController.h"
#include "engine/ToolDispatcher.h"
#include "engine/ToolLabels.h"
#include "mcp/McpConfig.h"
#include "providers/RequestBody.h"
#include "tools/YahooFinance.h"
#include "view/PageText.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

const std::string kChart =
    R"({"chart":{"result":[{"meta":{"symbol":"005930.KS","regularMarketPrice":80500}}],"error":null}})";
// Written compactly and in this member order because the first test compares request elements with
// it as text, not as parsed values.
const std::string kArgs = R"({"ticker":"005930.KS","date_range":"5d","interval":"1d"})";

// Wires a real controller to two local HTTP servers and to a fake view, queue, dialogs and
// controls. The order of the members matters: Dir makes the fresh home, Config's path is built
// from it, and the controller is created last from everything declared above it.
class AgentLoopTest : public ::testing::Test {
 protected:
  std::string Dir = UseFreshDataFolder();
  TConfig Config{Dir + "/Kestrill.Ini"};
  TFakeHttpServer Provider, Yahoo;
  TRecordingView View;
  TFakeQueue Queue;
  TFakeDialogs Dialogs;
  TFakeControls Controls;
  std::unique_ptr<TChatController> Controller =
      std::make_unique<TChatController>(Config, View, Queue, Dialogs, Controls);

  // Four providers take their address from the environment and Ollama from the settings, yet all
  // five end at the one Provider server. A test therefore picks a provider with Controls.Provider
  // (0 Gemini, 1 OpenAI, 2 Claude, 3 DeepSeek, 4 Ollama) and queues replies in that provider's
  // format.
  void SetUp() override {
    setenv("TMPDIR", Dir.c_str(), 1);
    for (const char* Var : {"KESTRILL_GEMINI_URL", "KESTRILL_OPENAI_URL", "KESTRILL_DEEPSEEK_URL",
                            "KESTRILL_ANTHROPIC_URL"})
      setenv(Var, Provider.BaseUrl().c_str(), 1);
    for (const char* Var :
         {"KESTRILL_YAHOO_CHART_URL", "KESTRILL_YAHOO_SUMMARY_URL", "KESTRILL_YAHOO_COOKIE_URL"})
      setenv(Var, Yahoo.BaseUrl().c_str(), 1);
    // Tests that ask for another ticker have to add a route for it.
    Yahoo.SetRoute("/v8/finance/chart/005930.KS", {200, kChart});
    for (auto K : {keys::GeminiKey, keys::OpenAIKey, keys::ClaudeKey, keys::DeepseekKey})
      Config.Write(K, "key");
    Config.Write(keys::OllamaURL, Provider.BaseUrl() + "/api/chat");
    // Mode 1 is the agent, 0 the chatbot.
    Controls.Mode = 1;
    Controller->ChatWebBrowserDidFinishLoad();
  }
  void TearDown() override {
    // The controller goes first, while the servers, the fakes and TMPDIR it was working with are
    // still there.
    Controller.reset();
    unsetenv("TMPDIR");
  }
  // Sends APrompt and runs the UI side of the turn until the send button is back.
  void Turn(const std::string& APrompt) {
    // Acts as the UI thread: it clicks send, then runs queued work until Controls.Send is true
    // again. FAIL returns from this method alone, so the calling test goes on with its own checks
    // after a turn that got stuck.
    Controls.Prompt = APrompt;
    Controller->btnSendClick();
    while (!Controls.Send)
      if (!Queue.RunNext()) FAIL() << "the turn did not end";
  }
  // A "*" marks a message with HasToolCall set, which holds for a call and for its result: one
  // tool round trip reads user, assistant*, tool*, assistant.
  std::vector<std::string> Roles() {
    std::vector<std::string> Out;
    for (const auto& M : Controller->ChatHistory())
      Out.push_back(M.Role + (M.HasToolCall ? "*" : ""));
    return Out;
  }
  // Searches from the end because a turn runs more scripts after its last bubble. The user's
  // bubbles match as well, and the result is empty when there is none.
  std::string LastBubble() {  // the text of the last appendChat script
    for (auto It = View.Scripts.rbegin(); It != View.Scripts.rend(); ++It)
      if (It->rfind("appendChat(", 0) == 0) return *It;
    return {};
  }
  // The message id in an appendChat script (the user's bubble is the first script of a turn).
  static std::string ScriptIdOf(const std::string& AScript) {
    // Takes what stands between the first two quotes: appendChat(false, "A1", "text"); gives A1.
    auto Start = AScript.find('"') + 1;
    return AScript.substr(Start, AScript.find('"', Start) - Start);
  }
  std::string Bubble(const std::string& AText, const std::string& AId = "") {
    // EscapeForJS brings its own quotes and EncodeForPage does not, hence the quotes around the
    // text alone. The id stays empty for bubbles that stand for no message of the history, such as
    // errors and progress lines.
    return "appendChat(false, " + EscapeForJS(AId) + ", \"" + EncodeForPage(AText) + "\");";
  }
};

}  // namespace

TEST_F(AgentLoopTest, EveryProviderRunsAToolAndSendsItsResultBackInItsOwnShape) {
  const std::string Escaped = CompactJson(TJson(kChart));
  const std::string OpenAIArgs = CompactJson(TJson(kArgs));
  struct TCase {
    int Index;
    std::string First, Final;
    const char* Container;  // where the messages are in the second request
    std::string CallElement, ResultElement;
  };
  const TCase Cases[] = {
      {0,
       R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"get_yahoo_price","args":)" +
           kArgs + R"(,"id":"fc1"}}]}}]})",
       R"({"candidates":[{"content":{"parts":[{"text":"최종 답"}]}}]})", "contents",
       R"({"role":"model","parts":[{"functionCall":{"name":"get_yahoo_price","args":)" + kArgs +
           R"(,"id":"fc1"}}]})",
       R"({"role":"user","parts":[{"functionResponse":{"name":"get_yahoo_price","response":{"result":)" +
           Escaped + R"(},"id":"fc1"}}]})"},
      {1,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           OpenAIArgs + "}}]}}]}",
       R"({"choices":[{"message":{"content":"최종 답"}}]})", "messages",
       R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           OpenAIArgs + "}}]}",
       R"({"role":"tool","tool_call_id":"call_1","content":)" + Escaped + "}"},
      {2,
       R"({"content":[{"type":"tool_use","id":"toolu_1","name":"get_yahoo_price","input":)" +
           kArgs + "}]}",
       R"({"content":[{"type":"text","text":"최종 답"}]})", "messages",
       R"({"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"get_yahoo_price","input":)" +
           kArgs + "}]}",
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":)" +
           Escaped + "}]}"},
      {3,
       R"({"choices":[{"message":{"content":"","reasoning_content":"생각","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           OpenAIArgs + "}}]}}]}",
       R"({"choices":[{"message":{"content":"최종 답"}}]})", "messages",
       R"({"role":"assistant","reasoning_content":"생각","tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           OpenAIArgs + "}}]}",
       R"({"role":"tool","tool_call_id":"call_1","content":)" + Escaped + "}"},
      {4,
       R"({"message":{"role":"assistant","content":"","tool_calls":[{"id":"t1","function":{"name":"get_yahoo_price","arguments":)" +
           kArgs + "}}]}}",
       R"({"message":{"content":"최종 답"}})", "messages",
       R"({"role":"assistant","tool_calls":[{"function":{"name":"get_yahoo_price","arguments":)" +
           kArgs + R"(}}],"content":""})",
       R"({"role":"tool","tool_name":"get_yahoo_price","content":)" + Escaped + "}"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Index);
    Controller->NewChat();
    Controls.Send = true;
    View.Scripts.clear();
    std::size_t Before = Provider.RequestCount();
    Controls.Provider = C.Index;
    Provider.Enqueue({200, C.First});
    Provider.Enqueue({200, C.Final});
    Turn("삼성전자 주가?");
    ASSERT_EQ(Provider.RequestCount(), Before + 2);
    auto Second = ParseJson(Provider.LastRequest().Body);
    ASSERT_TRUE(Second);
    const TJson& List = (*Second)[C.Container];
    ASSERT_GE(List.size(), 3u);
    EXPECT_EQ(CompactJson(List[List.size() - 2]), C.CallElement);
    EXPECT_EQ(CompactJson(List[List.size() - 1]), C.ResultElement);
    EXPECT_EQ(Roles(), (std::vector<std::string>{"user", "assistant*", "tool*", "assistant"}));
    const auto& H = Controller->ChatHistory();
    EXPECT_EQ(H[2].Text, kChart);
    EXPECT_EQ(H[3].Text, "최종 답");
    // The turn ends (its lines finished), then the answer gets its sources: the tool, its
    // arguments, its result; and, being the last answer, "다시 생성".
    ASSERT_GE(View.Scripts.size(), 4u);
    EXPECT_EQ(View.Scripts[View.Scripts.size() - 4], "removeLoading();");
    EXPECT_EQ(View.Scripts[View.Scripts.size() - 3], "endTurnLines(false);");
    const std::string& Sources = View.Scripts[View.Scripts.size() - 2];
    EXPECT_EQ(Sources.rfind("appendSources(\"" + H[3].MsgID + "\", \"[{\\\"tool\\\":\\\"get_yahoo_price\\\"", 0), 0u)
        << Sources;
    EXPECT_EQ(View.Scripts.back(), "setLastAnswer(" + EscapeForJS(H[3].MsgID) + ", \"\");");
    EXPECT_EQ(LastBubble(), Bubble("최종 답", H[3].MsgID));
  }
}

TEST_F(AgentLoopTest, TextAndThreeCallsKeepTheirOrder) {
  Controls.Provider = 1;
  auto Call = [](const char* AId, const char* AName, const std::string& AArgs) {
    return std::string(R"({"id":")") + AId + R"(","type":"function","function":{"name":")" + AName +
           R"(","arguments":)" + CompactJson(TJson(AArgs)) + "}}";
  };
  Provider.Enqueue(
      {200, R"({"choices":[{"message":{"content":" 조회하겠습니다. ","tool_calls":[)" +
                Call("c1", "get_yahoo_price", kArgs) + "," + Call("c2", "Get_Yahoo_Price", kArgs) +
                "," +
                Call("c3", "draw_stock_chart",
                     R"({"chartTitle":"삼성","timestamps":"[\"a\"]","prices":"[1]"})") +
                "]}}]}"});
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"끝"}}]})"});
  Turn("q");
  EXPECT_EQ(Roles(),
            (std::vector<std::string>{"user", "assistant", "assistant*", "tool*", "assistant*",
                                      "tool*", "assistant*", "tool*", "assistant"}));
  const auto& H = Controller->ChatHistory();
  EXPECT_EQ(H[1].Text, "조회하겠습니다.");
  EXPECT_EQ(H[5].Text, "도구 실행 실패 또는 알 수 없는 도구입니다.");  // names are case-sensitive
  EXPECT_EQ(H[7].Text, kChartDrawnText);  // a result no service refuses as empty
  // Bubbles: the text first, then one line per call the tools offered run (none for the unknown
  // name; the price tool's own search line is not a second one), the chart in between, the
  // answer last.
  std::vector<std::string> Chats;
  for (const auto& S : View.Scripts)
    if (S.rfind("appendChat(false", 0) == 0 || S.rfind("appendChart(", 0) == 0) Chats.push_back(S);
  EXPECT_EQ(Chats, (std::vector<std::string>{
                       Bubble("조회하겠습니다.", H[1].MsgID),
                       Bubble("🛠️ [야후 시세] 실행 중...", H[2].MsgID),
                       Bubble("🛠️ [차트] 실행 중...", H[6].MsgID),
                       R"(appendChart("삼성", "[a]", "[1]", "주가");)", Bubble("끝", H[8].MsgID)}));
}

TEST_F(AgentLoopTest, EveryEndingGivesTheButtonBackAndSaysWhy) {
  struct TCase {
    const char* Name;
    int Index;
    std::string Body;
    std::string Bubble;  // "" when no bubble is expected
    bool Answered;       // false: the question got nothing and leaves the conversation
  };
  // The third reply is blank text without calls. It counts as an answer, so the question stays in
  // the conversation although no bubble appears. Index 7 selects no provider, so that case has no
  // reply to queue.
  const TCase Cases[] = {
      {"provider error body", 1, R"({"error":{"message":"Incorrect API key provided"}})",
       "OpenAI 에러: Incorrect API key provided", false},
      {"parser error mid-turn", 1,
       R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"x","arguments":"{}"}}]}}]})",
       "모델의 응답을 읽을 수 없습니다: 응답에 필수 항목 'id'이(가) 없습니다.", false},
      {"no text, no calls", 1, R"({"choices":[{"message":{"content":"  "}}]})", "", true},
      {"no provider selected", 7, "", "응답값이 비어있습니다.", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Controller->NewChat();
    Controls.Send = true;
    View.Scripts.clear();
    Controls.Provider = C.Index;
    // A reply that no request picks up would stay queued and answer a later one, so nothing is
    // queued for the case without a request.
    if (!C.Body.empty()) Provider.Enqueue({200, C.Body});
    Turn("q");
    EXPECT_TRUE(Controls.Send);
    // Builds the scripts a turn must end with. An error gives markNotSent, removeLoading, the
    // bubble and endTurnLines; the blank answer gives just removeLoading and endTurnLines. The
    // comparison below covers these last scripts and leaves the start of the turn open.
    std::vector<std::string> Tail{"removeLoading();"};
    if (!C.Bubble.empty()) Tail.push_back(Bubble(C.Bubble));
    Tail.push_back("endTurnLines(false);");
    if (C.Answered) {
      EXPECT_EQ(Roles(), std::vector<std::string>{"user"});
    } else {
      EXPECT_EQ(Roles(), std::vector<std::string>{});
      // The scripts were cleared before the turn, so the first one is the user's bubble, and its
      // id is the one to be marked as not sent.
      const std::string PromptId = ScriptIdOf(View.Scripts.front());
      Tail.insert(Tail.begin(), "markNotSent(" + EscapeForJS(PromptId) + ");");
    }
    ASSERT_GE(View.Scripts.size(), Tail.size());
    EXPECT_EQ(std::vector<std::string>(View.Scripts.end() - Tail.size(), View.Scripts.end()), Tail);
  }
}

TEST_F(AgentLoopTest, MissingKeyIsAMessageBoxAndTheQuestionIsNotKept) {
  Config.Write(keys::ClaudeKey, "");
  Controls.Provider = 2;
  // Cleared so that the front of the list is this turn's user bubble, whose id is needed below.
  View.Scripts.clear();
  Turn("q");
  const std::string PromptId = ScriptIdOf(View.Scripts.front());
  ASSERT_EQ(Dialogs.Questions.size(), 1u);
  EXPECT_EQ(Dialogs.Questions[0].rfind("Claude API 키 값을 설정하지 않았습니다.\r\n", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(View.Scripts.end() - 3, View.Scripts.end()),
            (std::vector<std::string>{"markNotSent(" + EscapeForJS(PromptId) + ");",
                                      "removeLoading();", "endTurnLines(false);"}));
  EXPECT_EQ(Controls.Prompt, "q");  // waiting in the input box
  Controls.Prompt.clear();
  EXPECT_EQ(Provider.RequestCount(), 0u);
  EXPECT_TRUE(Roles().empty());  // the next question is not sent after an unanswered one

  // The same controller must pick up the new key without being rebuilt. That the history starts
  // with "q2" shows that the refused question really left it.
  Config.Write(keys::ClaudeKey, "key");
  Provider.Enqueue({200, R"({"content":[{"type":"text","text":"답"}]})"});
  Turn("q2");
  EXPECT_EQ(Roles(), (std::vector<std::string>{"user", "assistant"}));
  EXPECT_EQ(Controller->ChatHistory()[0].Text, "q2");
}

TEST_F(AgentLoopTest, AFailingToolEndsTheTurnCleanly) {
  Controls.Provider = 1;
  Yahoo.SetRoute("/v8/finance/chart/NOPE", {404, "{}"});
  Provider.Enqueue(
      {200,
       R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"NOPE\"}"}}]}}]})"});
  Turn("q");
  EXPECT_EQ(Roles(), (std::vector<std::string>{"user", "assistant*", "tool*"}));
  EXPECT_EQ(Controller->ChatHistory()[2].Text,
            "도구 실행 중 오류: 요청 중 오류 발생: 야후 API 에러: 404 - Not Found");
  EXPECT_EQ(LastBubble(), Bubble("[야후 시세] 도구 실행 중 오류가 발생했습니다: 요청 "
                                 "중 오류 발생: 야후 API 에러: 404 - Not Found"));
  EXPECT_EQ(View.Scripts.back(), "endTurnLines(false);");
  EXPECT_EQ(Provider.RequestCount(), 1u);
}

// The same call is made twice, first refused and then allowed. A refusal gives the model the same
// text as an unknown tool, and the turn still runs on to the provider's second reply.
TEST_F(AgentLoopTest, CommandRunsOnlyWithConsent) {
  Config.Write(keys::Command, true);
  Controls.Provider = 1;
  for (bool Consent : {false, true}) {
    Controller->NewChat();
    Controls.Send = true;
    Dialogs.NextAnswer = Consent;
    Provider.Enqueue(
        {200,
         R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":"execute_cmd","arguments":"{\"command\":\"echo 안녕\"}"}}]}}]})"});
    Provider.Enqueue({200, R"({"choices":[{"message":{"content":"done"}}]})"});
    Turn("run it");
    EXPECT_EQ(Controller->ChatHistory()[2].Text,
              Consent ? "안녕\n" : "도구 실행 실패 또는 알 수 없는 도구입니다.");
    // Each pass sends two requests, so the one before the last opened this pass. The command tool
    // is offered there whatever the user answers later.
    auto First = ParseJson(Provider.Requests()[Provider.RequestCount() - 2].Body);
    EXPECT_EQ((*First)["tools"][0]["function"]["name"], "execute_cmd");
  }
  // One question for each pass: the tool is never run or refused without asking.
  EXPECT_EQ(Dialogs.Questions.size(), 2u);
}

TEST_F(AgentLoopTest, ANewChatMidTurnGetsNothingFromTheOldOne) {
  Controls.Provider = 1;
  Provider.Enqueue(
      {200,
       R"({"choices":[{"message":{"content":"old text","tool_calls":[{"id":"c1","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\"}"}}]}}]})"});
  // Answers whatever is asked after the queued reply is used up. If the abandoned turn went on to
  // a second request, it would get a valid answer and the checks below would see the extra request
  // or its bubble.
  Provider.SetDefault({200, R"({"choices":[{"message":{"content":"new answer"}}]})"});
  Controls.Prompt = "old question";
  Controller->btnSendClick();
  ASSERT_TRUE(Queue.RunNext());  // the turn reads the provider index, then asks the provider
  // The request leaves from the background thread, so the test polls for it, for about a second at
  // most. Starting the new chat earlier would not test a turn that is already waiting for its
  // provider.
  for (int I = 0; I < 200 && Provider.RequestCount() == 0; ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Provider.RequestCount(), 1u);
  Controller->NewChat();  // the user moves on while the old turn is under way
  View.Scripts.clear();
  // Runs everything the old turn still posts, until a wait brings nothing more, so that late work
  // would have had its chance to touch the new chat.
  while (Queue.RunNext(500)) {
  }
  EXPECT_TRUE(Controller->ChatHistory().empty());
  for (const auto& S : View.Scripts) EXPECT_EQ(S.find("appendChat"), std::string::npos) << S;
  EXPECT_EQ(Provider.RequestCount(), 1u);  // and it asked no further

  Controls.Send = true;
  Turn("new question");
  EXPECT_EQ(Roles(), (std::vector<std::string>{"user", "assistant"}));
  EXPECT_EQ(Controller->ChatHistory().back().Text, "new answer");
}

// Shutdown has to return without waiting for the provider's reply, and work that is still queued
// must not draw on the page afterwards. The question stays in the history, unlike one whose
// request ended in an error.
TEST_F(AgentLoopTest, ClosingMidTurnIsQuickAndQuiet) {
  TSilentListener Silent;
  setenv("KESTRILL_OPENAI_URL", Silent.BaseUrl().c_str(), 1);
  Controls.Provider = 1;
  Controls.Prompt = "slow";
  Controller->btnSendClick();
  Queue.RunNext(300);  // the provider index is read on the UI side
  auto Start = std::chrono::steady_clock::now();
  Controller->Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(1500));
  View.Scripts.clear();
  while (Queue.RunNext(300)) {
  }
  EXPECT_TRUE(View.Scripts.empty());
  EXPECT_EQ(Roles(), std::vector<std::string>{"user"});
}

// The default reply asks for a tool every time, so the turn would go on without end. With the
// limit at 3, the provider is asked three times and all three calls still run and get their
// results. The notice is a bubble without an id and adds no message, which leaves 1 + 3 * 2 = 7.
TEST_F(AgentLoopTest, AModelThatNeverStopsAskingIsStoppedAtTheIterationLimit) {
  Controls.Provider = 1;
  Provider.SetDefault(
      {200,
       R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\"}"}}]}}]})"});
  Config.Write(keys::MaxIterations, 3);
  Turn("끝없는 질문");
  EXPECT_EQ(Provider.RequestCount(), 3u);
  EXPECT_EQ(LastBubble(),
            Bubble("에이전트 반복 한도(3회)에 도달하여 작업을 중단했습니다. 필요하면 이어서 질문해 "
                   "주세요."));
  EXPECT_EQ(Roles().size(), 1u + 3 * 2);  // the prompt and three request/result pairs
}

TEST_F(AgentLoopTest, ToolCallsAreBoundedPerReplyAndPerTurn) {
  Controls.Provider = 1;
  // One reply asking for 40 charts: 32 run, the model is told of the rest with the last result,
  // and every call kept has its result.
  auto Reply = [](int ACalls) {
    // Builds a reply with ACalls chart calls whose ids run from c0 upwards. Charts suit this test
    // because they need no route on the Yahoo server.
    TJson Calls = TJson::array();
    for (int I = 0; I < ACalls; ++I)
      Calls.push_back({{"id", "c" + std::to_string(I)},
                       {"type", "function"},
                       {"function",
                        {{"name", "draw_stock_chart"},
                         {"arguments", R"({"chartTitle":"t","timestamps":"[1,2]","prices":"[1,2]"})"}}}});
    return TJson{{"choices", {{{"message", {{"content", nullptr}, {"tool_calls", Calls}}}}}}}.dump();
  };
  Provider.Enqueue({200, Reply(40)});
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"끝"}}]})"});
  Turn("차트 40개");
  const TChatHistory& H = Controller->ChatHistory();
  ASSERT_EQ(H.size(), 1u + 32 * 2 + 1);
  EXPECT_NE(H[64].Text.find("이번 응답에서 요청한 도구 호출이 너무 많아 실행하지 않았습니다."),
            std::string::npos);
  // The user is told as well, with the number left out: 40 - 32 = 8.
  EXPECT_NE(std::find(View.Scripts.begin(), View.Scripts.end(),
                      Bubble("🛠️ 8개: 이번 응답에서 요청한 도구 호출이 너무 많아 실행하지 "
                             "않았습니다.")),
            View.Scripts.end());
  // The next request carries exactly the calls that ran, each answered.
  const TJson Sent = TJson::parse(Provider.LastRequest().Body)["messages"];
  // Adds up the calls over all messages, so the check does not depend on how they are spread over
  // assistant messages. A dropped call that was still sent would have no result, and the two
  // counts would differ.
  std::size_t Calls = 0, Results = 0;
  for (const TJson& M : Sent) {
    if (M.contains("tool_calls")) Calls += M["tool_calls"].size();
    if (M.value("role", "") == "tool") ++Results;
  }
  EXPECT_EQ(Calls, 32u);
  EXPECT_EQ(Results, 32u);

  // A model that asks for 32 calls in every reply is stopped once the turn has run 128.
  Provider.SetDefault({200, Reply(32)});
  // At 32 calls a reply, the fourth reply brings the turn to 128.
  Turn("끝없는 차트");
  EXPECT_EQ(LastBubble(), Bubble("이번 질문의 도구 호출 한도(128회)에 도달하여 작업을 중단했습니다. "
                                 "필요하면 이어서 질문해 주세요."));
}

TEST_F(AgentLoopTest, StopEndsARunningCommandWithItsChildrenAndKeepsTheChat) {
#ifdef _WIN32
  GTEST_SKIP() << "a POSIX shell's background job and /proc; WindowsCommand tests the stop there";
#endif
  Config.Write(keys::Command, true);
  Controls.Provider = 1;
  Dialogs.NextAnswer = true;
  const std::string PidFile = Dir + "/sleep.pid";
  Provider.Enqueue(
      {200,
       R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":"execute_cmd","arguments":"{\"command\":\"sleep 60 & echo $! > )" +
           PidFile + R"(; wait\"}"}}]}}]})"});
  Controls.Prompt = "오래 걸리는 명령";
  Controller->btnSendClick();
  // Run the UI side (the consent) until the command is running: its child has written its pid.
  std::string Pid;
  for (int I = 0; I < 2000 && Pid.empty(); ++I) {
    Queue.RunNext(5);
    std::ifstream(PidFile) >> Pid;
  }
  ASSERT_FALSE(Pid.empty()) << "the command never started";
  // The call is said once, by its own line.
  EXPECT_EQ(std::count_if(View.Scripts.begin(), View.Scripts.end(),
                          [](const std::string& S) { return S.find("%F0%9F%92%BB") != std::string::npos; }),
            0);

  Controller->StopCommand();
  EXPECT_TRUE(Controls.Send);
  EXPECT_EQ(LastBubble(), Bubble("중지되었습니다."));
  EXPECT_EQ(Roles(), (std::vector<std::string>{"user", "assistant*", "tool*"}));
  EXPECT_EQ(Controller->ChatHistory()[2].Text, "사용자가 도구 실행을 중지했습니다.");
  EXPECT_EQ(Controller->ChatHistory()[2].ToolCallId, "c1");
  EXPECT_FALSE(Controller->TurnRunning());
  EXPECT_EQ(Controller->ChatFileState(), cfsOpen);  // saved as far as it went
  for (int I = 0; I < 200 && Controller->Busy(); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Controller->Busy());  // the background thread is free for the next send
  // The command's own child is gone too (or a zombie waiting for its reaper).
  std::string State;
  for (int I = 0; I < 100; ++I) {
    std::ifstream Stat("/proc/" + Pid + "/stat");
    std::string Skip;
    State.clear();
    Stat >> Skip >> Skip >> State;
    if (State.empty() || State == "Z") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(State.empty() || State == "Z") << "process " << Pid << " is " << State;
}

TEST_F(AgentLoopTest, StopAbandonsTheRequestInFlight) {
  TSilentListener Silent;
  setenv("KESTRILL_OPENAI_URL", Silent.BaseUrl().c_str(), 1);
  Controls.Provider = 1;
  Controls.Prompt = "응답 없는 서버";
  Controller->btnSendClick();
  ASSERT_TRUE(Queue.RunNext());  // the turn reads the provider index and sends
  Controller->StopCommand();
  EXPECT_TRUE(Controls.Send);
  EXPECT_EQ(View.Scripts[View.Scripts.size() - 4], "removeLoading();");
  EXPECT_EQ(LastBubble(), Bubble("중지되었습니다."));
  // The question left without an answer offers to be asked again.
  EXPECT_EQ(View.Scripts[View.Scripts.size() - 2],
            "markCutOff(" + EscapeForJS(Controller->ChatHistory()[0].MsgID) + ", true);");
  EXPECT_EQ(View.Scripts.back(), "endTurnLines(true);");  // every line says it was stopped
  EXPECT_EQ(Roles(), std::vector<std::string>{"user"});
  for (int I = 0; I < 100 && Controller->Busy(); ++I)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Controller->Busy());
  EXPECT_FALSE(Queue.RunNext(200));  // nothing of the stopped turn lands
  setenv("KESTRILL_OPENAI_URL", Provider.BaseUrl().c_str(), 1);
}

TEST_F(AgentLoopTest, UnreadableSettingsAreNamedInsteadOfAMissingKey) {
  std::filesystem::remove(Dir + "/Kestrill.Ini");
  // A folder in the place of the file makes the reads fail. An API key would then look empty, and
  // the user would be told to enter one that had been set, so the alarm must name the settings
  // file instead.
  std::filesystem::create_directory(Dir + "/Kestrill.Ini");  // every read now gives its default
  Turn("q");
  EXPECT_EQ(Dialogs.Alarms, std::vector<std::string>{"설정 파일 자리에 폴더가 있어 설정을 읽을 수 "
                                                     "없습니다: " +
                                                     Dir + "/Kestrill.Ini"});
  EXPECT_EQ(Provider.RequestCount(), 0u);
}

namespace {

// What each provider's API refuses in a request that carries tool turns; "" when none of it.
std::string ChatCompletionsProblems(const TJson& ABody, bool AOllama, bool ADeepSeek) {
  std::string Out;
  Out += AOllama ? OllamaSchemaViolations(CompactJson(ABody))
                 : OpenAISchemaViolations(CompactJson(ABody), ADeepSeek);
  // The ids of the calls whose results must come next, in order: all of a reply's calls go in
  // one message, then their results.
  std::deque<std::string> Open;
  for (const TJson& M : ABody["messages"]) {
    if (AOllama && M.contains("content") && !M["content"].is_string())
      Out += "content that is not a string; ";
    // Ollama requires "content" on every message, a call's empty.
    if (AOllama && !M.contains("content")) Out += "no content; ";
    if (M.contains("content")
            ? (M["content"] == "" || M["content"].empty()) && !(AOllama && M.contains("tool_calls"))
            : !M.contains("tool_calls"))
      Out += "empty content; ";
    if (ADeepSeek && M.contains("tool_calls") && !M.contains("reasoning_content"))
      Out += "call without reasoning_content; ";
    if (M.contains("tool_calls")) {
      if (!Open.empty()) Out += "calls before the last ones' results; ";
      Open.clear();
      for (const TJson& Call : M["tool_calls"]) {
        // Ollama pairs a result with its call by the tool's name, the others by the call's id.
        const std::string Id = AOllama ? Call["function"]["name"] : Call["id"];
        if (Id.empty() || Id.size() > 40) Out += "call id \"" + Id + "\"; ";
        if (AOllama && !Call["function"]["arguments"].is_object())
          Out += "arguments not an object; ";
        Open.push_back(Id);
      }
    } else if (M["role"] == "tool") {
      if (ABody.contains("tools") &&  // Ollama's chatbot form has no calls
          (Open.empty() || M.value(AOllama ? "tool_name" : "tool_call_id", "") != Open.front()))
        Out += "result without its call; ";
      if (!Open.empty()) Open.pop_front();
    } else if (!Open.empty()) {
      Out += "calls without results; ";
      Open.clear();
    }
  }
  return Out;
}

std::string ClaudeProblems(const TJson& ABody) {
  static const std::regex kId("^[a-zA-Z0-9_-]+$");
  std::string Out = AnthropicSchemaViolations(CompactJson(ABody));
  // Claude wants every tool_use of an assistant message answered in the next user message.
  std::deque<std::string> Open;
  for (const TJson& M : ABody["messages"]) {
    if (M["role"] != "user" && M["role"] != "assistant") Out += "role " + M.dump() + "; ";
    if (M["content"].is_string() ? M["content"] == "" : M["content"].empty()) Out += "empty; ";
    if (M["role"] == "assistant" && !Open.empty()) Out += "tool_use without its tool_result; ";
    if (M["role"] == "assistant") Open.clear();
    if (!M["content"].is_array()) continue;
    for (const TJson& B : M["content"]) {
      if (B["type"] == "tool_use") {
        Open.push_back(B["id"]);
        if (!std::regex_match(Open.back(), kId)) Out += "tool_use id \"" + Open.back() + "\"; ";
      } else if (B["type"] == "tool_result") {
        if (Open.empty() || B["tool_use_id"] != Open.front())
          Out += "tool_result without its tool_use; ";
        if (B["content"] == "") Out += "empty tool_result; ";
        if (!Open.empty()) Open.pop_front();
      }
    }
  }
  return Out;
}

std::string GeminiProblems(const TJson& ABody) {
  std::string Out = GeminiSchemaViolations(CompactJson(ABody));
  const TJson& Contents = ABody["contents"];
  for (std::size_t I = 0; I < Contents.size(); ++I) {
    const TJson& C = Contents[I];
    if (C["role"] != "user" && C["role"] != "model") Out += "role " + C["role"].dump() + "; ";
    if (!C.contains("parts") || C["parts"].empty()) Out += "no parts; ";
    std::vector<std::string> Calls;
    for (const TJson& P : C.value("parts", TJson::array())) {
      if (P.contains("text") && P["text"] == "") Out += "empty text part; ";
      if (P.contains("functionResponse") && P["functionResponse"]["response"]["result"] == "")
        Out += "empty function response; ";
    }
    for (const TJson& P : C.value("parts", TJson::array()))
      if (P.contains("functionCall")) {
        if (Calls.empty() && !P.contains("thoughtSignature")) Out += "first call unsigned; ";
        Calls.push_back(P["functionCall"]["name"]);
      }
    if (Calls.empty()) continue;
    // A turn of N calls must be answered by one turn of exactly N responses, in order.
    std::vector<std::string> Responses;
    if (I + 1 < Contents.size() && Contents[I + 1]["role"] == "user")
      for (const TJson& P : Contents[I + 1]["parts"])
        if (P.contains("functionResponse")) Responses.push_back(P["functionResponse"]["name"]);
    if (Responses != Calls) Out += "calls not answered one for one; ";
  }
  return Out;
}

}  // namespace

// Runs all 5 * 5 pairs of providers, a provider followed by itself included, with the last
// question in agent and in chatbot mode: 50 conversations. In each, the first provider makes two
// price calls and a chart call, and the request that carries this history to the second provider
// is checked against that one's rules.
TEST_F(AgentLoopTest, AChatContinuedWithAnotherProviderIsAcceptedByIt) {
  Yahoo.SetRoute(
      "/v8/finance/chart/000660.KS",
      {200,
       R"({"chart":{"result":[{"meta":{"symbol":"000660.KS","regularMarketPrice":182000}}],"error":null}})"});
  const std::string A1 = R"({"ticker":"005930.KS"})", A2 = R"({"ticker":"000660.KS"})";
  // The escaped forms are for OpenAI and DeepSeek, which carry arguments as a string; the other
  // three get A1, A2 and Chart as objects.
  const std::string S1 = CompactJson(TJson(A1)), S2 = CompactJson(TJson(A2));
  const std::string Chart = R"({"chartTitle":"t","timestamps":"[20240102,20240103]","prices":"[1,2]"})";
  const std::string SChart = CompactJson(TJson(Chart));
  struct TProvider {
    const char* Name;
    std::string TwoCalls;  // a reply asking for two tools, the way this provider writes it
    std::string Answer;
    std::string ChartCall;  // a reply asking for a chart (whose tool returns nothing)
  };
  // The order must match the provider indices, because From and To index this table and also set
  // Controls.Provider. The ids differ in style on purpose, and Ollama's replies have none, so each
  // target meets ids it did not make.
  const TProvider Providers[] = {
      {"gemini",
       R"({"candidates":[{"content":{"role":"model","parts":[{"text":"조회합니다."},{"functionCall":{"name":"get_yahoo_price","args":)" +
           A1 +
           R"(},"thoughtSignature":"c2ln"},{"functionCall":{"name":"get_yahoo_price","args":)" +
           A2 + "}}]}}]}",
       R"({"candidates":[{"content":{"parts":[{"text":"답"}]}}]})",
       R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"draw_stock_chart","args":)" +
           Chart + R"(},"thoughtSignature":"c2ln"}]}}]})"},
      {"openai",
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"call_a","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           S1 +
           R"(}},{"id":"call_b","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           S2 + "}}]}}]}",
       R"({"choices":[{"message":{"content":"답"}}]})",
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"call_c","type":"function","function":{"name":"draw_stock_chart","arguments":)" +
           SChart + "}}]}}]}"},
      {"claude",
       R"({"content":[{"type":"text","text":"조회합니다."},{"type":"tool_use","id":"toolu_01A","name":"get_yahoo_price","input":)" +
           A1 + R"(},{"type":"tool_use","id":"toolu_01B","name":"get_yahoo_price","input":)" + A2 +
           "}]}",
       R"({"content":[{"type":"text","text":"답"}]})",
       R"({"content":[{"type":"tool_use","id":"toolu_01C","name":"draw_stock_chart","input":)" +
           Chart + "}]}"},
      {"deepseek",
       R"({"choices":[{"message":{"content":"","reasoning_content":"생각","tool_calls":[{"id":"call_00_a","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           S1 +
           R"(}},{"id":"call_01_b","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
           S2 + "}}]}}]}",
       R"({"choices":[{"message":{"content":"답"}}]})",
       // a chart call without reasoning: DeepSeek still wants the member on it
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"call_02_c","type":"function","function":{"name":"draw_stock_chart","arguments":)" +
           SChart + "}}]}}]}"},
      {"ollama",  // a server before 0.12.10: no ids
       R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"get_yahoo_price","arguments":)" +
           A1 + R"(}},{"function":{"name":"get_yahoo_price","arguments":)" + A2 + "}}]}}",
       R"({"message":{"content":"답"}})",
       R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"draw_stock_chart","arguments":)" +
           Chart + "}}]}}"},
  };
  // Two calls, then a chart (a tool that returns nothing), then the other provider in each mode.
  for (int From = 0; From < 5; ++From) {
    for (int To = 0; To < 5; ++To) {
      for (int Mode : {1, 0}) {
        SCOPED_TRACE(std::string(Providers[From].Name) + " -> " + Providers[To].Name +
                     (Mode == 0 ? ", chatbot" : ", agent"));
        Controller->NewChat();
        Controls.Send = true;
        // The history is always built in agent mode, since it needs tool calls; Mode applies to
        // the last question alone.
        Controls.Mode = 1;
        Controls.Provider = From;
        // Each pass queues five replies and must use all five. One left over would answer the
        // first request of the next pass in the wrong format.
        Provider.Enqueue({200, Providers[From].TwoCalls});
        Provider.Enqueue({200, Providers[From].Answer});
        Turn("두 종목 주가?");
        ASSERT_EQ(Roles().back(), "assistant");
        Provider.Enqueue({200, Providers[From].ChartCall});
        Provider.Enqueue({200, Providers[From].Answer});
        Turn("차트로 보여 줘");
        ASSERT_EQ(Roles().back(), "assistant");
        Controls.Provider = To;
        Controls.Mode = Mode;
        Provider.Enqueue({200, Providers[To].Answer});
        Turn("다시 비교해 줘");
        // The history would end with the user's question if the turn had brought no answer. The
        // last script is printed because it may tell why.
        ASSERT_NE(Roles().back(), "user") << View.Scripts.back();
        const TJson Body = TJson::parse(Provider.LastRequest().Body);
        std::string Problems;
        switch (To) {
          case 0:
            Problems = GeminiProblems(Body);
            break;
          case 2:
            Problems = ClaudeProblems(Body);
            break;
          default:
            // OpenAI, DeepSeek and Ollama share one message format, so one checker serves them,
            // with flags for the points where Ollama (4) and DeepSeek (3) differ.
            Problems = ChatCompletionsProblems(Body, To == 4, To == 3);
            break;
        }
        EXPECT_EQ(Problems, "") << Body.dump().substr(0, 3000);
      }
    }
  }
  Controls.Mode = 1;
}

TEST_F(AgentLoopTest, McpToolsAskOncePerChatAndAlwaysIsRemembered) {
#ifdef _WIN32
  GTEST_SKIP() << "the test's MCP server is a Python script for Linux";
#endif
  // The key "h" is the server's name and becomes the prefix of its tool: t is offered to the model
  // as h__t.
  WriteTestFile(McpConfigPath(),
                TJson{{"mcpServers",
                       {{"h", {{"command", "python3"},
                               {"args", {std::string(KESTRILL_MCP_TEST_DIR) + "/hostile_server.py", "plain"}}}}}}}
                    .dump());
  Controls.Provider = 1;
  const std::string Call =
      R"({"choices":[{"message":{"tool_calls":[{"id":"c1","function":{"name":"h__t","arguments":"{\"x\":\"1\"}"}}]}}]})";
  const std::string Ran = R"(ok {"x": "1"})";
  // ADecision: the answer to give when asked, none when no question may come.
  auto Run = [&](std::optional<TToolConsent> ADecision, const std::string& AResult) {
    // The count before the turn shows whether a question came up during it. Without a decision the
    // count must stay the same, and no answer is queued for a question that should not appear.
    const std::size_t Asked = Dialogs.ToolQuestions.size();
    if (ADecision) Dialogs.ToolAnswers.push_back(*ADecision);
    Provider.Enqueue({200, Call});
    Provider.Enqueue({200, R"({"choices":[{"message":{"content":"done"}}]})"});
    Turn("call it");
    EXPECT_EQ(Dialogs.ToolQuestions.size(), Asked + (ADecision ? 1 : 0));
    const auto& H = Controller->ChatHistory();
    // The last message is the answer "done", so the one before it is the tool's result. Two
    // replies are queued even for a refusal, because the model is told of it and asked again.
    EXPECT_EQ(H[H.size() - 2].Text, AResult);
  };
  Run(TToolConsent::Once, Ran);
  ASSERT_FALSE(Dialogs.ToolQuestions.empty());
  // The question shows the server, the tool and the arguments, indented for reading.
  EXPECT_EQ(Dialogs.ToolQuestions[0], "h t {\n  \"x\": \"1\"\n}");
  const auto First = ParseJson(Provider.Requests()[0].Body);
  EXPECT_EQ((*First)["tools"].back()["function"]["name"], "h__t");  // after the built-in tools
  Run(std::nullopt, Ran);  // the same chat: allowed already
  Controller->NewChat();
  // The new chat has forgotten the earlier consent, so it asks again. The refusal is not kept
  // either: the next call in this same chat brings up another question.
  Run(TToolConsent::Deny, kMcpRefusedText);
  Run(TToolConsent::AlwaysServer, Ran);
  // The lasting consent is stored in the settings as a JSON array of server names, which is why
  // the new chat below runs the tool without asking.
  EXPECT_EQ(Config.Read(keys::McpAlwaysAllow, ""), R"(["h"])");
  Controller->NewChat();
  Run(std::nullopt, Ran);
}

namespace {

// An OpenAI-shape reply asking for each (name, arguments) in order.
std::string CallsReply(const std::vector<std::pair<std::string, std::string>>& ACalls) {
  TJson Calls = TJson::array();
  for (std::size_t I = 0; I < ACalls.size(); ++I)
    Calls.push_back({{"id", "c" + std::to_string(I)},
                     {"type", "function"},
                     {"function", {{"name", ACalls[I].first}, {"arguments", ACalls[I].second}}}});
  return TJson{{"choices", {{{"message", {{"content", nullptr}, {"tool_calls", Calls}}}}}}}.dump();
}

}  // namespace

TEST_F(AgentLoopTest, ToolsTheSettingsLeaveOutAreRefusedUnrunUnaskedAndUnannounced) {
  TFakeHttpServer Services;  // Tavily, DART and KRX
  Services.SetDefault({200, R"({"results":[],"status":"013","OutBlock_1":[]})"});
  for (const char* Var : {"KESTRILL_TAVILY_URL", "KESTRILL_DART_URL", "KESTRILL_KRX_URL"})
    setenv(Var, Services.BaseUrl().c_str(), 1);
  const std::string Marker = Dir + "/ran";
  const std::string Command = TJson{{"command", "echo x> \"" + Marker + "\""}}.dump();
  const std::string kServiceArgs =  // enough for every row to send its request
      R"({"query":"q","corp_code":"00126380","year":"2023","report_code":"11011",)"
      R"("stock_code":"005930","date":"20240105","index_name":"코스피"})";
  // Seeded: each turn switches the four settings at random and asks for a random handful of the
  // switched tools; after each turn, exactly the offered calls ran and only the command asked.
  std::mt19937 Random(36);
  Controls.Provider = 1;
  Dialogs.NextAnswer = true;  // the user would allow it: only the settings keep it off
  const char* const Tools[] = {"execute_cmd",         "search_web",
                               "get_dart_financials", "search_dart_disclosures",
                               "get_krx_price",       "get_index_price"};
  for (int Step = 0; Step < 24; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    const bool CommandOn = Random() % 2, SearchOn = Random() % 2, DartOn = Random() % 2,
               KrxOn = Random() % 2;
    Config.Write(keys::Command, CommandOn);
    Config.Write(keys::WebSearchKey, SearchOn ? "tvly" : "");
    Config.Write(keys::DARTKey, DartOn ? "dart" : "");
    Config.Write(keys::KRXKey, KrxOn ? "krx" : "");
    auto On = [&](const std::string& ATool) {
      if (ATool == "execute_cmd") return CommandOn;
      if (ATool == "search_web") return SearchOn;
      return ATool.find("dart") != std::string::npos ? DartOn : KrxOn;
    };
    std::vector<std::pair<std::string, std::string>> Calls;
    for (int N = 1 + Random() % 3; N > 0; --N) {
      const std::string Tool = Tools[Random() % std::size(Tools)];
      Calls.emplace_back(Tool, Tool == "execute_cmd" ? Command : kServiceArgs);
    }
    Controller->NewChat();
    Controls.Send = true;
    View.Scripts.clear();
    const std::size_t Asked = Dialogs.Questions.size(), Served = Services.RequestCount();
    Provider.Enqueue({200, CallsReply(Calls)});
    Provider.Enqueue({200, R"({"choices":[{"message":{"content":"끝"}}]})"});
    Turn("q");

    const auto& H = Controller->ChatHistory();
    ASSERT_EQ(H.size(), 2 + 2 * Calls.size());
    std::size_t Commands = 0, ServiceCalls = 0;
    for (std::size_t I = 0; I < Calls.size(); ++I) {
      const std::string& Tool = Calls[I].first;
      const std::string& Result = H[2 + 2 * I].Text;
      const bool Announced = std::any_of(View.Scripts.begin(), View.Scripts.end(), [&](auto& S) {
        return S.find(EncodeForPage("🛠️ [" + ToolLabel(Tool) + "]")) != std::string::npos;
      });
      EXPECT_EQ(Announced, On(Tool)) << Tool;
      if (!On(Tool)) {
        EXPECT_EQ(Result, kToolFailedText) << Tool;
      } else if (Tool == "execute_cmd") {
        ++Commands;
      } else {
        ++ServiceCalls;
        EXPECT_NE(Result, kToolFailedText) << Tool;
      }
    }
    EXPECT_EQ(Dialogs.Questions.size() - Asked, Commands);
    EXPECT_EQ(std::filesystem::remove(Marker), Commands > 0);
    EXPECT_EQ(Services.RequestCount() > Served, ServiceCalls > 0);
    EXPECT_GE(Services.RequestCount() - Served, ServiceCalls);
    // The model was offered what the settings register, and nothing else.
    const auto First = ParseJson(Provider.Requests()[Provider.RequestCount() - 2].Body);
    ASSERT_TRUE(First);
    for (const char* Tool : Tools) {
      bool Listed = false;
      for (const TJson& T : (*First)["tools"]) Listed |= T["function"]["name"] == Tool;
      EXPECT_EQ(Listed, On(Tool)) << Tool;
    }
  }
  for (const char* Var : {"KESTRILL_TAVILY_URL", "KESTRILL_DART_URL", "KESTRILL_KRX_URL"})
    unsetenv(Var);
}

TEST_F(AgentLoopTest, ConsentQuestionsShowHiddenCharactersEscaped) {
  Config.Write(keys::Command, true);
  Controls.Provider = 1;
  Dialogs.NextAnswer = false;
  Provider.Enqueue(
      {200,
       CallsReply({{"execute_cmd",
                    TJson{{"command", "echo SPOOFED-RAN > spoof.txt #\r명령어: dir"}}.dump()}})});
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"done"}}]})"});
  Turn("q");
  ASSERT_EQ(Dialogs.Questions.size(), 1u);
  EXPECT_EQ(Dialogs.Questions[0],
            "AI 에이전트가 다음 명령을 실행하려고 합니다.\r\n\r\n명령어: echo SPOOFED-RAN > "
            "spoof.txt #\\r명령어: dir\r\n\r\n허용하시겠습니까?");
  EXPECT_FALSE(std::filesystem::exists("spoof.txt"));
#ifndef _WIN32
  // An MCP tool whose name would rewrite the question's lines: the dialog gets it written out,
  // and the call that runs after a yes is that tool's.
  WriteTestFile(
      McpConfigPath(),
      TJson{{"mcpServers",
             {{"h",
               {{"command", "python3"},
                {"args",
                 {std::string(KESTRILL_MCP_TEST_DIR) + "/hostile_server.py", "spoof-name"}}}}}}}
          .dump());
  const std::string RawName = "t\x1b[2K\r\x1b[1A\xE2\x80\xAE도구: safe";
  std::vector<std::string> Taken;
  const std::string Exposed = McpExposedName("h", RawName, Taken);
  Dialogs.ToolAnswers.push_back(TToolConsent::Once);
  Provider.Enqueue({200, CallsReply({{Exposed, R"({"x":"a\u001b[1Ab\u202ec"})"}})});
  Provider.Enqueue({200, R"({"choices":[{"message":{"content":"done"}}]})"});
  Turn("q2");
  ASSERT_EQ(Dialogs.ToolQuestions.size(), 1u);
  EXPECT_EQ(Dialogs.ToolQuestions[0],
            "h t\\x1b[2K\\r\\x1b[1A<U+202E>도구: safe {\n  \"x\": \"a\\u001b[1Ab<U+202E>c\"\n}");
  const auto& H = Controller->ChatHistory();
  EXPECT_EQ(H[H.size() - 2].Text, "ok {\"x\": \"a\\u001b[1Ab\\u202ec\"}");
#endif
}

// The figure check runs off the UI thread: the turn ends (the button back) before any mark is
// on the page, the marks land when the check is done, and marks still on their way when the
// user has moved to another chat are dropped.
TEST_F(AgentLoopTest, FigureMarksLandAfterTheTurnAndNeverInAChatLeft) {
  Controls.Provider = 1;
  const std::string Call =
      R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"get_yahoo_price","arguments":)" +
      CompactJson(TJson(kArgs)) + "}}]}}]}";
  auto Marks = [&] {
    std::vector<std::string> Out;
    for (const std::string& S : View.Scripts)
      if (S.rfind("markFigures(", 0) == 0) Out.push_back(S);
    return Out;
  };
  for (bool Leave : {false, true}) {
    SCOPED_TRACE(Leave ? "left" : "stayed");
    Provider.Enqueue({200, Call});
    Provider.Enqueue({200, R"({"choices":[{"message":{"content":"현재가는 80,500원입니다."}}]})"});
    View.Scripts.clear();
    Turn("삼성전자 현재가는?");
    const std::string AnswerId = Controller->ChatHistory().back().MsgID;
    EXPECT_EQ(LastBubble(), Bubble("현재가는 80,500원입니다.", AnswerId));
    EXPECT_TRUE(Marks().empty());  // the turn's end did not wait for the check
    ASSERT_TRUE(Controller->SettleFigures());
    if (Leave) Controller->NewChat();
    while (Queue.RunNext(200)) {
    }
    if (Leave) {
      EXPECT_TRUE(Marks().empty());
    } else {
      // The tooltip names the cell in Korean and when the tool answered ("조회 15:30").
      std::vector<std::string> Got = Marks();
      for (std::string& S : Got)
        S = std::regex_replace(S, std::regex("조회 [0-9]{2}:[0-9]{2}"), "조회 HH:MM");
      EXPECT_EQ(
          Got,
          std::vector<std::string>{
              "markFigures(" + EscapeForJS(AnswerId) + ", " +
              EscapeForJS(
                  R"([{"text":"80,500원","status":"backed","source":"야후 시세 · regularMarketPrice · 조회 HH:MM"}])") +
              ", \"수치 확인: 1개 중 1개 일치\");"});
    }
  }
}
