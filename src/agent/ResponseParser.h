// Turns a provider's raw reply into a provider-neutral response: success, text, tool calls,
// and the raw fragments the next request must replay.
#pragma once

#include <cstddef>

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ChatTypes.h"
#include "core/JsonPath.h"
#include "core/TokenUsage.h"

namespace kestrill {

// The most tool calls taken from one model reply: a reply asking for more is answered for the
// rest without running them, and a streamed call index past it is a broken reply.
inline constexpr std::size_t kMaxToolCallsPerReply = 32;

struct TAIToolCallRequest {
  std::string ToolCallId;  // empty when the provider gave none
  std::string ToolName;
  std::string ArgumentsJSON;
  std::string RawToolCallJSON;  // Gemini: the whole "functionCall" object

  bool operator==(const TAIToolCallRequest&) const = default;
};

struct TAIResponse {
  bool IsSuccess = true;
  std::string ErrorMessage;
  std::string TextContent;
  bool HasToolCalls = false;
  std::vector<TAIToolCallRequest> ToolCalls;
  std::string RawPartsJSON;  // Gemini: the whole "parts" array of the first candidate
  // DeepSeek thinking models: must be sent back with the tool-call turn it belongs to.
  std::string ReasoningContent;
  // Read from the body whatever it says otherwise: a refusal can be billed too.
  TTokenUsage Usage;

  bool operator==(const TAIResponse&) const = default;
};

// "Gemini가 이 질문을 차단했습니다 (차단 사유: SAFETY)." for a reply that says the question was
// blocked (promptFeedback.blockReason), nullopt otherwise.
std::optional<std::string> GeminiBlockText(const TJson& AReply);

// What the user is told of a reply that came but is not in the shape it must have (a field of
// the wrong type where the answer or its kind is read): "응답을 읽을 수 없습니다: " and the
// body's start, at most 120 characters with control characters shown as spaces, "…" after a cut.
std::string UnreadableReplyText(std::string_view ABody);

// Whether one of Gemini's AParts says "thought" with anything but true, false or null: whether
// the part is the answer or the model's thinking cannot be told.
bool HasUnclearThought(const TJson& AParts);

// The tokens AReply reports in AProvider's shape (OpenAI and DeepSeek "usage", Claude "usage"
// with its cache reads and writes as input, Gemini "usageMetadata" with thoughts as output,
// Ollama's top-level counts), whether the reply is streamed and put back together or not. A
// count that is missing or not a number is 0; with none that is a number, Known is false. Each
// count, and Input and Output, are held to 0 … 10^12. Never throws.
TTokenUsage UsageOf(TAIProvider AProvider, const TJson& AReply);

// A reply that lacks a member the tool-call protocol requires (e.g. a tool call without a
// name). Nothing partial is returned.
class EAIResponseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAIResponseParser {
 public:
  // Never fails for unusable text (IsSuccess false with a Korean ErrorMessage instead);
  // throws EAIResponseError when a required member is missing.
  static TAIResponse Parse(TAIProvider AProvider, std::string_view ARawJSON);
};

std::ostream& operator<<(std::ostream& AOut, const TAIToolCallRequest& ACall);
std::ostream& operator<<(std::ostream& AOut, const TAIResponse& AResponse);

}  // namespace kestrill
