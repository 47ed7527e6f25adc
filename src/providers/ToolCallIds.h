// Tool-call ids every provider accepts. A conversation may hold tool turns of another provider
// (the selector can change between turns), whose calls came without an id (Gemini, older
// Ollama) or with one another API refuses: Claude takes only [A-Za-z0-9_-], OpenAI at most 40
// characters, and both need the result to carry its call's id.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/ChatTypes.h"

namespace kestrill {

class TToolCallIds {
 public:
  // Pairs every tool result of AHistory with its call: the same provider id, else the latest
  // unanswered call of the same tool, else the latest unanswered call.
  explicit TToolCallIds(const TChatHistory& AHistory);

  // The id to send for the request or result at AIndex: the provider's own when it is usable,
  // else one made from the call message's MsgID, so a call and its result always agree and the
  // same conversation always gives the same id.
  const std::string& Of(std::size_t AIndex) const { return FIds[AIndex]; }
  // The result of the request at AIndex, and the request of the result at AIndex.
  std::optional<std::size_t> ResultOf(std::size_t AIndex) const { return Link(FResultOf, AIndex); }
  std::optional<std::size_t> CallOf(std::size_t AIndex) const { return Link(FCallOf, AIndex); }

 private:
  static std::optional<std::size_t> Link(const std::vector<std::size_t>& ALinks,
                                         std::size_t AIndex);
  std::vector<std::string> FIds;
  std::vector<std::size_t> FResultOf, FCallOf;  // kNone when unpaired
};

// What each request message of a reply keeps in RawPartsJSON so that the reply's calls can go
// back together: Gemini's own parts; for the others, when the reply made more than one call, a
// JSON array of the calls ({"id", "name", "arguments"}), which holds no "functionCall" and so is
// never replayed to Gemini as its parts. Empty for one call of another provider.
std::string ReplyCallsJSON(const std::string& ARawPartsJSON, const std::vector<std::string>& AIds,
                           const std::vector<std::string>& ANames,
                           const std::vector<std::string>& AArguments);

// The tool requests the model made in the same reply as the request at AIndex (AIndex first, in
// order): the requests that follow among tool messages only, with the same non-empty
// RawPartsJSON, up to the reply's number of calls. Just AIndex when the reply is unknown.
std::vector<std::size_t> SameReplyCalls(const TChatHistory& AHistory, std::size_t AIndex);

// The message ids of the requests of each reply of AHistory that made more than one call, in
// order, for a saved chat's side file (the chat file keeps each call as a request/result pair).
std::vector<std::vector<std::string>> MultiCallReplies(const TChatHistory& AHistory);

// The reverse, for a reopened chat: the requests of each group, where they still stand together
// (only tool messages between them) and have no reply of their own, get one as they had, so
// they go back together again. A group that does not fit the chat is passed over.
void RestoreMultiCallReplies(TChatHistory& AHistory,
                             const std::vector<std::vector<std::string>>& AReplies);

// AId made acceptable everywhere: characters outside [A-Za-z0-9_-] become "_", and an id longer
// than 40 characters is replaced by "call_" and a hash of it. An empty AId gives "call_" and the
// hexadecimal digits of AMsgId.
std::string PortableToolCallId(const std::string& AId, const std::string& AMsgId);

}  // namespace kestrill
