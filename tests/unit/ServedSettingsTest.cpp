// The engine side of the served settings and MCP dialogs: what the settings dialog shows of the
// file, what its OK writes and in which order, which answers are refused; the MCP list's
// changes to mcp.json against a model of the list; and the dialog driven over the real socket,
// where a refused write is said in Korean and the dialog comes back as it was typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "ServerClient.h"
#include "TestEnv.h"
#include "core/Config.h"
#include "core/SettingsKeys.h"
#include "mcp/McpConfig.h"
#include "mcp/McpSettings.h"
#include "server/ServedSettings.h"
#include "server/ServedWindow.h"

using namespace kestrill;
using namespace kestrill::testing;
using json = nlohmann::json;

namespace {

// A missing file reads as empty text, so a check that some text is absent holds for it too.
std::string ReadAll(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Calls the settings functions directly, with no window, socket or second thread. Each test gets a
// fresh data folder, so the settings file and mcp.json do not exist until the test writes them.
// The members depend on each other in the order they are declared.
class ServedSettingsTest : public ::testing::Test {
 protected:
  std::string Home = UseFreshDataFolder();
  std::string Ini = Home + "/Documents/Kestrill/Kestrill.Ini";
  TConfig Config{Ini};
};

TEST_F(ServedSettingsTest, AFirstOkWritesEveryKeyInTheDialogsOrderAndNothingNeverChosen) {
  // With no file yet, the form is filled with defaults, and writing it back unchanged stands for a
  // user who just presses OK.
  WriteSettingsForm(Config, json(ReadSettingsForm(Config)));
  // The whole text is compared, so a key in another place, one too many or one missing fails. Keys
  // without a value are written as empty lines, and there is no [General] section, since neither
  // look nor prices were chosen.
  EXPECT_EQ(ReadAll(Ini),
            "[Model]\nGeminiKey=\nGeminiModel=gemini-3.1-pro-preview\nOpenAIKey=\n"
            "OpenAIModel=gpt-5-nano\nClaudeKey=\nClaudeModel=claude-sonnet-4-6\n"
            "DeepseekKey=\nDeepseekModel=deepseek-chat\nOllamaURL=\nOllamaModel=gemma4:26b\n\n"
            "[Tools]\nWebSearchKey=\nDARTKey=\nKRXKey=\nUseDaishin=0\n\n"
            "[Bot]\nStream=0\nFigureMarks=1\n");
  // A second OK without changes leaves the file as it is.
  const std::string Once = ReadAll(Ini);
  // This time the form is read from a file that has every key, so reading and writing must agree
  // on each value's spelling.
  WriteSettingsForm(Config, json(ReadSettingsForm(Config)));
  EXPECT_EQ(ReadAll(Ini), Once);
}

TEST_F(ServedSettingsTest, TheDialogShowsTheFileWithinItsControlsRanges) {
  struct TCase {
    const char* Line;  // in [General] or [Model]
    const char* Field;
    json Shown;
  };
  // Each line shows one way a stored value is fitted to its control. 1380.56 is rounded to one
  // decimal, 1380.6, and -3 becomes 0; the price table's "; " becomes a line break. A model that
  // is no default is shown as it stands, and an empty one stays empty instead of turning into the
  // default.
  const std::vector<TCase> Cases = {
      {"[General]\r\nChatFontSize=40", "ChatFontSize", 32},
      {"[General]\r\nChatFontSize=4", "ChatFontSize", 10},
      {"[General]\r\nTheme=blue", "Theme", "system"},
      {"[General]\r\nTheme=dark", "Theme", "dark"},
      {"[General]\r\nWonPerDollar=1380.56", "WonPerDollar", 1380.6},
      {"[General]\r\nWonPerDollar=-3", "WonPerDollar", 0.0},
      {"[General]\r\nPriceTable=ChatGPT gpt-5-nano 0.05 0.4; Claude * 3 15", "PriceTable",
       "ChatGPT gpt-5-nano 0.05 0.4\nClaude * 3 15"},
      {"[Model]\r\nGeminiModel=gemini-hand-made", "GeminiModel", "gemini-hand-made"},
      {"[Model]\r\nOpenAIModel=", "OpenAIModel", ""},
      {"[Bot]\r\nFigureMarks=0", "FigureMarks", false},
      {"[Tools]\r\nUseDaishin=true", "UseDaishin", false},  // a word reads as the default
  };
  // One Config serves all the cases while the file changes under it, so each read has to see the
  // file as it is now. Every case replaces the whole file.
  for (const TCase& C : Cases) {
    WriteTestFile(Ini, std::string(C.Line) + "\r\n");
    EXPECT_EQ(json(ReadSettingsForm(Config))[C.Field], C.Shown) << C.Line;
  }
}

TEST_F(ServedSettingsTest, TheLookAndThePricesAreWrittenOnlyOnceChosenOrChanged) {
  json V = ReadSettingsForm(Config);
  // These four are what the dialog shows when the file says nothing, so an OK with them is no
  // choice, and the file must not get a [General] section.
  V["Theme"] = "system";
  V["ChatFontSize"] = 15;
  V["PriceTable"] = "";
  V["WonPerDollar"] = 0;
  WriteSettingsForm(Config, V);
  EXPECT_EQ(ReadAll(Ini).find("[General]"), std::string::npos);
  V["Theme"] = "dark";
  V["ChatFontSize"] = 18;
  // The control holds one price per line and the file a single line joined by "; ". The blank line
  // in the middle and the break at the end must not leave empty entries in it.
  V["PriceTable"] = "ChatGPT gpt-5-nano 0.05 0.4\n\nClaude * 3 15\n";
  V["WonPerDollar"] = 1380.5;
  V["GeminiModel"] = "  gemini-3.5-flash ";
  V["GeminiKey"] = "AIza-key";
  WriteSettingsForm(Config, V);
  EXPECT_EQ(Config.Read(keys::Theme, ""), "dark");
  EXPECT_EQ(Config.Read(keys::ChatFontSize, 0), 18);
  EXPECT_EQ(Config.Read(keys::PriceTable, ""), "ChatGPT gpt-5-nano 0.05 0.4; Claude * 3 15");
  EXPECT_EQ(Config.Read(keys::WonPerDollar, 0.0), 1380.5);
  // A model is stored as a name, without the spaces around it.
  EXPECT_EQ(Config.Read(keys::GeminiModel, ""), "gemini-3.5-flash");
  EXPECT_EQ(Config.Read(keys::GeminiKey, ""), "AIza-key");
  // Back to the system theme once chosen is written too.
  V["Theme"] = "system";
  // "system" is written here though it was not in the first OK: the file now says "dark", and
  // leaving the key out would keep that theme.
  WriteSettingsForm(Config, V);
  EXPECT_EQ(Config.Read(keys::Theme, ""), "system");
}

TEST_F(ServedSettingsTest, AnAnswerOfAnotherShapeIsRefusedSayingWhy) {
  const json Good = ReadSettingsForm(Config);
  // Shows that the unchanged form is accepted, so each refusal below comes from the one change its
  // case makes.
  EXPECT_EQ(SettingsFormProblem(Good), "");
  struct TCase {
    const char* What;
    std::function<void(json&)> Change;
    const char* Problem;
  };
  // Answers are refused where the file's values are fitted: a size of 4 in the file is shown as
  // 10, but a size of 9 in an answer is an error. Missing and unknown keys are both refused, so an
  // answer has to hold exactly the form's keys.
  const std::vector<TCase> Cases = {
      {"a key missing", [](json& V) { V.erase("KRXKey"); }, "설정 값이 없습니다: KRXKey"},
      {"a number for a key", [](json& V) { V["GeminiKey"] = 1; },
       "설정 값이 맞지 않습니다: GeminiKey"},
      {"text for a switch", [](json& V) { V["Stream"] = "1"; }, "설정 값이 맞지 않습니다: Stream"},
      {"another theme", [](json& V) { V["Theme"] = "blue"; }, "설정 값이 맞지 않습니다: Theme"},
      {"a size too small", [](json& V) { V["ChatFontSize"] = 9; },
       "설정 값이 맞지 않습니다: ChatFontSize"},
      {"a size with a fraction", [](json& V) { V["ChatFontSize"] = 15.5; },
       "설정 값이 맞지 않습니다: ChatFontSize"},
      {"a rate below 0", [](json& V) { V["WonPerDollar"] = -1; },
       "설정 값이 맞지 않습니다: WonPerDollar"},
      {"a key the dialog has not", [](json& V) { V["Command"] = true; },
       "알 수 없는 설정 값입니다: Command"},
      {"a list", [](json& V) { V = json::array(); }, "설정 값이 객체가 아닙니다."},
  };
  for (const TCase& C : Cases) {
    // Each case changes its own copy, so that no change is carried over into the next.
    json V = Good;
    C.Change(V);
    EXPECT_EQ(SettingsFormProblem(V), C.Problem) << C.What;
  }
  json Prices = Good;
  // The first line has its four parts and the second just three, with no model. The message must
  // quote the second alone, so the user sees which line to mend.
  Prices["PriceTable"] = "ChatGPT gpt-5-nano 0.05 0.4\nClaude 3 15";
  EXPECT_EQ(PriceTableProblem(Good), "");
  EXPECT_EQ(PriceTableProblem(Prices),
            "토큰 가격표에서 읽을 수 없는 줄이 있습니다:\n  Claude 3 15\n\n한 줄에 \"제공자 모델 "
            "입력가격 출력가격\" 형식으로 쓰세요 (예: ChatGPT gpt-5-nano 0.05 0.4).");
}

// Builds the fields the editor sends. An empty AOriginal adds a server; otherwise it names the
// listed one to change, and AName may rename it. Both the command's and the address's fields are
// filled, and AHttp says which kind of server it is.
json Server(const std::string& AOriginal, const std::string& AName, bool AHttp = false) {
  return {{"original", AOriginal},
          {"name", AName},
          {"http", AHttp},
          {"command", "node"},
          {"args", "a.js"},
          {"env", ""},
          {"cwd", ""},
          {"url", "http://127.0.0.1:3001/mcp"},
          {"headers", ""}};
}

TEST_F(ServedSettingsTest, TheMcpEditorRefusesWhatTheFileWouldNotHoldAndWritesNothing) {
  // Puts one server on the list first, so that there is a name to clash with and a file whose
  // bytes can be compared at the end.
  ASSERT_EQ(SaveMcpServer(Config, Server("", "one")), "");
  const std::string Once = ReadAll(McpConfigPath());
  struct TCase {
    const char* What;
    json Fields;
    const char* Problem;
  };
  json BadEnv = Server("", "two");
  // The first line is good and the second lacks its '=', so the message has to name the line that
  // failed.
  BadEnv["env"] = "LOG=1\nNO SEPARATOR";
  json BadHeaders = Server("", "two", true);
  BadHeaders["headers"] = ": value";
  const std::vector<TCase> Cases = {
      {"no name", Server("", "   "), "이름을 입력하세요."},
      {"a name taken", Server("", " one "), "같은 이름의 서버가 이미 있습니다."},
      {"an environment line without =", BadEnv, "읽을 수 없는 줄이 있습니다: NO SEPARATOR"},
      {"a header without a name", BadHeaders, "읽을 수 없는 줄이 있습니다: : value"},
      {"a server gone meanwhile", Server("gone", "gone"),
       "목록에 없는 서버입니다. 목록을 다시 확인하세요."},
  };
  for (const TCase& C : Cases) EXPECT_EQ(SaveMcpServer(Config, C.Fields), C.Problem) << C.What;
  EXPECT_EQ(ToggleMcpServer("gone"), "목록에 없는 서버입니다. 목록을 다시 확인하세요.");
  EXPECT_EQ(RemoveMcpServer(Config, "gone"), "목록에 없는 서버입니다. 목록을 다시 확인하세요.");
  // Compared once after all the refusals: a single write by any of them that changed the file
  // would show here.
  EXPECT_EQ(ReadAll(McpConfigPath()), Once);
}

TEST_F(ServedSettingsTest, AnUnreadableMcpFileIsNotWrittenOver) {
  // The text breaks off in the middle of the object. Writing a new file from what could be read
  // would lose whatever the user had in the rest.
  WriteTestFile(McpConfigPath(), "{\"mcpServers\": {\"kept\": {\"command\": \"node\"}, ");
  const std::string Before = ReadAll(McpConfigPath());
  const std::string Problem = SaveMcpServer(Config, Server("", "new"));
  EXPECT_TRUE(Problem.starts_with(
      "mcp.json에 읽을 수 없는 부분이 있어 덮어쓰지 않습니다. 파일을 직접 고쳐 주세요.\n"))
      << Problem;
  // "kept" can be seen in the broken text, yet the answer is the same file problem and not that
  // the server is unknown: the file is judged before the name is looked up.
  EXPECT_EQ(ToggleMcpServer("kept"), Problem);
  EXPECT_EQ(RemoveMcpServer(Config, "kept"), Problem);
  EXPECT_EQ(ReadAll(McpConfigPath()), Before);
  // The view has no error result to return, so it carries the problem in a field of its own.
  EXPECT_FALSE(json(McpServersView(Config, {}))["problems"].get<std::string>().empty());
}

// A seeded run of the list's commands against a model of the list: after each step the file
// holds exactly the model's servers, in its order, and the view shows them.
TEST_F(ServedSettingsTest, TheMcpListFollowsASeededRunOfCommandsAgainstItsModel) {
  struct TModel {
    std::string Name;
    bool Http = false;
    bool Disabled = false;
    // Unlike the other fields this is not part of mcp.json: the permission is kept in the settings
    // under the server's name. Renaming and removing therefore have to change both files in step.
    bool Always = false;
  };
  std::vector<TModel> Model;
  // A fixed seed makes a failure repeatable with the same standard library. Another library's
  // distribution may draw other numbers from the same seed.
  std::mt19937 Random(37);
  // Few names for 300 steps, so clashes, unknown names and names used again after removal come up
  // often. Two of them test text beyond ASCII and a space inside a name.
  const std::vector<std::string> Names = {"a", "b", "c", "서버", "e f"};
  // Gives an index from 0 to N - 1. N must not be 0, as N - 1 would wrap around to the largest
  // value.
  const auto Pick = [&](std::size_t N) {
    return std::uniform_int_distribution<std::size_t>(0, N - 1)(Random);
  };
  // Looks the name up afresh on every call, since push_back and erase make earlier iterators
  // invalid.
  const auto Find = [&](const std::string& N) {
    return std::find_if(Model.begin(), Model.end(), [&](const TModel& M) { return M.Name == N; });
  };
  for (int Step = 0; Step < 300; ++Step) {
    const std::string Name = Names[Pick(Names.size())];
    // Taken before the command runs, as it decides what the command should answer; afterwards the
    // model has changed.
    const bool Known = Find(Name) != Model.end();
    std::string Problem;
    switch (Pick(5)) {
      case 0: {  // add
        const bool Http = Pick(2) == 1;
        // A list written by hand that still names it does not make the new one trusted.
        if (!Known && Pick(4) == 0) SetServerListed(Config, keys::McpAlwaysAllow, Name, true);
        Problem = SaveMcpServer(Config, Server("", Name, Http));
        EXPECT_EQ(Problem.empty(), !Known) << Step << " " << Problem;
        // Disabled and Always start as false. The check after the step therefore also shows that a
        // permission left in the settings under this name was cleared by adding the server.
        if (!Known) Model.push_back({Name, Http});
        break;
      }
      case 1: {  // edit, sometimes renaming
        const std::string To = Names[Pick(Names.size())];
        const bool Http = Pick(2) == 1;
        Problem = SaveMcpServer(Config, Server(Name, To, Http));
        // Keeping the same name is no clash with itself. With "a" and "b" listed, saving "a" as
        // "a" works and saving "a" as "b" is refused.
        const bool Taken = To != Name && Find(To) != Model.end();
        EXPECT_EQ(Problem.empty(), Known && !Taken) << Step << " " << Problem;
        if (Known && !Taken) {
          // The entry is changed in place, so its position, its Disabled and its Always must
          // survive the edit. The check below compares them under the new name.
          auto It = Find(Name);
          It->Name = To;
          It->Http = Http;
        }
        break;
      }
      case 2:
        EXPECT_EQ(ToggleMcpServer(Name).empty(), Known) << Step;
        if (Known) Find(Name)->Disabled = !Find(Name)->Disabled;
        break;
      case 3:
        EXPECT_EQ(RemoveMcpServer(Config, Name).empty(), Known) << Step;
        // Forgets the permission with the entry, so a server added later under this name is
        // expected to start without it.
        if (Known) Model.erase(Find(Name));
        break;
      default: {
        const bool On = Pick(2) == 1;
        EXPECT_EQ(AllowMcpServer(Config, Name, "always", On).empty(), Known) << Step;
        if (Known) Find(Name)->Always = On;
      }
    }
    // Read from the file on the disk after every step, so a command that answers well but writes
    // wrongly is caught at that step.
    const TMcpConfig File = ReadMcpConfig(McpConfigPath());
    ASSERT_TRUE(File.Problems.empty()) << Step;
    // An ASSERT and not an EXPECT, because the loop below indexes the file's servers by the
    // model's count.
    ASSERT_EQ(File.Servers.size(), Model.size()) << Step;
    const json View = McpServersView(Config, {});
    for (std::size_t I = 0; I < Model.size(); ++I) {
      EXPECT_EQ(File.Servers[I].Name, Model[I].Name) << Step;
      EXPECT_EQ(File.Servers[I].IsHttp(), Model[I].Http) << Step;
      EXPECT_EQ(File.Servers[I].Disabled, Model[I].Disabled) << Step;
      // No state of a running server is passed to the view, so a server that is not disabled shows
      // as not yet started.
      EXPECT_EQ(View["servers"][I]["state"], Model[I].Disabled ? "꺼짐" : "시작 전") << Step;
      EXPECT_EQ(View["servers"][I]["always"].get<bool>(), Model[I].Always) << Step;
    }
  }
}

TEST_F(ServedSettingsTest, TheCallTimeoutIsWrittenOnlyWhenItChanges) {
  // 60 is the timeout in effect when the file says nothing, so setting it is no change, and not
  // even the settings file is created.
  EXPECT_EQ(SetMcpCallTimeout(Config, 60), "");
  EXPECT_FALSE(std::filesystem::exists(Ini));
  EXPECT_EQ(SetMcpCallTimeout(Config, 90), "");
  EXPECT_EQ(Config.Read(keys::McpCallTimeout, 0), 90);
  EXPECT_EQ(json(McpServersView(Config, {}))["callTimeout"], 90);
}

}  // namespace

namespace {

// The settings dialog over the real socket, as the page drives it.
class ServedSettingsWindowTest : public ::testing::Test {
 protected:
  std::string Home = UseFreshDataFolder();
  std::string Ini = Home + "/Documents/Kestrill/Kestrill.Ini";
  std::unique_ptr<TConfig> Config;
  TUiLoop Loop;
  std::unique_ptr<TServedWindow> Served;
  std::thread Ui;
  std::string Cookie, Origin;

  // The settings file is written before the TConfig and the window are made, so the dialog has a
  // stored key to show. The loop's thread starts last, and the one-time address is then exchanged
  // for the cookie the windows use.
  void SetUp() override {
    setenv("TMPDIR", Home.c_str(), 1);
    WriteTestFile(Ini, "[Model]\r\nOpenAIKey=sk-1\r\n");
    Config = std::make_unique<TConfig>(Ini);
    Served = std::make_unique<TServedWindow>(*Config, Loop);
    Ui = std::thread([this] { Loop.Run(); });
    const int Port = Served->Server().Port();
    const std::string Address = Served->Server().OpenAddress();
    const std::string Here = "127.0.0.1:" + std::to_string(Port);
    const std::string Open = Exchange(Port, "GET " + Address.substr(Address.find("/open")) +
                                                " HTTP/1.1\r\nHost: " + Here + "\r\n\r\n");
    const std::size_t At = Open.find("Set-Cookie: ") + 12;
    Cookie = Open.substr(At, Open.find(';', At) - At);
    Origin = "http://" + Here;
  }
  // Close is posted because it belongs on the loop's thread, and the wait makes sure it has run
  // before the loop is told to quit. The window is destroyed after the join, when no work can be
  // using it. Done may be captured by reference, as this frame waits for it.
  void TearDown() override {
    std::promise<void> Done;
    Loop.Post([&] {
      Served->Close();
      Done.set_value();
    });
    Done.get_future().wait();
    Loop.Quit();
    Ui.join();
    Served.reset();
    unsetenv("TMPDIR");
  }
  std::unique_ptr<TTestWindow> OpenWindow() {
    auto W = std::make_unique<TTestWindow>(Served->Server().Port(), Cookie, Origin);
    W->Send(R"({"v":1,"type":"pageLoaded","id":0})");
    return W;
  }
  // Without AWant the first message of the type is taken. Messages passed over are lost to later
  // waits, so the tests wait in the order of sending.
  static std::optional<json> Until(TTestWindow& AWindow, const std::string& AType,
                                   const std::function<bool(const json&)>& AWant = nullptr) {
    while (auto Text = AWindow.Next()) {
      json M = json::parse(*Text);
      if (M["type"] == AType && (!AWant || AWant(M))) return M;
    }
    return std::nullopt;
  }
  // A null AValues leaves the field out altogether, as in the answer to an alarm or a cancel. On
  // an OK to the settings dialog the same shape is an error.
  static std::string Answer(long long ADialog, bool AOk, const json& AValues) {
    json A = {{"v", 1}, {"type", "dialogAnswer"}, {"id", 7}, {"dialog", ADialog}, {"ok", AOk}};
    if (!AValues.is_null()) A["values"] = AValues;
    return A.dump();
  }
  // Alarms and the settings dialog arrive under the same message type, so the kind has to tell
  // them apart.
  static bool IsSettings(const json& M) { return M["kind"] == "settings"; }
};

TEST_F(ServedSettingsWindowTest, TheDialogGoesOutWithTheFilesValuesAndOnlyAWholeAnswerIsWritten) {
  auto W = OpenWindow();
  W->Send(R"({"v":1,"type":"sbSettingClick","id":1})");
  auto Dialog = Until(*W, "dialog", IsSettings);
  ASSERT_TRUE(Dialog);
  EXPECT_EQ((*Dialog)["values"]["OpenAIKey"], "sk-1");
  EXPECT_EQ((*Dialog)["values"]["ClaudeModel"], "claude-sonnet-4-6");
#ifndef _WIN32
  EXPECT_EQ((*Dialog)["daishin"], false);
#endif
  const long long Id = (*Dialog)["dialog"];
  const std::string Before = ReadAll(Ini);
  json Values = (*Dialog)["values"];
  // An OK that lacks a value, or without values at all, is refused; the dialog stays open.
  json Short = Values;
  Short.erase("Stream");
  W->Send(Answer(Id, true, Short));
  auto Refused = Until(*W, "error");
  ASSERT_TRUE(Refused);
  EXPECT_EQ((*Refused)["code"], "bad-field");
  EXPECT_EQ((*Refused)["text"], "설정 값이 없습니다: Stream");
  // The same dialog number is used again after the refusal, which works because a refused answer
  // leaves the dialog open.
  W->Send(Answer(Id, true, nullptr));
  ASSERT_TRUE(Until(*W, "error"));
  // Another window's commands wait for it meanwhile, and a window that comes now shows it.
  W->Send(R"({"v":1,"type":"sbNewChatClick","id":2})");
  auto Busy = Until(*W, "error");
  ASSERT_TRUE(Busy);
  EXPECT_EQ((*Busy)["code"], "dialog-open");
  // Opened while the dialog is up, so it must be sent the dialog on loading. It later gives the
  // accepted answer, under the number the first window was told.
  auto Late = OpenWindow();
  ASSERT_TRUE(Until(*Late, "dialog", IsSettings));
  // Neither refused answer may have written even the values that were right.
  EXPECT_EQ(ReadAll(Ini), Before);
  Values["KRXKey"] = "krx-1";
  Values["Theme"] = "dark";
  Late->Send(Answer(Id, true, Values));
  // Both windows must hear of the close and then of the new theme, although just one of them
  // answered. The close is waited for first, as a draw that came before it would be dropped.
  for (TTestWindow* Each : {W.get(), Late.get()}) {
    ASSERT_TRUE(Until(*Each, "dialogClose"));
    auto Look = Until(*Each, "draw");
    ASSERT_TRUE(Look);
    EXPECT_EQ((*Look)["calls"][0], json({{"fn", "setTheme"}, {"args", {"dark"}}}));
  }
  EXPECT_EQ(TConfig(Ini).Read(keys::KRXKey, ""), "krx-1");
  EXPECT_EQ(TConfig(Ini).Read(keys::Theme, ""), "dark");
}

TEST_F(ServedSettingsWindowTest, ARefusedWriteIsSaidAndTheDialogComesBackAsTyped) {
  auto W = OpenWindow();
  W->Send(R"({"v":1,"type":"sbSettingClick","id":1})");
  auto Dialog = Until(*W, "dialog", IsSettings);
  ASSERT_TRUE(Dialog);
  // The file goes and a folder takes its place: nothing can be written there now.
  std::filesystem::remove(Ini);
  // A folder under the file's name makes the write fail for any user, whereas a read-only file
  // would not stop one with full rights.
  std::filesystem::create_directory(Ini);
  json Values = (*Dialog)["values"];
  Values["DARTKey"] = "dart-typed";
  W->Send(Answer((*Dialog)["dialog"], true, Values));
  auto Alarm = Until(*W, "dialog", [](const json& M) { return M["kind"] == "alarm"; });
  ASSERT_TRUE(Alarm);
  EXPECT_EQ((*Alarm)["text"], "설정을 저장할 수 없습니다.\nUnable to write to " + Ini);
  // The settings dialog returns once the alarm is answered, so this has to come before the wait
  // for it.
  W->Send(Answer((*Alarm)["dialog"], true, nullptr));
  auto Again = Until(*W, "dialog", IsSettings);
  ASSERT_TRUE(Again);
  // The typed key exists nowhere but in the refused answer, so it shows that the dialog is filled
  // from that answer and not read again from the file.
  EXPECT_EQ((*Again)["values"]["DARTKey"], "dart-typed");
  W->Send(Answer((*Again)["dialog"], false, nullptr));
  ASSERT_TRUE(Until(*W, "dialogClose"));
  std::filesystem::remove(Ini);
}

TEST_F(ServedSettingsWindowTest, TheMcpListAnswersOnlyInsideTheSettingsDialog) {
  auto W = OpenWindow();
  const std::string Save =
      R"({"v":1,"type":"mcpSave","id":3,"original":"","name":"one","http":false,"command":"node",)"
      R"("args":"a.js","env":"","cwd":"","url":"","headers":""})";
  // Sent with no settings dialog open. It must be refused with a code and leave no mcp.json
  // behind, not merely go unanswered.
  W->Send(Save);
  auto Refused = Until(*W, "error");
  ASSERT_TRUE(Refused);
  EXPECT_EQ((*Refused)["code"], "not-now");
  EXPECT_FALSE(std::filesystem::exists(McpConfigPath()));
  W->Send(R"({"v":1,"type":"sbSettingClick","id":1})");
  ASSERT_TRUE(Until(*W, "dialog", IsSettings));
  // Joins while the dialog is open and sends no mcpList itself, so the list it gets below comes
  // from the other window's save.
  auto Other = OpenWindow();
  W->Send(R"({"v":1,"type":"mcpList","id":2})");
  auto List = Until(*W, "mcpServers");
  ASSERT_TRUE(List);
  EXPECT_EQ((*List)["servers"], json::array());
  EXPECT_EQ((*List)["callTimeout"], 60);
  W->Send(Save);
  auto Result = Until(*W, "mcpResult");
  ASSERT_TRUE(Result);
  // The result names the request by the id of the message it answers, 3 in Save, so the page can
  // match it to the form it sent.
  EXPECT_EQ((*Result)["request"], 3);
  EXPECT_EQ((*Result)["ok"], true);
  // Every window showing the list sees it as the file holds it now.
  for (TTestWindow* Each : {W.get(), Other.get()}) {
    // Lists sent before the save may still be waiting unread and are empty, so the wait passes
    // over them to the first one that holds a server.
    auto Now = Until(*Each, "mcpServers", [](const json& M) { return !M["servers"].empty(); });
    ASSERT_TRUE(Now);
    EXPECT_EQ((*Now)["servers"][0]["name"], "one");
    EXPECT_EQ((*Now)["servers"][0]["state"], "시작 전");
  }
  EXPECT_EQ(ReadMcpConfig(McpConfigPath()).Servers.size(), 1u);
  W->Send(Save);  // the same name again
  auto Taken = Until(*W, "mcpResult");
  ASSERT_TRUE(Taken);
  // A name that is taken comes back as a result with ok false, which the editor can show. It is
  // not an "error" message, the form used for a command of the wrong shape.
  EXPECT_EQ((*Taken)["ok"], false);
  EXPECT_EQ((*Taken)["text"], "같은 이름의 서버가 이미 있습니다.");
  // A timeout outside the control's range is refused at the door.
  W->Send(R"({"v":1,"type":"mcpCallTimeout","id":4,"seconds":4})");
  auto Short = Until(*W, "error");
  ASSERT_TRUE(Short);
  EXPECT_EQ((*Short)["code"], "bad-field");
}

}  // namespace
