// The line protocol of the 32-bit broker helper: values keep their kind both ways, and whatever a
// line holds, the helper answers with an error reply instead of failing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/BrokerProtocol.h"

namespace kestrill {
namespace {

// Exact equality for round trips. The kind is compared before the value, so an int32 zero and an
// int64 zero count as different. Doubles get their own rule because plain == is wrong both ways
// here: it calls NaN unequal to itself, and it calls 0.0 and -0.0 equal, which would hide a lost
// sign.
bool SameValue(const TAutoValue& A, const TAutoValue& B) {
  if (A.index() != B.index()) return false;
  if (auto* X = std::get_if<double>(&A)) {
    // The index check above guarantees that B holds a double too; without it std::get would throw
    // std::bad_variant_access.
    const double Y = std::get<double>(B);
    return (std::isnan(*X) && std::isnan(Y)) ||
           (*X == Y && std::signbit(*X) == std::signbit(Y));
  }
  return A == B;
}

// Holds the edges of each kind rather than typical values: both ends of the integer ranges, the
// doubles JSON has no literal for, and text with quotes, control characters and non-ASCII letters.
// The closing NUL is appended as a counted string, because building a std::string from a literal
// stops at the first NUL.
const std::vector<TAutoValue>& EveryKind() {
  static const std::vector<TAutoValue> Values = {
      std::monostate{},
      true,
      false,
      std::int32_t{0},
      std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max(),
      std::int64_t{0},
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      1.5,
      -0.0,
      1e308,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      u'0',
      char16_t{0},
      char16_t{0xFFFF},
      std::string(),
      std::string("삼성전자"),
      std::string("quote \" backslash \\ line\r\n tab\t nul") + std::string(1, '\0'),
  };
  return Values;
}

// Sends each value through both directions, since requests and replies have separate encode and
// parse functions. In the request the value is the second argument, behind a fixed int32, so
// swapped or dropped arguments show up as well.
TEST(BrokerProtocol, EveryKindKeepsItsKindThroughRequestAndReply) {
  for (const TAutoValue& V : EveryKind()) {
    SCOPED_TRACE(EncodeBrokerReply({7, true, 0, V, ""}));
    TBrokerRequest Request{42, TBrokerOp::Call, "", 3, "SetInputValue", {std::int32_t{0}, V}};
    const TBrokerRequest Back = ParseBrokerRequest(EncodeBrokerRequest(Request));
    EXPECT_EQ(Back.Id, 42);
    EXPECT_EQ(Back.Op, TBrokerOp::Call);
    EXPECT_EQ(Back.Handle, 3u);
    EXPECT_EQ(Back.Member, "SetInputValue");
    // ASSERT rather than EXPECT, because Args[1] on the next line would be read out of bounds if
    // an argument had been lost.
    ASSERT_EQ(Back.Args.size(), 2u);
    EXPECT_TRUE(SameValue(Back.Args[1], V));

    const TBrokerReply Reply = ParseBrokerReply(EncodeBrokerReply({7, true, 0, V, ""}));
    EXPECT_EQ(Reply.Id, 7);
    EXPECT_TRUE(Reply.Ok);
    EXPECT_TRUE(SameValue(Reply.Value, V));
  }
}

// Pins the text itself, which a round trip cannot do: encoder and parser could change together and
// still agree. Strings are compared whole, so key order and the leaving out of unused fields are
// part of the contract.
TEST(BrokerProtocol, WireFormOfValuesAndRequests) {
  struct TCase {
    TBrokerRequest Request;
    const char* Line;
  };
  // Each value is an object whose single key names its kind, except the empty value, which is a
  // bare null. A character travels as its code unit, so u'0' becomes {"c":48} and cannot be
  // mistaken for the number 0 or the text "0".
  const TCase Cases[] = {
      {{1, TBrokerOp::Create, "CpUtil.CpCybos", 0, "", {}},
       R"({"id":1,"op":"create","progId":"CpUtil.CpCybos"})"},
      {{2, TBrokerOp::Call, "", 5, "SetInputValue", {std::int32_t{0}, std::string("A005930")}},
       R"({"id":2,"op":"call","handle":5,"member":"SetInputValue","args":[{"i4":0},{"s":"A005930"}]})"},
      {{3, TBrokerOp::Call, "", 5, "M", {u'0', std::int64_t{5}, true, std::monostate{}, 0.5}},
       R"({"id":3,"op":"call","handle":5,"member":"M","args":[{"c":48},{"i8":5},{"b":true},null,{"r8":0.5}]})"},
      {{4, TBrokerOp::Release, "", 5, "", {}}, R"({"id":4,"op":"release","handle":5})"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(EncodeBrokerRequest(C.Request), C.Line);
  // Unused reply fields are left out: handle 0 and an empty value are not written, so the failure
  // carries just its error and the success just its handle.
  EXPECT_EQ(EncodeBrokerReply({9, false, 0, {}, "없음"}), R"({"id":9,"ok":false,"error":"없음"})");
  EXPECT_EQ(EncodeBrokerReply({9, true, 4, {}, ""}), R"({"id":9,"ok":true,"handle":4})");
}

// Stands in for the real automation objects. Every call is logged before anything is thrown, so
// the log shows what was reached even when the call fails. Call hands back its last argument,
// which lets a test see that the arguments arrived decoded.
class TRecordingTarget final : public IBrokerTarget {
 public:
  std::uint32_t Create(const std::string& AProgId) override {
    Log.push_back("create " + AProgId);
    if (AProgId == "No.Such") throw EAutomationError("'No.Such' 개체가 등록되어 있지 않습니다");
    return 17;
  }
  TAutoValue Call(std::uint32_t AHandle, const std::string& AMember,
                  const std::vector<TAutoValue>& AArgs) override {
    Log.push_back("call " + std::to_string(AHandle) + " " + AMember + " " +
                  std::to_string(AArgs.size()));
    if (AMember == "Throw") throw std::runtime_error("멈춤");
    // An int is not a std::exception, so this gets past handlers that catch by that base and needs
    // a catch-all in the code under test.
    if (AMember == "ThrowOther") throw 5;
    return AArgs.empty() ? TAutoValue{} : AArgs.back();
  }
  void Release(std::uint32_t AHandle) override { Log.push_back("release " + std::to_string(AHandle)); }
  std::vector<std::string> Log;
};

// Runs whole lines from request text to reply text. Besides the plain cases it fixes some lenient
// ones: a call without "args" has zero arguments, an unknown key such as "extra" is ignored, and
// an empty result gives a reply without "value". Whatever the target throws becomes an error reply
// under the same id, with a general message when the exception has no text.
TEST(BrokerProtocol, AnswersCarryOutTheRequestOrItsError) {
  struct TCase {
    const char* Line;
    const char* Answer;
    const char* Logged;
  };
  const TCase Cases[] = {
      {R"({"id":1,"op":"create","progId":"DsCbo1.StockMst"})", R"({"id":1,"ok":true,"handle":17})",
       "create DsCbo1.StockMst"},
      {R"({"id":2,"op":"call","handle":17,"member":"GetHeaderValue","args":[{"i4":1},{"s":"삼성전자"}]})",
       R"({"id":2,"ok":true,"value":{"s":"삼성전자"}})", "call 17 GetHeaderValue 2"},
      {R"({"id":3,"op":"call","handle":17,"member":"BlockRequest"})", R"({"id":3,"ok":true})",
       "call 17 BlockRequest 0"},
      {R"({"id":4,"op":"release","handle":17,"extra":[1,2]})", R"({"id":4,"ok":true})", "release 17"},
      {R"({"id":5,"op":"create","progId":"No.Such"})",
       R"({"id":5,"ok":false,"error":"'No.Such' 개체가 등록되어 있지 않습니다"})", "create No.Such"},
      {R"({"id":6,"op":"call","handle":1,"member":"Throw","args":[]})",
       R"({"id":6,"ok":false,"error":"멈춤"})", "call 1 Throw 0"},
      {R"({"id":7,"op":"call","handle":1,"member":"ThrowOther","args":[]})",
       R"({"id":7,"ok":false,"error":"알 수 없는 오류"})", "call 1 ThrowOther 0"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Line);
    // A new target for each case, so the log can be compared as exactly one entry.
    TRecordingTarget Target;
    EXPECT_EQ(AnswerBrokerLine(C.Line, Target), C.Answer);
    EXPECT_EQ(Target.Log, std::vector<std::string>{C.Logged});
  }
}

// Each line must be refused before the target is touched. The id is echoed where it could be read,
// so the caller can match the error to its request; otherwise the reply carries 0.
TEST(BrokerProtocol, HostileLinesGetAnErrorReplyAndReachNothing) {
  // Nesting 200000 deep would exhaust the stack of a parser that recurses without a limit. The
  // line does contain id 8, yet 0 is expected, as the line is refused as a whole.
  const std::string Deep = R"({"id":8,"op":"call","handle":1,"member":"M","args":[)" +
                           std::string(200000, '[') + std::string(200000, ']') + "]}";
  const std::string Huge = R"({"id":9,"op":"call","handle":1,"member":"M","args":[{"s":")" +
                           std::string(kBrokerMaxLine, 'x') + R"("}]})";
  std::string ManyArgs = R"({"id":10,"op":"call","handle":1,"member":"M","args":[)";
  // Runs to I == kBrokerMaxArgs inclusive, which gives one argument more than the limit.
  for (std::size_t I = 0; I <= kBrokerMaxArgs; ++I) ManyArgs += (I ? ",null" : "null");
  ManyArgs += "]}";
  const std::string LongName =
      R"({"id":11,"op":"call","handle":1,"member":")" + std::string(kBrokerMaxName + 1, 'M') + R"("})";
  struct TCase {
    std::string Line;
    std::int64_t EchoedId;  // 0: none could be read
  };
  // Numbers sit just past their range: 4294967296 is 2^32 for a handle, 2147483648 is one above
  // the int32 maximum, 65536 one above a 16-bit character. Nothing is converted to fit: "1" is no
  // id, 1.5 is no i4 and 1 is no boolean. An argument must have exactly one known kind key, so {}
  // and {"i4":1,"s":"x"} both fail.
  const TCase Cases[] = {
      {"", 0},
      {"not json", 0},
      {"{\"id\":1,", 0},
      {"[1,2,3]", 0},
      {"\"text\"", 0},
      {"{}", 0},
      {R"({"id":"1","op":"create","progId":"A.B"})", 0},
      {R"({"id":-4,"op":"create","progId":"A.B"})", 0},
      {R"({"id":1.5,"op":"create","progId":"A.B"})", 0},
      {R"({"id":99999999999999999999,"op":"create","progId":"A.B"})", 0},
      {R"({"id":2})", 2},
      {R"({"id":2,"op":"explode"})", 2},
      {R"({"id":2,"op":7})", 2},
      {R"({"id":2,"op":"create"})", 2},
      {R"({"id":2,"op":"create","progId":""})", 2},
      {R"({"id":2,"op":"create","progId":["A.B"]})", 2},
      {R"({"id":3,"op":"call","handle":"1","member":"M"})", 3},
      {R"({"id":3,"op":"call","handle":0,"member":"M"})", 3},
      {R"({"id":3,"op":"call","handle":4294967296,"member":"M"})", 3},
      {R"({"id":3,"op":"call","handle":1})", 3},
      {R"({"id":3,"op":"call","handle":1,"member":"M","args":{"i4":1}})", 3},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[5]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"i4":1,"s":"x"}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"i4":2147483648}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"i4":1.5}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"i8":9223372036854775808}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"c":65536}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"c":-1}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"s":5}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"r8":"1e5"}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"b":1}]})", 4},
      {R"({"id":4,"op":"call","handle":1,"member":"M","args":[{"x":1}]})", 4},
      {"{\"id\":5,\"op\":\"create\",\"progId\":\"\xFF\xFE\"}", 0},
      {Deep, 0},
      {Huge, 0},
      {ManyArgs, 10},
      {LongName, 11},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Line.substr(0, 120));
    TRecordingTarget Target;
    // The answer goes through the real reply parser, which throws on a malformed line, so this
    // also checks that the error reply is well formed.
    const TBrokerReply Reply = ParseBrokerReply(AnswerBrokerLine(C.Line, Target));
    EXPECT_FALSE(Reply.Ok);
    EXPECT_FALSE(Reply.Error.empty());
    EXPECT_EQ(Reply.Id, C.EchoedId);
    EXPECT_TRUE(Target.Log.empty());
  }
}

// The opposite direction from the tests above: a bad request is answered, but a bad reply throws
// EAutomationError, so callers have one type to catch. A failure without an error text is refused
// too, as is a negative handle.
TEST(BrokerProtocol, MalformedRepliesAreErrorsOfTheProgram) {
  const std::string Cases[] = {
      "",
      "garbage",
      R"({"id":1})",
      R"({"id":1,"ok":"yes"})",
      R"({"id":1,"ok":false})",
      R"({"id":1,"ok":false,"error":5})",
      R"({"id":1,"ok":true,"value":{"q":1}})",
      R"({"id":1,"ok":true,"handle":-1})",
      R"({"id":"1","ok":true})",
      std::string(100000, '{'),
  };
  for (const std::string& Line : Cases) {
    SCOPED_TRACE(Line.substr(0, 80));
    EXPECT_THROW(ParseBrokerReply(Line), EAutomationError);
  }
}

}  // namespace
}  // namespace kestrill
