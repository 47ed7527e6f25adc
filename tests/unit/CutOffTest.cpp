// Answers cut off midway look cut off: a reply left for another chat, stopped, or a window
// closed during an agent turn keeps its mark in the chat's side file and shows it again when the
// chat is reopened, with "다시 생성" for the answer and "다시 시도" for a question left alone.
// Leaving while a reply arrives asks first, unless the user said not to ask again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "FakeHttpServer.h"
#include "FakeShell.h"
#include "RecordingView.h"
#include "ScriptedServer.h"
#include "TestEnv.h"
#include "engine/ChatController.h"
#include "storage/AnswerInfo.h"
#include "view/PageText.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// The first piece of a streamed reply, then the server holds the line.
const std::string kFirstPiece =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"삼성\"}}]}\n\n";

class TCheckDialogs : public TFakeDialogs {
 public:
  bool ConfirmWithCheck(const std::string& AMessage, const std::string& ACheck,
                        bool& AChecked) override {
    Checks.push_back(ACheck);
    AChecked = Tick;
    return ConfirmYesNo(AMessage);
  }
  std::vector<std::string> Checks;
  bool Tick = false;
};

class CutOffTest : public ::testing::Test {
 protected:
  std::string Dir = UseFreshDataFolder();
  TConfig Config{Dir + "/Kestrill.Ini"};
  TFakeHttpServer Provider;
  TSilentListener Silent;
  TRecordingView View;
  TFakeQueue Queue;
  TCheckDialogs Dialogs;
  TFakeControls Controls;
  std::unique_ptr<TChatController> Controller;
  const std::string kLeave = "답변을 받는 중입니다. 멈추고 나갈까요?";

  void SetUp() override {
    setenv("TMPDIR", Dir.c_str(), 1);
    UseProvider(Provider.BaseUrl());
    Config.Write(keys::OpenAIKey, "key");
    Config.Write(keys::OpenAIModel, "gpt-test");
    Controls.Provider = 1;
    Start();
  }
  void TearDown() override {
    Controller.reset();
    unsetenv("TMPDIR");
    unsetenv("KESTRILL_OPENAI_URL");
  }
  void UseProvider(const std::string& AUrl) { setenv("KESTRILL_OPENAI_URL", AUrl.c_str(), 1); }
  void Start() {
    Controller.reset();
    Controller = std::make_unique<TChatController>(Config, View, Queue, Dialogs, Controls);
    Controller->FormShow();
    Controller->ChatWebBrowserDidFinishLoad();
  }
  void Turn(const std::string& APrompt) {
    Controls.Prompt = APrompt;
    Controller->btnSendClick();
    while (!Controls.Send) ASSERT_TRUE(Queue.RunNext()) << "the turn did not end";
  }
  bool Shown(const std::string& AScript) const {
    return std::find(View.Scripts.begin(), View.Scripts.end(), AScript) != View.Scripts.end();
  }
  std::string Bubble(const std::string& AText, const std::string& AId = "") const {
    return "appendChat(false, \"" + AId + "\", \"" + EncodeForPage(AText) + "\");";
  }
  // The catalogue's file of the chat whose first question is AQuestion.
  std::string FileOf(const std::string& AQuestion) {
    Controller->SettleWrites();
    for (const TChatFile& E : Controller->Files().List())
      if (E.Title == AQuestion) return E.FileName;
    return "";
  }
};

}  // namespace

TEST_F(CutOffTest, ACutOffAnswerKeepsItsMarkAndShowsItAgainWhenReopened) {
  struct TCase {
    const char* Name;
    int Mode;
    bool Streamed;  // a part of the reply was shown; otherwise nothing came before the cut
    std::function<void()> Cut;
    std::string Note;
  };
  const std::vector<TCase> Cases{
      {"another chat chosen", 0, true,
       [&] { Controller->ListBoxHistoryChange(FileOf("먼저 한 질문"), "먼저 한 질문"); },
       "채팅을 나가 답변이 중간에 멈췄습니다."},
      {"stopped", 0, true, [&] { Controller->StopCommand(); }, "중지되었습니다."},
      {"new chat", 1, false, [&] { Controller->sbNewChatClick(); },
       "채팅을 나가 답변을 받지 못했습니다."},
      {"closed during an agent turn", 1, false,
       [&] { ASSERT_TRUE(Controller->FormCloseQuery(std::chrono::milliseconds(50))); },
       "창을 닫아 답변을 받지 못했습니다."},
  };
  Config.Write(keys::Stream, true);
  Provider.SetDefault({200, R"({"choices":[{"message":{"content":"먼저 한 답"}}]})"});
  Turn("먼저 한 질문");
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Start();
    View.Scripts.clear();
    Controls.Mode = C.Mode;
    // A server of its own: one holds each line it serves in turn.
    TScriptedServer Streaming({{kFirstPiece, std::chrono::milliseconds(0)}},
                              std::chrono::milliseconds(20000));
    UseProvider(C.Streamed ? Streaming.BaseUrl() : Silent.BaseUrl());
    Controls.Prompt = std::string("끊긴 질문 ") + C.Name;
    Controller->btnSendClick();
    if (C.Streamed)
      while (std::none_of(View.Scripts.begin(), View.Scripts.end(),
                          [](const std::string& S) { return S.rfind("updateLiveReply(", 0) == 0; }))
        ASSERT_TRUE(Queue.RunNext());
    else
      ASSERT_TRUE(Queue.RunNext());  // the agent's iteration reads the provider and sends
    Dialogs.Questions.clear();
    Dialogs.NextAnswer = true;
    C.Cut();
    Dialogs.NextAnswer = false;
    // Asked once, before anything was left; a stop is the user's own command and asks nothing.
    EXPECT_EQ(Dialogs.Questions, std::string(C.Name) == "stopped"
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{kLeave});
    const std::string File = FileOf(std::string("끊긴 질문 ") + C.Name);
    ASSERT_FALSE(File.empty());

    // Another run opens the chat: the mark comes back where the reply stopped.
    Start();
    View.Scripts.clear();
    Controller->OpenChat(File, "t");
    const TChatHistory& H = Controller->ChatHistory();
    if (C.Streamed) {
      ASSERT_EQ(H.size(), 2u);
      EXPECT_EQ(H[1].Text, "삼성");
      const auto Answer =
          std::find(View.Scripts.begin(), View.Scripts.end(), Bubble("삼성", H[1].MsgID));
      ASSERT_NE(Answer, View.Scripts.end());
      const auto Note = std::find(Answer, View.Scripts.end(), Bubble(C.Note));
      EXPECT_NE(Note, View.Scripts.end()) << "the note follows the answer";
      EXPECT_TRUE(Shown("setLastAnswer(" + EscapeForJS(H[1].MsgID) + ", \"\");"))
          << "the cut answer may be made again";
      EXPECT_EQ(ReadAnswerInfos(Controller->Files().Resolve(File)).at(H[1].MsgID).CutOff,
                std::string(C.Name) == "stopped" ? "stopped" : "left");
    } else {
      ASSERT_EQ(H.front().Role, "user");
      EXPECT_TRUE(Shown(Bubble(C.Note)));
      EXPECT_TRUE(Shown("markCutOff(" + EscapeForJS(H.front().MsgID) + ", true);"));
    }
  }
}

TEST_F(CutOffTest, AQuestionLeftAloneIsAskedAgainWhereItStands) {
  Controls.Mode = 1;
  UseProvider(Silent.BaseUrl());
  Controls.Prompt = "닫기 전 질문";
  Controller->btnSendClick();
  ASSERT_TRUE(Queue.RunNext());
  Dialogs.NextAnswer = true;
  ASSERT_TRUE(Controller->FormCloseQuery(std::chrono::milliseconds(50)));
  const std::string File = FileOf("닫기 전 질문");

  UseProvider(Provider.BaseUrl());
  Provider.SetDefault({200, R"({"choices":[{"message":{"content":"이제 온 답"}}],
                               "usage":{"prompt_tokens":10,"completion_tokens":5}})"});
  Start();
  Controller->OpenChat(File, "t");
  const std::string Question = Controller->ChatHistory().front().MsgID;
  // Not while the chat is elsewhere: only its last question, cut off, is asked again.
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://retry/not-a-question");
  EXPECT_EQ(Provider.RequestCount(), 0u);
  Controller->ChatWebBrowserShouldStartLoadWithRequest("chatui://retry/" + Question);
  while (!Controls.Send) ASSERT_TRUE(Queue.RunNext());
  std::vector<std::string> Texts;
  for (const TChatMessage& M : Controller->ChatHistory()) Texts.push_back(M.Text);
  EXPECT_EQ(Texts, (std::vector<std::string>{"닫기 전 질문", "이제 온 답"}));  // asked once
  Controller->SettleWrites();
  const TAnswerInfos Saved = ReadAnswerInfos(Controller->Files().Resolve(File));
  EXPECT_EQ(Saved.count(Question), 0u) << "answered now: no longer cut off";
  EXPECT_EQ(Saved.at(Controller->ChatHistory().back().MsgID).CutOff, "");
}

TEST_F(CutOffTest, LeavingWhileAReplyArrivesAsksOnceAndNoStays) {
  Provider.SetDefault({200, R"({"choices":[{"message":{"content":"답"}}]})"});
  Turn("남는 채팅");
  const std::string Kept = Controller->ChatFileName();
  UseProvider(Silent.BaseUrl());
  Controls.Prompt = "느린 질문";
  Controller->btnSendClick();
  // No: the reply goes on, the chat and the sidebar's selection stay.
  for (auto Leave : std::vector<std::function<bool()>>{
           [&] {
             Controller->sbNewChatClick();
             return true;
           },
           [&] {
             Controller->ListBoxHistoryChange("other.json", "other");
             return true;
           },
           [&] { return Controller->FormCloseQuery(std::chrono::milliseconds(50)); }}) {
    Dialogs.Questions.clear();
    Dialogs.NextAnswer = false;
    Leave();
    EXPECT_EQ(Dialogs.Questions, std::vector<std::string>{kLeave});
    EXPECT_EQ(Dialogs.Checks, std::vector<std::string>{"다시 묻지 않기"});
    Dialogs.Checks.clear();
    EXPECT_TRUE(Controller->TurnRunning());
    EXPECT_EQ(Controller->ChatFileName(), Kept);
    EXPECT_EQ(Controls.Selected, Kept);
  }
  // Ticked, but No: the next leave still asks. Ticked with Yes: kept in the settings file, and
  // no leave asks again.
  Dialogs.Tick = true;
  Controller->sbNewChatClick();
  EXPECT_TRUE(Config.Read(keys::AskLeavingReply, true));
  Dialogs.NextAnswer = true;
  Controller->sbNewChatClick();
  EXPECT_FALSE(Controller->TurnRunning());
  EXPECT_FALSE(TConfig(Config.FileName()).Read(keys::AskLeavingReply, true));
  Controller->ChatWebBrowserDidFinishLoad();
  Controls.Prompt = "또 느린 질문";
  Controller->btnSendClick();
  Dialogs.Questions.clear();
  Controller->sbNewChatClick();
  EXPECT_TRUE(Dialogs.Questions.empty());
  EXPECT_FALSE(Controller->TurnRunning());
}
