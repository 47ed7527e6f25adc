#include "figures/FigureCheck.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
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
    case TFigureStatus::Uncheckable:
      return "uncheckable";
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

constexpr std::size_t kScopeBytes = 600;     // how far back a paragraph's year or statement reaches
constexpr std::size_t kHeadingReach = 4000;  // how far back a section's heading is looked for
constexpr std::size_t kMaxTableLines = 200;  // how far up a table's header is looked for
// A derivation's operands: the values backing the figures nearest it, and the latest values of
// the labels its clause names.
constexpr std::size_t kMaxCitedOperands = 12;
constexpr std::size_t kMaxNamedOperands = 24;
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
  // "약 3,300억": rounded to the hundreds, its zeros say no more.
  if (AApproximate && APrecision > 0)
    while (APrecision * 10 <= std::fabs(AValue) &&
           std::fabs(AValue / (APrecision * 10) - std::round(AValue / (APrecision * 10))) < 1e-9)
      APrecision *= 10;
  // An approximation word allows one more unit of the last written digit either way.
  const double Extra = AApproximate ? APrecision : 0;
  // Rounded or truncated to the last written digit.
  if (AValue >= 0)
    return {AValue - APrecision / 2 - Extra - Slack, AValue + APrecision + Extra + Slack};
  return {AValue - APrecision - Extra - Slack, AValue + APrecision / 2 + Extra + Slack};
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
      : FIndex(AIndex), FValues(AIndex.Values()), FAnswer(AAnswer) {
    std::vector<TFigure> Figures = ReadFigures(AAnswer);
    if (Figures.size() > kMaxAnswerFigures) {
      FUnchecked = Figures.size() - kMaxAnswerFigures;
      Figures.resize(kMaxAnswerFigures);
    }
    TContextReader Contexts(AAnswer);
    for (TFigure& F : Figures) {
      FContexts.push_back(Contexts.Of(F));
      FClauses.push_back(ClauseOf(AAnswer, F));
      FSentences.push_back(SentenceOf(AAnswer, F));
      TFigureCheck C;
      C.Figure = std::move(F);
      FOut.push_back(std::move(C));
    }
  }

  std::size_t Unchecked() const { return FUnchecked; }

  std::vector<TFigureCheck> Run() {
    if (FOut.empty() || FValues.empty()) return std::move(FOut);
    // A figure repeated with the same context (a summary restating a table) is checked once.
    // A figure repeated in another clause may name another row ("고가는 77,100원 ... 시가는
    // 77,100원"), so the clause is part of what makes two alike.
    std::map<std::tuple<double, double, int, int, int, int, int, std::string>, std::uint32_t> Seen;
    for (std::uint32_t I = 0; I < FOut.size(); ++I) {
      const TFigure& F = FOut[I].Figure;
      const TContext& C = FContexts[I];
      FFirst.push_back(Seen.emplace(std::make_tuple(F.Value, F.Precision,
                                                    int(F.Unit) * 4 + F.Approximate * 2 + F.Signed,
                                                    C.Period.Year, C.Period.Month, C.Period.Day,
                                                    int(C.Statement), FClauses[I]),
                                    I)
                           .first->second);
    }
    FBackedBy.assign(FOut.size(), kNone);
    Backed();
    Derived();
    for (std::uint32_t I = 0; I < FOut.size(); ++I)
      if (FFirst[I] == I && FOut[I].Status != TFigureStatus::Backed &&
          (ManySteps(FClauses[I]) || ManyStepsBefore(I))) {
        FOut[I].Status = TFigureStatus::Uncheckable;
        FOut[I].How = TDerivation::None;
        FOut[I].Sources.clear();
      }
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
  std::string_view FAnswer;
  std::vector<TFigureCheck> FOut;
  std::vector<TContext> FContexts;
  std::vector<std::uint32_t> FFirst;  // the first figure equal to each, which stands for it
  std::size_t FOpen = 0;              // such figures not yet backed or derived
  std::size_t FUnchecked = 0;         // figures past kMaxAnswerFigures
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> FBackedBy;  // the value backing each figure, or kNone
  struct TVariant {
    std::uint32_t Label, Words;
    std::vector<std::string> Names;  // its words, sorted
  };
  std::vector<TVariant> FVariants;  // the ways of naming each label
  std::unordered_map<std::string, std::vector<std::uint32_t>> FWordVariants;  // word → variants
  bool FLabelNamesBuilt = false;
  std::vector<std::optional<std::vector<std::uint32_t>>> FNamed;  // per figure, when asked
  std::unordered_map<std::string, std::vector<std::uint32_t>> FByClause;

  std::vector<std::string> FClauses;                       // each figure's clause, lower-cased
  std::vector<std::string> FSentences;                     // and its sentence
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

  // The sentence around a figure, lower-cased: where its direction words stand ("매출은 전년
  // 대비 14.3%, 43조 원 감소했다").
  static std::string SentenceOf(std::string_view A, const TFigure& F) {
    auto End = [&](std::size_t I) {
      return A[I] == '\n' || ((A[I] == '.' || A[I] == '?' || A[I] == '!' || A[I] == ';') &&
                              (I + 1 == A.size() || IsSpace(A[I + 1])));
    };
    std::size_t From = F.Begin;
    while (From > 0 && F.Begin - From < kClauseBytes && !End(From - 1)) --From;
    std::size_t To = F.End;
    while (To < A.size() && To - F.End < kClauseBytes && !End(To)) ++To;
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
  bool Names(std::uint32_t AFigure, std::uint32_t ALabel) {
    if (ALabel == 0 || ALabel >= FIndex.NameCount()) return false;
    if (FNamed.size() < FOut.size()) FNamed.resize(FOut.size());
    auto& Named = FNamed[AFigure];
    if (!Named) {
      // A level beside a change ("346.96pt로 1.2포인트 하락") is not named by the change's words:
      // only a signed figure takes them.
      const bool Implied = FOut[AFigure].Figure.Signed;
      Named.emplace();
      auto [It, New] = FByClause.try_emplace(FClauses[AFigure] + (Implied ? "" : "\x01"));
      if (New) NamedLabels(FClauses[AFigure], It->second, Implied, true);
      *Named = It->second;
    }
    return std::find(Named->begin(), Named->end(), ALabel) != Named->end();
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
            V.Value,
            V.Period,
            FIndex.Statement(V)};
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
      // A ratio written to two decimals or finer ("0.3013", a JSON number): an integer such as
      // "1" would stand for anything from 50 % to 150 %.
      if (V.Unit == TFigureUnit::None && V.Value != 0 && std::fabs(V.Value) < 10 &&
          V.Precision <= 0.01 && !Percents.Empty())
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
      FBackedBy[I] = Best[I].Value;
    }
  }

  // ---- derivations: one step over two values the answer cites or its clause names ----

  // What a clause says about the two periods it compares: the years it names ("from 2018 to
  // 2019", "2023년 대비 2024년"), whether it compares with the year before ("전년 대비", "year
  // over year"), and whether it claims a magnitude only ("the difference between").
  struct TComparison {
    int Earlier = 0, Later = 0;
    bool PriorYear = false, Magnitude = false;
  };

  static TComparison ComparisonOf(std::string_view AClause, std::string_view ASentence) {
    TComparison C;
    int Years[2] = {0, 0};
    std::size_t Count = 0;
    for (std::size_t I = 0; I + 4 <= AClause.size() && Count < 3; ++I) {
      if (!IsDigit(AClause[I]) ||
          (I > 0 && (IsDigit(AClause[I - 1]) || AClause[I - 1] == ',' || AClause[I - 1] == '.')))
        continue;
      std::size_t J = I;
      while (J < AClause.size() && IsDigit(AClause[J])) ++J;
      if (J - I == 4 && !(J < AClause.size() && (AClause[J] == ',' || AClause[J] == '.') &&
                          J + 1 < AClause.size() && IsDigit(AClause[J + 1]))) {
        const int Y = (AClause[I] - '0') * 1000 + (AClause[I + 1] - '0') * 100 +
                      (AClause[I + 2] - '0') * 10 + (AClause[I + 3] - '0');
        if (Y >= 1990 && Y <= 2100 && (Count == 0 || Years[0] != Y)) {
          if (Count < 2) Years[Count] = Y;
          ++Count;
        }
      }
      I = J;
    }
    // Three years or more name a span (an average, a trend), not the two ends of one change.
    if (Count == 2) {
      C.Earlier = std::min(Years[0], Years[1]);
      C.Later = std::max(Years[0], Years[1]);
    }
    static constexpr std::string_view kPrior[] = {
        "전년",          "작년 대비",  "전기 대비", "year over year", "year-over-year",
        "previous year", "prior year", "yoy",       "전년동기"};
    // Direction words say the sign apart from the figure ("500원(0.69%) 하락"): the figure
    // itself then gives the magnitude.
    static constexpr std::string_view kMagnitude[] = {
        "difference", "차이",     "gap",     "하락", "상승", "감소", "증가", "내렸",
        "올랐",       "줄었",     "늘었",    "떨어", "오른", "내린", "rose", "fell",
        "increase",   "decrease", "decline", "grew", "drop", "up ",  "down"};
    for (std::string_view W : kPrior) C.PriorYear = C.PriorYear || Contains(AClause, W);
    for (std::string_view W : kMagnitude) C.Magnitude = C.Magnitude || Contains(ASentence, W);
    return C;
  }

  static bool Contains(std::string_view A, std::string_view W) {
    return A.find(W) != std::string_view::npos;
  }

  // Whether the clause speaks of a result of more than one step: an average, a sum of several,
  // a compound rate. No single value or pair of values can confirm it.
  static constexpr std::string_view kManyStepWords[] = {
      "average", "mean ",    "평균", "cagr", "compound", "복리",     "연평균",     "annualized",
      "sum of",  "combined", "합계", "합산", "합친",     "in total", "altogether", "누적"};

  static bool ManySteps(std::string_view AClause) {
    for (std::string_view W : kManyStepWords)
      if (Contains(AClause, W)) return true;
    return false;
  }

  // Whether the sentence before figure I speaks of several steps with no other figure after the
  // word: "The average Selling, general and administrative is 399.33" (the clause, cut at the
  // comma, lost the word), but not "Revenue rose 20% in 2019, a compound rate of 22.5% since".
  bool ManyStepsBefore(std::uint32_t I) const {
    const TFigure& F = FOut[I].Figure;
    std::size_t From = F.Begin;
    auto End = [&](std::size_t K) {
      return FAnswer[K] == '\n' ||
             ((FAnswer[K] == '.' || FAnswer[K] == '?' || FAnswer[K] == '!' || FAnswer[K] == ';') &&
              (K + 1 == FAnswer.size() || IsSpace(FAnswer[K + 1])));
    };
    while (From > 0 && F.Begin - From < kClauseBytes && !End(From - 1)) --From;
    const std::string Before = Lowered(FAnswer.substr(From, F.Begin - From));
    std::size_t Word = std::string::npos;
    for (std::string_view W : kManyStepWords)
      if (const std::size_t At = Before.rfind(W); At != std::string::npos)
        Word = Word == std::string::npos ? At : std::max(Word, At);
    if (Word == std::string::npos) return false;
    for (std::uint32_t J = 0; J < I; ++J)
      if (FOut[J].Figure.Begin >= From + Word && FOut[J].Figure.Begin < F.Begin) return false;
    return true;
  }

  // 1: A is of the later period, -1: B is, 0: their periods do not tell.
  static int LaterOf(const TToolValue& A, const TToolValue& B) {
    const TPeriod &P = A.Period, &Q = B.Period;
    if (!P.Year || !Q.Year) return 0;
    const auto KP = std::make_tuple(P.Year, P.Month, P.Day),
               KQ = std::make_tuple(Q.Year, Q.Month, Q.Day);
    return KP == KQ ? 0 : (KP > KQ ? 1 : -1);
  }

  // The words of a label or clause: ASCII words lower-cased, a plural's "s" dropped ("assets"
  // and "asset", "liabilities" and "liability" are one word), and Hangul runs as they stand.
  // Words in brackets ("(loss)", "(손실)") and numbers are left out: a label is named without them.
  template <class TFn>
  static void WordsOf(std::string_view A, bool ASkipBrackets, TFn&& AFn) {
    int Depth = 0;
    for (std::size_t I = 0; I < A.size();) {
      const char C = A[I];
      if (C == '(' || C == '[') ++Depth;
      if ((C == ')' || C == ']') && Depth > 0) --Depth;
      const bool Hangul = HangulAt(A, I);
      if (!IsAsciiLetter(C) && !Hangul) {
        ++I;
        continue;
      }
      std::size_t J = I;
      std::string Word;
      if (Hangul) {
        while (J < A.size() && HangulAt(A, J)) J += 3;
        Word.assign(A.substr(I, J - I));
      } else {
        // "totalRevenue" is two words, as "total revenue".
        while (J < A.size() && (IsAsciiLetter(A[J]) || IsDigit(A[J])) &&
               !(J > I && A[J] >= 'A' && A[J] <= 'Z' && A[J - 1] >= 'a' && A[J - 1] <= 'z')) {
          Word += static_cast<char>(A[J] >= 'A' && A[J] <= 'Z' ? A[J] - 'A' + 'a' : A[J]);
          ++J;
        }
        if (Word.size() > 4 && Word.ends_with("ies"))
          Word.replace(Word.size() - 3, 3, "y");
        else if (Word.size() > 3 && Word.back() == 's' && !Word.ends_with("ss"))
          Word.pop_back();
      }
      I = J;
      if (!(ASkipBrackets && Depth > 0)) AFn(std::move(Word), Hangul);
    }
  }

  static bool StopWord(std::string_view W) {
    static constexpr std::string_view kStop[] = {"of", "the", "and", "in", "for",  "to", "a",
                                                 "an", "on",  "at",  "by", "from", "as", "or"};
    for (std::string_view S : kStop)
      if (W == S) return true;
    return false;
  }

  // One way of naming a label: all of its words.
  void AddVariant(std::uint32_t ALabel, std::vector<std::string> AWords) {
    std::sort(AWords.begin(), AWords.end());
    AWords.erase(std::unique(AWords.begin(), AWords.end()), AWords.end());
    if (AWords.empty() || AWords.size() > 12) return;
    const std::uint32_t Id = static_cast<std::uint32_t>(FVariants.size());
    FVariants.push_back({ALabel, static_cast<std::uint32_t>(AWords.size()), AWords});
    for (std::string& W : AWords) FWordVariants[std::move(W)].push_back(Id);
  }

  void BuildLabelNames() {
    FLabelNamesBuilt = true;
    std::vector<char> Seen(FIndex.NameCount(), 0);
    for (const TToolValue& V : FValues) {
      if (V.Label == 0 || V.Label >= Seen.size() || Seen[V.Label]) continue;
      Seen[V.Label] = 1;
      std::vector<std::string> Words;
      bool Korean = false;
      WordsOf(FIndex.NameOf(V.Label), true, [&](std::string AWord, bool AHangul) {
        if (!AHangul && (AWord.size() < 2 || StopWord(AWord))) return;
        Korean = Korean || AHangul;
        Words.push_back(std::move(AWord));
      });
      // A one-syllable word ("총 매출") qualifies the name; the rest names it.
      if (Words.size() > 1)
        std::erase_if(Words, [](const std::string& W) { return W.size() == 3 && HangulAt(W, 0); });
      if (Words.empty() || (Words.size() == 1 && !Korean && Words[0].size() < 3)) continue;
      AddVariant(V.Label, Words);
      // A row is named by its head, the words before its first comma ("Accounts receivable, net
      // of allowance for doubtful accounts" by "accounts receivable").
      if (const std::string_view Name = FIndex.NameOf(V.Label);
          !Korean && Name.find(',') > 0 && Name.find(',') != Name.npos) {
        std::vector<std::string> Head;
        WordsOf(Name.substr(0, Name.find(',')), true, [&](std::string AWord, bool) {
          if (AWord.size() >= 2 && !StopWord(AWord)) Head.push_back(std::move(AWord));
        });
        if (!Head.empty() && Head.size() < Words.size() &&
            !(Head.size() == 1 && Head[0].size() < 3))
          AddVariant(V.Label, std::move(Head));
      }
      if (Words.size() != 1 || !Korean) continue;
      // What answers call an account or a price: "당기순이익(손실)" is named by "순이익" and
      // "당기순손실" too, a close by "주가", 매출액 by "매출".
      const std::string& W = Words[0];
      if (W.starts_with("당기") && W.size() > 9) AddVariant(V.Label, {W.substr(6)});
      if (W.ends_with("이익")) AddVariant(V.Label, {W.substr(0, W.size() - 6) + "손실"});
      if (W == "종가" || W == "현재가" || W == "마감" || W == "전일대비" || W == "등락률")
        AddVariant(V.Label, {"주가"});
      if (W == "매출액") AddVariant(V.Label, {"매출"});
    }
  }

  // The labels AClause names (every word of one of their names is in it), each once. A Hangul
  // word of the clause names by its beginning: "영업이익은" holds 영업이익.
  void NamedLabels(std::string_view AClause, std::vector<std::uint32_t>& AOut, bool AImplied = true,
                   bool APartial = false) {
    if (!FLabelNamesBuilt) BuildLabelNames();
    AOut.clear();
    if (FVariants.empty()) return;
    std::vector<std::string> Words;
    std::string Previous;  // the Hangul word before, for a name written apart ("전일 대비")
    WordsOf(AClause, false, [&](std::string AWord, bool AHangul) {
      if (!AHangul) {
        Words.push_back(std::move(AWord));
        Previous.clear();
        return;
      }
      for (const std::string& W : {AWord, Previous + AWord})
        for (std::size_t N = 6; N <= W.size() && N <= 36; N += 3) Words.push_back(W.substr(0, N));
      Previous = std::move(AWord);
    });
    // A ratio's name names both of its accounts.
    static constexpr std::pair<std::string_view, std::string_view> kRatios[] = {
        {"영업이익률", "매출액"},
        {"영업이익률", "영업이익"},
        {"순이익률", "매출액"},
        {"순이익률", "당기순이익"},
        {"부채비율", "부채총계"},
        {"부채비율", "자본총계"},
        {"유동비율", "유동자산"},
        {"유동비율", "유동부채"},
        {"자기자본이익률", "당기순이익"},
        {"자기자본이익률", "자본총계"},
        {"roe", "당기순이익"},
        {"roe", "자본총계"},
        {"영업손실률", "매출액"},
        {"영업손실률", "영업이익"}};
    for (const auto& [Ratio, Account] : kRatios)
      if (Contains(AClause, Ratio)) Words.emplace_back(Account);
    // A rise or fall names the day's change ("100원(0.13%) 내렸습니다": 전일대비, 등락률), and the
    // year before names DART's prior periods ("전년 영업이익": 영업이익 전기).
    static constexpr std::pair<std::string_view, std::string_view> kImplied[] = {
        {"내렸", "전일대비"}, {"내렸", "등락률"}, {"올랐", "전일대비"},      {"올랐", "등락률"},
        {"하락", "전일대비"}, {"하락", "등락률"}, {"상승", "전일대비"},      {"상승", "등락률"},
        {"떨어", "전일대비"}, {"떨어", "등락률"}, {"전일 대비", "전일대비"}, {"전년", "전기"},
        {"작년", "전기"},     {"지난해", "전기"}, {"재작년", "전전기"},      {"전전년", "전전기"}};
    for (const auto& [Word, Implied] : kImplied)
      if (AImplied && Contains(AClause, Word)) Words.emplace_back(Implied);
    std::sort(Words.begin(), Words.end());
    Words.erase(std::unique(Words.begin(), Words.end()), Words.end());
    std::unordered_map<std::uint32_t, std::uint32_t> Hits;
    std::vector<std::uint32_t> Matched;
    for (const std::string& W : Words)
      if (auto It = FWordVariants.find(W); It != FWordVariants.end())
        for (std::uint32_t Id : It->second)
          if (++Hits[Id] == FVariants[Id].Words) Matched.push_back(Id);
    // The most specific name wins: "total other operating expenses" names the total, not "other
    // operating expenses"; "법인세차감전 순이익" not 당기순이익 by its short name "순이익".
    for (std::uint32_t Id : Matched) {
      const TVariant& V = FVariants[Id];
      bool Covered = false;
      for (std::uint32_t Other : Matched) {
        const TVariant& O = FVariants[Other];
        if (O.Label != V.Label && O.Names.size() > V.Names.size() &&
            std::includes(O.Names.begin(), O.Names.end(), V.Names.begin(), V.Names.end())) {
          Covered = true;
          break;
        }
      }
      if (!Covered && std::find(AOut.begin(), AOut.end(), V.Label) == AOut.end())
        AOut.push_back(V.Label);
    }
    if (!AOut.empty() || !APartial) return;
    // Naming no label whole, a clause still names the rows that share the most of its words
    // ("The Revenue from UK" a row "UK revenue (1)"); words every table has name nothing alone.
    std::unordered_map<std::uint32_t, std::uint32_t> Specific;
    for (const std::string& W : Words) {
      if (W.size() < 4 || W == "total" || W == "other" || W == "year" || W == "amount") continue;
      if (auto It = FWordVariants.find(W); It != FWordVariants.end())
        for (std::uint32_t Id : It->second) ++Specific[Id];
    }
    std::uint32_t Best = 0;
    for (const auto& [Id, N] : Specific) Best = std::max(Best, N);
    if (Best == 0) return;
    for (const auto& [Id, N] : Specific)
      if (N == Best && std::find(AOut.begin(), AOut.end(), FVariants[Id].Label) == AOut.end())
        AOut.push_back(FVariants[Id].Label);
  }

  // Whether one step over values X and Y gives figure AFigure; if so it is marked derived.
  bool TryPair(std::uint32_t AFigure, std::size_t X, std::size_t Y, const TComparison& ACompare) {
    const TToolValue &A = FValues[X], &B = FValues[Y];
    if (A.Value == B.Value || A.Value == 0 || B.Value == 0) return false;
    if (A.Unit != TFigureUnit::None && B.Unit != TFigureUnit::None && !UnitsMatch(A.Unit, B.Unit))
      return false;
    const TFigureUnit Unit = A.Unit == TFigureUnit::None ? B.Unit : A.Unit;
    if (!PairAgrees(FContexts[AFigure], A, B)) return false;
    int Later = LaterOf(A, B);
    bool Change = true;  // a difference or a change may be taken over these two
    if (ACompare.Later && (A.Period.Year || B.Period.Year)) {
      // The two years the clause names, one operand of each (a value whose period the data does
      // not say may stand for either).
      auto Is = [](const TToolValue& V, int Y) { return V.Period.Year == Y || !V.Period.Year; };
      const bool Straight = Is(A, ACompare.Later) && Is(B, ACompare.Earlier);
      const bool Crossed = Is(A, ACompare.Earlier) && Is(B, ACompare.Later);
      if (!Straight && !Crossed)
        Change = false;
      else
        Later = Straight && Crossed ? 0 : (Straight ? 1 : -1);
    } else if (ACompare.PriorYear && A.Period.Year && B.Period.Year &&
               std::abs(A.Period.Year - B.Period.Year) != 1) {
      Change = false;
    }
    // A share or a ratio is of one period: 영업이익률 is one year's 영업이익 over its 매출액.
    const bool OnePeriod = Later == 0 && PeriodsAgree(A.Period, B.Period);
    const TFigure& F = FOut[AFigure].Figure;
    const TInterval In = IntervalOf(F.Value, F.Precision, F.Approximate);
    // An unsigned figure claims a magnitude where the order is not known, and a rise where it is
    // (unless the clause asks for a difference); a signed one claims its sign.
    auto Hits = [&](double R, double E, bool ASignFree) {
      if (R + E >= In.Lo && R - E <= In.Hi) return true;
      return ASignFree && !F.Signed && -R + E >= In.Lo && -R - E <= In.Hi;
    };
    auto Mark = [&](std::size_t P, std::size_t Q, TDerivation AHow) {
      TFigureCheck& C = FOut[AFigure];
      C.Status = TFigureStatus::Derived;
      C.How = AHow;
      C.Sources = {Source(FValues[P]), Source(FValues[Q])};
      return true;
    };
    const std::size_t L = Later >= 0 ? X : Y, E = Later >= 0 ? Y : X;
    const double Error = (A.Precision + B.Precision) / 2;
    const bool FigurePercent = Percentish(F.Unit);
    const bool Amount = F.Unit != TFigureUnit::Times && UnitsMatch(F.Unit, Unit) &&
                        !(FigurePercent && !Percentish(Unit));
    if (Amount && Change) {
      const double D = FValues[L].Value - FValues[E].Value;
      if (Hits(D, Error, Later == 0 || ACompare.Magnitude))
        return D >= 0 || Later != 0 || F.Signed ? Mark(L, E, TDerivation::Difference)
                                                : Mark(E, L, TDerivation::Difference);
    }
    if (Amount && !FigurePercent && Hits(A.Value + B.Value, Error, true))
      return Mark(X, Y, TDerivation::Sum);
    // Ratios and changes of rates ("-0.34%" against "-0.36%") say nothing a reader claims.
    if (Percentish(Unit) || F.Unit == TFigureUnit::PercentPoint) return false;
    const double Relative =
        (A.Precision / std::fabs(A.Value) + B.Precision / std::fabs(B.Value)) / 2;
    if (F.Unit == TFigureUnit::Percent && Change) {
      const double Rate = (FValues[L].Value - FValues[E].Value) / std::fabs(FValues[E].Value) * 100;
      if (Hits(Rate, std::fabs(Rate) * Relative + Relative * 100, Later == 0 || ACompare.Magnitude))
        return Mark(L, E, TDerivation::PercentChange);
      if (Later == 0) {
        const double Back =
            (FValues[E].Value - FValues[L].Value) / std::fabs(FValues[L].Value) * 100;
        if (Hits(Back, std::fabs(Back) * Relative + Relative * 100, true))
          return Mark(E, L, TDerivation::PercentChange);
      }
    }
    if (OnePeriod && (F.Unit == TFigureUnit::Percent || F.Unit == TFigureUnit::Times ||
                      F.Unit == TFigureUnit::None)) {
      const double Scale = F.Unit == TFigureUnit::Percent ? 100 : 1;
      const TDerivation How =
          F.Unit == TFigureUnit::Percent ? TDerivation::Percentage : TDerivation::Ratio;
      for (int Order = 0; Order < 2; ++Order) {
        const std::size_t P = Order ? Y : X, Q = Order ? X : Y;
        const double R = FValues[P].Value / FValues[Q].Value * Scale;
        if (Hits(R, std::fabs(R) * Relative, true)) return Mark(P, Q, How);
      }
    }
    return false;
  }

  void Derived() {
    if (FOpen == 0) return;
    // The values cited: those backing the answer's other figures, in text order.
    std::vector<std::pair<std::uint32_t, std::size_t>> Cited;  // (figure, value)
    for (std::uint32_t I = 0; I < FOut.size(); ++I)
      if (FBackedBy[I] != kNone) Cited.emplace_back(I, FBackedBy[I]);
    // The labels each open figure's clause names, and the latest values of those labels.
    std::vector<std::vector<std::uint32_t>> Named(FOut.size());
    std::vector<char> Wanted(FIndex.NameCount(), 0);
    bool Any = false;
    for (std::uint32_t I = 0; I < FOut.size(); ++I) {
      if (FFirst[I] != I || FOut[I].Status != TFigureStatus::Unbacked) continue;
      auto [It, New] = FByClause.try_emplace(FClauses[I]);
      if (New) NamedLabels(FClauses[I], It->second);
      Named[I] = It->second;
      // A clause that names nothing goes on its sentence's subject ("매출은 14.3%, 43조 원
      // 감소했다").
      if (Named[I].empty()) {
        auto [S, NewS] = FByClause.try_emplace(FSentences[I]);
        if (NewS) NamedLabels(FSentences[I], S->second);
        Named[I] = S->second;
      }
      for (std::uint32_t L : Named[I])
        if (L < Wanted.size()) Wanted[L] = 1, Any = true;
    }
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> Latest;
    if (Any)
      for (std::size_t J = FValues.size(); J-- > 0;) {
        const std::uint32_t L = FValues[J].Label;
        if (L < Wanted.size() && Wanted[L]) {
          std::vector<std::size_t>& List = Latest[L];
          if (List.size() < kMaxNamedOperands) List.push_back(J);
        }
      }

    std::size_t Pairs = 0;
    std::vector<std::size_t> Operands;
    for (std::uint32_t I = 0; I < FOut.size() && Pairs < kMaxDerivedPairs; ++I) {
      if (FFirst[I] != I || FOut[I].Status != TFigureStatus::Unbacked) continue;
      Operands.clear();
      // The cited values nearest the figure in the text, then the named labels' latest values.
      auto Near = std::lower_bound(Cited.begin(), Cited.end(), std::make_pair(I, std::size_t{0}));
      auto Before = Near, After = Near;
      while (Operands.size() < kMaxCitedOperands &&
             (Before != Cited.begin() || After != Cited.end())) {
        if (Before != Cited.begin()) Operands.push_back((--Before)->second);
        if (After != Cited.end() && Operands.size() < kMaxCitedOperands)
          Operands.push_back((After++)->second);
      }
      std::size_t Taken = 0;
      for (std::size_t Round = 0; Taken < kMaxNamedOperands && Round < kMaxNamedOperands; ++Round) {
        bool More = false;
        for (std::uint32_t L : Named[I]) {
          auto It = Latest.find(L);
          if (It == Latest.end() || Round >= It->second.size()) continue;
          More = true;
          if (Taken++ < kMaxNamedOperands) Operands.push_back(It->second[Round]);
        }
        if (!More) break;
      }
      std::sort(Operands.begin(), Operands.end());
      Operands.erase(std::unique(Operands.begin(), Operands.end()), Operands.end());
      if (Operands.size() < 2) continue;
      const TComparison Compare = ComparisonOf(FClauses[I], FSentences[I]);
      bool Found = false;
      for (std::size_t P = 0; P < Operands.size() && !Found; ++P)
        for (std::size_t Q = P + 1; Q < Operands.size() && !Found; ++Q) {
          ++Pairs;
          Found = TryPair(I, Operands[P], Operands[Q], Compare);
        }
      if (Found) --FOpen;
    }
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
