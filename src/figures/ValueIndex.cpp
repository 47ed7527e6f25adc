#include "figures/ValueIndex.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/JsonPath.h"
#include "figures/TextScan.h"

namespace kestrill {

using namespace figures_detail;

namespace {

constexpr std::size_t kMaxLabelBytes = 60;
constexpr std::size_t kMaxArgsBytes = 64 * 1024;
constexpr std::size_t kMaxJsonNesting = 512;

// The period a call asked for: {"year":"2023"}, {"date":"20240105"}.
TPeriod PeriodOfArgs(std::string_view AArgs) {
  if (AArgs.empty() || AArgs.size() > kMaxArgsBytes) return {};
  auto Doc = ParseJson(AArgs);
  if (!Doc || !Doc->is_object()) return {};
  // The order is a preference: full dates are tried before years. A name that is missing, empty or
  // without a recognisable period passes the turn to the next one.
  for (const char* Name : {"date", "basDd", "base_date", "year", "bsns_year"}) {
    auto Text = JsonPathText(*Doc, Name);
    if (!Text || Text->empty()) continue;
    if (auto P = LastPeriodMention(*Text)) return *P;
  }
  return {};
}

// The words a text line puts before a number: "종가" in "[삼성전자] 종가: 71500원", "전일대비" in
// "(전일대비 -500원", "매출액" in "- 매출액: 1,234원".
std::string_view LabelBefore(std::string_view ASegment) {
  // An open bracket starts the label ("(전일대비 -500원"); a closed one is part of it
  // ("당기순이익(손실): ...").
  std::size_t Cut = ASegment.find_last_of("|,[];{}");
  const std::size_t Open = ASegment.rfind('(');
  if (Open != std::string_view::npos && (Cut == std::string_view::npos || Open > Cut) &&
      ASegment.find(')', Open) == std::string_view::npos)
    Cut = Open;
  std::string_view S = Cut == std::string_view::npos ? ASegment : ASegment.substr(Cut + 1);
  auto TrimBoth = [](std::string_view V) {
    while (!V.empty() && (IsSpace(V.back()) || V.back() == ':' || V.back() == '='))
      V.remove_suffix(1);
    while (!V.empty() && (IsSpace(V.front()) || V.front() == '-' || V.front() == '*'))
      V.remove_prefix(1);
    return V;
  };
  S = TrimBoth(S);
  if (std::size_t Colon = S.rfind(':'); Colon != std::string_view::npos)
    S = TrimBoth(S.substr(Colon + 1));
  if (S.size() > kMaxLabelBytes) {
    std::size_t From = CharStart(S, S.size() - kMaxLabelBytes);
    while (From < S.size() && (static_cast<unsigned char>(S[From]) & 0xC0) == 0x80) ++From;
    S = S.substr(From);
  }
  return S;
}

// A table row's first cell as the name of its row: whole, since its commas and brackets belong to
// it ("Accounts receivable, net of allowance", "Dividend (2017: AU 12 cents)"), cut at a word
// when long.
std::string_view RowLabelOf(std::string_view ACell) {
  while (!ACell.empty() && (IsSpace(ACell.front()) || ACell.front() == '-' || ACell.front() == '*'))
    ACell.remove_prefix(1);
  while (!ACell.empty() && (IsSpace(ACell.back()) || ACell.back() == ':')) ACell.remove_suffix(1);
  if (ACell.size() > kMaxLabelBytes) {
    std::size_t Cut = ACell.rfind(' ', kMaxLabelBytes);
    if (Cut == std::string_view::npos || Cut == 0) Cut = CharStart(ACell, kMaxLabelBytes);
    ACell = ACell.substr(0, Cut);
  }
  return ACell;
}

// The scale a caption or unit line gives the table values after it: "in thousands", "$'000",
// "(단위: 백만원)", "in millions". 0 when the line names none.
double ScaleOfLine(std::string_view AText) {
  // "(In Millions)" as well as "in millions".
  std::string Lower(AText);
  for (char& C : Lower)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  const std::string_view ALine = Lower;
  static constexpr std::pair<std::string_view, double> kEnglish[] = {
      {"in thousands", 1e3}, {"in millions", 1e6}, {"in billions", 1e9}, {"'000", 1e3},
      {"’000", 1e3},         {"$000", 1e3},        {"$m", 1e6},          {"$bn", 1e9}};
  static constexpr std::pair<std::string_view, double> kKorean[] = {
      {"천원", 1e3}, {"백만원", 1e6}, {"억원", 1e8}, {"십억원", 1e9}, {"조원", 1e12}};
  double Found = 0;
  auto Look = [&](const auto& AWords) {
    for (const auto& [Word, Scale] : AWords) {
      const std::size_t At = ALine.find(Word);
      if (At == std::string_view::npos) continue;
      // "$m" and "$000" only as a word of their own, never the start of "$million" or "$0001".
      const std::size_t After = At + Word.size();
      if (After < ALine.size() && (IsAsciiLetter(ALine[After]) || IsDigit(ALine[After]))) continue;
      Found = std::max(Found, Scale);  // "십억원" holds "억원"
    }
  };
  Look(kEnglish);
  if (ALine.find("단위") != std::string_view::npos) Look(kKorean);
  return Found;
}

// The scale a table's header cell gives its column, as statements head them: "$ million",
// "€m", "RMB’Million", "(S$ million)", "USD ‘000", "(thousands)". Only a currency or a bracket
// may stand before the word, so prose ("$3.2 million") is never read as a scale.
double ScaleOfHeader(std::string_view AText) {
  std::string Lower(AText);
  for (char& C : Lower)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  static constexpr std::pair<std::string_view, double> kWords[] = {
      {"thousands", 1e3}, {"thousand", 1e3}, {"millions", 1e6}, {"million", 1e6}, {"billions", 1e9},
      {"billion", 1e9},   {"000", 1e3},      {"m", 1e6},        {"bn", 1e9}};
  static constexpr std::string_view kCurrencies[] = {
      "$", "€", "£", "¥", "rmb", "usd", "eur", "gbp", "aud", "cad", "chf", "hk$", "s$"};
  static constexpr std::string_view kQuotes[] = {"'", "’", "‘"};
  double Found = 0;
  for (const auto& [Word, Scale] : kWords) {
    for (std::size_t At = Lower.find(Word); At != std::string::npos;
         At = Lower.find(Word, At + 1)) {
      const std::size_t After = At + Word.size();
      if (After < Lower.size() && (IsAsciiLetter(Lower[After]) || IsDigit(Lower[After]))) continue;
      std::string_view Before = std::string_view(Lower).substr(0, At);
      bool Quoted = false;
      for (std::string_view Q : kQuotes)
        if (Before.ends_with(Q)) {
          Before.remove_suffix(Q.size());
          Quoted = true;
          break;
        }
      const bool Spaced = !Before.empty() && Before.back() == ' ';
      while (!Before.empty() && Before.back() == ' ') Before.remove_suffix(1);
      // "000" and "m" only fused to their currency ("$000", "€m", "RMB'000"), the words also after
      // a bracket or a space ("(thousands)", "$ million").
      const bool Short = Word == "000" || Word == "m" || Word == "bn";
      if (Short && Spaced && !Quoted) continue;
      bool Ok = false;
      for (std::string_view Cur : kCurrencies)
        if (Before.ends_with(Cur)) {
          const std::size_t Lead = Before.size() - Cur.size();
          Ok = Lead == 0 || !IsAsciiLetter(Before[Lead - 1]);
          if (Ok) break;
        }
      if (!Ok && !Short && !Before.empty() && Before.back() == '(') Ok = true;
      if (Ok) Found = std::max(Found, Scale);
    }
  }
  return Found;
}

// Whether a table's scale applies to a value: amounts, not rates, and not one already written
// at that scale or finer than it.
bool Scalable(TFigureUnit AUnit, double APrecision, double AScale) {
  return AUnit != TFigureUnit::Percent && AUnit != TFigureUnit::PercentPoint &&
         AUnit != TFigureUnit::Times && APrecision < AScale;
}

// Whether a line is a row of a pipe table: "| a | b |" or "label | 2019: 208.2 | 2018: 213.9".
bool TableLine(std::string_view ALine) { return ALine.find('|') != std::string_view::npos; }

// A Markdown table's rule line: "| --- | :---: |".
bool RuleLine(std::string_view ALine) {
  bool Dash = false;
  for (char C : ALine) {
    if (C == '-')
      Dash = true;
    else if (C != '|' && C != ':' && C != ' ' && C != '\t' && C != '\r')
      return false;
  }
  return Dash;
}

}  // namespace

// Id 0 must be the empty name before anything else is interned, because AddJson uses label 0 for
// "no label".
TValueIndex::TValueIndex() {
  FNames.emplace_back();
  FNameIds.emplace("", 0);
}

std::string_view TValueIndex::SectionName(const TToolValue& AValue) const {
  return AValue.Section < FSections.size()
             ? std::string_view(FNames[FSections[AValue.Section].Name])
             : std::string_view();
}

TStatement TValueIndex::Statement(const TToolValue& AValue) const {
  return AValue.Section < FSections.size() ? FSections[AValue.Section].Statement
                                           : TStatement::Unknown;
}

// An id is the name's position in FNames, so both containers must grow together and entries must
// keep their places.
std::uint32_t TValueIndex::Intern(std::string_view AName) {
  auto It = FNameIds.find(AName);
  if (It != FNameIds.end()) return It->second;
  const auto Id = static_cast<std::uint32_t>(FNames.size());
  FNames.emplace_back(AName);
  FNameIds.emplace(std::string(AName), Id);
  return Id;
}

// Sections are not merged by name: two calls with the same name give two sections, which keeps
// separate objects or rows apart.
std::uint32_t TValueIndex::NewSection(std::string_view AName, TStatement AStatement) {
  FSections.push_back({Intern(AName), AStatement});
  return static_cast<std::uint32_t>(FSections.size() - 1);
}

bool TValueIndex::Push(TToolValue AValue) {
  if (FValues.size() >= kMaxIndexValues) {
    FTruncated = true;
    return false;
  }
  if (!std::isfinite(AValue.Value)) return true;
  // A volume is a count of shares, though the line writes it bare: no amount of won is it.
  if (AValue.Unit == TFigureUnit::None && AValue.Label < FNames.size()) {
    const std::string_view L = FNames[AValue.Label];
    if (L.find("거래량") != std::string_view::npos ||
        L.find("상장주식") != std::string_view::npos || L == "volume" ||
        L == "regularMarketVolume" || L == "averageVolume")
      AValue.Unit = TFigureUnit::Shares;
  }
  FValues.push_back(AValue);
  return true;
}

void TValueIndex::Add(std::size_t AMessageIndex, std::string_view AToolName, std::string_view AText,
                      std::string_view AArgsJSON) {
  // FBytes runs over all calls, so a result gets the smaller of what is left of the total and the
  // limit for one result.
  std::size_t Room = FBytes < kMaxIndexBytes ? kMaxIndexBytes - FBytes : 0;
  Room = std::min(Room, kMaxResultBytes);
  if (AText.size() > Room) {
    FTruncated = true;
    AText = AText.substr(0, CharStart(AText, Room));
  }
  FBytes += AText.size();
  if (AText.empty()) return;
  const auto Message = static_cast<std::uint32_t>(AMessageIndex);
  const std::uint32_t Tool = Intern(AToolName);
  const TPeriod Period = PeriodOfArgs(AArgsJSON);
  // About one value in a dozen bytes; growth stays geometric over many small results.
  if (const std::size_t Want = std::min(kMaxIndexValues, FValues.size() + AText.size() / 12);
      Want > FValues.capacity())
    FValues.reserve(std::max(Want, 2 * FValues.capacity()));
  const std::size_t First = AText.find_first_not_of(" \t\r\n");
  if (First != std::string_view::npos && (AText[First] == '{' || AText[First] == '[')) {
    // AddJson may have pushed values and sections before it meets an error. These sizes let the
    // fallback remove them, otherwise the same numbers would be indexed twice.
    const std::size_t Values = FValues.size(), Sections = FSections.size();
    if (AddJson(Message, Tool, AText, Period)) return;
    // Not JSON after all (a cut document, say): read as text instead.
    FValues.resize(Values);
    FSections.resize(Sections);
  }
  AddText(Message, Tool, AText, Period);
}

void TValueIndex::AddFigures(const TToolValue& ATemplate, std::string_view AText,
                             std::size_t AOffset, bool AWholePlace) {
  for (const TFigure& F : ReadFigures(AText, {.ToolText = true, .KeepText = false})) {
    TToolValue V = ATemplate;
    V.Value = F.Value;
    V.Precision = F.Precision;
    V.Unit = F.Unit;
    if (!AWholePlace) {
      V.Begin = static_cast<std::uint32_t>(AOffset + F.Begin);
      V.End = static_cast<std::uint32_t>(AOffset + F.End);
    }
    if (!Push(V)) return;
  }
}

void TValueIndex::AddText(std::uint32_t AMessage, std::uint32_t ATool, std::string_view AText,
                          TPeriod APeriod) {
  const std::vector<TFigure> Figures = ReadFigures(AText, {.ToolText = true, .KeepText = false});
  std::uint32_t Section = NewSection("", TStatement::Unknown);
  std::string_view SectionTitle;
  TStatement SectionStatement = TStatement::Unknown;
  std::size_t LineEndAt = 0, LastEnd = 0;
  TPeriod LinePeriod = APeriod;
  // A table's scale ("in millions") holds from its caption until another caption or section;
  // the periods its header rows give each column hold for the rows under them.
  double Scale = 0;
  std::size_t TableFirst = 0;  // the first value of the table being read
  bool InTable = false, HeaderRows = false;
  std::vector<TPeriod> ColumnPeriods;
  std::size_t BarsTo = 0, SegmentAt = 0, Column = 0;  // this line's bars read so far
  TPeriod SegmentsPeriod;
  std::string_view RowLabel;  // a table line's first cell: what its values are of
  // Where that first cell ends, when it holds no figure: the line's later cells are all of its
  // row, so "Deferred revenue | As reported: 24,264" is Deferred revenue under As reported.
  std::size_t BareRowLabelEnd = 0;
  auto Merge = [](TPeriod ABase, const std::optional<TPeriod>& AOver) {
    if (AOver && AOver->Year) ABase.Year = AOver->Year;
    if (AOver && AOver->Month) ABase.Month = AOver->Month;
    if (AOver && AOver->Day) ABase.Day = AOver->Day;
    return ABase;
  };
  // Sections change at a line starting with "[...]" (a header such as "[연결재무제표]", or a KRX
  // row "[삼성전자] 종가: ...") and at a line that names its own date.
  auto EnterLine = [&](std::size_t AStart) {
    BarsTo = SegmentAt = AStart;
    LineEndAt = LineEnd(AText, AStart);
    Column = 0;
    SegmentsPeriod = APeriod;
    LastEnd = AStart;
    const std::string_view Text = AText.substr(AStart, LineEndAt - AStart);
    const std::size_t Lead = Text.find_first_not_of(" \t");
    const std::size_t Close = Lead == std::string_view::npos ? Lead : Text.find(']', Lead);
    const bool Table = TableLine(Text);
    const auto Dated = Table ? std::nullopt : LastPeriodMention(Text);
    if (Lead != std::string_view::npos && Text[Lead] == '[' && Close != std::string_view::npos) {
      SectionTitle = Text.substr(Lead + 1, Close - Lead - 1);
      SectionStatement = StatementOfName(SectionTitle);
      Section = NewSection(SectionTitle, SectionStatement);
      Scale = 0;
    } else if (Dated) {
      Section = NewSection(SectionTitle, SectionStatement);
    }
    LinePeriod = Merge(APeriod, Dated);
    RowLabel = {};
    BareRowLabelEnd = 0;
    if (!Table) {
      if (InTable) Scale = 0;  // the table it captioned has ended
      InTable = false;
      if (const double LineScale = Text.size() <= 4096 ? ScaleOfLine(Text) : 0) Scale = LineScale;
      return;
    }
    if (!InTable) {
      TableFirst = FValues.size();
      InTable = true;
      HeaderRows = true;
      ColumnPeriods.clear();
      Section = NewSection(SectionTitle, SectionStatement);
    }
    // Header rows: those holding no value but years and words ("| | 2019 | 2018 |").
    bool Values = false;
    for (const TFigure& F : ReadFigures(Text, {.ToolText = true, .KeepText = false}))
      Values = Values || F.End > F.Begin;
    const double LineScale = Text.size() > 4096 ? 0
                             : !Values          ? std::max(ScaleOfLine(Text), ScaleOfHeader(Text))
                                                : ScaleOfLine(Text);
    if (LineScale) {
      // A unit row below the rows it scales ("| Note 7 | ... (in thousands): |"): the rows read
      // so far take it too, once.
      if (Scale == 0)
        for (std::size_t K = TableFirst, Last = FValues.size(); K < Last; ++K) {
          TToolValue W = FValues[K];
          if (!Scalable(W.Unit, W.Precision, LineScale)) continue;
          W.Value *= LineScale;
          W.Precision *= LineScale;
          if (!Push(W)) break;
        }
      Scale = LineScale;
    }
    if (RuleLine(Text)) return;
    {
      std::size_t Bar = Text.find('|');
      std::string_view First = Text.substr(0, Bar);
      if (First.find_first_not_of(" \t") == std::string_view::npos &&
          Bar != std::string_view::npos) {
        const std::size_t Next = Text.find('|', Bar + 1);
        First = Text.substr(
            Bar + 1, Next == std::string_view::npos ? std::string_view::npos : Next - Bar - 1);
      }
      RowLabel = RowLabelOf(First);
      if (!RowLabel.empty() && First.find_first_of("0123456789") == std::string_view::npos)
        BareRowLabelEnd = static_cast<std::size_t>(First.data() - AText.data()) + First.size();
    }
    if (Values) {
      HeaderRows = false;
      return;
    }
    if (!HeaderRows) return;
    std::size_t Column = 0, From = 0;
    for (std::size_t Bar = 0; Bar <= Text.size(); ++Bar) {
      if (Bar < Text.size() && Text[Bar] != '|') continue;
      if (ColumnPeriods.size() <= Column) ColumnPeriods.resize(Column + 1);
      if (auto P = LastPeriodMention(Text.substr(From, Bar - From)))
        ColumnPeriods[Column] = Merge(ColumnPeriods[Column], P);
      ++Column;
      From = Bar + 1;
    }
  };
  EnterLine(0);
  for (const TFigure& F : Figures) {
    while (F.Begin > LineEndAt) EnterLine(LineEndAt + 1);
    // "제 29 기" numbers a fiscal period; it is no value.
    if (EndsAt(AText, F.Begin, "제 ") && StartsAt(AText, F.End, " 기")) continue;
    TToolValue V;
    V.Value = F.Value;
    V.Precision = F.Precision;
    V.Unit = F.Unit;
    V.Period = LinePeriod;
    if (InTable) {
      // A cell's period: the year its own segment names ("2019: 208.2"), else the header over its
      // column, else what the line said before it ("종료일: 2022-09-30 | 총매출: ..."), never the
      // last year of the whole line. The bars are counted as reading goes, each byte once.
      for (; BarsTo < F.Begin; ++BarsTo) {
        if (AText[BarsTo] != '|') continue;
        if (auto P = LastPeriodMention(AText.substr(SegmentAt, BarsTo - SegmentAt)))
          SegmentsPeriod = Merge(SegmentsPeriod, P);
        SegmentAt = BarsTo + 1;
        ++Column;
      }
      const std::size_t From = std::max(SegmentAt, LastEnd);
      V.Period = SegmentsPeriod;
      if (Column < ColumnPeriods.size() && !ColumnPeriods[Column].Empty())
        V.Period = Merge(APeriod, ColumnPeriods[Column]);
      V.Period = Merge(V.Period, LastPeriodMention(AText.substr(From, F.Begin - From)));
    }
    V.Message = AMessage;
    V.Begin = static_cast<std::uint32_t>(F.Begin);
    V.End = static_cast<std::uint32_t>(F.End);
    V.Tool = ATool;
    V.Section = Section;
    std::string_view Label = LabelBefore(AText.substr(LastEnd, F.Begin - LastEnd));
    // A table cell under a year ("2019: 208.2", "| 208.2 |") is of its row.
    if (InTable && !RowLabel.empty() &&
        (Label.empty() || LastPeriodMention(Label) ||
         (BareRowLabelEnd && F.Begin > BareRowLabelEnd)))
      Label = RowLabel;
    V.Label = Intern(Label);
    LastEnd = F.End;
    if (!Push(V)) return;
    // The table's scale: the value as printed stays (an answer may copy it), and the value it
    // stands for joins it.
    // A line's own segment may name it ("2019 RMB’Million: (494)") where no caption does.
    const double CellScale = Scale > 0 || !InTable || F.Begin - SegmentAt > 128
                                 ? Scale
                                 : ScaleOfHeader(AText.substr(SegmentAt, F.Begin - SegmentAt));
    if (InTable && CellScale > 0 && Scalable(F.Unit, F.Precision, CellScale)) {
      V.Value *= CellScale;
      V.Precision *= CellScale;
      if (!Push(V)) return;
    }
  }
}

// A lexer rather than a parser: byte places for every number, no recursion, no copy of the
// document. False when AText is not one well-formed JSON value.
bool TValueIndex::AddJson(std::uint32_t AMessage, std::uint32_t ATool, std::string_view AText,
                          TPeriod APeriod) {
  struct TFrame {
    bool Object;
    std::uint32_t Label, Section;
  };
  std::vector<TFrame> Stack;
  std::uint32_t Key = 0;
  bool HaveKey = false, Done = false;
  auto LabelNow = [&] { return HaveKey ? Key : (Stack.empty() ? 0u : Stack.back().Label); };
  auto Template = [&] {
    TToolValue V;
    V.Period = APeriod;
    V.Message = AMessage;
    V.Tool = ATool;
    V.Label = LabelNow();
    V.Section = Stack.empty() ? 0 : Stack.back().Section;
    return V;
  };
  const std::size_t N = AText.size();
  for (std::size_t I = 0; I < N;) {
    const char C = AText[I];
    if (IsSpace(C)) {
      ++I;
      continue;
    }
    if (Done) return false;
    switch (C) {
      case '{':
      case '[': {
        if (Stack.size() >= kMaxJsonNesting) return false;
        const std::uint32_t Label = LabelNow();
        Stack.push_back({C == '{', Label, NewSection(FNames[Label], TStatement::Unknown)});
        HaveKey = false;
        ++I;
        break;
      }
      case '}':
      case ']':
        if (Stack.empty() || Stack.back().Object != (C == '}')) return false;
        Stack.pop_back();
        HaveKey = false;
        Done = Stack.empty();
        ++I;
        break;
      case ',':
        if (Stack.empty()) return false;
        HaveKey = false;
        ++I;
        break;
      case ':':
        if (Stack.empty() || !Stack.back().Object) return false;
        ++I;
        break;
      case '"': {
        std::size_t J = I + 1;
        bool Escapes = false;
        while (J < N && AText[J] != '"') {
          if (AText[J] == '\\') {
            Escapes = true;
            ++J;
          }
          ++J;
        }
        if (J >= N) return false;
        const std::string_view Content = AText.substr(I + 1, J - I - 1);
        std::size_t After = J + 1;
        while (After < N && IsSpace(AText[After])) ++After;
        if (Stack.empty()) return false;
        if (Stack.back().Object && After < N && AText[After] == ':') {
          Key = Intern(Content.substr(0, std::min(Content.size(), kMaxLabelBytes)));
          HaveKey = true;
        } else if (Content.find_first_of("0123456789") != std::string_view::npos) {
          TToolValue V = Template();
          if (Escapes) {
            // "\n1,234" must not read as a word "n1": escapes become spaces, and the value's
            // place is the whole string.
            std::string Plain(Content);
            for (std::size_t K = 0; K < Plain.size(); ++K)
              if (Plain[K] == '\\') {
                Plain[K] = ' ';
                if (K + 1 < Plain.size()) Plain[K + 1] = ' ';
                ++K;
              }
            V.Begin = static_cast<std::uint32_t>(I);
            V.End = static_cast<std::uint32_t>(J + 1);
            AddFigures(V, Plain, 0, true);
          } else {
            AddFigures(V, Content, I + 1, false);
          }
        }
        I = J + 1;
        break;
      }
      default: {
        if (C == '-' || IsDigit(C)) {
          std::size_t J = I + (C == '-');
          while (J < N && (IsDigit(AText[J]) || AText[J] == '.' || AText[J] == 'e' ||
                           AText[J] == 'E' || AText[J] == '+' || AText[J] == '-'))
            ++J;
          double Value = 0;
          const auto R = std::from_chars(AText.data() + I, AText.data() + J, Value);
          if (R.ec != std::errc() || R.ptr != AText.data() + J || Stack.empty()) return false;
          TToolValue V = Template();
          V.Value = Value;
          V.Begin = static_cast<std::uint32_t>(I);
          V.End = static_cast<std::uint32_t>(J);
          Push(V);
          I = J;
        } else if (IsAsciiLetter(C)) {
          std::size_t J = I;
          while (J < N && IsAsciiLetter(AText[J])) ++J;
          const std::string_view Word = AText.substr(I, J - I);
          if (Stack.empty() || (Word != "true" && Word != "false" && Word != "null")) return false;
          I = J;
        } else {
          return false;
        }
      }
    }
  }
  return Done;
}

}  // namespace kestrill
