// Checking an answer's figures against the values the tools returned in its chat: each figure is
// Backed (a tool value equals it), Derived (one arithmetic step over two tool values gives it),
// Uncheckable (it needs more steps) or Unbacked, with the values it rests on.
//
// Equal means: within the rounding the figure's written precision allows. A figure written to
// precision p matches a value that rounds to it or truncates to it: [f - p/2, f + p) for f >= 0,
// mirrored for f < 0 ("3,306억 원" takes 330,550,000,000 up to 330,699,999,999). An approximate
// figure (약, 정도, 가량, 수준, ~, about, ...) takes one more unit p either way. Either side widens
// by half the tool value's own rounding ("383.29B" is ±0.005B), and a derived value by the error
// its two operands carry.
//
// Units: won, dollar, share, point and multiple figures compare with values of the same unit or
// of none (JSON numbers, Yahoo's "383.29B"); percent figures with percent values as written and
// with unitless ratios below 10 × 100 (0.3013 backs "30.13%"); %p figures with percent values;
// bare figures with any value. Derived percentages, changes and ratios are never taken over two
// rates (a change of "-0.34%" against "-0.36%" is no claim anyone makes). A figure whose sign was
// not written claims a magnitude and matches either sign.
//
// Context: a figure whose sentence, table column or paragraph names a year or date, or the
// consolidated (연결) or separate (별도) statement, matches only values of that period and
// statement where the value's call, line or section names one — the same account of another year
// or of the other statement does not back it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/ChatTypes.h"
#include "figures/FigureReader.h"
#include "figures/ValueIndex.h"

namespace kestrill {

// Uncheckable: the figure needs more than one step (an average, a sum of several, a compound
// rate); it is never counted as backed, and not as wrong either.
enum class TFigureStatus : unsigned char { Backed, Derived, Unbacked, Uncheckable };

// "backed", "derived", "unbacked", "uncheckable".
std::string_view FigureStatusName(TFigureStatus AStatus);

// With a the first source and b the second: a − b, a + b, a ÷ b, a ÷ b × 100, (a − b) ÷ b × 100.
enum class TDerivation : unsigned char { None, Difference, Sum, Ratio, Percentage, PercentChange };

std::string_view DerivationName(TDerivation AHow);

struct TValueSource {
  std::string ToolName, Label, Section;
  std::size_t Message = 0, Begin = 0, End = 0;  // the tool message and the value's bytes in it
  double Value = 0;
  TPeriod Period;                              // of its line or of its call, when said
  TStatement Statement = TStatement::Unknown;  // of its section (연결, 별도), when said

  bool operator==(const TValueSource&) const = default;
};

struct TFigureCheck {
  TFigure Figure;
  TFigureStatus Status = TFigureStatus::Unbacked;
  TDerivation How = TDerivation::None;
  std::vector<TValueSource> Sources;  // Backed: one; Derived: a, b; Unbacked: none

  bool operator==(const TFigureCheck&) const = default;
};

// A derivation's operands are values the answer cites (those backing its other figures) or values
// of the labels the figure's clause names ("영업이익" and "매출액" for 영업이익률), never any two
// numbers of the data. Its order follows the words: the years the clause names ("from 2018 to
// 2019"), the year before ("전년 대비"), else the values' own periods, later less earlier over
// the earlier; an unsigned change claims a rise where the order is known. At most this many pairs
// are tried for one answer.
inline constexpr std::size_t kMaxDerivedPairs = 300000;

// What one answer may ask of the check, far above what real answers hold: its first
// kMaxAnswerFigures figures are checked and the rest are not marked; of the tool values in one
// bucket of the check's tables (a sixteenth of an octave) the latest kMaxValuesPerBucket are
// tried. A one-line megabyte of numbers, or thousands of figures against half a million values
// of another year, cost no more than this.
inline constexpr std::size_t kMaxAnswerFigures = 2000;
inline constexpr std::size_t kMaxValuesPerBucket = 4096;

struct TAnswerCheck {
  std::vector<TFigureCheck> Checks;  // the first kMaxAnswerFigures figures, in text order
  std::size_t Unchecked = 0;         // the figures after them, not checked
};

TAnswerCheck CheckAnswerFigures(std::string_view AAnswer, const TValueIndex& AIndex);

// Every figure of AAnswer, in text order (up to kMaxAnswerFigures).
std::vector<TFigureCheck> CheckFigures(std::string_view AAnswer, const TValueIndex& AIndex);

// The figures of AHistory[AAnswerIndex] against every tool result before it (this turn's and
// earlier turns'), each read with the arguments of the call it answers. Empty when there is no
// tool result before it.
std::vector<TFigureCheck> CheckAnswer(const TChatHistory& AHistory, std::size_t AAnswerIndex);

}  // namespace kestrill
