// The figure check of agent answers as the page, the export and the terminal take it: for each
// answer that follows tool results, its figures with whether the data backs them and where from.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/ChatTypes.h"
#include "figures/FigureCheck.h"
#include "view/ChatView.h"

namespace kestrill {

// "get_dart_financials · 매출액" for a backed figure; both values, joined by ", ", for a derived
// one; "" for an unbacked one.
std::string FigureSourceText(const TFigureCheck& ACheck);

// [{"text", "status", "source"}, ...] in answer order: what the page's markFigures() takes
// (source as FigureSourceText), and with AToolNameOnly what the terminal's --figures file holds
// (source the tool name alone).
std::string FiguresJson(const std::vector<TFigureCheck>& AChecks, bool AToolNameOnly = false);

// "수치 확인: 12개 중 9개 일치(계산 2개) · 1개 확인 불가 · 2개 확인 안 됨": backed and derived,
// derived, uncheckable, unbacked, each part left out at zero ("" for no figures); with AUnchecked
// figures past the check's cap, " · 수치가 많아 나머지 N개는 확인하지 않음" after it.
std::string FigureSummary(const std::vector<TFigureCheck>& AChecks, std::size_t AUnchecked = 0);

// The check of one answer of a chat, as the page's markFigures() takes it.
struct TFigureMarks {
  std::size_t Index = 0;  // the answer's place in the chat
  std::string MsgID, FiguresJson, Summary;

  bool operator==(const TFigureMarks&) const = default;
};

// The checks of AChat's answers that have figures, by the answer's place; one pass over the
// chat's tool results for them all.
std::map<std::size_t, TAnswerCheck> CheckChat(const TChatHistory& AChat);

// Whether AHistory[AIndex] is an answer whose figures are checked: an agent reply with text
// that comes after a tool result of its chat.
bool IsCheckedAnswer(const TChatHistory& AHistory, std::size_t AIndex);

}  // namespace kestrill
