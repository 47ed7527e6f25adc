// Tools as a reader knows them: every line, fold and export the user reads names a tool by its
// Korean label, never by the identifier the model calls it by.
#pragma once

#include <string>
#include <string_view>

namespace kestrill {

struct TToolLabel {
  std::string Label;   // short, for a status line or a list: "KRX 시세"
  std::string Detail;  // a little longer, for a tooltip: "KRX 주식 일별 시세"
};

// AToolName as the model called it. A server's tool ("SERVER__TOOL") is named by its server and
// its title (AMcpServer and AMcpTitle when the running server told them; else read from the
// name). A name the program does not know is shown as it is.
TToolLabel LabelOfTool(std::string_view AToolName, std::string_view AMcpServer = {},
                       std::string_view AMcpTitle = {});

inline std::string ToolLabel(std::string_view AToolName) { return LabelOfTool(AToolName).Label; }

}  // namespace kestrill
