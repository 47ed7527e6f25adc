// Every request body we send to Ollama's /api/chat must satisfy Ollama's published schema and
// carry no member it does not document.
#include <gtest/gtest.h>

#include <memory>

#include "ProviderFixtures.h"
#include "SchemaCheck.h"
#include "providers/OpenAIMessages.h"
#include "providers/ToolCalls.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

const nlohmann::json& Document() {
  static const nlohmann::json Doc = ReadReference("ollama-api.openapi.json");
  return Doc;
}

// Compiled once: the request schema as the root of the published document.
const valijson::Schema& RequestSchema() {
  static const auto Schema = CompileSchemaAt(Document(), "ChatRequest");
  return *Schema;
}

// The members AName's schema describes, with those documented elsewhere.
bool Known(const char* AName, const std::string& AMember) {
  const nlohmann::json& Props = Document()["components"]["schemas"][AName]["properties"];
  // Ollama's API reference documents "tool_name" on a tool result; its OpenAPI file lacks it.
  if (std::string(AName) == "ChatMessage" && AMember == "tool_name") return true;
  return Props.contains(AMember);
}

void Unknown(const nlohmann::json& AObject, const char* AName, const std::string& AWhere,
             std::string& AOut) {
  if (!AObject.is_object()) return;
  for (const auto& [Key, Value] : AObject.items())
    if (!Known(AName, Key)) AOut += AWhere + "." + Key + ": not in " + AName + "\n";
}

}  // namespace

namespace kestrill::testing {

// "" when ABody satisfies the schema and names only documented members, else why not (also
// used by the provider-switching test).
std::string OllamaSchemaViolations(const std::string& ABody) {
  nlohmann::json Body = nlohmann::json::parse(ABody);
  std::string Out = SchemaErrors(RequestSchema(), Body);
  Unknown(Body, "ChatRequest", "", Out);
  for (const nlohmann::json& M : Body.value("messages", nlohmann::json::array())) {
    Unknown(M, "ChatMessage", "messages[]", Out);
    for (const nlohmann::json& C : M.value("tool_calls", nlohmann::json::array()))
      Unknown(C, "ToolCall", "messages[].tool_calls[]", Out);
  }
  return Out;
}

}  // namespace kestrill::testing

TEST(OllamaSchema, RequestBodiesValidate) {
  TAttachmentFiles F;
  TChatHistory Attachments = AttachmentConversation(F);
  TChatHistory AgentRun = AgentRunConversation(F);
  TOpenAPIToolManager Tools;
  AddSampleTools(Tools);
  for (const TChatHistory* H : {&Attachments, &AgentRun}) {
    TRequestBody Body;
    const std::string Plain = Body.Serialize(BuildOllamaPlainRequest(*H, "llama3"));
    EXPECT_EQ(OllamaSchemaViolations(Plain), "") << Plain.substr(0, 400);
    const std::string Agent =
        BuildChatCompletionsToolsBody(TToolsDialect::Ollama, *H, "llama3", Tools, SampleNow());
    EXPECT_EQ(OllamaSchemaViolations(Agent), "") << Agent.substr(0, 400);
  }
}

// The schema check itself: what Ollama ignores or refuses is caught.
TEST(OllamaSchema, WhatOllamaDoesNotDocumentIsCaught) {
  const char* Bad[] = {
      R"({"model":"m","messages":[{"role":"user","content":"q"}],"temperature":0})",
      R"({"model":"m","messages":[{"role":"user","content":"q"}],"tool_choice":"auto"})",
      R"({"model":"m","messages":[{"role":"assistant","tool_calls":[{"function":{"name":"f"}}]}]})",
      R"({"model":"m","messages":[{"role":"tool","tool_call_id":"a","content":"r"}]})",
  };
  for (const char* B : Bad) EXPECT_NE(OllamaSchemaViolations(B), "") << B;
  EXPECT_EQ(OllamaSchemaViolations(
                R"({"model":"m","messages":[{"role":"tool","tool_name":"f","content":"r"}],)"
                R"("options":{"temperature":0}})"),
            "");
}
