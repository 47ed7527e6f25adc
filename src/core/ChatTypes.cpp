/*
 * Creates, classifies and prints chat messages, and maps the provider selector's index to a reply
 * format. The checks work from a message's role, text, attachment data and tool-call flag alone,
 * and keep no state between calls.
 */
#include "core/ChatTypes.h"

#include <ostream>

#include "core/Guid.h"
#include "core/TextUtil.h"

namespace kestrill {

TAIProvider ProviderFromSelectorIndex(int AIndex) {
  switch (AIndex) {
    case 0:
      return aiGemini;
    case 1:
      return aiOpenAI;
    case 2:
      return aiClaude;
    case 3:
      return aiDeepseek;
    case 4:
      return aiOllama;
    default:
      return aiGemini;
  }
}

// Blank is judged on a trimmed copy, but a result with content goes back untrimmed. A result of
// only spaces from draw_stock_chart becomes kChartDrawnText.
std::string ToolResultText(std::string_view AToolName, const std::string& AResult) {
  if (!Trim(AResult).empty()) return AResult;
  return AToolName == "draw_stock_chart" ? kChartDrawnText : kEmptyToolResultText;
}

// The attachment test looks at ImageBase64, not AttachedFilePath: a path without data does not
// make a blank message sendable.
bool HasNothingToSend(const TChatMessage& AMessage) {
  return !AMessage.HasToolCall && AMessage.ImageBase64.empty() && Trim(AMessage.Text).empty();
}

bool IsModelAnswer(const TChatMessage& AMessage) {
  // Excluding roles lets both "model" and "assistant" through. Text is not trimmed here, so
  // whitespace alone still counts as an answer.
  return AMessage.Role != kRoleUser && AMessage.Role != kRoleTool && !AMessage.HasToolCall &&
         !AMessage.Text.empty();
}

std::optional<std::size_t> LastQuestionIndex(const TChatHistory& AHistory) {
  for (std::size_t I = AHistory.size(); I-- > 0;)
    if (AHistory[I].Role == kRoleUser) return I;
  return std::nullopt;
}

TChatMessage CreateChatMessage(std::string_view ARole, std::string_view AText) {
  TChatMessage Msg;
  Msg.MsgID = NewGuid();
  Msg.Role = ARole;
  Msg.Text = AText;
  return Msg;
}

std::ostream& operator<<(std::ostream& AOut, const TChatMessage& M) {
  AOut << "TChatMessage{MsgID=" << M.MsgID << ", Role=" << M.Role << ", Text=\"" << M.Text << "\"";
  if (!M.AttachedFilePath.empty())
    AOut << ", AttachedFilePath=" << M.AttachedFilePath << ", MimeType=" << M.MimeType
         << ", ImageBase64=<" << M.ImageBase64.size() << " chars>";
  if (M.HasToolCall)
    AOut << ", ToolCallId=" << M.ToolCallId << ", ToolName=" << M.ToolName
         << ", ToolArgs=" << M.ToolArgs;
  return AOut << "}";
}

std::ostream& operator<<(std::ostream& AOut, const TChatFile& F) {
  return AOut << "TChatFile{FileName=" << F.FileName << ", Title=\"" << F.Title
              << "\", LastModified=" << F.LastModified << "}";
}

}  // namespace kestrill
