// Every request body we build, for every provider and kind (chatbot and agent; attachments of
// each type; a reply's two calls and their results; streamed or not), checked against the
// provider's published description of its requests.
#include <gtest/gtest.h>

#include "ProviderFixtures.h"
#include "RequestSchemas.h"
#include "providers/ClaudeRequest.h"
#include "providers/GeminiRequest.h"
#include "providers/OpenAIMessages.h"
#include "providers/ProviderHttp.h"
#include "providers/ToolCalls.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace kestrill::testing {

// An empty result means the body passed, so the caller can compare with "" and gets the violations
// as text otherwise. OpenAI and DeepSeek share one checker, with a flag for DeepSeek; the other
// three have their own.
std::string RequestSchemaViolations(TAIProvider AProvider, const std::string& ABody) {
  switch (AProvider) {
    case aiOpenAI:
      return OpenAISchemaViolations(ABody);
    case aiDeepseek:
      return OpenAISchemaViolations(ABody, /*ADeepSeek=*/true);
    case aiOllama:
      return OllamaSchemaViolations(ABody);
    case aiClaude:
      return AnthropicSchemaViolations(ABody);
    case aiGemini:
      return GeminiSchemaViolations(ABody);
  }
  // Reached only by a value without a case. The text is not empty, so a body for such a provider
  // counts as a violation and not as a pass.
  return "no such provider";
}

}  // namespace kestrill::testing

namespace {

// A server's tool whose schema uses what JSON Schema servers write: $ref into $defs, oneOf,
// allOf, const, an integer enum, formats.
void AddRichServerTool(TOpenAPIToolManager& ATools) {
  // The filter definition refers to itself through the items of "and", so code that replaced each
  // $ref by its target without a stop would never finish. The second allOf branch has properties
  // and a required name but no "type".
  ATools.AddTool("tv__screen", "종목 검색").SetSchema(TJson::parse(R"({"type":"object",
        "$defs":{"filter":{"type":"object","properties":{"field":{"type":"string"},
          "value":{"oneOf":[{"type":"number"},{"type":"string"}]},
          "and":{"type":"array","items":{"$ref":"#/$defs/filter"}}}}},
        "properties":{"filter":{"$ref":"#/$defs/filter"},"market":{"const":"KRX"},
          "limit":{"type":"integer","enum":[10,50,100],"exclusiveMinimum":0},
          "since":{"type":"string","format":"date-time"},
          "range":{"allOf":[{"type":"object","properties":{"from":{"type":"number"}}},
                            {"properties":{"to":{"type":"number"}},"required":["to"]}]}},
        "required":["filter"],"additionalProperties":false})"));
}

std::string PlainBody(TAIProvider AProvider, const TChatHistory& AHistory) {
  // One TRequestBody serves both steps: the builder receives it, then it serializes what was
  // built. Ollama's plain builder takes none and its result goes through CompactJson.
  TRequestBody Body;
  TMessageListOptions Options;
  switch (AProvider) {
    case aiGemini:
      return Body.Serialize(BuildGeminiPlainRequest(AHistory, Body));
    case aiClaude:
      return Body.Serialize(BuildClaudePlainRequest(AHistory, "claude-sonnet-4-6", Body));
    case aiOllama:
      return CompactJson(BuildOllamaPlainRequest(AHistory, "llama3"));
    case aiDeepseek:
      // DeepSeek sets both options and then shares OpenAI's call, which for OpenAI itself runs
      // with the defaults of TMessageListOptions.
      Options.SendReasoning = Options.TextOnly = true;
      [[fallthrough]];
    case aiOpenAI:
      return Body.Serialize(BuildOpenAIPlainRequest(AHistory, "gpt-5-nano", Options, Body));
  }
  return {};
}

// Ollama, DeepSeek and OpenAI go through one builder and differ by the dialect passed; Claude and
// Gemini each have their own.
std::string AgentBody(TAIProvider AProvider, const TChatHistory& AHistory,
                      const TOpenAPIToolManager& ATools) {
  switch (AProvider) {
    case aiGemini:
      return BuildGeminiToolsBody(AHistory, "gemini-3-flash", ATools);
    case aiClaude:
      return BuildClaudeToolsBody(AHistory, "claude-sonnet-4-6", ATools, SampleNow());
    case aiOllama:
      return BuildChatCompletionsToolsBody(TToolsDialect::Ollama, AHistory, "llama3", ATools,
                                           SampleNow());
    case aiDeepseek:
      return BuildChatCompletionsToolsBody(TToolsDialect::Deepseek, AHistory, "deepseek-chat",
                                           ATools, SampleNow());
    case aiOpenAI:
      return BuildChatCompletionsToolsBody(TToolsDialect::OpenAI, AHistory, "gpt-5.4-mini", ATools,
                                           SampleNow());
  }
  return {};
}

}  // namespace

// Five providers, two histories, two kinds and two forms make 40 checks. EXPECT_EQ lets the loops
// go on after a violation, so one run can report several.
TEST(RequestSchemas, EveryBodyOfEveryProviderAndKindValidates) {
  TAttachmentFiles F;
  const TChatHistory Attachments = AttachmentConversation(F);  // PNG, PDF, CSV
  TChatHistory TwoCalls = AgentRunConversation(F);  // one reply's two calls and their results
  TOpenAPIToolManager Tools;
  AddSampleTools(Tools);
  AddRichServerTool(Tools);
  const struct {
    const char* Name;
    const TChatHistory* History;
  } Histories[] = {{"attachments", &Attachments}, {"two calls", &TwoCalls}};
  for (TAIProvider P : {aiOpenAI, aiDeepseek, aiOllama, aiClaude, aiGemini}) {
    for (const auto& H : Histories) {
      // Copied for each provider, because the reasoning is cleared in place below and the shared
      // original must keep it for DeepSeek, whichever position it has in the list.
      TChatHistory History = *H.History;
      // Only DeepSeek's replies carry reasoning_content.
      if (P != aiDeepseek)
        for (TChatMessage& M : History) M.ReasoningContent.clear();
      for (bool Agent : {false, true}) {
        const std::string Body = Agent ? AgentBody(P, History, Tools) : PlainBody(P, History);
        for (bool Streamed : {false, true}) {
          SCOPED_TRACE("provider " + std::to_string(P) + ", " + H.Name + (Agent ? ", agent" : "") +
                       (Streamed ? ", streamed" : ""));
          // The streamed form is derived from the finished body, so both forms check the same
          // content. Only the second member of the returned pair, the body, is used here.
          const std::string Sent =
              Streamed ? StreamingForm(P, "http://127.0.0.1/x", Body).second : Body;
          EXPECT_EQ(RequestSchemaViolations(P, Sent), "") << Sent.substr(0, 600);
        }
      }
    }
  }
}
