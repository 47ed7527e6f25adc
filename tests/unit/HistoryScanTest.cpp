// Opening a chat without building a document must give exactly what the general reader and
// ReadHistoryDocument give: the same messages, the same count of bad elements, the same first
// prompt, the same refusals. Random chat texts, many of them damaged, are read both ways.
#include <gtest/gtest.h>

#include <random>

#include "TestEnv.h"
#include "core/FileIO.h"
#include "storage/ChatJson.h"
#include "storage/HistoryFile.h"
#include "storage/HistoryScan.h"

using namespace kestrill;
using namespace kestrill::testing;

using namespace std::string_literals;

namespace {

// The reading that builds the whole document first.
THistoryFileRead ThroughDocument(const std::string& AText, bool AKeepToolMessages) {
  // Serves as the reference for ParseHistoryText, so its refusals must carry the very same status
  // and text.
  THistoryFileRead R;
  TJsonFileRead Read = ParseChatJsonText(AText);
  R.Status = Read.Status;
  R.Error = Read.Error;
  // Applies only to text that parsed. For damaged text the parser's own error has to stay, or the
  // two readings would differ in their messages.
  if (Read.Status == TJsonFileStatus::Ok && !Read.Value.is_array()) {
    R.Status = TJsonFileStatus::Broken;
    R.Error = "최상위가 배열이 아닙니다.";
  } else if (Read.Status == TJsonFileStatus::Ok) {
    R.History = ReadHistoryDocument(Read.Value, AKeepToolMessages);
    R.FirstPrompt = FirstPromptOf(Read.Value);
  }
  return R;
}

// EXPECT and not ASSERT, so one failing text shows all the fields that differ, each with the text
// that caused it.
void ExpectSame(const THistoryFileRead& AGot, const THistoryFileRead& AWant,
                const std::string& AText) {
  EXPECT_EQ(AGot.Status, AWant.Status) << AText;
  EXPECT_EQ(AGot.Error, AWant.Error) << AText;
  EXPECT_EQ(AGot.History.Messages, AWant.History.Messages) << AText;
  EXPECT_EQ(AGot.History.SkippedBadElements, AWant.History.SkippedBadElements) << AText;
  EXPECT_EQ(AGot.FirstPrompt, AWant.FirstPrompt) << AText;
}

// AFrom must not be empty, since size() - 1 would wrap around. The result refers into AFrom and
// lives as long as it does.
template <typename T>
const T& Pick(std::mt19937& ARandom, const std::vector<T>& AFrom) {
  return AFrom[std::uniform_int_distribution<std::size_t>(0, AFrom.size() - 1)(ARandom)];
}

// A chat text as it may be found: mostly our layout, with repeated, missing, foreign and
// mistyped members, escapes of every kind, raw controls, ill-formed UTF-8 and other values.
std::string RandomChatText(std::mt19937& ARandom) {
  static const std::vector<std::string> kNames = {
      "msgId",    "role",  "text",    "attached",   "mimetype", "hastoolcall", "toolname",
      "toolargs", "other", "te\\/xt", "t\\u0065xt", "",         "ROLE"};
  // The s suffix on one entry keeps the zero byte inside it, where a plain literal would end. The
  // ill-formed UTF-8 covers an overlong form, an encoded surrogate and a sequence cut short. The
  // last two entries break the JSON itself.
  static const std::vector<std::string> kValues = {"\"user\"",
                                                   "\"model\"",
                                                   "\"assistant\"",
                                                   "\"tool\"",
                                                   "\"system\"",
                                                   "\"\"",
                                                   "\"삼성전자 \\\"주가\\\"\\r\\n\\t80,500원\"",
                                                   "\"C:\\\\docs\\/a.pdf\"",
                                                   "\"\\b\\f\"",
                                                   "\"a\x01\x1F\x00z\""s,
                                                   "\"raw\ttab\"",
                                                   "\"line\nbreak\"",
                                                   "\"\\u00e9\"",
                                                   "\"\\ud83d\\ude00\"",
                                                   "\"\\ud83d\"",
                                                   "\"\xC0\x80\"",
                                                   "\"\xED\xA0\x80\"",
                                                   "\"\xEC\x95\"",
                                                   "\"\xF0\x9F\x98\x80\"",
                                                   "\"\\x\"",
                                                   "\"\\\x01\"",
                                                   "true",
                                                   "false",
                                                   "null",
                                                   "1",
                                                   "-2.5e3",
                                                   "[]",
                                                   "{\"k\":\"v\"}",
                                                   "tru",
                                                   "\"open"};
  // Strings alone, among them two real roles, so that many objects become proper messages and not
  // just bad elements.
  static const std::vector<std::string> kFitting = {"\"user\"", "\"assistant\"", "\"a b\"", "\"\""};
  static const std::vector<std::string> kSpaces = {"", " ", "\r\n        ", "\t", "\n"};
  static const std::vector<std::string> kOthers = {"1", "\"s\"", "null", "[]", "[{}]"};
  // The chances balance the texts: enough fit the layout to be scanned, and enough do not. The
  // last test counts depend on these numbers.
  std::bernoulli_distribution Likely(0.7), Often(0.9), Sometimes(0.1), Rarely(0.03);
  std::string T;
  if (Often(ARandom)) T += kUtf8Bom;
  // Drawn apart from the line above, so a text may have two marks. Only one is taken off before
  // scanning, and the second then stands in front of the JSON.
  if (Rarely(ARandom)) T += kUtf8Bom;
  T += Pick(ARandom, kSpaces);
  if (Rarely(ARandom)) return T + Pick(ARandom, kOthers);  // a top level that is no array
  T += '[';
  // Zero is included, so the empty array is covered too.
  const int Elements = std::uniform_int_distribution<int>(0, 4)(ARandom);
  for (int E = 0; E < Elements; ++E) {
    if (E > 0) T += ',';
    T += Pick(ARandom, kSpaces);
    if (Sometimes(ARandom)) {
      T += Pick(ARandom, kOthers);
      continue;
    }
    T += '{';
    // Names are drawn with repetition, so an object of several members often has the same key
    // twice, and both readers must settle on the same value.
    const int Members = std::uniform_int_distribution<int>(0, 9)(ARandom);
    for (int M = 0; M < Members; ++M) {
      if (M > 0) T += ',';
      T += Pick(ARandom, kSpaces) + "\"" + Pick(ARandom, kNames) + "\":" + Pick(ARandom, kSpaces);
      // Mostly a value the member may hold, so that whole messages come out.
      const bool Flag = T.ends_with("\"hastoolcall\":") || T.ends_with("\"hastoolcall\": ");
      // The key is recognised from the end of T, after its spacing has been added: nothing or one
      // blank. With another spacing the value is drawn like that of any other member.
      if (Flag && Often(ARandom))
        T += "true";
      else if (Likely(ARandom))
        T += Pick(ARandom, kFitting);
      else
        T += Pick(ARandom, kValues);
      T += Pick(ARandom, kSpaces);
    }
    T += '}';
  }
  T += Pick(ARandom, kSpaces) + "]" + Pick(ARandom, kSpaces);
  if (Sometimes(ARandom)) {  // damaged: cut short, a byte changed, a byte added
    // T holds at least "[" and "]" here, so size() - 1 cannot wrap.
    std::uniform_int_distribution<std::size_t> At(0, T.size() - 1);
    const std::size_t I = At(ARandom);
    const auto Byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(ARandom));
    switch (std::uniform_int_distribution<int>(0, 2)(ARandom)) {
      case 0:
        T.resize(I);
        break;
      case 1:
        // The new byte may equal the old one or fall inside a string, so a damaged text can still
        // be valid. The test asks only that both readers agree.
        T[I] = Byte;
        break;
      default:
        T.insert(T.begin() + static_cast<std::ptrdiff_t>(I), Byte);
    }
  }
  return T;
}

}  // namespace

TEST(HistoryScan, ReadsAsTheDocumentReaderDoes) {
  // A fixed seed, so a failure comes back on the next run. The standard does not fix what the
  // distributions make of it, so another library may yield other texts.
  std::mt19937 Random(20270105);
  int Scanned = 0, LeftToDocument = 0;
  for (int I = 0; I < 20000; ++I) {
    const std::string Text = RandomChatText(Random);
    const bool Keep = I % 2 == 0;
    const THistoryFileRead Want = ThroughDocument(Text, Keep);
    // Compares the public entry in full, errors included, whichever way it took inside.
    ExpectSame(ParseHistoryText(Text, Keep), Want, Text);
    std::string_view Body = Text;
    // ScanHistoryText expects text without the mark. Just one is removed, and a second is left for
    // the scan to meet.
    if (Body.starts_with(kUtf8Bom)) Body.remove_prefix(kUtf8Bom.size());
    // An empty result is no error: the scan declines and the document reader decides. A result,
    // though, commits it, so the document reader must have accepted the same text.
    if (auto Scan = ScanHistoryText(Body, Keep)) {
      ++Scanned;
      EXPECT_EQ(Want.Status, TJsonFileStatus::Ok) << Text;
      EXPECT_EQ(Scan->History.Messages, Want.History.Messages) << Text;
      EXPECT_EQ(Scan->History.SkippedBadElements, Want.History.SkippedBadElements) << Text;
      EXPECT_EQ(Scan->FirstPrompt, Want.FirstPrompt) << Text;
    } else {
      ++LeftToDocument;
    }
    // Stops at the first text that differs, since thousands of further failures would bury it.
    if (::testing::Test::HasFailure()) break;
  }
  // Both ways must have been taken often for the comparison to mean anything.
  EXPECT_GT(Scanned, 2000);
  // Each way must take more than a tenth of the 20000 texts. A change to the chances above can
  // break this without any fault in the readers.
  EXPECT_GT(LeftToDocument, 2000);
}

TEST(HistoryScan, OurOwnFilesAreReadWithoutADocument) {
  TChatMessage Reply;
  Reply.MsgID = "A-4";
  Reply.Role = "assistant";
  // Holds what the writer has to escape: quotes, a backslash, line ends and control characters.
  // The blank after \x01 is needed, since C is a hex digit and would join the escape.
  Reply.Text = "삼성전자 \"주가\"\r\n\t80,500원\x01 C:\\docs/a.pdf \b\f";
  Reply.HasToolCall = true;
  Reply.ToolName = "get_yahoo_price";
  Reply.ToolArgs = R"({"ticker":"005930.KS"})";
  const std::string Text = FormatHistoryFile({Reply});
  // Skips the mark that FormatHistoryFile puts first. The view points into Text, which must
  // outlive the scan.
  auto Scan = ScanHistoryText(std::string_view(Text).substr(kUtf8Bom.size()), true);
  // An empty result would mean that files of our own layout fall back to the slower document
  // reading, even though the messages would still come out right.
  ASSERT_TRUE(Scan);
  EXPECT_EQ(Scan->History.Messages, TChatHistory{Reply});
  // The only message is the assistant's, and its text is still what FirstPrompt gives.
  EXPECT_EQ(Scan->FirstPrompt, Reply.Text);
}

TEST(HistoryScan, FilesKeepTheirBoundsAndRefusals) {
  const std::string Dir = MakeTempFolder();
  EXPECT_EQ(ReadHistoryFile(Dir + "/none.json").Status, TJsonFileStatus::Missing);
  // A path that exists but is a folder counts as Broken and has an error text, unlike the absent
  // file above, which is Missing.
  THistoryFileRead Folder = ReadHistoryFile(Dir);
  EXPECT_EQ(Folder.Status, TJsonFileStatus::Broken);
  EXPECT_FALSE(Folder.Error.empty());
  // The brackets are balanced, so only the bound on nesting can refuse this text, and the message
  // must say so.
  const std::string Deep = std::string(600, '[') + std::string(600, ']');
  EXPECT_EQ(ParseHistoryText(Deep).Error, "JSON 중첩이 너무 깊습니다.");
  EXPECT_EQ(ParseHistoryText("{}").Error, "최상위가 배열이 아닙니다.");
  EXPECT_EQ(ParseHistoryText("[{\"role\":\"user\",\"text\":\"a\"},").Error,
            "올바른 JSON 형식이 아닙니다.");
  const std::string Path = Dir + "/chat.json";
  // The second element has a number as its role. It is counted as skipped and does not make the
  // file Broken: one message, one bad element.
  WriteFileAtomic(Path, "\xEF\xBB\xBF[{\"role\":\"user\",\"text\":\"a\"},{\"role\":1}]");
  std::optional<TFileVersion> Version;
  THistoryFileRead Read = ReadHistoryFile(Path, false, &Version);
  EXPECT_EQ(Read.Status, TJsonFileStatus::Ok);
  EXPECT_EQ(Read.History.Messages.size(), 1u);
  EXPECT_EQ(Read.History.SkippedBadElements, 1);
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(Version);
  EXPECT_TRUE(Version->Exists);
}
