// kestrill.exe: the engine and the local server in this process, and the window in Edge's app
// mode. One per user: a second start asks the first for one more window. It ends a few seconds
// after its last window closed, having closed as the window's close does.
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/PathText.h"
#include "core/Paths.h"
#include "core/WinText.h"
#include "server/ServeMain.h"
#include "server/ServedWindow.h"
#include "server/ServerToken.h"
#include "server/UiLoop.h"
#include "win/LastWindowWatch.h"
#include "win/Notes.h"
#include "win/SingleInstance.h"
#include "win/WindowOpener.h"

using namespace kestrill;
using namespace std::chrono_literals;

namespace {

// A page that reloads, or a window that is closed while another one opens, comes back within
// this; after it the last window is taken as closed for good.
constexpr auto kLastWindowGrace = 5s;
// A browser that is started cold (Edge's first run in its own profile) may take this long to
// connect; a window that never comes ends the program rather than leave it running unseen.
constexpr auto kFirstWindowWait = 120s;

std::vector<std::wstring> Arguments() {
  int Count = 0;
  LPWSTR* List = CommandLineToArgvW(GetCommandLineW(), &Count);
  std::vector<std::wstring> Out;
  for (int I = 1; List && I < Count; ++I) Out.emplace_back(List[I]);
  LocalFree(List);
  return Out;
}

bool Usable(DWORD AStd) {
  const HANDLE H = GetStdHandle(AStd);
  return H && H != INVALID_HANDLE_VALUE && GetFileType(H) != FILE_TYPE_UNKNOWN;
}

// A program without a console of its own: the address goes where the caller redirected it, or
// to the console it was started from (a new one when there is none).
void AttachOutput() {
  if (!Usable(STD_OUTPUT_HANDLE) || !Usable(STD_ERROR_HANDLE)) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
    if (!Usable(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
    if (!Usable(STD_ERROR_HANDLE)) std::freopen("CONOUT$", "w", stderr);
    std::cout.clear();
    std::cerr.clear();
  }
  SetConsoleOutputCP(CP_UTF8);
}

// The data folder exists and takes a file: a check made before anything is served, since the
// window could show nothing of it.
std::optional<std::string> DataFolderProblem() {
  CheckAndCreateDirectory(kProductName);
  const std::string Folder = GetDataPath();
  const std::filesystem::path Probe = PathFromUtf8(Folder) / ("write-check-" + RandomHex(4));
  {
    std::ofstream Out(Probe, std::ios::binary);
    if (Out.is_open() && (Out << "x").flush()) {
      Out.close();
      std::error_code Ignored;
      std::filesystem::remove(Probe, Ignored);
      return std::nullopt;
    }
  }
  return "데이터 폴더에 쓸 수 없어 Kestrill을 시작하지 못했습니다: " + Folder +
         "\n폴더가 있는지, 쓰기 권한이 있는지 확인하세요.";
}

int RunWindowed() {
  std::optional<TSingleInstance> Instance;
  try {
    Instance.emplace();
  } catch (const std::exception& E) {
    ShowError(E.what());
    return 1;
  }
  // Another Kestrill of this user: it opens the window. One that is just ending lets go of the
  // mutex, and this start takes over.
  while (!Instance->Acquire(0ms)) {
    if (AskForWindow(Instance->PipeName(), 3s)) return 0;
    if (Instance->Acquire(10s)) break;
    ShowError(
        "이미 실행 중인 Kestrill이 응답하지 않습니다. 작업 관리자에서 kestrill.exe를 "
        "끝낸 뒤 다시 시작하세요.");
    return 1;
  }
  if (auto Problem = DataFolderProblem()) {
    ShowError(*Problem);
    return 1;
  }
  try {
    TConfig Config(SettingsFilePath());
    TUiLoop Loop;
    std::optional<TServedWindow> Window;
    try {
      Window.emplace(Config, Loop);
    } catch (const std::exception& E) {
      ShowError(std::string("Kestrill의 창을 열 로컬 서버를 시작하지 못했습니다(127.0.0.1의 빈 "
                            "포트가 없거나 보안 프로그램이 막았을 수 있습니다): ") +
                E.what());
      return 1;
    }
    TLastWindowWatch Watch(kLastWindowGrace, kFirstWindowWait, [&] { Loop.Quit(); });
    bool AnyWindow = false;  // UI thread
    Window->SetShellHooks({.WindowCountChanged = [&](int N) {
      AnyWindow = AnyWindow || N > 0;
      Watch.CountChanged(N);
    }});
    TWindowOpener Opener;
    try {
      Opener.Open(Window->Server().OpenAddress());
      Watch.WindowRequested();
    } catch (const std::exception& E) {
      ShowError(E.what());
      Window->Close();
      return 1;
    }
    std::optional<TWindowRequests> Requests;
    try {
      Requests.emplace(Instance->PipeName(), [&] {
        Loop.Post([&] {
          try {
            Opener.Open(Window->Server().AnotherOpenAddress());
            Watch.WindowRequested();
          } catch (const std::exception& E) {
            ShowErrorAside(E.what());  // the windows open stay as they are
          }
        });
      });
    } catch (const std::exception& E) {
      // The window is open and may hold the user's work: only later starts go without.
      LogLine(std::string("다음 실행이 창을 열어 달라고 할 통로가 없습니다: ") + E.what());
    }
    Loop.Run();
    // A later start from here on waits for the mutex and starts afresh.
    Requests.reset();
    Window->Close();
    // The browser was started but its window never reached the program: leaving unseen would
    // look like a program that does not start.
    if (!AnyWindow) {
      ShowError(
          "Kestrill 창이 열리지 않아 끝냅니다. Microsoft Edge(또는 기본 브라우저)가 "
          "시작되는지, 보안 프로그램이 127.0.0.1 연결을 막지 않는지 확인하세요.");
      return 1;
    }
    return 0;
  } catch (const std::exception& E) {
    ShowError(std::string("Kestrill에 오류가 생겨 끝납니다: ") + E.what());
    return 1;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::vector<std::wstring> Args = Arguments();
  if (Args.size() == 1 && Args[0] == L"--serve") {
    AttachOutput();
    return RunServe(std::cout, std::cerr);
  }
  if (!Args.empty()) {
    ShowError("알 수 없는 인수입니다: " + Utf8FromWide(Args[0]) +
              "\n사용법: kestrill.exe (창 열기) 또는 kestrill.exe --serve (주소만 출력)");
    return 2;
  }
  return RunWindowed();
}
