/*
 * Turns a failed request into one sentence of advice. The error body is read into a type, a code
 * and a message; these and the HTTP status go through an ordered list of tests, and the first
 * cause that matches picks the sentence. The failure's own text is searched only when body and
 * status settled nothing. No state is kept between calls, so what matters is the order of the
 * tests: moving one can change the advice for errors that fit several causes.
 */
#include "engine/FailureAdvice.h"

#include "core/JsonPath.h"
#include "core/TextUtil.h"

namespace kestrill {
namespace {

// The search is case-sensitive. Words sought in the provider's message must be written in lower
// case, because ReadProviderError lowers it; words sought in the failure text need their exact
// capitals.
bool Has(const std::string& AText, std::string_view AWord) {
  return AText.find(AWord) != std::string::npos;
}

// Carries its own leading space, so it can be appended to any sentence: 429 gives " (HTTP 429)",
// and 0 leaves the sentence as it was.
std::string Http(long AStatus) {
  return AStatus > 0 ? " (HTTP " + std::to_string(AStatus) + ")" : std::string();
}

// Where each provider's account gets credit, said to the user who has none left.
std::string CreditPlace(TAIProvider AProvider) {
  // The texts end without a full stop because the callers set them inside a longer sentence and
  // add the punctuation.
  switch (AProvider) {
    case aiOpenAI:
      return "platform.openai.com의 Settings → Billing에서 크레딧을 충전하세요";
    case aiDeepseek:
      return "platform.deepseek.com의 Top up에서 잔액을 충전하세요";
    case aiClaude:
      return "console.anthropic.com의 Plans & Billing에서 크레딧을 구매하세요";
    case aiGemini:
      return "Google AI Studio(aistudio.google.com)에서 결제(Billing)를 설정하세요";
    default:
      return "제공자의 결제 페이지에서 크레딧을 충전하세요";
  }
}

// A new cause needs a test in CauseOf, placed with care for the order there, and a case in
// FailureAdvice; without the case its advice is "".
enum class TCause {
  None,
  Credit,
  Region,
  Key,
  RateLimit,
  ModelMissing,
  TooLong,
  Blocked,
  Overloaded,
  Server,
  Timeout,
  NoConnection
};

// Returns the first cause that matches, going from particular signs to general ones. A 429 whose
// code is "insufficient_quota" ends as Credit, while a 429 with an empty body falls through to
// RateLimit.
TCause CauseOf(TAIProvider AProvider, long AStatus, const TProviderError& E,
               const std::string& AText) {
  const std::string& T = E.Type;
  const std::string& C = E.Code;
  const std::string& M = E.Message;
  // No credit: waiting never helps, so this comes before the rate limits it shares 429 with.
  if (C == "insufficient_quota" || T == "insufficient_quota" || C == "billing_hard_limit_reached" ||
      C == "billing_not_active" || (AProvider == aiDeepseek && AStatus == 402) ||
      Has(M, "credit balance is too low") || Has(M, "insufficient balance") ||
      // Gemini says "exceeded your current quota" of its per-minute limits too; a limit of 0
      // is a tier without that model at all.
      (AProvider != aiGemini && Has(M, "exceeded your current quota")) || Has(M, "limit: 0"))
    return TCause::Credit;
  // The precondition type is too general to decide alone, so the message must speak of billing as
  // well. That is why the advice for this cause also names the billing page.
  if (C == "unsupported_country_region_territory" || Has(M, "location is not supported") ||
      (T == "FAILED_PRECONDITION" && Has(M, "billing")))
    return TCause::Region;
  // A 403 status is left out here on purpose of order: its body may still name a clearer cause
  // below, such as a flagged prompt, so the bare status is tested near the end.
  if (AStatus == 401 || T == "authentication_error" || T == "permission_error" ||
      C == "invalid_api_key" || C == "API_KEY_INVALID" || T == "PERMISSION_DENIED" ||
      T == "UNAUTHENTICATED" || Has(M, "api key not valid") || Has(M, "incorrect api key"))
    return TCause::Key;
  if (C == "context_length_exceeded" || C == "string_above_max_length" || AStatus == 413 ||
      T == "request_too_large" || Has(M, "prompt is too long") ||
      Has(M, "maximum context length") || Has(M, "context window") ||
      Has(M, "exceeds the maximum number of tokens") || Has(M, "too many tokens"))
    return TCause::TooLong;
  // A 404 status alone is no sign of a missing model; the code, type or message has to say so.
  // "not found" counts only together with "model".
  if (C == "model_not_found" || T == "not_found_error" || T == "NOT_FOUND" ||
      Has(M, "model not exist") || Has(M, "does not exist") ||
      (Has(M, "model") && Has(M, "not found")))
    return TCause::ModelMissing;
  if (C == "content_policy_violation" || C == "content_filter" || C == "invalid_prompt" ||
      Has(M, "flagged") || Has(M, "usage policy") || Has(M, "safety") || Has(M, "blocked"))
    return TCause::Blocked;
  // Must stay ahead of the general 5xx test, which would otherwise take 503 and 529 as Server.
  if (AStatus == 529 || T == "overloaded_error" || T == "UNAVAILABLE" || AStatus == 503 ||
      Has(M, "overloaded"))
    return TCause::Overloaded;
  if (AStatus == 429 || T == "rate_limit_error" || C == "rate_limit_exceeded" ||
      T == "RESOURCE_EXHAUSTED")
    return TCause::RateLimit;
  if (AStatus == 403) return TCause::Key;
  if (AStatus >= 500 && AStatus < 600) return TCause::Server;
  // From here the failure text decides, in the wording libcurl uses for its errors. A 504 never
  // gets this far: it is already Server, even when its text says "time-out".
  if (Has(AText, "Timeout was reached") || Has(AText, "time-out")) return TCause::Timeout;
  if (Has(AText, "Couldn't connect") || Has(AText, "Could not resolve") ||
      Has(AText, "Couldn't resolve"))
    return TCause::NoConnection;
  return TCause::None;
}

}  // namespace

// A body that is not a JSON object, or has no "error", gives empty members instead of a failure;
// CauseOf then works from the status and the text.
TProviderError ReadProviderError(std::string_view ABody) {
  TProviderError Out;
  auto Doc = ParseJson(std::string(ABody));
  if (!Doc || !Doc->is_object()) return Out;
  auto Error = Doc->find("error");
  if (Error == Doc->end()) return Out;
  if (Error->is_string()) {
    Out.Message = ToLowerAscii(Error->get<std::string>());
    return Out;
  }
  if (!Error->is_object()) return Out;
  // A missing member, null or an object reads as "", and a number as its digits, so a code of 400
  // becomes "400".
  auto Text = [&](const char* AName) {
    auto It = Error->find(AName);
    if (It == Error->end()) return std::string();
    if (It->is_string()) return It->get<std::string>();
    if (It->is_number()) return It->dump();
    return std::string();
  };
  Out.Type = Text("type");
  // With the status name standing in for an absent type, CauseOf can test both kinds of name in
  // one member.
  if (Out.Type.empty()) Out.Type = Text("status");
  Out.Code = Text("code");
  if (auto Details = Error->find("details"); Details != Error->end() && Details->is_array())
    for (const TJson& D : *Details)
      if (D.is_object() && D.contains("reason") && D["reason"].is_string()) {
        // The reason replaces the code read above. With code 400 and the reason "API_KEY_INVALID",
        // Code ends as "API_KEY_INVALID", which CauseOf knows, whereas "400" matches none of its
        // code tests.
        Out.Code = D["reason"].get<std::string>();
        break;
      }
  Out.Message = ToLowerAscii(Text("message"));
  return Out;
}

std::string FailureAdvice(TAIProvider AProvider, long AStatus, std::string_view AErrorBody,
                          const std::string& AText) {
  const TProviderError E = ReadProviderError(AErrorBody);
  switch (CauseOf(AProvider, AStatus, E, AText)) {
    case TCause::Credit:
      return "계정에 남은 크레딧(잔액)이 없습니다" + Http(AStatus) +
             " — 기다려도 풀리지 않습니다. " + CreditPlace(AProvider) + ".";
    case TCause::Region:
      return "이 나라나 지역에서는 이 제공자의 API를 그대로 쓸 수 없습니다" + Http(AStatus) +
             " — " + CreditPlace(AProvider) + ", 또는 다른 제공자를 고르세요.";
    case TCause::Key:
      return "API 키가 올바르지 않거나 권한이 없습니다" + Http(AStatus) +
             " — 환경설정에서 키를 확인하세요.";
    case TCause::RateLimit:
      return "요청 한도를 넘었습니다" + Http(AStatus) + " — 잠시 후 다시 시도하세요.";
    case TCause::ModelMissing:
      return "모델을 찾을 수 없습니다" + Http(AStatus) + " — 환경설정에서 모델 이름을 확인하세요" +
             (AProvider == aiOllama ? " (Ollama 서버에는 'ollama pull 모델이름'으로 받아 둡니다)."
                                    : ".");
    case TCause::TooLong:
      return "대화가 모델이 한 번에 받을 수 있는 길이를 넘었습니다" + Http(AStatus) +
             " — 새 채팅에서 물어보거나, 앞의 메시지나 큰 첨부를 지우세요.";
    case TCause::Blocked:
      return "요청이 제공자의 콘텐츠 정책에 걸려 거절되었습니다" + Http(AStatus) +
             " — 질문의 표현을 바꿔 보세요.";
    case TCause::Overloaded:
      return "제공자 서버가 지금 붐빕니다" + Http(AStatus) + " — 잠시 후 다시 시도하세요.";
    case TCause::Server:
      return "제공자 서버에 오류가 났습니다" + Http(AStatus) + " — 잠시 후 다시 시도하세요.";
    case TCause::Timeout:
      return "응답 시간이 초과되었습니다 — 잠시 후 다시 시도하세요.";
    case TCause::NoConnection:
      return "서버에 연결할 수 없습니다 — 인터넷 연결과 서버 주소를 확인하세요.";
    case TCause::None:
      // Leaves the switch for the empty result, which WithFailureLead takes to mean that no lead
      // is wanted.
      break;
  }
  return "";
}

// AText is both searched for the cause and kept unchanged below the lead. Apply this once per
// failure: run on its own result, it would put a second lead in front.
std::string WithFailureLead(const std::string& AText, long AStatus, TAIProvider AProvider,
                            std::string_view AErrorBody) {
  const std::string Lead = FailureAdvice(AProvider, AStatus, AErrorBody, AText);
  return Lead.empty() ? AText : Lead + "\n" + AText;
}

}  // namespace kestrill
