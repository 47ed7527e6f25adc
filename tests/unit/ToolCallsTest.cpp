#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "FakeHttpServer.h"
#include "ProviderFixtures.h"
#include "TestEnv.h"
#include "agent/ToolFailure.h"
#include "core/TextEncoding.h"
#include "mcp/McpClient.h"
#include "mcp/McpHub.h"
#include "providers/AgentInstructions.h"
#include "providers/ClaudeRequest.h"
#include "providers/OpenAIMessages.h"
#include "providers/ProviderHttp.h"
#include "providers/ToolCallIds.h"
#include "providers/ToolCalls.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

const char* kOpenAITools =
    R"([{"type":"function","function":{"name":"get_yahoo_price","description":"야후 파이낸스 현재가","parameters":{"type":"object","properties":{"ticker":{"type":"string","description":"티커"},"days":{"type":"integer","description":"기간"}},"required":["ticker"]}}}])";

// The agent-run conversation in the chat-completions dialects; with reasoning (DeepSeek) every
// call carries it, empty for the one made without any.
std::string ChatCompletionsTemplate(bool AOllama, bool AReasoning) {
  std::string T = R"({"model":"m",)";
  if (AOllama) T += R"("stream":false,)";
  T += R"("messages":[
    {"role":"user","content":"$INSTR"},{"role":"user","content":"$DATE"},
    {"role":"user","content":"삼성전자 주가?"},{"role":"assistant","content":"이전 답변"},
    {"role":"user","content":)";
  T +=
      AOllama
          ? R"("지금은?\r\n\r\n=== [첨부문서: report.csv] ===\r\n$CSVTEXT\r\n"},)"
          : R"([{"type":"text","text":"지금은?"},{"type":"text","text":"=== [첨부문서: report.csv] ===\r\n$CSVTEXT\r\n"}]},)";
  T += R"({"role":"assistant","content":"조회하겠습니다."},
    {"role":"assistant",)";
  // The reply's two calls in one message (DeepSeek's reasoning is the reply's), then both
  // results.
  if (AReasoning) T += R"("reasoning_content":"생각",)";
  T +=
      AOllama
          ? R"("tool_calls":[{"function":{"name":"get_yahoo_price","arguments":{"ticker":"005930.KS"}}},)"
            R"({"function":{"name":"get_financials","arguments":{}}}],"content":""},)"
          : R"("tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"005930.KS\"}"}},)"
            R"({"id":"$ID2","type":"function","function":{"name":"get_financials","arguments":"not json"}}]},)";
  // Ollama's result names its tool, the others' their call.
  T += AOllama ? R"({"role":"tool","tool_name":"get_yahoo_price","content":"{\"price\": 80500}"},)"
               : R"({"role":"tool","tool_call_id":"call_1","content":"{\"price\": 80500}"},)";
  T += AOllama ? R"({"role":"tool","tool_name":"get_financials","content":"재무 정보"}],"tools":)"
               : R"({"role":"tool","tool_call_id":"$ID2","content":"재무 정보"}],"tools":)";
  T += kOpenAITools;
  // Ollama has no "tool_choice"; its temperature goes in "options".
  T += AOllama ? R"(,"options":{"temperature":0})" : R"(,"tool_choice":"auto")";
  return T + "}";
}

const char* kGeminiTemplate =
    R"({"model":"m","systemInstruction":{"parts":[{"text":"$INSTR"}]},"contents":[
  {"role":"user","parts":[{"text":"삼성전자 주가?"}]},
  {"role":"model","parts":[{"text":"이전 답변"}]},
  {"role":"user","parts":[{"text":"지금은?"},{"inline_data":{"mime_type":"text/csv","data":"$CSV"}}]},
  {"role":"model","parts":[{"text":"조회하겠습니다."}]},
  {"role":"model","parts":$PARTS},
  {"role":"user","parts":[{"functionResponse":{"name":"get_yahoo_price","response":{"result":"{\"price\": 80500}"},"id":"call_1"}},
                          {"functionResponse":{"name":"get_financials","response":{"result":"재무 정보"}}}]}],
  "tools":[{"function_declarations":[{"name":"get_yahoo_price","description":"야후 파이낸스 현재가","parameters":{"type":"object","properties":{"ticker":{"type":"string","description":"티커"},"days":{"type":"integer","description":"기간"}},"required":["ticker"]}}]},{"googleSearch":{}}],
  "tool_config":{"include_server_side_tool_invocations":true}})";

const char* kClaudeTemplate = R"({"model":"m","max_tokens":4096,"messages":[
  {"role":"user","content":"$INSTR"},{"role":"user","content":"$DATE"},
  {"role":"user","content":"삼성전자 주가?"},{"role":"assistant","content":"이전 답변"},
  {"role":"user","content":[{"type":"text","text":"=== [첨부문서: report.csv] ===\r\n$CSVTEXT\r\n"},{"type":"text","text":"지금은?"}]},
  {"role":"assistant","content":"조회하겠습니다."},
  {"role":"assistant","content":[{"type":"tool_use","id":"call_1","name":"get_yahoo_price","input":{"ticker":"005930.KS"}},
                                 {"type":"tool_use","id":"$ID2","name":"get_financials","input":{}}]},
  {"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1","content":"{\"price\": 80500}"},
                            {"type":"tool_result","tool_use_id":"$ID2","content":"재무 정보"}]}],
  "tools":[{"name":"get_yahoo_price","description":"야후 파이낸스 현재가","input_schema":{"type":"object","properties":{"ticker":{"type":"string","description":"티커"},"days":{"type":"integer","description":"기간"}},"required":["ticker"]}}],
  "tool_choice":{"type":"auto"}})";

// The request as sent, with the live date line put back to the sample clock reading.
std::string AtSampleTime(const std::string& ABody) {
  static const std::regex kStamp(R"(현재 시간은 \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}입니다)");
  return std::regex_replace(ABody, kStamp, "현재 시간은 2026-12-10 09:05:03입니다");
}

std::string Splice(std::string ATemplate, const std::string& AName, const std::string& ARawJson) {
  for (auto At = ATemplate.find(AName); At != std::string::npos; At = ATemplate.find(AName))
    ATemplate.replace(At, AName.size(), ARawJson);
  return ATemplate;
}

// The hexadecimal digits of a MsgID.
std::string Hex(std::string AId) {
  std::erase(AId, '-');
  return AId;
}

class ToolCallsTest : public ::testing::Test {
 protected:
  TAttachmentFiles Files;
  TChatHistory History = AgentRunConversation(Files);
  TOpenAPIToolManager Tools;
  std::map<std::string, std::string> Values = StandardValues(Files);
  TFakeHttpServer Server;

  void SetUp() override {
    // The second call came without an id: one is made from its request message.
    Values["$ID2"] = "call_" + Hex(History[6].MsgID);
    AddSampleTools(Tools);
    for (const char* Var : {"KESTRILL_OPENAI_URL", "KESTRILL_DEEPSEEK_URL", "KESTRILL_GEMINI_URL",
                            "KESTRILL_ANTHROPIC_URL"})
      setenv(Var, Server.BaseUrl().c_str(), 1);
  }
  void TearDown() override {
    for (const char* Var : {"KESTRILL_OPENAI_URL", "KESTRILL_DEEPSEEK_URL", "KESTRILL_GEMINI_URL",
                            "KESTRILL_ANTHROPIC_URL"})
      unsetenv(Var);
  }
};

using TToolsCall = std::string (*)(const TChatHistory&, const std::string&, const std::string&,
                                   const TOpenAPIToolManager&);

}  // namespace

TEST_F(ToolCallsTest, EachProviderGetsTheAgentRunInItsShape) {
  const std::string Parts = History[4].RawPartsJSON;
  struct TCase {
    const char* Name;
    TToolsCall Call;
    std::string Key;  // the Ollama URL for Ollama
    std::string Path, Query;
    THttpHeaders Headers;
    std::string Expected;
  };
  const TCase Cases[] = {
      {"openai",
       CallOpenAIToolsAPI,
       "sk-1",
       "/v1/chat/completions",
       "",
       {{"authorization", "Bearer sk-1"}, {"content-type", "application/json"}},
       ExpectedBody(ChatCompletionsTemplate(false, false), Values)},
      {"deepseek",
       CallDeepseekToolsAPI,
       "sk-1",
       "/v1/chat/completions",
       "",
       {{"authorization", "Bearer sk-1"}, {"content-type", "application/json"}},
       ExpectedBody(ChatCompletionsTemplate(false, true), Values)},
      {"ollama",
       CallOllamaToolsAPI,
       Server.BaseUrl() + "/api/chat",
       "/api/chat",
       "",
       {},
       ExpectedBody(ChatCompletionsTemplate(true, false), Values)},
      {"gemini",
       CallGeminiToolsAPI,
       "g-key",
       "/v1beta/models/m:generateContent",
       "key=g-key",
       {{"content-type", "application/json"}},
       ExpectedBody(Splice(kGeminiTemplate, "$PARTS", Parts), Values)},
      {"claude",
       CallClaudeToolsAPI,
       "c-key",
       "/v1/messages",
       "",
       {{"x-api-key", "c-key"},
        {"anthropic-version", "2023-06-01"},
        {"content-type", "application/json"}},
       ExpectedBody(kClaudeTemplate, Values)},
  };
  // Attachments travel as the bytes read when they were sent: the files may be gone since.
  std::filesystem::remove_all(Files.Folder);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Error statuses come back untouched, like any body.
    Server.Enqueue({401, R"({"error":{"message":"bad key","type":"auth"}})"});
    EXPECT_EQ(C.Call(History, C.Key, "m", Tools),
              R"({"error":{"message":"bad key","type":"auth"}})");
    TRecordedRequest R = Server.LastRequest();
    EXPECT_EQ(R.Path, C.Path);
    EXPECT_EQ(R.Query, C.Query);
    for (const auto& [Name, Value] : C.Headers) EXPECT_EQ(R.Header(Name), Value) << Name;
    EXPECT_EQ(AtSampleTime(R.Body), C.Expected);
  }
}

TEST_F(ToolCallsTest, FailuresBecomeAnErrorObjectThatIsValidJson) {
  const std::string Refused = "http://127.0.0.1:" + std::to_string(UnusedLocalPort());
  for (const char* Var : {"KESTRILL_OPENAI_URL", "KESTRILL_DEEPSEEK_URL", "KESTRILL_GEMINI_URL",
                          "KESTRILL_ANTHROPIC_URL"})
    setenv(Var, Refused.c_str(), 1);
  for (TToolsCall Call :
       {CallOpenAIToolsAPI, CallDeepseekToolsAPI, CallGeminiToolsAPI, CallClaudeToolsAPI}) {
    std::string R = Call(History, "k", "m", Tools);
    EXPECT_EQ(R.rfind("{\"error\": \"", 0), 0u) << R;
    auto Doc = ParseJson(R);
    ASSERT_TRUE(Doc) << R;
    EXPECT_NE(JsonPathTextOr(*Doc, "error", "").find("connect"), std::string::npos) << R;
  }
  EXPECT_TRUE(ParseJson(CallOllamaToolsAPI(History, Refused + "/api/chat", "m", Tools)));

  // Quotes, backslashes and line breaks in a description are escaped.
  EXPECT_EQ(FailureObject("bad \"quote\" \\ \r\n"), R"({"error": "bad \"quote\" \\ \r\n"})");

  // Arguments that are JSON but not an object cannot become a Claude tool input.
  TChatHistory H = History;
  H[4].ToolArgs = "[1,2]";
  EXPECT_TRUE(ParseJson(CallClaudeToolsAPI(H, "k", "m", Tools))->contains("error"));
  EXPECT_EQ(Server.RequestCount(), 0u);
}

TEST_F(ToolCallsTest, AFailureStatusWithoutTheProvidersErrorObjectIsNamed) {
  const std::pair<TCannedResponse, std::string> Cases[] = {
      {{502, "<html>\n<b>Bad Gateway</b></html>", "text/html"},
       R"({"error": "서버가 HTTP 502 오류를 보냈습니다. 응답 앞부분: <html> <b>Bad Gateway</b></html>"})"},
      {{503, ""}, R"({"error": "서버가 빈 응답과 함께 HTTP 503 오류를 보냈습니다."})"},
      // The provider's own error object is passed on for the reply reader to word.
      {{401, R"({"error":{"message":"bad key"}})"}, R"({"error":{"message":"bad key"}})"},
      {{200, "<html>ok</html>", "text/html"}, "<html>ok</html>"},
  };
  for (const auto& [Response, Expected] : Cases) {
    SCOPED_TRACE(Expected);
    Server.Enqueue(Response);
    EXPECT_EQ(CallOpenAIToolsAPI(History, "k", "m", Tools), Expected);
  }
}

TEST_F(ToolCallsTest, TimeOutBecomesAnErrorObject) {
  SetProviderTimeouts(std::chrono::milliseconds(60000), std::chrono::milliseconds(1000));
  TSilentListener Silent;
  std::string R = CallOllamaToolsAPI(History, Silent.BaseUrl() + "/api/chat", "m", Tools);
  SetProviderTimeouts(std::chrono::milliseconds(60000), std::chrono::milliseconds(300000));
  EXPECT_NE(JsonPathTextOr(*ParseJson(R), "error", "").find("Timeout"), std::string::npos) << R;
}

TEST(AgentMessages, LeadingMessagesAndElementRules) {
  ASSERT_TRUE(IsValidUtf8(kAgentInstructionText));
  EXPECT_EQ(Utf16Prefix(kAgentInstructionText, 10000).size(), kAgentInstructionText.size());
  std::u32string Chars;  // count code points
  std::size_t CodePoints = 0;
  for (unsigned char C : kAgentInstructionText) CodePoints += (C & 0xC0) != 0x80;
  EXPECT_EQ(CodePoints, 701u);
  EXPECT_EQ(kAgentInstructionText.back(), ' ');
  EXPECT_EQ(kAgentInstructionText.find('\n'), std::string::npos);
  EXPECT_EQ(BuildDateLine(SampleNow()),
            "서울 기준 현재 시간은 2026-12-10 09:05:03입니다. 기준 년도/월/일을 참고할 때는 이 "
            "날짜를 기준으로 하세요.");

  TJson Empty = AddMessages({}, false);
  ASSERT_EQ(Empty.size(), 2u);
  EXPECT_EQ(Empty[0], (TJson{{"role", "user"}, {"content", kAgentInstructionText}}));
  EXPECT_EQ(Empty[1]["role"], "user");
  EXPECT_TRUE(std::regex_match(
      Empty[1]["content"].get<std::string>(),
      std::regex("서울 기준 현재 시간은 \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}입니다\\..*")));

  TChatMessage Odd = CreateChatMessage("user", "flagged");
  Odd.HasToolCall = true;  // a tool call flag on a user message carries nothing but its role
  TJson List = AddMessages({Odd}, true);
  EXPECT_EQ(List[2], (TJson{{"role", "user"}}));
}

TEST(RequestBody, SplicedAttachmentsGiveTheSameBytesAsAPlainDump) {
  TAttachmentFiles F;
  std::string Big(300000, 'A');
  TChatMessage M = F.UserWith("크다", F.Png);
  M.ImageBase64 = Big;
  TChatMessage NotBase64 = F.UserWith("이상", F.Png);
  NotBase64.ImageBase64 = "bad\"value";  // not Base64: copied and escaped like any text
  TOpenAPIToolManager Tools;
  AddSampleTools(Tools);
  TChatHistory H{M, NotBase64, M};
  std::string Body =
      BuildChatCompletionsToolsBody(TToolsDialect::OpenAI, H, "m", Tools, SampleNow());
  TJson Doc = TJson::parse(Body);
  // A PNG is labelled as one.
  EXPECT_EQ(Doc["messages"][2]["content"][1]["image_url"]["url"], "data:image/png;base64," + Big);
  EXPECT_EQ(Doc["messages"][3]["content"][1]["image_url"]["url"],
            "data:image/png;base64,bad\"value");
  EXPECT_EQ(Doc["messages"][4]["content"][1]["image_url"]["url"], "data:image/png;base64," + Big);
  EXPECT_EQ(Body, CompactJson(Doc));
  EXPECT_EQ(Body.find("@@raw-"), std::string::npos);
}

TEST_F(ToolCallsTest, ARedirectNeverTakesTheKeyToAnotherHost) {
  TFakeHttpServer Stranger;
  TCannedResponse Redirect(302, "");
  Redirect.Headers = {{"Location", Stranger.BaseUrl() + "/v1/messages"}};
  Server.SetDefault(Redirect);
  std::string R = CallClaudeToolsAPI(History, "sk-ant-secret", "m", Tools);
  EXPECT_EQ(Stranger.RequestCount(), 0u);
  EXPECT_NE(JsonPathTextOr(*ParseJson(R), "error", "").find("따라가지 않았습니다"),
            std::string::npos)
      << R;
  EXPECT_EQ(Server.LastRequest().Header("x-api-key"),
            "sk-ant-secret");  // only ever to its own host
}

TEST_F(ToolCallsTest, GeminiGetsOneResponseForEveryCallOfAReply) {
  auto Request = [](const std::string& AParts, const char* AId, const char* AArgs) {
    TChatMessage M = CreateChatMessage("assistant", "");
    M.HasToolCall = true;
    M.ToolCallId = AId;
    M.ToolName = "get_yahoo_price";
    M.ToolArgs = AArgs;
    M.RawPartsJSON = AParts;
    return M;
  };
  auto Result = [](const char* AId, const char* AText) {
    TChatMessage M = CreateChatMessage("tool", AText);
    M.HasToolCall = true;
    M.ToolCallId = AId;
    M.ToolName = "get_yahoo_price";
    return M;
  };
  const std::string Two =
      R"([{"functionCall":{"name":"get_yahoo_price","args":{"ticker":"A"}},"thoughtSignature":"c2ln"},{"functionCall":{"name":"get_yahoo_price","args":{"ticker":"B"}}}])";
  const std::string One =
      R"([{"functionCall":{"name":"get_yahoo_price","args":{"ticker":"A"}},"thoughtSignature":"c2ln"}])";
  const TChatMessage Q = CreateChatMessage("user", "q");
  struct TCase {
    const char* Name;
    TChatHistory History;
    std::string Contents;  // after the question
  };
  const TCase Cases[] = {
      {"the turn ended after the first of two calls",
       {Q, Request(Two, "", R"({"ticker":"A"})"), Result("", "80500")},
       R"({"role":"model","parts":)" + Two +
           R"(},{"role":"user","parts":[{"functionResponse":{"name":"get_yahoo_price","response":{"result":"80500"}}},{"functionResponse":{"name":"get_yahoo_price","response":{"result":"도구가 실행되지 않았습니다."}}}]})"},
      {"two replies with the same single call",
       {Q, Request(One, "", R"({"ticker":"A"})"), Result("", "1"),
        Request(One, "", R"({"ticker":"A"})"), Result("", "2")},
       R"({"role":"model","parts":)" + One +
           R"(},{"role":"user","parts":[{"functionResponse":{"name":"get_yahoo_price","response":{"result":"1"}}}]},{"role":"model","parts":)" +
           One +
           R"(},{"role":"user","parts":[{"functionResponse":{"name":"get_yahoo_price","response":{"result":"2"}}}]})"},
      {"a call another provider made",
       {Q, Request("", "toolu_01", R"({"ticker":"A"})"), Result("toolu_01", "80500")},
       R"({"role":"model","parts":[{"functionCall":{"name":"get_yahoo_price","args":{"ticker":"A"}},"thoughtSignature":"skip_thought_signature_validator"}]},{"role":"user","parts":[{"functionResponse":{"name":"get_yahoo_price","response":{"result":"80500"}}}]})"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TJson Contents = TJson::parse(BuildGeminiToolsBody(C.History, "m", Tools))["contents"];
    Contents.erase(Contents.begin());
    EXPECT_EQ(CompactJson(Contents), CompactJson(TJson::parse("[" + C.Contents + "]")));
  }
}

TEST_F(ToolCallsTest, APdfReachesEveryAgentRequestInItsProvidersForm) {
  TChatHistory H{Files.UserWith("요약해 줘", Files.Pdf)};
  std::filesystem::remove_all(Files.Folder);  // what was read at send time is what goes
  const std::string Block = "=== [첨부문서: r.pdf] ===\r\n" + Files.PdfText + "\r\n";
  const std::string Pdf = Files.PdfBase64;
  const std::pair<std::string, TJson> Cases[] = {
      {BuildChatCompletionsToolsBody(TToolsDialect::OpenAI, H, "m", Tools, SampleNow()),
       TJson::parse(
           R"({"type":"file","file":{"filename":"r.pdf","file_data":"data:application/pdf;base64,)" +
           Pdf + R"("}})")},
      {BuildChatCompletionsToolsBody(TToolsDialect::Deepseek, H, "m", Tools, SampleNow()),
       {{"type", "text"}, {"text", Block}}},
      {BuildChatCompletionsToolsBody(TToolsDialect::Ollama, H, "m", Tools, SampleNow()),
       "요약해 줘\r\n\r\n" + Block},
      {BuildClaudeToolsBody(H, "m", Tools, SampleNow()),
       TJson::parse(
           R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":")" +
           Pdf + R"("}})")},
      {BuildGeminiToolsBody(H, "m", Tools),
       TJson::parse(R"({"inline_data":{"mime_type":"application/pdf","data":")" + Pdf + R"("}})")},
  };
  for (const auto& [Body, Expected] : Cases) {
    const std::string Text = CompactJson(TJson::parse(Body));
    EXPECT_NE(Text.find(CompactJson(Expected)), std::string::npos) << Text.substr(0, 2000);
  }
}

// Which stored requests go back as one reply: those the model made together, never two alike
// replies merged, and a reply of unknown origin alone.
TEST(AgentMessages, TheCallsOfOneReplyGoBackTogether) {
  auto Call = [](const std::string& AReply, const char* AId) {
    TChatMessage M = CreateChatMessage("assistant", "");
    M.HasToolCall = true;
    M.ToolCallId = AId;
    M.ToolName = "f";
    M.ToolArgs = "{}";
    M.RawPartsJSON = AReply;
    return M;
  };
  auto Result = [](const char* AId) {
    TChatMessage M = CreateChatMessage("tool", "r");
    M.HasToolCall = true;
    M.ToolCallId = AId;
    M.ToolName = "f";
    return M;
  };
  const std::string Pair = ReplyCallsJSON("", {"", ""}, {"f", "f"}, {"{}", "{}"});
  EXPECT_EQ(ReplyCallsJSON("", {"a"}, {"f"}, {"{}"}), "");  // one call needs no mark
  EXPECT_EQ(ReplyCallsJSON("[1]", {"a", "b"}, {"f", "f"}, {"{}", "{}"}), "[1]");  // Gemini's own
  const TChatMessage Q = CreateChatMessage("user", "q");
  struct TCase {
    const char* Name;
    TChatHistory History;
    std::vector<std::size_t> CallsPerMessage;  // tool_calls of each assistant message, in order
  } Cases[] = {
      {"two calls of one reply",
       {Q, Call(Pair, "a"), Result("a"), Call(Pair, "b"), Result("b")},
       {2}},
      {"two alike replies without ids",
       {Q, Call(Pair, ""), Result(""), Call(Pair, ""), Result(""), Call(Pair, ""), Result(""),
        Call(Pair, ""), Result("")},
       {2, 2}},
      {"single calls of two replies",
       {Q, Call("", "a"), Result("a"), Call("", "b"), Result("b")},
       {1, 1}},
      {"a text between",
       {Q, Call(Pair, "a"), Result("a"), CreateChatMessage("assistant", "t"), Call(Pair, "b"),
        Result("b")},
       {1, 1}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (bool Ollama : {false, true}) {
      std::vector<std::size_t> Got;
      std::size_t Results = 0, Open = 0;
      for (const TJson& M : AddMessages(C.History, Ollama)) {
        if (M.contains("tool_calls")) {
          EXPECT_EQ(Open, 0u) << "calls before the earlier results";
          Got.push_back(M["tool_calls"].size());
          Open = M["tool_calls"].size();
        } else if (M["role"] == "tool") {
          ++Results;
          ASSERT_GT(Open, 0u) << "a result without its call";
          --Open;
        }
      }
      EXPECT_EQ(Got, C.CallsPerMessage);
      EXPECT_EQ(Results, static_cast<std::size_t>(std::count_if(
                             C.History.begin(), C.History.end(),
                             [](const TChatMessage& M) { return M.Role == "tool"; })));
    }
    TRequestBody Body;
    const TJson Claude = BuildClaudeToolsRequest(C.History, "m", {}, SampleNow(), Body);
    std::vector<std::size_t> Uses;
    for (const TJson& M : Claude["messages"])
      if (M["role"] == "assistant" && M["content"].is_array()) Uses.push_back(M["content"].size());
    EXPECT_EQ(Uses, C.CallsPerMessage);
  }
}

// Gemini documents include_server_side_tool_invocations only for Google Search combined with
// functions; its ToolConfig has no such member otherwise.
TEST(AgentMessages, GeminiAsksForServerSideInvocationsOnlyWithSearchAndFunctions) {
  const struct {
    bool Functions, Search, Config;
  } Cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& C : Cases) {
    TOpenAPIToolManager Tools;
    if (C.Functions) Tools.AddTool("get_yahoo_price", "현재가");
    Tools.FEnableGeminiGoogleSearch = C.Search;
    const TJson Body =
        TJson::parse(BuildGeminiToolsBody({CreateChatMessage("user", "q")}, "m", Tools));
    EXPECT_EQ(Body.contains("tool_config"), C.Config) << C.Functions << C.Search;
  }
}

// A chat saved and reopened has lost its replies' own fields (the file keeps each call as a
// request/result pair); the side file's groups bring back which calls one reply made, so every
// provider gets them back together as before. Seeded random chats of OpenAI- and Gemini-made
// replies of one to three calls, some with text between.
TEST(AgentMessages, AReopenedChatSendsTheCallsOfEachReplyTogether) {
  for (unsigned Seed = 1; Seed <= 60; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::srand(Seed);
    TChatHistory H{CreateChatMessage("user", "q")};
    std::vector<std::size_t> Replies;  // calls of each reply, in order
    const int Count = 1 + std::rand() % 5;
    for (int R = 0; R < Count; ++R) {
      if (std::rand() % 4 == 0) H.push_back(CreateChatMessage("assistant", "t"));
      const bool Gemini = std::rand() % 3 == 0;
      const std::size_t Calls = 1 + static_cast<std::size_t>(std::rand() % 3);
      std::vector<std::string> Ids, Names, Args;
      TJson Parts = TJson::array();
      for (std::size_t C = 0; C < Calls; ++C) {
        Ids.push_back(Gemini ? "" : "call_" + std::to_string(R) + "_" + std::to_string(C));
        Names.push_back(std::rand() % 2 ? "f" : "g");
        Args.push_back(R"({"n":)" + std::to_string(C) + "}");
        Parts.push_back({{"functionCall", {{"name", Names.back()}, {"args", {{"n", C}}}}}});
      }
      const std::string Reply = ReplyCallsJSON(Gemini ? Parts.dump() : "", Ids, Names, Args);
      for (std::size_t C = 0; C < Calls; ++C) {
        TChatMessage Call = CreateChatMessage("assistant", "");
        Call.HasToolCall = true;
        Call.ToolCallId = Ids[C];
        Call.ToolName = Names[C];
        Call.ToolArgs = Args[C];
        Call.RawPartsJSON = Reply;
        H.push_back(Call);
        TChatMessage Result = CreateChatMessage("tool", "r");
        Result.HasToolCall = true;
        Result.ToolCallId = Ids[C];
        Result.ToolName = Names[C];
        H.push_back(Result);
      }
      Replies.push_back(Calls);
    }
    H.push_back(CreateChatMessage("assistant", "done"));

    // What a reopened chat holds: the file's fields, and the groups of the side file.
    const std::vector<std::vector<std::string>> Groups = MultiCallReplies(H);
    TChatHistory Reopened = H;
    for (TChatMessage& M : Reopened) {
      M.ToolCallId.clear();
      M.RawPartsJSON.clear();
    }
    RestoreMultiCallReplies(Reopened, Groups);
    EXPECT_EQ(MultiCallReplies(Reopened), Groups) << "a later save writes the same groups";

    for (bool Ollama : {false, true}) {
      std::vector<std::size_t> Got;
      for (const TJson& M : AddMessages(Reopened, Ollama))
        if (M.contains("tool_calls")) Got.push_back(M["tool_calls"].size());
      EXPECT_EQ(Got, Replies) << (Ollama ? "Ollama" : "OpenAI");
    }
    TRequestBody Body;
    std::vector<std::size_t> Uses;
    const TJson Claude = BuildClaudeToolsRequest(Reopened, "m", {}, SampleNow(), Body);
    for (const TJson& M : Claude["messages"])
      if (M["role"] == "assistant" && M["content"].is_array()) Uses.push_back(M["content"].size());
    EXPECT_EQ(Uses, Replies) << "Claude";
    std::vector<std::size_t> Turns;
    const TJson Gemini = TJson::parse(BuildGeminiToolsBody(Reopened, "m", {}));
    for (const TJson& C : Gemini["contents"])
      if (C["role"] == "model" && C["parts"][0].contains("functionCall")) {
        Turns.push_back(C["parts"].size());
        for (std::size_t P = 0; P < C["parts"].size(); ++P)
          EXPECT_EQ(C["parts"][P].contains("thoughtSignature"), P == 0) << C.dump();
      }
    EXPECT_EQ(Turns, Replies) << "Gemini";
  }
}

// Groups that do not fit the reopened chat change nothing: calls deleted, another message
// between them, or out of order.
TEST(AgentMessages, ReplyGroupsThatDoNotFitTheChatArePassedOver) {
  auto Call = [](const char* AId) {
    TChatMessage M = CreateChatMessage("assistant", "");
    M.MsgID = AId;
    M.HasToolCall = true;
    M.ToolName = "f";
    M.ToolArgs = "{}";
    return M;
  };
  auto Result = [] {
    TChatMessage M = CreateChatMessage("tool", "r");
    M.HasToolCall = true;
    M.ToolName = "f";
    return M;
  };
  const TChatHistory H{
      CreateChatMessage("user", "q"),      Call("a"), Result(), Call("b"), Result(),
      CreateChatMessage("assistant", "t"), Call("c"), Result()};
  const struct {
    std::vector<std::vector<std::string>> Groups;
    std::vector<std::string> Grouped;  // the requests that get a reply
  } Cases[] = {
      {{{"a", "b"}}, {"a", "b"}}, {{{"a", "gone", "b"}}, {"a", "b"}},
      {{{"a", "gone"}}, {}},      {{{"b", "c"}}, {}},  // a text between
      {{{"b", "a"}}, {}},         {{{"a", "b"}, {"a", "b"}}, {"a", "b"}},
  };
  for (const auto& C : Cases) {
    TChatHistory Reopened = H;
    RestoreMultiCallReplies(Reopened, C.Groups);
    std::vector<std::string> Grouped;
    for (const TChatMessage& M : Reopened)
      if (!M.RawPartsJSON.empty()) Grouped.push_back(M.MsgID);
    EXPECT_EQ(Grouped, C.Grouped) << ::testing::PrintToString(C.Groups);
  }
}

// A call that failed tells Claude so with its own member, is_error: the texts the MCP client, the
// MCP servers' hub and the agent loop write for a failed call, and no ordinary result.
TEST(AgentMessages, ClaudeHearsOfAFailedCallByIsError) {
  TMcpHub Hub(MakeTempFolder() + "/none.json", MakeTempFolder());
  const struct {
    std::string Result;
    bool Failed;
  } Cases[] = {
      {McpResultText(TJson::parse(R"({"content":[{"type":"text","text":"bad"}],"isError":true})")),
       true},
      {Hub.Call("server_tool", "{}", {}), true},
      {std::string(kToolRunFailedLead) + "시간 초과", true},
      {McpResultText(TJson::parse(R"({"content":[{"type":"text","text":"42"}]})")), false},
      {R"({"price": 80500})", false},
      {"", false},
  };
  for (const auto& C : Cases) {
    TChatMessage Call = CreateChatMessage("assistant", "");
    Call.HasToolCall = true;
    Call.ToolCallId = "toolu_1";
    Call.ToolName = "server_tool";
    Call.ToolArgs = "{}";
    TChatMessage Result = CreateChatMessage("tool", C.Result);
    Result.HasToolCall = true;
    Result.ToolCallId = "toolu_1";
    Result.ToolName = "server_tool";
    TRequestBody Body;
    const TJson Doc = BuildClaudeToolsRequest({CreateChatMessage("user", "q"), Call, Result}, "m",
                                              {}, SampleNow(), Body);
    const TJson& Block = Doc["messages"].back()["content"][0];
    ASSERT_EQ(Block["type"], "tool_result");
    EXPECT_EQ(Block.value("is_error", false), C.Failed) << C.Result;
  }
}

// DeepSeek's thinking mode, on by default for its current models, answers 400 to a tool-call
// message without reasoning_content, and outside it the member is ignored; the model's name does
// not say which mode a request runs in. So every DeepSeek call message carries it, "" for a call
// that came without thinking or from another provider; OpenAI's never does.
TEST(AgentMessages, EveryDeepSeekCallCarriesReasoningContent) {
  TAttachmentFiles F;
  TChatHistory H = AgentRunConversation(F);  // the first call with thinking, the second without
  for (TChatMessage& M : H) M.RawPartsJSON.clear();  // two replies of one call each
  TOpenAPIToolManager Tools;
  for (TToolsDialect D : {TToolsDialect::Deepseek, TToolsDialect::OpenAI}) {
    std::vector<std::string> Reasoning;
    const TJson Doc = TJson::parse(BuildChatCompletionsToolsBody(D, H, "m", Tools, SampleNow()));
    for (const TJson& M : Doc["messages"])
      if (M.contains("tool_calls")) Reasoning.push_back(M.value("reasoning_content", "<none>"));
    const std::vector<std::string> Want = D == TToolsDialect::Deepseek
                                              ? std::vector<std::string>{"생각", ""}
                                              : std::vector<std::string>{"<none>", "<none>"};
    EXPECT_EQ(Reasoning, Want);
  }
}
