/*
 * Reads a chat file's text in one forward pass, filling messages directly. Run walks the array,
 * Element one object, and Value and String the parts inside it, all moving the same cursor. A
 * failure anywhere ends the whole scan with nullopt, so nothing has to be rewound or reported. An
 * object that is well formed but no message is only counted, as ReadHistoryDocument does, and the
 * two must keep the same rules.
 */
#include "storage/HistoryScan.h"

#include <array>

#include "core/TextEncoding.h"

namespace kestrill {
namespace {

// Numbers, arrays and objects have no kind here; meeting one ends the scan.
enum class TValue { String, True, False, Null };

// The members a message has, in the order of the slots below.
constexpr std::array<std::string_view, 8> kMembers = {
    "msgId", "role", "text", "attached", "mimetype", "hastoolcall", "toolname", "toolargs"};
// The slot of "hastoolcall", the one member that is no string. Slots up to it are checked for each
// message, the two after it only for tool calls.
constexpr std::size_t kFlag = 5;

// Holds pointers into the caller's text, which must outlive the scanner.
class TScanner {
 public:
  explicit TScanner(std::string_view AText) : P(AText.data()), E(AText.data() + AText.size()) {}

  std::optional<THistoryScan> Run(bool AKeepToolMessages) {
    THistoryScan Out;
    SkipSpace();
    if (!Take('[')) return std::nullopt;
    SkipSpace();
    if (!Take(']')) {
      bool First = true;
      for (;;) {
        // After a comma another object must follow, so "[{},]" is refused.
        if (!Take('{') || !Element(Out, First, AKeepToolMessages)) return std::nullopt;
        First = false;
        SkipSpace();
        if (Take(']')) break;
        if (!Take(',')) return std::nullopt;
        SkipSpace();
      }
    }
    SkipSpace();
    // Text left after the closing bracket is not ours to judge.
    if (P != E) return std::nullopt;
    return Out;
  }

 private:
  void SkipSpace() {
    while (P != E && (*P == ' ' || *P == '\n' || *P == '\r' || *P == '\t')) ++P;
  }
  bool Take(char C) {
    if (P == E || *P != C) return false;
    ++P;
    return true;
  }
  bool Word(std::string_view AWord) {
    // The length is compared first so the view never reaches past the end. What follows the word
    // is left to the caller: "truex" fails when Element looks for "}" or a comma.
    if (static_cast<std::size_t>(E - P) < AWord.size() ||
        std::string_view(P, AWord.size()) != AWord)
      return false;
    P += AWord.size();
    return true;
  }

  // A string literal into AOut. Control characters other than tab, LF and CR are taken raw, as
  // the general reader takes them; the escapes decode to ASCII, so checking the decoded text
  // checks the bytes of the file.
  bool String(std::string& AOut) {
    // Needed because the targets are reused, and because a repeated member replaces its earlier
    // value.
    AOut.clear();
    if (!Take('"')) return false;
    for (;;) {
      const char* Run = P;
      while (P != E && *P != '"' && *P != '\\' && *P != '\t' && *P != '\n' && *P != '\r') ++P;
      AOut.append(Run, static_cast<std::size_t>(P - Run));
      // The loop also stops at a raw tab, a line break or the end of the text; of these stops only
      // a quote gets past the last line.
      if (P == E || *P != '\\') break;
      if (++P == E) return false;
      char C;
      switch (*P) {
        case '"':
        case '\\':
        case '/':
          C = *P;
          break;
        case 'b':
          C = '\b';
          break;
        case 'f':
          C = '\f';
          break;
        case 'n':
          C = '\n';
          break;
        case 'r':
          C = '\r';
          break;
        case 't':
          C = '\t';
          break;
        default:
          return false;  // \u and what is no escape at all
      }
      AOut += C;
      ++P;
    }
    return Take('"') && IsValidUtf8(AOut);
  }

  std::optional<TValue> Value(std::string& AString) {
    if (P == E) return std::nullopt;
    switch (*P) {
      case '"':
        if (String(AString)) return TValue::String;
        return std::nullopt;
      case 't':
        if (Word("true")) return TValue::True;
        return std::nullopt;
      case 'f':
        if (Word("false")) return TValue::False;
        return std::nullopt;
      case 'n':
        if (Word("null")) return TValue::Null;
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // One object after its "{". A repeated member counts with its last value, as in a document.
  bool Element(THistoryScan& AOut, bool AFirst, bool AKeepToolMessages) {
    TChatMessage M;
    std::string ToolName, ToolArgs;
    // These point into M and the locals, so M may be moved only after the member loop. The flag's
    // slot is null and is never followed.
    std::array<std::string*, kMembers.size()> Slots = {
        &M.MsgID,    &M.Role, &M.Text,   &M.AttachedFilePath,
        &M.MimeType, nullptr, &ToolName, &ToolArgs};
    std::array<bool, kMembers.size()> Wrong{};  // of a type the member may not have
    bool Flag = false;
    SkipSpace();
    if (!Take('}')) {
      for (;;) {
        if (!String(FKey)) return false;
        SkipSpace();
        if (!Take(':')) return false;
        SkipSpace();
        std::size_t Slot = 0;
        while (Slot < kMembers.size() && kMembers[Slot] != FKey) ++Slot;
        // Values of the flag and of unknown members go to FOther, but are still parsed, so a fault
        // in them ends the scan too.
        std::string& Target = Slot < kMembers.size() && Slot != kFlag ? *Slots[Slot] : FOther;
        auto V = Value(Target);
        if (!V) return false;
        if (Slot == kFlag) {
          // Set afresh at each occurrence, so the last one counts. Null leaves the flag off
          // without being wrong.
          Flag = *V == TValue::True;
          Wrong[Slot] = *V == TValue::String;
        } else if (Slot < kMembers.size()) {
          Wrong[Slot] = *V == TValue::True || *V == TValue::False;
          // Value leaves the target alone for a word, so the old text must go: "text":"a" followed
          // by "text":null ends up empty.
          if (*V != TValue::String) Target.clear();
        }
        SkipSpace();
        if (Take('}')) break;
        if (!Take(',')) return false;
        SkipSpace();
      }
    }
    // Taken before the checks below, since FirstPromptOf also reads the first element when it is
    // no message.
    if (AFirst) AOut.FirstPrompt = M.Text;
    bool Ok = true;
    for (std::size_t I = 0; I <= kFlag; ++I) Ok = Ok && !Wrong[I];
    // The tool texts wait in locals until here, so a message without the flag carries neither,
    // just as ReadHistoryDocument never reads them then.
    if (Ok && Flag) {
      Ok = !Wrong[6] && !Wrong[7];
      M.HasToolCall = true;
      M.ToolName = std::move(ToolName);
      M.ToolArgs = std::move(ToolArgs);
    }
    if (Ok && M.Role != kRoleUser && M.Role != kRoleModel && M.Role != kRoleAssistant &&
        M.Role != kRoleTool)
      Ok = false;
    if (!Ok) {
      ++AOut.History.SkippedBadElements;
      // True means go on with the next element; false would give up the whole file.
      return true;
    }
    if (!AKeepToolMessages && (M.Role == kRoleTool || M.Text.empty())) return true;
    AOut.History.Messages.push_back(std::move(M));
    return true;
  }

  const char* P;
  const char* E;
  std::string FKey, FOther;  // reused: the member names and the values nobody keeps
};

}  // namespace

std::optional<THistoryScan> ScanHistoryText(std::string_view AText, bool AKeepToolMessages) {
  return TScanner(AText).Run(AKeepToolMessages);
}

}  // namespace kestrill
