// How a tool result says that its call failed. The result is stored as text alone (the chat file
// has no place for more), so the texts the program itself writes for a failed call start with
// one of these, and a request whose API has a place for "this call failed" can tell the model.
#pragma once

#include <string_view>

namespace kestrill {

// A built-in tool that threw.
inline constexpr std::string_view kToolRunFailedLead = "도구 실행 중 오류: ";
// An MCP server that answered with isError.
inline constexpr std::string_view kMcpToolErrorLead = "도구가 오류를 알렸습니다: ";
// An MCP call that never got its answer: the server is followed by what went wrong.
inline constexpr std::string_view kMcpServerLead = "MCP 서버 \"";
inline constexpr std::string_view kUnknownMcpToolLead = "알 수 없는 MCP 도구입니다: ";

inline bool IsFailedToolResult(std::string_view AText) {
  for (std::string_view Lead :
       {kToolRunFailedLead, kMcpToolErrorLead, kMcpServerLead, kUnknownMcpToolLead})
    if (AText.substr(0, Lead.size()) == Lead) return true;
  return false;
}

}  // namespace kestrill
