// The served window's frame on the engine's side: the layout kept in the settings file, a chat
// file handed to the desktop only when the catalogue lists it in the data folder, a prompt file
// uploaded into a new chat, and the search box's answers going to the window that asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "FakeHttpServer.h"
#include "ServerClient.h"
#include "TestEnv.h"
#include "core/Paths.h"
#include "server/ServedWindow.h"

using namespace kestrill;
using namespace kestrill::testing;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps every \r and \n as written. A file that cannot be opened reads as empty text,
// which lets a test poll for a file another program has yet to create.
std::string ReadAll(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

TEST(ServedLayoutTest, ReadsTheSettingsAsTheWindowUsesThem) {
  const std::string Dir = UseFreshDataFolder();
  const struct {
    const char* Ini;
    bool Sidebar;
    // A width of -4 or nan is not clamped to some least width: both cases expect 250, the value an
    // empty file gives. The text size is clamped instead, 99 to 32 and 2 to 10.
    double Width;
    int Font;
    // Stays 0 where the file has no FontSize. With one it is scaled by the chat's size over 15: 12
    // points at 30 px give 12 * 30 / 15 = 24.
    double InputPoints;
    // The name must match exactly, case included, so "Dark" falls back to "system" while "dark" is
    // taken.
    const char* Theme;
  } kCases[] = {
      {"", true, 250, 15, 0, "system"},
      {"[General]\r\nSidebar=0\r\nLeftLayoutWidth=312.5\r\nChatFontSize=20\r\nTheme=dark\r\n",
       false, 312.5, 20, 0, "dark"},
      // Values no window can use fall back, clamped or to the defaults.
      {"[General]\r\nLeftLayoutWidth=-4\r\nChatFontSize=99\r\nTheme=Dark\r\n", true, 250, 32, 0,
       "system"},
      {"[General]\r\nLeftLayoutWidth=nan\r\nChatFontSize=2\r\nTheme=light\r\n", true, 250, 10, 0,
       "light"},
      // The input box's points grow with the chat's text from its 15 px.
      {"[General]\r\nFontSize=12\r\nChatFontSize=30\r\n", true, 250, 30, 24, "system"},
  };
  for (const auto& C : kCases) {
    SCOPED_TRACE(C.Ini);
    // The file is replaced before its TConfig is made, so no line of an earlier case is left to be
    // read.
    WriteTestFile(Dir + "/Kestrill.Ini", C.Ini);
    TConfig Config(Dir + "/Kestrill.Ini");
    const json J = TServedLayout::Read(Config).ToJson();
    EXPECT_EQ(J["sidebar"], C.Sidebar);
    EXPECT_EQ(J["sidebarWidth"].get<double>(), C.Width);
    EXPECT_EQ(J["fontSize"], C.Font);
    EXPECT_EQ(J["inputPoints"].get<double>(), C.InputPoints);
    EXPECT_EQ(J["theme"], C.Theme);
  }
}

TEST(ServedLayoutTest, TextSizeStepsStayWithinTheSizesTheChatTakes) {
  TServedLayout L;
  // Seeded random steps: the size is always 10..32, and a step changes it exactly when it can.
  std::mt19937 Random(37);
  for (int I = 0; I < 500; ++I) {
    // The remainder is unsigned and is cast before the subtraction; otherwise 0 - 1 would wrap
    // around instead of giving -1.
    const int Step = static_cast<int>(Random() % 3) - 1;
    const int Before = L.ChatFontSize;
    // A step of 0 means back to 15, whatever the size was. At 32 a step of +1 clamps to 32 again,
    // so the call must report no change; a step of 0 at 15 reports none either.
    const int Expected = Step == 0 ? 15 : std::clamp(Before + Step, 10, 32);
    EXPECT_EQ(L.StepFontSize(Step), Expected != Before);
    ASSERT_EQ(L.ChatFontSize, Expected);
  }
  EXPECT_FALSE(L.SetSidebarWidth(0));
  // NaN compares false with every bound, so a range check that merely looks for values too small
  // or too large would let it through. It needs a case of its own.
  EXPECT_FALSE(L.SetSidebarWidth(std::nan("")));
  EXPECT_FALSE(L.SetSidebarWidth(1e9));
  EXPECT_TRUE(L.SetSidebarWidth(333));
  EXPECT_EQ(L.SidebarWidth, 333);
}

// The test thread plays the browser over real sockets while Ui runs the loop that the served
// window works on. The model is a fake HTTP server and the desktop's opener a script, both put in
// place through the environment. Work on the controller goes through OnUi, so that it happens on
// the loop's thread.
class ServedFrameTest : public ::testing::Test {
 protected:
  // Declared first because the initialiser of Opened builds on it, and members are initialised in
  // the order they are declared.
  std::string Dir = UseFreshDataFolder();
  TFakeHttpServer Model;
  std::unique_ptr<TConfig> Config;
  TUiLoop Loop;
  std::unique_ptr<TServedWindow> Served;
  std::thread Ui;
  std::string Cookie, Origin, Here;
  // Read while the fixture is constructed, before SetUp puts the script's folder in front, so
  // TearDown can put back the real value. The check is needed because getenv gives null for an
  // unset variable, which a std::string cannot be built from.
  std::string OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string Opened = Dir + "/opened.txt";

  // The environment and the settings are complete before the window is built and before the Ui
  // thread starts; changing the environment while another thread reads it would be a data race.
  void SetUp() override {
    setenv("TMPDIR", Dir.c_str(), 1);
    setenv("KESTRILL_OPENAI_URL", Model.BaseUrl().c_str(), 1);
    // The desktop's opener: a program on PATH that writes down each file it is handed.
    WriteTestFile(Dir + "/bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Opened + "'\n");
    // A new file has no execute permission, and the lookup along PATH would pass over the script
    // without it.
    fs::permissions(Dir + "/bin/xdg-open", fs::perms::owner_all);
    // The script's folder comes first, so its xdg-open is found before one the machine may have.
    // The rest of PATH stays, as the script and the shell still need it.
    setenv("PATH", (Dir + "/bin:" + OldPath).c_str(), 1);
    Config = std::make_unique<TConfig>(Dir + "/Kestrill.Ini");
    Config->Write(keys::OpenAIKey, "sk-1");
    Config->Write(keys::Selected, 1);
    Config->Write(keys::Mode, 0);
    // The answer text matters to the search test: it holds the word searched for, which the
    // question does not.
    Model.SetDefault({200, R"({"choices":[{"message":{"content":"배당은 분기마다 줍니다"}}]})"});
    Served = std::make_unique<TServedWindow>(*Config, Loop);
    Ui = std::thread([this] { Loop.Run(); });
    const int Port = Served->Server().Port();
    const std::string Address = Served->Server().OpenAddress();
    Here = "127.0.0.1:" + std::to_string(Port);
    const std::string Open = Exchange(Port, "GET " + Address.substr(Address.find("/open")) +
                                                " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n");
    // 12 is the length of "Set-Cookie: ", so At is where the cookie's name begins. The text up to
    // the first ';' is name=value; the attributes after it are not sent back to a server.
    const std::size_t At = Open.find("Set-Cookie: ") + 12;
    Cookie = Open.substr(At, Open.find(';', At) - At);
    Origin = "http://" + Here;
  }
  void TearDown() override {
    // A test may have closed the window itself, which leaves Served empty. Closing twice would
    // post to a loop that has stopped and join a thread already joined.
    if (Served) CloseWindow();
    setenv("PATH", OldPath.c_str(), 1);
    unsetenv("TMPDIR");
    unsetenv("KESTRILL_OPENAI_URL");
  }
  // The order matters. Close runs on the loop's thread and so needs the loop still running; then
  // the loop ends and its thread is joined, and only after that is the window destroyed, when no
  // posted work can still be using it.
  void CloseWindow() {
    OnUi([this] {
      Served->Close();
      return 0;
    });
    Loop.Quit();
    Ui.join();
    Served.reset();
  }
  // Runs AWork on the loop's thread and blocks until its result is there; an exception thrown by
  // the work comes out of get() here. Calling it from the loop's own thread would wait forever,
  // since the posted task could not start.
  template <class F>
  auto OnUi(F AWork) -> decltype(AWork()) {
    std::packaged_task<decltype(AWork())()> Task(AWork);
    auto Result = Task.get_future();
    // The task is passed by reference because a packaged_task cannot be copied. The wait on the
    // next line holds this frame, and with it the task, until the result is set.
    Loop.Post([&Task] { Task(); });
    return Result.get();
  }
  // The server sends the page its state and layout after pageLoaded, so tests wait for one of
  // these before they act. Windows opened by one test share its cookie.
  std::unique_ptr<TTestWindow> OpenWindow() {
    auto W = std::make_unique<TTestWindow>(Served->Server().Port(), Cookie, Origin);
    W->Send(R"({"v":1,"type":"pageLoaded","id":0})");
    return W;
  }
  // Reads messages until one fits and drops those before it for good. Waits must therefore stand
  // in the order the messages are sent: waiting for a late one first loses the earlier ones. Gives
  // nullopt once the window has no further message.
  static std::optional<json> Until(TTestWindow& AWindow,
                                   const std::function<bool(const json&)>& AWant) {
    while (auto Text = AWindow.Next()) {
      json M = json::parse(*Text);
      if (AWant(M)) return M;
    }
    return std::nullopt;
  }
  static std::function<bool(const json&)> Type(std::string AType) {
    return [AType](const json& M) { return M["type"] == AType; };
  }
  // Sending may be reported in two ways: by a message of its own, or within the whole state that a
  // page gets on loading. A wait for just one of them could miss the other.
  static bool SendEnabled(const json& M) {
    return (M["type"] == "setSendEnabled" && M["enabled"] == true) ||
           (M["type"] == "state" && M["send"] == true);
  }
  // A question answered and the chat saved (Ctrl+S): its file, as the catalogue names it.
  std::string SavedChat(TTestWindow& AWindow, const std::string& APrompt) {
    AWindow.Send(json{{"v", 1}, {"type", "btnSendClick"}, {"id", 1}, {"prompt", APrompt}}.dump());
    // Takes the first change after the click, whatever it says, so that the next wait stands for
    // the end of the answer and not for its start.
    EXPECT_TRUE(Until(AWindow, Type("setSendEnabled")));
    EXPECT_TRUE(Until(AWindow, SendEnabled));
    AWindow.Send(R"({"v":1,"type":"MenuSaveChatClick","id":2})");
    EXPECT_TRUE(Until(AWindow, Type("status")));
    return OnUi([this] {
      // Pending writes are settled before the name is read, in one piece of work on the loop's
      // thread, so nothing else posted can come between the two.
      Served->Controller().SettleWrites();
      return Served->Controller().ChatFileName();
    });
  }
  // Content-Length counts bytes, not characters, so text in any encoding goes through as it is.
  // The cookie and origin are those the test's windows use.
  std::string Post(const std::string& APath, const std::string& ABody) {
    return Exchange(Served->Server().Port(),
                    "POST " + APath + " HTTP/1.1\r\nHost: " + Here + "\r\nCookie: " + Cookie +
                        "\r\nOrigin: " + Origin +
                        "\r\nContent-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody);
  }
};

TEST_F(ServedFrameTest, OnlyAChatFileTheCatalogueListsReachesTheDesktop) {
#ifdef _WIN32
  GTEST_SKIP() << "the desktop's opener here is a shell script on PATH";
#endif
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  const std::string Chat = SavedChat(*W, "배당은?");
  ASSERT_FALSE(Chat.empty());
  // Files the page may name that are no chat of the catalogue: outside the data folder, out of
  // it by "..", and files of the data folder that are not chats.
  const std::string Outside = Dir + "/elsewhere/notes.json";
  WriteTestFile(Outside, "[]");
  // Valid JSON inside the data folder, but written straight to the disk and not through the
  // catalogue. Lying in the right folder must not be enough to have it opened.
  WriteTestFile(GetDataPath() + "/20200101000000.json", "[]");
  WriteTestFile(GetDataPath() + "/mcp.json", "{}");
  const std::string Names[] = {Outside, fs::relative(Outside, GetDataPath()).generic_string(),
                               "ChatFileList.json", "20200101000000.json", "mcp.json"};
  for (const std::string& Name : Names) {
    SCOPED_TRACE(Name);
    W->Send(json{{"v", 1}, {"type", "MenuItemOpenClick"}, {"id", 3}, {"file", Name}}.dump());
    auto Alarm = Until(*W, Type("dialog"));
    ASSERT_TRUE(Alarm);
    EXPECT_EQ(Alarm->at("kind"), "alarm");
    EXPECT_TRUE(Alarm->at("text").get<std::string>().starts_with(
        "데이터 폴더의 채팅 파일만 열 수 있습니다.\r\n["));
    // The alarm has to be answered before the next name is tried, as an open dialog holds up other
    // commands. Its number is taken from the message, since each dialog has its own.
    W->Send(json{
        {"v", 1},
        {"type", "dialogAnswer"},
        {"id", 4},
        {"dialog", Alarm->at("dialog")},
        {"ok",
         true}}.dump());
    ASSERT_TRUE(Until(*W, Type("dialogClose")));
  }
  // The chat itself goes to the desktop, never to the page.
  W->Send(json{{"v", 1}, {"type", "MenuItemOpenClick"}, {"id", 5}, {"file", Chat}}.dump());
  const auto Deadline = std::chrono::steady_clock::now() + 10s;
  // The opener is a separate process, so its output may come late. The wait is for the line's end
  // rather than for any text, so that a half-written path is not compared.
  while (ReadAll(Opened).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(5ms);
  // The whole file is compared, not just its last line: had one of the five refused names reached
  // the opener, its line would stand before this one.
  EXPECT_EQ(ReadAll(Opened),
            OnUi([&] { return Served->Controller().Files().Resolve(Chat); }) + "\n");
  // Nothing of it reached the page: the next message is the reply to this refused one.
  W->Send(R"({"v":1,"type":"noSuchType","id":6})");
  auto Next =
      Until(*W, [](const json& M) { return M["type"] == "openUrl" || M["type"] == "error"; });
  ASSERT_TRUE(Next);
  EXPECT_EQ(Next->at("type"), "error");
}

TEST_F(ServedFrameTest, APromptFileStartsANewChatWithItsTextAndIsBounded) {
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  // Gives the chat a file name and two messages first; otherwise the empty name and history
  // expected after the upload would prove nothing.
  const std::string Chat = SavedChat(*W, "첫 질문");
  // "현대차 전망은?" in CP949, as a Korean Windows editor saves it.
  const std::string Cp949 = "\xC7\xF6\xB4\xEB\xC2\xF7 \xC0\xFC\xB8\xC1\xC0\xBA?";
  const std::string Reply = Post("/prompt?name=%EC%A7%88%EB%AC%B8.txt", Cp949);
  EXPECT_EQ(StatusOf(Reply), 200) << Reply;
  auto Prompt = Until(*W, Type("setPrompt"));
  ASSERT_TRUE(Prompt);
  EXPECT_EQ(Prompt->at("text"), "현대차 전망은?");
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatFileName(); }), "");  // a new chat
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatHistory().size(); }), 0u);
  // The one request is the question asked in SavedChat. The uploaded text waits in the input box
  // until the user sends it.
  EXPECT_EQ(Model.Requests().size(), 1u);  // nothing sent

  // Past the bound: refused, and the chat and the input box stay as they are.
  const std::string Big = Post("/prompt?name=big.md", std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(StatusOf(Big), 413);
  EXPECT_EQ(OnUi([&] { return Served->Controller().ChatFileName(); }), "");
  EXPECT_EQ(OnUi([&] { return Served->Controls().PromptText(); }), "현대차 전망은?");
  // The copies went with their commands.
  std::size_t Left = 0;
  // Counts regular files at any depth, so empty folders may stay. The iterator throws if the
  // upload folder itself is gone, so that folder must outlast its uploads.
  for (const auto& E : fs::recursive_directory_iterator(Served->UploadFolder()))
    Left += E.is_regular_file();
  EXPECT_EQ(Left, 0u);
  (void)Chat;
}

TEST_F(ServedFrameTest, SearchHitsGoToTheWindowThatAsked) {
  auto A = OpenWindow();
  ASSERT_TRUE(Until(*A, SendEnabled));
  auto B = OpenWindow();
  ASSERT_TRUE(Until(*B, SendEnabled));
  const std::string Chat = SavedChat(*A, "삼성전자 배당은?");
  // The message's id and the search's number differ, 7 and 3, so the check below shows that the
  // hits carry back the search's number and not the id.
  A->Send(R"({"v":1,"type":"searchChats","id":7,"query":"분기마다","search":3})");
  auto Hits = Until(*A, Type("searchHits"));
  ASSERT_TRUE(Hits);
  EXPECT_EQ(Hits->at("search"), 3);
  ASSERT_EQ(Hits->at("hits").size(), 1u);
  EXPECT_EQ(Hits->at("hits")[0]["title"], "삼성전자 배당은?");
  // The title comes from the question and the snippet from the model's answer, so the hit shows
  // that answers are searched as well as questions.
  EXPECT_NE(Hits->at("hits")[0]["snippet"].get<std::string>().find("분기마다"), std::string::npos);
  auto Done = Until(*A, Type("searchDone"));
  ASSERT_TRUE(Done);
  EXPECT_EQ(Done->at("note"), "");
  // An empty query is answered at once.
  A->Send(R"({"v":1,"type":"searchChats","id":8,"query":"  ","search":4})");
  Done = Until(*A, Type("searchDone"));
  ASSERT_TRUE(Done);
  EXPECT_EQ(Done->at("search"), 4);
  // The other window heard none of it: its next answer is the one to its own message.
  B->Send(R"({"v":1,"type":"noSuchType","id":9})");
  auto Next = Until(*B, [](const json& M) {
    return M["type"] == "searchHits" || M["type"] == "searchDone" || M["type"] == "error";
  });
  ASSERT_TRUE(Next);
  EXPECT_EQ(Next->at("type"), "error");
  (void)Chat;
}

TEST_F(ServedFrameTest, TheLayoutGoesToEveryWindowAndIntoTheSettings) {
  auto A = OpenWindow();
  ASSERT_TRUE(Until(*A, Type("layout")));
  auto B = OpenWindow();
  auto First = Until(*B, Type("layout"));
  ASSERT_TRUE(First);
  EXPECT_EQ(First->at("sidebar"), true);
  EXPECT_EQ(First->at("sidebarWidth"), 250.0);
  A->Send(R"({"v":1,"type":"setSidebarWidth","id":1,"width":321})");
  A->Send(R"({"v":1,"type":"MenuSidebarClick","id":2,"shown":false})");
  A->Send(R"({"v":1,"type":"stepFontSize","id":3,"step":1})");
  for (TTestWindow* W : {A.get(), B.get()}) {
    // Size 16 is 15 plus the one step, the last of the three changes. A layout that shows it must
    // also hold the two changes sent before it, however many layouts came in between.
    auto L = Until(*W, [](const json& M) { return M["type"] == "layout" && M["fontSize"] == 16; });
    ASSERT_TRUE(L);
    EXPECT_EQ(L->at("sidebar"), false);
    EXPECT_EQ(L->at("sidebarWidth"), 321.0);
  }
  auto Status = Until(*A, Type("status"));
  ASSERT_TRUE(Status);
  EXPECT_EQ(Status->at("text"), "글자 크기 16px");
  // The text size is kept at once; the sidebar at close.
  EXPECT_EQ(TConfig(Dir + "/Kestrill.Ini").Read(keys::ChatFontSize, 0), 16);
  A->Send(R"({"v":1,"type":"setSidebarWidth","id":4,"width":-1})");
  auto Refused = Until(*A, Type("error"));
  ASSERT_TRUE(Refused);
  EXPECT_EQ(Refused->at("code"), "bad-field");
  A.reset();
  B.reset();
  CloseWindow();
  TConfig After(Dir + "/Kestrill.Ini");
  // The defaults given here, true and 0.0, are not the expected values, so a key that was not
  // written at close fails the test.
  EXPECT_EQ(After.Read(keys::Sidebar, true), false);
  EXPECT_EQ(After.Read(keys::LeftLayoutWidth, 0.0), 321.0);
}

TEST_F(ServedFrameTest, SavedSettingsBringTheirThemeToEveryWindow) {
  auto W = OpenWindow();
  auto First = Until(*W, Type("layout"));
  ASSERT_TRUE(First);
  EXPECT_EQ(First->at("theme"), "system");
  // The settings are changed on the loop's thread, where the window uses them, and ApplyLook comes
  // after both writes so that one layout carries both.
  OnUi([this] {
    Config->Write(keys::Theme, "dark");
    Config->Write(keys::FontSize, 9.0);
    Served->ApplyLook();
    return 0;
  });
  auto After = Until(*W, Type("layout"));
  ASSERT_TRUE(After);
  EXPECT_EQ(After->at("theme"), "dark");
  // 9 points at the standard 15 px stay 9: 9 * 15 / 15.
  EXPECT_EQ(After->at("inputPoints").get<double>(), 9.0);
  EXPECT_EQ(After->at("fontSize"), 15);
}

TEST_F(ServedFrameTest, ClearingTheConversationAsksFirst) {
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  SavedChat(*W, "지우지 마세요");
  // No comes first because it must leave something to clear: the history still holds the question
  // and its answer, 2 messages, when Yes is given and brings it to 0.
  for (const bool Yes : {false, true}) {
    W->Send(R"({"v":1,"type":"ActClearHistoryExecute","id":1})");
    auto Ask = Until(*W, Type("dialog"));
    ASSERT_TRUE(Ask);
    EXPECT_EQ(Ask->at("kind"), "confirm");
    EXPECT_EQ(Ask->at("text"), "대화 내용을 모두 지우시겠습니까?");
    W->Send(json{
        {"v", 1}, {"type", "dialogAnswer"}, {"id", 2}, {"dialog", Ask->at("dialog")}, {"ok", Yes}}
                .dump());
    ASSERT_TRUE(Until(*W, Type("dialogClose")));
    EXPECT_EQ(OnUi([&] { return Served->Controller().ChatHistory().size(); }), Yes ? 0u : 2u);
  }
}

#ifndef _WIN32
// The inodes of the TCP sockets whose local port is APort (the server's: listening and accepted).
std::set<std::string> ServerSocketInodes(int APort) {
  std::set<std::string> Inodes;
  std::ifstream Tcp("/proc/net/tcp");
  std::string Line;
  std::getline(Tcp, Line);  // the heading
  char Port[8];
  // The table writes a port as four upper-case hex digits after the address, so port 5000 is
  // looked for as ":1388".
  std::snprintf(Port, sizeof Port, ":%04X", APort);
  while (std::getline(Tcp, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Local, Remote, State, Queues, Timer, Retransmits, Uid, Timeout, Inode;
    // The fields are split at white space and the inode is the tenth, so the nine before it have
    // to be read to reach it.
    Fields >> Slot >> Local >> Remote >> State >> Queues >> Timer >> Retransmits >> Uid >>
        Timeout >> Inode;
    // Matches the local address alone. The test's own end of a connection has the server's port as
    // its remote one and is left out. The inode is put in the form in which /proc shows a socket
    // descriptor.
    if (Local.ends_with(Port)) Inodes.insert("socket:[" + Inode + "]");
  }
  return Inodes;
}
#endif

TEST_F(ServedFrameTest, ProgramsTheEngineStartsHoldNoneOfTheServersSockets) {
#ifdef _WIN32
  GTEST_SKIP() << "read through /proc";
#else
  auto W = OpenWindow();
  ASSERT_TRUE(Until(*W, SendEnabled));
  const std::set<std::string> Server = ServerSocketInodes(Served->Server().Port());
  ASSERT_GE(Server.size(), 2u);  // listening, and the window's
  // What a started shell holds: every descriptor it inherited.
  FILE* Child = popen("ls -l /proc/$$/fd", "r");
  ASSERT_NE(Child, nullptr);
  std::string Held;
  char Buffer[4096];
  while (std::size_t N = std::fread(Buffer, 1, sizeof Buffer, Child)) Held.append(Buffer, N);
  pclose(Child);
  // Every process listed should show its standard input. Without this check an empty or failed
  // listing would pass the search below, as it holds no inode at all.
  ASSERT_NE(Held.find("0 ->"), std::string::npos) << Held;
  for (const std::string& Inode : Server) EXPECT_EQ(Held.find(Inode), std::string::npos) << Held;
#endif
}

}  // namespace
