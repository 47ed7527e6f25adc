/*
 * Turns a script for the page into data: an array of {"fn", "args"} objects, one for each call. A
 * replay script is split into its parts and framed by beginReplay and endReplay; other text must
 * be a single call. Each call is read by a small cursor-based reader that takes literals only, and
 * text that doesn't fit yields nullopt for the whole script.
 */
#include "server/ScriptCalls.h"

#include "view/ViewBridge.h"

namespace kestrill {

namespace {

using json = nlohmann::ordered_json;

// Reads the literals of a call's argument list: booleans, null, numbers, strings in either
// quote and arrays of those. No expression, no name: what else a script holds is not a call.
class TLiteralReader {
 public:
  explicit TLiteralReader(std::string_view AText) : FText(AText) {}

  // Leaves the cursor just past the literal. The depth limit bounds the recursion: a number inside
  // eight arrays is read, inside nine it is refused.
  std::optional<json> Literal(int ADepth = 0) {
    Skip();
    if (FAt >= FText.size() || ADepth > 8) return std::nullopt;
    const char C = FText[FAt];
    if (C == '"' || C == '\'') return String(C);
    if (C == '[') return Array(ADepth);
    // Only the prefix is compared. In "trueish" the word true is taken, and the leftover "ish"
    // then fails the caller's test for a comma or closing bracket.
    for (auto [Word, Value] :
         {std::pair<std::string_view, json>{"true", true}, {"false", false}, {"null", nullptr}})
      if (FText.substr(FAt, Word.size()) == Word) {
        FAt += Word.size();
        return Value;
      }
    return Number();
  }

  bool Take(char AChar) {
    Skip();
    if (FAt < FText.size() && FText[FAt] == AChar) {
      ++FAt;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Skip();
    return FAt == FText.size();
  }

 private:
  void Skip() {
    while (FAt < FText.size() &&
           (FText[FAt] == ' ' || FText[FAt] == '\n' || FText[FAt] == '\t' || FText[FAt] == '\r'))
      ++FAt;
  }

  std::optional<json> Array(int ADepth) {
    ++FAt;
    json Out = json::array();
    // The empty array is settled first, because Literal refuses a closing bracket. For the same
    // reason "[1,]" is refused.
    if (Take(']')) return Out;
    do {
      auto Item = Literal(ADepth + 1);
      if (!Item) return std::nullopt;
      Out.push_back(std::move(*Item));
    } while (Take(','));
    if (!Take(']')) return std::nullopt;
    return Out;
  }

  std::optional<json> Number() {
    const std::size_t Start = FAt;
    // Gathers greedily and lets the JSON parser judge the whole run: "-0.5e3" passes, while "1-2",
    // "+1" and ".5" are refused.
    while (FAt < FText.size() &&
           std::string_view("+-.0123456789eE").find(FText[FAt]) != std::string_view::npos)
      ++FAt;
    if (FAt == Start) return std::nullopt;
    json Value = json::parse(FText.substr(Start, FAt - Start), nullptr, false);
    if (Value.is_discarded() || !Value.is_number()) return std::nullopt;
    return Value;
  }

  // Starts on the opening quote and ends past the matching one. The other kind of quote is plain
  // text inside, and a string left open gives nullopt.
  std::optional<json> String(char AQuote) {
    std::string Out;
    for (++FAt; FAt < FText.size(); ++FAt) {
      const char C = FText[FAt];
      if (C == AQuote) {
        ++FAt;
        return json(std::move(Out));
      }
      if (C != '\\') {
        Out += C;
        continue;
      }
      if (++FAt >= FText.size()) return std::nullopt;
      switch (FText[FAt]) {
        case 'b':
          Out += '\b';
          break;
        case 't':
          Out += '\t';
          break;
        case 'n':
          Out += '\n';
          break;
        case 'f':
          Out += '\f';
          break;
        case 'r':
          Out += '\r';
          break;
        case 'u': {
          // The bridge writes none; one \uXXXX of the BMP is read for a script written by hand.
          if (FAt + 4 >= FText.size()) return std::nullopt;
          // The digits are checked first because stoul would also accept a sign, leading spaces or
          // fewer digits.
          for (std::size_t I = 1; I <= 4; ++I)
            if (std::string_view("0123456789abcdefABCDEF").find(FText[FAt + I]) ==
                std::string_view::npos)
              return std::nullopt;
          const unsigned long Code = std::stoul(std::string(FText.substr(FAt + 1, 4)), nullptr, 16);
          // Stops on the last digit; the loop's own increment steps past it.
          FAt += 4;
          if (Code < 0x80) {
            Out += static_cast<char>(Code);
          } else if (Code < 0x800) {
            Out += static_cast<char>(0xC0 | (Code >> 6));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
          } else {
            // Three-byte UTF-8: code AC00 gives the bytes EA B0 80.
            Out += static_cast<char>(0xE0 | (Code >> 12));
            Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
          }
          break;
        }
        default:
          Out += FText[FAt];  // \" \\ \/ \'
      }
    }
    return std::nullopt;
  }

  std::string_view FText;
  std::size_t FAt = 0;
};

std::string_view Trimmed(std::string_view A) {
  while (!A.empty() && std::string_view(" \t\r\n").find(A.front()) != std::string_view::npos)
    A.remove_prefix(1);
  while (!A.empty() && std::string_view(" \t\r\n").find(A.back()) != std::string_view::npos)
    A.remove_suffix(1);
  return A;
}

bool IsNameChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

std::optional<json> OneCall(std::string_view AScript) {
  // The fixed scripts below are compared whole, so surrounding whitespace has to go first.
  AScript = Trimmed(AScript);
  if (AScript == kClearPageScript) return json{{"fn", "clearChat"}, {"args", json::array()}};
  if (AScript == kCopySelectionScript)
    return json{{"fn", "copySelection"}, {"args", json::array()}};
  std::size_t NameEnd = 0;
  while (NameEnd < AScript.size() && IsNameChar(AScript[NameEnd])) ++NameEnd;
  if (NameEnd == 0 || (AScript[0] >= '0' && AScript[0] <= '9')) return std::nullopt;
  // One closing semicolon is allowed; a second one is left over and fails AtEnd, as does another
  // call after the first.
  if (AScript.ends_with(';')) AScript.remove_suffix(1);
  TLiteralReader Reader(AScript.substr(NameEnd));
  if (!Reader.Take('(')) return std::nullopt;
  json Args = json::array();
  if (!Reader.Take(')')) {
    do {
      auto Arg = Reader.Literal();
      if (!Arg) return std::nullopt;
      Args.push_back(std::move(*Arg));
    } while (Reader.Take(','));
    if (!Reader.Take(')')) return std::nullopt;
  }
  if (!Reader.AtEnd()) return std::nullopt;
  // For example, f('a', [1, true]); gives "fn" as "f" and "args" as ["a", [1, true]].
  return json{{"fn", std::string(AScript.substr(0, NameEnd))}, {"args", std::move(Args)}};
}

}  // namespace

std::optional<json> ScriptCalls(std::string_view AScript) {
  json Calls = json::array();
  if (auto Parts = ReplayParts(AScript)) {
    Calls.push_back(json{{"fn", "beginReplay"}, {"args", json::array()}});
    for (const std::string& Part : *Parts) {
      auto Call = OneCall(Part);
      // One unreadable part voids the whole replay, so the caller doesn't get a list with calls
      // left out.
      if (!Call) return std::nullopt;
      Calls.push_back(std::move(*Call));
    }
    Calls.push_back(json{{"fn", "endReplay"}, {"args", json::array()}});
    return Calls;
  }
  auto Call = OneCall(AScript);
  if (!Call) return std::nullopt;
  Calls.push_back(std::move(*Call));
  return Calls;
}

}  // namespace kestrill
