// The Qt shell's one window: the served page in a web view of its own (a profile that keeps
// nothing on disk), with what a page cannot do itself: the desktop's file dialog, the title, the
// window's place and size in the settings file, asking for attention when a long turn ends, and
// a close that goes through the engine (the turn stopped, the open chat saved) before it happens.
#pragma once

#include <QWebEngineView>
#include <memory>

#include "app/EngineThread.h"

class QWebEngineProfile;

namespace kestrill {

class TShellPage;

class TShellWindow : public QWebEngineView {
  Q_OBJECT
 public:
  // Starts the engine and its server (throws std::runtime_error when it cannot) and loads the
  // page; the place and size come from the settings file.
  explicit TShellWindow(QWidget* AParent = nullptr);
  ~TShellWindow() override;

  TShellPage* Page() const { return FPage; }
  TEngineThread& Engine() { return *FEngine; }

 signals:
  // The engine has closed (the open chat saved, the layout written): the program may end.
  void Closed();
  // A long agent turn ended while the window was not the active one.
  void AttentionAsked(const QString& AFirstLine);
  // The served page has loaded; with KESTRILL_REPORT_READY=scripts, once the empty chat (or the
  // first message) is drawn.
  void Ready();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void LongTurnEnded(const QString& AFirstLine);
  void PageLoaded(bool AOk);

  QWebEngineProfile* FProfile;
  TShellPage* FPage;
  bool FClosing = false;   // the engine is closing; another close request waits for it
  bool FMayClose = false;  // the engine has closed: the next close event is let through
  bool FReadyReported = false;
  std::unique_ptr<TEngineThread> FEngine;  // last: its hooks reach into the window
};

}  // namespace kestrill
