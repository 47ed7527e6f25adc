/*
 * Runs the plain (tool-less) provider calls over real HTTP against servers on this machine, and
 * checks both the request that arrives and the reply that comes back. A table holds what differs
 * between the five providers, and CallAt hides how each is pointed at a test server: an
 * environment variable, or for Ollama the URL itself. Most tests queue a reply, make a call, then
 * look at the server's last request. The environment variables and the provider timeouts belong to
 * the whole process, so each test that changes them puts them back. The last test goes through
 * CallAPI, which picks provider, key and model from a configuration file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "FakeHttpServer.h"
#include "ProviderFixtures.h"
#include "TestEnv.h"
#include "core/Config.h"
#include "providers/OpenAIMessages.h"
#include "providers/PlainCalls.h"
#include "providers/ProviderHttp.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace kestrill {
// GoogleTest finds this by argument-dependent lookup when an expectation fails, which is why it
// stands in the namespace of TPlainReply and not in the unnamed one below. Without it a failed
// comparison could print the reply as raw bytes.
void PrintTo(const TPlainReply& R, std::ostream* AOut) {
  // Indexed by the numeric value of the status, so the names must follow the order of
  // TReplyStatus, and a status added there needs its name here.
  static const char* const kStatus[] = {"NotSent", "Answered", "Failed"};
  *AOut << kStatus[static_cast<int>(R.Status)] << " \"" << R.Text << "\"";
  if (R.Usage.Known) *AOut << " (" << R.Usage.Input << " in/" << R.Usage.Output << " out)";
}
}  // namespace kestrill

namespace {

using TPlainCall = TPlainReply (*)(const TChatHistory&, const std::string&, const std::string&);

// One provider's row: how to call it, what its request must look like, and the exact texts
// expected for each kind of failure. A new provider gets most of its coverage by adding a row.
struct TProvider {
  const char* Name;
  TPlainCall Call;
  const char* EnvVar;  // nullptr: Ollama, whose URL is its key
  // Path and Query are what the server must have seen. For Ollama the path is part of the URL that
  // CallAt passes.
  const char* Path;
  const char* Query;
  // Names are in lower case, as they are looked up in the recorded request. An empty list checks
  // nothing.
  THttpHeaders Headers;
  const char* ReplyBody;  // holds the reply " 답변 \n"
  const char* ErrorText;  // for {"error":{"message":"bad key"}}, a failure
  // Expected when the body is valid JSON but holds neither a reply nor an error. After a failure
  // status the test adds the status to it, as in " (HTTP 500)".
  const char* MissingText;
  // Only the start of a connection failure's text is fixed here, since the rest names the cause.
  const char* TransportPrefix;
};

// The order matters: one test takes rows by number (0 is Gemini, 4 is Ollama) and another pairs
// each row with the expected body at the same index. Gemini's reply has a second part, "ignored",
// to show that only the first text part becomes the answer.
const TProvider kProviders[] = {
    {"gemini",
     CallGeminiAPI,
     "KESTRILL_GEMINI_URL",
     "/v1beta/models/gemini-x:generateContent",
     "key=K-1",
     {{"content-type", "application/json"}},
     R"({"candidates":[{"content":{"parts":[{"text":" 답변 \n"},{"text":"ignored"}]}}]})",
     "오류: 응답을 파싱할 수 없습니다. bad key",
     "오류: 응답을 파싱할 수 없습니다.",
     "통신 에러: "},
    {"openai",
     CallOpenAIAPI,
     "KESTRILL_OPENAI_URL",
     "/v1/chat/completions",
     "",
     {{"authorization", "Bearer K-1"}, {"content-type", "application/json"}},
     R"({"choices":[{"message":{"content":" 답변 \n"}}]})",
     "OpenAI 에러: bad key",
     "오류: 응답을 파싱할 수 없습니다.",
     "네트워크 통신 에러: "},
    {"deepseek",
     CallDeepseekAPI,
     "KESTRILL_DEEPSEEK_URL",
     "/v1/chat/completions",
     "",
     {{"authorization", "Bearer K-1"}, {"content-type", "application/json"}},
     R"({"choices":[{"message":{"content":" 답변 \n"}}]})",
     "Deepseek API 에러: bad key",
     "오류: 응답을 파싱할 수 없습니다.",
     "네트워크 통신 에러: "},
    {"claude",
     CallClaudeAPI,
     "KESTRILL_ANTHROPIC_URL",
     "/v1/messages",
     "",
     {{"x-api-key", "K-1"},
      {"anthropic-version", "2023-06-01"},
      {"content-type", "application/json"}},
     R"({"content":[{"type":"text","text":" 답변 \n"}]})",
     "Claude API 에러: bad key",
     "오류: 응답을 파싱할 수 없습니다.",
     "네트워크 통신 에러: "},
    {"ollama",
     CallOllamaAPI,
     nullptr,
     "/api/chat",
     "",
     {},
     R"({"message":{"role":"assistant","content":" 답변 \n"}})",
     "오류: Ollama 응답에서 텍스트를 찾을 수 없습니다. bad key",
     "오류: Ollama 응답에서 텍스트를 찾을 수 없습니다.",
     "Ollama 통신 에러: "},
};

// Sets status and text only and leaves everything else, Usage included, at its default.
TPlainReply Reply(TReplyStatus AStatus, const std::string& AText) {
  TPlainReply R;
  R.Status = AStatus;
  R.Text = AText;
  return R;
}
TPlainReply Answer(const char* AText) { return Reply(TReplyStatus::Answered, AText); }
TPlainReply Failure(const std::string& AText) { return Reply(TReplyStatus::Failed, AText); }

// Points the provider at ABaseUrl and calls it with key "K-1" and model "gemini-x" etc.
TPlainReply CallAt(const TProvider& P, const std::string& ABaseUrl, const TChatHistory& H) {
  // The variable is still set when this returns, so that the caller can make several calls. The
  // caller has to unset it when it is done with the provider, or later tests would still be sent
  // to a server that is gone.
  if (P.EnvVar) {
    setenv(P.EnvVar, ABaseUrl.c_str(), 1);
    return P.Call(H, "K-1", "gemini-x");
  }
  // Ollama has no key: the full URL, path included, goes where the others take theirs.
  return P.Call(H, ABaseUrl + "/api/chat", "gemini-x");
}

}  // namespace

// Takes each provider through one success and the ways a reply can fail, then through a refused
// connection.
TEST(PlainCalls, RequestLineAndHeadersAndEveryOutcome) {
  TChatHistory H{CreateChatMessage("user", "안녕")};
  for (const TProvider& P : kProviders) {
    SCOPED_TRACE(P.Name);
    TFakeHttpServer Server;
    // Each call below uses up one of these replies, in this order. Adding, dropping or moving one
    // shifts the expectations of every call after it.
    Server.Enqueue({200, P.ReplyBody});
    Server.Enqueue({401, R"({"error":{"message":"bad key"}})"});
    Server.Enqueue({502, "<html><body>Bad Gateway</body></html>", "text/html"});
    Server.Enqueue({200, R"({"unexpected":true})"});
    Server.Enqueue({500, R"({"unexpected":true})"});
    Server.Enqueue({503, ""});
    Server.Enqueue({200, ""});
    // The queued text is " 답변 \n", so this also shows that blanks around the answer are trimmed.
    EXPECT_EQ(CallAt(P, Server.BaseUrl(), H), Answer("답변"));
    // Has to be read before the next call, whose request would take its place.
    TRecordedRequest R = Server.LastRequest();
    EXPECT_EQ(R.Method, "POST");
    EXPECT_EQ(R.Path, P.Path);
    EXPECT_EQ(R.Query, P.Query);
    // Only the listed headers are compared; others may be present.
    for (const auto& [Name, Value] : P.Headers) EXPECT_EQ(R.Header(Name), Value) << Name;
    // The three bytes are the UTF-8 byte order mark, which many JSON parsers refuse at the start
    // of a body.
    EXPECT_EQ(R.Body.substr(0, 3) == "\xEF\xBB\xBF", false);

    // Every other outcome is a failure: shown, never taken for the model's words.
    EXPECT_EQ(CallAt(P, Server.BaseUrl(), H), Failure(P.ErrorText));
    // A body that came but cannot be read says so, with its status and start (never "nothing
    // came"); a failure status is named wherever the body does not say what went wrong.
    EXPECT_EQ(CallAt(P, Server.BaseUrl(), H),
              Failure("오류: 응답을 읽을 수 없습니다(JSON이 아니거나 너무 깊게 중첩되어 있습니다) "
                      "(HTTP 502). 응답 앞부분: <html><body>Bad Gateway</body></html>"));
    // This reply and the next have the same body and differ only in status: 200 gives the bare
    // text, 500 gives the text with its status added.
    EXPECT_EQ(CallAt(P, Server.BaseUrl(), H), Failure(P.MissingText));
    EXPECT_EQ(CallAt(P, Server.BaseUrl(), H), Failure(P.MissingText + std::string(" (HTTP 500)")));
    // An empty body has two wordings: with a failure status the status is named, with 200 the text
    // only says that no response was received.
    EXPECT_EQ(CallAt(P, Server.BaseUrl(), H), Failure("오류: 서버가 빈 응답을 보냈습니다 (HTTP 503)."));
    EXPECT_EQ(CallAt(P, Server.BaseUrl(), H), Failure("오류: 응답을 받지 못했습니다."));

    // Nothing listens on that port, so the call fails before there is any HTTP status. The queue
    // is used up by now and plays no part.
    TPlainReply Refused = CallAt(P, "http://127.0.0.1:" + std::to_string(UnusedLocalPort()), H);
    EXPECT_EQ(Refused.Status, TReplyStatus::Failed);
    // Searching backwards from position 0 can only match at the very start, so this means "begins
    // with". The size check after it makes sure that a cause follows the prefix.
    EXPECT_EQ(Refused.Text.rfind(P.TransportPrefix, 0), 0u) << Refused.Text;
    EXPECT_GT(Refused.Text.size(), std::string(P.TransportPrefix).size());
    if (P.EnvVar) unsetenv(P.EnvVar);
  }
  // Ollama runs on the user's own machine, so its connection failure ends with a hint to check
  // that it is running.
  std::string Ollama =
      CallOllamaAPI(H, "http://127.0.0.1:" + std::to_string(UnusedLocalPort()), "m").Text;
  const std::string Hint = "\r\nOllama가 실행 중인지 확인하세요.";
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap round and
  // substr would throw.
  ASSERT_GT(Ollama.size(), Hint.size());
  EXPECT_EQ(Ollama.substr(Ollama.size() - Hint.size()), Hint);

  // Ollama's own error form is a text.
  TFakeHttpServer Server;
  Server.SetDefault({404, R"({"error":"model \"m\" not found, try pulling it first"})"});
  // The message is taken from "error" directly, not from "error.message" as above. The 404 is not
  // named, because the body already says what went wrong.
  EXPECT_EQ(CallOllamaAPI(H, Server.BaseUrl() + "/api/chat", "m"),
            Failure("오류: Ollama 응답에서 텍스트를 찾을 수 없습니다. model \"m\" not found, try "
                    "pulling it first"));
}

// Separates replies that cannot be understood from those that are merely empty or carry extra
// blocks, one provider call per case.
TEST(PlainCalls, AMalformedReplySaysItCouldNotBeReadWithItsStart) {
  const TProvider& Gemini = kProviders[0];
  const TProvider& OpenAI = kProviders[1];
  const TProvider& Deepseek = kProviders[2];
  const TProvider& Claude = kProviders[3];
  const TProvider& Ollama = kProviders[4];
  const std::string Unreadable = "오류: 응답을 읽을 수 없습니다: ";
  // A long body is shown by its first 120 characters, its line breaks as spaces.
  const std::string Long = "{\n\"choices\":[{\"message\":{\"content\":null}}],\"pad\":\"" +
                           std::string(200, 'x') + "\"}";
  // Worked out: the part before the x's is 50 characters once the line break has become a space,
  // so 70 of the 200 x's fit into 120, and the ellipsis marks the cut.
  const std::string LongStart =
      "{ \"choices\":[{\"message\":{\"content\":null}}],\"pad\":\"" + std::string(70, 'x') + "…";
  // Provider refers to a row of the static table, so the cases copy nothing of it.
  struct TCase {
    const char* Name;
    const TProvider& Provider;
    std::string Body;
    TPlainReply Expected;  // Failure(""): Unreadable and the body, whole when short
  };
  // A value of the wrong type where the answer or its "thought" mark belongs makes the whole reply
  // unreadable, even when a good part came first; a null "thought" counts as absent. Claude's
  // thinking blocks are passed over whatever their shape, and when nothing else is there the text
  // is reported missing. DeepSeek's blank content is an empty answer on its own, but a failure
  // next to tool calls, which a plain call cannot carry out.
  const TCase Cases[] = {
      {"gemini thought as a text", Gemini,
       R"({"candidates":[{"content":{"parts":[{"text":"생각 중","thought":"yes"}]}}]})",
       Failure("")},
      {"gemini thought as a text after the answer", Gemini,
       R"({"candidates":[{"content":{"parts":[{"text":"답"},{"text":"생각","thought":1}]}}]})",
       Failure("")},
      {"gemini null text", Gemini, R"({"candidates":[{"content":{"parts":[{"text":null}]}}]})",
       Failure("")},
      {"gemini thought null is no claim", Gemini,
       R"({"candidates":[{"content":{"parts":[{"text":"답","thought":null}]}}]})", Answer("답")},
      {"openai null content with tool calls", OpenAI,
       R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{}"}}]}}]})",
       Failure("")},
      {"openai null content with a refusal", OpenAI,
       R"({"choices":[{"message":{"content":null,"refusal":"할 수 없습니다"}}]})", Failure("")},
      {"deepseek empty content with tool calls", Deepseek,
       R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"c","function":{"name":"f"}}]}}]})",
       Failure("")},
      {"deepseek empty content alone is an empty answer", Deepseek,
       R"({"choices":[{"message":{"content":" "}}]})", Answer("")},
      {"claude thinking as a list, then the answer", Claude,
       R"({"content":[{"type":"thinking","thinking":["a","b"]},{"type":"text","text":" 답 "}]})",
       Answer("답")},
      {"claude thinking, then the answer", Claude,
       R"({"content":[{"type":"thinking","thinking":"음","signature":"s"},{"type":"text","text":"답"}]})",
       Answer("답")},
      {"claude null text", Claude, R"({"content":[{"type":"text","text":null}]})", Failure("")},
      {"claude thinking alone", Claude, R"({"content":[{"type":"thinking","thinking":{}}]})",
       Failure("오류: 응답을 파싱할 수 없습니다.")},
      {"ollama null content", Ollama, R"({"message":{"role":"assistant","content":null}})",
       Failure("")},
      {"a long body", OpenAI, Long, Failure(Unreadable + LongStart)},
  };
  const TChatHistory H{CreateChatMessage("user", "안녕")};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFakeHttpServer Server;
    Server.Enqueue({200, C.Body});
    TPlainReply Expected = C.Expected;
    // An empty failure text stands for the common case and is filled in here from the body, so
    // that the table need not repeat each body.
    if (Expected.Status == TReplyStatus::Failed && Expected.Text.empty()) {
      // The limit is in characters and size() counts bytes, but a body of at most 120 bytes has at
      // most 120 characters too, so it must be shown uncut. A longer case has to spell out its
      // text, as the last one does.
      ASSERT_LE(C.Body.size(), 120u);
      Expected.Text = Unreadable + C.Body;
    }
    TPlainReply Got = CallAt(C.Provider, Server.BaseUrl(), H);
    // Only status and text are under test here, so token counts are left out of the comparison.
    Got.Usage = {};
    EXPECT_EQ(Got, Expected);
    if (C.Provider.EnvVar) unsetenv(C.Provider.EnvVar);
  }
}

// A blocked question comes back with status 200 and no candidates, so without its own handling it
// would look like a reply whose text is missing. The second reply adds a message, which follows
// the reason after a comma.
TEST(PlainCalls, ABlockedQuestionSaysSoWithItsReason) {
  TFakeHttpServer Server;
  Server.Enqueue({200, R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})"});
  Server.Enqueue(
      {200, R"({"promptFeedback":{"blockReason":"OTHER","blockReasonMessage":"정책 위반"}})"});
  setenv("KESTRILL_GEMINI_URL", Server.BaseUrl().c_str(), 1);
  const TChatHistory H{CreateChatMessage("user", "x")};
  EXPECT_EQ(CallGeminiAPI(H, "k", "m"),
            Failure("오류: Gemini가 이 질문을 차단했습니다 (차단 사유: PROHIBITED_CONTENT)."));
  EXPECT_EQ(CallGeminiAPI(H, "k", "m"),
            Failure("오류: Gemini가 이 질문을 차단했습니다 (차단 사유: OTHER, 정책 위반)."));
  unsetenv("KESTRILL_GEMINI_URL");
}

// Lowers the second limit to one second, so that waiting on a listener that does not answer ends
// soon.
TEST(PlainCalls, TimeOutIsATransportFailure) {
  SetProviderTimeouts(std::chrono::milliseconds(60000), std::chrono::milliseconds(1000));
  TSilentListener Silent;
  setenv("KESTRILL_OPENAI_URL", Silent.BaseUrl().c_str(), 1);
  std::string R = CallOpenAIAPI({CreateChatMessage("user", "x")}, "k", "m").Text;
  unsetenv("KESTRILL_OPENAI_URL");
  // The limits are not tied to one call: left at one second, they would also hold for later tests
  // in the same process.
  SetProviderTimeouts(std::chrono::milliseconds(60000), std::chrono::milliseconds(300000));
  EXPECT_EQ(R.rfind("네트워크 통신 에러: ", 0), 0u) << R;
  // The prefix is the same for every transport failure, so this is what tells a timeout from, say,
  // a refused connection.
  EXPECT_NE(R.find("Timeout"), std::string::npos) << R;
}

// Sends one conversation with an image, a PDF and a CSV file to each provider and compares the
// complete request body.
TEST(PlainCalls, AttachmentsReachEachProviderInItsOwnForm) {
  TAttachmentFiles F;
  TChatHistory H = AttachmentConversation(F);
  // Requests are built from the bytes read at send time: the files may be gone since.
  std::filesystem::remove_all(F.Folder);
  // Maps the $ names in the expected bodies to their contents. The three added here are the text
  // blocks that stand in for an attachment where a provider cannot take the file itself.
  auto V = StandardValues(F);
  V["$NOIMG"] =
      "=== [첨부 이미지: a.png] ===\r\n(이 모델에는 이미지를 보낼 수 없어 빠졌습니다.)\r\n";
  V["$PDFBLOCK"] = "=== [첨부문서: r.pdf] ===\r\n" + F.PdfText + "\r\n";
  V["$CSVBLOCK"] = "=== [첨부문서: report.csv] ===\r\n" + F.CsvText + "\r\n";
  // In the order of kProviders. Bodies are compared as text, so the order of members and parts
  // counts: Claude gets attachments before the question, the others after it. For the PDF sent
  // without a question, OpenAI and DeepSeek keep an empty text part, while Gemini, Claude and
  // Ollama get the attachment alone. The blanks in the earlier assistant message stay, unlike
  // those of a fresh reply.
  const std::string Expected[] = {
      // Gemini reads images, PDFs and text files itself.
      ExpectedBody(R"({"contents":[
        {"role":"user","parts":[{"text":"see"},{"inline_data":{"mime_type":"image/png","data":"$PNG"}}]},
        {"role":"model","parts":[{"text":"  보았습니다  "}]},
        {"role":"user","parts":[{"inline_data":{"mime_type":"application/pdf","data":"$PDF"}}]},
        {"role":"user","parts":[{"text":"표 요약"},{"inline_data":{"mime_type":"text/csv","data":"$CSV"}}]}],
        "tools":[{"googleSearch":{}}]})",
                   V),
      // OpenAI: an image URL, a PDF as a file part, other documents as their text.
      ExpectedBody(R"({"model":"gemini-x","messages":[
        {"role":"user","content":[{"type":"text","text":"see"},{"type":"image_url","image_url":{"url":"data:image/png;base64,$PNG"}}]},
        {"role":"assistant","content":"  보았습니다  "},
        {"role":"user","content":[{"type":"text","text":""},{"type":"file","file":{"filename":"r.pdf","file_data":"data:application/pdf;base64,$PDF"}}]},
        {"role":"user","content":[{"type":"text","text":"표 요약"},{"type":"text","text":"$CSVBLOCK"}]}]})",
                   V),
      // DeepSeek takes text parts only: the PDF's text, and a word about the image.
      ExpectedBody(R"({"model":"gemini-x","messages":[
        {"role":"user","content":[{"type":"text","text":"see"},{"type":"text","text":"$NOIMG"}]},
        {"role":"assistant","content":"  보았습니다  "},
        {"role":"user","content":[{"type":"text","text":""},{"type":"text","text":"$PDFBLOCK"}]},
        {"role":"user","content":[{"type":"text","text":"표 요약"},{"type":"text","text":"$CSVBLOCK"}]}]})",
                   V),
      ExpectedBody(R"({"model":"gemini-x","max_tokens":4096,"messages":[
        {"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"$PNG"}},{"type":"text","text":"see"}]},
        {"role":"assistant","content":"  보았습니다  "},
        {"role":"user","content":[{"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"$PDF"}}]},
        {"role":"user","content":[{"type":"text","text":"$CSVBLOCK"},{"type":"text","text":"표 요약"}]}]})",
                   V),
      // Ollama: one string per message.
      ExpectedBody(R"({"model":"gemini-x","stream":false,"messages":[
        {"role":"user","content":"see\r\n\r\n$NOIMG"},{"role":"assistant","content":"  보았습니다  "},
        {"role":"user","content":"$PDFBLOCK"},{"role":"user","content":"표 요약\r\n\r\n$CSVBLOCK"}]})",
                   V),
  };
  // Expected needs an entry for each row of kProviders, or this reads past its end.
  for (std::size_t I = 0; I < std::size(kProviders); ++I) {
    SCOPED_TRACE(kProviders[I].Name);
    TFakeHttpServer Server;
    Server.SetDefault({200, kProviders[I].ReplyBody});
    EXPECT_EQ(CallAt(kProviders[I], Server.BaseUrl(), H), Answer("답변"));
    EXPECT_EQ(Server.LastRequest().Body, Expected[I]);
    if (kProviders[I].EnvVar) unsetenv(kProviders[I].EnvVar);
  }
}

// The agent run leaves tool requests and results in the history, with roles that a plain call
// cannot pass on as they are.
TEST(PlainCalls, ChatbotAfterAnAgentRunSendsRolesTheApisAccept) {
  TAttachmentFiles F;
  TChatHistory H =
      AgentRunConversation(F);  // user, model, user+csv, assistant, 2 × (request, result)
  TFakeHttpServer Server;
  // One body serves both calls: Claude's reader finds "content" and Gemini's finds "candidates".
  Server.SetDefault(
      {200,
       R"({"content":[{"type":"text","text":"ok"}],"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"});
  setenv("KESTRILL_ANTHROPIC_URL", Server.BaseUrl().c_str(), 1);
  setenv("KESTRILL_GEMINI_URL", Server.BaseUrl().c_str(), 1);
  auto Roles = [](const TJson& AList) {
    std::vector<std::string> Out;
    for (const auto& E : AList) Out.push_back(E["role"]);
    return Out;
  };
  EXPECT_EQ(CallClaudeAPI(H, "k", "claude-x"), Answer("ok"));
  auto Claude = TJson::parse(Server.LastRequest().Body)["messages"];
  // Eight messages become six: the two tool requests have no text and are dropped, and their
  // results go as user turns. Neighbouring user turns are not merged, so the results are at 4 and
  // 5.
  EXPECT_EQ(Roles(Claude),
            (std::vector<std::string>{"user", "assistant", "user", "assistant", "user", "user"}));
  EXPECT_EQ(Claude[4]["content"], R"({"price": 80500})");
  EXPECT_EQ(Claude[5]["content"], "재무 정보");

  EXPECT_EQ(CallGeminiAPI(H, "k", "gemini-x"), Answer("ok"));
  auto Gemini = TJson::parse(Server.LastRequest().Body)["contents"];
  EXPECT_EQ(Roles(Gemini),
            (std::vector<std::string>{"user", "model", "user", "model", "user", "user"}));
  // A dropped tool request must not leave behind an entry without parts.
  for (const auto& E : Gemini) EXPECT_FALSE(E["parts"].empty());
  unsetenv("KESTRILL_ANTHROPIC_URL");
  unsetenv("KESTRILL_GEMINI_URL");
}

// A chatbot request offers no tools. OpenAI's and DeepSeek's documentation describe tool_calls
// and tool messages only in requests that offer the tools (and DeepSeek's thinking mode asks for
// reasoning_content on every call it finds), Claude refuses tool blocks without tools: so the
// earlier tool exchange goes as the text chatbot mode shows, results as the user's turn, calls
// without text left out, as Claude, Gemini and Ollama get it.
TEST(PlainCalls, ChatbotAfterAnAgentRunSendsTheToolExchangeAsText) {
  TAttachmentFiles F;
  const TChatHistory H = AgentRunConversation(F);
  // The two rounds stand for the two users of this message format. SendReasoning is on in the
  // second, and still no reasoning_content may appear, because the messages it would belong to are
  // sent as plain text or not at all.
  for (bool DeepSeek : {false, true}) {
    TRequestBody Body;
    TMessageListOptions Options;
    Options.SendReasoning = DeepSeek;
    Options.TextOnly = DeepSeek;
    // The builder is given the same Body that then serializes its result, so each round uses one
    // of its own for both steps.
    const TJson Doc = TJson::parse(Body.Serialize(BuildOpenAIPlainRequest(H, "m", Options, Body)));
    std::vector<std::string> Roles;
    for (const TJson& M : Doc["messages"]) {
      Roles.push_back(M["role"]);
      for (const char* Member : {"tool_calls", "tool_call_id", "reasoning_content"})
        EXPECT_FALSE(M.contains(Member)) << M.dump();
    }
    EXPECT_EQ(Roles,
              (std::vector<std::string>{"user", "assistant", "user", "assistant", "user", "user"}));
    EXPECT_EQ(Doc["messages"][4]["content"], R"({"price": 80500})");
    EXPECT_EQ(Doc["messages"][5]["content"], "재무 정보");
    EXPECT_FALSE(Doc.contains("tools"));
  }
}

// Covers the choice of provider by index, and where key, URL and model come from. The file is new,
// so every setting starts out unset.
TEST(CallAPI, PicksTheProviderAndItsSettings) {
  std::string Dir = MakeTempFolder();
  TConfig Config(Dir + "/Kestrill.Ini");
  TChatHistory H{CreateChatMessage("user", "hi")};
  TFakeHttpServer Server;
  // Each provider's reader finds a different text in this one body, so the answer itself tells
  // which provider was called.
  Server.SetDefault(
      {200,
       R"({"choices":[{"message":{"content":"openai"}}],"content":[{"type":"text","text":"claude"}],"message":{"content":"ollama"}})"});
  setenv("KESTRILL_OPENAI_URL", Server.BaseUrl().c_str(), 1);
  setenv("KESTRILL_ANTHROPIC_URL", Server.BaseUrl().c_str(), 1);

  // Empty keys and an unknown index make no request at all.
  for (int Index : {0, 1, 2, 3, 4, 5, -1})
    EXPECT_EQ(CallAPI(Index, Config, H), TPlainReply{}) << Index;  // not sent
  // Has to be checked before the first key is written, since the calls below do reach the server.
  EXPECT_EQ(Server.RequestCount(), 0u);

  Config.Write(keys::OpenAIKey, "sk-1");
  // These indexes are CallAPI's own and do not follow kProviders: 2 is Claude here, while row 2 of
  // the table is DeepSeek.
  EXPECT_EQ(CallAPI(1, Config, H), Answer("openai"));
  // No model has been written, so this is the default that goes with the key alone.
  EXPECT_EQ(TJson::parse(Server.LastRequest().Body)["model"], "gpt-5-nano");
  EXPECT_EQ(Server.LastRequest().Header("authorization"), "Bearer sk-1");

  Config.Write(keys::ClaudeKey, "ck");
  EXPECT_EQ(CallAPI(2, Config, H), Answer("claude"));
  EXPECT_EQ(TJson::parse(Server.LastRequest().Body)["model"], "claude-sonnet-4-6");
  Config.Write(keys::ClaudeModel, "claude-opus-x");  // read again at every call
  CallAPI(2, Config, H);
  EXPECT_EQ(TJson::parse(Server.LastRequest().Body)["model"], "claude-opus-x");

  // For Ollama the URL is the setting that lets the call go out. It is used as written, path
  // included, which the check of the path confirms.
  Config.Write(keys::OllamaURL, Server.BaseUrl() + "/api/chat");
  EXPECT_EQ(CallAPI(4, Config, H), Answer("ollama"));
  EXPECT_EQ(Server.LastRequest().Path, "/api/chat");
  EXPECT_EQ(TJson::parse(Server.LastRequest().Body)["model"], "gemma4:26b");
  unsetenv("KESTRILL_OPENAI_URL");
  unsetenv("KESTRILL_ANTHROPIC_URL");
}
