/*
 * Checks how chat content turns into JavaScript calls and how the chat page reaches a web view.
 * Message text is percent-encoded for the page and then, like ids and file names, quoted as a
 * JavaScript string, so the script tests depend on the rules pinned by the two PageText tests.
 * TRecordingView stands in for the browser and keeps scripts and URLs in call order, which lets
 * whole sequences be compared. The page-loading tests write real files under a temp folder chosen
 * through TMPDIR, so each sets that variable before loading and unsets it at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "RecordingView.h"
#include "TestEnv.h"
#include "core/FileIO.h"
#include "core/TextUtil.h"
#include "view/ChatPage.h"
#include "view/PageText.h"
#include "view/ViewBridge.h"

using namespace kestrill;
using namespace kestrill::testing;
using TScripts = std::vector<std::string>;

TEST(PageText, EncodeForPage) {
  // A space becomes a plus, so a literal plus has to become %2B or the two would look the same
  // after decoding. Other characters are encoded per UTF-8 byte: 한 is three bytes and gives three
  // escapes.
  const std::pair<std::string, std::string> Cases[] = {
      {"a b\nc", "a+b%0Ac"},
      {"1+1=2", "1%2B1%3D2"},
      {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
      {"\"\\%&#~\r\t", "%22%5C%25%26%23%7E%0D%09"},
      {"한", "%ED%95%9C"},
      {"😀", "%F0%9F%98%80"},        // a surrogate pair is one character
      {"bad\xFF", "bad%EF%BF%BD"},  // ill-formed UTF-8 cannot reach the page's decoder
      {"", ""},
  };
  for (const auto& [In, Out] : Cases) EXPECT_EQ(EncodeForPage(In), Out) << In;
}

TEST(PageText, EscapeForJS) {
  // The slash comes out as \/, which JavaScript reads as a plain slash, so the value is unchanged.
  EXPECT_EQ(EscapeForJS("a\"b\\c/d\b\t\n\f\re"), R"("a\"b\\c\/d\b\t\n\f\re")");
  // Only the short escapes are produced: Korean text and the control byte 0x01 pass through as
  // they are.
  EXPECT_EQ(EscapeForJS("한글 \x01"), "\"한글 \x01\"");
  EXPECT_EQ(EscapeForJS(""), "\"\"");
}

TEST(ViewBridge, AddMessageToWebScriptsForEachKindOfMessage) {
  std::string Dir = MakeTempFolder();
  WriteTestFile(Dir + "/photo.JPG", "jpegbytes");
  WriteTestFile(Dir + "/report.pdf", "%PDF");
  const std::string B64 = Base64Encode("jpegbytes");
  const std::string Id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct TCase {
    const char* Name;
    // File decides the attachment script and Text the appendChat call. An image that can't be
    // found drops only its own script, while a file without text still gets an appendChat with an
    // empty string.
    std::string Text, File;
    bool IsUser;
    std::string MsgId;
    // Order matters: the attachment script comes before the text.
    TScripts Expected;
  };
  // The image type follows the lower-cased extension, not the content: photo.JPG holds "jpegbytes"
  // yet gives image/jpg. In the last row the quote in the id becomes \", so the rest stays inside
  // the string literal instead of running as code.
  const TCase Cases[] = {
      {"nothing", "", "", true, Id, {}},
      {"document",
       "hi",
       Dir + "/report.pdf",
       true,
       Id,
       {R"(appendFileMessage('user', "report.pdf");)",
        R"(appendChat(true, ")" + Id + R"(", "hi");)"}},
      {"image by extension",
       "보세요",
       Dir + "/photo.JPG",
       true,
       Id,
       {"appendImageMessage('user', 'image/jpg', '" + B64 + "');",
        R"(appendChat(true, ")" + Id + R"(", "%EB%B3%B4%EC%84%B8%EC%9A%94");)"}},
      {"missing image",
       "x",
       Dir + "/gone.png",
       true,
       Id,
       {R"(appendChat(true, ")" + Id + R"(", "x");)"}},
      {"file without text",
       "",
       Dir + "/report.pdf",
       false,
       Id,
       {R"(appendFileMessage('model', "report.pdf");)",
        R"(appendChat(false, ")" + Id + R"(", "");)"}},
      {"status line",
       "조회 중...",
       "",
       false,
       "",
       {R"(appendChat(false, "", "%EC%A1%B0%ED%9A%8C+%EC%A4%91...");)"}},
      {"reply", "a b\nc", "", false, Id, {R"(appendChat(false, ")" + Id + R"(", "a+b%0Ac");)"}},
      {"hostile names",
       "x",
       Dir + "/it's\");alert(1);.txt",
       true,
       "\");alert(2);//",
       {R"(appendFileMessage('user', "it's\");alert(1);.txt");)",
        R"(appendChat(true, "\");alert(2);\/\/", "x");)"}},
  };
  for (const TCase& C : Cases) {
    // A fresh view for each case, because scripts accumulate in it.
    TRecordingView View;
    AddMessageToWeb(View, C.Text, C.File, C.IsUser, C.MsgId);
    EXPECT_EQ(View.Scripts, C.Expected) << C.Name;
  }
}

TEST(ViewBridge, RefreshChatUIRedrawsEveryTextWithoutAttachments) {
  TChatMessage User = CreateChatMessage("user", "질문");
  User.AttachedFilePath = "/tmp/a.png";
  TChatMessage Call = CreateChatMessage("assistant", "");
  TChatMessage Reply = CreateChatMessage("model", "답 1");
  TRecordingView View;
  // Only the "user" role gives true; "assistant" and "model" both give false. The empty assistant
  // message is still drawn, and the attachment path adds no script.
  RefreshChatUI(View, {User, Call, Reply});
  EXPECT_EQ(
      View.Scripts,
      (TScripts{"clearChat();", "appendChat(true, \"" + User.MsgID + "\", \"%EC%A7%88%EB%AC%B8\");",
                "appendChat(false, \"" + Call.MsgID + "\", \"\");",
                "appendChat(false, \"" + Reply.MsgID + "\", \"%EB%8B%B5+1\");"}));

  TChatHistory History{User, Reply};
  TRecordingView Cleared;
  ClearChatHistory(History, Cleared);
  EXPECT_TRUE(History.empty());
  EXPECT_EQ(Cleared.Scripts, (TScripts{"document.body.innerHTML = \"\";"}));
}

#ifndef _WIN32  // the per-user temp folder is named by the user id on Linux only
TEST(ViewBridge, LoadDefaultHTMLWritesThePageWithBomAndNavigatesToIt) {
  std::string Tmp = MakeTempFolder();
  setenv("TMPDIR", Tmp.c_str(), 1);
  TRecordingView View;
  LoadDefaultHTML(View);
  LoadDefaultHTML(View);  // replaces the file
  unsetenv("TMPDIR");
  std::string Expected = Tmp + "/kestrill-" + std::to_string(getuid()) + "/chat_ui.html";
  EXPECT_EQ(View.Urls, (TScripts{"file://" + Expected, "file://" + Expected}));
  EXPECT_EQ(ReadFileBytes(Expected), "\xEF\xBB\xBF" + ChatPageHtml());
  // The mask keeps the nine rwx bits, so the folder must be exactly 0700.
  EXPECT_EQ(std::filesystem::status(Tmp + "/kestrill-" + std::to_string(getuid())).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // The page is whole and needs nothing from the network.
  const std::string& Html = ChatPageHtml();
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_EQ(Html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(Html.find("function appendChat("), std::string::npos);
  EXPECT_EQ(Html.find("<script src"), std::string::npos);
  EXPECT_EQ(Html.find("cdn"), std::string::npos);
}

// The window starts writing the page before it needs it: the next load takes that write when it
// was for the same file and worked, and otherwise writes (and fails) as it always did.
TEST(ViewBridge, PageWrittenEarlyIsTakenOnlyWhenItIsTheRightFileAndWhole) {
  const std::string User = "kestrill-" + std::to_string(getuid());
  std::string First = MakeTempFolder(), Second = MakeTempFolder();

  setenv("TMPDIR", First.c_str(), 1);
  StartWritingChatPage();
  TRecordingView View;
  LoadDefaultHTML(View);
  // The outcome is the same whether the early write was taken or the load wrote the file itself;
  // these checks don't tell the two apart.
  EXPECT_EQ(View.Urls, (TScripts{"file://" + First + "/" + User + "/chat_ui.html"}));
  EXPECT_EQ(ReadFileBytes(First + "/" + User + "/chat_ui.html"), "\xEF\xBB\xBF" + ChatPageHtml());

  // The temp folder changed between the early write and the load: the page goes where the load
  // looks for it.
  StartWritingChatPage();
  setenv("TMPDIR", Second.c_str(), 1);
  LoadDefaultHTML(View);
  EXPECT_EQ(ReadFileBytes(Second + "/" + User + "/chat_ui.html"), "\xEF\xBB\xBF" + ChatPageHtml());

  // A write that failed in the background fails again in the open, where it is reported.
  const std::string Blocked = Second + "/" + User + "/chat_ui.html";
  std::filesystem::remove(Blocked);
  // A directory at the file's path makes the write fail whatever the user's rights, even for root.
  std::filesystem::create_directory(Blocked);
  StartWritingChatPage();
  EXPECT_THROW(LoadDefaultHTML(View), EFileWriteError);
  std::filesystem::remove(Blocked);
  // No early write is pending here, so this load shows that the earlier failure doesn't stick.
  LoadDefaultHTML(View);
  EXPECT_EQ(ReadFileBytes(Blocked), "\xEF\xBB\xBF" + ChatPageHtml());
  unsetenv("TMPDIR");
}
#endif

TEST(ViewBridge, PageFileUrlSurvivesAnyFolderName) {
  // The percent sign in the folder name must itself become %25, or a decoder would take it for the
  // start of an escape. Spaces become %20 here, not the plus used for message text, and slashes
  // stay as separators.
  EXPECT_EQ(FileUrlOfPath("/tmp/a #b%c?/한/chat_ui.html"),
            "file:///tmp/a%20%23b%25c%3F/%ED%95%9C/chat_ui.html");
  // A Windows folder: the drive after three slashes, backslashes as slashes.
  EXPECT_EQ(FileUrlOfPath("C:/Users/김 #1/AppData\\Local/chat_ui.html"),
            "file:///C:/Users/%EA%B9%80%20%231/AppData/Local/chat_ui.html");
}
