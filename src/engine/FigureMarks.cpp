#include "engine/FigureMarks.h"

#include "core/JsonPath.h"
#include "engine/ToolLabels.h"
#include "figures/ChatFigures.h"

namespace kestrill {
namespace {

std::string SourceOf(const TValueSource& ASource) {
  const std::string Tool = ToolLabel(ASource.ToolName);
  return ASource.Label.empty() ? Tool : Tool + " · " + ASource.Label;
}

}  // namespace

std::string FigureSourceText(const TFigureCheck& ACheck) {
  std::string Out;
  for (const TValueSource& S : ACheck.Sources) Out += (Out.empty() ? "" : ", ") + SourceOf(S);
  return Out;
}

std::string FiguresJson(const std::vector<TFigureCheck>& AChecks, bool AToolNameOnly) {
  TJson List = TJson::array();
  for (const TFigureCheck& C : AChecks) {
    std::string Source = FigureSourceText(C);
    if (AToolNameOnly) Source = C.Sources.empty() ? "" : C.Sources.front().ToolName;
    List.push_back({{"text", C.Figure.Text},
                    {"status", std::string(FigureStatusName(C.Status))},
                    {"source", Source}});
  }
  return List.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::string FigureSummary(const std::vector<TFigureCheck>& AChecks, std::size_t AUnchecked) {
  if (AChecks.empty()) return "";
  std::size_t Unbacked = 0;
  for (const TFigureCheck& C : AChecks) Unbacked += C.Status == TFigureStatus::Unbacked;
  std::string Text = "수치 확인: " + std::to_string(AChecks.size()) + "개 중 " +
                     std::to_string(AChecks.size() - Unbacked) + "개 일치";
  if (Unbacked > 0) Text += " · " + std::to_string(Unbacked) + "개 확인 안 됨";
  if (AUnchecked > 0)
    Text += " · 수치가 많아 나머지 " + std::to_string(AUnchecked) + "개는 확인하지 않음";
  return Text;
}

std::map<std::size_t, TAnswerCheck> CheckChat(const TChatHistory& AChat) {
  std::map<std::size_t, TAnswerCheck> Out;
  TChatFigures Figures;
  for (std::size_t I = 0; I < AChat.size(); ++I) {
    if (Figures.Checks(AChat[I]))
      if (TAnswerCheck C = Figures.Check(AChat[I].Text); !C.Checks.empty())
        Out.emplace(I, std::move(C));
    Figures.Read(AChat[I], I);
  }
  return Out;
}

bool IsCheckedAnswer(const TChatHistory& AHistory, std::size_t AIndex) {
  if (AIndex >= AHistory.size()) return false;
  const TChatMessage& M = AHistory[AIndex];
  if (M.Role != kRoleAssistant || M.Text.empty() || M.HasToolCall) return false;
  for (std::size_t I = 0; I < AIndex; ++I)
    if (AHistory[I].Role == kRoleTool) return true;
  return false;
}

}  // namespace kestrill
