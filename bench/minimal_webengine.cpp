// The floor for the start-up benchmark: the smallest Qt WebEngine window, loading an empty
// page, or the page file given as its argument (the one `kestrill-cli --write-page` writes, to
// tell the chat page's own cost from the program's). Prints "ready" when the page has loaded, or
// with KESTRILL_REPORT_READY=scripts once the page has also drawn its empty chat, as the
// program's first drawing calls do.
#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (geteuid() == 0) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
  QApplication App(argc, argv);
  QWebEngineView View;
  const char* Report = std::getenv("KESTRILL_REPORT_READY");
  const bool AfterScript = Report && std::string_view(Report) == "scripts";
  QObject::connect(&View, &QWebEngineView::loadFinished, [&View, AfterScript](bool) {
    const auto Ready = [](const QVariant&) {
      std::printf("ready\n");
      std::fflush(stdout);
    };
    if (AfterScript)
      View.page()->runJavaScript(
          QStringLiteral("if (typeof showStarters === 'function') showStarters(); 0"), Ready);
    else
      Ready({});
  });
  View.resize(1105, 660);
  if (argc > 1)
    View.setUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  else
    View.setHtml("<!DOCTYPE html><html><body></body></html>");
  View.show();
  return App.exec();
}
