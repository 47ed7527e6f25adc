// The served dialogs' contract under seeded random sequences: windows come and go, answers come
// from any of them, late and for dialogs long closed; each dialog ends once, with the first
// answer given while it was open, or with No once no window is left to answer it. And the file
// a browser is started on keeps the one-time address to its user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "server/ServeMain.h"
#include "server/ServedPorts.h"

using namespace kestrill;
using ojson = nlohmann::ordered_json;

namespace {

struct TSent {
  std::string Type;
  ojson Fields;
};

TEST(ServedDialogsTest, ASeededRandomRunKeepsEveryDialogsContract) {
  for (unsigned Seed = 1; Seed <= 40; ++Seed) {
    std::mt19937 Random(Seed);
    TUiLoop Loop;
    std::vector<TSent> Sent;
    TServedDialogs Dialogs(
        [&](std::string_view T, ojson F) {
          Sent.push_back({std::string(T), F});
        },
        Loop);
    int Windows = 1 + static_cast<int>(Random() % 2);
    Dialogs.SetWindowCount(Windows);
    for (int Step = 0; Step < 30; ++Step) {
      const long long Id = Step + 1;  // the dialog this step opens
      // What the windows do while it is open, in order: answers (some for other dialogs),
      // windows closing and opening. The first answer for it while a window is left counts.
      std::optional<bool> Expected;
      int Left = Windows;
      const int Events = 1 + static_cast<int>(Random() % 5);
      for (int E = 0; E < Events; ++E) {
        const unsigned Kind = Random() % 4;
        if (Kind == 0 && Left > 0) {
          --Left;
          Loop.Post([&, Left] { Dialogs.SetWindowCount(Left); });
          if (Left == 0 && !Expected) Expected = false;
        } else if (Kind == 1 && Left < 3) {
          ++Left;
          Loop.Post([&, Left] { Dialogs.SetWindowCount(Left); });
        } else {
          const bool Ok = Random() % 2 == 0;
          const long long For = Kind == 2 ? Id : static_cast<long long>(Random() % (Id + 2));
          if (For == Id && Left > 0 && !Expected) Expected = Ok;
          Loop.Post([&, For, Ok] { Dialogs.Answer(For, {{"ok", Ok}}); });
        }
      }
      if (!Expected && Left > 0) {
        // Nobody answered yet: a window answers at last.
        const bool Ok = Random() % 2 == 0;
        Expected = Ok;
        Loop.Post([&, Id, Ok] { Dialogs.Answer(Id, {{"ok", Ok}}); });
      }
      const std::size_t Before = Sent.size();
      const bool Answer = Dialogs.ConfirmYesNo("질문");
      ASSERT_EQ(Answer, Expected.value_or(false)) << "seed " << Seed << " step " << Step;
      EXPECT_FALSE(Dialogs.Open());
      // Asked once and closed once, in every window.
      ASSERT_GE(Sent.size(), Before + 2);
      EXPECT_EQ(Sent[Before].Type, "dialog");
      EXPECT_EQ(Sent[Before].Fields["dialog"], Id);
      EXPECT_EQ(Sent[Before].Fields["kind"], "confirm");
      EXPECT_EQ(Sent.back().Type, "dialogClose");
      EXPECT_EQ(Sent.back().Fields["dialog"], Id);
      // What was still queued runs before the next step, as it would on the UI thread.
      bool Drained = false;
      Loop.Post([&] { Drained = true; });
      Loop.RunUntil([&] { return Drained; });
      Windows = Left;
      Dialogs.SetWindowCount(Windows);
      if (Windows == 0) {
        Windows = 1;
        Dialogs.SetWindowCount(1);
      }
    }
  }
}

TEST(RedirectFileTest, TheOneTimeAddressIsReadableByItsUserOnly) {
  const std::string Address = "http://127.0.0.1:5000/open?t=" + std::string(64, 'f');
  const std::filesystem::path File = WriteRedirectFile(Address);
  std::string Text;
  {
    std::ifstream In(File);  // closed before the file goes: Windows keeps an open file
    Text.assign(std::istreambuf_iterator<char>(In), {});
  }
  EXPECT_NE(Text.find("url=" + Address + "\""), std::string::npos);
#ifndef _WIN32
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(File).permissions() & perms::all,
            perms::owner_read | perms::owner_write);
  EXPECT_EQ(std::filesystem::status(File.parent_path()).permissions() & perms::all,
            perms::owner_all);
#endif
  std::filesystem::remove_all(File.parent_path());
}

}  // namespace
