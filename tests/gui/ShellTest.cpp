// The Qt shell under Xvfb with the real engine, server and web engine: it starts and loads the
// served page, the page's file input gets the shell's file chooser and attaches what it
// chose, and closing the window saves the open chat and writes the window's place and size.
#include <unistd.h>

#include <QDesktopServices>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWebEngineProfile>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FakeHttpServer.h"
#include "TestEnv.h"
#include "app/BrowserMain.h"
#include "app/ShellPage.h"
#include "app/ShellWindow.h"
#include "core/Config.h"

using namespace kestrill;
using namespace kestrill::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kWait = 60000;  // a loaded machine starts the web engine slowly

// The page's answer to AScript (null when the page never answered).
QVariant Js(QWebEnginePage* APage, const QString& AScript) {
  bool Done = false;
  QVariant Result;
  APage->runJavaScript(AScript, [&](const QVariant& V) {
    Result = V;
    Done = true;
  });
  if (!QTest::qWaitFor([&] { return Done; }, kWait)) return {};
  return Result;
}

bool WaitForPage(QWebEnginePage* APage, const QString& ACondition) {
  return QTest::qWaitFor([&] { return Js(APage, "!!(" + ACondition + ")").toBool(); }, kWait);
}

// The page is up and its socket has brought the engine's state: the send button is on.
const QString kConnected =
    "document.getElementById('served-send') && !document.getElementById('served-send').disabled";

std::string ReadAll(const fs::path& APath) {
  std::ifstream In(APath, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

std::vector<fs::path> ChatFiles(const std::string& AData) {
  std::vector<fs::path> Out;
  for (const auto& E : fs::directory_iterator(AData))
    if (QRegularExpression("^\\d{14}(-\\d+)?\\.json$")
            .match(QString::fromStdString(E.path().filename().string()))
            .hasMatch())
      Out.push_back(E.path());
  return Out;
}

// A real click where the element is: a file input opens its chooser only for the user's gesture.
void ClickElement(TShellWindow& AWindow, const QString& AId) {
  const QVariantList At =
      Js(AWindow.page(),
         "(function(){var r=document.getElementById('" + AId +
             "').getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
          .toList();
  QVERIFY(At.size() == 2);
  QWidget* Surface = AWindow.focusProxy();
  QVERIFY(Surface);
  QTest::mouseClick(Surface, Qt::LeftButton, {}, QPoint(At[0].toInt(), At[1].toInt()));
}

// Stands in for the desktop's browser: records the addresses handed to it.
class TUrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Urls;
 public slots:
  void Open(const QUrl& AUrl) { Urls << AUrl; }
};

}  // namespace

class TShellTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    FHome = UseFreshDataFolder();
    FData = FHome + "/Documents/Kestrill";
  }
  void cleanup() {
    std::error_code Ignored;
    fs::remove_all(FHome, Ignored);
  }

  void startsAndLoadsThePageInAProfileOfItsOwn() {
    TShellWindow Window;
    QSignalSpy Ready(&Window, &TShellWindow::Ready);
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QVERIFY(WaitForPage(Window.page(), kConnected));
    QCOMPARE(Ready.count(), 1);
    // The title is the program's, whatever the page is called; the one-time address is gone
    // from the view once the page has moved on.
    QCOMPARE(Window.windowTitle(), QString::fromUtf8("주식 챗봇 v0.5"));
    QCOMPARE(Window.page()->url().path(), QString("/"));
    QVERIFY(!Window.page()->url().toString().contains("t="));
    // Nothing of the session is kept on disk.
    QVERIFY(Window.page()->profile()->isOffTheRecord());
    // Without a settings file the window stands where it was designed.
    QCOMPARE(Window.size(), QSize(1105, 660));
  }

  void theFileInputAttachesWhatTheChooserChose() {
    const std::string Picked = FHome + "/보고서 폴더";
    fs::create_directories(fs::u8path(Picked));
    const std::string File = Picked + "/메모 notes.txt";
    WriteTestFile(File, "삼성전자 2024년 매출 300조 원\n");
    TShellWindow Window;
    QStringList StartedIn;
    Window.Page()->SetFileChooser([&](const QString& AStart) {
      StartedIn << AStart;
      return QStringList{QString::fromStdString(File)};
    });
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QVERIFY(WaitForPage(Window.page(), kConnected));
    ClickElement(Window, "served-attach-button");
    // Not an image: the chip shows a file's icon before the name.
    QVERIFY(WaitForPage(Window.page(),
                        "(document.getElementById('served-attachment-name')||{}).textContent === "
                        "'\\uD83D\\uDCC4 \\uBA54\\uBAA8 notes.txt' && "
                        "!document.getElementById('served-attachment-thumb')"));
    // The first dialog opens in the documents folder.
    QCOMPARE(StartedIn, QStringList{QString::fromStdString(FHome + "/Documents")});
    // The engine holds the file for the next question.
    std::string Held;
    std::atomic<bool> Read{false};
    Window.Engine().Post([&] {
      Held = Window.Engine().Window().Controller().AttachedFilePath();
      Read = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return Read.load(); }, kWait));
    QCOMPARE(ReadAll(fs::u8path(Held)), ReadAll(fs::u8path(File)));
    // The next one opens where the last file came from, and that folder is kept in the
    // settings file for the next run; the dialog is handed a folder, never the file before.
    QVERIFY(QTest::qWaitFor(
        [&] { return TConfig(SettingsFilePath()).Read(keys::AttachFolder, "") == Picked; }, kWait));
    ClickElement(Window, "served-attach-button");
    QVERIFY(QTest::qWaitFor([&] { return StartedIn.size() == 2; }, kWait));
    QCOMPARE(StartedIn[1], QString::fromStdString(Picked));
  }

  // Where the attach dialog opens: the kept folder while it is one, else the documents folder.
  void theAttachDialogStartsInAFolderThatExists() {
    const std::string Docs = FHome + "/Documents", Gone = FHome + "/없어진 폴더";
    const std::string Kept = FHome + "/보관";
    fs::create_directories(fs::u8path(Kept));
    WriteTestFile(FHome + "/a-file.txt", "x");
    const struct {
      std::string Kept, Documents, Expected;
    } Cases[] = {
        {"", Docs, Docs},   {Kept, Docs, Kept},
        {Gone, Docs, Docs}, {FHome + "/a-file.txt", Docs, Docs},
        {Gone, Gone, ""},
    };
    for (const auto& C : Cases)
      QCOMPARE(AttachStartFolder(C.Kept, C.Documents), QString::fromStdString(C.Expected));
  }

  void closingSavesTheOpenChatAndWritesTheLayout() {
    TFakeHttpServer Model;
    // The first question is answered at once; the second is still waiting when the window closes.
    TCannedResponse Held(200, "{}");
    Held.HeldUntilRequests = 1000;
    Model.SetDefault(Held);
    Model.Enqueue({200,
                   "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":"
                   "\"\\uC885\\uAC00\\uB294 7\\uB9CC \\uC6D0\"},\"finish_reason\":\"stop\"}]}"});
    setenv("KESTRILL_OPENAI_URL", Model.BaseUrl().c_str(), 1);
    WriteTestFile(FData + "/Kestrill.Ini",
                  "[General]\r\nLeft=40\r\nTop=30\r\nWidth=900\r\nHeight=700\r\n"
                  "[Model]\r\nSelected=1\r\nOpenAIKey=sk-test\r\n[Bot]\r\nMode=0\r\n");
    {
      TShellWindow Window;
      QSignalSpy Closed(&Window, &TShellWindow::Closed);
      Window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&Window));
      QCOMPARE(Window.size(), QSize(900, 700));
      QVERIFY(WaitForPage(Window.page(), kConnected));
      Js(Window.page(),
         "document.getElementById('served-prompt').value = '삼성전자 종가는?';"
         "document.getElementById('served-send').click();");
      QVERIFY2(WaitForPage(Window.page(), "document.body.textContent.includes('종가는 7만 원')"),
               qPrintable(Js(Window.page(), "document.body.innerText").toString()));
      QVERIFY(WaitForPage(Window.page(), kConnected));  // the turn is over
      Js(Window.page(),
         "document.getElementById('served-prompt').value = '두 번째 질문';"
         "document.getElementById('served-send').click();");
      QVERIFY(QTest::qWaitFor([&] { return Model.RequestCount() == 2; }, kWait));
      Window.resize(1000, 640);
      QVERIFY(QTest::qWaitFor([&] { return Window.size() == QSize(1000, 640); }, kWait));
      const QPoint At = Window.pos();
      Window.close();
      QVERIFY(Closed.wait(kWait));
      QVERIFY(!Window.isVisible());
      const TConfig Ini(FData + "/Kestrill.Ini");
      QCOMPARE(Ini.Read(keys::Left, -1), At.x());
      QCOMPARE(Ini.Read(keys::Top, -1), At.y());
      QCOMPARE(Ini.Read(keys::Width, -1), 1000);
      QCOMPARE(Ini.Read(keys::Height, -1), 640);
    }
    unsetenv("KESTRILL_OPENAI_URL");
    const auto Files = ChatFiles(FData);
    QCOMPARE(Files.size(), std::size_t(1));
    const std::string Chat = ReadAll(Files.front());
    QVERIFY(Chat.find("삼성전자 종가는?") != std::string::npos);
    QVERIFY(Chat.find("종가는 7만 원") != std::string::npos);
    // The turn that was still running got its second; the question it was asked is kept.
    QVERIFY(Chat.find("두 번째 질문") != std::string::npos);
  }

  void closingAnEmptyChatWritesNoChatFileButTheLayout() {
    {
      TShellWindow Window;
      QSignalSpy Closed(&Window, &TShellWindow::Closed);
      Window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&Window));
      QVERIFY(WaitForPage(Window.page(), kConnected));
      // A page script closing the window closes it the same way.
      Js(Window.page(), "window.close()");
      QVERIFY(Closed.wait(kWait));
    }
    QVERIFY(ChatFiles(FData).empty());
    const TConfig Ini(FData + "/Kestrill.Ini");
    QCOMPARE(Ini.Read(keys::Left, -1), 90);
    QCOMPARE(Ini.Read(keys::Top, -1), 0);
    QCOMPARE(Ini.Read(keys::Width, -1), 1105);
    QCOMPARE(Ini.Read(keys::Height, -1), 660);
  }

  void webAddressesOpenOutsideAndThePageStays() {
    TUrlCatcher Browser;
    for (const char* Scheme : {"https", "http", "file"})
      QDesktopServices::setUrlHandler(Scheme, &Browser, "Open");
    TShellWindow Window;
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QVERIFY(WaitForPage(Window.page(), kConnected));
    const auto Caught = [&](const char* AUrl) {
      return QTest::qWaitFor([&] { return Browser.Urls.contains(QUrl(AUrl)); }, kWait);
    };
    // A window the page opens (the engine's openUrl) goes to the browser; a file does not.
    Js(Window.page(), "window.open('file:///etc/passwd', '_blank')");
    Js(Window.page(), "window.open('https://example.invalid/a', '_blank', 'noopener')");
    QVERIFY(Caught("https://example.invalid/a"));
    // A link followed in the page goes too, and the view stays on the page.
    Js(Window.page(),
       "var a = document.createElement('a'); a.href = 'http://example.invalid/b';"
       "document.body.appendChild(a); a.click();");
    QVERIFY(Caught("http://example.invalid/b"));
    QVERIFY2(Browser.Urls.size() == 2, qPrintable(QUrl::toStringList(Browser.Urls).join(" ")));
    // A script that sends the page to a file is refused, and nothing opens the file.
    Js(Window.page(), "location.href = 'file:///etc/passwd'");
    Js(Window.page(), "window.open('https://example.invalid/c', '_blank')");
    QVERIFY(Caught("https://example.invalid/c"));
    QCOMPARE(Browser.Urls.size(), 3);
    QCOMPARE(Window.page()->url().path(), QString("/"));
    QVERIFY(WaitForPage(Window.page(), kConnected));
    for (const char* Scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(Scheme);
  }

  void aLongTurnEndedInTheBackgroundAsksForAttention() {
    TShellWindow Window;
    QSignalSpy Asked(&Window, &TShellWindow::AttentionAsked);
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QVERIFY(WaitForPage(Window.page(), kConnected));
    QWidget Other;  // the user went on elsewhere
    Other.show();
    Other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Other));
    QVERIFY(!Window.isActiveWindow());
    Window.Engine().Post(
        [&] { Window.Engine().Window().Controls().LongTurnEnded("삼성전자 분석을 마쳤습니다"); });
    QVERIFY(Asked.wait(kWait));
    QCOMPARE(Asked.first().first().toString(), QString::fromUtf8("삼성전자 분석을 마쳤습니다"));
    // In front, the window asks for nothing: the user is looking at it.
    Window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    std::atomic<bool> Posted{false};
    Window.Engine().Post([&] {
      Window.Engine().Window().Controls().LongTurnEnded("두 번째");
      Posted = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return Posted.load(); }, kWait));
    QCoreApplication::processEvents();  // the hook's news was queued before Posted was set
    QCOMPARE(Asked.count(), 1);
  }

  // The command --browser starts: $BROWSER as the usual convention reads it, else xdg-open.
  void theBrowserCommand_data() {
    QTest::addColumn<QString>("Browser");
    QTest::addColumn<QStringList>("Command");
    const QString F = "/tmp/k/open.html";
    QTest::newRow("unset") << QString() << QStringList{"xdg-open", F};
    QTest::newRow("blank") << QString("  ") << QStringList{"xdg-open", F};
    QTest::newRow("a program") << QString("firefox") << QStringList{"firefox", F};
    QTest::newRow("with options") << QString("chromium --new-window")
                                  << QStringList{"chromium", "--new-window", F};
    QTest::newRow("the file's place")
        << QString("browser --open=%s --x") << QStringList{"browser", "--open=" + F, "--x"};
    QTest::newRow("a list: the first") << QString("w3m:lynx") << QStringList{"w3m", F};
  }
  void theBrowserCommand() {
    QFETCH(QString, Browser);
    QFETCH(QStringList, Command);
    const std::string Env = Browser.toStdString();
    QStringList Got;
    for (const std::string& A :
         BrowserCommand(Browser.isNull() ? nullptr : Env.c_str(), "/tmp/k/open.html"))
      Got << QString::fromStdString(A);
    QCOMPARE(Got, Command);
  }

 private:
  std::string FHome, FData;
};

int main(int argc, char** argv) {
  // Chromium refuses to start its sandbox as root (containers, CI).
  if (geteuid() == 0) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
  QApplication App(argc, argv);
  TShellTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "ShellTest.moc"
