// The window protocol's two halves as data: the page's messages checked against their table,
// and the view bridge's scripts turned into the calls the page runs.
#include <gtest/gtest.h>

#include "RecordingView.h"
#include "server/HttpRules.h"
#include "server/PageProtocol.h"
#include "server/ScriptCalls.h"
#include "server/ServedWindow.h"
#include "view/ViewBridge.h"

using namespace kestrill;
using json = nlohmann::json;
using kestrill::testing::TRecordingView;

namespace {

TEST(PageProtocolTest, AMessageOfUnknownTypeOrShapeIsRefusedWithItsReason) {
  // Each row is one raw message and the code it must be refused with. The outcome shows the order
  // of the checks as well as the checks themselves.
  struct TCase {
    const char* Text;
    const char* Code;  // "" when the message passes
  };
  // An id may be a number or a string, but not an object. Type names are case-sensitive, provider
  // 4 passes where 5 does not, and a field outside the table is refused. The last row is nested
  // too deeply and counts as malformed, not as a bad field, although x is no field of that message
  // either.
  const TCase Cases[] = {
      {R"({"v":1,"type":"btnSendClick","id":3,"prompt":"안녕"})", ""},
      {R"({"v":1,"type":"btnSendClick","id":"a","prompt":"x","provider":4,"mode":0})", ""},
      {R"({"v":1,"type":"StopCommand","id":1})", ""},
      {R"({"v":1,"type":"dialogAnswer","id":1,"dialog":2,"ok":true,"consent":"always"})", ""},
      {R"(not json)", "malformed"},
      {R"([1,2])", "malformed"},
      {R"({"v":1,"type":"StopCommand"})", "malformed"},
      {R"({"v":1,"type":"StopCommand","id":{"x":1}})", "malformed"},
      {R"({"v":2,"type":"StopCommand","id":1})", "version"},
      {R"({"type":"StopCommand","id":1})", "version"},
      {R"({"v":1,"id":1})", "malformed"},
      {R"({"v":1,"type":"eval","id":1})", "unknown-type"},
      {R"({"v":1,"type":"stopcommand","id":1})", "unknown-type"},
      {R"({"v":1,"type":"btnSendClick","id":1})", "bad-field"},
      {R"({"v":1,"type":"btnSendClick","id":1,"prompt":7})", "bad-field"},
      {R"({"v":1,"type":"btnSendClick","id":1,"prompt":"x","provider":5})", "bad-field"},
      {R"({"v":1,"type":"btnSendClick","id":1,"prompt":"x","script":"alert"})", "bad-field"},
      {R"({"v":1,"type":"setMode","id":1,"index":-1})", "bad-field"},
      {R"({"v":1,"type":"dialogAnswer","id":1,"dialog":0,"ok":true})", "bad-field"},
      {R"({"v":1,"type":"dialogAnswer","id":1,"dialog":1,"ok":true,"consent":"all"})", "bad-field"},
      {R"({"v":1,"type":"StopCommand","id":1,"x":[[[[[[1]]]]]]})", "malformed"},
  };
  for (const TCase& C : Cases) {
    const auto Read = ReadPageMessage(C.Text);
    if (*C.Code == 0) {
      EXPECT_TRUE(std::holds_alternative<TPageMessage>(Read)) << C.Text;
      continue;
    }
    // This must be fatal, as std::get on the other alternative would throw.
    ASSERT_TRUE(std::holds_alternative<TProtocolError>(Read)) << C.Text;
    const TProtocolError& E = std::get<TProtocolError>(Read);
    EXPECT_EQ(E.Code, C.Code) << C.Text;
    // The reply is parsed back, so the test checks what the page would read and not how the text
    // is laid out.
    const json Reply = json::parse(ErrorReply(E));
    EXPECT_EQ(Reply["type"], "error");
    EXPECT_EQ(Reply["v"], kProtocolVersion);
    EXPECT_EQ(Reply["code"], C.Code);
  }
  // The reply carries the message's id, so the page knows which one was refused.
  const auto Read = ReadPageMessage(R"({"v":1,"type":"nope","id":42})");
  EXPECT_EQ(json::parse(ErrorReply(std::get<TProtocolError>(Read)))["id"], 42);
}

// The scripts the bridge really makes, read back into calls.
TEST(ScriptCallsTest, TheBridgeScriptsBecomeThePageCallsTheyMake) {
  // The view keeps each script instead of running it, so the parser is tested on what the bridge
  // produces. The last two scripts are written by hand to add arrays, single quotes and numbers.
  TRecordingView View;
  AddMessageToWeb(View, "1+1=2 \"따옴표\"\n둘째 줄", "", true, "ab-12");
  View.ShowAnswerInfo("ab-12", "gpt · \\ / \t");
  View.ShowSources("ab-12", R"([{"tool":"t"}])");
  View.EvaluateJavaScript(kClearPageScript);
  View.EvaluateJavaScript(kShowLoadingScript);
  View.EvaluateJavaScript("appendChart(\"\", \"[1,2,3]\", [10, 20.5, -3e2]);");
  View.EvaluateJavaScript("appendImageMessage('user', 'image/png', 'iVBORw0=');");
  // Scripts and Expected are walked with one index, so a different count must stop the test here.
  ASSERT_EQ(View.Scripts.size(), 7u);
  // The flag and id come before the text, which is form-encoded: a space becomes +, and a real +
  // becomes %2B, so "1+1=2" is sent as 1%2B1%3D2.
  const char* Expected[] = {
      R"([{"fn":"appendChat","args":[true,"ab-12","1%2B1%3D2+%22%EB%94%B0%EC%98%B4%ED%91%9C%22%0A%EB%91%98%EC%A7%B8+%EC%A4%84"]}])",
      R"([{"fn":"setAnswerInfo","args":["ab-12","gpt · \\ / \t"]}])",
      R"([{"fn":"appendSources","args":["ab-12","[{\"tool\":\"t\"}]"]}])",
      R"([{"fn":"clearChat","args":[]}])",
      R"([{"fn":"showLoading","args":[]}])",
      R"([{"fn":"appendChart","args":["","[1,2,3]",[10,20.5,-300.0]]}])",
      R"([{"fn":"appendImageMessage","args":["user","image/png","iVBORw0="]}])",
  };
  for (std::size_t I = 0; I < View.Scripts.size(); ++I) {
    const auto Calls = ScriptCalls(View.Scripts[I]);
    ASSERT_TRUE(Calls) << View.Scripts[I];
    // Both sides are parsed again, so only the values count and not the spacing or key order. The
    // number -3e2 must come out as -300.
    EXPECT_EQ(json::parse(Calls->dump()), json::parse(Expected[I])) << View.Scripts[I];
  }
  // A replay is its calls, between the page's own replay brackets.
  const auto Replay = ScriptCalls(ReplayScript({View.Scripts[0], View.Scripts[4]}));
  ASSERT_TRUE(Replay);
  std::vector<std::string> Names;
  for (const auto& C : *Replay) Names.push_back(C["fn"]);
  EXPECT_EQ(Names,
            (std::vector<std::string>{"beginReplay", "appendChat", "showLoading", "endReplay"}));
}

TEST(ScriptCallsTest, WhatIsNoPlainCallIsNotSent) {
  // Arguments must be literals, so names, nested calls, operators and assignments are refused. So
  // are an open string, a trailing comma, a function name starting with a digit, empty text and
  // ten arrays inside each other. A script is refused whole: "a(1) + b()" does not yield its first
  // call.
  for (const char* Script :
       {"alert(document.cookie)", "a(1) + b()", "x = 1;", "f(g())", "f(\"open", "f(1,)", "1f()", "",
        "f(window)", "f([1,[2,[3,[4,[5,[6,[7,[8,[9,[10]]]]]]]]]])"})
    EXPECT_FALSE(ScriptCalls(Script)) << Script;
}

TEST(HttpRulesTest, HostOriginAndCookieAreMatchedExactly) {
  EXPECT_TRUE(HostAllowed("127.0.0.1:5000", 5000));
  EXPECT_TRUE(HostAllowed("localhost:5000", 5000));
  // Near misses of the right value: 50000 begins with 5000, and the .evil name begins with the
  // whole allowed host. A match by prefix or suffix would let some of these pass.
  for (const char* Host : {"127.0.0.1:50000", "127.0.0.1", "LOCALHOST:5000", "127.0.0.2:5000",
                           "evil.localhost:5000", "127.0.0.1:5000.evil", "[::1]:5000", ""})
    EXPECT_FALSE(HostAllowed(Host, 5000)) << Host;
  EXPECT_TRUE(OriginAllowed("http://127.0.0.1:5000", 5000));
  for (const char* Origin : {"http://127.0.0.1:5001", "https://127.0.0.1:5000", "null",
                             "http://127.0.0.1:5000/", "file://", ""})
    EXPECT_FALSE(OriginAllowed(Origin, 5000)) << Origin;
  EXPECT_EQ(CookieValue("a=1; kestrill-5000=s3; b=2", "kestrill-5000"), "s3");
  // The cookie's name must match as a whole, so neither a letter in front nor a longer port number
  // counts.
  EXPECT_EQ(CookieValue("xkestrill-5000=s3", "kestrill-5000"), std::nullopt);
  EXPECT_EQ(CookieValue("kestrill-50000=s3", "kestrill-5000"), std::nullopt);
  EXPECT_EQ(OpenToken("/open?t=abc"), "abc");
  // A second t makes the address ambiguous, so it gives no token at all rather than the first or
  // last one.
  EXPECT_EQ(OpenToken("/open?t=abc&t=def"), std::nullopt);
  EXPECT_EQ(OpenToken("/open/?t=abc"), std::nullopt);
}

TEST(HttpRulesTest, TheServedPageKeepsItsPolicyAndMayTalkOnlyToItsServer) {
  const std::string& Page = ServedPageHtml();
  const std::string& Policy = ServedPagePolicy();
  EXPECT_NE(Policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(Policy.find("connect-src 'self'"), std::string::npos);
  // Browsers heed the first of two directives with the same name, so a 'none' left in front of
  // 'self' would cut the page off from its own server.
  EXPECT_EQ(Policy.find("connect-src 'none'"), std::string::npos);
  EXPECT_EQ(Policy.find("unsafe-eval"), std::string::npos);
  // Browsers honour frame-ancestors only in a response header and ignore it in a meta tag, so it
  // has to be part of this policy.
  EXPECT_TRUE(Policy.ends_with("; frame-ancestors 'none'"));
  EXPECT_NE(Page.find("served-prompt"), std::string::npos);
  EXPECT_TRUE(json::parse(ServedLibrariesJson()).is_object());
}

TEST(UploadNameTest, AnUploadKeepsItsNameButNoPath) {
  // Folders are cut off with either kind of slash, then characters such as < > : and line breaks
  // are dropped, as are a dot and space at the end. A name with nothing left becomes 첨부.
  const std::pair<const char*, const char*> Cases[] = {
      {"보고서.pdf", "보고서.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\x\\a.png", "a.png"},
      {"a<b>:\"|?*.txt", "ab.txt"},
      {"..", "첨부"},
      {"", "첨부"},
      {"name. ", "name"},
      {"a\nb\r.txt", "ab.txt"},
  };
  for (auto [In, Out] : Cases) EXPECT_EQ(UploadFileName(In), Out) << In;
  EXPECT_EQ(UploadFileName(std::string(300, 'a')).size(), 200u);
  // A Korean name cut at 200 bytes keeps whole characters.
  const std::string Long =
      UploadFileName(std::string(99, 'a') + std::string(50, '\0') +
                     "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아");
  EXPECT_LE(Long.size(), 200u);
  // The JSON parser throws on broken UTF-8 and on raw control characters, so this fails for a
  // split syllable or a NUL left in the name.
  EXPECT_EQ(json::parse("\"" + Long + "\"").get<std::string>(), Long);
}

}  // namespace
