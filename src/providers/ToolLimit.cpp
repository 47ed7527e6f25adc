#include "providers/ToolLimit.h"

namespace kestrill {

std::size_t ProviderToolLimit(TAIProvider AProvider) {
  switch (AProvider) {
    // Both refuse a longer "tools" array outright ("array too long"), failing the whole turn.
    case aiOpenAI:
    case aiDeepseek:
      return 128;
    default:
      return 0;
  }
}

std::string FitToolLimit(TOpenAPIToolManager& ATools, TAIProvider AProvider) {
  const std::size_t Limit = ProviderToolLimit(AProvider);
  if (Limit == 0) return "";
  const std::vector<std::string> LeftOut = ATools.KeepFirst(Limit);
  if (LeftOut.empty()) return "";
  std::string Text = "도구가 " + std::to_string(Limit) + "개를 넘어 이번 요청에서 " +
                     std::to_string(LeftOut.size()) + "개를 뺐습니다:";
  for (std::size_t I = 0; I < LeftOut.size(); ++I) Text += (I ? ", " : " ") + LeftOut[I];
  return Text;
}

}  // namespace kestrill
