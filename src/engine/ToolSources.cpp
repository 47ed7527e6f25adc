#include "engine/ToolSources.h"

#include "core/JsonPath.h"
#include "engine/ToolLabels.h"

namespace kestrill {

std::vector<TAnswerSources> CollectSources(const TChatHistory& AAll) {
  std::vector<TAnswerSources> Out;
  std::vector<TToolSource> Pending;
  for (std::size_t I = 0; I < AAll.size(); ++I) {
    const TChatMessage& M = AAll[I];
    if (M.Role == kRoleUser) {
      Pending.clear();
    } else if (M.Role == kRoleTool) {
      // An empty ResultMsgID marks a call still waiting, so two calls of one tool take their
      // results in call order.
      for (TToolSource& S : Pending)
        if (S.ResultMsgID.empty() && S.ToolName == M.ToolName) {
          S.Result = M.Text;
          S.ResultMsgID = M.MsgID;
          break;
        }
    } else if (M.HasToolCall && M.Text.empty()) {
      Pending.push_back({M.ToolName, M.ToolArgs, "", ""});
    } else if (!M.Text.empty() && !Pending.empty()) {
      Out.push_back({I, std::move(Pending)});
      // A moved-from vector has unspecified contents; clearing it keeps later text in the turn
      // from claiming these calls again.
      Pending.clear();
    }
  }
  return Out;
}

std::string SourcesJson(const std::vector<TToolSource>& ASources, const TAnswerTimes& ATimes) {
  TJson List = TJson::array();
  for (const TToolSource& S : ASources) {
    auto Time = ATimes.find(S.ResultMsgID);
    const TToolLabel Label = LabelOfTool(S.ToolName);
    List.push_back({{"tool", S.ToolName},
                    {"label", Label.Label},
                    {"detail", Label.Detail},
                    {"args", S.Arguments},
                    {"result", S.Result},
                    {"time", Time == ATimes.end() ? std::string() : Time->second}});
  }
  return List.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

void ShowSourcesOf(IChatView& AView, const TChatHistory& AAll, const TAnswerTimes& ATimes,
                   std::size_t AFromIndex) {
  // The whole history is scanned before filtering, so an answer at AFromIndex keeps calls made
  // before that index.
  for (const TAnswerSources& A : CollectSources(AAll))
    if (A.AnswerIndex >= AFromIndex)
      AView.ShowSources(AAll[A.AnswerIndex].MsgID, SourcesJson(A.Sources, ATimes));
}

}  // namespace kestrill
