// What a failed provider request tells the user: a Korean sentence that says what helps (wait,
// add credit, fix the key or the model name, shorten the chat, reword), chosen from the HTTP
// status and the error's type and code in the provider's body, then the provider's own words.
#pragma once

#include <string>
#include <string_view>

#include "core/ChatTypes.h"

namespace kestrill {

// The error a provider's body names: OpenAI and DeepSeek {"error": {"type", "code",
// "message"}}, Claude {"error": {"type", "message"}}, Gemini {"error": {"status", "message",
// "details": [{"reason"}]}}, Ollama {"error": "message"}. Empty members where the body has none.
struct TProviderError {
  std::string Type;     // OpenAI's and Claude's "type", Gemini's "status"
  std::string Code;     // OpenAI's "code", Gemini's first "reason"
  std::string Message;  // lower-cased, for the few causes only the words tell
};
TProviderError ReadProviderError(std::string_view ABody);

// The advice for a failure of AProvider with HTTP AStatus (0: none came) and AErrorBody; "" when
// nothing more helpful than the provider's words can be said.
std::string FailureAdvice(TAIProvider AProvider, long AStatus, std::string_view AErrorBody,
                          const std::string& AText);

// AText with the advice in front of it, on a line of its own.
std::string WithFailureLead(const std::string& AText, long AStatus, TAIProvider AProvider,
                            std::string_view AErrorBody);

}  // namespace kestrill
