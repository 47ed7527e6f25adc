/*
 * Gives tool calls ids, pairs each result with its request, and tracks which requests came from
 * one reply. Requests of one reply carry the same RawPartsJSON text: SameReplyCalls finds them by
 * comparing it, MultiCallReplies reduces each group to message ids, and RestoreMultiCallReplies
 * writes the text back from those ids.
 */
#include "providers/ToolCallIds.h"

#include <cstdint>
#include <cstdio>
#include <map>

#include "core/JsonPath.h"

namespace kestrill {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kMaxIdLength = 40;  // OpenAI's limit; Claude's is larger

bool IsIdChar(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' ||
         C == '-';
}

}  // namespace

// The id depends only on the two arguments, so the same message gets the same id each time. An
// empty AId with message id "3f-a2" gives "call_3fa2"; "a.b:1" becomes "a_b_1".
std::string PortableToolCallId(const std::string& AId, const std::string& AMsgId) {
  if (AId.empty()) {
    std::string Id = "call_";
    for (char C : AMsgId)
      if (IsIdChar(C) && C != '-' && C != '_') Id += C;
    return Id.size() > kMaxIdLength ? Id.substr(0, kMaxIdLength) : Id;
  }
  if (AId.size() > kMaxIdLength) {
    // Hashing the whole id keeps long ids apart that share their first 40 characters, which
    // cutting would not. The result is 21 characters: "call_" and 16 hex digits.
    std::uint64_t Hash = 14695981039346656037ull;  // FNV-1a: stable across runs and builds
    for (unsigned char C : AId) Hash = (Hash ^ C) * 1099511628211ull;
    char Hex[17];
    std::snprintf(Hex, sizeof(Hex), "%016llx", static_cast<unsigned long long>(Hash));
    return std::string("call_") + Hex;
  }
  std::string Id = AId;
  for (char& C : Id)
    if (!IsIdChar(C)) C = '_';
  return Id;
}

// One pass in history order: a request joins Open, and a result takes one out, so no request is
// paired twice. A paired result gets its request's id even if its own differs. Messages without a
// tool call keep an empty id.
TToolCallIds::TToolCallIds(const TChatHistory& H)
    : FIds(H.size()), FResultOf(H.size(), kNone), FCallOf(H.size(), kNone) {
  std::vector<std::size_t> Open;  // requests still waiting for their result, oldest first
  auto Take = [&](auto AMatches) -> std::size_t {
    // Newest first, so a repeated id or tool name pairs with the latest open request.
    for (auto It = Open.rbegin(); It != Open.rend(); ++It) {
      if (!AMatches(H[*It])) continue;
      std::size_t Call = *It;
      // A reverse iterator's base lies one element further on. With Open {2, 5, 7} and It at 5,
      // It.base() is at 7 and std::next(It).base() is at 5.
      Open.erase(std::next(It).base());
      return Call;
    }
    return kNone;
  };
  for (std::size_t I = 0; I < H.size(); ++I) {
    const TChatMessage& M = H[I];
    if (!M.HasToolCall) continue;
    if (M.Role == kRoleAssistant) {
      FIds[I] = PortableToolCallId(M.ToolCallId, M.MsgID);
      Open.push_back(I);
    } else if (M.Role == kRoleTool) {
      std::size_t Call = kNone;
      // An empty id would match any request without one, whatever its tool, so it goes straight to
      // the match by name.
      if (!M.ToolCallId.empty())
        Call = Take([&](const TChatMessage& C) { return C.ToolCallId == M.ToolCallId; });
      if (Call == kNone)
        Call = Take([&](const TChatMessage& C) {
          return C.ToolCallId.empty() == M.ToolCallId.empty() && C.ToolName == M.ToolName;
        });
      // Neither id nor name fits: the newest open request is taken.
      if (Call == kNone) Call = Take([](const TChatMessage&) { return true; });
      if (Call == kNone) {
        FIds[I] = PortableToolCallId(M.ToolCallId, M.MsgID);
      } else {
        FIds[I] = FIds[Call];
        FResultOf[Call] = I;
        FCallOf[I] = Call;
      }
    }
  }
}

std::optional<std::size_t> TToolCallIds::Link(const std::vector<std::size_t>& ALinks,
                                              std::size_t AIndex) {
  // An index past the end and an unpaired message both give nullopt, so kNone does not reach the
  // caller.
  if (AIndex >= ALinks.size() || ALinks[AIndex] == kNone) return std::nullopt;
  return ALinks[AIndex];
}

std::string ReplyCallsJSON(const std::string& ARawPartsJSON, const std::vector<std::string>& AIds,
                           const std::vector<std::string>& ANames,
                           const std::vector<std::string>& AArguments) {
  // Raw parts already there are kept, and a single call needs no grouping text.
  if (!ARawPartsJSON.empty() || ANames.size() < 2) return ARawPartsJSON;
  TJson Calls = TJson::array();
  for (std::size_t I = 0; I < ANames.size(); ++I)
    Calls.push_back({{"id", I < AIds.size() ? AIds[I] : ""},
                     {"name", ANames[I]},
                     {"arguments", I < AArguments.size() ? AArguments[I] : ""}});
  return Calls.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

namespace {

// How many calls the reply behind ARawPartsJSON made: Gemini's functionCall parts, or the
// elements of ReplyCallsJSON's array; 0 when it says nothing.
std::size_t CallsOfReply(const std::string& ARawPartsJSON) {
  auto Parts = ParseJson(ARawPartsJSON);
  if (!Parts || !Parts->is_array()) return 0;
  std::size_t Gemini = 0;
  for (const TJson& P : *Parts)
    if (P.is_object() && P.contains("functionCall")) ++Gemini;
  // Gemini's parts can hold text beside the calls, so the array's size counts only when no
  // functionCall was found: one text and two functionCall parts give 2.
  return Gemini > 0 ? Gemini : Parts->size();
}

}  // namespace

// Looks forward only, so AIndex must be a valid index and the reply's first call for the whole
// group to be found.
std::vector<std::size_t> SameReplyCalls(const TChatHistory& AHistory, std::size_t AIndex) {
  std::vector<std::size_t> Calls{AIndex};
  const std::string& Reply = AHistory[AIndex].RawPartsJSON;
  if (Reply.empty()) return Calls;
  // Two replies alike (the same calls without ids) stay two: a reply has only so many calls.
  const std::size_t Count = CallsOfReply(Reply);
  for (std::size_t J = AIndex + 1;
       J < AHistory.size() && AHistory[J].HasToolCall && Calls.size() < Count; ++J) {
    // Results may stand between the calls of one reply; they are passed over without ending the
    // group.
    if (AHistory[J].Role == kRoleTool) continue;
    if (AHistory[J].Role != kRoleAssistant || AHistory[J].RawPartsJSON != Reply) break;
    Calls.push_back(J);
  }
  return Calls;
}

std::vector<std::vector<std::string>> MultiCallReplies(const TChatHistory& AHistory) {
  std::vector<std::vector<std::string>> Out;
  std::vector<bool> Seen(AHistory.size(), false);
  for (std::size_t I = 0; I < AHistory.size(); ++I) {
    const TChatMessage& M = AHistory[I];
    if (Seen[I] || !M.HasToolCall || M.Role != kRoleAssistant) continue;
    const std::vector<std::size_t> Calls = SameReplyCalls(AHistory, I);
    // Marked even for a single call, so that a later member of a group does not start a group of
    // its own.
    for (std::size_t C : Calls) Seen[C] = true;
    if (Calls.size() < 2) continue;
    std::vector<std::string> Ids;
    for (std::size_t C : Calls) Ids.push_back(AHistory[C].MsgID);
    Out.push_back(std::move(Ids));
  }
  return Out;
}

void RestoreMultiCallReplies(TChatHistory& AHistory,
                             const std::vector<std::vector<std::string>>& AReplies) {
  std::map<std::string, std::size_t> Requests;
  for (std::size_t I = 0; I < AHistory.size(); ++I)
    if (AHistory[I].HasToolCall && AHistory[I].Role == kRoleAssistant)
      Requests.emplace(AHistory[I].MsgID, I);
  // Ids that no longer exist are dropped, and the group is rebuilt from the calls that remain.
  for (const std::vector<std::string>& Group : AReplies) {
    std::vector<std::size_t> Calls;
    for (const std::string& Id : Group) {
      auto It = Requests.find(Id);
      if (It == Requests.end()) continue;  // deleted since
      // Positions must rise, which also stops a repeated id: 4, 7, 5 keeps 4 and 7.
      if (!Calls.empty() && It->second <= Calls.back()) break;
      Calls.push_back(It->second);
    }
    if (Calls.size() < 2) continue;
    bool Fits = true;
    // From first to last call there may be only tool results and requests without raw parts.
    // Anything else leaves the group alone, so existing raw parts are not overwritten.
    for (std::size_t J = Calls.front(); J <= Calls.back() && Fits; ++J)
      Fits = AHistory[J].HasToolCall &&
             (AHistory[J].Role == kRoleTool || AHistory[J].RawPartsJSON.empty());
    if (!Fits) continue;
    std::vector<std::string> Ids, Names, Arguments;
    for (std::size_t C : Calls) {
      Ids.push_back(AHistory[C].ToolCallId);
      Names.push_back(AHistory[C].ToolName);
      Arguments.push_back(AHistory[C].ToolArgs);
    }
    // The empty first argument makes ReplyCallsJSON build the array. Its length is the number of
    // calls left, which is the limit SameReplyCalls reads back from it.
    const std::string Reply = ReplyCallsJSON("", Ids, Names, Arguments);
    for (std::size_t C : Calls) AHistory[C].RawPartsJSON = Reply;
  }
}

}  // namespace kestrill
