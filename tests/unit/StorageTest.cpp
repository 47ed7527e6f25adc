// The chat history file and the catalogue byte for byte, and what is read back from files that
// are damaged, foreign or hostile.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestEnv.h"
#include "core/FileIO.h"
#include "storage/AnswerInfo.h"
#include "storage/Catalogue.h"
#include "storage/ChatJson.h"
#include "storage/HistoryFile.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// Builds a message with just the id, role and text set. The other fields keep their defaults, so a
// test that compares whole messages has to set by hand whatever else it expects.
TChatMessage Msg(std::string AId, std::string ARole, std::string AText) {
  TChatMessage M;
  M.MsgID = std::move(AId);
  M.Role = std::move(ARole);
  M.Text = std::move(AText);
  return M;
}

// An agent chat: a prompt with a Windows path and an attachment, a tool request and its result,
// and a reply holding CR LF, a tab, a quote, a control character and Korean.
TChatHistory AgentChat() {
  // The path mixes backslashes with one forward slash because the writer escapes both: the
  // expected file holds "\\" for the first and "\/" for the second.
  TChatMessage User = Msg("A-1", "user", "C:\\Users\\kim/보고서 요약");
  User.AttachedFilePath = "C:\\docs\\report.pdf";
  User.MimeType = "application/pdf";
  // This value must not turn up in kAgentChatFile. The call ids set below are absent from it too,
  // so neither field can survive a save.
  User.ImageBase64 = "not stored";
  TChatMessage Request = Msg("A-2", "assistant", "");
  Request.HasToolCall = true;
  Request.ToolCallId = "call_1";
  Request.ToolName = "get_yahoo_price";
  Request.ToolArgs = R"({"ticker":"005930.KS"})";
  TChatMessage Result = Msg("A-3", "tool", "80,500");
  Result.HasToolCall = true;
  Result.ToolCallId = "call_1";
  Result.ToolName = "get_yahoo_price";
  TChatMessage Reply = Msg("A-4", "assistant", "삼성전자 \"주가\"\r\n\t80,500원\x01");
  return {User, Request, Result, Reply};
}

// The expected bytes are spelled out by hand, not built with the formatter, so a change in layout
// shows up here. They start with the UTF-8 byte order mark, use CR LF and four-space steps, and
// have no line break after the closing bracket. The three tool keys appear just for messages with
// HasToolCall set, and then even when empty, as with "toolargs" in A-3; "attached" and "mimetype"
// are written for every message.
const std::string kAgentChatFile =
    "\xEF\xBB\xBF[\r\n"
    "    {\r\n"
    "        \"msgId\": \"A-1\",\r\n"
    "        \"role\": \"user\",\r\n"
    "        \"text\": \"C:\\\\Users\\\\kim\\/보고서 요약\",\r\n"
    "        \"attached\": \"C:\\\\docs\\\\report.pdf\",\r\n"
    "        \"mimetype\": \"application\\/pdf\"\r\n"
    "    },\r\n"
    "    {\r\n"
    "        \"msgId\": \"A-2\",\r\n"
    "        \"role\": \"assistant\",\r\n"
    "        \"text\": \"\",\r\n"
    "        \"attached\": \"\",\r\n"
    "        \"mimetype\": \"\",\r\n"
    "        \"hastoolcall\": true,\r\n"
    "        \"toolname\": \"get_yahoo_price\",\r\n"
    "        \"toolargs\": \"{\\\"ticker\\\":\\\"005930.KS\\\"}\"\r\n"
    "    },\r\n"
    "    {\r\n"
    "        \"msgId\": \"A-3\",\r\n"
    "        \"role\": \"tool\",\r\n"
    "        \"text\": \"80,500\",\r\n"
    "        \"attached\": \"\",\r\n"
    "        \"mimetype\": \"\",\r\n"
    "        \"hastoolcall\": true,\r\n"
    "        \"toolname\": \"get_yahoo_price\",\r\n"
    "        \"toolargs\": \"\"\r\n"
    "    },\r\n"
    "    {\r\n"
    "        \"msgId\": \"A-4\",\r\n"
    "        \"role\": \"assistant\",\r\n"
    "        \"text\": \"삼성전자 \\\"주가\\\"\\r\\n\\t80,500원\x01\",\r\n"
    "        \"attached\": \"\",\r\n"
    "        \"mimetype\": \"\"\r\n"
    "    }\r\n"
    "]";

// EXPECT is used because gtest's fatal ASSERT macros work only in functions returning void. A
// failed parse is therefore recorded with its error text, and the caller carries on with whatever
// Value holds.
TJson Parsed(const std::string& AText) {
  TJsonFileRead R = ParseChatJsonText(AText);
  EXPECT_EQ(R.Status, TJsonFileStatus::Ok) << R.Error;
  return R.Value;
}

}  // namespace

TEST(HistoryFile, LayoutIsExactToTheByte) {
  EXPECT_EQ(FormatHistoryFile(AgentChat()), kAgentChatFile);
  // An empty history is the mark and a bare pair of brackets, with no line break between them.
  EXPECT_EQ(FormatHistoryFile({}), "\xEF\xBB\xBF[]");
  // The remaining escapes: backspace and form feed.
  EXPECT_EQ(FormatHistoryFile({Msg("B", "user", "\b\f")}),
            "\xEF\xBB\xBF[\r\n    {\r\n        \"msgId\": \"B\",\r\n        \"role\": \"user\",\r\n"
            "        \"text\": \"\\b\\f\",\r\n        \"attached\": \"\",\r\n"
            "        \"mimetype\": \"\"\r\n    }\r\n]");
}

TEST(HistoryFile, ReopenedAgentChatHoldsThePromptAndTheReply) {
  THistoryRead R = ReadHistoryDocument(Parsed(kAgentChatFile));
  TChatHistory Want = AgentChat();
  Want[0].ImageBase64.clear();  // the file keeps the path, never the content
  // Of the four stored messages the first and last come back. The tool request with no text and
  // the tool result are left out, yet they do not count as bad elements, so the next check expects
  // zero.
  ASSERT_EQ(R.Messages, (TChatHistory{Want[0], Want[3]}));
  EXPECT_EQ(R.SkippedBadElements, 0);
  // Without the byte order mark the same file reads the same.
  EXPECT_EQ(ReadHistoryDocument(Parsed(kAgentChatFile.substr(3))).Messages, R.Messages);
}

// Counterpart to the agent chat above: there a tool request with empty text is dropped on reading,
// here the text keeps the message, and its tool name and arguments come back with it.
TEST(HistoryFile, TextWithAToolCallKeepsItsToolFieldsButNoCallId) {
  TChatMessage M = Msg("C", "assistant", "잠시만요");
  M.HasToolCall = true;
  M.ToolCallId = "call_9";
  M.ToolName = "web_search";
  M.ToolArgs = R"({"q":"x"})";
  THistoryRead R = ReadHistoryDocument(Parsed(FormatHistoryFile({M})));
  ASSERT_EQ(R.Messages.size(), 1u);
  // The call id is never written, so it is cleared in the expected message before the two are
  // compared whole.
  M.ToolCallId.clear();
  EXPECT_EQ(R.Messages[0], M);
}

TEST(HistoryFile, BadElementsAreSkippedOneByOne) {
  // A wrong type is not treated alike in every field: "attached": null still leaves message 5
  // readable, while "hastoolcall": "yes" costs message 3 its place although its text is good.
  const std::string Text = R"([1, "x", null, {"msgId":"1","role":"user","text":"ok"},
    {"msgId":"2","role":"user","text":42}, {"msgId":"3","role":"model","text":"also ok",
    "hastoolcall":"yes"}, {"msgId":"4","role":"model","text":"fine","hastoolcall":false},
    {"role":"model"}, {"msgId":"5","role":"user","text":"last","attached":null},
    {"filename":"a.json","title":"t"}, {"msgId":"6","role":"system","text":"no"}])";
  THistoryRead R = ReadHistoryDocument(Parsed(Text));
  std::vector<std::string> Ids;
  for (const auto& M : R.Messages) Ids.push_back(M.MsgID);
  EXPECT_EQ(Ids, (std::vector<std::string>{"1", "4", "5"}));
  // There are eleven elements. Three are kept and seven are counted as bad, so one is left out
  // without being counted.
  EXPECT_EQ(R.SkippedBadElements, 7);
  // The first element is a number, and the result is empty even though a good user prompt follows
  // later in the array. The next line shows that an element needs no role or id to supply the
  // prompt.
  EXPECT_EQ(FirstPromptOf(Parsed(Text)), "");
  EXPECT_EQ(FirstPromptOf(Parsed(R"([{"text":"첫 질문"},{"text":"둘"}])")), "첫 질문");
}

TEST(ChatJson, WhatReadsAndWhatIsRefused) {
  struct TCase {
    std::string Name, Text;
    TJsonFileStatus Want;
  };
  // Ten thousand open brackets serve two cases. Inside a string they are plain text and must
  // parse. Followed by as many closing brackets they form well-formed JSON, so the refusal can
  // come only from the depth limit.
  const std::string Deep(10000, '[');
  const std::vector<TCase> Cases{
      {"empty array", "\xEF\xBB\xBF[]", TJsonFileStatus::Ok},
      {"raw control character inside a string", "[\"a\x01\x1F b\"]", TJsonFileStatus::Ok},
      {"brackets inside strings do not count as depth", "[\"" + Deep + "\"]", TJsonFileStatus::Ok},
      {"not JSON", "\xEF\xBB\xBF[{", TJsonFileStatus::Broken},
      {"nested past the limit", Deep + std::string(10000, ']'), TJsonFileStatus::Broken},
      {"empty file", "", TJsonFileStatus::Broken},
  };
  for (const TCase& C : Cases) {
    TJsonFileRead R = ParseChatJsonText(C.Text);
    EXPECT_EQ(R.Status, C.Want) << C.Name;
    // Status and Error must agree: the error text is empty exactly when the status is Ok.
    EXPECT_EQ(R.Error.empty(), C.Want == TJsonFileStatus::Ok) << C.Name;
  }
  EXPECT_EQ(ParseChatJsonText("[\"a\x01\"]").Value[0], "a\x01");
  std::string Dir = MakeTempFolder();
  // Missing is for a path where nothing exists. A path that exists but cannot be read as a file,
  // such as the folder on the next line, is Broken, so callers can tell a new chat from a damaged
  // one.
  EXPECT_EQ(ReadChatJsonFile(Dir + "/none.json").Status, TJsonFileStatus::Missing);
  EXPECT_EQ(ReadChatJsonFile(Dir).Status, TJsonFileStatus::Broken);  // a folder
}

TEST(ChatJson, IllFormedUtf8IsWrittenSoItReadsBack) {
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that "(" cannot complete.
  // Each bad byte becomes its own U+FFFD (EF BF BD), and the "(" after it is kept.
  std::string Text = FormatHistoryFile({Msg("D", "user", "a\xFF\xC3(b")});
  THistoryRead R = ReadHistoryDocument(Parsed(Text));
  ASSERT_EQ(R.Messages.size(), 1u);
  EXPECT_EQ(R.Messages[0].Text, "a\xEF\xBF\xBD\xEF\xBF\xBD(b");
}

TEST(Title, FirstEightyCharactersOnOneLine) {
  const std::string Hundred = std::string(100, 'a');
  // The limit counts characters, not bytes: each of these syllables takes three bytes in UTF-8, so
  // the 270-byte text is cut to 240 bytes, and no syllable is split.
  std::string Korean;
  for (int I = 0; I < 90; ++I) Korean += "가";
  std::string KoreanCut;
  for (int I = 0; I < 80; ++I) KoreanCut += "가";
  // The cut comes before line breaks are folded and the ends trimmed. With 78 x's, CR and LF fill
  // places 79 and 80 and are then trimmed, leaving 78. Folding first would have left room for a
  // space and one "y".
  struct TCase {
    std::string Text, Want;
  } Cases[] = {
      {Hundred, std::string(80, 'a')},
      {"a\r\nb", "a b"},
      {Korean, KoreanCut},
      // CR LF counts as two characters; a break at either end goes.
      {std::string(79, 'x') + "\r\nyy", std::string(79, 'x')},
      {std::string(78, 'x') + "\r\nyy", std::string(78, 'x')},
      // Any run of line breaks and tabs is one space: a title is one line.
      {"lone\nfeed", "lone feed"},
      {"a\r\n\r\n\tb\rc", "a b c"},
      {"\t 첫 줄\n", "첫 줄"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(TitleFromText(C.Text), C.Want) << C.Text;
}

TEST(Catalogue, LayoutCutsTitlesAndKeepsWhatItCouldNotRead) {
  TCatalogueData Data;
  Data.Entries.push_back(
      {"C:\\Kestrill\\20260102030405.json", std::string(100, 't'), "20260102030405"});
  Data.Entries.push_back({"/home/u/a.json", "", ""});
  // Elements that are not usable entries are carried along as parsed JSON and written after the
  // entries, so saving the catalogue does not erase them. One is a bare number, the other an
  // object whose filename has the wrong type.
  Data.Unreadable.push_back(TJson(7));
  Data.Unreadable.push_back(TJson::parse(R"({"filename":1,"x":[true,null]})"));
  const std::string Want =
      "\xEF\xBB\xBF[\r\n"
      "    {\r\n"
      "        \"filename\": \"C:\\\\Kestrill\\\\20260102030405.json\",\r\n"
      "        \"title\": \"" +
      std::string(80, 't') +
      "\",\r\n"
      "        \"lastModified\": \"20260102030405\"\r\n"
      "    },\r\n"
      "    {\r\n"
      "        \"filename\": \"\\/home\\/u\\/a.json\",\r\n"
      "        \"title\": \"\",\r\n"
      "        \"lastModified\": \"\"\r\n"
      "    },\r\n"
      "    7,\r\n"
      "    {\r\n"
      "        \"filename\": 1,\r\n"
      "        \"x\": [\r\n"
      "            true,\r\n"
      "            null\r\n"
      "        ]\r\n"
      "    }\r\n"
      "]";
  EXPECT_EQ(FormatCatalogue(Data), Want);

  TCatalogueData Back = ReadCatalogueDocument(Parsed(Want));
  ASSERT_EQ(Back.Entries.size(), 2u);
  EXPECT_EQ(Back.Entries[0].Title, std::string(80, 't'));
  EXPECT_EQ(Back.Unreadable, Data.Unreadable);
  EXPECT_EQ(FormatCatalogue(Back), Want);  // a second save loses nothing
}

TEST(Catalogue, NewestFirstAndAnEmptyTimeLast) {
  // "a" and "d" share a time and stand in input order, which makes the sort's stability visible in
  // the result. "b" has no time and must end up last.
  std::vector<TChatFile> L{{"a", "A", "20250101000000"},
                           {"b", "B", ""},
                           {"c", "C", "20261231235959"},
                           {"d", "D", "20250101000000"}};
  SortNewestFirst(L);
  std::string Order;
  for (const auto& E : L) Order += E.FileName;
  EXPECT_EQ(Order, "cadb");  // equal times keep their order
}

TEST(ChatJsonFile, WrittenFileReadsBackWhole) {
  std::string Path = MakeTempFolder() + "/20260101000000.json";
  WriteFileAtomic(Path, FormatHistoryFile(AgentChat()));
  // Comparing raw bytes shows that writing and reading leave the CR LF pairs and the byte order
  // mark untouched.
  EXPECT_EQ(*ReadFileBytes(Path), kAgentChatFile);
  TJsonFileRead R = ReadChatJsonFile(Path);
  ASSERT_EQ(R.Status, TJsonFileStatus::Ok);
  EXPECT_EQ(ReadHistoryDocument(R.Value).Messages.size(), 2u);
}

// The line under an answer: only what is known is said, numbers grouped for reading.
TEST(AnswerInfo, TheLineSaysWhatIsKnown) {
  TTokenUsage Tokens;
  Tokens.Input = 1234;
  Tokens.Output = 567;
  Tokens.Known = true;
  // Parts with nothing to say vanish together with their separator: an empty model, zero seconds,
  // unknown usage. The tool count depends on the flag before it, not on the number, so true with 0
  // prints "도구 0회" and false with 0 prints nothing. Seconds are shown to one decimal, 12.44 as
  // 12.4.
  const struct {
    TAnswerInfo Info;
    const char* Line;
  } kCases[] = {
      {{"Claude", "claude-sonnet-4-6", false, 0, 0, Tokens},
       "Claude · claude-sonnet-4-6 · 입력 1,234 / 출력 567 토큰"},
      {{"Gemini", "gemini-3.1-pro-preview", true, 3, 12.44, Tokens},
       "Gemini · gemini-3.1-pro-preview · 도구 3회 · 12.4초 · 입력 1,234 / 출력 567 토큰"},
      {{"Ollama", "gemma4:26b", true, 0, 0, {}}, "Ollama · gemma4:26b · 도구 0회"},
      {{"ChatGPT", "", false, 0, 0, {}}, "ChatGPT"},
  };
  for (const auto& C : kCases) EXPECT_EQ(AnswerInfoLine(C.Info), C.Line);
  EXPECT_EQ(GroupedNumber(1234567), "1,234,567");
  EXPECT_EQ(GroupedNumber(999), "999");
  // The minus sign takes no part in the grouping.
  EXPECT_EQ(GroupedNumber(-1000), "-1,000");
}

TEST(AnswerInfo, TheSideFileSitsBesideTheChatAndRoundTrips) {
  EXPECT_EQ(AnswerInfoPath("/d/20261211093000.json"), "/d/20261211093000.meta.json");
  EXPECT_EQ(AnswerInfoPath("/d/chat"), "/d/chat.meta.json");
  // Side files also end in .json and lie in the same folder as the chats, so the longer ending is
  // what tells them apart.
  EXPECT_TRUE(IsAnswerInfoPath("20261211093000.meta.json"));
  EXPECT_FALSE(IsAnswerInfoPath("20261211093000.json"));

  const std::string Dir = UseFreshDataFolder();
  const std::string Chat = Dir + "/20261211093000.json";
  TAnswerInfos Infos;
  Infos["a1"] = {"Claude", "claude-sonnet-4-6", true, 2, 8.5, {}};
  Infos["a2"].Provider = "DeepSeek";
  Infos["a2"].Usage = {10, 20, true};
  // An empty string returned from the write means success; on failure gtest prints what came back
  // instead.
  ASSERT_EQ(WriteAnswerInfos(Chat, Infos), "");
  EXPECT_EQ(ReadAnswerInfos(Chat), Infos);
  // The calls one reply made together come back with them; a file without any says none.
  const TReplyGroups Replies = {{"r1", "r2"}, {"r4", "r5", "r6"}};
  ASSERT_EQ(WriteAnswerInfos(Chat, Infos, Replies), "");
  // Filled beforehand so that the check shows the reader replacing the caller's groups, not adding
  // to them.
  TReplyGroups Read = {{"stale", "stale"}};
  EXPECT_EQ(ReadAnswerInfos(Chat, &Read), Infos);
  EXPECT_EQ(Read, Replies);
  // Each write replaces the whole side file: leaving out the groups here drops those stored by the
  // previous call.
  ASSERT_EQ(WriteAnswerInfos(Chat, Infos), "");
  EXPECT_EQ(ReadAnswerInfos(Chat, &Read), Infos);
  EXPECT_TRUE(Read.empty());
  // Reply groups alone keep the file; with no answers and no groups left it goes.
  ASSERT_EQ(WriteAnswerInfos(Chat, {}, Replies), "");
  EXPECT_TRUE(ReadAnswerInfos(Chat, &Read).empty());
  EXPECT_EQ(Read, Replies);
  ASSERT_EQ(WriteAnswerInfos(Chat, {}), "");
  EXPECT_FALSE(std::filesystem::exists(AnswerInfoPath(Chat)));
  EXPECT_TRUE(ReadAnswerInfos(Chat).empty());
}

// Reply groups of the wrong shape are passed over one by one; the answers are read all the same.
TEST(AnswerInfo, ReplyGroupsOfTheWrongShapeArePassedOver) {
  const std::string Long(101, 'x');
  // The raw string is closed and reopened to splice in the 101-character id. A group with one bad
  // member is dropped whole, not trimmed: neither "r4", paired with an empty id, nor "r5", paired
  // with the overlong one, appears in the result.
  const std::string Text = R"({"answers": {"a": {"provider": "Claude"}}, "replies": [
      ["r1", "r2"], ["alone"], "r3", [1, 2], ["r4", ""], ["r5", ")" +
                           Long + R"("], [], ["r6", "r7", "r8"]]})";
  TReplyGroups Replies;
  EXPECT_EQ(AnswerInfosFromText(Text, &Replies).size(), 1u);
  EXPECT_EQ(Replies, (TReplyGroups{{"r1", "r2"}, {"r6", "r7", "r8"}}));
  // The comma operator runs the parse first and then tests Replies, which still holds two groups
  // from the call above, so an object in place of the array must also clear them. The inner
  // parentheses make it a single macro argument.
  EXPECT_TRUE((AnswerInfosFromText(R"({"answers": {}, "replies": {"r1": "r2"}})", &Replies),
               Replies.empty()));
}

// The side file is read if present and never needed: anything else gives nothing, or the
// entries of the right shape, and never throws.
TEST(AnswerInfo, AForeignOrBrokenSideFileGivesWhatItCan) {
  // An entry is refused whole if it is not an object, its provider is not a string or its id is
  // empty. Bad numbers do not cost the entry its place: in the last case negatives and text become
  // 0, and 1e300 is capped at 1,000,000,000,000.
  const struct {
    const char* Text;
    std::size_t Entries;
  } kCases[] = {
      {"", 0},
      {"not json", 0},
      {"[1,2,3]", 0},
      {R"({"answers": []})", 0},
      {R"({"answers": {"a": 5, "b": {"provider": 7}, "": {"provider": "X"}}})", 0},
      {R"({"answers": {"a": {"provider": "Claude", "inputTokens": -5, "outputTokens": 1e300,
          "toolCalls": "many", "seconds": -1}}})",
       1},
  };
  for (const auto& C : kCases) {
    TAnswerInfos Got = AnswerInfosFromText(C.Text);
    EXPECT_EQ(Got.size(), C.Entries) << C.Text;
    // The expected values below belong to the last case, the one case that yields an entry.
    // Another case with entries would be held to the same numbers.
    if (!Got.empty()) {
      const TAnswerInfo& A = Got.begin()->second;
      EXPECT_EQ(A.Usage.Input, 0);
      EXPECT_EQ(A.Usage.Output, 1'000'000'000'000LL);
      EXPECT_EQ(A.ToolCalls, 0);
      EXPECT_EQ(A.Seconds, 0);
    }
  }
}
