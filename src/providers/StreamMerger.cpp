/*
 * Reads members of a streamed event for the provider mergers and picks the merger for a provider.
 * A check that fails records its reason in the reply and returns nullopt; since an absent text
 * gives nullopt too, only Refusal tells the two apart.
 */
#include "providers/StreamMerger.h"

namespace kestrill {

void TStreamReply::AddText(std::string_view APiece) {
  if (APiece.empty()) return;
  Text.append(APiece);
  Grown = true;
}

void TStreamReply::Refuse(std::string AWhy) {
  // Later failures often follow from the first, so a reason already set is kept.
  if (!Refusal) Refusal = std::move(AWhy);
}

std::optional<std::string> TStreamReply::TextAt(const TJson& AObject, std::string_view APath) {
  const TJson* V = FindJsonPath(AObject, APath);
  if (!V || V->is_null()) return std::nullopt;
  if (V->is_string()) return V->get<std::string>();
  Refuse("응답을 읽을 수 없습니다: 스트림의 '" + std::string(APath) +
         "' 항목이 문자열이 아닙니다.");
  return std::nullopt;
}

std::optional<std::size_t> TStreamReply::IndexAt(const TJson& AObject, const char* AWhat,
                                                 std::uint64_t ALimit) {
  auto I = AObject.find("index");
  if (I == AObject.end()) return 0;
  // Negative numbers, fractions, strings and null all fail the unsigned test before any
  // conversion. With ALimit 4, index 3 passes while 4 and -1 are refused.
  if (I->is_number_unsigned() && I->get<std::uint64_t>() < ALimit)
    return static_cast<std::size_t>(I->get<std::uint64_t>());
  Refuse("스트림의 " + std::string(AWhat) + " 번호(" + DumpStreamJson(*I) + ")가 0~" +
         std::to_string(ALimit - 1) + " 범위를 벗어났습니다.");
  return std::nullopt;
}

std::string TStreamMerger::FailureBody(const std::string& AWhy) const {
  return DumpStreamJson(TJson{{"error", {{"message", AWhy}}}});
}

bool TStreamMerger::EmptyErrorFails(const TJson& /*AEvent*/, const TJson& /*AError*/) const {
  return false;
}

std::unique_ptr<TStreamMerger> MakeStreamMerger(TAIProvider AProvider) {
  switch (AProvider) {
    case aiClaude:
      return MakeClaudeStreamMerger();
    case aiGemini:
      return MakeGeminiStreamMerger();
    case aiOllama:
      return MakeOllamaStreamMerger();
    // Leaving the switch here also gives a value outside the listed providers a merger, so the
    // result is not null.
    case aiOpenAI:
    case aiDeepseek:
      break;
  }
  return MakeOpenAIStreamMerger();
}

std::string DumpStreamJson(const TJson& AValue) {
  return AValue.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

bool BoolMember(const TJson& AObject, const char* AName, bool ADefault) {
  auto V = AObject.find(AName);
  return V != AObject.end() && V->is_boolean() ? V->get<bool>() : ADefault;
}

}  // namespace kestrill
