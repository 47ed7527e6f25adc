#include "figures/FigureCheck.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "figures/ChatFigures.h"
#include "figures/TextScan.h"

namespace kestrill {

using namespace figures_detail;

std::string_view FigureStatusName(TFigureStatus AStatus) {
  switch (AStatus) {
    case TFigureStatus::Backed:
      return "backed";
    case TFigureStatus::Derived:
      return "derived";
    case TFigureStatus::Unbacked:
      break;
  }
  return "unbacked";
}

std::string_view DerivationName(TDerivation AHow) {
  switch (AHow) {
    case TDerivation::Difference:
      return "difference";
    case TDerivation::Sum:
      return "sum";
    case TDerivation::Ratio:
      return "ratio";
    case TDerivation::Percentage:
      return "percentage";
    case TDerivation::PercentChange:
      return "percent change";
    case TDerivation::None:
      break;
  }
  return "";
}

namespace {

constexpr double kApproximateShare = 0.05;
constexpr std::size_t kScopeBytes = 600;     // how far back a paragraph's year or statement reaches
constexpr std::size_t kHeadingReach = 4000;  // how far back a section's heading is looked for
constexpr std::size_t kMaxTableLines = 200;  // how far up a table's header is looked for
constexpr std::size_t kSmallGroup = 24;      // groups this small pair every value with every other
constexpr std::size_t kMaxWindow = 16;
constexpr std::size_t kClauseBytes = 300;   // how far a figure's sentence reaches either side
constexpr std::size_t kMaxRowLabels = 256;  // a section's labels a sentence is searched for

// ---- what the answer says around a figure ----

struct TContext {
  TPeriod Period;
  TStatement Statement = TStatement::Unknown;
};

// The answer's lines, found once: where each starts and what kind it is. The context of a figure
// looks at the lines around it; walking back to a line start for every figure was quadratic on a
// long line.
class TLines {
 public:
  explicit TLines(std::string_view A) : FText(A) {
    for (std::size_t I = 0;;) {
      const std::size_t End = LineEnd(A, I);
      const std::string_view Line = A.substr(I, End - I);
      const std::size_t Lead = Line.find_first_not_of(" \t");
      const std::size_t Ink = Line.find_first_not_of(" \t\r");
      FLines.push_back({I, End, Ink == std::string_view::npos,
                        Lead != std::string_view::npos && Line[Lead] == '|',
                        Lead != std::string_view::npos && Line[Lead] == '#'});
      if (End >= A.size()) break;
      I = End + 1;
    }
  }
  // The line holding byte I.
  std::size_t Of(std::size_t I) const {
    auto It = std::upper_bound(FLines.begin(), FLines.end(), I,
                               [](std::size_t P, const TLine& L) { return P < L.Start; });
    return static_cast<std::size_t>(It - FLines.begin()) - 1;
  }
  std::size_t Start(std::size_t L) const { return FLines[L].Start; }
  std::string_view Text(std::size_t L) const {
    return FText.substr(FLines[L].Start, FLines[L].End - FLines[L].Start);
  }
  bool Blank(std::size_t L) const { return FLines[L].Blank; }
  bool TableRow(std::size_t L) const { return FLines[L].Table; }
  bool Heading(std::size_t L) const { return FLines[L].Heading; }
  std::size_t End(std::size_t L) const { return FLines[L].End; }

 private:
  struct TLine {
    std::size_t Start, End;
    bool Blank, Table, Heading;
  };
  std::string_view FText;
  std::vector<TLine> FLines;
};

// What the answer says around each figure, the figures taken in text order: the counts of '|'
// along a table row and the cells of a header row are carried from one figure to the next.
class TContextReader {
 public:
  TContextReader(std::string_view A) : FText(A), FLines(A) {}

  // Nearest first: a parenthesis right after the figure ("258조 원(2023년)"), its line up to it,
  // its table column's header, the lines before it up to a heading.
  TContext Of(const TFigure& F) {
    std::string_view A = FText;
    const std::size_t Line = FLines.Of(F.Begin);
    const std::size_t Start = FLines.Start(Line), End = FLines.End(Line);
    std::string_view Sources[5];
    std::size_t Count = 0;
    std::size_t K = F.End;
    if (K < End && A[K] == ' ') ++K;
    if (K < End && A[K] == '(') {
      const std::size_t Close = A.substr(K, std::min<std::size_t>(End - K, 64)).find(')');
      if (Close != std::string_view::npos) Sources[Count++] = A.substr(K, Close);
    }
    Sources[Count++] = A.substr(Start, F.Begin - Start);
    std::size_t Above = Line;
    if (FLines.TableRow(Line)) {
      const std::size_t Column = PipesBefore(Line, F.Begin);
      std::size_t Top = Line;
      for (std::size_t Lines = 0; Top > 0 && Lines < kMaxTableLines; ++Lines) {
        if (!FLines.TableRow(Top - 1)) break;
        --Top;
      }
      if (Top != Line && Column > 0) Sources[Count++] = Cell(Top, Column);
      Above = Top;
    }
    // The paragraph above (to a blank line or a heading), then the heading of its section: an
    // earlier paragraph's year does not carry over, a heading's does.
    const std::size_t AboveAt = FLines.Start(Above);
    std::size_t From = Above;
    bool Heading = false;
    while (From > 0 && AboveAt - FLines.Start(From) < kScopeBytes) {
      if (FLines.Blank(From - 1)) break;
      --From;
      if ((Heading = FLines.Heading(From))) break;
    }
    const std::size_t FromAt = FLines.Start(From);
    Sources[Count++] = A.substr(FromAt, AboveAt - FromAt);
    for (std::size_t Up = From; !Heading && Up > 0 && FromAt - FLines.Start(Up) < kHeadingReach;) {
      --Up;
      if (FLines.Heading(Up)) {
        Sources[Count++] = FLines.Text(Up);
        break;
      }
    }

    TContext C;
    bool HavePeriod = false;
    for (std::size_t I = 0; I < Count; ++I) {
      if (!HavePeriod) {
        if (auto P = LastPeriodMention(Sources[I])) {
          C.Period = *P;
          HavePeriod = true;
        }
      } else if (!C.Period.Year) {
        if (auto P = LastPeriodMention(Sources[I]); P && P->Year) C.Period.Year = P->Year;
      }
      if (C.Statement == TStatement::Unknown) C.Statement = LastStatementMention(Sources[I]);
    }
    return C;
  }

 private:
  std::string_view FText;
  TLines FLines;
  std::size_t FPipeLine = std::string_view::npos, FPipeAt = 0, FPipes = 0;
  std::size_t FCellLine = std::string_view::npos;
  std::vector<std::size_t> FCellPipes;  // the places of '|' on FCellLine

  std::size_t PipesBefore(std::size_t ALine, std::size_t AAt) {
    if (ALine != FPipeLine || AAt < FPipeAt) {
      FPipeLine = ALine;
      FPipeAt = FLines.Start(ALine);
      FPipes = 0;
    }
    const std::string_view Run = FText.substr(FPipeAt, AAt - FPipeAt);
    FPipes += static_cast<std::size_t>(std::count(Run.begin(), Run.end(), '|'));
    FPipeAt = AAt;
    return FPipes;
  }

  // The ACell-th cell of a table line ("| a | b |": cell 1 is " a ").
  std::string_view Cell(std::size_t ALine, std::size_t ACell) {
    const std::string_view Line = FLines.Text(ALine);
    if (ALine != FCellLine) {
      FCellLine = ALine;
      FCellPipes.clear();
      for (std::size_t I = Line.find('|'); I != std::string_view::npos; I = Line.find('|', I + 1))
        FCellPipes.push_back(I);
    }
    if (ACell > FCellPipes.size()) return {};
    const std::size_t From = FCellPipes[ACell - 1] + 1;
    return ACell < FCellPipes.size() ? Line.substr(From, FCellPipes[ACell] - From)
                                     : Line.substr(From);
  }
};

// ---- the values a figure accepts ----

struct TInterval {
  double Lo, Hi;
};

TInterval IntervalOf(double AValue, double APrecision, bool AApproximate) {
  const double Slack = 1e-9 * std::max(1.0, std::fabs(AValue));
  if (AApproximate) {
    const double W = std::max(APrecision, kApproximateShare * std::fabs(AValue));
    return {AValue - W - Slack, AValue + W + Slack};
  }
  // Rounded or truncated to the last written digit.
  if (AValue >= 0) return {AValue - APrecision / 2 - Slack, AValue + APrecision + Slack};
  return {AValue - APrecision - Slack, AValue + APrecision / 2 + Slack};
}

bool UnitsMatch(TFigureUnit AFigure, TFigureUnit AValue) {
  if (AFigure == TFigureUnit::None || AValue == TFigureUnit::None || AFigure == AValue) return true;
  auto Percentish = [](TFigureUnit U) {
    return U == TFigureUnit::Percent || U == TFigureUnit::PercentPoint;
  };
  return Percentish(AFigure) && Percentish(AValue);
}

enum : std::uint16_t {
  kDirect = 1,        // the value as written
  kDirectPct = 2,     // a unitless ratio × 100
  kDiff = 4,          // a − b; matched in the space of differences
  kDiffReversed = 8,  // b − a, as the mirror of a signed figure in the same space
  kSum = 16,          // a + b
  kRatio = 32,        // a ÷ b; this and the next two are matched in the space of ratios
  kRatioPct = 64,     // a ÷ b × 100
  kChangePct = 128,   // (a − b) ÷ b × 100
};

struct TTarget {
  double Lo, Hi;
  std::uint32_t Figure;
  std::uint16_t Kinds;
};

// Intervals of the figures, found from a number in constant time: each interval is listed under
// the buckets its bounds fall in, a bucket being the sign, exponent and top four mantissa bits
// of a double (a sixteenth of an octave). Intervals around zero or very wide are checked always.
class TTargets {
 public:
  static constexpr std::size_t kBuckets = std::size_t{1} << 16;
  static std::uint32_t Key(double AValue) {
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(AValue) >> 48);
  }

  void Add(TInterval AInterval, std::uint32_t AFigure, std::uint16_t AKinds) {
    FTargets.push_back({AInterval.Lo, AInterval.Hi, AFigure, AKinds});
    FMin = std::min(FMin, AInterval.Lo);
    FMax = std::max(FMax, AInterval.Hi);
  }

  bool Empty() const { return FTargets.empty(); }

  void Build() {
    // A few targets are scanned; the buckets pay off only for many.
    if (FTargets.size() <= kScanned) return;
    FStart.assign(kBuckets + 1, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Spans(FTargets.size(), {1, 0});
    for (std::uint32_t I = 0; I < FTargets.size(); ++I) {
      const TTarget& T = FTargets[I];
      if (!std::isfinite(T.Lo) || !std::isfinite(T.Hi) || (T.Lo <= 0 && T.Hi >= 0)) {
        FWide.push_back(I);
        continue;
      }
      const auto [First, Last] = std::minmax({Key(T.Lo), Key(T.Hi)});
      if (Last - First > 512) {
        FWide.push_back(I);
        continue;
      }
      Spans[I] = {First, Last};
      for (std::uint32_t B = First; B <= Last; ++B) ++FStart[B + 1];
    }
    for (std::uint32_t I = 0; I < FTargets.size(); ++I) {
      const TTarget& T = FTargets[I];
      const double Distance =
          (T.Lo <= 0 && T.Hi >= 0) ? 0 : std::min(std::fabs(T.Lo), std::fabs(T.Hi));
      FNearZero.emplace_back(Distance, I);
    }
    std::sort(FNearZero.begin(), FNearZero.end());
    for (std::size_t B = 0; B < kBuckets; ++B) FStart[B + 1] += FStart[B];
    FItems.resize(FStart[kBuckets]);
    std::vector<std::uint32_t> Fill(FStart.begin(), FStart.end() - 1);
    for (std::uint32_t I = 0; I < FTargets.size(); ++I)
      for (std::uint32_t B = Spans[I].first;
           B <= Spans[I].second && Spans[I].first <= Spans[I].second; ++B)
        FItems[Fill[B]++] = I;
  }

  // AFn for every target whose interval, widened by AError, may hold AValue (a few more too).
  template <class TFn>
  void Visit(double AValue, double AError, TFn&& AFn) const {
    if (!std::isfinite(AValue) || AValue + AError < FMin || AValue - AError > FMax) return;
    if (FTargets.size() <= kScanned) {
      for (const TTarget& T : FTargets) AFn(T);
      return;
    }
    if (AError == 0 && AValue != 0) {
      const std::uint32_t B = Key(AValue);
      for (std::uint32_t I = FStart[B]; I < FStart[B + 1]; ++I) AFn(FTargets[FItems[I]]);
      for (std::uint32_t I : FWide) AFn(FTargets[I]);
      return;
    }
    const double Low = AValue - AError, High = AValue + AError;
    const auto [First, Last] = std::minmax({Key(Low), Key(High)});
    if ((Low <= 0 && High >= 0) || Low == 0 || High == 0 || Last - First > 128) {
      // A number that may be zero, or hardly known: the targets no farther from zero than it.
      const double Reach = std::max(std::fabs(Low), std::fabs(High));
      for (const auto& [Distance, I] : FNearZero) {
        if (Distance > Reach) break;
        AFn(FTargets[I]);
      }
      return;
    }
    for (std::uint32_t B = First; B <= Last; ++B)
      for (std::uint32_t I = FStart[B]; I < FStart[B + 1]; ++I) AFn(FTargets[FItems[I]]);
    for (std::uint32_t I : FWide) AFn(FTargets[I]);
  }

 private:
  static constexpr std::size_t kScanned = 24;
  std::vector<TTarget> FTargets;
  std::vector<std::uint32_t> FStart, FItems, FWide;
  std::vector<std::pair<double, std::uint32_t>> FNearZero;  // by distance from zero
  double FMin = std::numeric_limits<double>::infinity();
  double FMax = -std::numeric_limits<double>::infinity();
};

// A figure's interval, and its mirror when the figure claims only a magnitude.
void AddFigure(TTargets& ATargets, const TFigure& F, std::uint32_t AIndex, std::uint16_t AKinds) {
  ATargets.Add(IntervalOf(F.Value, F.Precision, F.Approximate), AIndex, AKinds);
  if (!F.Signed && F.Value != 0)
    ATargets.Add(IntervalOf(-F.Value, F.Precision, F.Approximate), AIndex, AKinds);
}

bool Percentish(TFigureUnit U) {
  return U == TFigureUnit::Percent || U == TFigureUnit::PercentPoint;
}

class TChecker {
 public:
  TChecker(std::string_view AAnswer, const TValueIndex& AIndex)
      : FIndex(AIndex), FValues(AIndex.Values()) {
    std::vector<TFigure> Figures = ReadFigures(AAnswer);
    if (Figures.size() > kMaxAnswerFigures) {
      FUnchecked = Figures.size() - kMaxAnswerFigures;
      Figures.resize(kMaxAnswerFigures);
    }
    TContextReader Contexts(AAnswer);
    for (TFigure& F : Figures) {
      FContexts.push_back(Contexts.Of(F));
      FClauses.push_back(ClauseOf(AAnswer, F));
      TFigureCheck C;
      C.Figure = std::move(F);
      FOut.push_back(std::move(C));
    }
  }

  std::size_t Unchecked() const { return FUnchecked; }

  std::vector<TFigureCheck> Run() {
    if (FOut.empty() || FValues.empty()) return std::move(FOut);
    // A figure repeated with the same context (a summary restating a table) is checked once.
    std::map<std::tuple<double, double, int, int, int, int, int>, std::uint32_t> Seen;
    for (std::uint32_t I = 0; I < FOut.size(); ++I) {
      const TFigure& F = FOut[I].Figure;
      const TContext& C = FContexts[I];
      FFirst.push_back(Seen.emplace(std::make_tuple(F.Value, F.Precision,
                                                    int(F.Unit) * 4 + F.Approximate * 2 + F.Signed,
                                                    C.Period.Year, C.Period.Month, C.Period.Day,
                                                    int(C.Statement)),
                                    I)
                           .first->second);
    }
    Backed();
    Derived();
    for (std::uint32_t I = 0; I < FOut.size(); ++I)
      if (FFirst[I] != I) {
        FOut[I].Status = FOut[FFirst[I]].Status;
        FOut[I].How = FOut[FFirst[I]].How;
        FOut[I].Sources = FOut[FFirst[I]].Sources;
      }
    return std::move(FOut);
  }

 private:
  const TValueIndex& FIndex;
  const std::vector<TToolValue>& FValues;
  std::vector<TFigureCheck> FOut;
  std::vector<TContext> FContexts;
  std::vector<std::uint32_t> FFirst;  // the first figure equal to each, which stands for it
  std::size_t FOpen = 0;              // such figures not yet backed or derived
  std::size_t FUnchecked = 0;         // figures past kMaxAnswerFigures

  std::vector<std::string> FClauses;                       // each figure's sentence, lower-cased
  std::vector<std::vector<std::uint32_t>> FSectionLabels;  // the labels of each section's values
  std::unordered_map<std::uint64_t, bool> FSectionNamed;   // (figure, section): a label named
  std::unordered_map<std::uint64_t, bool> FLabelNamed;     // (figure, label): named
  struct TLastLabel {
    std::uint32_t Label = 0, Section = 0;
    bool Agrees = false, Valid = false;
  };
  std::vector<TLastLabel> FLastLabel;  // per figure

  // The clause around a figure (to a comma, a sentence's end or a line's), at most kClauseBytes
  // either side: what its words name.
  static std::string ClauseOf(std::string_view A, const TFigure& F) {
    auto SentenceEnd = [&](std::size_t I) {
      return A[I] == '\n' ||
             ((A[I] == '.' || A[I] == '?' || A[I] == '!' || A[I] == ';' || A[I] == ',') &&
              (I + 1 == A.size() || IsSpace(A[I + 1])));
    };
    // A figure in brackets after another ("13만 8,500원(-1.91%)") says no more than its own words.
    if (F.Begin > 0 && A[F.Begin - 1] == '(') return {};
    std::size_t From = F.Begin;
    while (From > 0 && F.Begin - From < kClauseBytes && !SentenceEnd(From - 1) &&
           !ClauseLink(A, From))
      --From;
    std::size_t To = F.End;
    while (To < A.size() && To - F.End < kClauseBytes && !SentenceEnd(To)) ++To;
    return Lowered(A.substr(From, To - From));
  }

  // Korean clauses joined without a comma: "…원이며 별도 …", "…원이고 …".
  static bool ClauseLink(std::string_view A, std::size_t I) {
    static constexpr std::string_view kLinks[] = {"이며 ", "이고 ", "으며 ", "했고 ", "하고 "};
    for (std::string_view W : kLinks)
      if (EndsAt(A, I, W)) return true;
    return false;
  }

  static std::string Lowered(std::string_view A) {
    std::string Out(A);
    for (char& C : Out)
      if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Out;
  }

  // Whether the figure's sentence names a value's label ("total sales", "영업이익"). Labels too
  // short or without a letter name nothing; a footnote mark "(1)" is no part of the name.
  bool Names(std::uint32_t AFigure, std::uint32_t ALabel) const {
    if (ALabel == 0 || ALabel >= FIndex.NameCount()) return false;
    std::string_view Label = FIndex.NameOf(ALabel);
    while (!Label.empty() && (Label.back() == ' ' || Label.back() == ':' || Label.back() == '*'))
      Label.remove_suffix(1);
    if (Label.size() > 3 && Label.back() == ')') {
      const std::size_t Open = Label.rfind('(');
      if (Open != std::string_view::npos && Label.size() - Open <= 4) Label = Label.substr(0, Open);
      while (!Label.empty() && Label.back() == ' ') Label.remove_suffix(1);
    }
    bool Letter = false;
    for (char C : Label)
      Letter = Letter || IsAsciiLetter(C) || static_cast<unsigned char>(C) >= 0x80;
    if (Label.size() < 3 || !Letter) return false;
    const std::string& Clause = FClauses[AFigure];
    if (Clause.find(Lowered(Label)) != std::string::npos) return true;
    // "당기순이익(손실)" is named by "당기순손실" too.
    const std::size_t Open = Label.find('(');
    if (Open == std::string_view::npos || Open < 3) return false;
    const std::string_view Head = Label.substr(0, Open),
                           Alt = Label.substr(Open + 1, Label.size() - Open - 2);
    if (Clause.find(Head) != std::string::npos) return true;
    return Head.ends_with("이익") && Alt == "손실" &&
           Clause.find(std::string(Head.substr(0, Head.size() - 6)) + "손실") != std::string::npos;
  }

  // Whether the figure's sentence names a row of V's section: then only values of the rows it
  // names back it; a sentence that names none takes any.
  bool SectionNamed(std::uint32_t AFigure, const TToolValue& V) {
    if (FSectionLabels.empty()) {
      FSectionLabels.resize(FIndex.SectionCount());
      for (const TToolValue& W : FValues)
        if (W.Section < FSectionLabels.size()) {
          auto& Labels = FSectionLabels[W.Section];
          if (W.Label && (Labels.empty() || Labels.back() != W.Label) &&
              Labels.size() < kMaxRowLabels)
            Labels.push_back(W.Label);
        }
    }
    if (V.Section >= FSectionLabels.size()) return false;
    const std::uint64_t Key = (std::uint64_t{AFigure} << 32) | V.Section;
    if (auto It = FSectionNamed.find(Key); It != FSectionNamed.end()) return It->second;
    bool Named = false;
    for (std::uint32_t Label : FSectionLabels[V.Section])
      if ((Named = Names(AFigure, Label))) break;
    FSectionNamed.emplace(Key, Named);
    return Named;
  }

  bool LabelAgrees(std::uint32_t AFigure, const TToolValue& V) {
    // A figure meets long runs of one label and one section (a JSON array, a table): the last
    // answer for each is kept with the figure, and others are looked up once.
    if (FLastLabel.size() < FOut.size()) FLastLabel.assign(FOut.size(), {});
    TLastLabel& Last = FLastLabel[AFigure];
    if (!Last.Valid || Last.Label != V.Label || Last.Section != V.Section) {
      const std::uint64_t Key = (std::uint64_t{AFigure} << 32) | V.Label;
      auto It = FLabelNamed.find(Key);
      if (It == FLabelNamed.end()) It = FLabelNamed.emplace(Key, Names(AFigure, V.Label)).first;
      Last = {V.Label, V.Section, It->second || !SectionNamed(AFigure, V), true};
    }
    return Last.Agrees;
  }

  bool Agrees(const TContext& C, const TToolValue& V) const {
    const TStatement S = FIndex.Statement(V);
    return PeriodsAgree(C.Period, V.Period) &&
           !(C.Statement != TStatement::Unknown && S != TStatement::Unknown && S != C.Statement);
  }

  // Both values of the figure's statement, one at least of its period, and not of two statements.
  bool PairAgrees(const TContext& C, const TToolValue& A, const TToolValue& B) const {
    const TStatement SA = FIndex.Statement(A), SB = FIndex.Statement(B);
    if (SA != TStatement::Unknown && SB != TStatement::Unknown && SA != SB) return false;
    for (TStatement S : {SA, SB})
      if (C.Statement != TStatement::Unknown && S != TStatement::Unknown && S != C.Statement)
        return false;
    return PeriodsAgree(C.Period, A.Period) || PeriodsAgree(C.Period, B.Period);
  }

  TValueSource Source(const TToolValue& V) const {
    return {std::string(FIndex.ToolName(V)),
            std::string(FIndex.Label(V)),
            std::string(FIndex.SectionName(V)),
            V.Message,
            V.Begin,
            V.End,
            V.Value};
  }

  void Backed() {
    TTargets Targets, Percents;
    for (std::uint32_t I = 0; I < FOut.size(); ++I) {
      if (FFirst[I] != I) continue;
      const TFigure& F = FOut[I].Figure;
      AddFigure(Targets, F, I, kDirect);
      if (F.Unit == TFigureUnit::Percent) AddFigure(Percents, F, I, kDirectPct);
    }
    Targets.Build();
    Percents.Build();
    struct TBest {
      std::size_t Value = std::numeric_limits<std::size_t>::max();
      bool SameUnit = false;
      double Distance = 0;
    };
    std::vector<TBest> Best(FOut.size());
    auto Consider = [&](const TTarget& T, std::size_t AValue, double AScaled, double AError,
                        std::uint16_t AKind) {
      if (!(T.Kinds & AKind) || AScaled + AError < T.Lo || AScaled - AError > T.Hi) return;
      const TFigure& F = FOut[T.Figure].Figure;
      const TToolValue& V = FValues[AValue];
      if (!UnitsMatch(F.Unit, V.Unit) || !Agrees(FContexts[T.Figure], V) ||
          !LabelAgrees(T.Figure, V))
        return;
      const bool SameUnit = V.Unit == F.Unit;
      const double Distance = std::fabs(std::fabs(AScaled) - std::fabs(F.Value));
      TBest& B = Best[T.Figure];
      // Prefer the value of the figure's own unit, then the nearest, then the latest.
      if (B.Value == std::numeric_limits<std::size_t>::max() || (SameUnit && !B.SameUnit) ||
          (SameUnit == B.SameUnit && Distance <= B.Distance))
        B = {AValue, SameUnit, Distance};
    };
    // Past kMaxValuesPerBucket values in one bucket, the earliest are passed over (no bucket
    // holds more than all the values).
    std::vector<std::uint32_t> Skip;
    if (FValues.size() > kMaxValuesPerBucket) {
      Skip.assign(TTargets::kBuckets, 0);
      for (const TToolValue& V : FValues) ++Skip[TTargets::Key(V.Value)];
      for (std::uint32_t& S : Skip)
        S = S > kMaxValuesPerBucket ? S - static_cast<std::uint32_t>(kMaxValuesPerBucket) : 0;
    }
    for (std::size_t J = 0; J < FValues.size(); ++J) {
      const TToolValue& V = FValues[J];
      if (!Skip.empty())
        if (std::uint32_t& S = Skip[TTargets::Key(V.Value)]; S > 0) {
          --S;
          continue;
        }
      const double Error = V.Precision / 2;
      Targets.Visit(V.Value, Error,
                    [&](const TTarget& T) { Consider(T, J, V.Value, Error, kDirect); });
      if (V.Unit == TFigureUnit::None && V.Value != 0 && std::fabs(V.Value) < 10 &&
          !Percents.Empty())
        Percents.Visit(V.Value * 100, Error * 100, [&](const TTarget& T) {
          Consider(T, J, V.Value * 100, Error * 100, kDirectPct);
        });
    }
    for (std::size_t I = 0; I < FOut.size(); ++I) {
      if (FFirst[I] != I) continue;
      if (Best[I].Value == std::numeric_limits<std::size_t>::max()) {
        ++FOpen;
        continue;
      }
      FOut[I].Status = TFigureStatus::Backed;
      FOut[I].Sources.push_back(Source(FValues[Best[I].Value]));
    }
  }

  void Derived() {
    if (FOpen == 0) return;
    // Every kind of result lives in one of two spaces, so that a pair costs four look-ups: a − b
    // (a signed figure also as b − a, mirrored) and a + b in the space of amounts; a ÷ b and b ÷ a
    // in the space of ratios, where a percent figure p stands at p ÷ 100 (a share) and at
    // 1 + p ÷ 100 (a change). Each table turns away by its range alone whatever is far from it.
    TTargets Differences, Sums, Ratios;
    auto AddAmount = [&](const TFigure& F, std::uint32_t I, bool ASum) {
      AddFigure(Differences, F, I, kDiff);
      if (F.Signed) {
        const TInterval In = IntervalOf(F.Value, F.Precision, F.Approximate);
        Differences.Add({-In.Hi, -In.Lo}, I, kDiffReversed);
      }
      if (ASum) AddFigure(Sums, F, I, kSum);
    };
    auto AddRatio = [&](const TFigure& F, std::uint32_t I, double AScale, double AShift,
                        std::uint16_t AKind) {
      for (double Sign : {1.0, -1.0}) {
        if (Sign < 0 && (F.Signed || F.Value == 0)) break;
        const TInterval In = IntervalOf(Sign * F.Value, F.Precision, F.Approximate);
        Ratios.Add({AShift + In.Lo * AScale, AShift + In.Hi * AScale}, I, AKind);
      }
    };
    for (std::uint32_t I = 0; I < FOut.size(); ++I) {
      if (FFirst[I] != I || FOut[I].Status != TFigureStatus::Unbacked) continue;
      const TFigure& F = FOut[I].Figure;
      switch (F.Unit) {
        case TFigureUnit::Won:
        case TFigureUnit::Dollar:
        case TFigureUnit::Shares:
        case TFigureUnit::Point:
          AddAmount(F, I, true);
          break;
        case TFigureUnit::Percent:
          AddAmount(F, I, false);
          AddRatio(F, I, 0.01, 0, kRatioPct);
          AddRatio(F, I, 0.01, 1, kChangePct);
          break;
        case TFigureUnit::PercentPoint:
          AddAmount(F, I, false);
          break;
        case TFigureUnit::Times:
          AddRatio(F, I, 1, 0, kRatio);
          break;
        case TFigureUnit::None:
          AddAmount(F, I, true);
          AddRatio(F, I, 1, 0, kRatio);
          break;
      }
    }
    Differences.Build();
    Sums.Build();
    Ratios.Build();

    std::size_t Pairs = 0;
    auto Found = [&](const TTarget& T, std::size_t AFirst, std::size_t ASecond, TDerivation AHow) {
      TFigureCheck& C = FOut[T.Figure];
      if (C.Status != TFigureStatus::Unbacked) return;
      if (!PairAgrees(FContexts[T.Figure], FValues[AFirst], FValues[ASecond])) return;
      // When the sentence names rows, one operand at least is of a row it names.
      if (!LabelAgrees(T.Figure, FValues[AFirst]) && !LabelAgrees(T.Figure, FValues[ASecond]))
        return;
      C.Status = TFigureStatus::Derived;
      C.How = AHow;
      C.Sources = {Source(FValues[AFirst]), Source(FValues[ASecond])};
      --FOpen;
    };
    auto Inside = [](const TTarget& T, double AValue, double AError) {
      return AValue + AError >= T.Lo && AValue - AError <= T.Hi;
    };
    auto AmountUnits = [&](const TTarget& T, TFigureUnit AUnit) {
      const TFigureUnit Figure = FOut[T.Figure].Figure.Unit;
      return UnitsMatch(Figure, AUnit) && !(Percentish(Figure) && !Percentish(AUnit));
    };
    auto Pair = [&](std::size_t X, std::size_t Y) {
      ++Pairs;
      const TToolValue &A = FValues[X], &B = FValues[Y];
      if (A.Value == B.Value || A.Value == 0 || B.Value == 0) return;
      const TFigureUnit Unit = A.Unit == TFigureUnit::None ? B.Unit : A.Unit;
      if (A.Unit != TFigureUnit::None && B.Unit != TFigureUnit::None && !UnitsMatch(A.Unit, B.Unit))
        return;
      const double Error = (A.Precision + B.Precision) / 2;
      const double Difference = A.Value - B.Value;
      Differences.Visit(Difference, Error, [&](const TTarget& T) {
        if (!Inside(T, Difference, Error) || !AmountUnits(T, Unit)) return;
        // A magnitude is shown as the larger less the smaller.
        const bool Swap =
            (T.Kinds & kDiffReversed) || (!FOut[T.Figure].Figure.Signed && Difference < 0);
        Found(T, Swap ? Y : X, Swap ? X : Y, TDerivation::Difference);
      });
      const double Sum = A.Value + B.Value;
      Sums.Visit(Sum, Error, [&](const TTarget& T) {
        if (Inside(T, Sum, Error) && AmountUnits(T, Unit)) Found(T, X, Y, TDerivation::Sum);
      });
      // Ratios and changes of rates ("-0.34%" against "-0.36%") say nothing a reader claims.
      if (Ratios.Empty() || Percentish(Unit)) return;
      const double Relative =
          (A.Precision / std::fabs(A.Value) + B.Precision / std::fabs(B.Value)) / 2;
      for (int Order = 0; Order < 2; ++Order) {
        const std::size_t P = Order ? Y : X, Q = Order ? X : Y;
        const double R = Order ? B.Value / A.Value : A.Value / B.Value, E = std::fabs(R) * Relative;
        Ratios.Visit(R, E, [&](const TTarget& T) {
          if (!Inside(T, R, E)) return;
          Found(T, P, Q,
                T.Kinds == kRatio      ? TDerivation::Ratio
                : T.Kinds == kRatioPct ? TDerivation::Percentage
                                       : TDerivation::PercentChange);
        });
      }
    };

    // Values grouped by label, then by section: small groups pair all, large ones a window.
    auto Grouped = [&](auto AKeyOf, std::size_t AKeys, bool ASkipZero, std::size_t ABudget,
                       bool AOtherLabels) {
      std::vector<std::uint32_t> Start(AKeys + 1, 0), Order(FValues.size());
      for (const TToolValue& V : FValues) ++Start[AKeyOf(V) + 1];
      for (std::size_t K = 0; K < AKeys; ++K) Start[K + 1] += Start[K];
      std::vector<std::uint32_t> Fill(Start.begin(), Start.end() - 1);
      for (std::uint32_t J = 0; J < FValues.size(); ++J) Order[Fill[AKeyOf(FValues[J])]++] = J;
      std::size_t SmallPairs = 0, LargeValues = 0;
      for (std::size_t K = ASkipZero; K < AKeys; ++K) {
        const std::size_t Size = Start[K + 1] - Start[K];
        if (Size <= kSmallGroup)
          SmallPairs += Size ? Size * (Size - 1) / 2 : 0;
        else
          LargeValues += Size;
      }
      const std::size_t Left = ABudget > SmallPairs ? ABudget - SmallPairs : 0;
      const std::size_t Window =
          std::clamp<std::size_t>(LargeValues ? Left / LargeValues : 1, 1, kMaxWindow);
      const std::size_t Limit = Pairs + ABudget;
      for (std::size_t K = ASkipZero; K < AKeys && FOpen > 0 && Pairs < Limit; ++K) {
        const std::size_t Begin = Start[K], End = Start[K + 1];
        const std::size_t Reach = End - Begin <= kSmallGroup ? End - Begin : Window;
        for (std::size_t P = Begin; P < End && FOpen > 0 && Pairs < Limit; ++P)
          for (std::size_t Q = P + 1; Q < End && Q <= P + Reach && FOpen > 0; ++Q)
            if (!AOtherLabels || FValues[Order[P]].Label != FValues[Order[Q]].Label ||
                FValues[Order[P]].Label == 0)
              Pair(Order[P], Order[Q]);
      }
    };
    Grouped([](const TToolValue& V) { return V.Label; }, FIndex.NameCount(), true,
            kMaxDerivedPairs / 2, false);
    // A JSON array is one label and one section: its pairs were drawn already.
    Grouped([](const TToolValue& V) { return V.Section; }, FIndex.SectionCount(), false,
            kMaxDerivedPairs - std::min(Pairs, kMaxDerivedPairs), true);
  }
};

}  // namespace

TAnswerCheck CheckAnswerFigures(std::string_view AAnswer, const TValueIndex& AIndex) {
  TChecker Checker(AAnswer, AIndex);
  TAnswerCheck Out;
  Out.Unchecked = Checker.Unchecked();
  Out.Checks = Checker.Run();
  return Out;
}

std::vector<TFigureCheck> CheckFigures(std::string_view AAnswer, const TValueIndex& AIndex) {
  return CheckAnswerFigures(AAnswer, AIndex).Checks;
}

std::vector<TFigureCheck> CheckAnswer(const TChatHistory& AHistory, std::size_t AAnswerIndex) {
  if (AAnswerIndex >= AHistory.size()) return {};
  TChatFigures Figures;
  for (std::size_t I = 0; I < AAnswerIndex; ++I) Figures.Read(AHistory[I], I);
  if (!Figures.HasResults()) return {};
  return Figures.Check(AHistory[AAnswerIndex].Text).Checks;
}

}  // namespace kestrill
