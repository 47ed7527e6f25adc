// Every Gemini request body we build must be a GenerateContentRequest as Google's protos define
// it, read the way the API reads JSON (proto3 JSON: a field by its lowerCamel name or its own),
// with no member the protos do not know, every required field there, and one field of a oneof.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "RequestSchemas.h"
#include "core/JsonPath.h"

using namespace kestrill;

namespace {

// Type stays as the proto writes it and is resolved only when a value is checked. For a map it is
// the type of the values, since the key's type is not kept. OneOf is the name of the group, empty
// for a field outside any.
struct TField {
  std::string Name, Type, OneOf;
  bool Repeated = false, Required = false, Map = false;
};

struct TMessage {
  std::vector<TField> Fields;
};

// The messages and enums of the copied protos, by their names inside the package ("Part",
// "GenerationConfig.Modality").
struct TProtos {
  // The keys are dotted paths without the package. A nested type has its own entry beside its
  // parent's, so a lookup needs the full path, which Resolve works out.
  std::map<std::string, TMessage> Messages;
  std::map<std::string, std::set<std::string>> Enums;
};

// Splits proto text into words, quoted literals and single signs, and drops blanks and //
// comments. "repeated Part parts = 1;" gives the six tokens repeated, Part, parts, =, 1 and ;.
std::vector<std::string> Tokens(const std::string& AText) {
  std::vector<std::string> Out;
  for (std::size_t I = 0; I < AText.size();) {
    const char C = AText[I];
    if (C == '/' && I + 1 < AText.size() && AText[I + 1] == '/') {
      I = AText.find('\n', I);
      if (I == std::string::npos) break;
    } else if (std::isspace(static_cast<unsigned char>(C))) {
      ++I;
    } else if (C == '"') {
      // A literal stays one token with its quotes, so a ';' inside it cannot end a statement and a
      // "//" inside it, as in a URL, cannot start a comment.
      const std::size_t End = AText.find('"', I + 1);
      Out.push_back(AText.substr(I, End + 1 - I));
      I = End + 1;
    } else if (std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '.') {
      // The dot counts as part of a word, so a qualified type such as google.protobuf.Struct
      // arrives as one token and can be compared whole in Check.
      std::size_t J = I;
      while (J < AText.size() && (std::isalnum(static_cast<unsigned char>(AText[J])) ||
                                  AText[J] == '_' || AText[J] == '.'))
        ++J;
      Out.push_back(AText.substr(I, J - I));
      I = J;
    } else {
      Out.push_back(std::string(1, C));
      ++I;
    }
  }
  return Out;
}

// A recursive reader with one cursor, FAt, over the tokens. Message, Enum and the two Skip methods
// start on their first token and leave the cursor just past their last one; Fields alone stops on
// its closing brace. Results go straight into the caller's TProtos, so several files can fill the
// same tables.
class TProtoReader {
 public:
  TProtoReader(std::vector<std::string> ATokens, TProtos& AOut)
      : FT(std::move(ATokens)), FOut(AOut) {}

  // Statements such as syntax, package and import are passed over. The package is therefore never
  // part of a stored name, which is why Resolve strips it from qualified types.
  void File() {
    while (FAt < FT.size()) {
      const std::string& W = FT[FAt];
      if (W == "message")
        Message("");
      else if (W == "enum")
        Enum("");
      else if (W == "service")
        SkipBlock();
      else
        SkipStatement();
    }
  }

 private:
  // The reference points into FT, which does not change while reading, so it stays good after the
  // cursor has moved. The caller must know that a token is left.
  const std::string& Next() { return FT[FAt++]; }
  void SkipStatement() {
    while (FAt < FT.size() && FT[FAt] != ";") ++FAt;
    // Steps past the ";". If none was found the cursor ends beyond the last token, which the "<"
    // in File's loop still takes as the end.
    ++FAt;
  }
  void SkipBlock() {
    while (FT[FAt] != "{") ++FAt;
    // The braces are counted because a service holds rpc bodies with braces of their own. The test
    // comes after the first round, when the opening brace has made Depth 1.
    int Depth = 0;
    do {
      if (FT[FAt] == "{") ++Depth;
      if (FT[FAt] == "}") --Depth;
      ++FAt;
    } while (Depth > 0);
  }
  // Field options up to the closing "]": whether they make the field required.
  bool Options() {
    bool Required = false;
    // A field without options leaves the cursor where it is, on the ";" that Fields reads next.
    if (FT[FAt] != "[") return false;
    while (FT[FAt] != "]") {
      // "[(google.api.field_behavior) = REQUIRED]" holds REQUIRED as a token of its own, so the
      // option's name need not be looked at. The loop goes on to the "]" whether or not it was
      // found.
      if (FT[FAt] == "REQUIRED") Required = true;
      ++FAt;
    }
    ++FAt;
    return Required;
  }
  void Enum(const std::string& AScope) {
    Next();  // enum
    const std::string Name = AScope + Next();
    Next();  // {
    // The reference stays valid while the loop fills the set, because entries of a std::map do not
    // move.
    std::set<std::string>& Values = FOut.Enums[Name];
    while (FT[FAt] != "}") {
      // These statements also end in ";" but begin with a keyword, which would otherwise be stored
      // as a value of the enum.
      if (FT[FAt] == "option" || FT[FAt] == "reserved") {
        SkipStatement();
        continue;
      }
      // Only the name is kept. For "STRING = 1;" the set gets STRING, and SkipStatement drops the
      // rest together with any options.
      Values.insert(Next());
      SkipStatement();
    }
    ++FAt;
  }
  // Reads the body of a message or of a oneof up to its "}" without consuming it, so the caller
  // must step over that brace. Nested types get entries of their own under AName plus a dot.
  void Fields(const std::string& AName, const std::string& AOneOf) {
    while (FT[FAt] != "}") {
      const std::string& W = FT[FAt];
      if (W == "message") {
        Message(AName + ".");
      } else if (W == "enum") {
        Enum(AName + ".");
      } else if (W == "option" || W == "reserved" || W == "extensions") {
        SkipStatement();
      } else if (W == "oneof") {
        Next();
        const std::string Group = Next();
        Next();  // {
        // AName is passed on unchanged: the members of a oneof are fields of the message itself
        // and differ only in carrying the group's name.
        Fields(AName, Group);
        // Passes the brace that closes the oneof. Without this the loop would take it for the end
        // of the message and lose the fields that follow.
        ++FAt;
      } else {
        TField F;
        F.OneOf = AOneOf;
        if (FT[FAt] == "repeated") F.Repeated = (++FAt, true);
        // The word is dropped without a trace, since a field counts as required only through its
        // options.
        if (FT[FAt] == "optional") ++FAt;
        if (FT[FAt] == "map") {
          // For "map<string, Value> args = 2;" this lands on string. The next three calls pass the
          // key and the comma and take Value, and the last one passes the ">".
          FAt += 2;  // map <
          Next();    // the key: always a string in JSON
          Next();    // ,
          F.Type = Next();
          Next();  // >
          F.Map = true;
        } else {
          F.Type = Next();
        }
        F.Name = Next();
        Next();  // =
        Next();  // its number
        // Options stand between the number and the ";", so this must run between the two calls of
        // Next around it.
        F.Required = Options();
        Next();  // ;
        FOut.Messages[AName].Fields.push_back(F);
        FScopes[AName + "#" + F.Name] = AName;
      }
    }
  }
  void Message(const std::string& AScope) {
    Next();  // message
    const std::string Name = AScope + Next();
    Next();  // {
    // Creates the entry even if the body is empty. Without it a message that has no fields would
    // be unknown to Check, and any use of it would be reported.
    FOut.Messages[Name];
    Fields(Name, "");
    ++FAt;
  }

  std::vector<std::string> FT;
  std::size_t FAt = 0;
  TProtos& FOut;
  std::map<std::string, std::string> FScopes;
};

// The protos are read once, at the first call, and shared by all later checks. Both files go into
// one table, so a message of one can use a type of the other.
const TProtos& Protos() {
  static const TProtos P = [] {
    TProtos Out;
    for (const char* Name : {"content.proto", "generative_service.proto"}) {
      // A file that cannot be opened gives an empty text and no error here. Its messages are then
      // simply absent, which the first assertions of the test below bring to light.
      std::ifstream In(std::string(KESTRILL_REFERENCE_DIR "/gemini-proto/") + Name);
      std::stringstream Text;
      Text << In.rdbuf();
      TProtoReader(Tokens(Text.str()), Out).File();
    }
    return Out;
  }();
  return P;
}

// "function_declarations" becomes "functionDeclarations": each underscore is dropped and the
// character after it raised. A name without underscores comes back unchanged.
std::string LowerCamel(const std::string& AName) {
  std::string Out;
  bool Up = false;
  for (char C : AName) {
    if (C == '_') {
      Up = true;
      continue;
    }
    Out += Up ? static_cast<char>(std::toupper(static_cast<unsigned char>(C))) : C;
    Up = false;
  }
  return Out;
}

// AType as written in AScope's message, resolved the way protoc resolves it: innermost scope
// first, the package prefix dropped.
std::string Resolve(const std::string& AType, std::string AScope) {
  std::string Type = AType;
  const std::string Package = "google.ai.generativelanguage.v1beta.";
  // rfind with position 0 matches only at the start, so this is a test for the prefix and not a
  // search through the name.
  if (Type.rfind(Package, 0) == 0) Type = Type.substr(Package.size());
  while (true) {
    // Modality used in GenerationConfig is tried as "GenerationConfig.Modality" first and as plain
    // "Modality" next. The order matters when a nested type and an outer one share a name.
    const std::string Full = AScope.empty() ? Type : AScope + "." + Type;
    if (Protos().Messages.count(Full) || Protos().Enums.count(Full)) return Full;
    // Nothing matched even at the top level. The name goes back unresolved, and Check then reports
    // it as missing from the protos.
    if (AScope.empty()) return Type;
    // Drops the last part of the scope, "A.B" to "A" and then to the empty string, which is the
    // last scope tried.
    const std::size_t Dot = AScope.rfind('.');
    AScope = Dot == std::string::npos ? "" : AScope.substr(0, Dot);
  }
}

// Declared ahead because Check and CheckMessage call each other, one level of the JSON deeper each
// time.
void Check(const TJson& AValue, const std::string& AType, const std::string& AScope,
           const std::string& AWhere, std::string& AOut);

// Adds one line to AOut for each violation and carries on, so a single run shows them all. AWhere
// is the path from the root, such as ".contents[0].parts[1]".
void CheckMessage(const TJson& AValue, const std::string& AName, const std::string& AWhere,
                  std::string& AOut) {
  if (!AValue.is_object()) {
    AOut += AWhere + ": not an object (" + AName + ")\n";
    return;
  }
  // at throws for an unknown name. Check comes here only after finding AName in the table; the
  // call for the whole request relies on the protos having been read.
  const TMessage& M = Protos().Messages.at(AName);
  // The map is made anew for each object, so two parts of one list may each set a member of the
  // same oneof.
  std::map<std::string, std::string> OneOfs;  // group → the member that set it
  for (const auto& [Key, Value] : AValue.items()) {
    const TField* Field = nullptr;
    for (const TField& F : M.Fields)
      if (Key == F.Name || Key == LowerCamel(F.Name)) Field = &F;
    if (!Field) {
      AOut += AWhere + "." + Key + ": not in " + AName + "\n";
      continue;
    }
    if (!Field->OneOf.empty()) {
      // emplace leaves an existing entry alone, so It still names the first member when a second
      // of the same group turns up.
      auto [It, New] = OneOfs.emplace(Field->OneOf, Key);
      if (!New) AOut += AWhere + ": both " + It->second + " and " + Key + " of one oneof\n";
    }
    const std::string Where = AWhere + "." + Key;
    if (Field->Repeated || Field->Map) {
      // Tests the container before its elements. A single object where a list belongs is reported
      // once, and its members are not walked as if they were elements.
      if (Field->Repeated ? !Value.is_array() : !Value.is_object()) {
        AOut += Where + ": not an " + (Field->Repeated ? "array" : "object") + "\n";
        continue;
      }
      // items() gives indexes for an array and keys for an object, both as text, so lists and maps
      // share this loop and the form of the path.
      for (const auto& [I, E] : Value.items())
        Check(E, Field->Type, AName, Where + "[" + I + "]", AOut);
    } else {
      Check(Value, Field->Type, AName, Where, AOut);
    }
  }
  // Needs its own pass, because the loop above sees only members that are present. Either spelling
  // of the name will do.
  for (const TField& F : M.Fields)
    if (F.Required && !AValue.contains(F.Name) && !AValue.contains(LowerCamel(F.Name)))
      AOut += AWhere + ": no " + F.Name + " (required in " + AName + ")\n";
}

// AScope is the message that declares the field, needed to resolve AType. A JSON null is a
// violation for every type except google.protobuf.Value.
void Check(const TJson& AValue, const std::string& AType, const std::string& AScope,
           const std::string& AWhere, std::string& AOut) {
  static const std::set<std::string> kNumbers = {"int32",  "int64",  "uint32",  "uint64",
                                                 "sint32", "sint64", "fixed32", "fixed64",
                                                 "float",  "double"};
  // These three are all strings in proto3 JSON: bytes are written in base64 and a Duration as
  // seconds, like "3.5s". Only the kind of value is tested, not the text in it.
  if (AType == "string" || AType == "bytes" || AType == "google.protobuf.Duration") {
    if (!AValue.is_string()) AOut += AWhere + ": not a string\n";
  } else if (AType == "bool") {
    if (!AValue.is_boolean()) AOut += AWhere + ": not a boolean\n";
  } else if (kNumbers.count(AType)) {
    // 64-bit integers may come as strings in proto3 JSON.
    if (!AValue.is_number() && !AValue.is_string()) AOut += AWhere + ": not a number\n";
  } else if (AType == "google.protobuf.Struct") {
    if (!AValue.is_object()) AOut += AWhere + ": not an object (Struct)\n";
  } else if (AType == "google.protobuf.Value") {
    // any JSON value
  } else {
    const std::string Name = Resolve(AType, AScope);
    if (auto E = Protos().Enums.find(Name); E != Protos().Enums.end()) {
      // A value that is no string becomes empty here so that get is not called on it. The
      // is_string test below rejects it whatever the enum holds.
      std::string Value = AValue.is_string() ? AValue.get<std::string>() : "";
      // Gemini's function-calling guide writes a Schema's type in lower case ("object"): the
      // API takes those names whatever their case.
      if (Name == "Type")
        for (char& C : Value) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
      if (!AValue.is_string() || !E->second.count(Value))
        AOut += AWhere + ": " + AValue.dump() + " is not a value of " + Name + "\n";
    } else if (Protos().Messages.count(Name)) {
      // AName becomes the new scope in there, so the nested message's field types are resolved
      // from its own name outwards.
      CheckMessage(AValue, Name, AWhere, AOut);
    } else {
      AOut += AWhere + ": " + AType + " is not in the copied protos\n";
    }
  }
}

}  // namespace

namespace kestrill::testing {

// Returns the violations, one to a line, and an empty string for a body that conforms. It stands
// outside the unnamed namespace so that other tests can link to it.
std::string GeminiSchemaViolations(const std::string& ABody) {
  std::string Out;
  auto Body = ParseJson(ABody);
  if (!Body) return "not JSON\n";
  // A copy, because the steps below add a member and remove another before the check.
  TJson Checked = *Body;
  // The request's model is bound to the URL's path (models/NAME:generateContent); in the body
  // it may stand as well.
  if (Checked.is_object() && !Checked.contains("model")) Checked["model"] = "models/in-the-path";
  // Gemini's tool-combination guide documents this member of the tool config for Google Search
  // combined with function declarations; the protos do not have it yet.
  if (TJson* Config = Checked.is_object() && Checked.contains("tool_config")
                          ? &Checked["tool_config"]
                          : nullptr;
      Config && Config->is_object() && Config->contains("include_server_side_tool_invocations")) {
    // The two flags are gathered over all the tools, so search and functions may stand in separate
    // entries, as they usually do.
    bool Search = false, Functions = false;
    for (const TJson& T : Checked.value("tools", TJson::array())) {
      Search |= T.contains("googleSearch") || T.contains("google_search");
      Functions |= T.contains("function_declarations") || T.contains("functionDeclarations");
    }
    if (!Search || !Functions)
      Out +=
          ".tool_config.include_server_side_tool_invocations: without Google Search and "
          "functions\n";
    if (!(*Config)["include_server_side_tool_invocations"].is_boolean())
      Out += ".tool_config.include_server_side_tool_invocations: not a boolean\n";
    // The member must go before CheckMessage, which would report it as unknown. The boolean test
    // above has to come first, while the value is still there.
    Config->erase("include_server_side_tool_invocations");
  }
  CheckMessage(Checked, "GenerateContentRequest", "", Out);
  return Out;
}

}  // namespace kestrill::testing

// The check itself: the protos are read, and what Gemini refuses is caught.
TEST(GeminiSchema, WhatTheProtosDoNotDescribeIsCaught) {
  using kestrill::testing::GeminiSchemaViolations;
  // Stops at once if the protos were not read. Otherwise the first check would end in an exception
  // from at instead of a clear failure.
  ASSERT_TRUE(Protos().Messages.count("GenerateContentRequest"));
  ASSERT_TRUE(Protos().Messages.count("FunctionDeclaration"));
  EXPECT_EQ(Protos().Enums.at("Type").count("STRING"), 1u);
  // Both spellings occur, inline_data as well as systemInstruction. The second and third bodies
  // have no model, and the second shows that parametersJsonSchema takes members such as $defs that
  // a Schema would not.
  const char* Good[] = {
      R"({"model":"m","contents":[{"role":"user","parts":[{"text":"q"}]}]})",
      R"({"contents":[{"parts":[{"inline_data":{"mime_type":"image/png","data":"AA=="}}]}],
          "tools":[{"function_declarations":[{"name":"f","description":"d",
          "parametersJsonSchema":{"type":"object","$defs":{}}}]},{"googleSearch":{}}],
          "systemInstruction":{"parts":[{"text":"s"}]}})",
      R"({"contents":[{"role":"model","parts":[{"functionCall":{"name":"f","args":{"a":1}},
          "thoughtSignature":"c2ln"}]},{"role":"user","parts":[{"functionResponse":
          {"name":"f","id":"i","response":{"result":"r"}}}]}]})",
  };
  for (const char* B : Good) EXPECT_EQ(GeminiSchemaViolations(B), "") << B;
  // The later cases are, in order: a property without its type, a member that Schema lacks,
  // contents as an object instead of a list, a flag that is no boolean, and the flag with search
  // but no functions.
  const char* Bad[] = {
      R"({"contents":[],"temperature":0})",                                      // not a member
      R"({"contents":[{"parts":[{"text":"q","functionCall":{"name":"f"}}]}]})",  // one oneof
      R"({"contents":[{"parts":[{"functionCall":{"args":{}}}]}]})",              // name required
      R"({"contents":[],"tools":[{"function_declarations":[{"name":"f",
          "parameters":{"type":"object","properties":{"v":{"description":"x"}}}}]}]})",
      R"({"contents":[],"tools":[{"function_declarations":[{"name":"f",
          "parameters":{"type":"OBJECT","oneOf":[]}}]}]})",
      R"({"contents":{"parts":[]}})",
      R"({"contents":[],"tool_config":{"include_server_side_tool_invocations":"yes"}})",
      R"({"contents":[],"tools":[{"googleSearch":{}}],
          "tool_config":{"include_server_side_tool_invocations":true}})",
  };
  // Any violation will do, so the wording of the messages may change without touching this test.
  for (const char* B : Bad) EXPECT_NE(GeminiSchemaViolations(B), "") << B;
}
