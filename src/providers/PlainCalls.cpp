/*
 * Sends one unstreamed-style chat request to the provider picked by an index and turns whatever
 * comes back into a TPlainReply. CallAPI looks up a row of settings and calls its provider
 * function, which builds the request in a lambda and hands it, with that provider's TReplyRules,
 * to Exchange. Exchange runs the lambda, parses the body and lets Read separate an answer from a
 * failure before the token usage is attached. Exceptions derived from std::exception stop there
 * and become failure texts. Nothing is kept between calls except constant rules and the row table.
 */
#include "providers/PlainCalls.h"

#include <exception>
#include <functional>
#include <optional>

#include "core/Endpoints.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "agent/ResponseParser.h"
#include "providers/ClaudeRequest.h"
#include "providers/GeminiRequest.h"
#include "providers/OpenAIMessages.h"
#include "providers/ProviderHttp.h"

namespace kestrill {
namespace {

constexpr char kNoResponse[] = "오류: 응답을 받지 못했습니다.";
constexpr char kCannotParse[] = "오류: 응답을 파싱할 수 없습니다.";

// How one provider's reply is read and its failures are worded.
struct TReplyRules {
  // Also switches on the provider-specific steps in Read: the search for Claude's text block and
  // the check of Gemini's parts.
  TAIProvider Provider;  // whose shape the usage is read in
  const char* ReplyPath;
  const char*
      ErrorPrefix;  // nullptr: the provider's reason, when it gives one, follows MissingText
  // Starts the failure text when no answer is found, so it must not be null, unlike ErrorPrefix.
  const char* MissingText;
  // Gets the exception's what() and returns the whole text to show.
  std::function<std::string(const std::string&)> TransportFailure;
};

// Usage stays at its default here; Exchange fills it in once a body has been parsed.
TPlainReply Reply(TReplyStatus AStatus, std::string AText) {
  TPlainReply R;
  R.Status = AStatus;
  R.Text = std::move(AText);
  return R;
}

TPlainReply Failure(std::string AText) { return Reply(TReplyStatus::Failed, std::move(AText)); }

// What the provider said went wrong: "error.message", or an "error" that is itself a text
// (Ollama's form).
std::optional<std::string> ProviderReason(const TJson& ADoc) {
  // The nested message is tried first; {"error": "model not found"} has none, so its "error" text
  // is returned instead.
  if (auto M = JsonPathText(ADoc, "error.message")) return M;
  return JsonPathText(ADoc, "error");
}

// A body that came but is not JSON we can read (a proxy's HTML page, JSON nested too deep):
// saying nothing came would be wrong, so its start is shown.
std::string UnreadableText(const std::string& ABody, const std::string& AStatus) {
  const std::string Trimmed = Trim(ABody);
  std::string Head(Utf16Prefix(Trimmed, 120));
  // Line breaks and tabs become spaces so the excerpt stays on one line. The cast matters: where
  // char is signed, the bytes of Korean text are negative and would be blanked too.
  for (char& C : Head)
    if (static_cast<unsigned char>(C) < 0x20) C = ' ';
  return "오류: 응답을 읽을 수 없습니다(JSON이 아니거나 너무 깊게 중첩되어 있습니다)" + AStatus +
         ". 응답 앞부분: " + Head;
}

// " (HTTP 502)" for a status that is not success: the body alone may not say what went wrong.
std::string StatusNote(long AStatus) {
  return AStatus >= 200 && AStatus < 300 ? "" : " (HTTP " + std::to_string(AStatus) + ")";
}

// Where Claude's answer is: the first block, or else the first text block after the model's
// thinking (whatever its "thinking" holds) and anything else that is not text.
std::string ClaudeAnswerPath(const TJson& ADoc, const char* AReplyPath) {
  const TJson* Content = FindJsonPath(ADoc, "content");
  // The first block wins whenever it has a "text", whatever its type. With content [thinking,
  // text] it has none, so the loop stops at I = 1 and gives "content[1].text". If no block fits,
  // the original path goes back and Read finds no answer there.
  if (FindJsonPath(ADoc, AReplyPath) || !Content || !Content->is_array()) return AReplyPath;
  for (std::size_t I = 0; I < Content->size(); ++I)
    if (const TJson& Block = (*Content)[I];
        Block.is_object() && Block.contains("text") && JsonPathText(Block, "type") == "text")
      return "content[" + std::to_string(I) + "].text";
  return AReplyPath;
}

// The reply, or what went wrong, in a body that is JSON.
TPlainReply Read(const TReplyRules& ARules, const TJson& ADoc, const std::string& ABody,
                 const std::string& AStatus) {
  const std::string Path =
      ARules.Provider == aiClaude ? ClaudeAnswerPath(ADoc, ARules.ReplyPath) : ARules.ReplyPath;
  const TJson* Answer = FindJsonPath(ADoc, Path);
  // A reply whose answer is null, or empty beside calls for tools never offered, or whose
  // Gemini parts cannot be told from thinking, is no empty answer: nothing would be shown, and
  // the user would be sent to check a key that works.
  const TJson* Parts =
      ARules.Provider == aiGemini ? FindJsonPath(ADoc, "candidates[0].content.parts") : nullptr;
  auto Text = JsonPathText(ADoc, Path);
  const bool CallsInstead =
      Text && Trim(*Text).empty() && FindJsonPath(ADoc, "choices[0].message.tool_calls");
  // Must run before the answer is accepted below. A blank content beside "tool_calls" fails here,
  // while a blank content without them is still Answered, with an empty text.
  if ((Answer && Answer->is_null()) || CallsInstead || (Parts && HasUnclearThought(*Parts)))
    return Failure("오류: " + UnreadableReplyText(ABody));
  if (Text) return Reply(TReplyStatus::Answered, Trim(*Text));
  if (auto Blocked = GeminiBlockText(ADoc)) return Failure("오류: " + *Blocked);
  // With a prefix only "error.message" is looked at: {"error": {"message": "bad key"}} under the
  // OpenAI rules gives "OpenAI 에러: bad key". A body without that member drops to the last line,
  // where the HTTP status is the only hint.
  if (ARules.ErrorPrefix) {
    if (auto Err = JsonPathText(ADoc, "error.message")) return Failure(ARules.ErrorPrefix + *Err);
  } else if (auto Reason = ProviderReason(ADoc); Reason && !Reason->empty()) {
    // The inner parentheses make a std::string first; MissingText + " " would add two pointers and
    // not compile.
    return Failure(ARules.MissingText + (" " + *Reason));
  }
  return Failure(ARules.MissingText + AStatus);
}

TPlainReply Exchange(const TReplyRules& ARules, const std::function<TChatReply()>& ASend) {
  // Building the request, sending it and reading the reply all happen inside the try, so an
  // exception from any of them is worded by TransportFailure.
  try {
    const TChatReply Sent = ASend();
    const std::string& Body = Sent.Body;
    const std::string Status = StatusNote(Sent.StatusCode);
    std::string Why;
    auto Doc = ParseJson(Body, {}, &Why);
    if (!Doc) {
      // The parser's own reason comes first, then the start of a body that is not blank, and last
      // the empty body. For that one an empty Status means a 2xx code, so kNoResponse is used; a
      // 502 is named instead.
      if (!Why.empty()) return Failure("오류: 응답을 읽을 수 없습니다: " + Why + Status + ".");
      if (!Trim(Body).empty()) return Failure(UnreadableText(Body, Status));
      return Failure(Status.empty() ? kNoResponse : "오류: 서버가 빈 응답을 보냈습니다" + Status + ".");
    }
    TPlainReply Answer = Read(ARules, *Doc, Body, Status);
    // Set after Read whatever its outcome, so failures carry usage too. The returns above leave it
    // at its default.
    Answer.Usage = UsageOf(ARules.Provider, *Doc);
    return Answer;
  } catch (const std::exception& E) {
    return Failure(ARules.TransportFailure(E.what()));
  }
}

std::string NetworkError(const std::string& ADesc) { return "네트워크 통신 에러: " + ADesc; }

const TReplyRules kOpenAIRules{aiOpenAI, "choices[0].message.content",
                               "OpenAI 에러: ", kCannotParse, NetworkError};
const TReplyRules kDeepseekRules{aiDeepseek, "choices[0].message.content",
                                 "Deepseek API 에러: ", kCannotParse, NetworkError};

// AService picks the endpoint, the options and the provider given to PostChatRequest, while ARules
// picks how the reply is read. Callers must pass a matching pair.
TPlainReply CallChatCompletions(const TReplyRules& ARules, TService AService,
                                const TChatHistory& ChatHistory, const std::string& APIKey,
                                const std::string& TargetModel) {
  return Exchange(ARules, [&] {
    // The same Body must serve the builder and Serialize, since it holds the raw attachments
    // behind the markers the builder puts in the document. The builder, as the argument, finishes
    // before Serialize starts.
    TRequestBody Body;
    TMessageListOptions Options;
    Options.SendReasoning = AService == TService::DeepSeek;
    Options.TextOnly = AService == TService::DeepSeek;
    std::string Text =
        Body.Serialize(BuildOpenAIPlainRequest(ChatHistory, TargetModel, Options, Body));
    return PostChatRequest(AService == TService::DeepSeek ? aiDeepseek : aiOpenAI,
                        EndpointUrl(AService, "/v1/chat/completions"), Text,
                    {{"Authorization", "Bearer " + APIKey}, {"Content-Type", "application/json"}});
  });
}

}  // namespace

TPlainReply CallGeminiAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                          const std::string& TargetModel) {
  static const TReplyRules kRules{aiGemini, "candidates[0].content.parts[0].text", nullptr,
                                  kCannotParse,
                                  [](const std::string& D) { return "통신 에러: " + D; }};
  return Exchange(kRules, [&] {
    TRequestBody Body;
    std::string Text = Body.Serialize(BuildGeminiPlainRequest(ChatHistory, Body));
    // Model and key both travel in the URL. Streaming depends on this form: StreamingForm replaces
    // ":generateContent?" and ModelOf reads the name between "/models/" and the colon.
    std::string Url = EndpointUrl(
        TService::Gemini, "/v1beta/models/" + TargetModel + ":generateContent?key=" + APIKey);
    return PostChatRequest(aiGemini, Url, Text, {{"Content-Type", "application/json"}});
  });
}

TPlainReply CallOpenAIAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                          const std::string& TargetModel) {
  return CallChatCompletions(kOpenAIRules, TService::OpenAI, ChatHistory, APIKey, TargetModel);
}

TPlainReply CallDeepseekAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                            const std::string& TargetModel) {
  return CallChatCompletions(kDeepseekRules, TService::DeepSeek, ChatHistory, APIKey, TargetModel);
}

TPlainReply CallClaudeAPI(const TChatHistory& ChatHistory, const std::string& APIKey,
                          const std::string& TargetModel) {
  static const TReplyRules kRules{aiClaude, "content[0].text", "Claude API 에러: ", kCannotParse,
                                  NetworkError};
  return Exchange(kRules, [&] {
    TRequestBody Body;
    std::string Text = Body.Serialize(BuildClaudePlainRequest(ChatHistory, TargetModel, Body));
    return PostChatRequest(aiClaude, EndpointUrl(TService::Anthropic, "/v1/messages"), Text,
                    {{"x-api-key", APIKey},
                     {"anthropic-version", "2023-06-01"},
                     {"Content-Type", "application/json"}});
  });
}

// OllamaURL is the complete address, used as it stands, and no key is sent.
TPlainReply CallOllamaAPI(const TChatHistory& ChatHistory, const std::string& OllamaURL,
                          const std::string& TargetModel) {
  static const TReplyRules kRules{
      aiOllama, "message.content", nullptr, "오류: Ollama 응답에서 텍스트를 찾을 수 없습니다.",
      [](const std::string& D) {
        return "Ollama 통신 에러: " + D + "\r\nOllama가 실행 중인지 확인하세요.";
      }};
  return Exchange(kRules, [&] {
    // No TRequestBody is needed, as this builder takes none and leaves no markers to replace.
    std::string Text = CompactJson(BuildOllamaPlainRequest(ChatHistory, TargetModel));
    return PostChatRequest(aiOllama, OllamaURL, Text, {{"Content-Type", "application/json"}});
  });
}

namespace {

using TCall = TPlainReply (*)(const TChatHistory&, const std::string&, const std::string&);
// Key is the setting that must be filled before a request is made; in the Ollama row it holds the
// URL, which Call takes in the same position as a key.
struct TRow {
  const TSettingKey<std::string>& Key;
  const TSettingKey<std::string>& Model;
  const char* DefaultModel;
  TCall Call;
};
// A row's position is the selector index, so reordering rows or inserting one in the middle sends
// existing choices to another provider.
const TRow kRows[] = {
    {keys::GeminiKey, keys::GeminiModel, "gemini-3.1-pro-preview", CallGeminiAPI},
    {keys::OpenAIKey, keys::OpenAIModel, "gpt-5-nano", CallOpenAIAPI},
    {keys::ClaudeKey, keys::ClaudeModel, "claude-sonnet-4-6", CallClaudeAPI},
    {keys::DeepseekKey, keys::DeepseekModel, "deepseek-chat", CallDeepseekAPI},
    {keys::OllamaURL, keys::OllamaModel, "gemma4:26b", CallOllamaAPI},
};

}  // namespace

TPlainReply CallAPI(int ASelectorIndex, const TConfig& AConfig, const TChatHistory& ChatHistory) {
  // The negative test and the cast keep the comparison signed; with five rows, -1 and 5 both
  // return the default reply, NotSent with an empty text.
  if (ASelectorIndex < 0 || ASelectorIndex >= static_cast<int>(std::size(kRows))) return {};
  const TRow& Row = kRows[ASelectorIndex];
  std::string Key = AConfig.Read(Row.Key, "");
  if (Key.empty()) return {};
  return Row.Call(ChatHistory, Key, AConfig.Read(Row.Model, Row.DefaultModel));
}

// Reads the same row with the same fallback as CallAPI, so both name one model as long as the
// settings don't change in between. It does not look at the key, so a name comes back even when
// CallAPI would send nothing.
std::string PlainModelName(int ASelectorIndex, const TConfig& AConfig) {
  if (ASelectorIndex < 0 || ASelectorIndex >= static_cast<int>(std::size(kRows))) return {};
  return AConfig.Read(kRows[ASelectorIndex].Model, kRows[ASelectorIndex].DefaultModel);
}

}  // namespace kestrill
