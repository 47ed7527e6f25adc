// The MCP client: its configuration, names and schemas, and whole exchanges with the public
// reference server (over stdio and Streamable HTTP) and with servers that misbehave.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ProviderFixtures.h"
#include "RequestSchemas.h"
#include "TestEnv.h"
#include "core/FileIO.h"
#include "mcp/McpHub.h"
#include "mcp/McpLineQueue.h"
#include "providers/ProviderHttp.h"
#include "providers/ToolCalls.h"
#include "providers/ToolLimit.h"

using namespace kestrill;
using namespace kestrill::testing;
using namespace std::chrono_literals;

namespace {

// The folder comes from the build as a macro. It holds the installed reference server and the
// Python script that misbehaves.
const std::string kMcpDir = KESTRILL_MCP_TEST_DIR;
const std::string kReference =
    kMcpDir + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
const std::string kHostile = kMcpDir + "/hostile_server.py";

// Finds a server by the variable TMcpSetup::Stdio puts in its environment, so the tests need no
// process id from the hub.
bool ProcessWithMark(const std::string& AMark) {
  return ProcessWithEnvironment("KESTRILL_MCP_TEST_MARK=" + AMark);
}

// For example "4711-1", then "4711-2": the process id keeps test programs running side by side
// apart, the counter the setups within one.
std::string NewMark() {
  static int N = 0;
  return std::to_string(getpid()) + "-" + std::to_string(++N);
}

// A data folder with mcp.json holding AServers (name → entry).
struct TMcpSetup {
  std::string Dir = MakeTempFolder();
  std::string Mark = NewMark();
  TJson Servers = TJson::object();

  // Every server added this way gets the setup's mark, so one look with ProcessWithMark covers
  // them all. A name used twice replaces the earlier entry.
  void Stdio(const std::string& AName, const std::string& ACommand, std::vector<std::string> AArgs) {
    Servers[AName] = {{"command", ACommand}, {"args", AArgs}, {"env", {{"KESTRILL_MCP_TEST_MARK", Mark}}}};
  }
  // Has no mark: the client only connects to such a server, and a TChild runs it.
  void Http(const std::string& AName, const std::string& AUrl) { Servers[AName] = {{"url", AUrl}}; }
  // Writes mcp.json at this moment, so servers have to be added before the call.
  std::unique_ptr<TMcpHub> Hub() {
    WriteTestFile(Dir + "/mcp.json", TJson{{"mcpServers", Servers}}.dump());
    return std::make_unique<TMcpHub>(Dir + "/mcp.json", Dir);
  }
};

// A process of ours for the HTTP servers; ended with the object.
struct TChild {
  pid_t Pid = 0;
  // Both lists are taken by value because the arrays built here point into their strings, which
  // must live until the spawn has returned. Each array ends with a null pointer, as the call
  // requires. The program is looked up on PATH, so "node" and "python3" will do.
  TChild(std::vector<std::string> AArgs, std::vector<std::string> AEnv = {}) {
    std::vector<char*> Argv, Envp;
    for (auto& A : AArgs) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    // The child gets this process's whole environment, with AEnv added after it.
    for (char** E = environ; *E; ++E) Envp.push_back(*E);
    for (auto& E : AEnv) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Quiet;  // the servers' chatter stays out of the test's output
    posix_spawn_file_actions_init(&Quiet);
    posix_spawn_file_actions_addopen(&Quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnp(&Pid, Argv[0], &Quiet, nullptr, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Quiet);
  }
  // These servers run until they are ended, so the kill comes before the wait. The wait then
  // collects the child, which would otherwise remain as a zombie.
  ~TChild() {
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
  }
};

// The file's text once it holds AWanted (at once when AWanted is empty), or what it holds after
// a while.
std::string WaitForFile(const std::string& APath, const std::string& AWanted = "") {
  std::string Text;
  // 300 tries with 50 ms between them: about 15 seconds at most.
  for (int I = 0; I < 300; ++I) {
    if (auto Now = ReadFileBytes(APath)) {
      Text = *Now;
      // An empty AWanted is found at position 0 of whatever text there is, so the first successful
      // read ends the wait.
      if (Text.find(AWanted) != std::string::npos) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // After a timeout this is the last text read, which a failing check can then print.
  return Text;
}

int FreePort() {
  // The reference HTTP server takes its port from the environment: one the system just gave out.
  int S = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which asks the system to choose a free one.
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t L = sizeof A;
  // Reads back the port that bind chose. It is in network byte order, hence the ntohs below.
  getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
  close(S);
  return ntohs(A.sin_port);
}

// Tries to connect until something listens, for about 15 seconds. Each try has its own socket,
// since one whose connect failed cannot be relied on for another.
bool WaitForPort(int APort) {
  for (int I = 0; I < 300; ++I) {
    int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(APort));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool Up = connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    close(S);
    if (Up) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Starts from an empty manager, so the list holds only what the hub offers at this moment, without
// the built-in tools.
std::vector<std::string> ToolNames(const TMcpHub& AHub) {
  TOpenAPIToolManager M;
  AHub.AddTools(M);
  std::vector<std::string> Out;
  for (const auto& T : M.Tools()) Out.push_back(T.Name());
  return Out;
}

bool Has(const std::vector<std::string>& AList, const std::string& AItem) {
  return std::find(AList.begin(), AList.end(), AItem) != AList.end();
}

}  // namespace

TEST(McpConfig, ReadsEachShapeAndNamesWhatIsWrong) {
  const TMcpConfig Good = ParseMcpConfig(R"({"mcpServers": {
      "dart": {"command": "node", "args": ["s.js", "--x"], "env": {"K": "v"}, "cwd": "/tmp"},
      "web": {"url": "https://example.com/mcp", "headers": {"Authorization": "Bearer t"}},
      "off": {"command": "x", "disabled": true}}})");
  // The text after << is evaluated only when the check fails, so reading Problems[0] does no harm
  // when the list is empty.
  ASSERT_TRUE(Good.Problems.empty()) << Good.Problems[0];
  // The servers keep the order of the file: "web" comes before "off", which sorting by name would
  // reverse.
  ASSERT_EQ(Good.Servers.size(), 3u);
  EXPECT_EQ(Good.Servers[0].Args, (std::vector<std::string>{"s.js", "--x"}));
  EXPECT_EQ(Good.Servers[0].Env[0], (std::pair<std::string, std::string>{"K", "v"}));
  EXPECT_TRUE(Good.Servers[1].IsHttp());
  EXPECT_EQ(Good.Servers[1].Headers[0].second, "Bearer t");
  EXPECT_TRUE(Good.Servers[2].Disabled);
  // What the settings write back reads back the same.
  EXPECT_EQ(ParseMcpConfig(FormatMcpConfig(Good.Servers)).Servers, Good.Servers);

  // Each row is one configuration. A faulty entry costs only itself: in the row with "a" and "b",
  // "a" has both a command and a url and is dropped, and "b" is kept.
  struct TCase {
    const char* Text;
    std::size_t Kept;
    const char* Problem;  // part of the one problem named ("" for none)
  } Cases[] = {
      {"{not json", 0, "올바른 JSON"},
      {"[]", 0, "올바른 JSON"},
      {"{}", 0, ""},
      {R"({"mcpServers": []})", 0, "\"mcpServers\""},
      {R"({"mcpServers": {"a": {"command": "x", "url": "http://h"}, "b": {"command": "y"}}})", 1, "하나만"},
      {R"({"mcpServers": {"a": {}}})", 0, "하나만"},
      {R"({"mcpServers": {"a": {"command": "x", "args": "one string"}}})", 0, "\"args\""},
      {R"({"mcpServers": {"a": {"command": "x", "env": {"K": 1}}}})", 0, "\"env\""},
      {R"({"mcpServers": {"a": {"url": "ftp://h"}}})", 0, "http://"},
      {R"({"mcpServers": {"a": {"url": "http://h", "headers": ["x"]}}})", 0, "\"headers\""},
      {R"({"mcpServers": {"a": {"command": "x", "disabled": "yes"}}})", 0, "\"disabled\""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    const TMcpConfig Config = ParseMcpConfig(C.Text);
    EXPECT_EQ(Config.Servers.size(), C.Kept);
    // "{}" is the row that names no problem: a file without servers is not an error.
    if (*C.Problem == '\0') {
      EXPECT_TRUE(Config.Problems.empty());
    } else {
      // Exactly one, so a fault is not reported twice. It is an ASSERT because the next line reads
      // the first entry.
      ASSERT_EQ(Config.Problems.size(), 1u);
      EXPECT_NE(Config.Problems[0].find(C.Problem), std::string::npos) << Config.Problems[0];
    }
  }
  // No file: no servers, nothing to say.
  const TMcpConfig None = ReadMcpConfig(MakeTempFolder() + "/mcp.json");
  EXPECT_TRUE(None.Servers.empty() && None.Problems.empty());
}

TEST(McpNames, ExposedNamesAreSafeShortAndUnique) {
  // McpExposedName adds each name it returns to this list. The test never does so itself, yet
  // later calls avoid the earlier names.
  std::vector<std::string> Taken{"get_yahoo_price"};
  // Server and tool are joined by "__", and a hyphen is kept.
  EXPECT_EQ(McpExposedName("everything", "get-sum", Taken), "everything__get-sum");
  // Each byte of a Korean name becomes one "_": 13 + 2 + 13.
  EXPECT_EQ(McpExposedName("다트 서버", "공시.검색", Taken), std::string(28, '_'));
  // "." and "/" both become "_", so this pair and the next, though different, come out alike; the
  // second gets "_2".
  EXPECT_EQ(McpExposedName("a.b", "c/d", Taken), "a_b__c_d");
  EXPECT_EQ(McpExposedName("a/b", "c.d", Taken), "a_b__c_d_2");
  const std::string Long(100, 'x');
  // The joined name is longer than the limit of 64 and is cut there, which loses the "__t"
  // altogether.
  const std::string First = McpExposedName(Long, "t", Taken);
  // The suffix counts towards the limit: 62 letters and "_2" make 64 again.
  const std::string Second = McpExposedName(Long, "t", Taken);
  EXPECT_EQ(First, std::string(64, 'x'));
  EXPECT_EQ(Second, std::string(62, 'x') + "_2");
}

namespace {

// ATools offered to every provider, with a reply's two calls and their results before, streamed
// and not: what its published description of requests says is wrong.
std::string RequestsWith(const TOpenAPIToolManager& ATools) {
  kestrill::testing::TAttachmentFiles F;
  const TChatHistory H = kestrill::testing::AgentRunConversation(F);
  const std::tm Now = kestrill::testing::SampleNow();
  std::string Out;
  for (TAIProvider P : {aiOpenAI, aiDeepseek, aiOllama, aiClaude, aiGemini}) {
    TOpenAPIToolManager Offered = ATools;
    FitToolLimit(Offered, P);
    std::string Body;
    if (P == aiGemini)
      Body = BuildGeminiToolsBody(H, "gemini-3-flash", Offered);
    else if (P == aiClaude)
      Body = BuildClaudeToolsBody(H, "claude-sonnet-4-6", Offered, Now);
    else
      Body = BuildChatCompletionsToolsBody(P == aiOllama     ? TToolsDialect::Ollama
                                           : P == aiDeepseek ? TToolsDialect::Deepseek
                                                             : TToolsDialect::OpenAI,
                                           H, "m", Offered, Now);
    for (const std::string& B : {Body, StreamingForm(P, "http://127.0.0.1/x", Body).second}) {
      const std::string Problems = kestrill::testing::RequestSchemaViolations(P, B);
      if (!Problems.empty()) Out += "provider " + std::to_string(P) + ": " + Problems;
    }
  }
  return Out;
}

}  // namespace

// A server's schema Gemini's "parameters" could not hold ($ref, oneOf, allOf, const, integer
// enums, formats): Gemini gets it whole, as the JSON Schema member, never a typeless husk.
TEST(McpSchema, GeminiGetsTheServersJsonSchemaWhole) {
  TMcpSetup Setup;
  Setup.Stdio("tv", "python3", {kHostile, "rich-schema"});
  auto Hub = Setup.Hub();
  ASSERT_EQ(Hub->Prepare({}), "");
  TOpenAPIToolManager Tools;
  Hub->AddTools(Tools);
  ASSERT_EQ(Tools.Tools().size(), 1u);
  const TJson Decl = Tools.Tools().front().ToGeminiFormat();
  const TJson& Schema = Decl["parametersJsonSchema"];
  EXPECT_FALSE(Decl.contains("parameters"));  // the two exclude each other
  EXPECT_FALSE(Schema.contains("$schema"));
  EXPECT_EQ(Schema["properties"]["filter"]["$ref"], "#/$defs/filter");
  EXPECT_EQ(Schema["$defs"]["filter"]["properties"]["and"]["items"]["$ref"], "#/$defs/filter");
  EXPECT_EQ(Schema["$defs"]["filter"]["properties"]["value"]["oneOf"].size(), 2u);
  EXPECT_EQ(Schema["properties"]["market"]["const"], "KRX");
  EXPECT_EQ(Schema["properties"]["limit"]["enum"], TJson::array({10, 50, 100}));
  EXPECT_EQ(Schema["properties"]["limit"]["exclusiveMinimum"], 0);
  EXPECT_EQ(Schema["properties"]["range"]["allOf"].size(), 2u);
  // The same schema every other provider gets.
  EXPECT_EQ(Schema, Tools.Tools().front().ToOpenAIFormat()["function"]["parameters"]);
  EXPECT_EQ(Schema, Tools.Tools().front().ToClaudeFormat()["input_schema"]);
  // Every provider's request with it satisfies that provider's description.
  EXPECT_EQ(RequestsWith(Tools), "");
}

// 135 server tools after four of ours: OpenAI and DeepSeek take 128, ours first, then the
// server's in its order; the others take all 139.
TEST(McpSchema, ToolsPastTheProvidersLimitAreLeftOutLastFirstAndNamedOnce) {
  TMcpSetup Setup;
  Setup.Stdio("h", "python3", {kHostile, "many-tools"});
  auto Hub = Setup.Hub();
  ASSERT_EQ(Hub->Prepare({}), "");
  for (TAIProvider P : {aiOpenAI, aiDeepseek, aiClaude, aiGemini, aiOllama}) {
    TOpenAPIToolManager Tools;
    for (const char* Ours :
         {"get_yahoo_price", "get_yahoo_history", "get_yahoo_info", "draw_chart"})
      Tools.AddTool(Ours, "ours");
    Hub->AddTools(Tools);
    ASSERT_EQ(Tools.Tools().size(), 139u);
    const std::string Note = FitToolLimit(Tools, P);
    if (P == aiOpenAI || P == aiDeepseek) {
      ASSERT_EQ(Tools.Tools().size(), 128u);
      EXPECT_EQ(Tools.Tools()[3].Name(), "draw_chart");
      EXPECT_EQ(Tools.Tools()[4].Name(), "h__t0");
      EXPECT_EQ(Tools.Tools().back().Name(), "h__t123");
      std::string Names;
      for (int I = 124; I < 135; ++I) Names += (I > 124 ? ", h__t" : " h__t") + std::to_string(I);
      EXPECT_EQ(Note, "도구가 128개를 넘어 이번 요청에서 11개를 뺐습니다:" + Names);
    } else {
      EXPECT_EQ(Tools.Tools().size(), 139u);
      EXPECT_EQ(Note, "");
    }
  }
  // Each provider's request with all 139 offered (cut where its limit says) is one it takes:
  // OpenAI's schema has no maxItems on tools, so the limit is checked above.
  TOpenAPIToolManager Tools;
  Hub->AddTools(Tools);
  EXPECT_EQ(RequestsWith(Tools), "");
}

TEST(McpResult, TextForTheModel) {
  // Text parts are joined by a newline. Structured content is used when there are no parts, and is
  // not repeated when a text part already says the same. An image is replaced by a note with its
  // size: "AAAA" is four base64 characters, so 3 bytes. A result without content still gives the
  // model a sentence.
  struct TCase {
    const char* Result;
    const char* Text;
  } Cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})", "a\nb"},
      {R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/png"}]})",
       "[이미지 image/png, 약 3바이트: 이 대화에는 텍스트만 전달됩니다]"},
      {R"({"content":[],"structuredContent":{"sum":5}})", R"({"sum":5})"},
      {R"({"content":[{"type":"text","text":"{\"sum\":5}"}],"structuredContent":{"sum":5}})", R"({"sum":5})"},
      {R"({"content":[{"type":"resource","resource":{"uri":"u","text":"inside"}}]})", "inside"},
      {R"({"content":[{"type":"resource_link","uri":"file:///x","name":"x"}]})", "[링크 x file:///x]"},
      {R"({"content":[{"type":"text","text":"no such ticker"}],"isError":true})",
       "도구가 오류를 알렸습니다: no such ticker"},
      {R"({})", "(도구가 내용 없이 끝났습니다)"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(McpResultText(ParseJson(C.Result).value()), C.Text) << C.Result;
}

TEST(McpReference, StdioServerListsCallsStopsAndLeavesNoProcess) {
  ASSERT_TRUE(std::filesystem::exists(kReference)) << "scripts/setup.sh installs " << kReference;
  TMcpSetup Setup;
  Setup.Stdio("everything", "node", {kReference, "stdio"});
  auto Hub = Setup.Hub();
  EXPECT_EQ(Hub->Prepare({}), "");
  const auto Status = Hub->Status();
  ASSERT_EQ(Status.size(), 1u);
  EXPECT_EQ(Status[0].State, TMcpServerState::Connected) << Status[0].Reason;

  TOpenAPIToolManager Tools;
  Tools.AddTool("get_yahoo_price", "ours");
  Hub->AddTools(Tools);
  const TOpenAPITool* Sum = nullptr;
  for (const auto& T : Tools.Tools())
    if (T.Name() == "everything__get-sum") Sum = &T;
  ASSERT_NE(Sum, nullptr);
  EXPECT_EQ(Tools.Tools().front().Name(), "get_yahoo_price");  // the built-in tools come first
  // Each provider's form: a JSON Schema object without the "$schema" line.
  const TJson OpenAI = Sum->ToOpenAIFormat();
  EXPECT_EQ(OpenAI["function"]["parameters"]["properties"]["a"]["type"], "number");
  EXPECT_FALSE(OpenAI["function"]["parameters"].contains("$schema"));
  EXPECT_EQ(Sum->ToClaudeFormat()["input_schema"]["type"], "object");
  EXPECT_EQ(Sum->ToGeminiFormat()["parametersJsonSchema"]["required"], TJson::array({"a", "b"}));

  EXPECT_EQ(Hub->Call("everything__get-sum", R"({"a":2,"b":3})", {}), "The sum of 2 and 3 is 5.");
  EXPECT_EQ(Hub->Call("everything__echo", R"({"message":"안녕"})", {}), "Echo: 안녕");
  EXPECT_NE(Hub->Call("everything__get-tiny-image", "{}", {}).find("[이미지 image/png"), std::string::npos);
  EXPECT_NE(Hub->Call("everything__get-sum", R"({"a":"x"})", {}).find("오류"), std::string::npos);
  EXPECT_EQ(Hub->Call("everything__get-sum", "[1]", {}), "MCP 서버 \"everything\": 도구 인자가 JSON 객체가 아닙니다.");

  // A stop during a long operation: the call is abandoned, and the server still answers after.
  std::stop_source Stop;
  std::jthread Stopper([&] {
    std::this_thread::sleep_for(500ms);
    Stop.request_stop();
  });
  EXPECT_THROW(Hub->Call("everything__trigger-long-running-operation", R"({"duration":30,"steps":3})",
                         Stop.get_token()),
               EMcpCancelled);
  EXPECT_EQ(Hub->Call("everything__get-sum", R"({"a":1,"b":1})", {}), "The sum of 1 and 1 is 2.");

  EXPECT_TRUE(ProcessWithMark(Setup.Mark));
  Hub.reset();
  EXPECT_FALSE(ProcessWithMark(Setup.Mark));
}

// The reference server's tools, as every provider gets them, satisfy each one's description.
TEST(McpReference, EveryProvidersRequestWithTheServersToolsValidates) {
  ASSERT_TRUE(std::filesystem::exists(kReference)) << "scripts/setup.sh installs " << kReference;
  TMcpSetup Setup;
  Setup.Stdio("everything", "node", {kReference, "stdio"});
  auto Hub = Setup.Hub();
  ASSERT_EQ(Hub->Prepare({}), "");
  TOpenAPIToolManager Tools;
  Tools.AddTool("get_yahoo_price", "ours").AddStringParam("ticker", "티커", true);
  Tools.FEnableGeminiGoogleSearch = true;
  Hub->AddTools(Tools);
  ASSERT_GT(Tools.Tools().size(), 5u);
  EXPECT_EQ(RequestsWith(Tools), "");
}

TEST(McpReference, StreamableHttpServer) {
  ASSERT_TRUE(std::filesystem::exists(kReference)) << "scripts/setup.sh installs " << kReference;
  const int Port = FreePort();
  // Declared before the hub, so it is destroyed after it and the hub can still reach the server
  // while closing.
  TChild Server({"node", kReference, "streamableHttp"}, {"PORT=" + std::to_string(Port)});
  // The process exists before it listens; connecting too early would make Prepare fail.
  ASSERT_TRUE(WaitForPort(Port));
  TMcpSetup Setup;
  Setup.Http("everything", "http://127.0.0.1:" + std::to_string(Port) + "/mcp");
  auto Hub = Setup.Hub();
  EXPECT_EQ(Hub->Prepare({}), "");
  EXPECT_TRUE(Has(ToolNames(*Hub), "everything__get-sum"));
  EXPECT_EQ(Hub->Call("everything__get-sum", R"({"a":2,"b":3})", {}), "The sum of 2 and 3 is 5.");
  std::stop_source Stop;
  std::jthread Stopper([&] {
    std::this_thread::sleep_for(500ms);
    Stop.request_stop();
  });
  {
    // Kept in a block of its own so that it ends before the next call, which would otherwise run
    // under a token already stopped.
    THttpCancelScope Cancel(Stop.get_token());  // as an agent turn's task has
    EXPECT_THROW(Hub->Call("everything__trigger-long-running-operation",
                           R"({"duration":30,"steps":3})", Stop.get_token()),
                 EMcpCancelled);
  }
  EXPECT_EQ(Hub->Call("everything__echo", R"({"message":"x"})", {}), "Echo: x");
}

TEST(McpHostile, ServersThatMisbehaveOverAPipe) {
  struct TCase {
    const char* Mode;
    const char* Result;  // part of the call's text ("" when the server fails to start)
    const char* Note;    // part of what the server noted of the client ("" for nothing)
  } Cases[] = {
      {"huge-line", "ok {\"x\": \"1\"}", ""},
      {"deep", "ok {\"x\": \"1\"}", ""},
      {"non-json", "ok {\"x\": \"1\"}", ""},
      {"ping", "after ping", "pong"},
      {"wrong-ids", "시간이 초과", "notifications/cancelled"},
      {"flood", "시간이 초과", ""},
      {"die-mid-call", "boom: the server fell over", ""},
      // A result too wide to read fails the call at once, saying why (never a wait, never a
      // quadratic parse that outlives a stop).
      {"wide-result",
       "MCP 서버의 메시지를 읽지 않았습니다: JSON 객체의 항목이 너무 많습니다 (한 객체에 최대 "
       "10000개).",
       ""},
      {"newer-version", "", ""},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Mode);
    TMcpSetup Setup;
    const std::string Notes = Setup.Dir + "/notes.txt";
    Setup.Stdio("h", "python3", {kHostile, C.Mode, Notes});
    auto Hub = Setup.Hub();
    Hub->SetCallLimit(1500ms);
    const std::string Status = Hub->Prepare({});
    if (*C.Result == '\0') {
      EXPECT_NE(Status.find("MCP 서버 \"h\"에 연결하지 못했습니다: MCP 서버의 프로토콜 버전을 지원하지 않습니다: 2099-01-01"),
                std::string::npos) << Status;
      EXPECT_TRUE(ToolNames(*Hub).empty());
      continue;
    }
    ASSERT_EQ(Status, "");
    const std::string Text = Hub->Call("h__t", R"({"x":"1"})", {});
    EXPECT_NE(Text.find(C.Result), std::string::npos) << Text;
    if (*C.Note) {
      EXPECT_NE(WaitForFile(Notes, C.Note).find(C.Note), std::string::npos);
    }
    if (std::string(C.Mode) == "die-mid-call" || std::string(C.Mode) == "wide-result") {
      // Its tools go; the next turn starts it again.
      EXPECT_TRUE(ToolNames(*Hub).empty());
      EXPECT_EQ(Hub->Prepare({}), "");
      EXPECT_TRUE(Has(ToolNames(*Hub), "h__t"));
    }
    Hub.reset();
    EXPECT_FALSE(ProcessWithMark(Setup.Mark));
  }
}

TEST(McpHostile, LinesThatWouldTakeHundredsOfMegabytesOnceParsedAreDropped) {
  // Three lines of 7 MB of "[{},{},...]" before the answer: each given up at its parsed limit,
  // the answer taken after them (the call's own time limit, not a guess, bounds the wait).
  TMcpSetup Setup;
  Setup.Stdio("h", "python3", {kHostile, "empties-flood"});
  auto Hub = Setup.Hub();
  ASSERT_EQ(Hub->Prepare({}), "");
  EXPECT_EQ(Hub->Call("h__t", R"({"x":"1"})", {}), "ok {\"x\": \"1\"}");
}

TEST(McpHostile, ToolsTooLargeToOfferFailTheServerWithItsReason) {
  const struct {
    const char* Mode;
    const char* Reason;
  } Cases[] = {
      {"wide-schema",
       "MCP 서버의 메시지를 읽지 않았습니다: JSON 객체의 항목이 너무 많습니다 (한 객체에 최대 "
       "10000개)."},
      {"big-tools", "MCP 서버의 도구 목록이 너무 큽니다 (설명과 스키마를 합쳐 최대 4 MB)."},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Mode);
    TMcpSetup Setup;
    Setup.Stdio("h", "python3", {kHostile, C.Mode});
    auto Hub = Setup.Hub();
    const std::string Status = Hub->Prepare({});
    EXPECT_NE(Status.find(std::string("MCP 서버 \"h\"에 연결하지 못했습니다: ") + C.Reason),
              std::string::npos)
        << Status;
    EXPECT_TRUE(ToolNames(*Hub).empty());
    ASSERT_EQ(Hub->Status().size(), 1u);
    EXPECT_EQ(Hub->Status()[0].State, TMcpServerState::Failed);
  }
}

TEST(McpHostile, WhatAServerStartedLeavingItsSessionEndsWithIt) {
  TMcpSetup Setup;
  const std::string Notes = Setup.Dir + "/notes.txt";
  Setup.Stdio("h", "python3", {kHostile, "setsid-child", Notes});
  auto Hub = Setup.Hub();
  ASSERT_EQ(Hub->Prepare({}), "");
  const std::string Noted = WaitForFile(Notes, "child ");
  const pid_t Child = std::atoi(Noted.substr(Noted.find("child ") + 6).c_str());
  ASSERT_GT(Child, 0) << Noted;
  ASSERT_EQ(kill(Child, 0), 0);
  ASSERT_NE(getsid(Child), getsid(0));  // it left our session, and the server's group
  Hub.reset();                          // a clean stop: the server leaves when its input closes
  // Ended and reaped: not even a zombie is left.
  EXPECT_EQ(kill(Child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(ProcessWithMark(Setup.Mark));
}

TEST(McpLineQueue, WaitingMessagesAreCountedAsTheyAreParsed) {
  // A megabyte of text that takes tens of megabytes once parsed: a handful would fit the queue
  // by their text; by what they take, one does.
  std::string Line = R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":[{})";
  while (Line.size() < (1u << 20)) Line += ",{}";
  Line += "]}}\n";
  TMcpLineQueue Queue;
  for (int I = 0; I < 4; ++I) Queue.Feed(Line);
  Queue.Feed("[" + std::string(600, '[') + std::string(600, ']') + "]\n");  // not a message
  Queue.Feed(R"({"jsonrpc":"2.0","id":1,"result":{"a":1,"a":2}})"
             "\n");
  std::string Wide = R"({"jsonrpc":"2.0","id":2,"result":{)";
  for (int I = 0; I < 10001; ++I) Wide += (I ? ",\"k" : "\"k") + std::to_string(I) + "\":0";
  Queue.Feed(Wide + "}}\n");
  Queue.End();
  const auto Soon = TMcpClock::now() + 5s;
  int Floods = 0;
  std::optional<TJson> M;
  while ((M = Queue.Receive(Soon, {})) && M->contains("method")) ++Floods;
  EXPECT_EQ(Floods, 1);
  ASSERT_TRUE(M);
  EXPECT_EQ((*M)["result"]["a"], 2);
  try {
    Queue.Receive(Soon, {});
    ADD_FAILURE() << "the refused answer came through";
  } catch (const EMcpError& E) {
    EXPECT_STREQ(E.what(),
                 "MCP 서버의 메시지를 읽지 않았습니다: JSON 객체의 항목이 너무 많습니다 (한 객체에 "
                 "최대 10000개).");
  }
  EXPECT_THROW(Queue.Receive(Soon, {}), EMcpError);  // the server's output ended
}

TEST(McpHostile, AServerThatCannotStartCostsOnlyItsOwnTools) {
  TMcpSetup Setup;
  Setup.Stdio("gone", "/nonexistent/mcp-server", {});
  Setup.Stdio("quits", "sh", {"-c", "echo 'missing module' >&2; exit 1"});
  Setup.Stdio("h", "python3", {kHostile, "plain"});
  // Written out by hand because Stdio() has no way to set "disabled".
  Setup.Servers["off"] = {{"command", "python3"}, {"args", {kHostile, "plain"}}, {"disabled", true}};
  auto Hub = Setup.Hub();
  const std::string Status = Hub->Prepare({});
  EXPECT_NE(Status.find("\"gone\"에 연결하지 못했습니다: MCP 서버를 시작할 수 없습니다 (/nonexistent/mcp-server)"),
            std::string::npos) << Status;
  // Whether it left before or after our first message, its last words are shown.
  EXPECT_NE(Status.find("\"quits\"에 연결하지 못했습니다: "), std::string::npos) << Status;
  EXPECT_NE(Status.find("\nmissing module"), std::string::npos) << Status;
  // The two failures listed ahead of "h" do not keep it from starting.
  EXPECT_EQ(ToolNames(*Hub), (std::vector<std::string>{"h__t"}));
  EXPECT_EQ(Hub->Prepare({}), "");  // told once
  auto States = Hub->Status();
  // Servers that failed or are switched off are listed too, in the order of the file, so "off" is
  // at index 3.
  ASSERT_EQ(States.size(), 4u);
  EXPECT_EQ(States[3].State, TMcpServerState::Off);
}

TEST(McpHostile, AStopWhileServersStartLeavesThemForTheNextTurn) {
  TMcpSetup Setup;
  Setup.Stdio("h", "python3", {kHostile, "plain"});
  auto Hub = Setup.Hub();
  std::stop_source Stop;
  // Stopped before Prepare begins, so the outcome does not depend on timing.
  Stop.request_stop();
  EXPECT_EQ(Hub->Prepare(Stop.get_token()), "");  // nothing failed: it was stopped
  // It counts as not started, not as failed, and the next Prepare connects it.
  EXPECT_EQ(Hub->Status()[0].State, TMcpServerState::NotStarted);
  EXPECT_EQ(Hub->Prepare({}), "");
  EXPECT_EQ(ToolNames(*Hub), (std::vector<std::string>{"h__t"}));
}

TEST(McpHostile, ServersThatMisbehaveOverHttp) {
  // "answer-then-keep-alive": the answer is taken as its event arrives, while the stream stays
  // open past the call's time limit.
  for (const char* Mode : {"sse", "forget", "endless-sse", "answer-then-keep-alive"}) {
    SCOPED_TRACE(Mode);
    const std::string Dir = MakeTempFolder();
    const std::string Notes = Dir + "/notes.txt";
    TChild Server({"python3", kHostile, "http", Mode, Dir + "/port", Notes});
    const std::string Port = WaitForFile(Dir + "/port");
    ASSERT_FALSE(Port.empty());
    TMcpSetup Setup;
    Setup.Http("h", "http://127.0.0.1:" + Port + "/mcp");
    auto Hub = Setup.Hub();
    Hub->SetCallLimit(1500ms);
    ASSERT_EQ(Hub->Prepare({}), "");
    const std::string Text = Hub->Call("h__t", R"({"x":"1"})", {});
    const std::string Want = std::string(Mode) == "endless-sse" ? "시간이 초과" : "sse ok";
    EXPECT_NE(Text.find(Want), std::string::npos) << Text;
    Hub.reset();  // ends the session
    const std::string Noted = WaitForFile(Notes, "DELETE");
    EXPECT_NE(Noted.find("DELETE s"), std::string::npos) << Noted;
    // A forgotten session is initialised again, once.
    const bool Forget = std::string(Mode) == "forget";
    EXPECT_EQ(Noted.find("initialize\n", Noted.find("initialize\n") + 1) != std::string::npos, Forget)
        << Noted;
  }
}
