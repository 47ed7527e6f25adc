/*
 * Encodes and decodes the requests and replies of the broker pipe as single JSON lines, and
 * carries out a request line on a target. Incoming text passes the checks on size, nesting and
 * JSON form before any member is read, and each member is then checked for type and range. A
 * violation ends in Bad, whose exception reaches the caller of the parse functions but is turned
 * into an error reply by AnswerBrokerLine. Values go through one encoder and one decoder in both
 * directions, so the two must change together.
 */
#include "tools/BrokerProtocol.h"

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace kestrill {
namespace {

using TJsonLine = nlohmann::ordered_json;

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// DecodeValue.
[[noreturn]] void Bad(const std::string& AWhy) {
  throw EAutomationError("도우미 통신 형식 오류: " + AWhy);
}

// Nesting is counted before parsing, so a line of a million brackets is refused in one pass
// instead of being built into a document first.
bool NestsTooDeep(std::string_view ALine) {
  int Depth = 0;
  bool InString = false, Escaped = false;
  for (char C : ALine) {
    // Brackets inside a string do not nest, and an escaped quote does not end the string. Without
    // the Escaped state, the text "\"[" would be taken as closed too early and its bracket
    // counted.
    if (InString) {
      if (Escaped) Escaped = false;
      else if (C == '\\') Escaped = true;
      else if (C == '"') InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '[' || C == '{') {
      // The ninth open level is refused. A call needs three: the request object, the args array
      // and a value object.
      if (++Depth > kBrokerMaxDepth) return true;
    } else if (C == ']' || C == '}') {
      // Brackets that do not match are left to the parser to refuse; only depth is judged here.
      --Depth;
    }
  }
  return false;
}

// The checks run in this order so that an oversized or deeply nested line is refused before a
// document is built from it.
TJsonLine ParseLine(std::string_view ALine) {
  if (ALine.size() > kBrokerMaxLine) Bad("줄이 너무 깁니다 (" + std::to_string(ALine.size()) + "바이트)");
  if (NestsTooDeep(ALine)) Bad("중첩이 너무 깊습니다");
  // The last argument turns parse exceptions off; malformed text gives a discarded value, and the
  // error is worded here like the others.
  TJsonLine Doc = TJsonLine::parse(ALine.begin(), ALine.end(), nullptr, false);
  if (Doc.is_discarded()) Bad("JSON이 아닙니다");
  if (!Doc.is_object()) Bad("JSON 개체가 아닙니다");
  return Doc;
}

// The indent of -1 keeps the document on one line, and line breaks inside texts are escaped, so
// one message stays one line.
std::string Dump(const TJsonLine& ADoc) {
  // A text that is not valid UTF-8 must not make the answer itself fail.
  return ADoc.dump(-1, ' ', false, TJsonLine::error_handler_t::replace);
}

std::optional<std::int64_t> AsInt64(const TJsonLine& AValue) {
  // Tested first because is_number_integer is true for unsigned numbers too. 9223372036854775808
  // would otherwise be converted to a signed value it does not fit.
  if (AValue.is_number_unsigned()) {
    const auto U = AValue.get<std::uint64_t>();
    if (U > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(U);
  }
  if (AValue.is_number_integer()) return AValue.get<std::int64_t>();
  return std::nullopt;
}

// Takes JSON integers only: 1.0 is a floating number to the parser and is refused even where 1 is
// allowed.
std::int64_t IntegerIn(const TJsonLine& AValue, std::int64_t AMin, std::int64_t AMax,
                       const char* AWhat) {
  const auto N = AsInt64(AValue);
  if (!N || *N < AMin || *N > AMax) Bad(std::string(AWhat) + "의 값이 올바르지 않습니다");
  return *N;
}

// The reference points into ADoc and is valid only while that document lives unchanged.
const TJsonLine& Member(const TJsonLine& ADoc, const char* AName) {
  const auto It = ADoc.find(AName);
  if (It == ADoc.end()) Bad(std::string("'") + AName + "' 항목이 없습니다");
  return *It;
}

// The length is counted in UTF-8 bytes, from 1 to kBrokerMaxName.
std::string Name(const TJsonLine& ADoc, const char* AName) {
  const TJsonLine& V = Member(ADoc, AName);
  if (!V.is_string()) Bad(std::string("'") + AName + "' 항목이 문자열이 아닙니다");
  std::string Text = V.get<std::string>();
  if (Text.empty() || Text.size() > kBrokerMaxName)
    Bad(std::string("'") + AName + "' 항목의 길이가 올바르지 않습니다");
  return Text;
}

// Handle 0 is refused because a reply uses 0 for having no handle.
std::uint32_t HandleOf(const TJsonLine& ADoc) {
  return static_cast<std::uint32_t>(
      IntegerIn(Member(ADoc, "handle"), 1, std::numeric_limits<std::uint32_t>::max(), "handle"));
}

std::int64_t IdOf(const TJsonLine& ADoc) {
  return IntegerIn(Member(ADoc, "id"), 1, std::numeric_limits<std::int64_t>::max(), "id");
}

// The key names the kind, so an int32 5 becomes {"i4":5} and an int64 5 becomes {"i8":5}, and the
// receiver restores the same alternative. A new alternative of TAutoValue needs an overload here
// and a case in DecodeValue.
TJsonLine EncodeValue(const TAutoValue& AValue) {
  struct TVisitor {
    TJsonLine operator()(std::monostate) const { return nullptr; }
    TJsonLine operator()(bool B) const { return {{"b", B}}; }
    TJsonLine operator()(std::int32_t I) const { return {{"i4", I}}; }
    TJsonLine operator()(std::int64_t L) const { return {{"i8", L}}; }
    TJsonLine operator()(double D) const {
      if (std::isnan(D)) return {{"r8", "nan"}};
      if (std::isinf(D)) return {{"r8", D > 0 ? "inf" : "-inf"}};
      return {{"r8", D}};
    }
    TJsonLine operator()(char16_t C) const { return {{"c", static_cast<std::uint32_t>(C)}}; }
    TJsonLine operator()(const std::string& S) const { return {{"s", S}}; }
  };
  return std::visit(TVisitor{}, AValue);
}

TAutoValue DecodeValue(const TJsonLine& AValue) {
  if (AValue.is_null()) return std::monostate{};
  // Exactly one key is allowed, so the first member is the whole value.
  if (!AValue.is_object() || AValue.size() != 1) Bad("값의 형식이 올바르지 않습니다");
  const auto First = AValue.begin();
  const std::string& Kind = First.key();
  const TJsonLine& V = First.value();
  // Each kind is tied to its JSON type; a mismatch such as {"i4":1.5} matches no case and reaches
  // the Bad at the end.
  if (Kind == "b" && V.is_boolean()) return V.get<bool>();
  if (Kind == "i4" && V.is_number_integer())
    return static_cast<std::int32_t>(IntegerIn(V, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), "i4"));
  if (Kind == "i8" && V.is_number_integer())
    return IntegerIn(V, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), "i8");
  // Any JSON number will do: {"r8":2} reads as 2.0.
  if (Kind == "r8" && V.is_number()) return V.get<double>();
  if (Kind == "r8" && V.is_string()) {
    const std::string& S = V.get_ref<const std::string&>();
    if (S == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (S == "inf") return std::numeric_limits<double>::infinity();
    if (S == "-inf") return -std::numeric_limits<double>::infinity();
  }
  // Any 16-bit code passes, half of a surrogate pair included; 65536 is refused.
  if (Kind == "c" && V.is_number_integer())
    return static_cast<char16_t>(IntegerIn(V, 0, 0xFFFF, "c"));
  if (Kind == "s" && V.is_string()) return V.get<std::string>();
  Bad("값의 형식이 올바르지 않습니다 ('" + Kind + "')");
}

// Ids start at 1, so 0 stands for an id that could not be read and is sent as null.
TJsonLine IdJson(std::int64_t AId) { return AId > 0 ? TJsonLine(AId) : TJsonLine(nullptr); }

}  // namespace

std::string EncodeBrokerRequest(const TBrokerRequest& ARequest) {
  // The ordered document keeps members as inserted, so the id comes first in the line.
  TJsonLine Doc = {{"id", ARequest.Id}};
  switch (ARequest.Op) {
    case TBrokerOp::Create:
      Doc["op"] = "create";
      Doc["progId"] = ARequest.ProgId;
      break;
    case TBrokerOp::Call: {
      Doc["op"] = "call";
      Doc["handle"] = ARequest.Handle;
      Doc["member"] = ARequest.Member;
      TJsonLine Args = TJsonLine::array();
      for (const TAutoValue& A : ARequest.Args) Args.push_back(EncodeValue(A));
      Doc["args"] = std::move(Args);
      break;
    }
    case TBrokerOp::Release:
      Doc["op"] = "release";
      Doc["handle"] = ARequest.Handle;
      break;
  }
  return Dump(Doc);
}

namespace {

TBrokerRequest RequestFrom(const TJsonLine& ADoc) {
  TBrokerRequest Request;
  Request.Id = IdOf(ADoc);
  const TJsonLine& Op = Member(ADoc, "op");
  // An op that is not a string becomes an empty name and ends up as an unknown request.
  const std::string OpName = Op.is_string() ? Op.get<std::string>() : std::string();
  if (OpName == "create") {
    Request.Op = TBrokerOp::Create;
    Request.ProgId = Name(ADoc, "progId");
  } else if (OpName == "call") {
    Request.Op = TBrokerOp::Call;
    Request.Handle = HandleOf(ADoc);
    Request.Member = Name(ADoc, "member");
    // Missing args mean a call without arguments. The count is checked before any argument is
    // decoded.
    if (const auto It = ADoc.find("args"); It != ADoc.end()) {
      if (!It->is_array()) Bad("'args' 항목이 배열이 아닙니다");
      if (It->size() > kBrokerMaxArgs) Bad("인수가 너무 많습니다");
      for (const TJsonLine& A : *It) Request.Args.push_back(DecodeValue(A));
    }
  } else if (OpName == "release") {
    Request.Op = TBrokerOp::Release;
    Request.Handle = HandleOf(ADoc);
  } else {
    Bad("알 수 없는 요청입니다 ('" + OpName + "')");
  }
  return Request;
}

}  // namespace

TBrokerRequest ParseBrokerRequest(std::string_view ALine) { return RequestFrom(ParseLine(ALine)); }

std::string EncodeBrokerReply(const TBrokerReply& AReply) {
  TJsonLine Doc = {{"id", IdJson(AReply.Id)}, {"ok", AReply.Ok}};
  if (!AReply.Ok) {
    Doc["error"] = AReply.Error;
  } else {
    // A call without a result and a release send neither member, only the id and ok.
    if (AReply.Handle != 0) Doc["handle"] = AReply.Handle;
    if (!std::holds_alternative<std::monostate>(AReply.Value)) Doc["value"] = EncodeValue(AReply.Value);
  }
  return Dump(Doc);
}

TBrokerReply ParseBrokerReply(std::string_view ALine) {
  const TJsonLine Doc = ParseLine(ALine);
  TBrokerReply Reply;
  const TJsonLine& Id = Member(Doc, "id");
  // A null id leaves Reply.Id at 0, the reverse of IdJson.
  if (!Id.is_null()) Reply.Id = IdOf(Doc);
  const TJsonLine& Ok = Member(Doc, "ok");
  if (!Ok.is_boolean()) Bad("'ok' 항목이 참/거짓이 아닙니다");
  Reply.Ok = Ok.get<bool>();
  // A failed reply must carry its error text; a handle or value beside it is not read.
  if (!Reply.Ok) {
    const TJsonLine& Error = Member(Doc, "error");
    if (!Error.is_string()) Bad("'error' 항목이 문자열이 아닙니다");
    Reply.Error = Error.get<std::string>();
    return Reply;
  }
  if (Doc.contains("handle")) Reply.Handle = HandleOf(Doc);
  if (const auto It = Doc.find("value"); It != Doc.end()) Reply.Value = DecodeValue(*It);
  return Reply;
}

// Parses the line once, takes the id from it, then checks the full request and runs it. Exceptions
// from parsing and from the target meet in the same handlers, so the other side gets an error
// reply in both cases.
std::string AnswerBrokerLine(std::string_view ALine, IBrokerTarget& ATarget) {
  TBrokerReply Reply;
  try {
    const TJsonLine Doc = ParseLine(ALine);
    // The id is echoed even when the rest of the request is wrong, so the program can tell
    // which of its requests failed.
    if (const auto It = Doc.find("id"); It != Doc.end())
      if (const auto N = AsInt64(*It); N && *N > 0) Reply.Id = *N;
    const TBrokerRequest Request = RequestFrom(Doc);
    switch (Request.Op) {
      case TBrokerOp::Create:
        Reply.Handle = ATarget.Create(Request.ProgId);
        break;
      case TBrokerOp::Call:
        Reply.Value = ATarget.Call(Request.Handle, Request.Member, Request.Args);
        break;
      case TBrokerOp::Release:
        ATarget.Release(Request.Handle);
        break;
    }
    // Set only after the target has returned, so a call that throws is not reported as done.
    Reply.Ok = true;
  } catch (const std::exception& E) {
    Reply.Ok = false;
    Reply.Handle = 0;
    Reply.Value = std::monostate{};
    Reply.Error = E.what();
  } catch (...) {
    Reply.Ok = false;
    Reply.Error = "알 수 없는 오류";
  }
  // Encoding can fail as well, for instance when memory runs out; the fixed text then needs no
  // document to be built.
  try {
    return EncodeBrokerReply(Reply);
  } catch (...) {
    return R"({"id":null,"ok":false,"error":"응답을 만들 수 없습니다"})";
  }
}

}  // namespace kestrill
