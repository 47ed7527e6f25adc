// Live replies: with the setting on, every provider's reply streams into a bubble of its own,
// and the finished reply, the conversation and the turn's end are what they are without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "FakeHttpServer.h"
#include "FakeShell.h"
#include "RecordingView.h"
#include "ScriptedServer.h"
#include "TestEnv.h"
#include "engine/ChatController.h"
#include "providers/ProviderHttp.h"
#include "view/PageText.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// Pieces are pasted into JSON string literals unescaped, so they must hold no quote, backslash or
// newline. The first two end in a blank, so a client that trims pieces before joining them would
// not arrive at kReply.
const std::vector<std::string> kPieces = {"삼성전자 ", "**종가**는 ", "71,500원입니다."};
// Must stay equal, byte for byte, to the pieces of kPieces joined in order: the stored reply is
// compared with it.
const std::string kReply = "삼성전자 **종가**는 71,500원입니다.";

// Makes each string one server-sent event: a "data: " line and the blank line that ends the event.
// {"a", "b"} gives "data: a\n\ndata: b\n\n". A string with a newline in it would break out of its
// data line.
std::string Sse(const std::vector<std::string>& AData) {
  std::string Out;
  for (const std::string& D : AData) Out += "data: " + D + "\n\n";
  return Out;
}

// The reply as each provider streams it.
std::string StreamOf(int AProvider) {
  std::vector<std::string> Events;
  switch (AProvider) {
    case 0:  // Gemini
      // Counted by index because the last chunk alone carries the finish reason: with three
      // pieces, the one at I = 2.
      for (std::size_t I = 0; I < kPieces.size(); ++I)
        Events.push_back(R"({"candidates":[{"content":{"parts":[{"text":")" + kPieces[I] +
                         R"("}],"role":"model"})" +
                         (I + 1 == kPieces.size() ? R"(,"finishReason":"STOP")" : "") + "}]}");
      return Sse(Events);
    case 1:  // OpenAI
    case 3:  // DeepSeek
      for (const std::string& P : kPieces)
        Events.push_back(R"({"choices":[{"index":0,"delta":{"content":")" + P + R"("}}]})");
      // The finish reason comes after the text in a chunk whose delta is empty, so three pieces
      // make four chunks.
      Events.push_back(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})");
      // The end marker is plain text, not JSON.
      return Sse(Events) + "data: [DONE]\n\n";
    case 2: {  // Claude
      // Each event here has an "event:" line above its data, which Sse() does not write, so this
      // stream is put together by hand.
      std::string Out =
          "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\","
          "\"role\":\"assistant\",\"content\":[]}}\n\nevent: content_block_start\ndata: "
          "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\","
          "\"text\":\"\"}}\n\n";
      for (const std::string& P : kPieces)
        Out += "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,"
               "\"delta\":{\"type\":\"text_delta\",\"text\":\"" + P + "\"}}\n\n";
      return Out + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    }
    default: {  // Ollama
      // One JSON object per line, with no "data:" prefix and no blank lines between. The closing
      // line has "done":true and adds no text.
      std::string Out;
      for (const std::string& P : kPieces)
        Out += R"({"message":{"role":"assistant","content":")" + P + R"("},"done":false})" "\n";
      return Out + R"({"message":{"role":"assistant","content":""},"done":true})" "\n";
    }
  }
}

// A window's worth of fakes around a controller whose page has loaded.
struct TShell {
  // Brings the controller to the point where a prompt can be sent. There is no browser to report
  // that the page has loaded, so the constructor reports it by hand.
  explicit TShell(TConfig& AConfig) : Controller(AConfig, View, Queue, Dialogs, Controls) {
    Controller.SetSaveAfterTurn(false);
    Controller.FormCreate();
    Controller.ChatWebBrowserDidFinishLoad();
  }
  // Only starts the turn. The work it queues runs when the test takes it from Queue, as Finish()
  // does.
  void Send(const std::string& APrompt) {
    Controls.Prompt = APrompt;
    Controller.btnSendClick();
  }
  // Runs queued work, one item at a time, until the turn is over. An empty queue with the turn
  // still running is a failure instead of an endless loop. The ASSERT leaves only this function,
  // so the calling test goes on to its own checks.
  void Finish() {
    while (Controller.TurnRunning()) ASSERT_TRUE(Queue.RunNext());
  }
  TRecordingView View;
  TFakeQueue Queue;
  TFakeDialogs Dialogs;
  TFakeControls Controls;
  // Declared last because it is built from the fakes above: they are constructed before it and
  // destroyed after it.
  TChatController Controller;
};

// The parameter is (provider, mode). The provider number is the one StreamOf() switches on, and
// the same number goes into the controls.
class LiveReplyTest : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  // Must stay above Config, whose path is built from it.
  std::string Home = UseFreshDataFolder();
  TConfig Config{Home + "/Kestrill.Ini"};
  TFakeHttpServer Server;

  // Sends all five providers to the one fake server: four through environment variables, Ollama
  // through its setting, which holds the whole path. This runs before the test body builds its
  // TShell.
  void SetUp() override {
    setenv("TMPDIR", Home.c_str(), 1);
    for (const char* Var : {"KESTRILL_GEMINI_URL", "KESTRILL_OPENAI_URL", "KESTRILL_ANTHROPIC_URL",
                            "KESTRILL_DEEPSEEK_URL"})
      setenv(Var, Server.BaseUrl().c_str(), 1);
    for (auto Key : {keys::GeminiKey, keys::OpenAIKey, keys::ClaudeKey, keys::DeepseekKey})
      Config.Write(Key, "key");
    Config.Write(keys::OllamaURL, Server.BaseUrl() + "/api/chat");
  }
  void TearDown() override { unsetenv("TMPDIR"); }
};

}  // namespace

TEST_P(LiveReplyTest, TheReplyGrowsInItsOwnBubbleAndEndsAsWithoutStreaming) {
  const auto [Provider, Mode] = GetParam();
  // Set before the shell exists, so the controller starts with streaming on.
  Config.Write(keys::Stream, true);
  // Ollama's lines are served as NDJSON, the other four as an event stream.
  Server.SetDefault({200, StreamOf(Provider), Provider == 4 ? "application/x-ndjson" : "text/event-stream"});
  TShell Shell(Config);
  Shell.Controls.Provider = Provider;
  Shell.Controls.Mode = Mode;
  // Drops what loading the page wrote, so that the positions found below belong to this turn.
  Shell.View.Scripts.clear();
  Shell.Send("종가는?");
  Shell.Finish();
  const auto& View = Shell.View;
  const auto& Controller = Shell.Controller;

  // What went out asked for a stream.
  const TRecordedRequest R = Server.LastRequest();
  // Gemini is asked for a stream in the URL, the others in the body, hence the two checks.
  if (Provider == 0) {
    EXPECT_NE(R.Path.find(":streamGenerateContent"), std::string::npos) << R.Path;
    // rfind(x, 0) == 0 is a "starts with" test. The second "key" is the value SetUp stored.
    EXPECT_EQ(R.Query.rfind("alt=sse&key=key", 0), 0u) << R.Query;
  } else {
    EXPECT_NE(R.Body.find("\"stream\":true"), std::string::npos) << R.Body;
  }
  // The reply grew in its own bubble, which went before the finished reply was drawn.
  std::size_t Live = 0, Removed = std::string::npos, Final = std::string::npos;
  // Removed and Final each end at the last match, Live counts every update.
  for (std::size_t I = 0; I < View.Scripts.size(); ++I) {
    const std::string& S = View.Scripts[I];
    if (S.rfind("updateLiveReply(", 0) == 0) ++Live;
    if (S == "removeLiveReply();") Removed = I;
    if (S.rfind("appendChat(false", 0) == 0) Final = I;
  }
  // A lower bound only: the number of updates is not tied to the number of pieces.
  EXPECT_GE(Live, 1u);
  ASSERT_NE(Removed, std::string::npos);
  // npos is the largest size_t, so without this check a reply never drawn would still pass the
  // comparison below.
  ASSERT_NE(Final, std::string::npos);
  EXPECT_LT(Removed, Final);
  // The question and the answer, in both modes: the streamed pieces leave no messages of their
  // own.
  ASSERT_EQ(Controller.ChatHistory().size(), 2u);
  EXPECT_EQ(Controller.ChatHistory()[1].Text, kReply);
  EXPECT_TRUE(Shell.Dialogs.Alarms.empty());
}

// Range(0, 5) stops at 4, so this is 5 providers times 2 modes, ten runs. A new provider needs a
// wider range and its own case in StreamOf(), whose default would otherwise answer it in Ollama's
// form.
INSTANTIATE_TEST_SUITE_P(EveryProviderAndMode, LiveReplyTest,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Values(0, 1)));

// The stream setting is never written here, so its default is what is tested.
TEST(LiveReply, OffByDefaultTheRequestIsUnchanged) {
  const std::string Home = UseFreshDataFolder();
  TConfig Config(Home + "/Kestrill.Ini");
  TFakeHttpServer Server;
  setenv("KESTRILL_OPENAI_URL", Server.BaseUrl().c_str(), 1);
  Config.Write(keys::OpenAIKey, "key");
  Server.SetDefault({200, R"({"choices":[{"message":{"content":"답"}}]})"});
  TShell Shell(Config);
  Shell.Send("질문");
  Shell.Finish();
  // The key must be absent altogether; "stream":false would fail too.
  EXPECT_EQ(Server.LastRequest().Body.find("\"stream\""), std::string::npos);
  // "LiveReply" is part of both updateLiveReply and removeLiveReply, so neither may be sent.
  for (const std::string& S : Shell.View.Scripts)
    EXPECT_EQ(S.find("LiveReply"), std::string::npos) << S;
  unsetenv("KESTRILL_OPENAI_URL");
}

TEST(LiveReply, StopMidStreamKeepsWhatWasShownAndSaysItStopped) {
  using std::chrono::milliseconds;
  const std::string Home = UseFreshDataFolder();
  TConfig Config(Home + "/Kestrill.Ini");
  // The first pieces arrive, then the server holds the line.
  TScriptedServer Server(
      {{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"삼성\"}}]}\n\n",
        milliseconds(0)}},
      milliseconds(20000));
  setenv("KESTRILL_OPENAI_URL", Server.BaseUrl().c_str(), 1);
  Config.Write(keys::OpenAIKey, "key");
  Config.Write(keys::Stream, true);
  TShell Shell(Config);
  Shell.Send("질문");
  auto& View = Shell.View;
  auto& Controller = Shell.Controller;
  // True once a piece has reached the page. The loop below runs the queue just that far; Finish()
  // would go on until the turn had ended and leave nothing to stop.
  auto Grew = [&] {
    for (const std::string& S : View.Scripts)
      if (S.rfind("updateLiveReply(", 0) == 0) return true;
    return false;
  };
  while (!Grew()) ASSERT_TRUE(Shell.Queue.RunNext());
  Controller.StopCommand();
  // Checked with no queued work run in between: the stop itself ends the turn.
  EXPECT_FALSE(Controller.TurnRunning());
  // The live bubble gives way to the part of the answer the user saw, stored as the model's
  // reply (so the next request is still one every provider takes), then the status line.
  const auto Removed = std::find(View.Scripts.begin(), View.Scripts.end(), "removeLiveReply();");
  // Has to hold before Removed + 1 is used below.
  ASSERT_NE(Removed, View.Scripts.end());
  ASSERT_EQ(Controller.ChatHistory().size(), 2u);
  const TChatMessage& Partial = Controller.ChatHistory()[1];
  EXPECT_EQ(Partial.Role, "model");
  EXPECT_EQ(Partial.Text, "삼성");
  // Compares everything sent after the removal, in order, so an extra script fails as well. The id
  // is made at run time and is taken from the stored message. The text is percent-encoded UTF-8:
  // %EC%82%BC is 삼, %EC%84%B1 is 성. The stop line has an empty id and is not in the history, which
  // holds two messages.
  EXPECT_EQ(std::vector<std::string>(Removed + 1, View.Scripts.end()),
            (std::vector<std::string>{
                "appendChat(false, \"" + Partial.MsgID + "\", \"%EC%82%BC%EC%84%B1\");",
                "appendChat(false, \"\", \"%EC%A4%91%EC%A7%80%EB%90%98%EC%97%88%EC%8A%B5%EB%8B%88%EB%8B%A4.\");",
                "endTurnLines(true);",
                "setLastAnswer(\"" + Partial.MsgID + "\", \"\");"}));
  Controller.Shutdown();
  unsetenv("KESTRILL_OPENAI_URL");
}

TEST(LiveReply, HostileStreamsEndAsTheSameRepliesUnstreamed) {
  const std::string Home = UseFreshDataFolder();
  TConfig Config(Home + "/Kestrill.Ini");
  // Yahoo has a server of its own, so that its request count shows whether the price tool ran.
  TFakeHttpServer Server, Yahoo;
  setenv("KESTRILL_OPENAI_URL", Server.BaseUrl().c_str(), 1);
  for (const char* Var :
       {"KESTRILL_YAHOO_CHART_URL", "KESTRILL_YAHOO_SUMMARY_URL", "KESTRILL_YAHOO_COOKIE_URL"})
    setenv(Var, Yahoo.BaseUrl().c_str(), 1);
  Config.Write(keys::OpenAIKey, "key");
  Config.Write(keys::OllamaURL, Server.BaseUrl() + "/api/chat");
  Config.Write(keys::Stream, true);

  // Ollama lines whose "error" says nothing: every piece of the reply is kept.
  std::string Lines;
  // A reader that took the mere presence of "error" for a failure would lose these pieces. Both
  // forms are tried: false on the three text lines, an empty string on the last.
  for (const char* Piece : {"안녕", "하세", "요"})
    Lines += R"({"message":{"role":"assistant","content":")" + std::string(Piece) +
             R"("},"done":false,"error":false})" "\n";
  Lines += R"({"message":{"role":"assistant","content":""},"done":true,"error":""})" "\n";
  Server.SetDefault({200, Lines, "application/x-ndjson"});
  for (int Mode : {0, 1}) {
    TShell Shell(Config);
    Shell.Controls.Provider = 4;
    Shell.Controls.Mode = Mode;
    Shell.Send("인사해 줘");
    Shell.Finish();
    ASSERT_EQ(Shell.Controller.ChatHistory().size(), 2u) << Mode;
    EXPECT_EQ(Shell.Controller.ChatHistory()[1].Text, "안녕하세요") << Mode;
  }

  // Two calls numbered 0 and 2^31: the reply is refused whole and no tool runs.
  const std::string Call = R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":)";
  // Call stops just before the index value, and each string after it supplies the number and
  // closes the brackets. 2147483648 is one more than a signed 32-bit int holds, so narrowing it
  // would make it negative.
  Server.SetDefault(
      {200,
       Sse({Call + R"(0,"id":"c1","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"AAPL\"}"}}]}}]})",
            Call + R"(2147483648,"id":"c2","function":{"name":"get_yahoo_price","arguments":"{}"}}]}}]})",
            R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"}) +
           "data: [DONE]\n\n",
       "text/event-stream"});
  TShell Shell(Config);
  Shell.Controls.Provider = 1;
  Shell.Controls.Mode = 1;
  Shell.Send("애플 주가는?");
  Shell.Finish();
  // The first call is well formed, yet it must not run either: the bad number in the second
  // refuses both.
  EXPECT_EQ(Yahoo.RequestCount(), 0u);
  for (const TChatMessage& M : Shell.Controller.ChatHistory()) EXPECT_FALSE(M.HasToolCall);
  // Scripts carry their text encoded for the page, so the message is encoded the same way before
  // it is searched for.
  const std::string Shown =
      EncodeForPage("OpenAI 에러: 스트림의 도구 호출 번호(2147483648)가 0~31 범위를 벗어났습니다.");
  EXPECT_TRUE(
      std::any_of(Shell.View.Scripts.begin(), Shell.View.Scripts.end(),
                  [&](const std::string& S) { return S.find(Shown) != std::string::npos; }));
  // The servers end with this test, so their addresses must not stay behind for later ones.
  for (const char* Var : {"KESTRILL_OPENAI_URL", "KESTRILL_YAHOO_CHART_URL",
                          "KESTRILL_YAHOO_SUMMARY_URL", "KESTRILL_YAHOO_COOKIE_URL"})
    unsetenv(Var);
}

TEST(LiveReply, AModelRefusedStreamingIsAskedAgainWithoutItAndSaidOnce) {
  const std::string Home = UseFreshDataFolder();
  TConfig Config(Home + "/Kestrill.Ini");
  TFakeHttpServer Server;
  setenv("KESTRILL_OPENAI_URL", Server.BaseUrl().c_str(), 1);
  Config.Write(keys::OpenAIKey, "key");
  Config.Write(keys::Stream, true);
  // This refusal names "stream" as the parameter at fault. The one at the end of the test does
  // not, and is not retried.
  const TCannedResponse Refused{
      400,
      R"({"error":{"message":"Your organization must be verified to stream this model. Please go to: https://platform.example/settings","type":"invalid_request_error","param":"stream","code":"unsupported_value"}})"};
  const TCannedResponse Plain{200, R"({"choices":[{"message":{"content":"답"}}]})"};
  Config.Write(keys::OpenAIModel, std::string("o3-pro"));
  // Built from the same model name as the setting above; the two must be changed together.
  const std::string Notice = UnstreamedModelNotice("o3-pro");
  for (int Mode : {0, 1}) {
    SCOPED_TRACE(Mode);
    // The list of such models outlives a TShell. Without this, the second mode would skip the
    // streamed attempt and the count of two requests would fail.
    ForgetUnstreamedModels();
    TShell Shell(Config);
    Shell.Controls.Provider = 1;
    Shell.Controls.Mode = Mode;
    // The first question: refused streamed, answered unstreamed, said once.
    Server.Enqueue(Refused);
    Server.Enqueue(Plain);
    // The server is shared by both passes, so requests are counted from here and not from zero.
    const std::size_t Before = Server.RequestCount();
    Shell.Send("질문");
    Shell.Finish();
    ASSERT_EQ(Server.RequestCount(), Before + 2);
    EXPECT_EQ(Server.LastRequest().Body.find("\"stream\""), std::string::npos);
    // The refused attempt leaves nothing in the conversation.
    ASSERT_EQ(Shell.Controller.ChatHistory().size(), 2u);
    EXPECT_EQ(Shell.Controller.ChatHistory()[1].Text, "답");
    // The empty id marks a line that belongs to no stored message.
    const std::string NoticeScript = "appendChat(false, \"\", \"" + EncodeForPage(Notice) + "\");";
    EXPECT_EQ(std::count(Shell.View.Scripts.begin(), Shell.View.Scripts.end(), NoticeScript), 1);
    // The next goes unstreamed at once, without saying it again.
    Server.Enqueue(Plain);
    Shell.Send("또");
    Shell.Finish();
    // Two requests for the first question and one for this: a further streamed attempt would make
    // it four.
    EXPECT_EQ(Server.RequestCount(), Before + 3);
    EXPECT_EQ(Server.LastRequest().Body.find("\"stream\""), std::string::npos);
    // Scripts pile up over both questions, so a count still at 1 means that the second added no
    // notice.
    EXPECT_EQ(std::count(Shell.View.Scripts.begin(), Shell.View.Scripts.end(), NoticeScript), 1);
  }
  // Any other refusal is the answer, streamed or not: not sent twice.
  ForgetUnstreamedModels();
  TShell Shell(Config);
  Shell.Controls.Provider = 1;
  Shell.Controls.Mode = 0;
  Server.Enqueue({400, R"({"error":{"message":"Invalid model"}})"});
  const std::size_t Before = Server.RequestCount();
  Shell.Send("질문");
  Shell.Finish();
  EXPECT_EQ(Server.RequestCount(), Before + 1);
  // Shows that the refused request did ask for a stream, so the missing retry is due to the kind
  // of refusal.
  EXPECT_NE(Server.LastRequest().Body.find("\"stream\":true"), std::string::npos);
  ForgetUnstreamedModels();
  unsetenv("KESTRILL_OPENAI_URL");
}
