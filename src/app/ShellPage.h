// The served page in the Qt shell: the page's file input gets the desktop's file dialog, a link
// or a window the page opens away from the served window goes to the desktop's browser (web
// and mail addresses only), and nothing else may take the view's place.
#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <functional>
#include <string>

namespace kestrill {

class TShellPage : public QWebEnginePage {
  Q_OBJECT
 public:
  // AOrigin: the served window's scheme, host and port; the only pages the view shows.
  TShellPage(QWebEngineProfile* AProfile, QUrl AOrigin, QObject* AParent = nullptr);

  // In place of the file dialog (tests): given the folder the dialog would open in, returns
  // what the user would have chosen.
  using TFileChooser = std::function<QStringList(const QString& AStartFolder)>;
  // Where a chosen file's folder is to be kept (the settings file, on the engine's thread).
  using TFolderKeeper = std::function<void(const std::string& AFolder)>;
  void SetFolderKeeper(TFolderKeeper AKeeper) { FKeeper = std::move(AKeeper); }
  void SetFileChooser(TFileChooser AChooser) { FChooser = std::move(AChooser); }

 signals:
  // A page script said the word the start-up benchmark waits for.
  void ReadyReported();

 protected:
  QStringList chooseFiles(FileSelectionMode AMode, const QStringList& AOldFiles,
                          const QStringList& AAcceptedMimeTypes) override;
  bool acceptNavigationRequest(const QUrl& AUrl, NavigationType AType, bool AIsMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType AType) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel, const QString& AMessage,
                                int ALine, const QString& ASource) override;

 private:
  bool Served(const QUrl& AUrl) const;
  QUrl FOrigin;
  TFileChooser FChooser;
  TFolderKeeper FKeeper;
};

// The folder the attach dialog opens in: the one kept from the last attachment while it is
// still a folder, else the documents folder, else none (the dialog's own choice).
QString AttachStartFolder(const std::string& AKept, const std::string& ADocuments);

// Hands AUrl to the desktop when it is a web or mail address; a reply's link must not open (and
// so run) a file on this machine with one click.
void OpenOutside(const QUrl& AUrl);

// The word a page script logs when the start-up benchmark's condition holds.
inline constexpr char kReadyWord[] = "kestrill-ready";

}  // namespace kestrill
