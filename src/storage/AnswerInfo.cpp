/*
 * Builds the line under an answer and the chat's total, and keeps answer infos and reply groups in
 * a JSON side file. Writing goes through AnswerInfosToText to an atomic file write; reading goes
 * through AnswerInfosFromText, which checks and clamps each entry by itself, so a bad entry costs
 * only itself. Both directions get the file's name from AnswerInfoPath, so it follows from the
 * chat's path alone.
 */
#include "storage/AnswerInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/FileIO.h"
#include "core/JsonPath.h"
#include "core/PathText.h"

namespace kestrill {
namespace {

constexpr std::string_view kChatEnding = ".json";
// Also ends in kChatEnding, so a test for ".json" alone would take a side file for a chat.
constexpr std::string_view kInfoEnding = ".meta.json";
// Far more than any chat's answers need; a larger file is not ours.
constexpr std::uint64_t kMaxInfoFileBytes = 8u << 20;
constexpr long long kMaxTokens = 1'000'000'000'000LL;
constexpr std::size_t kMaxIdSize = 100;
// A reply runs at most 32 calls; a longer group is not one of ours.
constexpr std::size_t kMaxGroupSize = 32;

bool EndsWith(std::string_view AText, std::string_view AEnd) {
  return AText.size() >= AEnd.size() && AText.substr(AText.size() - AEnd.size()) == AEnd;
}

// Reads through double, so 12.7 in the file gives 12. The cap is compared before the cast, because
// casting a double outside the range of long long is undefined. A missing, non-numeric, negative
// or non-finite value gives 0.
long long Count(const TJson& AEntry, const char* AName, long long AMax) {
  auto It = AEntry.find(AName);
  if (It == AEntry.end() || !It->is_number()) return 0;
  const double V = It->get<double>();
  if (!std::isfinite(V) || V <= 0) return 0;
  return V >= static_cast<double>(AMax) ? AMax : static_cast<long long>(V);
}

std::string Text(const TJson& AEntry, const char* AName) {
  auto It = AEntry.find(AName);
  if (It == AEntry.end() || !It->is_string()) return {};
  std::string S = It->get<std::string>();
  // A line under an answer, not a document.
  if (S.size() > 200) S.resize(200);
  return S;
}

}  // namespace

std::string GroupedNumber(long long AValue) {
  std::string Digits = std::to_string(AValue < 0 ? -AValue : AValue);
  std::string Out;
  for (std::size_t I = 0; I < Digits.size(); ++I) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one at
    // I = 1 (6 left) and at I = 4 (3 left), so "1,234,567".
    if (I > 0 && (Digits.size() - I) % 3 == 0) Out += ',';
    Out += Digits[I];
  }
  return AValue < 0 ? "-" + Out : Out;
}

std::string AnswerInfoLine(const TAnswerInfo& AInfo, const TPriceTable& APrices) {
  std::string Line;
  // Skips empty parts before adding the separator, so an unknown provider or model leaves no stray
  // dot.
  auto Add = [&Line](const std::string& APart) {
    if (APart.empty()) return;
    if (!Line.empty()) Line += " · ";
    Line += APart;
  };
  Add(AInfo.Provider);
  Add(AInfo.Model);
  if (AInfo.Agent) {
    Add("도구 " + std::to_string(AInfo.ToolCalls) + "회");
    if (AInfo.Seconds > 0) {
      char Buf[32];
      std::snprintf(Buf, sizeof Buf, "%.1f초", AInfo.Seconds);
      Add(Buf);
    }
  }
  if (AInfo.Usage.Known)
    Add("입력 " + GroupedNumber(AInfo.Usage.Input) + " / 출력 " +
        GroupedNumber(AInfo.Usage.Output) + " 토큰");
  if (auto Cost = CostInDollars(APrices, AInfo.Provider, AInfo.Model, AInfo.Usage))
    Add(CostText(*Cost, APrices.WonPerDollar));
  return Line;
}

std::string ChatUsageLine(const std::vector<const TAnswerInfo*>& AAnswers,
                          const TPriceTable& APrices) {
  TTokenUsage Total;
  double Dollars = 0;
  // One counted answer without a price clears this for good, since a partial sum would read as the
  // cost of the whole chat. Its tokens still count in the total.
  bool Priced = true;
  for (const TAnswerInfo* A : AAnswers) {
    if (!A || !A->Usage.Known) continue;
    Total += A->Usage;
    if (auto Cost = CostInDollars(APrices, A->Provider, A->Model, A->Usage))
      Dollars += *Cost;
    else
      Priced = false;
  }
  if (!Total.Known) return {};
  std::string Line = "이 대화 합계: 입력 " + GroupedNumber(Total.Input) + " / 출력 " +
                     GroupedNumber(Total.Output) + " 토큰";
  if (Priced) Line += " · " + CostText(Dollars, APrices.WonPerDollar);
  return Line;
}

// "a.json" gives "a.meta.json"; "a.txt" gives "a.txt.meta.json".
std::string AnswerInfoPath(const std::string& AChatPath) {
  if (EndsWith(AChatPath, kChatEnding))
    return AChatPath.substr(0, AChatPath.size() - kChatEnding.size()) + std::string(kInfoEnding);
  return AChatPath + std::string(kInfoEnding);
}

bool IsAnswerInfoPath(const std::string& APath) { return EndsWith(APath, kInfoEnding); }

std::string AnswerInfosToText(const TAnswerInfos& AInfos, const TReplyGroups& AReplies) {
  TJson Answers = TJson::object();
  for (const auto& [Id, Info] : AInfos) {
    TJson E = TJson::object();
    E["provider"] = Info.Provider;
    E["model"] = Info.Model;
    E["agent"] = Info.Agent;
    if (Info.Agent) {
      E["toolCalls"] = Info.ToolCalls;
      // Kept to one decimal, as the line shows it: 12.34 is written as 12.3, so a value read back
      // can differ slightly from the one in memory.
      E["seconds"] = std::round(Info.Seconds * 10) / 10;
    }
    // Unknown usage must be left out, not written as zeros: the reader takes the presence of
    // either key as known usage.
    if (Info.Usage.Known) {
      E["inputTokens"] = Info.Usage.Input;
      E["outputTokens"] = Info.Usage.Output;
    }
    Answers[Id] = std::move(E);
  }
  TJson Doc = TJson::object();
  Doc["version"] = 1;
  Doc["answers"] = std::move(Answers);
  // Left out when there is none, so a chat of single calls keeps the file it always had.
  if (!AReplies.empty()) Doc["replies"] = AReplies;
  // With the replace handler, invalid UTF-8 in a name or id becomes a replacement character; the
  // default handler would throw.
  return Doc.dump(1, '\t', false, TJson::error_handler_t::replace);
}

namespace {

// Groups of two or more ids of the right shape; anything else in the file is passed over.
TReplyGroups ReplyGroupsOf(const TJson& ADoc) {
  TReplyGroups Out;
  auto Replies = ADoc.find("replies");
  if (Replies == ADoc.end() || !Replies->is_array()) return Out;
  for (const TJson& G : *Replies) {
    if (!G.is_array() || G.size() < 2 || G.size() > kMaxGroupSize) continue;
    std::vector<std::string> Ids;
    for (const TJson& Id : G)
      if (Id.is_string() && !Id.get_ref<const std::string&>().empty() &&
          Id.get_ref<const std::string&>().size() <= kMaxIdSize)
        Ids.push_back(Id.get<std::string>());
    // One bad id drops the whole group. Keeping the rest would record a smaller reply than the
    // model made.
    if (Ids.size() == G.size()) Out.push_back(std::move(Ids));
  }
  return Out;
}

}  // namespace

TAnswerInfos AnswerInfosFromText(const std::string& AText, TReplyGroups* AReplies) {
  TAnswerInfos Out;
  // Cleared before the first return, so the caller's old groups never survive a broken file.
  if (AReplies) AReplies->clear();
  // Linear however wide: one member per answer of the chat.
  TJson Doc = ParseJson(AText, {/*MaxMembers=*/0, /*MaxFootprint=*/0}).value_or(TJson());
  if (!Doc.is_object()) return Out;
  // Taken before the answers are looked at, so a file without a usable "answers" object still
  // gives its groups.
  if (AReplies) *AReplies = ReplyGroupsOf(Doc);
  auto Answers = Doc.find("answers");
  if (Answers == Doc.end() || !Answers->is_object()) return Out;
  for (const auto& [Id, E] : Answers->items()) {
    if (!E.is_object() || Id.empty() || Id.size() > kMaxIdSize) continue;
    TAnswerInfo Info;
    Info.Provider = Text(E, "provider");
    Info.Model = Text(E, "model");
    auto Agent = E.find("agent");
    Info.Agent = Agent != E.end() && Agent->is_boolean() && Agent->get<bool>();
    Info.ToolCalls = static_cast<int>(Count(E, "toolCalls", 1'000'000));
    if (auto S = E.find("seconds"); S != E.end() && S->is_number()) {
      const double V = S->get<double>();
      Info.Seconds = std::isfinite(V) && V > 0 ? std::min(V, 1e7) : 0;
    }
    // One key is enough; the other then counts as 0.
    if (E.contains("inputTokens") || E.contains("outputTokens")) {
      Info.Usage.Input = Count(E, "inputTokens", kMaxTokens);
      Info.Usage.Output = Count(E, "outputTokens", kMaxTokens);
      Info.Usage.Known = true;
    }
    // Tool calls or seconds alone do not keep an entry: it needs a provider, a model or known
    // usage.
    if (Info.Provider.empty() && Info.Model.empty() && !Info.Usage.Known) continue;
    Out[Id] = std::move(Info);
  }
  return Out;
}

TAnswerInfos ReadAnswerInfos(const std::string& AChatPath, TReplyGroups* AReplies) {
  // Needed here as well, because a side file that cannot be read never reaches
  // AnswerInfosFromText.
  if (AReplies) AReplies->clear();
  std::optional<std::string> Bytes = ReadFileBytes(AnswerInfoPath(AChatPath), kMaxInfoFileBytes);
  return Bytes ? AnswerInfosFromText(*Bytes, AReplies) : TAnswerInfos{};
}

std::string WriteAnswerInfos(const std::string& AChatPath, const TAnswerInfos& AInfos,
                             const TReplyGroups& AReplies) {
  const std::string Path = AnswerInfoPath(AChatPath);
  // Covers the path conversion and the building of the text as well as the write, so their
  // exceptions also come back as text.
  try {
    // Both must be empty: groups without any answer info are still worth a file.
    if (AInfos.empty() && AReplies.empty()) {
      std::error_code Ignored;
      // The error-code form does not throw on a filesystem error, and a file that was never there
      // is no error; the result is ignored, so a failed removal is not reported.
      std::filesystem::remove(PathFromUtf8(Path), Ignored);
      return {};
    }
    WriteFileAtomic(Path, AnswerInfosToText(AInfos, AReplies), TFileAccess::Private);
    return {};
  } catch (const std::exception& E) {
    return E.what();
  }
}

}  // namespace kestrill
