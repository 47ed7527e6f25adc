// Which model wrote each answer, what it cost in tokens, and for an agent turn how many tool
// calls it made and how long it took; and which tool requests one reply made together. The
// chat file keeps its layout: this lives in memory for the answers of this run and, for a saved
// chat, in a side file next to it (NAME.meta.json) that is read when present and never needed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/TokenUsage.h"
#include "storage/TokenPrices.h"

namespace kestrill {

struct TAnswerInfo {
  std::string Provider;  // as the provider box names it: "Claude"
  std::string Model;
  bool Agent = false;
  int ToolCalls = 0;   // agent turns only
  double Seconds = 0;  // agent turns only: from the question to the answer
  TTokenUsage Usage;   // summed over the turn's requests

  bool operator==(const TAnswerInfo&) const = default;
};

// Answer message id → its info.
using TAnswerInfos = std::map<std::string, TAnswerInfo>;

// The message ids of the tool requests of each reply that made more than one call, in order:
// the chat file stores every call as its own request and result, so only this tells a reopened
// chat which of them the model made together.
using TReplyGroups = std::vector<std::vector<std::string>>;

// "Claude · claude-sonnet-4-6 · 도구 3회 · 12.4초 · 입력 1,234 / 출력 567 토큰": the muted line
// under an answer. Parts that are not known are left out.
// With a price table that prices the model, the estimated cost follows the tokens.
std::string AnswerInfoLine(const TAnswerInfo& AInfo, const TPriceTable& APrices = {});
// "이 대화 합계: 입력 12,345 / 출력 678 토큰 · 약 $0.012 (17원)" over the chat's answers; the
// cost only when the table prices every answer counted. "" when no answer's usage is known.
std::string ChatUsageLine(const std::vector<const TAnswerInfo*>& AAnswers,
                          const TPriceTable& APrices = {});

// "1,234,567"
std::string GroupedNumber(long long AValue);

// NAME.meta.json beside NAME.json (APath with any other ending gets ".meta.json" added).
std::string AnswerInfoPath(const std::string& AChatPath);
// Whether APath names such a side file (the chat folder's scans pass over them).
bool IsAnswerInfoPath(const std::string& APath);

// The side file's text, and back. Reading never throws: a missing, broken or foreign file,
// and any entry of the wrong shape, gives nothing for what it lacks.
// AReplies, when given, gets the file's reply groups (none in a file of an older version).
std::string AnswerInfosToText(const TAnswerInfos& AInfos, const TReplyGroups& AReplies = {});
TAnswerInfos AnswerInfosFromText(const std::string& AText, TReplyGroups* AReplies = nullptr);

// The side file of the chat at AChatPath, or nothing.
TAnswerInfos ReadAnswerInfos(const std::string& AChatPath, TReplyGroups* AReplies = nullptr);
// Writes the side file of the chat at AChatPath; with no answers and no reply groups it is
// removed instead. "" or what went wrong. Never throws.
std::string WriteAnswerInfos(const std::string& AChatPath, const TAnswerInfos& AInfos,
                             const TReplyGroups& AReplies = {});

}  // namespace kestrill
