// The real controller behind the real server, driven over the socket as the page drives it: a
// prompt is answered and drawn, a refused message changes nothing, dialogs go to every window
// and the first answer counts, and a socket lost mid-dialog answers No.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "FakeHttpServer.h"
#include "ServerClient.h"
#include "TestEnv.h"
#include "server/ServedWindow.h"
#include "view/ChatPage.h"

using namespace kestrill;
using namespace kestrill::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// The test thread plays the page and speaks over the socket, while Ui runs the loop that the
// controller and view live on. SetUp builds the window and redeems its open address for Cookie.
// Tests then open windows with OpenWindow, wait for messages with Until and look into the
// controller through OnUi.
class ServedWindowTest : public ::testing::Test {
 protected:
  // Initialised before the other members, so the fresh data folder is in place before the config
  // path and the window are made from it.
  std::string Dir = UseFreshDataFolder();
  TFakeHttpServer Model;
  // Config and Served are pointers because they can be built only once SetUp has set the
  // environment.
  std::unique_ptr<TConfig> Config;
  TUiLoop Loop;
  std::unique_ptr<TServedWindow> Served;
  // It must be joined before the fixture is destroyed, since destroying a joinable std::thread
  // ends the process.
  std::thread Ui;
  std::string Cookie, Origin;

  // The order matters: the environment first, then the settings, then the window that is given
  // them, then the UI thread. The cookie comes last because it needs a listening server.
  void SetUp() override {
    setenv("TMPDIR", Dir.c_str(), 1);
    setenv("KESTRILL_OPENAI_URL", Model.BaseUrl().c_str(), 1);
    Config = std::make_unique<TConfig>(Dir + "/Kestrill.Ini");
    Config->Write(keys::OpenAIKey, "sk-1");
    Config->Write(keys::Selected, 1);
    Config->Write(keys::Mode, 0);
    Model.SetDefault({200, R"({"choices":[{"message":{"content":"답변입니다"}}]})"});
    Served = std::make_unique<TServedWindow>(*Config, Loop);
    // From here on the loop belongs to this thread, so a test reads controller state through OnUi
    // and not directly.
    Ui = std::thread([this] { Loop.Run(); });
    const int Port = Served->Server().Port();
    const std::string Address = Served->Server().OpenAddress();
    const std::string Here = "127.0.0.1:" + std::to_string(Port);
    const std::string Open = Exchange(Port, "GET " + Address.substr(Address.find("/open")) +
                                                " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n");
    // The 12 is the length of "Set-Cookie: ", and the value is cut at its first semicolon.
    // "Set-Cookie: kestrill-5000=s3; HttpOnly" leaves "kestrill-5000=s3", which is what a client
    // sends back.
    const std::size_t At = Open.find("Set-Cookie: ") + 12;
    Cookie = Open.substr(At, Open.find(';', At) - At);
    Origin = "http://" + Here;
  }
  // Runs AWork on the UI thread and waits for it.
  template <class F>
  auto OnUi(F AWork) {
    // The future carries the result back, and an exception thrown by AWork is rethrown to the
    // caller by get(). Call it from a thread other than Ui, which would otherwise wait for itself.
    // While a dialog is open it returns only after the dialog has ended.
    std::packaged_task<decltype(AWork())()> Task(AWork);
    auto Result = Task.get_future();
    Loop.Post([&Task] { Task(); });
    return Result.get();
  }
  // Close has to run on the UI thread, so it goes first, while the loop still runs. Only after
  // Quit and join is the window destroyed, with no thread left in the loop. The windows of a test
  // are locals of its body and are already gone by now.
  void TearDown() override {
    OnUi([this] {
      Served->Close();
      return 0;
    });
    Loop.Quit();
    Ui.join();
    Served.reset();
    unsetenv("TMPDIR");
    unsetenv("KESTRILL_OPENAI_URL");
  }

  // A window reports its page loaded before anything else. Tests then wait for SendEnabled before
  // they give a command.
  std::unique_ptr<TTestWindow> OpenWindow() {
    auto W = std::make_unique<TTestWindow>(Served->Server().Port(), Cookie, Origin);
    W->Send(R"({"v":1,"type":"pageLoaded","id":0})");
    return W;
  }
  // Messages of AWindow until one satisfies AWant (returned), nullopt when none came.
  static std::optional<json> Until(TTestWindow& AWindow,
                                   const std::function<bool(const json&)>& AWant) {
    // Messages that do not match are dropped for good, so successive waits on one window must
    // follow the order in which the messages arrive. This also makes two waits in a row a check of
    // that order.
    while (auto Text = AWindow.Next()) {
      json M = json::parse(*Text);
      EXPECT_EQ(M["v"], 1);
      if (AWant(M)) return M;
    }
    return std::nullopt;
  }
  // One draw message carries a list of calls, each with a function name and its arguments. It
  // matches when AFn is anywhere in the list, not only first.
  static bool IsDraw(const json& M, const std::string& AFn) {
    if (M["type"] != "draw") return false;
    for (const auto& C : M["calls"])
      if (C["fn"] == AFn) return true;
    return false;
  }
  // Sending can be reported as enabled in two ways, by a change of its own or as part of a whole
  // state message, and either will do.
  static bool SendEnabled(const json& M) {
    return (M["type"] == "setSendEnabled" && M["enabled"] == true) ||
           (M["type"] == "state" && M["send"] == true);
  }
};

TEST_F(ServedWindowTest, APromptFromThePageIsAnsweredAndDrawnInEveryWindow) {
  auto First = OpenWindow();
  ASSERT_TRUE(Until(*First, SendEnabled));
  // The second window is open before the prompt is sent, so it has to see the turn drawn live and
  // not as a replay.
  auto Second = OpenWindow();
  ASSERT_TRUE(Until(*Second, SendEnabled));
  First->Send(R"({"v":1,"type":"btnSendClick","id":1,"prompt":"  삼성전자 주가는? "})");
  for (TTestWindow* W : {First.get(), Second.get()}) {
    auto User = Until(*W, [](const json& M) { return IsDraw(M, "appendChat"); });
    ASSERT_TRUE(User);
    EXPECT_EQ(User->at("calls")[0]["args"][0], true);
    // IsDraw comes first, so the list of calls is known to exist and to hold an entry when its
    // first call is read. The first argument of appendChat is true for the user's bubble and false
    // for the answer.
    auto Answer = Until(*W, [](const json& M) {
      return IsDraw(M, "appendChat") && M["calls"][0]["args"][0] == false;
    });
    ASSERT_TRUE(Answer);
    // The text argument is percent-encoded UTF-8: the five syllables of the model's reply become
    // fifteen escaped bytes.
    EXPECT_EQ(Answer->at("calls")[0]["args"][2], "%EB%8B%B5%EB%B3%80%EC%9E%85%EB%8B%88%EB%8B%A4");
    EXPECT_TRUE(Until(*W, SendEnabled));
  }
  // Two windows show the turn, yet the model was asked once. The history holds two entries, the
  // question and its answer.
  EXPECT_EQ(Model.Requests().size(), 1u);
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatHistory().size(); }), 2u);
  // A window that comes later is drawn the chat as it stands.
  auto Late = OpenWindow();
  auto Drawn = Until(*Late, [](const json& M) { return IsDraw(M, "beginReplay"); });
  ASSERT_TRUE(Drawn);
  std::vector<bool> Bubbles;
  // The replay message holds other calls too, so just the bubbles are collected. Their order must
  // be the question (true) and then the answer (false).
  for (const auto& C : Drawn->at("calls"))
    if (C["fn"] == "appendChat") Bubbles.push_back(C["args"][0].get<bool>());
  EXPECT_EQ(Bubbles, (std::vector<bool>{true, false}));
  EXPECT_EQ(OnUi([&] { return Served->View().Unsent(); }), 0);
}

TEST_F(ServedWindowTest, ARefusedMessageGetsItsErrorAndChangesNothing) {
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  // Each row pairs a raw message with the code expected for it. Case 7 lacks its prompt, case 8
  // has a field too many, and cases 12 to 16 are well formed but name a file that is not a sidebar
  // item.
  const std::pair<const char*, const char*> Cases[] = {
      {R"({"v":1,"type":"btnSendClick","id":7})", "bad-field"},
      {R"({"v":1,"type":"btnSendClick","id":8,"prompt":"x","eval":"1"})", "bad-field"},
      {R"({"v":9,"type":"btnSendClick","id":9,"prompt":"x"})", "version"},
      {R"({"v":1,"type":"runScript","id":10})", "unknown-type"},
      {R"({"v":1,"type":"ChatWebBrowserShouldStartLoadWithRequest","id":11,"url":"file:///etc/passwd"})",
       "bad-field"},
      // A chat is named by its sidebar item; a file elsewhere is never read into the window.
      {R"({"v":1,"type":"ListBoxHistoryChange","id":12,"file":"/etc/passwd","title":"x"})",
       "bad-field"},
      {R"({"v":1,"type":"ListBoxHistoryChange","id":13,"file":"../../x.json","title":"x"})",
       "bad-field"},
      {R"({"v":1,"type":"MenuItemReRunClick","id":14,"file":"/etc/passwd"})", "bad-field"},
      {R"({"v":1,"type":"MenuItemEditClick","id":15,"file":"/etc/passwd","title":"x"})",
       "bad-field"},
      {R"({"v":1,"type":"MenuItemDeleteClick","id":16,"file":"/etc/passwd","title":"x"})",
       "bad-field"},
  };
  for (auto [Text, Code] : Cases) {
    W->Send(Text);
    auto Error = Until(*W, [](const json& M) { return M["type"] == "error"; });
    ASSERT_TRUE(Error) << Text;
    EXPECT_EQ(Error->at("code"), Code) << Text;
    // The ids differ from row to row, so an error left over from an earlier row cannot pass for
    // this one.
    EXPECT_EQ(Error->at("id"), json::parse(Text)["id"]) << Text;
  }
  // Three of the rows are prompts, so an empty request list shows that none of them got as far as
  // the model.
  EXPECT_TRUE(Model.Requests().empty());
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatHistory().size(); }), 0u);
}

TEST_F(ServedWindowTest, ADialogGoesToEveryWindowAndTheFirstAnswerCounts) {
  auto First = OpenWindow();
  ASSERT_TRUE(Until(*First, SendEnabled));
  // One full turn gives the chat two messages. The question is the front one, and its id goes into
  // the delete link below.
  First->Send(R"({"v":1,"type":"btnSendClick","id":1,"prompt":"질문"})");
  ASSERT_TRUE(Until(*First, SendEnabled));
  auto Second = OpenWindow();
  ASSERT_TRUE(Until(*Second, SendEnabled));
  const std::string Id = OnUi([&] { return Served->Controller().ChatHistory().front().MsgID; });
  Second->Send(
      R"({"v":1,"type":"ChatWebBrowserShouldStartLoadWithRequest","id":2,"url":"chatui://delete/)" +
      Id + "\"}");
  std::optional<json> Asked[2];
  int I = 0;
  for (TTestWindow* W : {First.get(), Second.get()}) {
    Asked[I] = Until(*W, [](const json& M) { return M["type"] == "dialog"; });
    ASSERT_TRUE(Asked[I]);
    EXPECT_EQ(Asked[I]->at("kind"), "confirm");
    EXPECT_EQ(Asked[I]->at("text"), "이 메시지를 대화 기록에서 삭제하시겠습니까?");
    ++I;
  }
  // Both windows show one dialog under one number. It is kept as JSON text so that it can be
  // spliced into the answers.
  EXPECT_EQ(Asked[0]->at("dialog"), Asked[1]->at("dialog"));
  const std::string Dialog = Asked[0]->at("dialog").dump();
  // A command while the dialog is open waits for no one: it is refused.
  First->Send(R"({"v":1,"type":"sbNewChatClick","id":3})");
  EXPECT_EQ(Until(*First, [](const json& M) { return M["type"] == "error"; })->at("code"),
            "dialog-open");
  // A window that connects while it waits shows it too (its commands are refused meanwhile).
  auto Late = OpenWindow();
  auto Shown = Until(*Late, [](const json& M) { return M["type"] == "dialog"; });
  ASSERT_TRUE(Shown);
  EXPECT_EQ(Shown->at("dialog"), Asked[0]->at("dialog"));
  EXPECT_EQ(Shown->at("text"), Asked[0]->at("text"));
  Second->Send(R"({"v":1,"type":"dialogAnswer","id":4,"dialog":)" + Dialog + R"(,"ok":true})");
  // The window that answered is told to close the dialog just like the two that did not.
  for (TTestWindow* W : {First.get(), Second.get(), Late.get()})
    EXPECT_TRUE(Until(*W, [](const json& M) { return M["type"] == "dialogClose"; }));
  // An answer that comes too late changes nothing.
  First->Send(R"({"v":1,"type":"dialogAnswer","id":5,"dialog":)" + Dialog + R"(,"ok":false})");
  // One message is left of two, so the deletion that Second confirmed stands in spite of the later
  // No.
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatHistory().size(); }), 1u);
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatFileState(); }), cfsOpen);
}

TEST_F(ServedWindowTest, ASocketLostMidDialogAnswersNo) {
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  W->Send(R"({"v":1,"type":"btnSendClick","id":1,"prompt":"질문"})");
  ASSERT_TRUE(Until(*W, SendEnabled));
  const std::string Id = OnUi([&] { return Served->Controller().ChatHistory().front().MsgID; });
  W->Send(
      R"({"v":1,"type":"ChatWebBrowserShouldStartLoadWithRequest","id":2,"url":"chatui://delete/)" +
      Id + "\"}");
  ASSERT_TRUE(Until(*W, [](const json& M) { return M["type"] == "dialog"; }));
  // This is the only window, so nobody is left to answer. A Yes would have left one message, and
  // the two counted below show that the delete was not done.
  W->Drop();
  // The UI thread comes back from the dialog (No), and the chat is as it was.
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatHistory().size(); }), 2u);
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatFileState(); }), cfsOpen);
}

TEST_F(ServedWindowTest, AnUploadIsAttachedToTheNextQuestion) {
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  const int Port = Served->Server().Port();
  // The file travels by HTTP with the session's cookie and origin, not over the socket.
  // Content-Length 11 is the size of "hello world".
  const std::string Response =
      Exchange(Port, "POST /upload?name=%EB%A9%94%EB%AA%A8.txt HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(Port) + "\r\nCookie: " + Cookie + "\r\nOrigin: " + Origin +
                         "\r\nContent-Length: 11\r\n\r\nhello world");
  ASSERT_EQ(StatusOf(Response), 200) << "[" << Response << "]";
  // The upload is announced on the socket, with its name decoded from the percent-encoded query.
  auto Chip = Until(*W, [](const json& M) { return M["type"] == "attachment"; });
  ASSERT_TRUE(Chip);
  EXPECT_EQ(Chip->at("name"), "메모.txt");
  const std::string Path = OnUi([&] { return Served->Controller().AttachedFilePath(); });
  // Only the folder and the end of the path are checked, so what stands between them may change.
  EXPECT_TRUE(Path.starts_with(Served->UploadFolder()));
  EXPECT_TRUE(Path.ends_with("메모.txt"));
}

}  // namespace

TEST_F(ServedWindowTest, AWindowThatComesLaterSeesTheChipAndTheSelectionTheOthersShow) {
  auto First = OpenWindow();
  ASSERT_TRUE(Until(*First, SendEnabled));
  First->Send(R"({"v":1,"type":"btnSendClick","id":1,"prompt":"삼성전자 주가는?"})");
  ASSERT_TRUE(Until(*First, SendEnabled));
  // Starting a new chat puts the finished one in the sidebar. The file named in its historyAdd
  // message is how the chat is chosen again below.
  First->Send(R"({"v":1,"type":"sbNewChatClick","id":2})");
  auto Item = Until(*First, [](const json& M) { return M["type"] == "historyAdd"; });
  ASSERT_TRUE(Item);
  const std::string File = Item->at("file");
  // The new chat is a fresh page, which the window reports loaded.
  ASSERT_TRUE(Until(*First, [](const json& M) { return M["type"] == "navigate"; }));
  First->Send(R"({"v":1,"type":"pageLoaded","id":0})");
  ASSERT_TRUE(Until(*First, SendEnabled));

  auto Second = OpenWindow();
  ASSERT_TRUE(Until(*Second, SendEnabled));
  // The item chosen in one window is the selected one in both, before its chat is drawn.
  First->Send(json{{"v", 1},
                   {"type", "ListBoxHistoryChange"},
                   {"id", 3},
                   {"file", File},
                   {"title", "삼성전자 주가는?"}}
                  .dump());
  for (TTestWindow* W : {First.get(), Second.get()}) {
    auto Selected = Until(*W, [](const json& M) { return M["type"] == "historySelect"; });
    ASSERT_TRUE(Selected);
    EXPECT_EQ(Selected->at("file"), File);
  }
  // Until has already used up the messages through historySelect, so this finds only a bubble
  // drawn after the selection.
  EXPECT_TRUE(Until(*First, [](const json& M) { return IsDraw(M, "appendChat"); }));

  // The name is given with a folder in front, and the chip shows just the last part.
  Served->Upload("자료/메모.txt", "매출 10조");
  ASSERT_TRUE(Until(*First, [](const json& M) { return M["type"] == "attachment"; }));
  // Opens a window, takes the first state it is sent and closes it again on return. If no state
  // comes, the empty object makes the comparisons fail instead of stopping the run.
  const auto StateOfNewWindow = [&] {
    auto Late = OpenWindow();
    auto State = Until(*Late, [](const json& M) { return M["type"] == "state"; });
    return State.value_or(json::object());
  };
  json State = StateOfNewWindow();
  EXPECT_EQ(State["attachment"], "메모.txt");
  EXPECT_EQ(State["selected"], File);
  First->Send(R"({"v":1,"type":"ClearAttachment","id":4})");
  // The chip must be gone from the open window before a new one is asked, or the new state could
  // still be the old one.
  ASSERT_TRUE(Until(*First, [](const json& M) { return M["type"] == "hideAttachment"; }));
  EXPECT_EQ(StateOfNewWindow()["attachment"], "");
}

namespace {

TEST_F(ServedWindowTest, TheShellHearsTheWindowCountAsWindowsComeAndGo) {
  std::vector<int> Counts;  // UI thread
  // The hook is set before any window opens, so the first count heard is 1. It appends on the UI
  // thread, and Heard reads through OnUi, so Counts needs no lock.
  OnUi([&] {
    TShellHooks Hooks;
    Hooks.WindowCountChanged = [&](int N) { Counts.push_back(N); };
    Served->SetShellHooks(std::move(Hooks));
    return 0;
  });
  // The counts the shell has heard so far, once they are AWant.
  const auto Heard = [&](std::vector<int> AWant) {
    for (int I = 0; I < 500; ++I) {
      if (OnUi([&] { return Counts; }) == AWant) return true;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "heard " << ::testing::PrintToString(OnUi([&] { return Counts; }));
    return false;
  };
  auto First = OpenWindow();
  ASSERT_TRUE(Heard({1}));
  auto Second = OpenWindow();
  ASSERT_TRUE(Heard({1, 2}));
  // Each step waits for its count before the next begins. Otherwise two changes could overlap and
  // their order would be open.
  First.reset();
  ASSERT_TRUE(Heard({1, 2, 1}));
  Second.reset();
  ASSERT_TRUE(Heard({1, 2, 1, 0}));
}

}  // namespace

TEST_F(ServedWindowTest, ACloseWhoseSaveFailsAsksFirstAndTheUserMayStay) {
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  std::filesystem::remove_all(Dir + "/Documents/Kestrill");  // nowhere to save the chat
  W->Send(R"({"v":1,"type":"btnSendClick","id":1,"prompt":"사라지면 안 되는 질문"})");
  const auto Dialog = [](const std::string& AKind) {
    // The kind is captured by value because the returned predicate outlives the parameter.
    return [AKind](const json& M) { return M["type"] == "dialog" && M["kind"] == AKind; };
  };
  const auto Answer = [&](const json& ADialog, bool AOk) {
    W->Send(R"({"v":1,"type":"dialogAnswer","id":9,"dialog":)" + ADialog["dialog"].dump() +
            R"(,"ok":)" + (AOk ? "true" : "false") + "}");
  };
  auto Failed = Until(*W, Dialog("alarm"));  // the save after the turn says it failed
  ASSERT_TRUE(Failed);
  // The alarm holds the UI thread until it is answered, so the close below could not start before
  // this.
  Answer(*Failed, true);
  // Close does not return until its dialog is answered, and the answer comes from this thread. It
  // therefore runs from a thread of its own, with its result left in the future.
  const auto Close = [&] {
    return std::async(std::launch::async, [&] { return OnUi([&] { return Served->Close(); }); });
  };
  auto Closing = Close();
  auto Asked = Until(*W, Dialog("confirm"));
  ASSERT_TRUE(Asked);
  EXPECT_NE(Asked->at("text").get<std::string>().find("저장하지 않고 닫으시겠습니까?"),
            std::string::npos);
  Answer(*Asked, false);
  EXPECT_FALSE(Closing.get());  // the user stays: the window and its chat go on
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatHistory().size(); }), 2u);
  // Having stayed, the user can send again. The second close asks anew, and this time Yes lets it
  // go through.
  ASSERT_TRUE(Until(*W, SendEnabled));
  auto Again = Close();
  Asked = Until(*W, Dialog("confirm"));
  ASSERT_TRUE(Asked);
  Answer(*Asked, true);
  EXPECT_TRUE(Again.get());
}

TEST_F(ServedWindowTest, TheServedPageIsNeverWrittenToAFile) {
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  W->Send(R"({"v":1,"type":"sbNewChatClick","id":1})");  // a new chat starts on a fresh page
  ASSERT_TRUE(Until(*W, [](const json& M) { return M["type"] == "navigate"; }));
  W->Send(R"({"v":1,"type":"pageLoaded","id":2})");
  ASSERT_TRUE(Until(*W, SendEnabled));
  // By now the page has been served for the first chat and again for the new one, so both ways of
  // showing it have had their chance to leave a file.
  EXPECT_FALSE(std::filesystem::exists(ChatPageFileName()));
}
