#include "engine/ToolLabels.h"

#include <array>

#include "core/VisibleText.h"

namespace kestrill {

namespace {

struct TLabelRow {
  std::string_view Name, Label, Detail;
};

constexpr std::array kLabels{
    TLabelRow{"get_yahoo_price", "야후 시세", "야후 파이낸스 시세와 차트 데이터"},
    TLabelRow{"get_yahoo_finance", "야후 재무", "야후 파이낸스 재무 요약 (매출, 영업이익, PER)"},
    TLabelRow{"get_financials", "야후 재무", "야후 파이낸스 연간·분기 실적"},
    TLabelRow{"find_company", "회사 찾기", "DART 회사 목록 (고유번호, 종목코드, 시장)"},
    TLabelRow{"get_dart_financials", "DART 재무", "DART 주요 재무 계정"},
    TLabelRow{"get_dart_statements", "DART 재무제표", "DART 전체 재무제표"},
    TLabelRow{"search_dart_disclosures", "DART 공시", "DART 공시 검색"},
    TLabelRow{"get_dart_document", "DART 공시 본문", "DART 공시 원문"},
    TLabelRow{"get_krx_price", "KRX 시세", "KRX 주식 일별 시세"},
    TLabelRow{"get_index_price", "KRX 지수", "KRX 지수 일별 시세"},
    TLabelRow{"get_daishin_price", "증권사 시세", "대신증권 CYBOS Plus 현재가"},
    TLabelRow{"get_daishin_investor", "증권사 투자자 동향", "대신증권 CYBOS Plus 투자자별 매매"},
    TLabelRow{"search_web", "웹 검색", "Tavily 웹 검색"},
    TLabelRow{"execute_cmd", "명령 실행", "터미널 명령 실행"},
    TLabelRow{"draw_stock_chart", "차트", "채팅에 그린 차트"},
};

constexpr std::string_view kServerMark = "__";
// A tool line's name is at most 80 UTF-16 units (the page looks for no longer one): the server's
// name and the tool's title share them.
constexpr std::size_t kMaxServerUnits = 24, kMaxTitleUnits = 48;

// A server's name or title as a line may show it: whatever could hide, move or reorder text
// written out, no bracket that would end a tool line's name early, and cut to AMaxUnits.
std::string Shown(std::string_view AText, std::size_t AMaxUnits) {
  std::string Out = VisibleText(AText);
  for (char& C : Out)
    if (C == '[')
      C = '(';
    else if (C == ']')
      C = ')';
  // Where to cut to leave a unit for the ellipsis, should the whole not fit.
  std::size_t Units = 0, CutAt = std::string::npos;
  for (std::size_t At = 0; At < Out.size(); ++At) {
    const auto Byte = static_cast<unsigned char>(Out[At]);
    if ((Byte & 0xC0) == 0x80) continue;
    const std::size_t Width = Byte >= 0xF0 ? 2 : 1;  // past U+FFFF a character is two units
    if (CutAt == std::string::npos && Units + Width > AMaxUnits - 1) CutAt = At;
    Units += Width;
  }
  return Units > AMaxUnits ? Out.substr(0, CutAt) + "…" : Out;
}

}  // namespace

TToolLabel LabelOfTool(std::string_view AToolName, std::string_view AMcpServer,
                       std::string_view AMcpTitle) {
  for (const TLabelRow& Row : kLabels)
    if (Row.Name == AToolName) return {std::string(Row.Label), std::string(Row.Detail)};
  std::string Server(AMcpServer), Tool(AMcpTitle);
  if (Server.empty()) {
    // Only the name is known (a saved chat, or a server no longer running): it reads as
    // "SERVER__TOOL", the server's name then the tool's, with "_" for what a name may not hold.
    const std::size_t Mark = AToolName.find(kServerMark);
    if (Mark == std::string_view::npos || Mark == 0 ||
        Mark + kServerMark.size() >= AToolName.size())
      return {std::string(AToolName), std::string(AToolName)};
    Server = AToolName.substr(0, Mark);
    if (Tool.empty()) Tool = AToolName.substr(Mark + kServerMark.size());
  }
  if (Tool.empty()) Tool = AToolName;
  Server = Shown(Server, kMaxServerUnits);
  Tool = Shown(Tool, kMaxTitleUnits);
  return {Server + " · " + Tool, "MCP 서버 " + Server + "의 도구 " + Tool};
}

}  // namespace kestrill
