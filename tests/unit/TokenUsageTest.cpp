// Token usage of each reply: read in every provider's shape, from plain, tool and streamed
// replies alike, through the real calls against a server on 127.0.0.1; hostile counts never
// throw and stay in range. What they cost, from the price table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "agent/ResponseParser.h"
#include "core/TokenUsage.h"
#include "storage/TokenPrices.h"
#include "providers/PlainCalls.h"
#include "providers/ProviderHttp.h"
#include "providers/StreamAssembler.h"
#include "providers/ToolCalls.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace kestrill {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// TTokenUsage. The counts are printed for an unknown usage too, because two unknown values can
// still differ in them and the failure text would otherwise look the same on both sides.
void PrintTo(const TTokenUsage& U, std::ostream* AOut) {
  if (!U.Known)
    *AOut << "unknown (" << U.Input << " in/" << U.Output << " out)";
  else
    *AOut << U.Input << " in/" << U.Output << " out";
}
}  // namespace kestrill

namespace {

// The highest count expected from reading one reply; larger numbers and sums within a reply are
// held to it. Adding usages with += may go beyond it.
constexpr long long kMax = 1'000'000'000'000LL;

// Marks the counts as known, so Used(0, 0) means a reported zero and is not equal to kUnknown.
TTokenUsage Used(long long AInput, long long AOutput) { return {AInput, AOutput, true}; }
// Both counts are zero and Known is false: the value expected when a reply reported nothing
// usable.
const TTokenUsage kUnknown{};

// One "data: " line and a blank line for each string, then AEnd unchanged.
std::string Sse(const std::vector<std::string>& AData, const std::string& AEnd = "") {
  std::string Out;
  for (const std::string& D : AData) Out += "data: " + D + "\n\n";
  return Out + AEnd;
}

// AType appears twice in a real event, on the event line and as "type" inside the data; AData has
// to bring the second itself.
std::string ClaudeEvent(const std::string& AType, const std::string& AData) {
  return "event: " + AType + "\ndata: " + AData + "\n\n";
}

// AStream fed in pieces of APiece bytes (0: whole) and put back together.
std::string Assemble(TAIProvider AProvider, const std::string& AStream, std::size_t APiece) {
  // No callback is given: these tests look at the counts in the assembled body, not at the text as
  // it grows.
  TStreamAssembler A(AProvider, nullptr);
  // A step of zero would keep the loop below from advancing, so 0 is handled apart and means one
  // whole feed.
  if (APiece == 0) {
    A.Feed(AStream);
  } else {
    // Cuts by bytes, so a count such as 290 may arrive as separate digits and must not be read
    // until its line is complete.
    for (std::size_t I = 0; I < AStream.size(); I += APiece) A.Feed(AStream.substr(I, APiece));
  }
  return A.Finish();
}

// Streams as each service sends them, the reply text "답변" in two pieces.
const std::string kOpenAIChunk =
    R"({"id":"c1","object":"chat.completion.chunk","choices":[{"index":0,"delta":)";

// An empty AUsageChunk leaves the event out altogether, as from a server that sends no usage.
// Otherwise the chunk stands between the finish reason and [DONE], so reading must go on after
// finish_reason.
std::string OpenAIStream(const std::string& AUsageChunk) {
  return Sse(
      {kOpenAIChunk + R"({"role":"assistant","content":"답"},"finish_reason":null}]})",
       kOpenAIChunk + R"({"content":"변"},"finish_reason":null}]})",
       kOpenAIChunk + R"({},"finish_reason":"stop"}]})"},
      AUsageChunk.empty() ? "data: [DONE]\n\n" : "data: " + AUsageChunk + "\n\ndata: [DONE]\n\n");
}

// choices is empty here, so code that takes the first choice of each chunk has nothing to take and
// the usage must be read on its own. The counts are 31 in and 4 out.
const std::string kOpenAIUsageChunk =
    R"({"id":"c1","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":31,"completion_tokens":4,"total_tokens":35}})";

// Here the usage shares a chunk with the finish reason. The 20 reasoning tokens are already part
// of the 30 completion tokens, as the total of 12 + 30 = 42 shows, so the expected output is 30
// and not 50.
std::string DeepseekStream() {
  return Sse(
      {kOpenAIChunk + R"({"role":"assistant","reasoning_content":"생각"},"finish_reason":null}]})",
       kOpenAIChunk + R"({"content":"답변"},"finish_reason":null}]})",
       kOpenAIChunk +
           R"({"content":""},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":30,"total_tokens":42,"prompt_cache_hit_tokens":0,"prompt_cache_miss_tokens":12,"completion_tokens_details":{"reasoning_tokens":20}}})"},
      "data: [DONE]\n\n");
}

// A text block and a tool call, with the usage members of message_start and message_delta.
std::string ClaudeStream(const std::string& AStartUsage, const std::string& ADeltaUsage) {
  // An empty argument drops the usage member together with its comma, which is different from
  // sending null. message_start comes before any output, and message_delta carries the counts
  // known at the end, so the two have to be merged.
  return ClaudeEvent(
             "message_start",
             R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude","content":[],"stop_reason":null)" +
                 (AStartUsage.empty() ? "" : ",\"usage\":" + AStartUsage) + "}}") +
         ClaudeEvent(
             "content_block_start",
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         ClaudeEvent(
             "content_block_delta",
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"답"}})") +
         ClaudeEvent(
             "content_block_delta",
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"변"}})") +
         ClaudeEvent(
             "content_block_start",
             R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"get_krx_price","input":{}}})") +
         ClaudeEvent(
             "content_block_delta",
             R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"stock_code\":\"005930\"}"}})") +
         ClaudeEvent(
             "message_delta",
             R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null})" +
                 (ADeltaUsage.empty() ? "" : ",\"usage\":" + ADeltaUsage) + "}") +
         ClaudeEvent("message_stop", R"({"type":"message_stop"})");
}

// Input adds up to 25 + 100 + 50 = 175, cache writes and reads included. The output count of 1 is
// an early figure that message_delta replaces.
const std::string kClaudeStartUsage =
    R"({"input_tokens":25,"cache_creation_input_tokens":100,"cache_read_input_tokens":50,"output_tokens":1})";

// Each chunk with its own usageMetadata member ("" for none).
std::string GeminiStream(const std::string& AFirstUsage, const std::string& ALastUsage) {
  // The comma belongs to the optional member, so a chunk without usage is still valid JSON.
  auto Usage = [](const std::string& U) { return U.empty() ? "" : ",\"usageMetadata\":" + U; };
  return Sse(
      {R"({"candidates":[{"content":{"parts":[{"text":"답"}],"role":"model"},"index":0}])" +
           Usage(AFirstUsage) + "}",
       R"({"candidates":[{"content":{"parts":[{"text":"변"}],"role":"model"},"finishReason":"STOP","index":0}])" +
           Usage(ALastUsage) + "}"});
}

// An early figure, 8 in and 1 out; it stands only when no later chunk brings counts.
const std::string kGeminiFirstUsage =
    R"({"promptTokenCount":8,"candidatesTokenCount":1,"totalTokenCount":9})";
// Replaces the first figures rather than adding to them: 8 in, and 2 + 30 = 32 out, with the
// thoughts counted as output. The total agrees: 8 + 32 = 40.
const std::string kGeminiLastUsage =
    R"({"promptTokenCount":8,"candidatesTokenCount":2,"thoughtsTokenCount":30,"totalTokenCount":40})";

// The last line is the only one with done true and the only one with counts, so without it the
// reply is both cut off and of unknown usage. The text and the tool call are complete by then.
std::string OllamaStream(bool ADone) {
  std::string Out =
      R"({"model":"m","created_at":"t","message":{"role":"assistant","content":"답"},"done":false})"
      "\n"
      R"({"model":"m","created_at":"t","message":{"role":"assistant","content":"변","tool_calls":[{"function":{"name":"get_krx_price","arguments":{"stock_code":"005930"}}}]},"done":false})"
      "\n";
  if (ADone)
    Out +=
        R"({"model":"m","created_at":"t","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop","total_duration":4883583458,"prompt_eval_count":26,"prompt_eval_duration":342546000,"eval_count":290,"eval_duration":4709213000})"
        "\n";
  return Out;
}

}  // namespace

// Covers the adding up of several replies, some of which may have reported nothing.
TEST(TokenUsage, AddingSumsTheCountsAndKnowsWhenEitherSideDoes) {
  struct TCase {
    TTokenUsage Left, Right, Sum;
  };
  // Unknown adds nothing but does not spoil a known side: 10/2 plus unknown stays 10/2 and known.
  // Unknown plus a known zero becomes a known zero. The last row shows that += does not hold the
  // sum to kMax.
  const TCase Cases[] = {
      {kUnknown, kUnknown, kUnknown},
      {Used(10, 2), kUnknown, Used(10, 2)},
      {kUnknown, Used(0, 0), Used(0, 0)},
      {Used(10, 2), Used(5, 7), Used(15, 9)},
      {Used(kMax, kMax), Used(kMax, kMax), Used(2 * kMax, 2 * kMax)},
  };
  for (const TCase& C : Cases) {
    // The cases are const, so the addition works on a copy.
    TTokenUsage Sum = C.Left;
    // Does the addition as well as checking it: equal addresses show that += returns the left
    // operand itself and not a copy. The next line depends on this having run.
    EXPECT_EQ(&(Sum += C.Right), &Sum);
    EXPECT_EQ(Sum, C.Sum);
  }
}

// Reads each body twice, directly with UsageOf and through the parser, so a parser that drops or
// alters the usage on its way is caught too.
TEST(TokenUsage, EveryProvidersPlainAndToolRepliesAreRead) {
  struct TCase {
    const char* Name;
    TAIProvider Provider;
    std::string Body;
    TTokenUsage Expected;
    bool Calls;  // the reply asks for a tool
  };
  // Some sums to follow: Claude's cached call has 3 + 1200 + 400 = 1603 in, and Gemini's thoughts
  // make 15 + 230 = 245 out. DeepSeek's cache hits and misses, 4 + 8, only break down the 12
  // prompt tokens and are not added. An Ollama reply without a prompt count is still known, with 0
  // in, whereas a Gemini reply with only a total is unknown.
  const TCase Cases[] = {
      {"OpenAI text", aiOpenAI,
       R"({"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"안녕"},"finish_reason":"stop"}],"usage":{"prompt_tokens":19,"completion_tokens":10,"total_tokens":29,"prompt_tokens_details":{"cached_tokens":0},"completion_tokens_details":{"reasoning_tokens":0}}})",
       Used(19, 10), false},
      {"OpenAI tool call", aiOpenAI,
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_yahoo_price","arguments":"{\"ticker\":\"AAPL\"}"}}]},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":82,"completion_tokens":17,"total_tokens":99}})",
       Used(82, 17), true},
      {"OpenAI counts spelt input/output", aiOpenAI,
       R"({"choices":[{"message":{"content":"안녕"}}],"usage":{"input_tokens":5,"output_tokens":7,"total_tokens":12}})",
       Used(5, 7), false},
      {"OpenAI without usage", aiOpenAI, R"({"choices":[{"message":{"content":"안녕"}}]})",
       kUnknown, false},
      {"OpenAI error body", aiOpenAI, R"({"error":{"message":"bad key"}})", kUnknown, false},
      {"DeepSeek text with cache and reasoning counts", aiDeepseek,
       R"({"choices":[{"message":{"role":"assistant","content":"답","reasoning_content":"생각"}}],"usage":{"prompt_tokens":12,"completion_tokens":30,"total_tokens":42,"prompt_cache_hit_tokens":4,"prompt_cache_miss_tokens":8,"completion_tokens_details":{"reasoning_tokens":20}}})",
       Used(12, 30), false},
      {"DeepSeek tool call", aiDeepseek,
       R"({"choices":[{"message":{"content":"","reasoning_content":"추론","tool_calls":[{"id":"call_9","function":{"name":"f","arguments":"{}"}}]}}],"usage":{"prompt_tokens":300,"completion_tokens":45}})",
       Used(300, 45), true},
      {"Claude text", aiClaude,
       R"({"id":"msg_1","type":"message","role":"assistant","content":[{"type":"text","text":"안녕"}],"stop_reason":"end_turn","usage":{"input_tokens":25,"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":12}})",
       Used(25, 12), false},
      {"Claude tool call, cache written and read", aiClaude,
       R"({"content":[{"type":"text","text":"조회"},{"type":"tool_use","id":"toolu_1","name":"f","input":{"a":1}}],"stop_reason":"tool_use","usage":{"input_tokens":3,"cache_creation_input_tokens":1200,"cache_read_input_tokens":400,"output_tokens":88,"service_tier":"standard"}})",
       Used(1603, 88), true},
      {"Claude without cache members", aiClaude,
       R"({"content":[{"type":"text","text":"안녕"}],"usage":{"input_tokens":10,"output_tokens":2}})",
       Used(10, 2), false},
      {"Claude error body", aiClaude,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", kUnknown,
       false},
      {"Gemini text", aiGemini,
       R"({"candidates":[{"content":{"parts":[{"text":"안녕"}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":12,"totalTokenCount":20},"modelVersion":"gemini-x"})",
       Used(8, 12), false},
      {"Gemini tool call, thoughts billed as output", aiGemini,
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"get_krx_price","args":{"stock_code":"005930"}},"thoughtSignature":"c2ln"}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":120,"candidatesTokenCount":15,"thoughtsTokenCount":230,"totalTokenCount":365}})",
       Used(120, 245), true},
      {"Gemini blocked question, its prompt billed", aiGemini,
       R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":8,"totalTokenCount":8}})",
       Used(8, 0), false},
      {"Gemini with only the total", aiGemini,
       R"({"candidates":[{"content":{"parts":[{"text":"안녕"}]}}],"usageMetadata":{"totalTokenCount":9}})",
       kUnknown, false},
      {"Gemini read in another service's shape", aiGemini,
       R"({"candidates":[{"content":{"parts":[{"text":"안녕"}]}}],"usage":{"prompt_tokens":19,"completion_tokens":10}})",
       kUnknown, false},
      {"Ollama text", aiOllama,
       R"({"model":"m","created_at":"t","message":{"role":"assistant","content":"안녕"},"done":true,"done_reason":"stop","total_duration":1,"prompt_eval_count":26,"eval_count":290})",
       Used(26, 290), false},
      {"Ollama tool call", aiOllama,
       R"({"message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{}}}]},"done":true,"prompt_eval_count":180,"eval_count":22})",
       Used(180, 22), true},
      {"Ollama prompt read from its cache", aiOllama,
       R"({"message":{"role":"assistant","content":"안녕"},"done":true,"eval_count":5})",
       Used(0, 5), false},
      {"Ollama error", aiOllama, R"({"error":"model 'x' not found"})", kUnknown, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(UsageOf(C.Provider, TJson::parse(C.Body)), C.Expected);
    const TAIResponse R = TAIResponseParser::Parse(C.Provider, C.Body);
    // Checked without asking for success, because a blocked question is a failed reply that still
    // has a usage.
    EXPECT_EQ(R.Usage, C.Expected);
    EXPECT_EQ(R.HasToolCalls, C.Calls);
  }
}

// Each value is tried as the input count and as the output count in each provider's own shape, so
// no path to a count is left out.
TEST(TokenUsage, HostileCountsNeverThrowAndStayInRange) {
  // One count's JSON, and what it is read as (nullopt: not a number).
  struct TValue {
    const char* Json;
    std::optional<long long> Count;
  };
  // Negative numbers become 0, fractions lose their decimals (12.9 gives 12), and numbers above
  // kMax become kMax. 18446744073709551615 and 1e300 do not fit a long long, so they must be
  // limited before they are converted: the first would wrap to a negative number, and converting
  // the second is undefined. A number in quotes is not a number.
  const TValue Values[] = {
      {"7", 7},
      {"0", 0},
      {"-5", 0},
      {"-9223372036854775808", 0},
      {"12.9", 12},
      {"-0.5", 0},
      {"999999999999", 999'999'999'999LL},
      {"1000000000001", kMax},
      {"18446744073709551615", kMax},
      {"1e300", kMax},
      {R"("12")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[]", std::nullopt},
      {R"({"a":[[[{"b":1}]]]})", std::nullopt},
  };
  // Each provider's reply with its input count AIn and output count AOut.
  auto Body = [](TAIProvider P, const std::string& AIn, const std::string& AOut) {
    // OpenAI and DeepSeek share one shape. Ollama leaves the switch for the return below it, as
    // its counts stand at the top level and not in a usage object; that return also gives the
    // lambda a result on each path.
    switch (P) {
      case aiOpenAI:
      case aiDeepseek:
        return R"({"usage":{"prompt_tokens":)" + AIn + R"(,"completion_tokens":)" + AOut + "}}";
      case aiClaude:
        return R"({"usage":{"input_tokens":)" + AIn + R"(,"output_tokens":)" + AOut + "}}";
      case aiGemini:
        return R"({"usageMetadata":{"promptTokenCount":)" + AIn + R"(,"candidatesTokenCount":)" +
               AOut + "}}";
      case aiOllama:
        break;
    }
    return R"({"prompt_eval_count":)" + AIn + R"(,"eval_count":)" + AOut + "}";
  };
  for (TAIProvider P : {aiOpenAI, aiGemini, aiClaude, aiDeepseek, aiOllama}) {
    for (const TValue& V : Values) {
      // The enum converts to an int, so the trace shows the provider as a number next to the
      // value.
      SCOPED_TRACE(std::to_string(P) + " " + V.Json);
      // A value that isn't a number counts as 0, but it does not make the usage known by itself.
      const long long N = V.Count.value_or(0);
      // The output count of 3 is readable, so the usage is known whatever the input is: "12" in
      // quotes gives 0 in and 3 out.
      EXPECT_EQ(UsageOf(P, TJson::parse(Body(P, V.Json, "3"))), Used(N, 3));
      // With a null input, known or unknown rests on the output alone: -5 is a number and gives a
      // known 0, while true gives an unknown usage.
      EXPECT_EQ(UsageOf(P, TJson::parse(Body(P, "null", V.Json))),
                (TTokenUsage{0, N, V.Count.has_value()}));
    }
  }
  // Sums held to the same range.
  EXPECT_EQ(
      UsageOf(
          aiClaude,
          TJson::parse(
              R"({"usage":{"input_tokens":1e12,"cache_creation_input_tokens":1e12,"cache_read_input_tokens":1e12,"output_tokens":1}})")),
      Used(kMax, 1));
  // Each count is below the limit, but together they make 1.8 million million, so the limit has to
  // be applied to the sum as well as to the parts. The missing prompt count reads as 0.
  EXPECT_EQ(
      UsageOf(
          aiGemini,
          TJson::parse(
              R"({"usageMetadata":{"candidatesTokenCount":900000000000,"thoughtsTokenCount":900000000000}})")),
      Used(0, kMax));
  // Whatever stands where the usage belongs, nothing is known.
  const char* Garbage[] = {
      "[]",
      R"("usage")",
      "42",
      "null",
      R"({"usage":"lots","usageMetadata":"lots"})",
      R"({"usage":[1,2,3],"usageMetadata":[1,2]})",
      R"({"usage":null,"usageMetadata":null,"prompt_eval_count":null})",
      R"({"usage":{"usage":{"prompt_tokens":5}},"usageMetadata":{"usageMetadata":{"promptTokenCount":5}}})",
      R"({"prompt_eval_count":[],"eval_count":"5","message":{"prompt_eval_count":5}})",
  };
  // Tries each body with each provider, so a shape that belongs to one service is also seen by the
  // others. The nested rows show that counts are not searched for deeper down than their proper
  // place.
  for (TAIProvider P : {aiOpenAI, aiGemini, aiClaude, aiDeepseek, aiOllama})
    for (const char* G : Garbage) EXPECT_EQ(UsageOf(P, TJson::parse(G)), kUnknown) << P << G;
  // A reply with hostile counts is still read for its words.
  const TAIResponse R = TAIResponseParser::Parse(
      aiOpenAI,
      R"({"choices":[{"message":{"content":"안녕"}}],"usage":{"prompt_tokens":-1,"completion_tokens":"many"}})");
  EXPECT_EQ(R.TextContent, "안녕");
  // -1 is a number and reads as a known 0; "many" is none and adds 0. One readable count is enough
  // for the usage to be known.
  EXPECT_EQ(R.Usage, Used(0, 0));
}

// Follows the counts through both stages: the assembler has to carry them into the body it builds,
// and the parser has to find them there.
TEST(TokenUsage, StreamedRepliesCarryTheCountsTheStreamReported) {
  struct TCase {
    const char* Name;
    TAIProvider Provider;
    std::string Stream;
    TTokenUsage Expected;
    // True unless a case says otherwise, so only the blocked and the cut-off reply spell it out.
    bool Success = true;
  };
  // In the second Claude case message_delta repeats 25 and 50 but leaves out the 100 written to
  // the cache. The expected 175 shows that the members are merged one by one: a repeated one
  // replaces its earlier value and is not added, and a missing one keeps it. Gemini follows the
  // same idea for whole chunks: later counts give 2 + 30 = 32 out, and a last chunk without any
  // leaves 8 and 1 standing.
  const TCase Cases[] = {
      {"OpenAI: usage in a chunk of its own after the finish", aiOpenAI,
       OpenAIStream(kOpenAIUsageChunk), Used(31, 4)},
      {"OpenAI: usage null in every chunk until the counts", aiOpenAI,
       Sse({kOpenAIChunk + R"({"content":"답변"},"finish_reason":null}],"usage":null})",
            kOpenAIChunk + R"({},"finish_reason":"stop"}],"usage":null})", kOpenAIUsageChunk},
           "data: [DONE]\n\n"),
       Used(31, 4)},
      {"OpenAI: the server sent no usage", aiOpenAI, OpenAIStream(""), kUnknown},
      {"DeepSeek: usage with the finish reason", aiDeepseek, DeepseekStream(), Used(12, 30)},
      {"Claude: cache reads and writes are input, output from message_delta", aiClaude,
       ClaudeStream(kClaudeStartUsage, R"({"output_tokens":15})"), Used(175, 15)},
      {"Claude: message_delta repeating the input counts", aiClaude,
       ClaudeStream(kClaudeStartUsage,
                    R"({"input_tokens":25,"cache_read_input_tokens":50,"output_tokens":15})"),
       Used(175, 15)},
      {"Claude: only message_delta counted", aiClaude, ClaudeStream("", R"({"output_tokens":15})"),
       Used(0, 15)},
      {"Claude: no usage at all", aiClaude, ClaudeStream("", ""), kUnknown},
      {"Gemini: the last counts win, thoughts as output", aiGemini,
       GeminiStream(kGeminiFirstUsage, kGeminiLastUsage), Used(8, 32)},
      {"Gemini: a last chunk without counts keeps the earlier ones", aiGemini,
       GeminiStream(kGeminiFirstUsage, ""), Used(8, 1)},
      {"Gemini: a blocked question still bills its prompt", aiGemini,
       Sse({R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":8,"totalTokenCount":8}})"}),
       Used(8, 0), false},
      {"Ollama: counts from the done line", aiOllama, OllamaStream(true), Used(26, 290)},
      {"Ollama: cut off before the done line", aiOllama, OllamaStream(false), kUnknown, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The counts must not depend on where the stream is cut, not even inside a number or a
    // member's name.
    for (std::size_t Piece : {0, 1, 7}) {
      const TAIResponse R =
          TAIResponseParser::Parse(C.Provider, Assemble(C.Provider, C.Stream, Piece));
      // Success and usage are checked apart, as they don't go together: the blocked Gemini
      // question fails with 8 tokens known, and an OpenAI stream without usage succeeds with none.
      EXPECT_EQ(R.IsSuccess, C.Success) << R;
      EXPECT_EQ(R.Usage, C.Expected) << "pieces of " << Piece;
    }
  }
}

namespace {

using TPlainCall = TPlainReply (*)(const TChatHistory&, const std::string&, const std::string&);
using TToolsCall = std::string (*)(const TChatHistory&, const std::string&, const std::string&,
                                   const TOpenAPIToolManager&);

// One row holds all the tests need to call a provider in both ways, plain and with tools, and to
// answer it in both ways, whole and streamed. The function pointers let one loop serve all the
// providers.
struct TProvider {
  const char* Name;
  TAIProvider Provider;
  const char* EnvVar;  // nullptr: Ollama, whose URL is its key
  TPlainCall Plain;
  TToolsCall Tools;
  std::string Body;    // an unstreamed reply "답변"
  std::string Stream;  // the same streamed
  const char* StreamType;
  // Kept apart because the two replies need not cost the same: Claude's body has no cache write
  // and gives 25 + 50 = 75 in, while its stream gives 25 + 100 + 50 = 175.
  TTokenUsage BodyUsage, StreamUsage;
};

// Builds a new table on each call. The loops that use it directly are fine, as a range-for keeps
// the returned vector alive until it ends. The Claude and Ollama streams also contain a tool call,
// which the plain calls must get past to answer with the text alone.
std::vector<TProvider> Providers() {
  return {
      {"gemini", aiGemini, "KESTRILL_GEMINI_URL", CallGeminiAPI, CallGeminiToolsAPI,
       R"({"candidates":[{"content":{"parts":[{"text":"답변"}],"role":"model"},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":8,"candidatesTokenCount":2,"thoughtsTokenCount":30,"totalTokenCount":40}})",
       GeminiStream(kGeminiFirstUsage, kGeminiLastUsage), "text/event-stream", Used(8, 32),
       Used(8, 32)},
      {"openai", aiOpenAI, "KESTRILL_OPENAI_URL", CallOpenAIAPI, CallOpenAIToolsAPI,
       R"({"choices":[{"message":{"content":"답변"}}],"usage":{"prompt_tokens":31,"completion_tokens":4}})",
       OpenAIStream(kOpenAIUsageChunk), "text/event-stream", Used(31, 4), Used(31, 4)},
      {"claude", aiClaude, "KESTRILL_ANTHROPIC_URL", CallClaudeAPI, CallClaudeToolsAPI,
       R"({"content":[{"type":"text","text":"답변"}],"usage":{"input_tokens":25,"cache_read_input_tokens":50,"output_tokens":15}})",
       ClaudeStream(kClaudeStartUsage, R"({"output_tokens":15})"), "text/event-stream",
       Used(75, 15), Used(175, 15)},
      {"deepseek", aiDeepseek, "KESTRILL_DEEPSEEK_URL", CallDeepseekAPI, CallDeepseekToolsAPI,
       R"({"choices":[{"message":{"content":"답변"}}],"usage":{"prompt_tokens":12,"completion_tokens":30}})",
       DeepseekStream(), "text/event-stream", Used(12, 30), Used(12, 30)},
      {"ollama", aiOllama, nullptr, CallOllamaAPI, CallOllamaToolsAPI,
       R"({"message":{"role":"assistant","content":"답변"},"done":true,"prompt_eval_count":26,"eval_count":290})",
       OllamaStream(true), "application/x-ndjson", Used(26, 290), Used(26, 290)},
  };
}

// Sends the real provider calls to a local server. GoogleTest makes a new fixture object for each
// test, so answers set and requests recorded in one test are not seen by the next.
class TokenUsageCalls : public ::testing::Test {
 protected:
  TFakeHttpServer Server;
  const TChatHistory History{CreateChatMessage("user", "질문")};
  // No tool is added to it, so the tool calls run with an empty set; the tests care only about how
  // the reply is read.
  TOpenAPIToolManager Tools;

  void SetUp() override {
    ForgetUnstreamedModels();
    // Has to happen before a provider is called, or the request would go to the real service. The
    // 1 makes setenv replace a value that is already there, and setenv copies the text, so the
    // temporary string may end here.
    for (const TProvider& P : Providers())
      if (P.EnvVar) setenv(P.EnvVar, Server.BaseUrl().c_str(), 1);
  }
  void TearDown() override {
    // The server goes away with the fixture, so later tests in the same process must not find its
    // address in the environment.
    for (const TProvider& P : Providers())
      if (P.EnvVar) unsetenv(P.EnvVar);
  }
  std::string Key(const TProvider& P) const {
    // For Ollama the key argument is the full chat URL, so the server's address goes in there. The
    // other providers are led to the server by their variable, and any text will do as their key.
    return P.EnvVar ? "key" : Server.BaseUrl() + "/api/chat";
  }
};

}  // namespace

// No live scope is open here, so the calls ask for and receive whole bodies.
TEST_F(TokenUsageCalls, APlainOrToolReplyCarriesItsUsage) {
  for (const TProvider& P : Providers()) {
    SCOPED_TRACE(P.Name);
    // Stays in force until it is set again, so it answers both the plain call and the tools call
    // below.
    Server.SetDefault({200, P.Body});
    const TPlainReply Plain = P.Plain(History, Key(P), "m");
    // Members not named in the initialiser take their defaults. Comparing the whole reply also
    // covers its status and text, not only the usage.
    EXPECT_EQ(Plain, (TPlainReply{
                         .Status = TReplyStatus::Answered, .Text = "답변", .Usage = P.BodyUsage}));
    // The tools call returns the body as text, so it has to be parsed first; the plain call has
    // already done that.
    const TAIResponse Tool =
        TAIResponseParser::Parse(P.Provider, P.Tools(History, Key(P), "m", Tools));
    EXPECT_EQ(Tool.TextContent, "답변");
    EXPECT_EQ(Tool.Usage, P.BodyUsage);
    // Looks at the tools request, the last one sent. It makes sure that these replies did not pass
    // by way of the assembler.
    EXPECT_EQ(Server.LastRequest().Body.find("\"stream\":true"), std::string::npos);
  }
  // A failure that cost nothing knows nothing; a blocked question bills its prompt.
  Server.SetDefault({401, R"({"error":{"message":"bad key"}})"});
  // The error body has no counts, so the usage stays unknown and not a known zero.
  EXPECT_EQ(CallOpenAIAPI(History, "key", "m").Usage, kUnknown);
  Server.SetDefault(
      {200,
       R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":8}})"});
  const TPlainReply Blocked = CallGeminiAPI(History, "key", "m");
  // The HTTP status was 200; the reply fails because the question was blocked, and its 8 prompt
  // tokens must survive that failure.
  EXPECT_EQ(Blocked.Status, TReplyStatus::Failed);
  EXPECT_EQ(Blocked.Usage, Used(8, 0));
  // Nothing listens on this port, so the call fails before there is any body to read counts from.
  const TPlainReply Refused =
      CallOllamaAPI(History, "http://127.0.0.1:" + std::to_string(UnusedLocalPort()), "m");
  EXPECT_EQ(Refused.Status, TReplyStatus::Failed);
  EXPECT_EQ(Refused.Usage, kUnknown);
}

// The same calls as in the test before, with the same arguments; the open live scope is what turns
// them into streams.
TEST_F(TokenUsageCalls, AStreamedPlainOrToolReplyCarriesTheUsageItsStreamReported) {
  std::vector<std::string> Texts;
  // Stays open to the end of the test and so covers each call below. Texts is declared first so
  // that it outlives the scope whose callback writes to it.
  TLiveReplyScope Live([&](const std::string& T) { Texts.push_back(T); });
  for (const TProvider& P : Providers()) {
    SCOPED_TRACE(P.Name);
    Server.SetDefault({200, P.Stream, P.StreamType});
    // Without this, texts left by the provider before would satisfy the checks for one that had
    // not streamed at all.
    Texts.clear();
    const TPlainReply Plain = P.Plain(History, Key(P), "m");
    EXPECT_EQ(
        Plain,
        (TPlainReply{.Status = TReplyStatus::Answered, .Text = "답변", .Usage = P.StreamUsage}));
    // It really came as a stream.
    ASSERT_FALSE(Texts.empty());
    EXPECT_EQ(Texts.back(), "답변");
    // Kept as a copy, because the tools call below replaces the server's last request and both are
    // checked at the end.
    const TRecordedRequest Request = Server.LastRequest();
    // Gemini asks for a stream by the method name in the URL, the others by a member of the
    // request body.
    if (P.Provider == aiGemini)
      EXPECT_NE(Request.Path.find(":streamGenerateContent"), std::string::npos) << Request.Path;
    else
      EXPECT_NE(Request.Body.find("\"stream\":true"), std::string::npos) << Request.Body;

    const TAIResponse Tool =
        TAIResponseParser::Parse(P.Provider, P.Tools(History, Key(P), "m", Tools));
    EXPECT_TRUE(Tool.IsSuccess) << Tool;
    EXPECT_EQ(Tool.TextContent, "답변");
    EXPECT_EQ(Tool.Usage, P.StreamUsage);
    // Chat completions report a stream's usage only when asked; the others always do, and
    // Ollama's and Claude's requests have no such member.
    const bool Asks = P.Provider == aiOpenAI || P.Provider == aiDeepseek;
    // Checks the plain and the tools request alike. Comparing with Asks works both ways: the
    // member must be there for OpenAI and DeepSeek and must be missing for the other three.
    for (const TRecordedRequest& R : {Request, Server.LastRequest()})
      EXPECT_EQ(R.Body.find(R"("stream_options":{"include_usage":true})") != std::string::npos,
                Asks)
          << R.Body;
  }
  // A stream the server sent without usage says so rather than zero.
  Server.SetDefault({200, OpenAIStream(""), "text/event-stream"});
  EXPECT_EQ(CallOpenAIAPI(History, "key", "m").Usage, kUnknown);
}

// A bad entry costs only itself: the good ones around it are kept and the bad ones are handed back
// for the user to see.
TEST(TokenPrices, TheTableTakesWellFormedEntriesAndNamesTheRest) {
  std::vector<std::string> Bad;
  // Entries end at a semicolon, and any run of spaces, tabs or line breaks parts their fields. The
  // empty entry in ";;" is passed over and not named as bad. Three are good. The other five fail
  // on an exponent, a negative price, a missing price, a price of 20000 and a price with letters
  // after it.
  const TPriceTable Table = ParsePriceTable(
      "ChatGPT gpt-5-nano 0.05 0.4;\n Claude\tclaude-sonnet-4-6  3 15 ;;"
      "Gemini * 1.25 10; DeepSeek x 1e3 1; Ollama y -1 0; Claude z 0.5; Gemini q 20000 1;"
      "Gemini r 1원 2",
      1400, &Bad);
  // Has to hold before the entries are read by index.
  ASSERT_EQ(Table.Prices.size(), 3u);
  // This is the entry written with a line break, a tab and double spaces, so it shows that none of
  // them stay in the model's name.
  EXPECT_EQ(Table.Prices[1].Model, "claude-sonnet-4-6");
  EXPECT_EQ(Table.Prices[1].OutputPerMillion, 15);
  EXPECT_EQ(Table.WonPerDollar, 1400);
  // Bad entries keep the order of the text and lose the spaces around them.
  EXPECT_EQ(Bad, (std::vector<std::string>{"DeepSeek x 1e3 1", "Ollama y -1 0", "Claude z 0.5",
                                            "Gemini q 20000 1", "Gemini r 1원 2"}));
  // Writes the table in one regular form, with single spaces and "; " between entries, whatever
  // the spacing it was read from.
  EXPECT_EQ(PriceTableText(Table.Prices),
            "ChatGPT gpt-5-nano 0.05 0.4; Claude claude-sonnet-4-6 3 15; Gemini * 1.25 10");
  // A negative rate is taken as 0, the value for which CostText leaves the won amount out. The
  // list of bad entries is optional.
  EXPECT_EQ(ParsePriceTable("", -5).WonPerDollar, 0);
}

// Checks the price chosen for a model first, and then how the resulting amount is written.
TEST(TokenPrices, CostOfAnAnswerAndHowItReads) {
  // The "*" entry stands before the exact one, so taking the first entry that fits would give the
  // wrong price. Providers and models are written here in a different case than in some of the
  // lookups.
  const TPriceTable Table = ParsePriceTable("gemini * 1 1; Gemini gemini-pro 2 10", 1400);
  // One million in and a tenth of a million out. At 2 and 10 dollars per million that is 2 + 1 =
  // 3.0; at the "*" prices of 1 and 1 it is 1 + 0.1 = 1.1.
  const TTokenUsage Usage{1'000'000, 100'000, true};
  struct TCase {
    const char* Provider;
    const char* Model;
    TTokenUsage Usage;
    std::optional<double> Dollars;
  };
  // No price and no usage both give no cost at all, not a cost of 0. The Claude row shows that a
  // model's name does not match under another provider, and the last row that counts which are not
  // known are not billed even when they are above 0.
  for (const TCase& C : {TCase{"Gemini", "GEMINI-PRO", Usage, 3.0},  // exact before "*"
                         TCase{"GEMINI", "flash", Usage, 1.1},
                         TCase{"Claude", "gemini-pro", Usage, std::nullopt},
                         TCase{"Gemini", "flash", TTokenUsage{5, 5, false}, std::nullopt}}) {
    SCOPED_TRACE(std::string(C.Provider) + " " + C.Model);
    const auto Dollars = CostInDollars(Table, C.Provider, C.Model, C.Usage);
    // Stops the test if only one side has a value, so both may be dereferenced below.
    ASSERT_EQ(Dollars.has_value(), C.Dollars.has_value());
    if (Dollars) {
      // A tenth has no exact binary form, so the sums are compared with a small tolerance.
      EXPECT_DOUBLE_EQ(*Dollars, *C.Dollars);
    }
  }
  struct TText {
    double Dollars, Rate;
    const char* Text;
  };
  // The won amount comes from the unrounded dollars: 1.254 x 1400 = 1755.6 is shown as 1,756,
  // although the rounded $1.25 would give 1,750. Small amounts keep more decimals, as in 0.002 x
  // 1400 = 2.8. A rate of 0 drops the won part, and amounts under $0.0001, zero included, get a
  // fixed "less than" text without won.
  for (const TText& T : {TText{1.254, 1400, "약 $1.25 (1,756원)"}, TText{0.0123, 1400, "약 $0.012 (17원)"},
                         TText{0.002, 1400, "약 $0.002 (2.8원)"}, TText{0.0005, 0, "약 $0.0005"},
                         TText{0.00001, 1400, "약 $0.0001 미만"}, TText{0, 1400, "약 $0.0001 미만"}})
    EXPECT_EQ(CostText(T.Dollars, T.Rate), T.Text);
}
