#include "server/ServeMain.h"

#include <filesystem>
#include <fstream>
#include <ostream>

#include "core/Config.h"
#include "core/PathText.h"
#include "core/Paths.h"
#include "server/ServedWindow.h"
#include "server/ServerToken.h"
#include "server/StopSignals.h"
#include "server/UiLoop.h"

namespace kestrill {

namespace fs = std::filesystem;

int RunServe(std::ostream& AOut, std::ostream& AErr) {
  try {
    CheckAndCreateDirectory(kProductName);
    TConfig Config(SettingsFilePath());
    TUiLoop Loop;
    // The signal only ends the loop (an open dialog answers cancel as it unwinds); the close
    // runs after, outside any dialog's loop.
    TStopSignals Signals([&] { Loop.Quit(); });
    TServedWindow Window(Config, Loop);
    AOut << Window.Server().OpenAddress() << std::endl;
    Loop.Run();
    Window.Close();
    return 0;
  } catch (const std::exception& E) {
    AErr << "서버를 시작하지 못했습니다: " << E.what() << '\n';
    return 1;
  }
}

std::string WriteRedirectFile(const std::string& AAddress) {
  // The folder is the user's alone before the file is in it.
  const fs::path Folder = fs::temp_directory_path() / ("kestrill-open-" + RandomHex(8));
  fs::create_directory(Folder);
  fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path File = Folder / "open.html";
  {
    std::ofstream Out(File, std::ios::binary);
    Out << "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url="
        << AAddress << "\"><title>Kestrill</title>";
    if (!Out.flush()) throw std::runtime_error("cannot write " + Utf8FromPath(File));
  }
  fs::permissions(File, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return Utf8FromPath(File);
}

}  // namespace kestrill
