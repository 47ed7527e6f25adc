// Every Claude request body we build must satisfy the Messages API's request schema (the SDK
// generator's copy, whose blocks refuse members they do not name).
#include <gtest/gtest.h>

#include <memory>

#include "RequestSchemas.h"
#include "SchemaCheck.h"

using namespace kestrill;

namespace {

// Compiled once: the schema named AName as the root of the copied document.
std::unique_ptr<valijson::Schema> Compile(const char* AName) {
  nlohmann::json Doc = kestrill::testing::ReadReference("anthropic-messages.openapi-2024-11.json");
  // The copy writes "type": null beside the model's anyOf (a string either way); a JSON Schema
  // type is a name, so the null is dropped.
  Doc["components"]["schemas"]["Model"].erase("type");
  return kestrill::testing::CompileSchemaAt(std::move(Doc), AName);
}

}  // namespace

namespace kestrill::testing {

std::string AnthropicSchemaViolations(const std::string& ABody) {
  static const auto Request = Compile("CreateMessageParams");
  // A PDF as a document block: generally available since, the copy has it only in its beta
  // (RequestPDFBlock), which is what the current documentation still describes.
  static const auto Pdf = Compile("BetaRequestPDFBlock");
  // The validator's adapter reads nlohmann::json (an ordered document would be copied to a
  // temporary it then points into).
  nlohmann::json Body = nlohmann::json::parse(ABody, nullptr, false);
  if (Body.is_discarded()) return "not JSON\n";
  std::string Out;
  for (auto& M : Body["messages"]) {
    if (!M.is_object() || !M["content"].is_array()) continue;
    for (auto& B : M["content"])
      if (B.is_object() && B.value("type", "") == "document") {
        Out += kestrill::testing::SchemaErrors(*Pdf, B, "document block");
        B = nlohmann::json{{"type", "text"}, {"text", "(document)"}};
      }
  }
  Out += kestrill::testing::SchemaErrors(*Request, Body);
  return Out;
}

}  // namespace kestrill::testing

// The check itself: what the Messages API refuses is caught.
TEST(AnthropicSchema, WhatTheMessagesApiRefusesIsCaught) {
  using kestrill::testing::AnthropicSchemaViolations;
  EXPECT_EQ(AnthropicSchemaViolations(
                R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":[
                {"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"AA=="}},
                {"type":"tool_result","tool_use_id":"t","content":"r","is_error":true}]}]})"),
            "");
  const char* Bad[] = {
      R"({"model":"m","max_tokens":1,"messages":[{"role":"model","content":"x"}]})",
      R"({"model":"m","messages":[{"role":"user","content":"x"}]})",
      R"({"model":"m","max_tokens":1,"messages":[],"tool_config":{}})",
      R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":[
          {"type":"tool_result","tool_use_id":"a.b","content":"r"}]}]})",
      R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":[
          {"type":"tool_result","tool_use_id":"t","content":"r","tool_name":"f"}]}]})",
      R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":[
          {"type":"document","source":{"type":"base64","media_type":"text/csv","data":"AA=="}}]}]})",
  };
  for (const char* B : Bad) EXPECT_NE(AnthropicSchemaViolations(B), "") << B;
}
