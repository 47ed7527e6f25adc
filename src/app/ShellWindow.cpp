#include "app/ShellWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QNetworkCookie>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/ProgramIcon.h"
#include "app/SessionCookie.h"
#include "app/ShellPage.h"
#include "core/Config.h"
#include "core/SettingsKeys.h"

namespace kestrill {

namespace {

// Where the window stands without a settings file.
constexpr int kLeft = 90, kTop = 0, kWidth = 1105, kHeight = 660;

// What the start-up benchmark counts as ready once the page has loaded: the empty chat (its
// starter questions) or a drawn message, whichever the engine sends first.
constexpr char kReadyScript[] = R"JS(
(function () {
  function drawn() { return document.getElementById('starters') || document.querySelector('.msg-row, .msg-container'); }
  if (drawn()) return console.log('kestrill-ready');
  var watch = new MutationObserver(function () {
    if (!drawn()) return;
    watch.disconnect();
    console.log('kestrill-ready');
  });
  watch.observe(document.body, { childList: true, subtree: true });
})();
)JS";

}  // namespace

TShellWindow::TShellWindow(QWidget* AParent) : QWebEngineView(AParent) {
  setWindowTitle(QString::fromUtf8("주식 챗봇 v0.5"));
  setWindowIcon(ProgramIcon());
  // A profile without a name keeps its cookies, cache and storage in memory: the session's
  // cookie dies with the run.
  FProfile = new QWebEngineProfile(this);
  FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

  const TConfig Config(SettingsFilePath());
  move(Config.Read(keys::Left, kLeft), Config.Read(keys::Top, kTop));
  resize(Config.Read(keys::Width, kWidth), Config.Read(keys::Height, kHeight));

  // The hooks come on the engine's thread: they only hand the news to this one.
  const QPointer<TShellWindow> Self(this);
  TShellHooks Hooks;
  Hooks.LongTurnEnded = [Self](std::string AFirstLine) {
    QMetaObject::invokeMethod(
        qApp,
        [Self, Line = QString::fromStdString(AFirstLine)] {
          if (Self) Self->LongTurnEnded(Line);
        },
        Qt::QueuedConnection);
  };
  FEngine = std::make_unique<TEngineThread>(std::move(Hooks));

  // The view starts on the page itself: the one-time address is redeemed here and its session
  // cookie put in the view's store, which spares the view the page that moves on to the page.
  const QUrl Address(QString::fromStdString(FEngine->OpenAddress()));
  QUrl Origin;
  Origin.setScheme(Address.scheme());
  Origin.setHost(Address.host());
  Origin.setPort(Address.port());
  for (const QNetworkCookie& C : QNetworkCookie::parseCookies(
           QByteArray::fromStdString(RedeemOpenAddress(FEngine->OpenAddress()))))
    FProfile->cookieStore()->setCookie(C, Origin);
  FPage = new TShellPage(FProfile, Origin, this);
  setPage(FPage);
  // The settings file is written on the engine's thread only, so no write of ours races its own.
  FPage->SetFolderKeeper([Engine = FEngine.get()](const std::string& AFolder) {
    Engine->Post([AFolder] {
      try {
        TConfig(SettingsFilePath()).Write(keys::AttachFolder, AFolder);
      } catch (const EIniFileException&) {
        // The dialog opens in the documents folder next time.
      }
    });
  });
  connect(FPage, &QWebEnginePage::loadFinished, this, &TShellWindow::PageLoaded);
  connect(FPage, &TShellPage::ReadyReported, this, [this] {
    if (FReadyReported) return;
    FReadyReported = true;
    emit Ready();
  });
  // A page script closing the window closes it as the user does.
  connect(FPage, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
  QUrl Page = Origin;
  Page.setPath("/");
  FPage->setUrl(Page);
}

TShellWindow::~TShellWindow() {
  // The engine first: its thread may still be telling the page something. Then the page, which
  // must go before its profile.
  FEngine.reset();
  delete FPage;
}

void TShellWindow::PageLoaded(bool AOk) {
  if (!AOk || FReadyReported) return;
  const char* Report = std::getenv("KESTRILL_REPORT_READY");
  if (Report && std::string_view(Report) == "scripts") {
    FPage->runJavaScript(QString::fromLatin1(kReadyScript));
    return;
  }
  FReadyReported = true;
  emit Ready();
}

void TShellWindow::LongTurnEnded(const QString& AFirstLine) {
  if (isActiveWindow()) return;
  QApplication::alert(this);  // the taskbar entry asks for attention until the window is used
  emit AttentionAsked(AFirstLine);
}

void TShellWindow::closeEvent(QCloseEvent* AEvent) {
  if (FMayClose) {
    AEvent->accept();
    return;
  }
  // The window stays until the engine has closed: a failed save asks its question in the page.
  AEvent->ignore();
  if (FClosing) return;
  FClosing = true;
  const QPointer<TShellWindow> Self(this);
  FEngine->Close(TWindowLayout{x(), y(), width(), height()}, [Self](bool AClosed) {
    QMetaObject::invokeMethod(
        qApp,
        [Self, AClosed] {
          if (!Self) return;
          Self->FClosing = false;
          if (!AClosed) return;  // the user stays
          Self->FMayClose = true;
          Self->close();
          emit Self->Closed();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace kestrill
