// Kestrill: the engine and its local server with the served window in a Qt web view of its own
// (the default), in the user's browser (--browser), or for a browser of the user's choice
// (--serve, the address on standard output).
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/AppLocale.h"
#include "app/BrowserMain.h"
#include "app/ProgramIcon.h"
#include "app/ShellWindow.h"
#include "server/ServeMain.h"
#include "server/StopSignals.h"

int main(int argc, char** argv) {
  // Served to a browser: no toolkit, no display needed.
  const std::string Option = argc == 2 ? argv[1] : "";
  if (Option == "--serve") return kestrill::RunServe(std::cout, std::cerr);
  if (Option == "--browser") return kestrill::RunBrowser(std::cout, std::cerr);
  if (argc > 1) {
    std::fprintf(stderr, "사용법: kestrill [--browser | --serve]\n");
    return 2;
  }
  const char* Platform = std::getenv("QT_QPA_PLATFORM");
  const bool Headless = Platform && std::string(Platform) == "offscreen";
  if (!Headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "화면(DISPLAY)이 없어 창을 열 수 없습니다. 데스크톱에서 실행하거나 "
                 "'xvfb-run -a scripts/run.sh'처럼 가상 화면에서 실행하세요. "
                 "브라우저로 열려면 'kestrill --browser', 터미널에서는 kestrill-cli를 쓸 수 "
                 "있습니다.\n");
    return 1;
  }
  // Chromium refuses to start its sandbox as root (containers, CI).
  if (geteuid() == 0) {
    std::string Flags =
        std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
    if (Flags.find("--no-sandbox") == std::string::npos)
      setenv("QTWEBENGINE_CHROMIUM_FLAGS", (Flags + " --no-sandbox").c_str(), 1);
  }
  QApplication App(argc, argv);
  App.setApplicationName("Kestrill");
  kestrill::LoadQtTranslations(App);  // the file dialog in Korean
  QApplication::setWindowIcon(kestrill::ProgramIcon());
  try {
    kestrill::TShellWindow Window;
    QObject::connect(&Window, &kestrill::TShellWindow::Closed, &App, &QApplication::quit);
    if (std::getenv("KESTRILL_REPORT_READY"))
      QObject::connect(&Window, &kestrill::TShellWindow::Ready, [] {
        std::printf("ready\n");  // for the start-up benchmark
        std::fflush(stdout);
      });
    // Ctrl+C and SIGTERM close the window as its close button does.
    kestrill::TStopSignals Signals([&Window] {
      QMetaObject::invokeMethod(
          &Window, [&Window] { Window.close(); }, Qt::QueuedConnection);
    });
    Window.show();
    return App.exec();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "Kestrill을 시작하지 못했습니다: %s\n", E.what());
    return 1;
  }
}
