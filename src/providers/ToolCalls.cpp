/*
 * Builds the JSON request for a tool-calling turn in each provider's format and posts it with that
 * provider's headers. OpenAI, DeepSeek and Ollama share one body builder steered by a dialect,
 * while Gemini and Claude have request builders of their own. Each body builder creates a fresh
 * TRequestBody, passes it along while the document is put together, and then has that same object
 * serialise the document. The network entry points run both building and posting inside Guarded,
 * so a standard exception from either step comes back as a JSON error text.
 */
#include "providers/ToolCalls.h"

#include <exception>

#include "core/Clock.h"
#include "core/Endpoints.h"
#include "providers/ClaudeRequest.h"
#include "providers/GeminiRequest.h"
#include "providers/OpenAIMessages.h"
#include "providers/ProviderHttp.h"

namespace kestrill {
namespace {

// The callable has to do all the work itself: an argument computed before Guarded is entered would
// throw outside this try.
template <class FBuildAndSend>
std::string Guarded(FBuildAndSend ABuildAndSend) {
  try {
    return ABuildAndSend();
  } catch (const std::exception& E) {
    return FailureObject(E.what());
  }
}

THttpHeaders BearerHeaders(const std::string& AKey) {
  return {{"Authorization", "Bearer " + AKey}, {"Content-Type", "application/json"}};
}

}  // namespace

// OpenAI and DeepSeek differ only in host and dialect.
static std::string CallBearerTools(TService AService, TToolsDialect ADialect,
                                   const TChatHistory& ChatHistory, const std::string& APIKey,
                                   const std::string& TargetModel,
                                   const TOpenAPIToolManager& ToolManager) {
  // Capturing by reference is sound because Guarded runs the lambda before it returns, while the
  // parameters are still alive.
  return Guarded([&] {
    return PostChatJson(
        ADialect == TToolsDialect::Deepseek ? aiDeepseek : aiOpenAI,
        EndpointUrl(AService, "/v1/chat/completions"),
        BuildChatCompletionsToolsBody(ADialect, ChatHistory, TargetModel, ToolManager, LocalNow()),
        BearerHeaders(APIKey));
  });
}

// The clock reading comes in as ANow rather than being taken here, so a caller can fix the time
// the messages are built with.
std::string BuildChatCompletionsToolsBody(TToolsDialect ADialect, const TChatHistory& ChatHistory,
                                          const std::string& TargetModel,
                                          const TOpenAPIToolManager& ToolManager,
                                          const std::tm& ANow) {
  TRequestBody Body;
  TMessageListOptions Options;
  // The three flags carry the dialect into the message list. OpenAI leaves all of them false,
  // DeepSeek sets SendReasoning and TextOnly, and Ollama sets IsOllama and TextOnly.
  Options.IsOllama = ADialect == TToolsDialect::Ollama;
  Options.SendReasoning = ADialect == TToolsDialect::Deepseek;
  Options.TextOnly = ADialect != TToolsDialect::OpenAI;
  TJson Doc = TJson::object();
  Doc["model"] = TargetModel;
  // Ollama streams its chat replies unless told otherwise, and the caller expects one complete
  // JSON body.
  if (Options.IsOllama) Doc["stream"] = false;
  // AddMessages is given Body, so it must run before Serialize and with the same object.
  Doc["messages"] = AddMessages(ChatHistory, Options, ANow, Body);
  Doc["tools"] = ToolManager.GetOpenAI_ToolsArray();
  // Ollama's request has no "tool_choice", and reads sampling settings from "options" only.
  if (Options.IsOllama)
    Doc["options"] = TJson{{"temperature", 0}};
  else
    Doc["tool_choice"] = "auto";
  return Body.Serialize(Doc);
}

std::string BuildGeminiToolsBody(const TChatHistory& ChatHistory, const std::string& TargetModel,
                                 const TOpenAPIToolManager& ToolManager) {
  TRequestBody Body;
  // The inner call is an argument, so the request is complete, and Body has been through the
  // builder, before Serialize starts.
  return Body.Serialize(BuildGeminiToolsRequest(ChatHistory, TargetModel, ToolManager, Body));
}

std::string BuildClaudeToolsBody(const TChatHistory& ChatHistory, const std::string& TargetModel,
                                 const TOpenAPIToolManager& ToolManager, const std::tm& ANow) {
  TRequestBody Body;
  return Body.Serialize(BuildClaudeToolsRequest(ChatHistory, TargetModel, ToolManager, ANow, Body));
}

std::string CallOpenAIToolsAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                               const std::string& TargetModel,
                               const TOpenAPIToolManager& ToolManager) {
  return CallBearerTools(TService::OpenAI, TToolsDialect::OpenAI, ChatHistory, APIKey, TargetModel,
                         ToolManager);
}

std::string CallDeepseekToolsAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                                 const std::string& TargetModel,
                                 const TOpenAPIToolManager& ToolManager) {
  return CallBearerTools(TService::DeepSeek, TToolsDialect::Deepseek, ChatHistory, APIKey,
                         TargetModel, ToolManager);
}

std::string CallOllamaToolsAPI(const TChatHistory& ChatHistory, const std::string& OllamaURL,
                               const std::string& TargetModel,
                               const TOpenAPIToolManager& ToolManager) {
  return Guarded([&] {
    // OllamaURL is used exactly as given, with no path added, so it must already name the chat
    // endpoint. No key is sent.
    return PostChatJson(aiOllama, OllamaURL,
                    BuildChatCompletionsToolsBody(TToolsDialect::Ollama, ChatHistory, TargetModel,
                                                  ToolManager, LocalNow()),
                    {{"Content-Type", "application/json"}});
  });
}

std::string CallGeminiToolsAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                               const std::string& TargetModel,
                               const TOpenAPIToolManager& ToolManager) {
  return Guarded([&] {
    // Gemini takes the model in the path and the key in the query, so the headers hold only the
    // content type. A model "m" gives "/v1beta/models/m:generateContent".
    std::string Url = EndpointUrl(
        TService::Gemini, "/v1beta/models/" + TargetModel + ":generateContent?key=" + APIKey);
    return PostChatJson(aiGemini, Url, BuildGeminiToolsBody(ChatHistory, TargetModel, ToolManager),
                    {{"Content-Type", "application/json"}});
  });
}

std::string CallClaudeToolsAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                               const std::string& TargetModel,
                               const TOpenAPIToolManager& ToolManager) {
  return Guarded([&] {
    // Claude reads its key from "x-api-key" instead of a bearer header, and its API requires the
    // version header on requests.
    return PostChatJson(aiClaude, EndpointUrl(TService::Anthropic, "/v1/messages"),
                    BuildClaudeToolsBody(ChatHistory, TargetModel, ToolManager, LocalNow()),
                    {{"x-api-key", APIKey},
                     {"anthropic-version", "2023-06-01"},
                     {"Content-Type", "application/json"}});
  });
}

}  // namespace kestrill
