#include "figures/ChatFigures.h"

#include <algorithm>

namespace kestrill {

namespace {
constexpr std::size_t kMaxOpenCalls = 256;
}

void TChatFigures::Read(const TChatMessage& M, std::size_t AIndex) {
  if (M.Role == kRoleTool) {
    // The call it answers: the one of its id, else the earliest open call of its tool.
    auto Call = std::find_if(FCalls.begin(), FCalls.end(), [&](const TCall& C) {
      return !M.ToolCallId.empty() && C.Id == M.ToolCallId;
    });
    if (Call == FCalls.end())
      Call = std::find_if(FCalls.begin(), FCalls.end(),
                          [&](const TCall& C) { return C.Tool == M.ToolName; });
    std::string Args;
    if (Call != FCalls.end()) {
      Args = std::move(Call->Args);
      FCalls.erase(Call);
    }
    FIndex.Add(AIndex, M.ToolName, M.Text, Args);
    FResults = true;
  } else if (M.HasToolCall) {
    // Calls never answered must not make the search quadratic: the oldest are dropped.
    if (FCalls.size() >= kMaxOpenCalls) FCalls.erase(FCalls.begin());
    FCalls.push_back({M.ToolCallId, M.ToolName, M.ToolArgs});
  }
}

bool TChatFigures::Checks(const TChatMessage& M) const {
  return FResults && M.Role == kRoleAssistant && !M.Text.empty() && !M.HasToolCall;
}

}  // namespace kestrill
