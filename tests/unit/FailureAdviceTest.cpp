// A failed request says what helps: the error bodies the providers document, recorded, from a
// server on 127.0.0.1, through the chat and the agent alike. No credit is not a rate limit.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FakeHttpServer.h"
#include "FakeShell.h"
#include "RecordingView.h"
#include "TestEnv.h"
#include "engine/ChatController.h"
#include "view/PageText.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// These numbers go straight into Controls.Provider below, so they have to agree with the provider
// numbering the controller uses.
constexpr int kGemini = 0, kOpenAI = 1, kClaude = 2, kDeepSeek = 3, kOllama = 4;

// One recorded failure and the advice it must lead to. Status and body are replayed as they stand;
// provider and mode come from the fake controls.
struct TCase {
  const char* Name;
  int Provider;
  // The status alone does not settle the advice. 429 stands both for a rate limit and for an empty
  // account, 400 covers a wrong key, a refused region, a conversation that is too long and an
  // account without credit, and 503 and 529 both mean a busy server.
  int Status;
  // Raw strings keep the JSON escapes as sent. The last body needs the longer delimiter J, because
  // its text contains a parenthesis followed by a quote, which would otherwise end the literal.
  // The Ollama bodies hold a plain string under "error", where the other providers send an object.
  const char* Body;
  const char* Advice;    // the sentence's start, as shown
  // Guards against mixing up the two kinds of 429: advice about credit must not tell the user to
  // try again in a moment (잠시 후), and advice about a rate limit must not mention credit (크레딧).
  const char* NotThere;  // what must not be said ("" for nothing)
};

// The hardest pairs share their wording. The OpenAI case without credit and both Gemini quota
// cases begin with "You exceeded your current quota", yet they need different advice. For OpenAI
// the code insufficient_quota marks the empty account. For Gemini the number after "limit:"
// separates them: 10 is a rate that recovers after a wait, 0 is a model the account does not get
// at all.
const TCase kCases[] = {
    {"OpenAI: a new key without credit", kOpenAI, 429,
     R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})",
     "계정에 남은 크레딧(잔액)이 없습니다 (HTTP 429) — 기다려도 풀리지 않습니다. "
     "platform.openai.com의 Settings → Billing에서 크레딧을 충전하세요.",
     "잠시 후"},
    {"OpenAI: rate limit", kOpenAI, 429,
     R"({"error":{"message":"Rate limit reached for gpt-5.4-mini on requests per min (RPM): Limit 3, Used 3, Requested 1. Please try again in 20s.","type":"requests","param":null,"code":"rate_limit_exceeded"}})",
     "요청 한도를 넘었습니다 (HTTP 429) — 잠시 후 다시 시도하세요.", "크레딧"},
    {"OpenAI: wrong key", kOpenAI, 401,
     R"({"error":{"message":"Incorrect API key provided: sk-test.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
     "API 키가 올바르지 않거나 권한이 없습니다 (HTTP 401) — 환경설정에서 키를 확인하세요.", ""},
    {"OpenAI: region", kOpenAI, 403,
     R"({"error":{"code":"unsupported_country_region_territory","message":"Country, region, or territory not supported","param":null,"type":"request_forbidden"}})",
     "이 나라나 지역에서는 이 제공자의 API를 그대로 쓸 수 없습니다 (HTTP 403)", "키를 확인"},
    {"OpenAI: model not found", kOpenAI, 404,
     R"({"error":{"message":"The model `gpt-9` does not exist or you do not have access to it.","type":"invalid_request_error","param":null,"code":"model_not_found"}})",
     "모델을 찾을 수 없습니다 (HTTP 404) — 환경설정에서 모델 이름을 확인하세요.", ""},
    {"OpenAI: context too long", kOpenAI, 400,
     R"({"error":{"message":"This model's maximum context length is 128000 tokens. However, your messages resulted in 130412 tokens.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
     "대화가 모델이 한 번에 받을 수 있는 길이를 넘었습니다 (HTTP 400)", ""},
    {"OpenAI: content blocked", kOpenAI, 400,
     R"({"error":{"message":"Invalid prompt: your prompt was flagged as potentially violating our usage policy.","type":"invalid_request_error","param":null,"code":"invalid_prompt"}})",
     "요청이 제공자의 콘텐츠 정책에 걸려 거절되었습니다 (HTTP 400) — 질문의 표현을 바꿔 보세요.",
     ""},
    {"OpenAI: overloaded", kOpenAI, 503,
     R"({"error":{"message":"The engine is currently overloaded, please try again later","type":"server_error","param":null,"code":null}})",
     "제공자 서버가 지금 붐빕니다 (HTTP 503) — 잠시 후 다시 시도하세요.", ""},
    {"DeepSeek: no balance", kDeepSeek, 402,
     R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})",
     "계정에 남은 크레딧(잔액)이 없습니다 (HTTP 402) — 기다려도 풀리지 않습니다. "
     "platform.deepseek.com의 Top up에서 잔액을 충전하세요.",
     "잠시 후"},
    {"DeepSeek: rate limit", kDeepSeek, 429,
     R"({"error":{"message":"Rate Limit Reached","type":"rate_limit_error","param":null,"code":"rate_limit_reached"}})",
     "요청 한도를 넘었습니다 (HTTP 429)", ""},
    {"DeepSeek: server overloaded", kDeepSeek, 503,
     R"({"error":{"message":"Server overloaded, please try again later","type":"server_error","param":null,"code":"server_overloaded"}})",
     "제공자 서버가 지금 붐빕니다 (HTTP 503)", ""},
    {"Claude: no credit", kClaude, 400,
     R"({"type":"error","error":{"type":"invalid_request_error","message":"Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or purchase credits."}})",
     "계정에 남은 크레딧(잔액)이 없습니다 (HTTP 400) — 기다려도 풀리지 않습니다. "
     "console.anthropic.com의 Plans & Billing에서 크레딧을 구매하세요.",
     ""},
    {"Claude: overloaded", kClaude, 529,
     R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
     "제공자 서버가 지금 붐빕니다 (HTTP 529) — 잠시 후 다시 시도하세요.", "오류가 났습니다"},
    {"Claude: rate limit", kClaude, 429,
     R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit"}})",
     "요청 한도를 넘었습니다 (HTTP 429)", ""},
    {"Claude: prompt too long", kClaude, 400,
     R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 215123 tokens > 200000 maximum"}})",
     "대화가 모델이 한 번에 받을 수 있는 길이를 넘었습니다 (HTTP 400)", ""},
    {"Claude: request too large", kClaude, 413,
     R"({"type":"error","error":{"type":"request_too_large","message":"Request exceeds the maximum allowed number of bytes."}})",
     "대화가 모델이 한 번에 받을 수 있는 길이를 넘었습니다 (HTTP 413)", ""},
    {"Claude: model not found", kClaude, 404,
     R"({"type":"error","error":{"type":"not_found_error","message":"model: claude-9"}})",
     "모델을 찾을 수 없습니다 (HTTP 404)", ""},
    {"Claude: wrong key", kClaude, 401,
     R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
     "API 키가 올바르지 않거나 권한이 없습니다 (HTTP 401)", ""},
    {"Gemini: per-minute quota", kGemini, 429,
     R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan and billing details. * Quota exceeded for metric: generativelanguage.googleapis.com/generate_content_free_tier_requests, limit: 10, model: gemini-2.5-flash\nPlease retry in 37s.","status":"RESOURCE_EXHAUSTED"}})",
     "요청 한도를 넘었습니다 (HTTP 429) — 잠시 후 다시 시도하세요.", "크레딧"},
    {"Gemini: a model the free tier does not have", kGemini, 429,
     R"({"error":{"code":429,"message":"You exceeded your current quota. * Quota exceeded for metric: generativelanguage.googleapis.com/generate_content_free_tier_requests, limit: 0, model: gemini-3.1-pro","status":"RESOURCE_EXHAUSTED"}})",
     "계정에 남은 크레딧(잔액)이 없습니다 (HTTP 429) — 기다려도 풀리지 않습니다. Google AI "
     "Studio(aistudio.google.com)에서 결제(Billing)를 설정하세요.",
     "잠시 후"},
    {"Gemini: wrong key", kGemini, 400,
     R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com"}]}})",
     "API 키가 올바르지 않거나 권한이 없습니다 (HTTP 400)", ""},
    {"Gemini: region", kGemini, 400,
     R"({"error":{"code":400,"message":"User location is not supported for the API use.","status":"FAILED_PRECONDITION"}})",
     "이 나라나 지역에서는 이 제공자의 API를 그대로 쓸 수 없습니다 (HTTP 400)", ""},
    {"Gemini: model not found", kGemini, 404,
     R"({"error":{"code":404,"message":"models/gemini-9 is not found for API version v1beta, or is not supported for generateContent.","status":"NOT_FOUND"}})",
     "모델을 찾을 수 없습니다 (HTTP 404)", ""},
    {"Gemini: too many tokens", kGemini, 400,
     R"({"error":{"code":400,"message":"The input token count (1200000) exceeds the maximum number of tokens allowed (1048576).","status":"INVALID_ARGUMENT"}})",
     "대화가 모델이 한 번에 받을 수 있는 길이를 넘었습니다 (HTTP 400)", ""},
    {"Gemini: overloaded", kGemini, 503,
     R"({"error":{"code":503,"message":"The model is overloaded. Please try again later.","status":"UNAVAILABLE"}})",
     "제공자 서버가 지금 붐빕니다 (HTTP 503)", ""},
    {"Ollama: model not pulled", kOllama, 404,
     R"({"error":"model \"llama9\" not found, try pulling it first"})",
     "모델을 찾을 수 없습니다 (HTTP 404) — 환경설정에서 모델 이름을 확인하세요 (Ollama 서버에는 "
     "'ollama pull 모델이름'으로 받아 둡니다).",
     ""},
    {"Ollama: out of memory", kOllama, 500,
     R"J({"error":"model requires more system memory (12.0 GiB) than is available (4.0 GiB)"})J",
     "제공자 서버에 오류가 났습니다 (HTTP 500)", ""},
};

}  // namespace

TEST(FailureAdvice, EachDocumentedErrorGetsTheAdviceThatFits) {
  const std::string Dir = UseFreshDataFolder();
  TConfig Config(Dir + "/Kestrill.Ini");
  TFakeHttpServer Server;
  // Four providers take their address from the environment and Ollama takes its own from the
  // configuration, so both have to point at the fake server for every case to stay on this
  // machine.
  for (const char* Var : {"KESTRILL_GEMINI_URL", "KESTRILL_OPENAI_URL", "KESTRILL_DEEPSEEK_URL",
                          "KESTRILL_ANTHROPIC_URL"})
    setenv(Var, Server.BaseUrl().c_str(), 1);
  // The value of the key does not matter, since the server replays whatever was queued; Ollama is
  // given only its address.
  for (auto Key : {keys::GeminiKey, keys::OpenAIKey, keys::ClaudeKey, keys::DeepseekKey})
    Config.Write(Key, std::string("key"));
  Config.Write(keys::OllamaURL, Server.BaseUrl() + "/api/chat");
  // The fakes are declared before the controller that refers to them, so they are destroyed after
  // it.
  TRecordingView View;
  TFakeQueue Queue;
  TFakeDialogs Dialogs;
  TFakeControls Controls;
  TChatController Controller(Config, View, Queue, Dialogs, Controls);
  Controller.SetSaveAfterTurn(false);
  // No browser runs here, so the page's load event is raised by hand before the first message is
  // sent.
  Controller.ChatWebBrowserDidFinishLoad();
  // Every case runs once per mode, 0 for the chatbot and 1 for the agent, on the same controller.
  // A turn that failed must therefore leave it able to send the next one.
  for (int Mode : {0, 1}) {
    for (const TCase& C : kCases) {
      SCOPED_TRACE(std::string(C.Name) + (Mode ? " (agent)" : " (chatbot)"));
      // The answer has to be queued before the click, so that it is waiting when the request
      // arrives.
      Server.Enqueue({C.Status, C.Body});
      Controls.Provider = C.Provider;
      Controls.Mode = Mode;
      Controls.Prompt = "질문";
      // Scripts of the previous case are dropped; otherwise its advice could be found in place of
      // this one.
      View.Scripts.clear();
      // The click only starts the turn. The loop after it runs queued work by hand until the send
      // control is enabled again, which marks the end of the turn. If the queue runs dry before
      // that, RunNext returns false and the test fails instead of looping forever.
      Controller.btnSendClick();
      while (!Controls.Send) ASSERT_TRUE(Queue.RunNext());
      // Stays empty if no such script was run, and the search below then fails. If several were,
      // the last one wins.
      std::string Shown;
      for (const std::string& S : View.Scripts)
        if (S.rfind("appendChat(false, \"\", ", 0) == 0) Shown = S;
      // The scripts carry text in its page encoding, so the expected sentence goes through the
      // same encoding before the search. It need not be complete: many cases give only the
      // beginning.
      EXPECT_NE(Shown.find(EncodeForPage(C.Advice)), std::string::npos) << Shown;
      // The guard is needed because find reports an empty needle at position 0, which would count
      // as forbidden text being present.
      if (*C.NotThere) {
        EXPECT_EQ(Shown.find(EncodeForPage(C.NotThere)), std::string::npos) << Shown;
      }
    }
  }
  // The controller is stopped while the server, the view and the queue still exist and the
  // addresses are still set.
  Controller.Shutdown();
  // The variables outlive the test, so later tests in the process would otherwise talk to a server
  // that is gone.
  for (const char* Var : {"KESTRILL_GEMINI_URL", "KESTRILL_OPENAI_URL", "KESTRILL_DEEPSEEK_URL",
                          "KESTRILL_ANTHROPIC_URL"})
    unsetenv(Var);
}
