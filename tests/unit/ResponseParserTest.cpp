/*
 * Feeds raw reply texts to TAIResponseParser::Parse and compares the whole TAIResponse it returns
 * with one built by Failure or Reply. Three outcomes are kept apart: a readable reply, a failure
 * returned with a message for the user, and an EAIResponseError thrown when a required member is
 * missing. Checks common to all providers come first, then tables of provider-specific replies,
 * where each row carries its provider, its raw text and the expected result.
 */
#include <gtest/gtest.h>

#include "agent/ResponseParser.h"
#include "core/JsonPath.h"

using namespace kestrill;

namespace {

TAIResponse Failure(std::string AMessage) {
  TAIResponse R;
  R.IsSuccess = false;
  R.ErrorMessage = std::move(AMessage);
  return R;
}

// IsSuccess is left at its default. AHasCalls is for a reply whose call list is present but empty:
// HasToolCalls is then expected to be true with no calls in ToolCalls.
TAIResponse Reply(std::string AText, std::vector<TAIToolCallRequest> ACalls = {},
                  bool AHasCalls = false) {
  TAIResponse R;
  R.TextContent = std::move(AText);
  // Must stay ahead of the move on the next line, since ACalls.empty() would otherwise look at a
  // vector already moved from.
  R.HasToolCalls = AHasCalls || !ACalls.empty();
  R.ToolCalls = std::move(ACalls);
  return R;
}

struct TCase {
  const char* Name;
  TAIProvider Provider;
  std::string Raw;
  TAIResponse Expected;
};

}  // namespace

// These failures read the same for every provider, so they must be found before any provider's own
// members are looked for.
TEST(ResponseParser, GeneralFailures) {
  for (TAIProvider P : {aiOpenAI, aiGemini, aiClaude, aiDeepseek, aiOllama}) {
    // Whitespace alone counts as an empty reply, not as invalid JSON, which has its own message in
    // the next check.
    EXPECT_EQ(TAIResponseParser::Parse(P, " \r\n\t "), Failure("응답값이 비어있습니다."));
    EXPECT_EQ(TAIResponseParser::Parse(P, "<html>502</html>"),
              Failure("유효하지 않은 JSON 양식입니다."));
    EXPECT_EQ(TAIResponseParser::Parse(P, R"([{"a":1}])"),
              Failure("JSON 루트가 Object가 아닙니다."));
  }
  // 40,000 levels inside the very member each parser reads, which it would write back out.
  const std::string Deep = std::string(40000, '[') + std::string(40000, ']');
  // Each body is valid JSON apart from its depth, and the deep value sits where call arguments
  // belong. The parser must return a failure here rather than recurse through 40,000 levels.
  const std::pair<TAIProvider, std::string> Deeps[] = {
      {aiGemini, R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{"a":)" +
                     Deep + "}}}]}}]}"},
      {aiClaude, R"({"content":[{"type":"tool_use","id":"t","name":"f","input":)" + Deep + "}]}"},
      {aiOllama, R"({"message":{"tool_calls":[{"id":"t","function":{"name":"f","arguments":{"a":)" +
                     Deep + "}}}]}}"},
  };
  for (const auto& [P, Raw] : Deeps)
    EXPECT_EQ(TAIResponseParser::Parse(P, Raw),
              Failure("응답 JSON의 중첩이 너무 깊어 처리할 수 없습니다."));
  // Wider than any reply has reason to be: refused before a quadratic build could start.
  std::string Wide = R"({"choices":[{"message":{"content":"x"}}],"extra":{)";
  // Builds k0 to k10000, which is 10,001 members and so one over the limit of 10,000; the comma
  // goes before every key but the first.
  for (int I = 0; I < 10001; ++I) Wide += (I ? ",\"k" : "\"k") + std::to_string(I) + "\":0";
  Wide += "}}";
  // The body has the "choices" shape, yet Gemini, Claude and Ollama must report the width too, not
  // their own missing members: the width is judged before the shape.
  for (TAIProvider P : {aiOpenAI, aiGemini, aiClaude, aiDeepseek, aiOllama})
    EXPECT_EQ(
        TAIResponseParser::Parse(P, Wide),
        Failure("응답 JSON 객체의 항목이 너무 많아 처리할 수 없습니다 (한 객체에 최대 10000개)."));
  // The depth limit also holds for ParseJson called directly: 40,000 levels are refused and 512
  // are still accepted.
  EXPECT_FALSE(ParseJson(Deep));
  EXPECT_TRUE(ParseJson(std::string(512, '[') + std::string(512, ']')));
}

TEST(ResponseParser, ReadsEveryShape) {
  const std::string GeminiParts =
      R"([{"text":"먼저"},{"functionCall":{"name":"get_yahoo_price","args":{"ticker":"AAPL"}}}])";
  // The expected text is empty although "먼저" stands before the call; it survives only in
  // RawPartsJSON. The call has no id in the reply, so its first field is "", and its last field
  // holds the functionCall object as JSON.
  TAIResponse GeminiCall = Reply("", {{"", "get_yahoo_price", R"({"ticker":"AAPL"})",
                                       R"({"name":"get_yahoo_price","args":{"ticker":"AAPL"}})"}});
  GeminiCall.RawPartsJSON = GeminiParts;
  // With the order turned round, the text after the call is kept as TextContent, and the id given
  // by the reply is taken over.
  TAIResponse GeminiTextLast =
      Reply("나중", {{"c1", "f", "{}", R"({"id":"c1","name":"f","args":{}})"}});
  GeminiTextLast.RawPartsJSON =
      R"([{"functionCall":{"id":"c1","name":"f","args":{}}},{"text":"나중"}])";
  TAIResponse Deepseek = Reply("", {{"call_9", "f", "{}", ""}});
  Deepseek.ReasoningContent = "추론";

  // For Ollama an error that says something wins over a reply beside it, while a null or blank one
  // is ignored if there is a reply and gets a fixed message if there is none. An error object
  // without a message is quoted as JSON. A call entry without a function still yields an empty
  // call, so three entries give three calls, and missing arguments become "{}".
  const TCase Cases[] = {
      {"openai text", aiOpenAI,
       R"({"choices":[{"message":{"role":"assistant","content":"안녕"}}]})", Reply("안녕")},
      {"openai null content with calls", aiOpenAI,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"AAPL\"}"}},{"id":"call_2","function":{"name":"g","arguments":"{}"}}]}}]})",
       Reply("", {{"call_1", "get_yahoo_price", R"({"ticker":"AAPL"})", ""},
                  {"call_2", "g", "{}", ""}})},
      {"openai empty call list", aiOpenAI,
       R"({"choices":[{"message":{"content":"x","tool_calls":[]}}]})", Reply("x", {}, true)},
      {"openai text null", aiOpenAI, R"({"choices":[{"message":{"content":"null"}}]})", Reply("")},
      {"openai error body", aiOpenAI,
       R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
       Failure("OpenAI 에러: Incorrect API key provided")},
      {"deepseek error body", aiDeepseek, R"({"error":{"message":"Insufficient Balance"}})",
       Failure("Deepseek API 에러: Insufficient Balance")},
      {"openai transport failure object", aiOpenAI, R"({"error": "Couldn't connect to server"})",
       Failure("OpenAI 에러: Couldn't connect to server")},
      {"openai without choices or error", aiOpenAI, R"({"id":"x"})", Reply("")},
      {"deepseek reasoning kept", aiDeepseek,
       R"({"choices":[{"message":{"content":"","reasoning_content":"추론","tool_calls":[{"id":"call_9","function":{"name":"f","arguments":"{}"}}]}}]})",
       Deepseek},
      {"gemini text then call", aiGemini,
       R"({"candidates":[{"content":{"parts":)" + GeminiParts + "}}]}", GeminiCall},
      {"gemini call then text", aiGemini,
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"c1","name":"f","args":{}}},{"text":"나중"}]}}]})",
       GeminiTextLast},
      {"gemini no parts", aiGemini, R"({"candidates":[{"finishReason":"SAFETY"}]})",
       Failure("content.parts 데이터를 찾을 수 없습니다.")},
      {"gemini error body", aiGemini,
       R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})",
       Failure("content.parts 데이터를 찾을 수 없습니다. API key not valid.")},
      {"claude blocks joined", aiClaude,
       R"({"content":[{"type":"text","text":"가"},{"type":"tool_use","id":"toolu_1","name":"f","input":{"a":1}},{"type":"thinking","thinking":"…"},{"type":"text","text":"나"}]})",
       Reply("가나", {{"toolu_1", "f", R"({"a":1})", ""}})},
      {"claude error body", aiClaude,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       Failure("content 데이터를 찾을 수 없습니다. Overloaded")},
      {"ollama text", aiOllama, R"({"message":{"role":"assistant","content":"응답"},"done":true})",
       Reply("응답")},
      {"ollama error text", aiOllama, R"({"error":"model 'x' not found"})",
       Failure("model 'x' not found")},
      {"ollama error object", aiOllama, R"({"error":{"message":"busy","code":1}})",
       Failure("busy")},
      {"ollama empty error", aiOllama, R"({"error":""})",
       Failure("Ollama 서버가 내용 없는 오류를 보냈습니다.")},
      {"ollama error null beside a reply", aiOllama,
       R"({"message":{"content":"응답"},"error":null})", Reply("응답")},
      {"ollama error that says nothing beside a reply", aiOllama,
       R"({"message":{"content":"응답"},"error":{"message":" "}})", Reply("응답")},
      {"ollama empty error object alone", aiOllama, R"({"error":{}})",
       Failure("Ollama 서버가 내용 없는 오류를 보냈습니다.")},
      {"ollama error beside a reply", aiOllama,
       R"({"message":{"content":"응답"},"error":"out of memory"})", Failure("out of memory")},
      {"ollama error object without a message", aiOllama, R"({"error":{"code":500}})",
       Failure(R"({"code":500})")},
      {"ollama calls", aiOllama,
       R"({"message":{"content":"","tool_calls":[{"id":"t1","function":{"name":"f","arguments":{"x":"1"}}},{"type":"function"},{"id":"t3","function":{"name":"g"}}]}})",
       Reply("", {{"t1", "f", R"({"x":"1"})", ""}, {}, {"t3", "g", "{}", ""}})},
      {"ollama calls without ids (servers before 0.12.10)", aiOllama,
       R"({"message":{"tool_calls":[{"function":{"name":"f","arguments":{"a":1}}},{"function":{"name":"g","arguments":{}}}]}})",
       Reply("", {{"", "f", R"({"a":1})", ""}, {"", "g", "{}", ""}})},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(TAIResponseParser::Parse(C.Provider, C.Raw), C.Expected) << C.Name;
}

// A "thought" that is no boolean makes the whole Gemini reply unreadable, and the message quotes
// the start of the body so the user can see what came.
TEST(ResponseParser, AMalformedReplySaysItCouldNotBeReadWithItsStart) {
  const std::string Thought =
      R"({"candidates":[{"content":{"parts":[{"text":"생각 중","thought":"yes"}]}}]})";
  // The bad part follows a valid call, which must not be returned on its own.
  const std::string ThoughtAfterCall =
      R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f","args":{}}},{"thought":[true]}]}}]})";
  TAIResponse ClaudeAnswer = Reply("답", {{"t1", "f", "{}", ""}});
  // The first two bodies are short enough to be quoted whole. The third is cut after 120
  // characters: 55 up to the comma, 2 spaces for the \r and the \n, 7 for the "pad" key and its
  // opening quote, and 56 of the 200 x's, then "…".
  const TCase Cases[] = {
      {"gemini thought as a text", aiGemini, Thought,
       Failure("응답을 읽을 수 없습니다: " + Thought)},
      {"gemini thought as a list beside a call", aiGemini, ThoughtAfterCall,
       Failure("응답을 읽을 수 없습니다: " + ThoughtAfterCall)},
      {"gemini body start cut, line breaks as spaces", aiGemini,
       "{\"candidates\":[{\"content\":{\"parts\":[{\"thought\":\"\"}]}}],\r\n\"pad\":\"" +
           std::string(200, 'x') + "\"}",
       Failure("응답을 읽을 수 없습니다: "
               "{\"candidates\":[{\"content\":{\"parts\":[{\"thought\":\"\"}]}}],"
               "  \"pad\":\"" +
               std::string(56, 'x') + "…")},
      // Thinking is skipped whatever its "thinking" holds, as the chatbot does.
      {"claude thinking as a list", aiClaude,
       R"({"content":[{"type":"thinking","thinking":["a"]},{"type":"text","text":"답"},{"type":"tool_use","id":"t1","name":"f","input":{}}]})",
       ClaudeAnswer},
      {"claude thinking as an object", aiClaude,
       R"({"content":[{"type":"thinking","thinking":{"x":1}},{"type":"text","text":"답"},{"type":"tool_use","id":"t1","name":"f","input":{}}]})",
       ClaudeAnswer},
  };
  for (const TCase& C : Cases) {
    TAIResponse Got = TAIResponseParser::Parse(C.Provider, C.Raw);
    // Usage is reset so that the comparison rests on the other members.
    Got.Usage = {};
    EXPECT_EQ(Got, C.Expected) << C.Name;
  }
}

// Here the parser throws instead of returning a failure. What is required differs by provider: an
// OpenAI call needs an id, whereas Gemini and Ollama calls without one are accepted in
// ReadsEveryShape; Gemini needs "args", whereas Ollama may omit "arguments" but not the function's
// name.
TEST(ResponseParser, MissingRequiredMembersRaise) {
  const std::pair<TAIProvider, const char*> Cases[] = {
      {aiOpenAI,
       R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f","arguments":"{}"}}]}}]})"},
      {aiOpenAI,
       R"({"choices":[{"message":{"tool_calls":[{"id":"1","function":{"arguments":"{}"}}]}}]})"},
      {aiDeepseek, R"({"choices":[{"message":{"tool_calls":["not an object"]}}]})"},
      {aiGemini, R"({"candidates":[{"content":{"parts":[{"functionCall":{"args":{}}}]}}]})"},
      {aiGemini, R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]}}]})"},
      {aiGemini, R"({"candidates":[{"content":{"parts":["text"]}}]})"},
      {aiClaude, R"({"content":[{"text":"no type"}]})"},
      {aiClaude, R"({"content":[{"type":"tool_use","id":"1","name":"f"}]})"},
      {aiOllama, R"({"message":{"tool_calls":[{"id":"1","function":{"arguments":{}}}]}})"},
  };
  for (auto [P, Raw] : Cases)
    EXPECT_THROW(TAIResponseParser::Parse(P, Raw), EAIResponseError) << Raw;
}
