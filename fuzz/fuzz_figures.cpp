// An answer and tool results we do not control, split at NUL bytes: the first part is the
// answer, each later one a tool result. Figures and values stay inside their texts and in order,
// every number is finite, every check has a status with the sources it calls for, at most
// kMaxAnswerFigures figures are checked, and a chat's index read message by message checks as
// the index built from its results at once. An input starting with SOH has each part repeated
// into one long line of numbers (the answer 2 KiB, each result 1 KiB), the shape that once made
// the check quadratic; one starting with STX has each part repeated line after line (the answer
// 16 KiB, past the figures an answer may have checked). Both stay small enough to keep each run
// quick: their speed is the benchmark's business.
#include <cmath>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/ChatTypes.h"
#include "figures/ChatFigures.h"
#include "figures/FigureCheck.h"

using namespace kestrill;

namespace {

// Carries the end of the last figure forward, so one pass proves both order and no overlap. A
// figure may begin exactly where the previous one ended, and an empty list passes.
void CheckFigureRanges(std::string_view AText, const std::vector<TFigure>& AFigures, bool AWithText) {
  std::size_t Previous = 0;
  for (const TFigure& F : AFigures) {
    FUZZ_CHECK(F.Begin < F.End && F.End <= AText.size());
    FUZZ_CHECK(F.Begin >= Previous);
    Previous = F.End;
    FUZZ_CHECK(std::isfinite(F.Value));
    FUZZ_CHECK(std::isfinite(F.Precision) && F.Precision > 0);
    if (AWithText) FUZZ_CHECK(F.Text == AText.substr(F.Begin, F.End - F.Begin));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  std::string_view Input = FuzzText(AData, ASize);
  const bool Long = !Input.empty() && Input[0] == '\x01';
  const bool Many = !Input.empty() && Input[0] == '\x02';
  if (Long || Many) Input.remove_prefix(1);
  std::vector<std::string> Repeated;
  std::vector<std::string_view> Parts;
  for (std::size_t Start = 0;;) {
    const std::size_t Nul = Input.find('\0', Start);
    Parts.push_back(Input.substr(Start, Nul == std::string_view::npos ? std::string_view::npos : Nul - Start));
    if (Nul == std::string_view::npos) break;
    Start = Nul + 1;
  }
  if (Long || Many) {
    Repeated.reserve(Parts.size());
    for (std::string_view& P : Parts) {
      const std::size_t Size = &P != &Parts[0] ? std::size_t{1} << 10
                               : Long          ? std::size_t{2} << 10
                                               : std::size_t{16} << 10;
      std::string Line;
      while (!P.empty() && Line.size() < Size) {
        Line += P;
        if (Many) Line += '\n';
      }
      if (Long)
        for (char& C : Line)
          if (C == '\n') C = ' ';
      Repeated.push_back(std::move(Line));
      P = Repeated.back();
    }
  }
  const std::string_view Answer = Parts[0];
  const std::vector<TFigure> Figures = ReadFigures(Answer);
  CheckFigureRanges(Answer, Figures, true);

  static const char* const kTools[] = {"get_dart_financials", "get_krx_price", "get_yahoo_price"};
  TValueIndex Index;
  TChatFigures Chat;  // the same results as a chat: each call, then its result
  for (std::size_t I = 1; I < Parts.size(); ++I) {
    CheckFigureRanges(Parts[I], ReadFigures(Parts[I], {.ToolText = true}), true);
    const char* Args = I % 2 ? R"({"year":"2023"})" : R"({"date":"20240105"})";
    Index.Add(I, kTools[I % 3], Parts[I], Args);
    TChatMessage Call;
    Call.Role = kRoleAssistant;
    Call.HasToolCall = true;
    Call.ToolCallId = "c" + std::to_string(I);
    Call.ToolName = kTools[I % 3];
    Call.ToolArgs = Args;
    Chat.Read(Call, I);
    TChatMessage Result = Call;
    Result.Role = kRoleTool;
    Result.ToolArgs.clear();
    Result.Text = std::string(Parts[I]);
    Chat.Read(Result, I);
  }
  for (const TToolValue& V : Index.Values()) {
    FUZZ_CHECK(V.Message >= 1 && V.Message < Parts.size());
    FUZZ_CHECK(V.Begin <= V.End && V.End <= Parts[V.Message].size());
    FUZZ_CHECK(std::isfinite(V.Value) && std::isfinite(V.Precision) && V.Precision >= 0);
    FUZZ_CHECK(V.Section < Index.SectionCount() && V.Label < Index.NameCount());
  }

  // The grown index against the one built at once (on the plain shapes only: once is enough).
  const TAnswerCheck Checked =
      Long || Many || Parts.size() == 1 ? Chat.Check(Answer) : CheckAnswerFigures(Answer, Index);
  const std::vector<TFigureCheck>& Checks = Checked.Checks;
  FUZZ_CHECK(Checks.size() == std::min(Figures.size(), kMaxAnswerFigures));
  FUZZ_CHECK(Checks.size() + Checked.Unchecked == Figures.size());
  if (!Long && !Many && Parts.size() > 1) FUZZ_CHECK(Chat.Check(Answer).Checks == Checks);
  for (std::size_t I = 0; I < Checks.size(); ++I) {
    const TFigureCheck& C = Checks[I];
    FUZZ_CHECK(C.Figure == Figures[I]);
    switch (C.Status) {
      case TFigureStatus::Backed: FUZZ_CHECK(C.Sources.size() == 1 && C.How == TDerivation::None); break;
      case TFigureStatus::Derived: FUZZ_CHECK(C.Sources.size() == 2 && C.How != TDerivation::None); break;
      case TFigureStatus::Unbacked: FUZZ_CHECK(C.Sources.empty() && C.How == TDerivation::None); break;
      // Needs more than one step: it rests on nothing the check could name.
      case TFigureStatus::Uncheckable: FUZZ_CHECK(C.Sources.empty() && C.How == TDerivation::None); break;
      default: FUZZ_CHECK(false);
    }
    for (const TValueSource& S : C.Sources) {
      FUZZ_CHECK(S.Message >= 1 && S.Message < Parts.size());
      FUZZ_CHECK(S.Begin <= S.End && S.End <= Parts[S.Message].size());
    }
  }
  return 0;
}
