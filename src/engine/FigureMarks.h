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

// A tool as the reader knows it, as the sources fold names it ("KRX 시세", "DART 재무"); an
// unknown tool (an MCP server's) by its own name.
std::string ToolLabelOf(const std::string& AToolName);

// The local time each tool result arrived, by the result's place in the chat ("15:30:12", or
// "2027-01-05 15:30:12"); results of earlier sessions have none.
using TResultTimes = std::map<std::size_t, std::string>;

// "조회 15:30", or "조회 1월 5일 15:30" when the time has its date; "" when there is none.
std::string LookupTimeText(const std::string& ATime);

// The cell a value stands in, in Korean: the tool's label, the row, the period and the statement,
// then the time of the result ("DART 재무 · 영업이익 · 2018 · 연결 · 조회 15:30").
std::string CellText(const TValueSource& ASource, const TResultTimes& ATimes = {});

// The cell of a backed figure; for a derived one the step and both cells ("증감률: …, …"); ""
// for an unbacked or uncheckable one.
std::string FigureSourceText(const TFigureCheck& ACheck, const TResultTimes& ATimes = {});

// [{"text", "status", "source"}, ...] in answer order: what the page's markFigures() takes
// (source as FigureSourceText). With AForTerminal, what the terminal's --figures file holds:
// also "tool" (the tool's name), "label" (the row) and "period" of the first cell.
std::string FiguresJson(const std::vector<TFigureCheck>& AChecks, bool AForTerminal = false,
                        const TResultTimes& ATimes = {});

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
