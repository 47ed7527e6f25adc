// "연결 시험" and a pasted "mcpServers" snippet, engine side: the snippet read with mcp.json's
// bounds and checks (and where a malformed one fails), added without overwriting; a trial of a
// real misbehaving server on its own thread, one at a time, its server ended when given up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeShell.h"
#include "TestEnv.h"
#include "core/Config.h"
#include "core/SettingsKeys.h"
#include "mcp/McpConfig.h"
#include "mcp/McpSettings.h"
#include "server/McpPaste.h"
#include "server/McpTrialRunner.h"
#include "server/ServedSettings.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>
#endif

using namespace kestrill;
using namespace kestrill::testing;
using json = nlohmann::json;

namespace {

[[maybe_unused]] const std::string kHostile =
    std::string(KESTRILL_MCP_TEST_DIR) + "/hostile_server.py";

std::string ReadAll(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

TEST(McpPasteTest, ASnippetIsReadAsOtherClientsShowItOrSaysWhereItFails) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Names;
    std::string Problem;  // a part of the one problem, "" for none
  };
  const std::vector<TCase> Cases = {
      {R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "x"], "env": {"A": "1"}},
                          "web": {"url": "http://127.0.0.1:9/mcp"}}})",
       {"fs", "web"},
       ""},
      // The inner object alone, as some clients show it.
      {R"({"fs": {"command": "npx"}, "web": {"url": "https://h/mcp"}})", {"fs", "web"}, ""},
      // The good entries are kept beside a bad one.
      {R"({"ok": {"command": "x"}, "bad": {"url": "ftp://h"}})", {"ok"}, "MCP 서버 \"bad\""},
      {"{\"a\": {\"command\": \"x\",}}", {}, "1번째 줄 23번째 글자"},
      {"{\r\n  \"가나\": {\r\n    \"command\": x\r\n  }\r\n}", {}, "3번째 줄 16번째 글자"},
      {"", {}, "올바른 JSON이 아닙니다"},
      {"[1, 2]", {}, "JSON 객체"},
      {R"({"mcpServers": []})", {}, "붙여 넣은 내용의 \"mcpServers\"가 객체가 아닙니다."},
      {R"({"mcpServers": {}})", {}, "서버가 없습니다"},
      {std::string(600, '[') + std::string(600, ']'), {}, "중첩이 너무 깊습니다"},
      {"{\"a\": \"" + std::string(1 << 20, 'x') + "\"}", {}, "너무 큽니다 (1MB 초과)"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text.substr(0, 80));
    const TMcpPaste Paste = ParseMcpPaste(C.Text);
    std::vector<std::string> Names;
    for (const TMcpServerConfig& S : Paste.Servers) Names.push_back(S.Name);
    EXPECT_EQ(Names, C.Names);
    if (C.Problem.empty()) {
      EXPECT_TRUE(Paste.Problems.empty());
    } else {
      ASSERT_EQ(Paste.Problems.size(), 1u);
      EXPECT_NE(Paste.Problems[0].find(C.Problem), std::string::npos) << Paste.Problems[0];
    }
  }
  // What a snippet's entry holds arrives whole.
  const TMcpPaste Full = ParseMcpPaste(Cases[0].Text);
  EXPECT_EQ(Full.Servers[0].Args, (std::vector<std::string>{"-y", "x"}));
  EXPECT_EQ(Full.Servers[0].Env.at(0), (std::pair<std::string, std::string>{"A", "1"}));
  EXPECT_EQ(Full.Servers[1].Url, "http://127.0.0.1:9/mcp");
}

class McpPasteFileTest : public ::testing::Test {
 protected:
  std::string Home = UseFreshDataFolder();
  TConfig Config{Home + "/Documents/Kestrill/Kestrill.Ini"};
};

TEST_F(McpPasteFileTest, PastedServersAreAddedAfterTheOthersAndAKnownNameKeepsItsServer) {
  WriteAll(McpConfigPath(), R"({"mcpServers": {"kept": {"command": "old"}}})");
  // A hand-written trust list naming a server that is gone does not carry over to a new one.
  SetServerListed(Config, keys::McpAlwaysAllow, "fs", true);
  const std::string Snippet = R"({"kept": {"command": "new"}, "fs": {"command": "npx"}})";
  const auto View = McpPasteView(Snippet);
  ASSERT_EQ(View["servers"].size(), 2u);
  EXPECT_EQ(View["servers"][0]["exists"], true);
  EXPECT_EQ(View["servers"][1]["exists"], false);
  EXPECT_EQ(View["servers"][1]["detail"].get<std::string>().substr(0, 3), "npx");
  std::vector<std::string> Added;
  EXPECT_EQ(AddPastedMcpServers(Config, Snippet, Added), "");
  EXPECT_EQ(Added, std::vector<std::string>{"fs"});
  const TMcpConfig Now = ReadMcpConfig(McpConfigPath());
  ASSERT_EQ(Now.Servers.size(), 2u);
  EXPECT_EQ(Now.Servers[0].Command, "old");
  EXPECT_EQ(Now.Servers[1].Name, "fs");
  EXPECT_FALSE(ServerListed(Config, keys::McpAlwaysAllow, "fs"));
  // Again: nothing new, nothing written.
  const std::string Once = ReadAll(McpConfigPath());
  Added.clear();
  EXPECT_NE(AddPastedMcpServers(Config, Snippet, Added).find("이미 있는 이름"), std::string::npos);
  EXPECT_TRUE(Added.empty());
  EXPECT_EQ(ReadAll(McpConfigPath()), Once);
  // A malformed snippet, or a file that cannot be read, writes nothing.
  EXPECT_NE(AddPastedMcpServers(Config, "{", Added).find("번째 줄"), std::string::npos);
  WriteAll(McpConfigPath(), "{broken");
  EXPECT_NE(AddPastedMcpServers(Config, R"({"z": {"command": "z"}})", Added).find("덮어쓰지"),
            std::string::npos);
  EXPECT_EQ(ReadAll(McpConfigPath()), "{broken");
}

#ifndef _WIN32  // the servers are Python scripts, and their end is seen through kill(pid, 0)

// The runner with a queue the test drains as the UI thread would.
class McpTrialRunnerTest : public ::testing::Test {
 protected:
  struct TDone {
    int Window;
    json Request;
    nlohmann::ordered_json Result;
  };
  std::string Home = UseFreshDataFolder();
  TFakeQueue Queue;
  std::vector<TDone> Done;
  TMcpTrialRunner Runner{Queue, [this](int W, json R, nlohmann::ordered_json Res) {
                           Done.push_back({W, std::move(R), std::move(Res)});
                         }};

  static TMcpServerConfig Server(std::vector<std::string> AArgs, std::string ACommand = "python3") {
    TMcpServerConfig S;
    S.Name = "h";
    S.Command = std::move(ACommand);
    S.Args = std::move(AArgs);
    return S;
  }
  std::string Log() const { return Home + "/trial.log"; }
  // Drains the queue until a result came (the UI thread's part).
  void WaitForResult() {
    while (Done.empty() && Queue.RunNext()) {
    }
  }
};

TEST_F(McpTrialRunnerTest, ATrialListsTheToolsOrSaysWhyAndOnlyOneRunsAtATime) {
  struct TCase {
    TMcpServerConfig Server;
    bool Ok;
    std::string Says;
  };
  const std::vector<TCase> Cases = {
      {Server({kHostile, "plain"}), true, ""},
      {Server({}, "kestrill-no-such-program"), false, "연결하지 못했습니다: "},
      // Silent: it never answers within the limit.
      {Server({"-c", "import time; time.sleep(60)"}), false, "연결하지 못했습니다: "},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Server.Command);
    Done.clear();
    ASSERT_TRUE(Runner.Start(3, json(7), C.Server, Log(), std::chrono::milliseconds(1500)));
    EXPECT_TRUE(Runner.Running());
    EXPECT_FALSE(Runner.Start(3, json(8), C.Server, Log(), std::chrono::milliseconds(1500)));
    WaitForResult();
    ASSERT_EQ(Done.size(), 1u);
    EXPECT_EQ(Done[0].Window, 3);
    EXPECT_EQ(Done[0].Request, json(7));
    EXPECT_EQ(Done[0].Result["ok"], C.Ok);
    EXPECT_FALSE(Runner.Running());
    if (C.Ok) {
      ASSERT_EQ(Done[0].Result["tools"].size(), 1u);
      EXPECT_EQ(Done[0].Result["tools"][0]["name"], "t");
      EXPECT_EQ(Done[0].Result["server"], "hostile");
    } else {
      EXPECT_EQ(Done[0].Result["text"].get<std::string>().rfind(C.Says, 0), 0u)
          << Done[0].Result["text"];
    }
  }
}

TEST_F(McpTrialRunnerTest, ATrialGivenUpEndsItsServerAndReportsNothing) {
  const std::string Pid = Home + "/pid";
  const auto Started = [&] { return !ReadAll(Pid).empty(); };
  const auto Alive = [](pid_t P) { return ::kill(P, 0) == 0; };
  const TMcpServerConfig Silent = Server(
      {"-c", "import os,time; open('" + Pid + "','w').write(str(os.getpid())); time.sleep(60)"});
  // Another window's stop is not this trial's.
  ASSERT_TRUE(Runner.Start(1, json(1), Silent, Log(), std::chrono::seconds(60)));
  while (!Started()) std::this_thread::yield();
  const pid_t P = std::stoi(ReadAll(Pid));
  Runner.Stop(2);
  EXPECT_TRUE(Runner.Running());
  Runner.Stop(1);
  EXPECT_FALSE(Runner.Running());
  while (Alive(P)) std::this_thread::yield();
  // A new trial may start at once, and the given-up one never reports.
  ASSERT_TRUE(
      Runner.Start(1, json(2), Server({kHostile, "plain"}), Log(), std::chrono::seconds(20)));
  WaitForResult();
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Request, json(2));
}

TEST_F(McpTrialRunnerTest, ARunnerDestroyedMidTrialEndsTheServer) {
  const std::string Pid = Home + "/pid";
  pid_t P = 0;
  {
    TMcpTrialRunner Other(Queue, [](int, json, nlohmann::ordered_json) { FAIL(); });
    ASSERT_TRUE(Other.Start(1, json(1),
                            Server({"-c", "import os,time; open('" + Pid +
                                              "','w').write(str(os.getpid())); time.sleep(60)"}),
                            Log(), std::chrono::seconds(60)));
    while (ReadAll(Pid).empty()) std::this_thread::yield();
    P = std::stoi(ReadAll(Pid));
  }
  // Waited for: the server is gone by the time the runner is, and nothing is reported.
  EXPECT_NE(::kill(P, 0), 0);
  while (Queue.RunNext(50)) {
  }
}

#endif

}  // namespace
