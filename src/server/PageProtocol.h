// The window protocol's messages from the page: each a JSON object with the protocol version,
// a type and an id, checked against the table of what each type carries before anything acts
// on it. (The table of every message, both ways, is PROTOCOL.md.)
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace kestrill {

inline constexpr int kProtocolVersion = 1;

// A message that passed the table: its type, its id as sent, and the whole object.
struct TPageMessage {
  std::string Type;
  nlohmann::json Id;
  nlohmann::json Body;
};

// Why a message was refused; Id is null when the message had none that could be read.
struct TProtocolError {
  nlohmann::json Id;
  std::string Code;  // "malformed", "version", "unknown-type", "bad-field"
  std::string Text;  // Korean, for a person reading the page's console
};

std::variant<TPageMessage, TProtocolError> ReadPageMessage(std::string_view AText);

// The error reply to a refused message.
std::string ErrorReply(const TProtocolError& AError);

// A message to the page: {"v", "type", "id", ...AFields}; AId numbers the server's messages.
std::string PageOut(std::string_view AType, long long AId, nlohmann::ordered_json AFields = {});

}  // namespace kestrill
