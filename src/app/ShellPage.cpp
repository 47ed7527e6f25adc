#include "app/ShellPage.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/Config.h"
#include "core/Paths.h"

namespace kestrill {

void OpenOutside(const QUrl& AUrl) {
  const QString Scheme = AUrl.scheme().toLower();
  if (Scheme == "http" || Scheme == "https" || Scheme == "mailto") QDesktopServices::openUrl(AUrl);
}

namespace {

// A window the page opened (window.open, a link to a new tab): it never shows; its first
// address goes to the desktop's browser and the page is let go.
class TOutsidePage : public QWebEnginePage {
 public:
  explicit TOutsidePage(QWebEngineProfile* AProfile, QObject* AParent)
      : QWebEnginePage(AProfile, AParent) {}

 protected:
  bool acceptNavigationRequest(const QUrl& AUrl, NavigationType, bool AIsMainFrame) override {
    if (AIsMainFrame && !FDone) {
      FDone = true;
      OpenOutside(AUrl);
      deleteLater();
    }
    return false;
  }

 private:
  bool FDone = false;
};

// The attach command's filter, as the window always had it; a page input that names the types
// it takes gets those first.
QString FilterFor(const QStringList& AAccepted) {
  QStringList Patterns;
  for (const QString& A : AAccepted)
    if (A.startsWith('.')) Patterns << "*" + A;
  QString Filter;
  if (!Patterns.isEmpty()) Filter = Patterns.join(' ') + " (" + Patterns.join(' ') + ");;";
  return Filter +
         "All Supported (*.jpg *.png *.webp *.pdf *.txt *.csv);;Images (*.jpg *.png);;"
         "Documents (*.pdf *.txt *.csv)";
}

}  // namespace

QString AttachStartFolder(const std::string& AKept, const std::string& ADocuments) {
  for (const std::string* F : {&AKept, &ADocuments}) {
    const QString Folder = QString::fromStdString(*F);
    if (!Folder.isEmpty() && QFileInfo(Folder).isDir()) return Folder;
  }
  return {};
}

TShellPage::TShellPage(QWebEngineProfile* AProfile, QUrl AOrigin, QObject* AParent)
    : QWebEnginePage(AProfile, AParent), FOrigin(std::move(AOrigin)) {}

bool TShellPage::Served(const QUrl& AUrl) const {
  return AUrl.scheme() == FOrigin.scheme() && AUrl.host() == FOrigin.host() &&
         AUrl.port() == FOrigin.port();
}

QStringList TShellPage::chooseFiles(FileSelectionMode AMode, const QStringList&,
                                    const QStringList& AAcceptedMimeTypes) {
  // The dialog gets a folder only: the file chosen before is never offered again (the page's
  // old files are ignored), so a second attachment does not start from the first one's name.
  const QString Start = AttachStartFolder(TConfig(SettingsFilePath()).Read(keys::AttachFolder, ""),
                                          GetDocumentsFolder());
  QStringList Files;
  if (FChooser) {
    Files = FChooser(Start);
  } else {
    QWidget* Parent = QWebEngineView::forPage(this);
    const QString Caption = QString::fromUtf8("이미지 또는 파일 첨부");
    const QString Filter = FilterFor(AAcceptedMimeTypes);
    if (AMode == FileSelectOpenMultiple) {
      Files = QFileDialog::getOpenFileNames(Parent, Caption, Start, Filter);
    } else {
      const QString File = QFileDialog::getOpenFileName(Parent, Caption, Start, Filter);
      if (!File.isEmpty()) Files << File;
    }
  }
  if (!Files.isEmpty() && FKeeper)
    FKeeper(QDir::toNativeSeparators(QFileInfo(Files.front()).absolutePath()).toStdString());
  return Files;
}

bool TShellPage::acceptNavigationRequest(const QUrl& AUrl, NavigationType AType,
                                         bool AIsMainFrame) {
  if (!AIsMainFrame || Served(AUrl)) return true;
  // A link the user followed (Chromium counts a script's navigation in answer to a click as one)
  // leaves for the browser; any other navigation away is dropped.
  if (AType == NavigationTypeLinkClicked) OpenOutside(AUrl);
  return false;
}

QWebEnginePage* TShellPage::createWindow(WebWindowType) {
  return new TOutsidePage(profile(), this);
}

void TShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel,
                                          const QString& AMessage, int ALine,
                                          const QString& ASource) {
  if (AMessage == QLatin1String(kReadyWord)) {
    emit ReadyReported();
    return;
  }
  QWebEnginePage::javaScriptConsoleMessage(ALevel, AMessage, ALine, ASource);
}

}  // namespace kestrill
