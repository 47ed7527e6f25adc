/*
 * Checks a page's text message against a fixed table and wraps the replies that go back. Reading
 * runs from the outside in: nesting, JSON, id, version, type, then the fields, and the first
 * failure ends it with a coded error. The id is read ahead of the rest so that later refusals can
 * carry it back to the page. A message that passes has its required fields, values of the right
 * kind and no field the table doesn't name, so code behind it can read those fields without
 * testing them again.
 */
#include "server/PageProtocol.h"

#include <map>
#include <vector>

#include "core/JsonPath.h"

namespace kestrill {

namespace {

using json = nlohmann::json;

enum class TKind {
  String,
  Bool,
  Provider,
  Mode,
  DialogId,
  Consent,
  Width,
  Step,
  Object,
  Seconds,
  AllowList
};

// A field that isn't required may be left out, but when present it must still fit its kind; a null
// doesn't count as absent and is refused.
struct TField {
  const char* Name;
  TKind Kind;
  bool Required = true;
};

// What each message of the page carries besides "v", "type" and "id".
const std::map<std::string, std::vector<TField>, std::less<>>& Table() {
  // Built once, on the first call, and only read afterwards. A new message type needs its entry
  // here, or it is refused as unknown.
  static const std::map<std::string, std::vector<TField>, std::less<>> Types = {
      {"pageLoaded", {}},
      {"btnSendClick",
       {{"prompt", TKind::String},
        {"provider", TKind::Provider, false},
        {"mode", TKind::Mode, false}}},
      {"StopCommand", {}},
      {"sbNewChatClick", {}},
      {"NewChat", {}},
      {"MenuSaveChatClick", {}},
      {"ActClearHistoryExecute", {}},
      {"ClearAttachment", {}},
      {"ListBoxHistoryChange", {{"file", TKind::String}, {"title", TKind::String}}},
      {"MenuItemReRunClick", {{"file", TKind::String}}},
      {"MenuItemEditClick", {{"file", TKind::String}, {"title", TKind::String}}},
      {"MenuItemDeleteClick", {{"file", TKind::String}, {"title", TKind::String}}},
      {"MenuItemOpenClick", {{"file", TKind::String}}},
      {"restoreChat", {{"file", TKind::String}}},
      {"emptyTrash", {}},
      {"pinChat", {{"file", TKind::String}, {"pinned", TKind::Bool}}},
      {"ChatWebBrowserShouldStartLoadWithRequest", {{"url", TKind::String}}},
      {"setProvider", {{"index", TKind::Provider}}},
      {"setMode", {{"index", TKind::Mode}}},
      {"setPrompt", {{"text", TKind::String}}},
      {"MenuSidebarClick", {{"shown", TKind::Bool}}},
      {"setSidebarWidth", {{"width", TKind::Width}}},
      {"stepFontSize", {{"step", TKind::Step}}},
      {"searchChats", {{"query", TKind::String}, {"search", TKind::DialogId}}},
      {"dialogAnswer",
       {{"dialog", TKind::DialogId},
        {"ok", TKind::Bool},
        {"text", TKind::String, false},
        {"resend", TKind::Bool, false},
        {"checked", TKind::Bool, false},
        {"consent", TKind::Consent, false},
        {"values", TKind::Object, false}}},
      {"sbSettingClick", {}},
      {"mcpList", {}},
      {"mcpSave",
       {{"original", TKind::String},
        {"name", TKind::String},
        {"http", TKind::Bool},
        {"command", TKind::String},
        {"args", TKind::String},
        {"env", TKind::String},
        {"cwd", TKind::String},
        {"url", TKind::String},
        {"headers", TKind::String}}},
      {"mcpToggle", {{"name", TKind::String}}},
      {"mcpRemove", {{"name", TKind::String}}},
      {"mcpAllow", {{"name", TKind::String}, {"list", TKind::AllowList}, {"on", TKind::Bool}}},
      {"mcpCallTimeout", {{"seconds", TKind::Seconds}}},
      {"mcpTry",
       {{"name", TKind::String},
        {"http", TKind::Bool},
        {"command", TKind::String},
        {"args", TKind::String},
        {"env", TKind::String},
        {"cwd", TKind::String},
        {"url", TKind::String},
        {"headers", TKind::String}}},
      {"mcpTryStop", {}},
      {"mcpPaste", {{"text", TKind::String}, {"add", TKind::Bool}}},
  };
  return Types;
}

// Tests the JSON type before the value, because get on a value of the wrong type throws. Integer
// kinds refuse 1.0, which the parser keeps as a floating-point number.
bool FitsKind(const json& AValue, TKind AKind) {
  switch (AKind) {
    case TKind::String:
      return AValue.is_string();
    case TKind::Bool:
      return AValue.is_boolean();
    case TKind::Provider:
      return AValue.is_number_integer() && AValue.get<long long>() >= 0 &&
             AValue.get<long long>() <= 4;
    case TKind::Mode:
      return AValue.is_number_integer() && AValue.get<long long>() >= 0 &&
             AValue.get<long long>() <= 1;
    case TKind::DialogId:
      return AValue.is_number_integer() && AValue.get<long long>() > 0;
    case TKind::Width:
      // Fractions are allowed here, unlike the integer kinds: 0.5 and 10000 pass, 0 and 10000.5
      // don't.
      return AValue.is_number() && AValue.get<double>() > 0 && AValue.get<double>() <= 10000;
    case TKind::Step:
      return AValue.is_number_integer() && AValue.get<long long>() >= -1 &&
             AValue.get<long long>() <= 1;
    case TKind::Consent:
      return AValue.is_string() && (AValue == "deny" || AValue == "once" || AValue == "always");
    case TKind::Object:
      // Only the outer shape is checked; the keys and values inside pass as they came, so whoever
      // reads them must test them.
      return AValue.is_object();
    case TKind::Seconds:
      return AValue.is_number_integer() && AValue.get<long long>() >= 5 &&
             AValue.get<long long>() <= 3600;
    case TKind::AllowList:
      return AValue.is_string() && (AValue == "always" || AValue == "readOnly");
  }
  // Each kind returns in the switch. Leaving out a default lets the compiler warn when a new kind
  // has no case.
  return false;
}

TProtocolError Refused(json AId, std::string ACode, std::string AText) {
  return {std::move(AId), std::move(ACode), std::move(AText)};
}

}  // namespace

std::variant<TPageMessage, TProtocolError> ReadPageMessage(std::string_view AText) {
  // Nesting deeper than any message of the table needs is refused before the parser sees it.
  if (JsonNestsDeeperThan(AText, 4))
    return Refused(nullptr, "malformed", "메시지의 구조가 너무 깊습니다.");
  // With exceptions off, a parse failure comes back as a discarded value, which the next test
  // turns into a refusal.
  json Message = json::parse(AText, nullptr, false);
  if (Message.is_discarded() || !Message.is_object())
    return Refused(nullptr, "malformed", "메시지가 JSON 객체가 아닙니다.");
  // An id is an integer or a string of at most 64 bytes. The length is taken from the extracted
  // std::string, as size() on a JSON string value counts one element, not its bytes.
  const auto IdAt = Message.find("id");
  const bool IdOk = IdAt != Message.end() &&
                    (IdAt->is_number_integer() || (IdAt->is_string() && IdAt->size() <= 64 &&
                                                   IdAt->get<std::string>().size() <= 64));
  json Id = IdOk ? *IdAt : json(nullptr);
  if (!IdOk) return Refused(nullptr, "malformed", "메시지에 id가 없습니다.");
  const auto V = Message.find("v");
  // A missing version, the string "1" and the number 1.0 are refused alike; only the integer
  // matches.
  if (V == Message.end() || !V->is_number_integer() || V->get<long long>() != kProtocolVersion)
    return Refused(Id, "version", "지원하지 않는 프로토콜 버전입니다.");
  const auto Type = Message.find("type");
  if (Type == Message.end() || !Type->is_string())
    return Refused(Id, "malformed", "메시지에 type이 없습니다.");
  const auto Entry = Table().find(Type->get<std::string>());
  if (Entry == Table().end())
    return Refused(Id, "unknown-type", "알 수 없는 메시지 종류입니다: " + Type->get<std::string>());
  // Goes in the table's order, so with several bad fields the first one listed there is the one
  // reported.
  for (const TField& F : Entry->second) {
    const auto At = Message.find(F.Name);
    if (At == Message.end()) {
      if (F.Required) return Refused(Id, "bad-field", std::string("필드가 없습니다: ") + F.Name);
    } else if (!FitsKind(*At, F.Kind)) {
      return Refused(Id, "bad-field", std::string("필드의 값이 맞지 않습니다: ") + F.Name);
    }
  }
  // The reverse check: a misspelled optional field would otherwise go unnoticed. For example,
  // btnSendClick with "providr" is refused here, though the loop above found nothing wrong.
  for (const auto& [Name, Value] : Message.items()) {
    if (Name == "v" || Name == "type" || Name == "id") continue;
    bool Known = false;
    for (const TField& F : Entry->second) Known = Known || Name == F.Name;
    if (!Known) return Refused(Id, "bad-field", "알 수 없는 필드입니다: " + Name);
  }
  // The braces evaluate left to right, so the type is copied out before Message, which its
  // iterator points into, is moved. Body still holds "v", "type" and "id" along with the fields.
  return TPageMessage{Type->get<std::string>(), std::move(Id), std::move(Message)};
}

std::string ErrorReply(const TProtocolError& AError) {
  nlohmann::ordered_json Reply{{"v", kProtocolVersion},
                               {"type", "error"},
                               {"id", AError.Id},
                               {"code", AError.Code},
                               {"text", AError.Text}};
  // Writes one line with Korean left as UTF-8. Invalid bytes become the replacement character; the
  // default handler would throw on them.
  return Reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string PageOut(std::string_view AType, long long AId, nlohmann::ordered_json AFields) {
  nlohmann::ordered_json Out{{"v", kProtocolVersion}, {"type", AType}, {"id", AId}};
  // The default argument is null and adds nothing, leaving the three envelope keys. A field named
  // like one of those would overwrite it, so callers must avoid "v", "type" and "id".
  if (AFields.is_object())
    for (auto& [Name, Value] : AFields.items()) Out[Name] = std::move(Value);
  return Out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrill
