// Reading values inside JSON documents by path: member names joined by dots, "[n]" selecting
// the n-th (0-based) array element, e.g. "choices[0].message.content".
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrill {

using TJson = nlohmann::ordered_json;

// The value at APath, or nullptr when any step is missing or of the wrong kind.
const TJson* FindJsonPath(const TJson& ARoot, std::string_view APath);

// The value at APath as text: a string's value, a number's text, "true"/"false", the empty
// text for null. Absent (nullopt) when the path is missing or names an object or array.
std::optional<std::string> JsonPathText(const TJson& ARoot, std::string_view APath);

// Same as JsonPathText, with ADefault in place of an absent value.
std::string JsonPathTextOr(const TJson& ARoot, std::string_view APath, std::string_view ADefault);

// Deeper nesting than this is refused before anything recursive (a dump, a copy, a destructor)
// can touch the document: a hostile reply must not overflow a thread's stack.
inline constexpr int kMaxJsonDepth = 512;

// True when arrays and objects in AText (outside strings) nest deeper than AMax. One linear
// pass, no recursion; says nothing about whether AText is valid JSON.
bool JsonNestsDeeperThan(std::string_view AText, int AMax = kMaxJsonDepth);

// Members one object read from outside may have: wider objects are refused, as anything that
// looks members up or rebuilds an object would spend time on them out of all proportion.
inline constexpr std::size_t kMaxJsonMembers = 10000;

struct TJsonLimits {
  std::size_t MaxMembers = kMaxJsonMembers;  // per object; 0: any number
  std::size_t MaxFootprint = 0;              // bytes of memory the parsed document may take; 0: any
  const std::atomic<bool>* Cancel = nullptr;  // when set, the parse is given up (as invalid)
};

// True when one object in AText (outside strings) has more than AMax members. One linear pass;
// says nothing about whether AText is valid JSON.
bool JsonObjectWiderThan(std::string_view AText, std::size_t AMax = kMaxJsonMembers);

// About how much memory ADoc takes: its values, their texts and the containers holding them.
std::size_t JsonFootprint(const TJson& ADoc);

// Parses AText in time linear in its length, member order kept (a repeated member keeps its
// first place and its last value). nullopt for invalid JSON, for nesting deeper than
// kMaxJsonDepth and for what ALimits refuses. AWhy, when given, says in Korean why JSON was
// refused (too deep, too wide, too large); it is left empty for text that is not JSON. Never
// throws but std::bad_alloc.
std::optional<TJson> ParseJson(std::string_view AText, const TJsonLimits& ALimits = {},
                               std::string* AWhy = nullptr);

}  // namespace kestrill
