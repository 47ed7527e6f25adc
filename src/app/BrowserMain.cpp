#include "app/BrowserMain.h"

#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "core/Config.h"
#include "core/PathText.h"
#include "core/Paths.h"
#include "server/ServeMain.h"
#include "server/ServedWindow.h"
#include "server/StopSignals.h"
#include "server/UiLoop.h"

extern char** environ;

namespace kestrill {

namespace {

// Calls AExpired once no window has been open for AGrace, counted from the last one's close; a
// window that comes back in time cancels it. Before the first window it never fires: a browser
// that is still starting has all the time it needs.
class TLastWindowTimer {
 public:
  TLastWindowTimer(std::chrono::milliseconds AGrace, std::function<void()> AExpired)
      : FGrace(AGrace), FExpired(std::move(AExpired)), FThread([this] { Watch(); }) {}
  ~TLastWindowTimer() {
    {
      std::lock_guard Lock(FMutex);
      FEnd = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  void Count(int AWindows) {
    {
      std::lock_guard Lock(FMutex);
      FArmed = AWindows == 0;
      FDeadline = std::chrono::steady_clock::now() + FGrace;
    }
    FWake.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock Lock(FMutex);
    while (!FEnd) {
      if (!FArmed) {
        FWake.wait(Lock);
        continue;
      }
      if (FWake.wait_until(Lock, FDeadline) == std::cv_status::timeout && FArmed &&
          std::chrono::steady_clock::now() >= FDeadline) {
        FArmed = false;
        FExpired();
      }
    }
  }

  std::chrono::milliseconds FGrace;
  std::function<void()> FExpired;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FArmed = false;
  bool FEnd = false;
  std::chrono::steady_clock::time_point FDeadline;
  std::thread FThread;  // last: it reads the members above
};

// Starts ACommand without waiting for it (a browser may run for as long as it likes); "" or why
// it could not be started.
std::string Start(const std::vector<std::string>& ACommand, std::ostream& AErr,
                  const std::string& AFile) {
  std::vector<char*> Argv;
  for (const std::string& A : ACommand) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  pid_t Pid = 0;
  if (const int E = posix_spawnp(&Pid, Argv[0], nullptr, nullptr, Argv.data(), environ); E != 0)
    return std::strerror(E);
  // xdg-open hands the file on and ends; a status other than 0 means nothing opened it.
  std::thread([Pid, &AErr, AFile, Name = ACommand.front()] {
    int Status = 0;
    if (waitpid(Pid, &Status, 0) == Pid && WIFEXITED(Status) && WEXITSTATUS(Status) != 0)
      AErr << "브라우저(" << Name
           << ")가 페이지를 열지 못했습니다. 브라우저에서 이 파일을 여세요: " << AFile << std::endl;
  }).detach();
  return "";
}

}  // namespace

std::vector<std::string> BrowserCommand(const char* ABrowser, const std::string& AFile) {
  std::string Entry = ABrowser ? ABrowser : "";
  Entry = Entry.substr(0, Entry.find(':'));
  std::vector<std::string> Out;
  std::istringstream Words(Entry);
  bool Placed = false;
  for (std::string W; Words >> W;) {
    if (const auto At = W.find("%s"); At != std::string::npos) {
      W.replace(At, 2, AFile);
      Placed = true;
    }
    Out.push_back(W);
  }
  if (Out.empty()) Out.push_back("xdg-open");
  if (!Placed) Out.push_back(AFile);
  return Out;
}

int RunBrowser(std::ostream& AOut, std::ostream& AErr, std::chrono::milliseconds AGrace) {
  namespace fs = std::filesystem;
  std::string Redirect;
  int Status = 0;
  try {
    CheckAndCreateDirectory(kProductName);
    TConfig Config(SettingsFilePath());
    TUiLoop Loop;
    TStopSignals Signals([&] { Loop.Quit(); });
    TLastWindowTimer Timer(AGrace, [&] { Loop.Quit(); });
    TServedWindow Window(Config, Loop);
    Window.SetShellHooks(
        {.LongTurnEnded = {}, .WindowCountChanged = [&](int N) { Timer.Count(N); }});
    Redirect = WriteRedirectFile(Window.Server().OpenAddress());
    const std::vector<std::string> Command = BrowserCommand(std::getenv("BROWSER"), Redirect);
    if (const std::string Why = Start(Command, AErr, Redirect); !Why.empty())
      AErr << "브라우저(" << Command.front() << ")를 시작하지 못했습니다: " << Why
           << ". 브라우저에서 이 파일을 여세요: " << Redirect << std::endl;
    AOut << "브라우저에서 Kestrill 창을 엽니다. 끝내려면 창을 닫거나 Ctrl+C를 누르세요."
         << std::endl;
    Loop.Run();
    Window.Close();
  } catch (const std::exception& E) {
    AErr << "서버를 시작하지 못했습니다: " << E.what() << '\n';
    Status = 1;
  }
  if (!Redirect.empty()) {
    std::error_code Ignored;
    fs::remove_all(PathFromUtf8(Redirect).parent_path(), Ignored);
  }
  return Status;
}

}  // namespace kestrill
