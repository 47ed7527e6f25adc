// How well the figure check tells right numbers from wrong ones, on tables nobody here wrote: the
// public TAT-QA development split (annual-report tables with questions, gold answers and the
// arithmetic behind them). Each table is given to the check as a search result would carry it (a
// Markdown table after its paragraphs, or "label | header: value" lines), each numeric answer is
// written as a model writes it (bare, or with the table's scale word), and then once per planted
// error: a digit changed, ×10, the sign flipped, the neighbouring row's value, another column's
// value, a wrong operand, a wrong base. Printed per rendering and style: the share of planted
// errors flagged (unbacked), the share of correct figures flagged, and the share of the figures
// it could not find in the answer at all. Then a Korean set over the recorded replies in
// tests/figures/ (each labelled value said in a sentence, in full digits and in 억/조, with a
// planted error of each kind), and the chance rate: random figures of a percent,
// ratio or amount shape checked against each recorded reply in tests/figures/.
//
// Run: build/dev/bench/kestrill_eval_figures [tatqa_dataset_dev.json] [tests/figures]
//      KESTRILL_BENCH_SHORT=1 reads only the first reports; KESTRILL_EVAL_SHOW=KIND:STATUS prints
//      those cases, KESTRILL_EVAL_ONLY="lines scaled" keeps them to one rendering and style.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "figures/FigureCheck.h"
#include "figures/ValueIndex.h"

using namespace kestrill;
using nlohmann::json;

namespace {

std::string ReadAll(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + APath);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

using TTable = std::vector<std::vector<std::string>>;

std::string Trim(std::string_view S) {
  while (!S.empty() && std::isspace(static_cast<unsigned char>(S.front()))) S.remove_prefix(1);
  while (!S.empty() && std::isspace(static_cast<unsigned char>(S.back()))) S.remove_suffix(1);
  return std::string(S);
}

// A cell on one line, its runs of white space one space: a table row cannot break.
std::string OneLine(std::string_view ACell) {
  std::string Out;
  for (char C : Trim(ACell)) {
    const bool Space = std::isspace(static_cast<unsigned char>(C));
    if (Space && !Out.empty() && Out.back() == ' ') continue;
    Out += Space ? ' ' : C;
  }
  return Out;
}

// A cell as printed ("$  1,452.4", "(4,913)", "12.5%") as a number, its decimals and whether it
// is written as an accounting negative.
struct TCell {
  double Value = 0;
  int Decimals = 0;
  bool Percent = false;
};

std::optional<TCell> ParseCell(std::string_view ACell) {
  std::string S;
  bool Negative = false, Digits = false, Percent = false;
  int Decimals = -1;
  for (char C : ACell) {
    if (std::isdigit(static_cast<unsigned char>(C))) {
      S += C;
      Digits = true;
      if (Decimals >= 0) ++Decimals;
    } else if (C == '.' && Digits && Decimals < 0) {
      S += C;
      Decimals = 0;
    } else if (C == '(' || (C == '-' && !Digits)) {
      Negative = true;
    } else if (C == '%') {
      Percent = true;
    } else if (C == ',' || C == '$' || C == ')' || C == ' ') {
    } else {
      return std::nullopt;
    }
  }
  if (!Digits) return std::nullopt;
  TCell Cell;
  Cell.Value = std::strtod(S.c_str(), nullptr) * (Negative ? -1 : 1);
  Cell.Decimals = Decimals < 0 ? 0 : Decimals;
  Cell.Percent = Percent;
  return Cell;
}

std::string Grouped(double AValue, int ADecimals) {
  char Buffer[64];
  std::snprintf(Buffer, sizeof(Buffer), "%.*f", ADecimals, std::fabs(AValue));
  std::string Digits = Buffer, Whole = Digits.substr(0, Digits.find('.')), Out;
  for (std::size_t I = 0; I < Whole.size(); ++I) {
    if (I && (Whole.size() - I) % 3 == 0) Out += ',';
    Out += Whole[I];
  }
  if (Digits.find('.') != std::string::npos) Out += Digits.substr(Digits.find('.'));
  return (AValue < 0 && Out.find_first_not_of("0.,") != std::string::npos ? "-" : "") + Out;
}

int DecimalsOf(double AValue) {
  for (int D = 0; D < 4; ++D)
    if (std::fabs(AValue * std::pow(10, D) - std::round(AValue * std::pow(10, D))) < 1e-6) return D;
  return 2;
}

// The arithmetic of a gold answer: + - * / and brackets over printed numbers.
struct TExpr {
  std::string_view S;
  std::size_t I = 0;
  bool Ok = true;
  void Skip() {
    while (I < S.size() && (S[I] == ' ' || S[I] == '$')) ++I;
  }
  double Atom() {
    Skip();
    if (I < S.size() && S[I] == '(') {
      ++I;
      const double V = Sum();
      Skip();
      if (I < S.size() && S[I] == ')')
        ++I;
      else
        Ok = false;
      return V;
    }
    if (I < S.size() && S[I] == '-') {
      ++I;
      return -Atom();
    }
    std::string Digits;
    while (I < S.size() &&
           (std::isdigit(static_cast<unsigned char>(S[I])) || S[I] == '.' || S[I] == ','))
      if (S[I++] != ',') Digits += S[I - 1];
    if (Digits.empty()) {
      Ok = false;
      return 0;
    }
    double V = std::strtod(Digits.c_str(), nullptr);
    Skip();
    if (I < S.size() && S[I] == '%') {
      ++I;
      V /= 100;
    }
    return V;
  }
  double Product() {
    double V = Atom();
    for (;;) {
      Skip();
      if (I < S.size() && (S[I] == '*' || S[I] == 'x')) {
        ++I;
        V *= Atom();
      } else if (I < S.size() && S[I] == '/') {
        ++I;
        V /= Atom();
      } else {
        return V;
      }
    }
  }
  double Sum() {
    double V = Product();
    for (;;) {
      Skip();
      if (I < S.size() && S[I] == '+') {
        ++I;
        V += Product();
      } else if (I < S.size() && S[I] == '-') {
        ++I;
        V -= Product();
      } else {
        return V;
      }
    }
  }
};

std::optional<double> Evaluate(std::string_view AExpr) {
  TExpr E{AExpr};
  const double V = E.Sum();
  E.Skip();
  if (!E.Ok || E.I != AExpr.size() || !std::isfinite(V)) return std::nullopt;
  return V;
}

// The table as a Markdown table after the report's paragraphs (which carry "in millions" and the
// like), or as one "label | header: value" line per row.
int HeaderRows(const TTable& ATable) {
  for (std::size_t R = 0; R < ATable.size(); ++R)
    for (std::size_t C = 1; C < ATable[R].size(); ++C)
      if (ParseCell(ATable[R][C]) && !(ATable[R][C].size() == 4 && ATable[R][C][0] == '2'))
        return static_cast<int>(R);
  return 1;
}

std::string ColumnHeader(const TTable& ATable, std::size_t AColumn) {
  std::string Out;
  for (int R = 0; R < HeaderRows(ATable); ++R) {
    if (AColumn >= ATable[R].size()) continue;
    const std::string Cell = OneLine(ATable[R][AColumn]);
    if (Cell.empty()) continue;
    Out += (Out.empty() ? "" : " ") + Cell;
  }
  return Out;
}

std::string Markdown(const TTable& ATable) {
  std::string Out;
  for (std::size_t R = 0; R < ATable.size(); ++R) {
    Out += "|";
    for (const std::string& Cell : ATable[R]) Out += " " + OneLine(Cell) + " |";
    Out += "\n";
    if (R == 0) {
      Out += "|";
      for (std::size_t C = 0; C < ATable[R].size(); ++C) Out += " --- |";
      Out += "\n";
    }
  }
  return Out;
}

std::string Lines(const TTable& ATable) {
  std::string Out;
  // The header's first cells ("(In thousands)", "$'000") are the table's caption: a tool writing
  // the table as lines keeps them above it.
  for (int R = 0; R < HeaderRows(ATable); ++R)
    if (!ATable[R].empty() && !OneLine(ATable[R][0]).empty()) Out += OneLine(ATable[R][0]) + "\n";
  for (std::size_t R = HeaderRows(ATable); R < ATable.size(); ++R) {
    std::string Line = OneLine(ATable[R][0]);
    for (std::size_t C = 1; C < ATable[R].size(); ++C) {
      const std::string Cell = OneLine(ATable[R][C]);
      if (Cell.empty()) continue;
      const std::string Header = ColumnHeader(ATable, C);
      Line += " | " + (Header.empty() ? "" : Header + ": ") + Cell;
    }
    Out += Line + "\n";
  }
  return Out;
}

// "What was the total sales in 2019?" → "The total sales in 2019 was X."
std::string Sentence(std::string AQuestion, const std::string& AFigure) {
  while (!AQuestion.empty() && (AQuestion.back() == '?' || AQuestion.back() == ' '))
    AQuestion.pop_back();
  for (std::string_view Lead : {"What was the ", "What is the ", "What were the ", "What are the ",
                                "what was the ", "what is the "}) {
    if (AQuestion.starts_with(Lead)) {
      const std::string Verb(Lead.substr(5, Lead.size() - 10));
      return "The " + AQuestion.substr(Lead.size()) + " " + Verb + " " + AFigure + ".";
    }
  }
  return "Asked \"" + AQuestion + "\", the answer is " + AFigure + ".";
}

std::string ScaleWord(const std::string& AScale) {
  if (AScale == "thousand" || AScale == "million" || AScale == "billion") return " " + AScale;
  return {};
}

struct TCount {
  int Flagged = 0, Total = 0, Unread = 0, Uncheckable = 0;
  void Add(bool AFlagged, bool ARead, bool AUncheckable = false) {
    ++Total;
    Flagged += AFlagged;
    Unread += !ARead;
    Uncheckable += AUncheckable;
  }
};

struct TTally {
  TCount Correct;
  std::map<std::string, TCount> CorrectByType;  // copied from a cell ("span") or computed
  std::map<std::string, TCount> Errors;
};

// Whether the figure written at ABegin of AAnswer is flagged, and whether the check read one there.
// KESTRILL_EVAL_SHOW=KIND:STATUS ("correct:unbacked", "sign:derived") prints those cases.
struct TOutcome {
  bool Flagged = false, Read = false, Uncheckable = false;
};

TOutcome Flagged(const std::string& AAnswer, std::size_t ABegin, const TValueIndex& AIndex,
                 std::string_view AKind = "correct") {
  static const char* Show = std::getenv("KESTRILL_EVAL_SHOW");
  for (const TFigureCheck& Check : CheckFigures(AAnswer, AIndex))
    if (Check.Figure.Begin <= ABegin + 1 && ABegin < Check.Figure.End) {
      if (Show && std::string(AKind) + ":" + std::string(FigureStatusName(Check.Status)) == Show) {
        std::printf("  %s [%s]", AAnswer.c_str(), std::string(DerivationName(Check.How)).c_str());
        for (const TValueSource& S : Check.Sources)
          std::printf(" <%s=%g>", S.Label.c_str(), S.Value);
        std::printf("\n");
      }
      return {Check.Status == TFigureStatus::Unbacked, true,
              Check.Status == TFigureStatus::Uncheckable};
    }
  return {};
}

struct TCase {
  std::string Question, Scale, Type;
  double Value = 0;
  int Decimals = 0;
  bool Dollar = false;
  std::map<std::string, double> Errors;  // kind → the wrong value written instead
};

std::string Written(double AValue, const TCase& ACase, bool AScaled) {
  if (ACase.Scale == "percent") return Grouped(AValue, ACase.Decimals) + "%";
  std::string Number = Grouped(AValue, ACase.Decimals);
  if (ACase.Dollar) Number = Number[0] == '-' ? "-$" + Number.substr(1) : "$" + Number;
  return Number + (AScaled ? ScaleWord(ACase.Scale) : "");
}

// The cell a span answer copies, as row and column.
std::optional<std::pair<std::size_t, std::size_t>> FindCell(const TTable& ATable, double AValue) {
  for (std::size_t R = HeaderRows(ATable); R < ATable.size(); ++R)
    for (std::size_t C = 1; C < ATable[R].size(); ++C)
      if (auto Cell = ParseCell(ATable[R][C]); Cell && std::fabs(Cell->Value - AValue) < 1e-9)
        return std::pair{R, C};
  return std::nullopt;
}

std::optional<double> CellAt(const TTable& ATable, std::size_t R, std::size_t C) {
  if (R >= ATable.size() || C >= ATable[R].size() || C == 0) return std::nullopt;
  if (auto Cell = ParseCell(ATable[R][C])) return Cell->Value;
  return std::nullopt;
}

void PlantErrors(TCase& ACase, const TTable& ATable, const json& AQuestion) {
  const double V = ACase.Value, Unit = std::pow(10, -ACase.Decimals);
  // The leading digit one up (9 becomes 8).
  std::string Digits = Grouped(std::fabs(V), ACase.Decimals);
  if (std::size_t I = Digits.find_first_of("123456789"); I != std::string::npos) {
    Digits[I] = Digits[I] == '9' ? '8' : static_cast<char>(Digits[I] + 1);
    std::string Plain;
    for (char C : Digits)
      if (C != ',') Plain += C;
    ACase.Errors["digit"] = std::strtod(Plain.c_str(), nullptr) * (V < 0 ? -1 : 1);
  }
  ACase.Errors["x10"] = V * 10;
  if (std::fabs(V) >= Unit) ACase.Errors["sign"] = -V;
  const std::string Type = AQuestion.value("answer_type", "");
  if (Type == "span") {
    if (auto Place = FindCell(ATable, V)) {
      auto [R, C] = *Place;
      for (std::size_t Near : {R + 1, R - 1})
        if (auto Other = CellAt(ATable, Near, C); Other && std::fabs(*Other - V) >= Unit) {
          ACase.Errors["row"] = *Other;
          break;
        }
      for (std::size_t Near : {C + 1, C - 1})
        if (auto Other = CellAt(ATable, R, Near); Other && std::fabs(*Other - V) >= Unit) {
          ACase.Errors["column"] = *Other;
          break;
        }
    }
    return;
  }
  // Arithmetic: the same derivation with one operand taken from the neighbouring row, and a
  // change over the wrong base.
  const std::string Derivation = AQuestion.value("derivation", "");
  const auto Gold = Evaluate(Derivation);
  if (!Gold || *Gold == 0) return;
  const double Factor = std::fabs(*Gold * 100 - V) < std::fabs(*Gold - V) ? 100 : 1;
  if (std::fabs(*Gold * Factor - V) > std::max(Unit, std::fabs(V) * 0.01)) return;
  for (std::size_t I = 0; I < Derivation.size();) {
    if (!std::isdigit(static_cast<unsigned char>(Derivation[I]))) {
      ++I;
      continue;
    }
    std::size_t J = I;
    while (J < Derivation.size() && (std::isdigit(static_cast<unsigned char>(Derivation[J])) ||
                                     Derivation[J] == '.' || Derivation[J] == ','))
      ++J;
    const std::string Operand = Derivation.substr(I, J - I);
    if (auto Cell = ParseCell(Operand); Cell)
      if (auto Place = FindCell(ATable, Cell->Value))
        for (std::size_t Near : {Place->first + 1, Place->first - 1})
          if (auto Other = CellAt(ATable, Near, Place->second); Other && *Other != Cell->Value) {
            const std::string Replaced =
                Derivation.substr(0, I) + Grouped(std::fabs(*Other), 4) + Derivation.substr(J);
            if (auto Wrong = Evaluate(Replaced); Wrong && std::fabs(*Wrong * Factor - V) >= Unit) {
              ACase.Errors["operand"] = *Wrong * Factor;
              I = Derivation.size();
              break;
            }
          }
    I = J;
  }
  // "(a-b)/b" over a instead.
  const std::size_t Slash = Derivation.rfind(")/");
  if (Derivation.starts_with("(") && Slash != std::string::npos) {
    const std::string Inner = Derivation.substr(1, Slash - 1),
                      Base = Trim(Derivation.substr(Slash + 2));
    const std::size_t Minus = Inner.find('-', 1);
    if (Minus != std::string::npos && Trim(Inner.substr(Minus + 1)) == Base) {
      const auto A = Evaluate(Trim(Inner.substr(0, Minus))), Diff = Evaluate(Inner);
      if (A && Diff && *A != 0) {
        const double Wrong = *Diff / *A * Factor;
        if (std::fabs(Wrong - V) >= Unit) ACase.Errors["base"] = Wrong;
      }
    }
  }
}

std::optional<TCase> CaseOf(const json& AQuestion, const TTable& ATable) {
  const std::string From = AQuestion.value("answer_from", "");
  const std::string Type = AQuestion.value("answer_type", "");
  if (From == "text" || (Type != "span" && Type != "arithmetic")) return std::nullopt;
  TCase Case;
  Case.Question = AQuestion.value("question", "");
  Case.Scale = AQuestion.value("scale", "");
  Case.Type = Type;
  const json& Answer = AQuestion["answer"];
  if (Answer.is_number()) {
    Case.Value = Answer.get<double>();
    Case.Decimals = DecimalsOf(Case.Value);
  } else if (Answer.is_array() && Answer.size() == 1 && Answer[0].is_string()) {
    const std::string Text = Answer[0];
    auto Cell = ParseCell(Text);
    if (!Cell) return std::nullopt;
    Case.Value = Cell->Value;
    Case.Decimals = Cell->Decimals;
    Case.Dollar = Text.find('$') != std::string::npos;
  } else {
    return std::nullopt;
  }
  if (Case.Scale != "percent" && std::fabs(Case.Value) < 1 && Case.Decimals == 0)
    return std::nullopt;
  // "In which year ...": a year is no amount.
  if (Case.Scale != "percent" && Case.Decimals == 0 && Case.Value >= 1900 && Case.Value <= 2100)
    return std::nullopt;
  PlantErrors(Case, ATable, AQuestion);
  return Case;
}

void PrintTally(const std::string& AName, const TTally& ATally) {
  TCount Errors;
  std::string Kinds;
  for (const auto& [Kind, Count] : ATally.Errors) {
    Errors.Flagged += Count.Flagged;
    Errors.Total += Count.Total;
    Errors.Unread += Count.Unread;
    Errors.Uncheckable += Count.Uncheckable;
    char Buffer[64];
    std::snprintf(Buffer, sizeof(Buffer), " %s %.0f%%", Kind.c_str(),
                  Count.Total ? 100.0 * Count.Flagged / Count.Total : 0.0);
    Kinds += Buffer;
  }
  std::printf(
      "%-18s planted errors flagged %5.1f%% (%d/%d, uncheckable %d) | correct flagged %5.1f%% "
      "(%d/%d, unread %d, uncheckable %d)\n",
      AName.c_str(), Errors.Total ? 100.0 * Errors.Flagged / Errors.Total : 0.0, Errors.Flagged,
      Errors.Total, Errors.Uncheckable,
      ATally.Correct.Total ? 100.0 * ATally.Correct.Flagged / ATally.Correct.Total : 0.0,
      ATally.Correct.Flagged, ATally.Correct.Total, ATally.Correct.Unread,
      ATally.Correct.Uncheckable);
  std::string Types;
  for (const auto& [Type, Count] : ATally.CorrectByType) {
    char Buffer[80];
    std::snprintf(Buffer, sizeof(Buffer), " %s %.1f%% (%d/%d)", Type.c_str(),
                  Count.Total ? 100.0 * Count.Flagged / Count.Total : 0.0, Count.Flagged,
                  Count.Total);
    Types += Buffer;
  }
  std::printf("%-18s   by kind:%s\n", "", Kinds.c_str());
  if (!Types.empty()) std::printf("%-18s   correct flagged by answer:%s\n", "", Types.c_str());
}

void EvaluateTatqa(const std::string& APath, bool AShort) {
  const json Reports = json::parse(ReadAll(APath));
  std::map<std::string, TTally> Tallies;
  std::size_t Read = 0;
  for (const json& Report : Reports) {
    if (AShort && ++Read > 15) break;
    const TTable Table = Report["table"]["table"].get<TTable>();
    std::string Paragraphs;
    for (const json& P : Report["paragraphs"]) Paragraphs += P.value("text", "") + "\n";
    const std::pair<std::string, std::string> Renderings[] = {
        {"markdown", Paragraphs + "\n" + Markdown(Table)},
        {"lines", Paragraphs + "\n" + Lines(Table)}};
    std::vector<TCase> Cases;
    for (const json& Question : Report["questions"])
      if (auto Case = CaseOf(Question, Table)) Cases.push_back(std::move(*Case));
    for (const auto& [Rendering, Text] : Renderings) {
      TValueIndex Index;
      Index.Add(0, "web_search", Text);
      // KESTRILL_EVAL_DUMP=WORDS prints the rendering and values of the reports asking WORDS.
      if (const char* Dump = std::getenv("KESTRILL_EVAL_DUMP"))
        for (const TCase& Case : Cases)
          if (Case.Question.find(Dump) != std::string::npos) {
            std::printf("%s\n", Text.c_str());
            for (const TToolValue& V : Index.Values())
              std::printf("  %g label=%s period=%d\n", V.Value, std::string(Index.Label(V)).c_str(),
                          V.Period.Year);
            break;
          }
      // A model writes the table's scale word only where the report states one.
      std::string Lower = Text;
      for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      bool Stated = false;
      for (const char* Word : {"thousand", "million", "billion", "'000", "’000", "$m", "$000"})
        Stated = Stated || Lower.find(Word) != std::string::npos;
      for (bool Scaled : {false, true}) {
        const std::string Name = Rendering + (Scaled ? " scaled" : " bare");
        // KESTRILL_EVAL_ONLY="lines scaled" keeps the cases shown to one rendering and style.
        if (const char* Only = std::getenv("KESTRILL_EVAL_ONLY"); Only && Name != Only) continue;
        TTally& Tally = Tallies[Name];
        for (const TCase& Case : Cases) {
          if (Scaled && !Stated && !ScaleWord(Case.Scale).empty()) continue;
          auto Try = [&](double AValue, std::string_view AKind = "correct") {
            const std::string Figure = Written(AValue, Case, Scaled);
            const std::string Answer = Sentence(Case.Question, Figure);
            return Flagged(Answer, Answer.rfind(Figure), Index, AKind);
          };
          const TOutcome Right = Try(Case.Value);
          Tally.Correct.Add(Right.Flagged, Right.Read, Right.Uncheckable);
          Tally.CorrectByType[Case.Type].Add(Right.Flagged, Right.Read, Right.Uncheckable);
          for (const auto& [Kind, Wrong] : Case.Errors) {
            const TOutcome W = Try(Wrong, Kind);
            Tally.Errors[Kind].Add(W.Flagged, W.Read, W.Uncheckable);
          }
        }
      }
    }
  }
  for (const auto& [Name, Tally] : Tallies) PrintTally(Name, Tally);
}

// Random figures against one recorded reply: a percent ("12.34%", signed or not), a ratio
// ("1.23배") and an amount of the reply's own order ("1,234억 원" / "$12.3B"): how many pass as
// backed or derived.
void EvaluateChance(const std::filesystem::path& ADir, bool AShort) {
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(ADir))
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  std::mt19937 Random(20270105);
  const int PerShape = AShort ? 30 : 300;
  int AllPassed = 0, AllTotal = 0;
  for (const auto& File : Files) {
    const json Recorded = json::parse(ReadAll(File.string()));
    TValueIndex Index;
    std::size_t Message = 0;
    for (const json& Tool : Recorded["tools"])
      Index.Add(
          Message++, Tool.value("name", ""),
          Tool["result"].is_string() ? Tool["result"].get<std::string>() : Tool["result"].dump(),
          Tool.contains("args") ? Tool["args"].dump() : "");
    std::vector<double> Amounts;
    for (const TToolValue& Value : Index.Values())
      if (Value.Unit != TFigureUnit::Percent && std::fabs(Value.Value) >= 100)
        Amounts.push_back(Value.Value);
    std::map<std::string, std::pair<int, int>> Shapes;
    for (int I = 0; I < PerShape; ++I) {
      std::uniform_real_distribution<double> Percent(-30, 30), Ratio(0.1, 50), Factor(0.5, 2);
      std::vector<std::pair<std::string, std::string>> Figures = {
          {"percent", Grouped(Percent(Random), 2) + "%"},
          {"ratio", Grouped(Ratio(Random), 2) + "배"}};
      if (!Amounts.empty()) {
        const double Base = std::fabs(Amounts[Random() % Amounts.size()]) * Factor(Random);
        if (Base >= 1e8)
          Figures.push_back({"amount", Grouped(Base / 1e8, 0) + "억 원"});
        else
          Figures.push_back({"amount", Grouped(Base, Base >= 1000 ? 0 : 2)});
      }
      for (const auto& [Shape, Figure] : Figures) {
        const std::string Answer = "조회 결과를 보면 해당 수치는 " + Figure + "입니다.";
        const TOutcome O = Flagged(Answer, Answer.find(Figure), Index);
        auto& [Passed, Total] = Shapes[Shape];
        Passed += O.Read && !O.Flagged && !O.Uncheckable;
        ++Total;
      }
    }
    std::string Line;
    for (const auto& [Shape, Count] : Shapes) {
      char Buffer[64];
      std::snprintf(Buffer, sizeof(Buffer), " %s %.1f%%", Shape.c_str(),
                    100.0 * Count.first / Count.second);
      Line += Buffer;
      AllPassed += Count.first;
      AllTotal += Count.second;
    }
    std::printf("chance %-32s%s\n", File.filename().string().c_str(), Line.c_str());
  }
  std::printf("chance overall %.1f%% (%d/%d random figures passed)\n",
              AllTotal ? 100.0 * AllPassed / AllTotal : 0.0, AllPassed, AllTotal);
}

// ---- a Korean set over the recorded KRX, DART and Yahoo replies ----

// A value as an answer writes it: in full ("460,891,000,000원") or, for won of 억 and more, in
// Korean units ("4,609억 원", "43조 2,959억 원"); with its sign when ASigned.
std::string KoreanFigure(double AValue, const TToolValue& AFrom, bool AUnits, bool ASigned) {
  const double P = AFrom.Precision > 0 ? AFrom.Precision : std::pow(10, -DecimalsOf(AValue));
  const int Decimals = P >= 1 ? 0 : static_cast<int>(std::lround(-std::log10(P)));
  std::string Sign = AValue < 0 ? "-" : (ASigned ? "+" : "");
  const double V = std::fabs(AValue);
  switch (AFrom.Unit) {
    case TFigureUnit::Won:
      if (AUnits && V >= 1e8) {
        const long long N = std::llround(V / 1e8);
        std::string Out = Sign;
        if (N >= 10000) Out += Grouped(double(N / 10000), 0) + "조" + (N % 10000 ? " " : "");
        if (N % 10000) Out += Grouped(double(N % 10000), 0) + "억";
        return Out + " 원";
      }
      return Sign + Grouped(V, Decimals) + "원";
    case TFigureUnit::Percent:
      return Sign + Grouped(V, Decimals) + "%";
    case TFigureUnit::Point:
      return Sign + Grouped(V, Decimals) + "pt";
    case TFigureUnit::Shares:
      return Sign + Grouped(V, 0) + "주";
    case TFigureUnit::Dollar:
      return Sign + "$" + Grouped(V, Decimals);
    default:
      return Sign + Grouped(V, Decimals);
  }
}

std::string PeriodWords(const TPeriod& P) {
  std::string Out;
  if (P.Year) Out += std::to_string(P.Year) + "년 ";
  if (P.Month) Out += std::to_string(P.Month) + "월 ";
  if (P.Day) Out += std::to_string(P.Day) + "일 ";
  return Out;
}

// Whether a label reads as a day's or a year's change, whose sign is part of the claim.
bool ChangeLabel(std::string_view L) {
  for (std::string_view W : {"대비", "등락", "change", "Change"})
    if (L.find(W) != std::string_view::npos) return true;
  return false;
}

// Each labelled value of each recorded reply said in a Korean sentence, then with one planted
// error of each kind: a digit, ×10, the sign of a change, the next row's value, the same row of
// another period; and each change between two periods of one row, right, over the wrong base and
// in the wrong direction.
void EvaluateKorean(const std::filesystem::path& ADir) {
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(ADir))
    if (Entry.path().extension() == ".json") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  std::map<std::string, TTally> Tallies;
  for (const auto& File : Files) {
    const std::string Name = File.filename().string();
    const std::string Group = Name.substr(0, Name.find('_'));
    const json Recorded = json::parse(ReadAll(File.string()));
    TValueIndex Index;
    std::size_t Message = 0;
    for (const json& Tool : Recorded["tools"])
      Index.Add(
          Message++, Tool.value("name", ""),
          Tool["result"].is_string() ? Tool["result"].get<std::string>() : Tool["result"].dump(),
          Tool.contains("args") ? Tool["args"].dump() : "");
    const std::vector<TToolValue>& Values = Index.Values();
    auto Usable = [&](const TToolValue& V) {
      const std::string_view L = Index.Label(V);
      return L.size() >= 3 && V.Value != 0 && L.find("  ") == std::string_view::npos;
    };
    for (bool Units : {false, true}) {
      TTally& Tally = Tallies[Group + (Units ? " 억·조" : " 전체 자릿수")];
      std::size_t Tried = 0;
      for (std::size_t I = 0; I < Values.size() && Tried < 80; ++I) {
        const TToolValue& V = Values[I];
        if (!Usable(V)) continue;
        ++Tried;
        const std::string Label(Index.Label(V));
        const bool Signed = ChangeLabel(Label);
        const std::string Statement = Index.Statement(V) == TStatement::Consolidated ? "연결 "
                                      : Index.Statement(V) == TStatement::Separate   ? "별도 "
                                                                                     : "";
        auto Say = [&](double AValue, std::string_view AKind) {
          const std::string Figure = KoreanFigure(AValue, V, Units, Signed);
          const std::string Answer =
              PeriodWords(V.Period) + Statement + Label + "은 " + Figure + "입니다.";
          return Flagged(Answer, Answer.rfind(Figure), Index, AKind);
        };
        const TOutcome Right = Say(V.Value, "correct");
        Tally.Correct.Add(Right.Flagged, Right.Read, Right.Uncheckable);
        std::map<std::string, double> Errors;
        const double Place = std::pow(10, std::floor(std::log10(std::fabs(V.Value))));
        const bool Nine = std::fabs(V.Value) / Place >= 9;
        const double Step = std::max(Place, Units && V.Unit == TFigureUnit::Won ? 1e9 : 0.0);
        Errors["digit"] = V.Value + (V.Value < 0 ? -1 : 1) * (Nine ? -Step : Step);
        Errors["x10"] = V.Value * 10;
        if (Signed) Errors["sign"] = -V.Value;
        for (std::size_t J = I + 1; J < Values.size(); ++J)
          if (Values[J].Message == V.Message && Values[J].Section == V.Section &&
              Values[J].Label != V.Label && Values[J].Unit == V.Unit && Usable(Values[J]) &&
              std::fabs(Values[J].Value - V.Value) > std::fabs(V.Value) * 0.01) {
            Errors["row"] = Values[J].Value;
            break;
          }
        for (const TToolValue& W : Values)
          if (W.Label == V.Label && W.Unit == V.Unit && !PeriodsAgree(W.Period, V.Period) &&
              std::fabs(W.Value - V.Value) > std::fabs(V.Value) * 0.01) {
            Errors["period"] = W.Value;
            break;
          }
        for (const auto& [Kind, Wrong] : Errors) {
          const TOutcome W = Say(Wrong, Kind);
          Tally.Errors[Kind].Add(W.Flagged, W.Read, W.Uncheckable);
        }
      }
      // Changes between two periods of one row ("영업이익" and "영업이익 전기"; two days' closes).
      std::size_t Changes = 0;
      for (std::size_t I = 0; I < Values.size() && Changes < 20; ++I)
        for (std::size_t J = 0; J < Values.size() && Changes < 20; ++J) {
          const TToolValue &A = Values[I], &B = Values[J];
          if (!Usable(A) || A.Unit == TFigureUnit::Percent || ChangeLabel(Index.Label(A)) ||
              !A.Period.Year || !B.Period.Year ||
              std::tie(A.Period.Year, A.Period.Month, A.Period.Day) <=
                  std::tie(B.Period.Year, B.Period.Month, B.Period.Day))
            continue;
          std::string LA(Index.Label(A)), LB(Index.Label(B));
          if (LB != LA && LB != LA + " 전기") continue;
          if (Index.Statement(A) != Index.Statement(B) || B.Value == 0 || A.Value == B.Value)
            continue;
          ++Changes;
          const double Rate = (A.Value - B.Value) / std::fabs(B.Value) * 100;
          const double WrongBase = (A.Value - B.Value) / std::fabs(A.Value) * 100;
          auto Say = [&](double ARate, bool ADown, std::string_view AKind) {
            const std::string Figure = Grouped(std::fabs(ARate), 1) + "%";
            const std::string Answer = PeriodWords(A.Period) + LA + "은 " +
                                       KoreanFigure(A.Value, A, Units, false) + "으로 " +
                                       PeriodWords(B.Period) + "보다 " + Figure +
                                       (ADown ? " 감소했습니다." : " 증가했습니다.");
            return Flagged(Answer, Answer.rfind(Figure), Index, AKind);
          };
          const TOutcome Right = Say(Rate, Rate < 0, "correct");
          Tally.Correct.Add(Right.Flagged, Right.Read, Right.Uncheckable);
          if (std::fabs(WrongBase - Rate) >= 0.1) {
            const TOutcome W = Say(WrongBase, Rate < 0, "base");
            Tally.Errors["base"].Add(W.Flagged, W.Read, W.Uncheckable);
          }
          const TOutcome W = Say(Rate, Rate >= 0, "direction");
          Tally.Errors["direction"].Add(W.Flagged, W.Read, W.Uncheckable);
        }
    }
  }
  for (const auto& [Name, Tally] : Tallies) PrintTally("korean " + Name, Tally);
}

}  // namespace

int main(int argc, char** argv) {
  const bool Short = std::getenv("KESTRILL_BENCH_SHORT") != nullptr;
  const std::string Data = argc > 1 ? argv[1] : KESTRILL_TATQA_DEV;
  const std::string Recorded = argc > 2 ? argv[2] : KESTRILL_FIGURES_DIR;
  try {
    EvaluateTatqa(Data, Short);
    EvaluateKorean(Recorded);
    EvaluateChance(Recorded, Short);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "eval_figures: %s\n", E.what());
    return 1;
  }
  return 0;
}
