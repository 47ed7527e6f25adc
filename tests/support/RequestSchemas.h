// Each provider's published description of its request, as a check of the bodies we build: ""
// when ABody satisfies it and names no member it does not know (unless the check names the
// member as documented elsewhere), else what is wrong, one line each.
#pragma once

#include <string>

#include "core/ChatTypes.h"

namespace kestrill::testing {

// OpenAI's chat-completions OpenAPI; ADeepSeek also lets pass the members DeepSeek documents.
std::string OpenAISchemaViolations(const std::string& ABody, bool ADeepSeek = false);
std::string OllamaSchemaViolations(const std::string& ABody);     // Ollama's OpenAPI, /api/chat
std::string AnthropicSchemaViolations(const std::string& ABody);  // the Messages spec copy
std::string GeminiSchemaViolations(const std::string& ABody);     // GenerateContentRequest's protos
// The one of the four that describes AProvider's requests.
std::string RequestSchemaViolations(TAIProvider AProvider, const std::string& ABody);

}  // namespace kestrill::testing
