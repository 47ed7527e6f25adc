/*
 * Puts the outcome of the figure check into words and JSON for display, and picks which answers of
 * a chat are checked. CheckChat walks the messages in order, feeding one index that each answer is
 * checked against. The resulting checks go to FiguresJson, which builds a source text for each
 * figure out of its cells, and to FigureSummary, which counts them by status. A message's place in
 * the chat is the key that ties a source to the time of its tool result.
 */
#include "engine/FigureMarks.h"

#include "core/JsonPath.h"
#include "engine/ToolLabels.h"
#include "figures/ChatFigures.h"

namespace kestrill {
namespace {

// A zero part means it is not given. 2018 alone gives "2018", 2018 with month 3 gives "2018년 3월",
// and month 3 with day 5 but no year gives "3월 5일". A day without a month is left out.
std::string PeriodText(const TPeriod& P) {
  if (!P.Year)
    return P.Month
               ? std::to_string(P.Month) + "월" + (P.Day ? " " + std::to_string(P.Day) + "일" : "")
               : "";
  if (!P.Month) return std::to_string(P.Year);
  return std::to_string(P.Year) + "년 " + std::to_string(P.Month) + "월" +
         (P.Day ? " " + std::to_string(P.Day) + "일" : "");
}

std::string_view DerivationText(TDerivation AHow) {
  switch (AHow) {
    case TDerivation::Difference:
      return "차이";
    case TDerivation::Sum:
      return "합계";
    case TDerivation::Ratio:
      return "비율";
    case TDerivation::Percentage:
      return "비중";
    case TDerivation::PercentChange:
      return "증감률";
    case TDerivation::None:
      break;
  }
  return "계산";
}

}  // namespace

std::string ToolLabelOf(const std::string& AToolName) { return ToolLabel(AToolName); }

// Text of another shape gives "", which CellText then skips. "2027-01-05 15:30:12" sets Clock to
// 11 and gives "조회 1월 5일 15:30"; the seconds are dropped.
std::string LookupTimeText(const std::string& ATime) {
  // "HH:MM:SS", or "YYYY-MM-DD HH:MM:SS".
  auto Digits = [&](std::size_t At, std::size_t N) {
    // -1 stands for digits that are missing or not digits, so it cannot be confused with a real 0
    // such as midnight's hour. Reading as a number also drops the leading zero: "05" becomes 5.
    if (At + N > ATime.size()) return -1;
    int V = 0;
    for (std::size_t I = At; I < At + N; ++I) {
      if (ATime[I] < '0' || ATime[I] > '9') return -1;
      V = V * 10 + (ATime[I] - '0');
    }
    return V;
  };
  std::size_t Clock = 0;
  std::string Day;
  // The 16 characters are the date and space (11) plus "HH:MM" (5); testing the size first also
  // keeps the indexing that follows within the string.
  if (ATime.size() >= 16 && ATime[4] == '-' && ATime[7] == '-' && ATime[10] == ' ') {
    const int Month = Digits(5, 2), Date = Digits(8, 2);
    if (Month < 1 || Date < 1) return "";
    Day = std::to_string(Month) + "월 " + std::to_string(Date) + "일 ";
    Clock = 11;
  }
  // The size is tested before the colon is looked at, so a short text such as "15" returns ""
  // without reading past its end.
  if (Digits(Clock, 2) < 0 || ATime.size() < Clock + 5 || ATime[Clock + 2] != ':' ||
      Digits(Clock + 3, 2) < 0)
    return "";
  return "조회 " + Day + ATime.substr(Clock, 5);
}

std::string CellText(const TValueSource& S, const TResultTimes& ATimes) {
  std::string Out = ToolLabelOf(S.ToolName);
  // An empty part is skipped together with its separator, so a cell without a period shows no
  // doubled dot.
  auto Add = [&](const std::string& APart) {
    if (!APart.empty()) Out += " · " + APart;
  };
  Add(S.Label);
  Add(PeriodText(S.Period));
  Add(S.Statement == TStatement::Consolidated ? "연결"
      : S.Statement == TStatement::Separate   ? "별도"
                                              : "");
  // The lookup is by the place of the tool result in the chat, so the times must be keyed by the
  // same numbering that was passed to TChatFigures::Read.
  if (auto It = ATimes.find(S.Message); It != ATimes.end()) Add(LookupTimeText(It->second));
  return Out;
}

std::string FigureSourceText(const TFigureCheck& ACheck, const TResultTimes& ATimes) {
  std::string Out;
  for (const TValueSource& S : ACheck.Sources)
    Out += (Out.empty() ? "" : ", ") + CellText(S, ATimes);
  if (ACheck.Status == TFigureStatus::Derived && !Out.empty())
    Out = std::string(DerivationText(ACheck.How)) + ": " + Out;
  return Out;
}

std::string FiguresJson(const std::vector<TFigureCheck>& AChecks, bool AForTerminal,
                        const TResultTimes& ATimes) {
  TJson List = TJson::array();
  for (const TFigureCheck& C : AChecks) {
    TJson Item = {{"text", C.Figure.Text},
                  {"status", std::string(FigureStatusName(C.Status))},
                  {"source", FigureSourceText(C, ATimes)}};
    if (AForTerminal) {
      // For the terminal the three members are present even without a source, as empty strings;
      // with several sources they describe the first alone.
      const TValueSource* First = C.Sources.empty() ? nullptr : &C.Sources.front();
      Item["tool"] = First ? First->ToolName : "";
      Item["label"] = First ? First->Label : "";
      Item["period"] = First ? PeriodText(First->Period) : "";
    }
    List.push_back(std::move(Item));
  }
  // Text cut inside a UTF-8 character would make a strict dump throw; the replace handler writes a
  // substitute character instead.
  return List.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::string FigureSummary(const std::vector<TFigureCheck>& AChecks, std::size_t AUnchecked) {
  if (AChecks.empty()) return "";
  // Indexed by the status value, which must stay within 0 to 3: a further status needs a larger
  // array.
  std::size_t Count[4] = {};
  for (const TFigureCheck& C : AChecks) ++Count[static_cast<std::size_t>(C.Status)];
  const std::size_t Derived = Count[std::size_t(TFigureStatus::Derived)],
                    Uncheckable = Count[std::size_t(TFigureStatus::Uncheckable)],
                    Unbacked = Count[std::size_t(TFigureStatus::Unbacked)];
  // Derived figures count as matching. With 7 backed, 2 derived, 1 uncheckable and 2 unbacked this
  // reads "12개 중 9개 일치", and the 2 derived follow in brackets. AUnchecked is not part of the 12.
  std::string Text = "수치 확인: " + std::to_string(AChecks.size()) + "개 중 " +
                     std::to_string(Count[std::size_t(TFigureStatus::Backed)] + Derived) +
                     "개 일치";
  if (Derived > 0) Text += "(계산 " + std::to_string(Derived) + "개)";
  if (Uncheckable > 0) Text += " · " + std::to_string(Uncheckable) + "개 확인 불가";
  if (Unbacked > 0) Text += " · " + std::to_string(Unbacked) + "개 확인 안 됨";
  if (AUnchecked > 0)
    Text += " · 수치가 많아 나머지 " + std::to_string(AUnchecked) + "개는 확인하지 않음";
  return Text;
}

std::map<std::size_t, TAnswerCheck> CheckChat(const TChatHistory& AChat) {
  std::map<std::size_t, TAnswerCheck> Out;
  TChatFigures Figures;
  for (std::size_t I = 0; I < AChat.size(); ++I) {
    // The check comes before Read, so an answer is held against the messages before it and not
    // against itself. Answers without figures get no entry in the map.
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
  // Only results before the answer count, so a tool result that arrives later does not make an
  // earlier answer a checked one.
  for (std::size_t I = 0; I < AIndex; ++I)
    if (AHistory[I].Role == kRoleTool) return true;
  return false;
}

}  // namespace kestrill
