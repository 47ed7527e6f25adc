// Every chat-completions body we send (OpenAI and DeepSeek, plain and tool-enabled, with
// attachments and tool turns) must satisfy OpenAI's published request schema and name no member
// it does not know.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "ProviderFixtures.h"
#include "RequestSchemas.h"
#include "SchemaCheck.h"
#include "providers/OpenAIMessages.h"
#include "providers/ToolCalls.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

const nlohmann::json& Document() {
  static const nlohmann::json Doc = ReadReference("openai-chat-completions.openapi.json");
  return Doc;
}

// The published OpenAPI document, with the request body's schema as its root.
const valijson::Schema& RequestSchema() {
  static const auto Schema = CompileSchemaAt(Document(), "CreateChatCompletionRequest");
  return *Schema;
}

// ASchema with its $ref followed, inside the document.
const nlohmann::json& Deref(const nlohmann::json& ASchema) {
  if (!ASchema.contains("$ref")) return ASchema;
  const std::string Ref = ASchema["$ref"];
  return Deref(Document()["components"]["schemas"][Ref.substr(Ref.rfind('/') + 1)]);
}

// The members an object of ASchema may have: its properties and those of every schema it is
// composed of (allOf, anyOf, oneOf). The schema leaves unknown members open; we do not.
void Members(const nlohmann::json& ASchema, std::map<std::string, const nlohmann::json*>& AOut) {
  const nlohmann::json& S = Deref(ASchema);
  if (!S.is_object()) return;
  if (auto P = S.find("properties"); P != S.end())
    for (const auto& [Name, Sub] : P->items()) AOut.emplace(Name, &Sub);
  for (const char* Part : {"allOf", "anyOf", "oneOf"})
    if (auto L = S.find(Part); L != S.end())
      for (const nlohmann::json& Sub : *L) Members(Sub, AOut);
}

// The members of AValue that ASchema does not name, and the same below them, where the schema
// of a member is known (by name, or by the role or type that picks one branch).
void Unknown(const nlohmann::json& AValue, const nlohmann::json& ASchema, const std::string& AWhere,
             bool ADeepSeek, std::string& AOut) {
  static const std::map<std::string, std::string> kByRole = {
      {"user", "ChatCompletionRequestUserMessage"},
      {"assistant", "ChatCompletionRequestAssistantMessage"},
      {"tool", "ChatCompletionRequestToolMessage"},
      {"system", "ChatCompletionRequestSystemMessage"},
      {"developer", "ChatCompletionRequestDeveloperMessage"}};
  static const std::map<std::string, std::string> kByType = {
      {"content/text", "ChatCompletionRequestMessageContentPartText"},
      {"content/image_url", "ChatCompletionRequestMessageContentPartImage"},
      {"content/file", "ChatCompletionRequestMessageContentPartFile"},
      {"tools/function", "ChatCompletionTool"},
      {"tool_calls/function", "ChatCompletionMessageToolCall"}};
  if (AValue.is_array()) {
    const nlohmann::json& S = Deref(ASchema);
    if (S.contains("items"))
      for (std::size_t I = 0; I < AValue.size(); ++I)
        Unknown(AValue[I], S["items"], AWhere + "[" + std::to_string(I) + "]", ADeepSeek, AOut);
    else  // a text or an array of parts
      for (const char* Part : {"anyOf", "oneOf"})
        for (const nlohmann::json& Branch : S.value(Part, nlohmann::json::array()))
          if (Deref(Branch).value("type", "") == "array")
            Unknown(AValue, Branch, AWhere, ADeepSeek, AOut);
    return;
  }
  if (!AValue.is_object()) return;
  const nlohmann::json* Schema = &ASchema;
  const std::string Role = AValue.value("role", ""), Type = AValue.value("type", "");
  const auto& All = Document()["components"]["schemas"];
  // An element of one of these arrays: its role or type says which branch it is.
  std::string Array = AWhere.substr(AWhere.rfind('.') + 1);
  Array = Array.substr(0, Array.find('['));
  const bool Element = !AWhere.empty() && AWhere.back() == ']';
  if (Element && Array == "messages" && kByRole.count(Role))
    Schema = &All[kByRole.at(Role)];
  else if (Element && kByType.count(Array + "/" + Type))
    Schema = &All[kByType.at(Array + "/" + Type)];
  std::map<std::string, const nlohmann::json*> Known;
  Members(*Schema, Known);
  if (Known.empty()) return;  // a free-form object (a tool's JSON Schema)
  for (const auto& [Key, Value] : AValue.items()) {
    auto It = Known.find(Key);
    // DeepSeek's thinking-mode guide: a tool-call message carries its reasoning_content back.
    if (It == Known.end() && ADeepSeek && Key == "reasoning_content" && Role == "assistant")
      continue;
    if (It == Known.end()) {
      AOut += AWhere + "." + Key + ": not in the schema\n";
      continue;
    }
    // A tool's parameters are its own JSON Schema, whatever members they have.
    if (Key == "parameters") continue;
    Unknown(Value, *It->second, AWhere + "." + Key, ADeepSeek, AOut);
  }
}

}  // namespace

namespace kestrill::testing {

std::string OpenAISchemaViolations(const std::string& ABody, bool ADeepSeek) {
  nlohmann::json Body = nlohmann::json::parse(ABody);
  std::string Out = SchemaErrors(RequestSchema(), Body);
  Unknown(Body, Document()["components"]["schemas"]["CreateChatCompletionRequest"], "", ADeepSeek,
          Out);
  return Out;
}

}  // namespace kestrill::testing

TEST(OpenAISchema, RequestBodiesValidate) {
  TAttachmentFiles F;
  TChatHistory Attachments = AttachmentConversation(F);
  TChatHistory AgentRun = AgentRunConversation(F);
  for (TChatMessage& M : AgentRun) M.ReasoningContent.clear();  // an OpenAI conversation has none
  TOpenAPIToolManager Tools;
  AddSampleTools(Tools);

  for (const TChatHistory* H : {&Attachments, &AgentRun}) {
    TRequestBody Body;
    std::string Plain = Body.Serialize(BuildOpenAIPlainRequest(*H, "gpt-5-nano", {}, Body));
    EXPECT_EQ(OpenAISchemaViolations(Plain), "") << Plain.substr(0, 400);
    for (TToolsDialect D : {TToolsDialect::OpenAI, TToolsDialect::Deepseek}) {
      std::string Agent = BuildChatCompletionsToolsBody(D, *H, "gpt-5.4-mini", Tools, SampleNow());
      EXPECT_EQ(OpenAISchemaViolations(Agent, D == TToolsDialect::Deepseek), "")
          << Agent.substr(0, 400);
    }
  }
}

TEST(OpenAISchema, CatchesAnInvalidBody) {
  // The check itself works: a "model" role and a tool message without its call id are refused.
  EXPECT_NE(OpenAISchemaViolations(R"({"model":"m","messages":[{"role":"model","content":"x"}]})"),
            "");
  EXPECT_NE(OpenAISchemaViolations(R"({"model":"m","messages":[{"role":"tool","content":"x"}]})"),
            "");
  // Members the schema does not name, at every level, and DeepSeek's own member only for it.
  const char* Unknown[] = {
      R"({"model":"m","messages":[{"role":"user","content":"x"}],"options":{}})",
      R"({"model":"m","messages":[{"role":"user","content":"x","tool_name":"f"}]})",
      R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"x","id":1}]}]})",
      R"({"model":"m","messages":[{"role":"user","content":[{"type":"image_url",
          "image_url":{"url":"data:image/png;base64,AA==","mime":"image/png"}}]}]})",
      R"({"model":"m","messages":[{"role":"assistant","tool_calls":[{"id":"a","type":"function",
          "function":{"name":"f","arguments":"{}","index":0}}]}]})",
      R"({"model":"m","messages":[{"role":"user","content":"x"}],"tools":[{"type":"function",
          "function":{"name":"f","parameters":{"type":"object"},"input_schema":{}}}]})",
      R"({"model":"m","messages":[{"role":"assistant","content":"x","reasoning_content":""}]})",
  };
  for (const char* B : Unknown) EXPECT_NE(OpenAISchemaViolations(B), "") << B;
  EXPECT_EQ(
      OpenAISchemaViolations(
          R"({"model":"m","messages":[{"role":"assistant","content":"x","reasoning_content":""}],)"
          R"("stream":true,"stream_options":{"include_usage":true}})",
          /*ADeepSeek=*/true),
      "");
}
