// The real window under Xvfb with the real web engine: chatbot turns end to end against a
// provider on 127.0.0.1, the keys of the input box, layout restore, the dialogs, the history
// sidebar and its menus, the shortcuts, the attachment preview.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <algorithm>
#include <filesystem>

#include "FakeHttpServer.h"
#include "ScriptedServer.h"
#include "TestEnv.h"
#include "app/MainWindow.h"
#include "app/SettingsDialog.h"
#include "app/TextEditorDialog.h"
#include "app/WebViewHost.h"
#include "app/WindowParts.h"
#include "core/FileIO.h"
#include "core/JsonPath.h"
#include "core/Paths.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

// Runs AScript in the window's page and returns its result.
QVariant RunJs(TfrmMain& AWindow, const QString& AScript) {
  // Looked up by object name on each call, so a test may drop one window and open another without
  // a stale pointer. The window must be past its first page load, which OpenWindow sees to.
  auto* View = AWindow.findChild<TChatWebView*>("ChatWebBrowser");
  QVariant Result;
  bool Done = false;
  // The call returns at once, and the page's answer comes later through this callback.
  View->page()->runJavaScript(AScript, [&](const QVariant& V) {
    Result = V;
    Done = true;
  });
  // The callback is delivered by the event loop, so the wait has to process events; a plain sleep
  // would never see Done turn true. After 10 seconds the helper gives up and returns an invalid
  // QVariant, which reads as an empty string, 0 or false.
  QElapsedTimer T;
  T.start();
  while (!Done && T.elapsed() < 10000) QTest::qWait(10);
  return Result;
}

// Flattens the conversation on the page into one string so a test can compare it whole, for
// example "U:질문|M:답". Whatever has the class msg but not user-msg counts as M, the notice of a
// stopped turn included. innerText is the rendered text, so Markdown marks do not show up here. A
// page without messages gives an empty string.
QString Bubbles(TfrmMain& W) {
  return RunJs(W,
               "[...document.querySelectorAll('.msg')].map(m => "
               "(m.classList.contains('user-msg') ? 'U:' : 'M:') + m.innerText.trim()).join('|')")
      .toString();
}

// Turns the UTF-8 bytes of a literal into a QString, so that Korean text can be compared with what
// widgets and the page return.
QString Q(const char* AUtf8) { return QString::fromUtf8(AUtf8); }

// Reads a file the program or a test wrote. An unreadable file gives nullopt, and a missing byte
// order mark is accepted as well.
std::optional<TJson> ReadJsonFile(const std::string& APath) {
  auto Bytes = ReadFileBytes(APath);
  if (!Bytes) return std::nullopt;
  // Text only points into Bytes, so Bytes has to live until the parse is over. Dropping the three
  // bytes of the mark moves the start of the view and copies nothing.
  std::string_view Text = *Bytes;
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  return ParseJson(Text);
}

QListWidget* List(TfrmMain& W) { return W.findChild<QListWidget*>("ListBoxHistory"); }

// The sidebar's titles from top to bottom, so one comparison checks both the content and the
// order.
QStringList ItemTexts(TfrmMain& W) {
  QStringList R;
  for (int I = 0; I < List(W)->count(); ++I) R << List(W)->item(I)->text();
  return R;
}

// Clicks the middle of a row. visualItemRect is in viewport coordinates, which is why the click
// goes to the viewport and not to the list itself. The row has to exist.
void ClickItem(TfrmMain& W, int ARow) {
  QListWidget* L = List(W);
  QTest::mouseClick(L->viewport(), Qt::LeftButton, {}, L->visualItemRect(L->item(ARow)).center());
}

// Hovers the item of ARow and clicks its "..." button; the chat item menu is then open.
QMenu* OpenItemMenu(TfrmMain& W, int ARow) {
  QListWidget* L = List(W);
  auto* Btn = W.findChild<QPushButton*>("ActionBtn");
  const QRect R = L->visualItemRect(L->item(ARow));
  // From elsewhere, so the item is newly hovered even when the pointer was left on it; again
  // while unseen, as a window a modal dialog just left may miss the first move.
  auto Hover = [&] {
    // Once the button shows, the pointer must stay where it is: moving it away and back again
    // could hide what the wait has just found.
    if (Btn->isVisible()) return true;
    QTest::mouseMove(W.findChild<QWidget*>("sbNewChat"));
    QTest::mouseMove(L->viewport(), R.center());
    return Btn->isVisible();
  };
  // The QTest macros leave the enclosing function with a bare return, which does not compile in a
  // function that returns a pointer. The lambda gives them a void function to leave; a failure is
  // still recorded, but the code after the lambda goes on.
  [&] {
    QTRY_VERIFY(Hover());
    // QRect::right() is the last pixel inside the rectangle, so a button 30 wide that starts at
    // right - 29 ends flush with the row. For a row from x = 0 with width 200, right() is 199 and
    // the button covers 170 to 199.
    QCOMPARE(Btn->geometry(), QRect(R.right() - 29, R.top(), 30, R.height()));
  }();
  QTest::mouseClick(Btn, Qt::LeftButton);
  auto* Menu = W.findChild<QMenu*>("PopupMenu1");
  [&] { QTRY_VERIFY(Menu->isVisible()); }();
  return Menu;
}

// Triggers a menu entry with a real click at its place in the open menu, so the menu also closes
// as it does for a user. The action may be owned by the menu or by the menu's parent, hence the
// second lookup. The menu has to be open, which OpenItemMenu ensures.
void ClickMenuItem(QMenu* AMenu, const char* AName) {
  auto* Action = AMenu->findChild<QAction*>(AName);
  if (!Action) Action = AMenu->parent()->findChild<QAction*>(AName);
  QTest::mouseClick(AMenu, Qt::LeftButton, {}, AMenu->actionGeometry(Action).center());
}

// Clicks the element ASelector names with the mouse, as the user would: some things (an
// external program for a mail link) are only done for a real gesture.
void ClickInPage(TfrmMain& W, const QString& ASelector) {
  // The centre of the element, measured after scrolling it into view, relative to the visible part
  // of the page. It is used below as a widget position without conversion, so page and widget have
  // to share one scale.
  const QVariantList Box =
      RunJs(W, "(() => { const e = document.querySelector('" + ASelector +
                   "'); e.scrollIntoView(); const r = e.getBoundingClientRect();"
                   "return [r.x + r.width / 2, r.y + r.height / 2]; })()")
          .toList();
  // If nothing matches the selector, the script throws, the result is invalid and the list is
  // empty. The check leaves only this helper; the calling test goes on with the failure recorded.
  QVERIFY2(Box.size() == 2, qPrintable(ASelector));
  auto* View = W.findChild<TChatWebView*>("ChatWebBrowser");
  // The web view takes input through its focus proxy, an inner widget. A mouse event sent to the
  // view itself would not reach the page.
  QTest::mouseClick(View->focusProxy(), Qt::LeftButton, {}, QPoint(Box[0].toInt(), Box[1].toInt()));
}

// One button does two jobs: its text is "전송" when a prompt can be sent and "중지" while a turn runs.
// Tests read that text to learn whether a turn is over.
QPushButton* SendButton(TfrmMain& W) { return W.findChild<QPushButton*>("btnSend"); }

// An OpenAI reply asking for a chart of three prices.
std::string ChartCallReply() {
  // JSON is nested as text here: timestamps and prices are strings holding arrays, and the whole
  // argument object becomes a string again below. The program therefore has to parse twice before
  // it sees the three prices.
  TJson Args = TJson::object();
  Args["chartTitle"] = "삼성전자 5일";
  Args["timestamps"] = "[1769353200, 1769958000, 1770562800]";
  Args["prices"] = "[61400, 56200, 57400]";
  TJson Call = TJson::object();
  Call["id"] = "c1";
  Call["type"] = "function";
  // The OpenAI format carries a function's arguments as JSON text, not as an object, hence dump().
  Call["function"] = TJson{{"name", "draw_stock_chart"}, {"arguments", Args.dump()}};
  TJson Message = TJson::object();
  Message["content"] = nullptr;
  // The result is reached as choices[0].message.tool_calls[0], with a null content because the
  // reply is a call and not an answer.
  Message["tool_calls"] = TJson::array({Call});
  TJson Reply = TJson::object();
  Reply["choices"] = TJson::array({TJson{{"message", Message}}});
  return Reply.dump();
}

// A whole HTTP response with a JSON body, sent after APause (for TScriptedServer).
std::vector<TScriptStep> LateJsonResponse(const std::string& ABody, std::chrono::milliseconds APause) {
  // Two steps: the first sends nothing and only carries the pause, the second sends headers and
  // body together. Content-Length counts bytes, as ABody.size() does; a Korean syllable is three
  // of them in UTF-8.
  return {{"", APause},
          {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(ABody.size()) + "\r\n\r\n" + ABody,
           std::chrono::milliseconds(0)}};
}

// Number of elements that match, 0 when none do. The selector is placed between single quotes in
// the script, so it must not contain one itself.
int Count(TfrmMain& W, const char* ASelector) {
  return RunJs(W, QString("document.querySelectorAll('%1').length").arg(ASelector)).toInt();
}

// Puts the keyboard focus on the widget named AName, with the window active so that shortcuts
// reach it.
void FocusOn(TfrmMain& W, const QString& AName) {
  // Focus alone is not enough, as Qt delivers shortcuts only in the active window; that is why
  // activation is waited for first.
  W.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&W));
  auto* Target = W.findChild<QWidget*>(AName);
  Target->setFocus();
  // For the web view both setFocus and hasFocus follow its focus proxy. Callers therefore send
  // their keys to QApplication::focusWidget() and not to the widget they named.
  QTRY_VERIFY(Target->hasFocus());
}

// Sets an environment variable for one test and puts the old value back.
struct TEnvOverride {
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* Name;
  // Empty when the variable was not set at all, which differs from being set to an empty text. The
  // destructor needs the difference to choose between setenv and unsetenv.
  std::optional<std::string> Old;
  TEnvOverride(const char* AName, const std::string& AValue) : Name(AName) {
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid afterwards.
    if (const char* V = std::getenv(AName)) Old = V;
    setenv(AName, AValue.c_str(), 1);
  }
  ~TEnvOverride() {
    if (Old)
      setenv(Name, Old->c_str(), 1);
    else
      unsetenv(Name);
  }
};

// Stands in for the desktop's file opener.
class TUrlRecorder : public QObject {
  Q_OBJECT
 public:
  // In the order they were asked for, so a test can also prove that nothing else was opened.
  QList<QUrl> Urls;
 public slots:
  // QDesktopServices calls this by its name, given as "Open" in setUrlHandler. It has to stay a
  // slot of that name with a single QUrl parameter.
  void Open(const QUrl& AUrl) { Urls << AUrl; }
};

// Answers the next modal file dialog with AChoice after noting what it offered. The choice is
// offered again until the dialog takes it.
struct TFileDialogAnswer {
  // An empty Name means that no dialog has been seen yet; the timer callback relies on that.
  QString Name, Directory, Proposed;  // Proposed: the file the dialog offered on opening
  QStringList Filters;
  QTimer Poll;
  // Counts the attempts to accept, so that a dialog that keeps refusing the choice cannot hold up
  // the run.
  int Tries = 0;
  // Opening a modal dialog blocks the caller in a nested event loop, and this timer fires inside
  // that loop. The object must therefore be created before the action that opens the dialog and
  // stay alive until it has closed. Poll is a member, so destroying the object also ends the
  // polling.
  explicit TFileDialogAnswer(const QString& AChoice) {
    Poll.setInterval(50);
    QObject::connect(&Poll, &QTimer::timeout, [this, AChoice] {
      // Null while no modal widget is up, and also when the one on top is no file dialog, such as
      // a message box.
      auto* D = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!D) {
        // No dialog now although one was seen: it has closed and the work is done. With Name still
        // empty the dialog has yet to open, so the polling goes on.
        if (!Name.isEmpty()) Poll.stop();
        return;
      }
      // Noted on the first tick only, before the choice is entered below, since selectFile would
      // replace the name the dialog proposed.
      if (Name.isEmpty()) {
        Name = D->objectName();
        Directory = D->directory().absolutePath();
        Filters = D->nameFilters();
        Proposed = D->selectedFiles().value(0);
      }
      // Typed into the name box, as a user would; the dialog does not overwrite that box
      // while it has the focus.
      if (++Tries > 100) {  // never hang: a refused choice ends as a cancel, and the test fails
        // With a tick every 50 ms, 100 attempts take about five seconds before this is reached.
        D->reject();
        return;
      }
      D->selectFile(AChoice);
      if (auto* Edit = qobject_cast<QLineEdit*>(D->focusWidget())) Edit->setText(AChoice);
      // accept() is protected in QFileDialog but public in QDialog, hence the cast. It is virtual,
      // so the file dialog's own checks still run and may leave the dialog open for another try.
      static_cast<QDialog*>(D)->accept();  // as its Open button does
    });
    Poll.start();
  }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init before and cleanup
// after each test and each data row. A slot whose name ends in _data supplies the rows of the test
// it is named after. A typical test writes files into the fresh home, opens a window with
// OpenWindow, acts through the widgets or the page, and then checks widgets, page, controller and
// files. Windows are local to their test, so they are gone before cleanup runs.
class MainWindowTest : public QObject {
  Q_OBJECT
 private:
  // The provider of most tests. It lives from init to cleanup, so replies set by one test never
  // reach another.
  std::unique_ptr<TFakeHttpServer> FServer;
  // Home folder of the current test; files created below it cannot meet those of another test.
  std::string FHome;
  // The window gets a pointer to this, so it has to outlive each window. Tests fill Answers and
  // Edits beforehand and read Messages, Questions and EditNotes afterwards.
  TfrmMain::TDialogScript FDialogs;  // no test ever waits on a modal box

  std::string DataFolder() const { return FHome + "/Documents/Kestrill"; }

  // ChatFileList.json as the program keeps it: a byte order mark, then the entries.
  void WriteCatalogue(const std::vector<TChatFile>& AEntries) {
    // The entries keep the given order in the file. The list of key and value pairs pushed for
    // each entry becomes one JSON object.
    TJson A = TJson::array();
    for (const TChatFile& E : AEntries)
      A.push_back({{"filename", E.FileName}, {"title", E.Title}, {"lastModified", E.LastModified}});
    WriteTestFile(DataFolder() + "/ChatFileList.json", "\xEF\xBB\xBF" + A.dump(4));
  }

  // A saved chat in the data folder; message I of file F has the id "F-I".
  std::string WriteChat(const std::string& AName,
                        const std::vector<std::pair<std::string, std::string>>& ARoleTexts) {
    // Writes only the chat file itself. To appear in the sidebar it also has to be passed to
    // WriteCatalogue; the search test leaves one out on purpose.
    TJson A = TJson::array();
    for (std::size_t I = 0; I < ARoleTexts.size(); ++I)
      A.push_back({{"msgId", AName + "-" + std::to_string(I)},
                   {"role", ARoleTexts[I].first},
                   {"text", ARoleTexts[I].second},
                   {"attached", ""},
                   {"mimetype", ""}});
    // The full path is returned because it is how the catalogue, the list items and the controller
    // identify a chat.
    const std::string Path = DataFolder() + "/" + AName + ".json";
    WriteTestFile(Path, "\xEF\xBB\xBF" + A.dump(4));
    return Path;
  }

  // Two saved chats, listed in the catalogue oldest first; returns {older, newer}.
  std::pair<std::string, std::string> WriteTwoChats() {
    // The sidebar shows the pair the other way round: row 0 is the newer chat, row 1 the older
    // one. Tests that click a row depend on this.
    std::string Old = WriteChat("old", {{"user", "지난주 질문"}, {"model", "지난주 답"}});
    std::string New = WriteChat("new", {{"user", "오늘 질문"}, {"model", "**오늘** 답"}});
    WriteCatalogue({{Old, "지난주 대화", "20250101090000"}, {New, "오늘 대화", "20250301090000"}});
    return {Old, New};
  }

  // The catalogue as it is on disk, in file order. A missing or unreadable file gives an empty
  // list, as an empty catalogue does, and an absent field becomes an empty text.
  std::vector<TChatFile> CatalogueEntries() {
    std::vector<TChatFile> R;
    auto Doc = ReadJsonFile(DataFolder() + "/ChatFileList.json");
    if (Doc && Doc->is_array())
      for (const TJson& E : *Doc)
        R.push_back({E.value("filename", ""), E.value("title", ""), E.value("lastModified", "")});
    return R;
  }

  // Returns a window that is ready for input. The send button comes on once the chat page has
  // loaded, so scripts can run in the page from then on.
  std::unique_ptr<TfrmMain> OpenWindow() {
    auto W = std::make_unique<TfrmMain>();
    // Set before the window is shown, so a dialog raised during loading is answered by the script
    // as well.
    W->SetDialogScript(&FDialogs);
    W->show();
    auto* Send = W->findChild<QPushButton*>("btnSend");
    // Wrapped in a lambda because the macro returns without a value. Starting the web engine can
    // be slow, hence a limit well above the default five seconds.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(Send->isEnabled(), 20000); }();
    return W;
  }

  // Puts text into the input box one key at a time. The events are sent directly to the box and
  // handled before sendEvent returns, so the text is there when this method ends, even if another
  // window is the active one.
  void Type(TfrmMain& W, const QString& AText) {
    auto* Memo = W.findChild<QPlainTextEdit*>("MemoInput");
    Memo->setFocus();
    // Key events carrying the text, so Korean arrives the way a keyboard delivers it.
    for (QChar C : AText) {
      // The key code is 0, as no key constant stands for a Korean syllable; the box inserts the
      // text of the event. Each QChar is one UTF-16 unit, and a Korean syllable fits in one.
      QKeyEvent Press(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
      QApplication::sendEvent(Memo, &Press);
      QKeyEvent Release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(C));
      QApplication::sendEvent(Memo, &Release);
    }
  }

 private slots:
  void init() {
    // Recorded messages and unused answers of the test before must not leak into this one.
    FDialogs = {};
    // Comes before the settings and the data folder are touched, so both land in this test's own
    // home.
    FHome = UseFreshHome();
    std::filesystem::create_directories(FHome + "/Documents/Kestrill");
    FServer = std::make_unique<TFakeHttpServer>();
    // Set before a window exists. Tests that need a server of another kind overwrite it in the
    // same way before calling OpenWindow.
    setenv("KESTRILL_OPENAI_URL", FServer->BaseUrl().c_str(), 1);
    TConfig C(SettingsFilePath());
    C.Write(keys::OpenAIKey, "sk-test");
    // Selects entry 1 of the model box, the one that talks to the fake OpenAI server.
    C.Write(keys::Selected, 1);
    // Entry 0 of the mode box is the plain chatbot. Tests of the agent write 1 here before they
    // open the window.
    C.Write(keys::Mode, 0);
  }

  void searchBoxFindsSavedChatsAndOpensThem() {
    const auto [Old, New] = WriteTwoChats();
    // A chat file the catalogue does not list is searched too.
    const std::string Stray = WriteChat("stray", {{"user", "배당 일정"}, {"model", "연 1회"}});
    auto W = OpenWindow();
    auto* Edit = W->findChild<QLineEdit*>("edSearch");
    auto* Hits = W->findChild<QListWidget*>("ListSearchHits");
    QCOMPARE(Edit->placeholderText(), Q("채팅 검색"));
    // The hit list takes the place of the chat list only while there is something to search for.
    QVERIFY(!Hits->isVisible());
    // Each query is paired with the files it should find, in order. The last row expects one line
    // without a path: an item that has no data for UserRole reads as an empty string.
    const std::pair<const char*, QStringList> Cases[] = {
        {"오늘", {QString::fromStdString(New)}},      // by title and text
        {"지난주 답", {QString::fromStdString(Old)}},  // every word
        {"배당", {QString::fromStdString(Stray)}},
        {"없는 말", {QString()}},                       // the "nothing found" line
    };
    for (const auto& [Query, Files] : Cases) {
      Edit->setText(Q(Query));
      QTRY_VERIFY(Hits->isVisible());
      // Waits, because the hits of the query before may still be listed. The count is compared
      // only after the first hit is the right one.
      QTRY_COMPARE(Hits->item(0)->data(Qt::UserRole).toString(), Files[0]);
      QCOMPARE(Hits->count(), int(Files.size()));
      QVERIFY(!List(*W)->isVisible());
    }
    Edit->setText(Q("지난주"));
    QTRY_COMPARE(Hits->item(0)->data(Qt::UserRole).toString(), QString::fromStdString(Old));
    QTest::mouseClick(Hits->viewport(), Qt::LeftButton, {},
                      Hits->visualItemRect(Hits->item(0)).center());
    // The path is waited for first, then the page, because the conversation is drawn by the page
    // in its own time.
    QTRY_COMPARE(QString::fromStdString(W->Controller().ChatFileName()), QString::fromStdString(Old));
    QTRY_COMPARE(Bubbles(*W), Q("U:지난주 질문|M:지난주 답"));
    // Escape in the search box ends the search; the open chat is not affected.
    QTest::keyClick(Edit, Qt::Key_Escape);
    QTRY_VERIFY(List(*W)->isVisible());
    QVERIFY(!Hits->isVisible());
    // A hit the catalogue does not list opens too; emptying the box brings the list back.
    Edit->setText(Q("배당"));
    // The earlier search may still fill the list, so count and path are tested together until both
    // fit. The count comes first, which keeps item(0) from being read from an empty list.
    QTRY_VERIFY(Hits->count() == 1 &&
                Hits->item(0)->data(Qt::UserRole).toString() == QString::fromStdString(Stray));
    QTest::mouseClick(Hits->viewport(), Qt::LeftButton, {},
                      Hits->visualItemRect(Hits->item(0)).center());
    QTRY_COMPARE(QString::fromStdString(W->Controller().ChatFileName()),
                 QString::fromStdString(Stray));
    QTRY_COMPARE(Bubbles(*W), Q("U:배당 일정|M:연 1회"));
    // Blanks alone count as an empty search.
    Edit->setText(Q("  "));
    QTRY_VERIFY(List(*W)->isVisible());
    QVERIFY(!Hits->isVisible());
  }

  void liveReplySettingAndProgramIcon() {
    // Each row: the box as the dialog opens, the user's click, the button, what is stored.
    const struct {
      // The rows build on each other through the settings file: the first stores true, the second
      // cancels and must leave it true, the third starts from that true and stores false. They
      // cannot be reordered.
      bool Shown, Set;
      const char* Button;
      bool Stored;
    } Rows[] = {{false, true, "btnOK", true},
                {true, false, "btnCancel", true},
                {true, false, "btnOK", false}};
    for (const auto& R : Rows) {
      TConfig Config(SettingsFilePath());
      TfrmSetting Dialog(Config, nullptr);
      auto* Box = Dialog.findChild<QCheckBox*>("chkStream");
      QCOMPARE(Box->text(), Q("답변을 실시간으로 표시"));
      QCOMPARE(Box->isChecked(), R.Shown);
      Box->setChecked(R.Set);
      QTest::mouseClick(Dialog.findChild<QPushButton*>(R.Button), Qt::LeftButton);
      // The default is the opposite of the expected value, so a key missing from the file fails
      // the check. A new TConfig is used so that the value comes from the file.
      QCOMPARE(TConfig(SettingsFilePath()).Read(keys::Stream, !R.Stored), R.Stored);
    }
    QVERIFY(!ProgramIcon().isNull());
    QCOMPARE(ProgramIcon().availableSizes().size(), qsizetype(3));
    auto W = OpenWindow();
    QVERIFY(!W->windowIcon().isNull());
    // A null QIcon has the cache key 0, so any other value means that the button has a picture.
    QCOMPARE(W->findChild<QToolButton*>("sbLogo")->icon().cacheKey() != 0, true);
  }

  void chatbotTurnEndToEnd() {
    // The reply starts with a blank and ends with a line break. The stored text is expected
    // without them but with its Markdown marks, while the page shows it without the marks.
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":" **80,500원**입니다.\n"}}]})"});
    {
      TfrmMain Fresh;  // before the page has loaded, sending is not possible
      QVERIFY(!Fresh.findChild<QPushButton*>("btnSend")->isEnabled());
    }
    auto W = OpenWindow();
    Type(*W, QString::fromUtf8("삼성전자 주가?"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // Compared without waiting: the box is emptied while the key press is handled, long before the
    // reply arrives.
    QCOMPARE(W->findChild<QPlainTextEdit*>("MemoInput")->toPlainText(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(W->Controller().ChatHistory().size(), std::size_t(2), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Bubbles(*W), QString::fromUtf8("U:삼성전자 주가?|M:80,500원입니다."),
                              10000);
    // The bubble's text alone would not show whether the bold marks were rendered or only removed,
    // so the element is checked too.
    QCOMPARE(RunJs(*W, "document.querySelector('.ai-msg strong').textContent").toString(),
             QString::fromUtf8("80,500원"));
    // The waiting indicator has to be gone once the answer stands.
    QCOMPARE(RunJs(*W, "document.querySelectorAll('#loading-wrap').length").toInt(), 0);
    const TChatMessage& Reply = W->Controller().ChatHistory()[1];
    QCOMPARE(QString::fromStdString(Reply.Role), QString("model"));
    QCOMPARE(QString::fromStdString(Reply.Text), QString::fromUtf8("**80,500원**입니다."));
    QVERIFY(W->findChild<QPushButton*>("btnSend")->isEnabled());
    QCOMPARE(SendButton(*W)->text(), Q("전송"));
    // Shows that the typed text reached the provider unchanged, as the content of the first
    // message.
    auto Body = ParseJson(FServer->LastRequest().Body);
    QCOMPARE(QString::fromStdString((*Body)["messages"][0]["content"].get<std::string>()),
             QString::fromUtf8("삼성전자 주가?"));
  }

  // The answer's line, the text size keys (remembered, the input box following), the theme,
  // and the editor's resend button, in the real window and page.
  void answerLineTextSizeThemeAndResend() {
    // The usage block supplies the token counts of the line under the answer; 1500 is shown there
    // with a thousands separator.
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":"답입니다"}}],
                                 "usage":{"prompt_tokens":1500,"completion_tokens":20}})"});
    auto W = OpenWindow();
    Type(*W, Q("질문"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(Bubbles(*W), Q("U:질문|M:답입니다"), 10000);
    QTRY_COMPARE(RunJs(*W, "document.querySelector('.answer-info').textContent").toString(),
                 Q("ChatGPT · gpt-5-nano · 입력 1,500 / 출력 20 토큰"));

    // The answer's copy button puts its Markdown on the system's clipboard.
    QApplication::clipboard()->clear();
    // The pointer event comes first, as a user has to be over the answer before using its button.
    // The button copies the source text, not a page selection.
    RunJs(*W,
          "(() => { const w = document.querySelector('.ai-wrap');"
          " w.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));"
          " document.querySelector('.ai-wrap .copy-button').click(); })()");
    QTRY_COMPARE(QApplication::clipboard()->text(), Q("답입니다"));

    auto* Input = W->findChild<QPlainTextEdit*>("MemoInput");
    // QFontInfo gives the size really in use. QFont::pixelSize() would be -1 for a font set in
    // points.
    const int InputSize = QFontInfo(Input->font()).pixelSize();
    auto PageSize = [&] {
      return RunJs(*W, "getComputedStyle(document.querySelector('.ai-msg')).fontSize").toString();
    };
    QCOMPARE(PageSize(), QString("15px"));
    W->activateWindow();
    // The size keys are shortcuts and need an active window.
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    // Each press adds one pixel, so two take the page from 15px to 17px, and 17 is also what the
    // settings must hold afterwards.
    QTest::keyClick(Input, Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(Input, Qt::Key_Equal, Qt::ControlModifier);
    QTRY_COMPARE(PageSize(), QString("17px"));
    QVERIFY(QFontInfo(Input->font()).pixelSize() > InputSize);
    QCOMPARE(TConfig(SettingsFilePath()).Read(keys::ChatFontSize, 0), 17);
    // Ctrl+0 brings back the starting size, in the page and in the input box.
    QTest::keyClick(Input, Qt::Key_0, Qt::ControlModifier);
    QTRY_COMPARE(PageSize(), QString("15px"));
    QCOMPARE(QFontInfo(Input->font()).pixelSize(), InputSize);

    // Forced dark: the window's palette and the page turn dark together.
    TConfig(SettingsFilePath()).Write(keys::Theme, std::string("dark"));
    // The theme is taken from the settings when this is called; writing the key alone changes
    // nothing in an open window.
    W->ApplyTheme();
    QVERIFY(W->DarkTheme());
    QTRY_VERIFY(RunJs(*W, "document.documentElement.classList.contains('theme-dark')").toBool());
    // Lightness runs from 0 to 255, so a value below 128 is in the dark half.
    QVERIFY(W->palette().color(QPalette::Window).lightness() < 128);
    TConfig(SettingsFilePath()).Write(keys::Theme, std::string("light"));
    W->ApplyTheme();
    QVERIFY(!W->DarkTheme());
    QTRY_VERIFY(!RunJs(*W, "document.documentElement.classList.contains('theme-dark')").toBool());

    // The editor offers the resend button only when asked to.
    TConfig C(SettingsFilePath());
    // Without OfferResend the button does not exist at all; it is not merely hidden.
    TfrmTextEditor Plain(C, nullptr);
    QVERIFY(!Plain.findChild<QPushButton*>("btnResend"));
    TfrmTextEditor Editor(C, nullptr);
    Editor.OfferResend();
    auto* Resend = Editor.findChild<QPushButton*>("btnResend");
    QVERIFY(Resend);
    QCOMPARE(Resend->text(), Q("수정 후 다시 보내기"));
    // exec() blocks in its own event loop, so the click is queued beforehand and carried out once
    // the dialog runs.
    QTimer::singleShot(0, Resend, [Resend] { Resend->click(); });
    QCOMPARE(Editor.exec(), int(QDialog::Accepted));
    // Resend() tells this way of accepting from an ordinary OK, as exec() returns Accepted here as
    // well.
    QVERIFY(Editor.Resend());
  }

  // "다시 생성" and the version switch clicked in the page, and the cost from the price table set
  // in the settings dialog.
  void regenerateFromThePageAndPricesFromTheSettings() {
    {
      TConfig C(SettingsFilePath());
      TfrmSetting D(C, nullptr);
      auto* Prices = D.findChild<QPlainTextEdit*>("edPrices");
      // A line of the wrong shape keeps the dialog open and the file as it was.
      Prices->setPlainText("ChatGPT gpt-5-nano 1 2\nClaude 3");
      // This dialog is used without a script, so the complaint is a real message box and the click
      // below does not return until it is closed. The timer has to be started first, to close it
      // from within.
      QTimer::singleShot(0, [] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) Box->accept();
      });
      QTest::mouseClick(D.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
      // The whole input was refused, including the first line, which was well formed.
      QVERIFY(C.Read(keys::PriceTable, std::string()).empty());
      Prices->setPlainText("ChatGPT gpt-5-nano 1 2\n\nClaude * 3 15");
      D.findChild<QDoubleSpinBox*>("spnWonPerDollar")->setValue(1400);
      QTest::mouseClick(D.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
      // The table is stored on one line: entries are joined with "; " and the blank line between
      // them is dropped.
      QCOMPARE(QString::fromStdString(C.Read(keys::PriceTable, std::string())),
               Q("ChatGPT gpt-5-nano 1 2; Claude * 3 15"));
      QCOMPARE(C.Read(keys::WonPerDollar, 0.0), 1400.0);
    }
    // Replies are handed out in the order they are queued: the first for the question, the second
    // for the repeated turn.
    FServer->Enqueue({200, R"({"choices":[{"message":{"content":"첫 답"}}],
                              "usage":{"prompt_tokens":1000,"completion_tokens":500}})"});
    FServer->Enqueue({200, R"({"choices":[{"message":{"content":"다시 만든 답"}}],
                              "usage":{"prompt_tokens":1000,"completion_tokens":500}})"});
    auto W = OpenWindow();
    Type(*W, Q("질문"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(Bubbles(*W), Q("U:질문|M:첫 답"), 10000);
    // With prices per million tokens, 1,000 tokens in at $1 and 500 out at $2 make 0.001 + 0.001 =
    // $0.002. At 1,400 won to the dollar that is 2.8 won.
    QTRY_COMPARE(RunJs(*W, "document.querySelector('.answer-info').textContent").toString(),
                 Q("ChatGPT · gpt-5-nano · 입력 1,000 / 출력 500 토큰 · 약 $0.002 (2.8원)"));
    // The conversation has a single answer so far, so its total equals that answer's own line.
    QTRY_COMPARE(RunJs(*W, "document.querySelector('.chat-usage').textContent").toString(),
                 Q("이 대화 합계: 입력 1,000 / 출력 500 토큰 · 약 $0.002 (2.8원)"));

    // The page's own link starts the turn again; the old answer steps back.
    auto Click = [&](const char* ASelector) {
      // Hovers the answer, then clicks within the same script. The selector goes between single
      // quotes, so it may contain double quotes but no single ones.
      RunJs(*W, QString("(() => { const w = document.querySelector('.ai-wrap');"
                        " w.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));"
                        " document.querySelector('%1').click(); })()")
                    .arg(ASelector));
    };
    // The link has to be there before it can be clicked; querySelector would return null and the
    // script would throw.
    QTRY_VERIFY(RunJs(*W, "!!document.querySelector('.ai-wrap .action-menu [aria-label=\"다시 "
                          "생성\"]')")
                    .toBool());
    Click(".ai-wrap .action-menu [aria-label=\"다시 생성\"]");
    QTRY_COMPARE_WITH_TIMEOUT(Bubbles(*W), Q("U:질문|M:다시 만든 답"), 10000);
    // The new text can be on the page before the turn has ended, so the button is waited for too
    // before the versions are touched.
    QTRY_COMPARE_WITH_TIMEOUT(SendButton(*W)->text(), Q("전송"), 10000);
    // Both answers are kept, and the newer one is shown as number two of two.
    QTRY_COMPARE(RunJs(*W, "document.querySelector('.versions-count').textContent").toString(),
                 Q("2/2"));
    Click(".versions-previous");
    QTRY_COMPARE(Bubbles(*W), Q("U:질문|M:첫 답"));
    // Switching changes the conversation itself and not just the page, so a following turn would
    // build on the answer that is shown.
    QCOMPARE(W->Controller().ChatHistory().back().Text, std::string("첫 답"));
    QTRY_COMPARE(RunJs(*W, "document.querySelector('.versions-count').textContent").toString(),
                 Q("1/2"));
  }

  // A long agent turn that ends while another window has the focus asks for attention with
  // its answer's first line; one that ends in the active window does not.
  void aLongTurnEndedInTheBackgroundAsksForAttention() {
    TConfig(SettingsFilePath()).Write(keys::Mode, 1);
    // The answer has two lines; only the first may appear in the request for attention.
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":"삼성전자 종가는 71,500원입니다.\n자세히는…"}}]})"});
    auto W = OpenWindow();
    // With a limit of zero each turn counts as long, so the test need not wait.
    W->Controller().SetLongTurn(std::chrono::milliseconds(0));
    QSignalSpy Asked(W.get(), &TfrmMain::AttentionAsked);
    // A second window takes the activation away from the main one, which is what "in the
    // background" means here.
    QWidget Elsewhere;
    Elsewhere.show();
    Elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Elsewhere));
    Type(*W, Q("종가?"));
    // The event goes straight to the button and does not activate its window, so the turn both
    // starts and ends in the background.
    QTest::mouseClick(SendButton(*W), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Asked.count(), 1, 10000);
    QCOMPARE(Asked.at(0).at(0).toString(), Q("삼성전자 종가는 71,500원입니다."));
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    Type(*W, Q("또?"));
    QTest::mouseClick(SendButton(*W), Qt::LeftButton);
    // Two questions and two answers. With the send button back as well, the second turn is really
    // over, and only then does an unchanged count prove that nothing was asked.
    QTRY_COMPARE_WITH_TIMEOUT(W->Controller().ChatHistory().size(), std::size_t(4), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(SendButton(*W)->text(), Q("전송"), 10000);
    QCOMPARE(Asked.count(), 1);
  }

  void agentTurnDrawsAChart() {
    TConfig(SettingsFilePath()).Write(keys::Mode, 1);
    // An agent turn takes two requests: the first reply asks for the tool, the second, sent after
    // the tool's result, ends the turn.
    FServer->Enqueue({200, ChartCallReply()});
    FServer->Enqueue({200, R"({"choices":[{"message":{"content":"차트를 그렸습니다."}}]})"});
    auto W = OpenWindow();
    Type(*W, QString::fromUtf8("차트 보여줘"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // The prompt, the tool call, its result and the final answer.
    QTRY_COMPARE_WITH_TIMEOUT(W->Controller().ChatHistory().size(), std::size_t(4), 10000);
    // The turn is over when the stop button is the send button again.
    QTRY_COMPARE_WITH_TIMEOUT(SendButton(*W)->text(), Q("전송"), 10000);
    QVERIFY(SendButton(*W)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(
        RunJs(*W, "document.querySelectorAll('.chart-container canvas').length").toInt(), 1, 10000);
    QCOMPARE(RunJs(*W, "document.querySelector('.chart-container strong').textContent").toString(),
             QString::fromUtf8("삼성전자 5일"));
    // Asks the chart library for the chart behind the canvas. Three points mean that the array
    // nested as text in the call was read in full.
    QCOMPARE(RunJs(*W,
                   "Chart.getChart(document.querySelector('.chart-container "
                   "canvas')).data.datasets[0].data.length")
                 .toInt(),
             3);
    QTRY_VERIFY(Bubbles(*W).endsWith(QString::fromUtf8("M:차트를 그렸습니다.")));
    QCOMPARE(RunJs(*W, "document.querySelectorAll('#loading-wrap').length").toInt(), 0);
    // The tool's line, drawn in the status style, says it is done once the tool has returned.
    QTRY_COMPARE(RunJs(*W,
                       "[...document.querySelectorAll('.status-msg')].map(m => "
                       "m.textContent).join('|')")
                     .toString(),
                 Q("🛠️ [차트] 완료"));
  }

  void keysOfTheInputBox() {
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":"ok"}}]})"});
    auto W = OpenWindow();
    auto* Memo = W->findChild<QPlainTextEdit*>("MemoInput");
    Type(*W, "a");
    QTest::keyClick(Memo, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(Memo, Qt::Key_Return, Qt::ControlModifier);
    Type(*W, "b");
    // Shift+Return and Ctrl+Return each add one line break, hence the empty line between a and b.
    QCOMPARE(Memo->toPlainText(), QString("a\n\nb"));
    // Neither of the two combinations may have sent anything.
    QCOMPARE(FServer->RequestCount(), std::size_t(0));

    Memo->setPlainText(" \n ");  // blanks only: nothing is sent, the text stays
    QTest::keyClick(Memo, Qt::Key_Return);
    QCOMPARE(Memo->toPlainText(), QString(" \n "));
    QVERIFY(W->Controller().ChatHistory().empty());

    // Disabling the button by hand is enough: Return follows the button's state, so the text stays
    // in the box.
    W->findChild<QPushButton*>("btnSend")->setEnabled(false);  // a reply pending
    Memo->setPlainText("x");
    QTest::keyClick(Memo, Qt::Key_Return);
    QCOMPARE(Memo->toPlainText(), QString("x"));
    QVERIFY(W->Controller().ChatHistory().empty());
  }

  void noReplyTakesThePromptBack() {
    // Overwrites the key that init stored, leaving the selected provider without one.
    TConfig(SettingsFilePath()).Write(keys::OpenAIKey, "");
    TConfig(SettingsFilePath()).Write(keys::ClaudeKey, "x");  // not a first start: no note
    auto W = OpenWindow();
    Type(*W, "hello");
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // The turn is over when the stop button is the send button again.
    QTRY_COMPARE_WITH_TIMEOUT(SendButton(*W)->text(), Q("전송"), 10000);
    QVERIFY(SendButton(*W)->isEnabled());
    // The prompt is removed from the conversation again, while its bubble stays on the page. No
    // request was made either, as the count below shows.
    QVERIFY(W->Controller().ChatHistory().empty());
    QTRY_COMPARE(Bubbles(*W), QString("U:hello"));
    QCOMPARE(RunJs(*W, "document.querySelectorAll('#loading-wrap').length").toInt(), 0);
    QCOMPARE(FServer->RequestCount(), std::size_t(0));
  }

  void closingWhileAReplyIsPending() {
    // Declared before the window, so it is destroyed after it and the connection stays open for as
    // long as the window exists.
    TSilentListener Silent;  // accepts and never answers
    setenv("KESTRILL_OPENAI_URL", Silent.BaseUrl().c_str(), 1);
    auto W = OpenWindow();
    Type(*W, "slow");
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // Gives the request time to get under way, so that there is something to cancel.
    QTest::qWait(300);
    QElapsedTimer T;
    T.start();
    W->close();
    W.reset();  // the running request is cancelled; nothing touches the destroyed window
    QVERIFY2(T.elapsed() < 3000, "closing waited for the provider");
    // Runs the event loop for a moment more, so that a late callback aimed at the destroyed window
    // would strike within this test.
    QTest::qWait(200);
  }

  void stopEndsTheRunningTurn_data() {
    QTest::addColumn<QString>("How");  // the stop button, or Escape with the focus on a widget
    QTest::newRow("stop button") << "";
    QTest::newRow("Escape in the page") << "ChatWebBrowser";
    QTest::newRow("Escape in the input box") << "MemoInput";
  }

  void stopEndsTheRunningTurn() {
    QFETCH(QString, How);
    TSilentListener Silent;  // the provider never answers
    setenv("KESTRILL_OPENAI_URL", Silent.BaseUrl().c_str(), 1);
    auto W = OpenWindow();
    auto* Memo = W->findChild<QPlainTextEdit*>("MemoInput");
    QPushButton* Send = SendButton(*W);
    Type(*W, Q("멈출 질문"));
    QTest::keyClick(Memo, Qt::Key_Return);
    // Checked at once: the turn begins while the key press is handled.
    QVERIFY(W->Controller().TurnRunning());
    QCOMPARE(Send->text(), Q("중지"));
    QVERIFY(Send->isEnabled());
    QTRY_COMPARE(RunJs(*W, "document.querySelectorAll('#loading-wrap').length").toInt(), 1);

    // Return does not send while the turn runs; the text waits in the box.
    Type(*W, "x");
    QTest::keyClick(Memo, Qt::Key_Return);
    QCOMPARE(Memo->toPlainText(), QString("x"));
    // Only the question that is under way; the refused Return added nothing.
    QCOMPARE(W->Controller().ChatHistory().size(), std::size_t(1));
    QCOMPARE(Send->text(), Q("중지"));

    if (How.isEmpty()) {
      QTest::mouseClick(Send, Qt::LeftButton);
    } else {
      FocusOn(*W, How);
      // FocusOn may have put the focus on an inner widget of the one it was given, so the key goes
      // to whichever widget holds it now.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    }
    // Stopping takes effect at once and does not wait for the provider, which will never answer.
    QVERIFY(!W->Controller().TurnRunning());
    QCOMPARE(Send->text(), Q("전송"));
    QVERIFY(Send->isEnabled());
    // The notice is a bubble on the page only. The saved file below has one message, the question.
    QTRY_COMPARE(Bubbles(*W), Q("U:멈출 질문|M:중지되었습니다."));
    QCOMPARE(RunJs(*W, "document.querySelectorAll('#loading-wrap').length").toInt(), 0);
    W->Controller().SettleWrites();  // the save after a turn is written in the background
    auto Saved = ReadJsonFile(W->Controller().ChatFileName());
    QVERIFY(Saved && Saved->is_array() && Saved->size() == 1);
    QCOMPARE(QString::fromStdString((*Saved)[0]["text"].get<std::string>()), Q("멈출 질문"));
    QCOMPARE(Memo->toPlainText(), QString("x"));
    QVERIFY(FDialogs.Messages.empty());

    // The button sends again.
    QTest::mouseClick(Send, Qt::LeftButton);
    // The question that was stopped stays in the conversation, and the "x" kept in the box is sent
    // as the second message.
    QCOMPARE(W->Controller().ChatHistory().size(), std::size_t(2));
    QCOMPARE(Send->text(), Q("중지"));
  }

  void destroyedWithoutClosingSavesTheChat() {
    TSilentListener Silent;
    setenv("KESTRILL_OPENAI_URL", Silent.BaseUrl().c_str(), 1);
    auto W = OpenWindow();
    Type(*W, Q("남길 질문"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    QVERIFY(W->Controller().TurnRunning());
    W.reset();  // no close event, as when the program is ended another way
    // Read straight from disk, as the window and its controller no longer exist. The chat has to
    // be listed in the catalogue as well as saved.
    auto Entries = CatalogueEntries();
    QCOMPARE(Entries.size(), std::size_t(1));
    auto Saved = ReadJsonFile(Entries[0].FileName);
    QVERIFY(Saved && Saved->is_array() && Saved->size() == 1);
    QCOMPARE(QString::fromStdString((*Saved)[0]["text"].get<std::string>()), Q("남길 질문"));
    // Saving happens without asking the user.
    QVERIFY(FDialogs.Questions.empty());
  }

  void copyTakesThePageSelection() {
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":"복사할 **답**입니다."}}]})"});
    auto W = OpenWindow();
    Type(*W, Q("질문"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(Bubbles(*W), Q("U:질문|M:복사할 답입니다."), 10000);
    // A known old text, so the check at the end can only pass if the copy really took place.
    QGuiApplication::clipboard()->setText("before");
    // Selects the answer's paragraph as a user would by dragging. The closing 0 gives the script a
    // plain number as its result.
    RunJs(*W,
          "const r = document.createRange();"
          "r.selectNodeContents(document.querySelector('.ai-msg p'));"
          "getSelection().removeAllRanges(); getSelection().addRange(r); 0");
    FocusOn(*W, "ChatWebBrowser");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    // The selection is copied as rendered text, so the bold marks are not part of it.
    QTRY_COMPARE(QGuiApplication::clipboard()->text().trimmed(), Q("복사할 답입니다."));
  }

  void linksOpenOutsideAndThePageStays_data() {
    QTest::addColumn<QString>("Reply");
    QTest::addColumn<QString>("Script");  // "click SELECTOR" is a mouse click, else a script
    QTest::addColumn<QUrl>("Opened");
    const QString ClickReplyLink = "click .ai-msg a";
    QTest::newRow("web link in a reply") << "[공시](https://example.com/dart?no=1) 참고"
                                         << ClickReplyLink << QUrl("https://example.com/dart?no=1");
    QTest::newRow("mail link in a reply")
        << "[문의](mailto:ir@example.com)" << ClickReplyLink << QUrl("mailto:ir@example.com");
    // Built by a script instead of a reply: the link asks for a new window, which must not open
    // inside the program.
    QTest::newRow("link to a new window")
        << "답"
        << "const a = document.createElement('a'); a.href = 'https://example.com/new';"
           "a.target = '_blank'; document.body.appendChild(a); a.click(); 0"
        << QUrl("https://example.com/new");
    // A file is never opened from the page; the web address after it shows the file's turn
    // has been handled.
    QTest::newRow("script to another file")
        << "답"
        << "location.href = 'file:///tmp/other.html';"
           "setTimeout(() => { location.href = 'https://example.com/after'; }, 100); 0"
        << QUrl("https://example.com/after");
  }

  void linksOpenOutsideAndThePageStays() {
    QFETCH(QString, Reply);
    QFETCH(QString, Script);
    QFETCH(QUrl, Opened);
    TJson Body = {{"choices", TJson::array({{{"message", {{"content", Reply.toStdString()}}}}})}};
    FServer->SetDefault({200, Body.dump()});
    auto W = OpenWindow();
    auto* View = W->findChild<TChatWebView*>("ChatWebBrowser");
    // Kept to prove at the end that the view never left its page.
    const QUrl ChatPage = View->url();
    Type(*W, Q("자료?"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(W->Controller().ChatHistory().size(), std::size_t(2), 10000);
    QTRY_VERIFY(Bubbles(*W).startsWith("U:"));
    // Taken after the answer is drawn, so any later change to the conversation on the page would
    // show.
    const QString Shown = Bubbles(*W);
    QSignalSpy Loads(View, &TChatWebView::DidFinishLoad);

    // Takes over the schemes, so that no browser, mail program or file viewer is started by the
    // tests. "file" is included to catch a file that should not be opened.
    TUrlRecorder Opener;
    for (const char* Scheme : {"https", "mailto", "file"})
      QDesktopServices::setUrlHandler(Scheme, &Opener, "Open");
    // A row that starts with "click " holds a selector after those six characters; any other row
    // is a script.
    if (Script.startsWith("click "))
      ClickInPage(*W, Script.mid(6));
    else
      RunJs(*W, Script);
    // The lambda confines a timeout: the handlers are removed in every case, before Opener goes
    // out of scope. Otherwise Qt would still refer to the destroyed recorder.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(Opener.Urls.size(), 1, 5000); }();
    for (const char* Scheme : {"https", "mailto", "file"})
      QDesktopServices::unsetUrlHandler(Scheme);
    // The whole list is compared. In the row with the file, an opened file would appear as an
    // extra entry before the web address.
    QCOMPARE(Opener.Urls, QList<QUrl>({Opened}));
    QCOMPARE(View->url(), ChatPage);
    QCOMPARE(Bubbles(*W), Shown);
    QCOMPARE(Loads.count(), 0);
  }

  void chatPageLoadsFromAFolderNamedWithHashAndPercent() {
    // In a URL, # starts the fragment and % an escape. A path put into an address without encoding
    // would be cut off at "/a".
    const std::string Folder = MakeTempFolder() + "/a#b%c";
    std::filesystem::create_directories(Folder);
    // Must be in place before the window opens, because the page is loaded from a folder below the
    // temporary one.
    TEnvOverride Tmp("TMPDIR", Folder);
    auto W = OpenWindow();  // the send button comes on once the page has loaded
    const QString Page = W->findChild<TChatWebView*>("ChatWebBrowser")->url().toLocalFile();
    QVERIFY2(Page.startsWith(QString::fromStdString(Folder) + "/"), qPrintable(Page));
    // The address could be right and the page still be empty; a function defined by the page's
    // scripts shows that it has loaded.
    QCOMPARE(RunJs(*W, "typeof appendChat").toString(), QString("function"));
  }

  void layoutIsSavedAndRestored() {
    {
      // The inner block destroys the first window, so the second one can only learn the layout
      // from the settings file.
      auto W = OpenWindow();
      QCOMPARE(W->findChild<QComboBox*>("cbxModels")->currentIndex(), 1);
      QCOMPARE(W->findChild<QComboBox*>("cbxMode")->currentIndex(), 0);
      W->move(120, 40);
      W->resize(1000, 600);
      W->findChild<QComboBox*>("cbxModels")->setCurrentIndex(3);
      // Closing is what writes the layout.
      W->close();
    }
    TConfig C(SettingsFilePath());
    // The defaults used here, 0 and false, differ from the expected values, so a key that was not
    // written cannot pass.
    QCOMPARE(C.Read(keys::Width, 0), 1000);
    QCOMPARE(C.Read(keys::Height, 0), 600);
    QCOMPARE(C.Read(keys::Selected, 0), 3);
    QVERIFY(C.Read(keys::LeftLayoutWidth, 0.0) > 0);
    QVERIFY(C.Read(keys::Sidebar, false));
    auto W = OpenWindow();
    QCOMPARE(W->size(), QSize(1000, 600));
    QCOMPARE(W->findChild<QComboBox*>("cbxModels")->currentIndex(), 3);
  }

  void newChatStartsEmptyWithTheTime() {
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":"ok"}}]})"});
    auto W = OpenWindow();
    Type(*W, "one");
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(W->Controller().ChatHistory().size(), std::size_t(2), 10000);
    QTest::mouseClick(W->findChild<QPushButton*>("sbNewChat"), Qt::LeftButton);
    QVERIFY(W->Controller().ChatHistory().empty());
    // The title holds the current time, so only its shape can be checked: month-day, hour:minute,
    // then the fixed words.
    QVERIFY(QRegularExpression(QString::fromUtf8("^\\d\\d-\\d\\d \\d\\d:\\d\\d 의 대화$"))
                .match(W->findChild<QLabel*>("lbChatTitle")->text())
                .hasMatch());
    // The page is made ready for the new chat first; only then does an empty result mean an empty
    // conversation.
    QTRY_VERIFY_WITH_TIMEOUT(W->findChild<QPushButton*>("btnSend")->isEnabled(), 10000);
    QTRY_COMPARE(Bubbles(*W), QString());
  }

  void chatUiLinksAreReportedAndThePageStays() {
    auto W = OpenWindow();
    auto* View = W->findChild<TChatWebView*>("ChatWebBrowser");
    QSignalSpy Links(View, &TChatWebView::ShouldStartLoadWithRequest);
    QSignalSpy Loads(View, &TChatWebView::DidFinishLoad);
    // Adds a user bubble directly in the page, so the controller knows nothing of this message.
    // That keeps the test to the link alone.
    RunJs(*W, "appendChat(true, 'ID-1', 'hi'); 0");
    RunJs(*W, "document.querySelector('span[title=\"삭제\"]').click(); 0");
    QTRY_COMPARE_WITH_TIMEOUT(Links.count(), 1, 5000);
    QCOMPARE(Links.at(0).at(0).toString(), QString("chatui://delete/ID-1"));
    // The next checks are that nothing happened, so a wrong navigation gets time to show itself
    // first.
    QTest::qWait(300);
    QCOMPARE(Bubbles(*W), QString("U:hi"));
    QCOMPARE(Loads.count(), 0);  // the cancelled navigation is not a page load
  }

  void sidebarListsTheCatalogue_data() {
    // 0 stands for a settings file without the key, in which case the items use 12 points.
    QTest::addColumn<double>("FontSetting");
    QTest::addColumn<double>("ItemFont");
    QTest::newRow("default") << 0.0 << 12.0;
    QTest::newRow("FontSize set") << 15.0 << 15.0;
  }

  void sidebarListsTheCatalogue() {
    QFETCH(double, FontSetting);
    QFETCH(double, ItemFont);
    if (FontSetting > 0) TConfig(SettingsFilePath()).Write(keys::FontSize, FontSetting);
    auto [Old, New] = WriteTwoChats();
    auto W = OpenWindow();
    // Newest first, the reverse of the order in the catalogue file.
    QCOMPARE(ItemTexts(*W), QStringList({Q("오늘 대화"), Q("지난주 대화")}));
    QCOMPARE(List(*W)->item(0)->data(Qt::UserRole).toString(), QString::fromStdString(New));
    QCOMPARE(List(*W)->item(1)->font().pointSizeF(), ItemFont);

    ClickItem(*W, 1);
    QCOMPARE(W->findChild<QLabel*>("lbChatTitle")->text(), Q("지난주 대화"));
    QTRY_COMPARE(Bubbles(*W), Q("U:지난주 질문|M:지난주 답"));
    QCOMPARE(W->Controller().ChatFileName(), Old);
    QVERIFY(FDialogs.Messages.empty());
  }

  void aChatbotTurnIsSavedAndListed() {
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":"새 답입니다."}}]})"});
    const std::string Old = WriteChat("old", {{"user", "지난 질문"}, {"model", "지난 답"}});
    WriteCatalogue({{Old, "지난 대화", "20250101090000"}});
    std::string Saved;
    {
      auto W = OpenWindow();
      Type(*W, Q("새 질문"));
      QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
      // A new chat takes its title from the first question and goes to the top of the list.
      QTRY_COMPARE_WITH_TIMEOUT(ItemTexts(*W), QStringList({Q("새 질문"), Q("지난 대화")}), 10000);
      auto Entries = CatalogueEntries();
      QCOMPARE(Entries.size(), std::size_t(2));
      // The new entry is at the end of the file although the sidebar shows it first.
      QCOMPARE(QString::fromStdString(Entries[1].Title), Q("새 질문"));
      Saved = Entries[1].FileName;
      QVERIFY(std::filesystem::exists(Saved));
      // The chat goes on in its file, and the sidebar shows which one it is.
      QCOMPARE(W->Controller().ChatFileName(), Saved);
      // value(0) gives null when nothing is selected, so the comparison fails instead of reading
      // past an empty list.
      QCOMPARE(List(*W)->selectedItems().value(0), List(*W)->item(0));
      W->close();
    }
    // A second window on the same home: what it lists was read from disk.
    auto W = OpenWindow();
    QCOMPARE(ItemTexts(*W), QStringList({Q("새 질문"), Q("지난 대화")}));
    ClickItem(*W, 1);
    QTRY_COMPARE(Bubbles(*W), Q("U:지난 질문|M:지난 답"));
    ClickItem(*W, 0);
    QTRY_COMPARE(Bubbles(*W), Q("U:새 질문|M:새 답입니다."));
    QCOMPARE(W->Controller().ChatFileName(), Saved);
  }

  void chatItemMenuRenamesAndOpens() {
    auto [Old, New] = WriteTwoChats();
    auto W = OpenWindow();
    auto* Btn = W->findChild<QPushButton*>("ActionBtn");
    QVERIFY(!Btn->isVisible());
    // A click on the button must not take the keyboard focus from where the user was typing.
    QCOMPARE(Btn->focusPolicy(), Qt::NoFocus);
    QMenu* Menu = OpenItemMenu(*W, 1);
    QStringList Texts;
    for (QAction* A : Menu->actions()) Texts << A->text();
    // The separator appears among the actions as an entry with empty text.
    QCOMPARE(Texts,
             QStringList({Q("다시 실행"), Q("제목 편집"), Q("삭제"), "", Q("채팅 파일 열기"), Q("내보내기")}));
    QVERIFY(Menu->actions()[3]->isSeparator() && !Menu->actions()[3]->isEnabled());
    // The menu opens directly under the button, with their left edges in line.
    QCOMPARE(Menu->pos(), Btn->mapToGlobal(QPoint(0, Btn->height())));

    // Consumed by the title editor that the next click opens; the scripted text stands for what
    // the user would type.
    FDialogs.Edits.push_back("이름 바꾼 대화");
    ClickMenuItem(Menu, "MenuItemEdit");
    QCOMPARE(ItemTexts(*W), QStringList({Q("오늘 대화"), Q("이름 바꾼 대화")}));
    QVERIFY(!Btn->isVisible());
    auto Entries = CatalogueEntries();
    QCOMPARE(Entries.size(), std::size_t(2));
    // Found by path, not by position: renaming may change the order, but never the file.
    auto Renamed = std::find_if(Entries.begin(), Entries.end(),
                                [&](const TChatFile& E) { return E.FileName == Old; });
    QVERIFY(Renamed != Entries.end());
    QCOMPARE(QString::fromStdString(Renamed->Title), Q("이름 바꾼 대화"));

    // Records what would be opened, so no real program starts for the chat file.
    TUrlRecorder Opener;
    QDesktopServices::setUrlHandler("file", &Opener, "Open");
    ClickMenuItem(OpenItemMenu(*W, 0), "MenuItemOpen");
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(Opener.Urls, QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(New))}));

    // Off the items, the button goes.
    QTest::mouseMove(List(*W)->viewport(), QPoint(5, List(*W)->viewport()->height() - 5));
    QTRY_VERIFY(!Btn->isVisible());
    QVERIFY(FDialogs.Messages.empty());
  }

  void deleteKeyRemovesTheSelectedChat() {
    auto [Old, New] = WriteTwoChats();
    auto W = OpenWindow();
    QListWidget* L = List(*W);
    L->setFocus();
    // Nothing is selected yet, so the key leads to a message and not to a question.
    QTest::keyClick(L, Qt::Key_Delete);
    QCOMPARE(FDialogs.Messages, std::vector<std::string>{"선택된 채팅 파일이 없습니다."});
    QVERIFY(FDialogs.Questions.empty());

    ClickItem(*W, 1);
    QCOMPARE(W->Controller().ChatFileName(), Old);
    // Taken in this order by the two key presses below: first No, then Yes.
    FDialogs.Answers = {false, true};
    QTest::keyClick(L, Qt::Key_Delete);  // No: everything stays
    QCOMPARE(FDialogs.Questions,
             std::vector<std::string>{"다음 채팅 파일을 삭제하시겠습니까?\r\n[지난주 대화]"});
    QCOMPARE(ItemTexts(*W).size(), 2);
    QVERIFY(std::filesystem::exists(Old));

    QTest::keyClick(L, Qt::Key_Delete);  // Yes
    QCOMPARE(ItemTexts(*W), QStringList({Q("오늘 대화")}));
    QVERIFY(!std::filesystem::exists(Old));
    auto Entries = CatalogueEntries();
    QCOMPARE(Entries.size(), std::size_t(1));
    QCOMPARE(Entries[0].FileName, New);
    // The open chat was the deleted one: a new chat takes its place.
    QCOMPARE(W->Controller().ChatFileState(), cfsNew);
    QVERIFY(W->Controller().ChatHistory().empty());
    // Still only the message from the start; deleting adds none when it succeeds.
    QCOMPARE(FDialogs.Messages.size(), std::size_t(1));
  }

  void shortcutsWorkWhereverTheFocusIs_data() {
    QTest::addColumn<QString>("FocusOn");
    QTest::newRow("page") << "ChatWebBrowser";
    QTest::newRow("input box") << "MemoInput";
  }

  void shortcutsWorkWhereverTheFocusIs() {
    // The fetched variable hides the helper of the same name within this test, so activation and
    // focus are done step by step below.
    QFETCH(QString, FocusOn);
    auto [Old, New] = WriteTwoChats();
    const std::string Prompt = FHome + "/prompt.md";
    WriteTestFile(Prompt, "파일에서 온 프롬프트");
    auto W = OpenWindow();
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W.get()));
    ClickItem(*W, 0);
    QTRY_COMPARE(Bubbles(*W), Q("U:오늘 질문|M:오늘 답"));
    // Marked as changed by hand, so that the state going back to cfsOpen shows that Ctrl+S saved.
    W->Controller().SetChatFileState(cfsModified);
    auto* Target = W->findChild<QWidget*>(FocusOn);
    Target->setFocus();
    QTRY_VERIFY(Target->hasFocus());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(W->Controller().ChatFileState(), cfsOpen);

    // Has to exist before the shortcut is pressed: the key press returns only after the dialog has
    // closed, and by then the answer must have been given.
    TFileDialogAnswer Dialog(QString::fromStdString(Prompt));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(Dialog.Name, QString("OpenDialog1"));
    QCOMPARE(Dialog.Filters, QStringList({"Text File (*.txt *.md)"}));
    QCOMPARE(Dialog.Directory, QDir(QCoreApplication::applicationDirPath()).absolutePath());
    QCOMPARE(W->findChild<QPlainTextEdit*>("MemoInput")->toPlainText(), Q("파일에서 온 프롬프트"));
    // A prompt from a file starts a new chat, so the one opened before is no longer the current
    // one.
    QCOMPARE(W->Controller().ChatFileState(), cfsNew);
    QVERIFY(W->Controller().ChatHistory().empty());
  }

  void attachmentPreview_data() {
    QTest::addColumn<QString>("FileName");
    QTest::addColumn<QString>("Shown");  // image, file, or none (refused)
    QTest::newRow("image, extension in capitals") << "photo.JPG"
                                                  << "image";
    QTest::newRow("document") << "report.pdf"
                              << "file";
    QTest::newRow("outside the filter") << "notes.md"
                                        << "file";
    QTest::newRow("image that does not decode") << "broken.png"
                                                << "none";
    QTest::newRow("binary file that is not text") << "data.bin"
                                                  << "none";
  }

  void attachmentPreview() {
    QFETCH(QString, FileName);
    QFETCH(QString, Shown);
    const QString Path = QString::fromStdString(FHome) + "/" + FileName;
    // A real JPEG under a name in capitals: the extension has to be recognised whatever its case.
    if (FileName == "photo.JPG") {
      QImage Image(120, 60, QImage::Format_RGB32);
      Image.fill(Qt::darkCyan);
      QVERIFY(Image.save(Path, "JPG"));
    } else if (FileName == "data.bin") {
      WriteTestFile(Path.toStdString(), std::string("\x7f" "ELF\x02\x01\x01\0\0\0\x03\0>\0", 16));
    } else {
      // The same text serves for three names. For report.pdf and notes.md it is accepted as a
      // file, while broken.png fails because its content is no image.
      WriteTestFile(Path.toStdString(), "%PDF-1.4 or not an image at all");
    }
    auto W = OpenWindow();
    auto* Preview = W->findChild<QWidget*>("LayoutPreview");
    auto* Bottom = W->findChild<QWidget*>("LayoutBottom");
    auto* Image = W->findChild<QLabel*>("ImagePreview");
    auto* Box = W->findChild<QWidget*>("FileBoxPreview");
    auto* Attach = W->findChild<QToolButton*>("sbAttach");
    QVERIFY(Attach->isEnabled());
    W->AttachFile(Path);
    if (Shown == "none") {
      QCOMPARE(FDialogs.Messages.size(), std::size_t{1});
      // rfind with position 0 tests whether the message starts with the text; the second message
      // may go on after the file name.
      QVERIFY(FDialogs.Messages[0] == "이미지를 열 수 없습니다: broken.png" ||
              FDialogs.Messages[0].rfind("이 파일은 첨부할 수 없습니다: data.bin", 0) == 0);
      QVERIFY(W->Controller().AttachedFilePath().empty());
      QVERIFY(!Preview->isVisible());
      QCOMPARE(Attach->text(), QString());
      return;
    }
    QCOMPARE(QString::fromStdString(W->Controller().AttachedFilePath()), Path);
    QVERIFY(Preview->isVisible());
    // The layout settles through the event loop, so the height is waited for. With a preview the
    // lower area is 160 high, without one 80.
    QTRY_COMPARE(Bottom->height(), 160);
    QCOMPARE(Attach->text(), Q("✓"));
    QCOMPARE(Attach->palette().color(QPalette::ButtonText), QColor("#32CD32"));
    QCOMPARE(Image->isVisible(), Shown == "image");
    QCOMPARE(Box->isVisible(), Shown == "file");
    // The picture keeps its proportions: 120 by 60 brought down to a width of 70 gives a height of
    // 60 * 70 / 120 = 35.
    if (Shown == "image")
      QCOMPARE(Image->pixmap().size(), QSize(70, 35));
    else
      QCOMPARE(W->findChild<QLabel*>("TextFileName")->text(), Q("📄 ") + FileName);

    // Removing the attachment must undo everything that attaching did: the path, the preview, the
    // height and the colour of the button.
    QTest::mouseClick(W->findChild<QToolButton*>("btnRemoveAttach"), Qt::LeftButton);
    QVERIFY(W->Controller().AttachedFilePath().empty());
    QVERIFY(!Preview->isVisible());
    QTRY_COMPARE(Bottom->height(), 80);
    QCOMPARE(Attach->palette().color(QPalette::ButtonText), QColor("#808080"));
    QVERIFY(FDialogs.Messages.empty());
  }

  void attachedImageGoesWithTheNextPrompt() {
    FServer->SetDefault({200, R"({"choices":[{"message":{"content":"파란 사진입니다."}}]})"});
    const QString Path = QString::fromStdString(FHome) + "/photo.png";
    QImage Image(8, 8, QImage::Format_RGB32);
    Image.fill(Qt::blue);
    QVERIFY(Image.save(Path, "PNG"));
    auto W = OpenWindow();
    W->AttachFile(Path);
    Type(*W, Q("무슨 사진?"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // The preview goes as soon as the prompt is sent, not when the reply arrives, so the same file
    // cannot go out twice.
    QVERIFY(!W->findChild<QWidget*>("LayoutPreview")->isVisible());
    QVERIFY(W->Controller().AttachedFilePath().empty());
    QTRY_COMPARE_WITH_TIMEOUT(W->Controller().ChatHistory().size(), std::size_t(2), 10000);
    QCOMPARE(QString::fromStdString(W->Controller().ChatHistory()[0].AttachedFilePath), Path);
    auto Body = ParseJson(FServer->LastRequest().Body);
    QVERIFY(Body);
    // The expected address is built from the file's bytes on disk, so the image must be sent
    // exactly as it is, without being encoded anew.
    const QByteArray Png = QByteArray::fromStdString(ReadFileBytes(Path.toStdString()).value());
    // With an attachment the content is a list: the part at index 1 holds the image as a data
    // address.
    QCOMPARE(QString::fromStdString(
                 (*Body)["messages"][0]["content"][1]["image_url"]["url"].get<std::string>()),
             "data:image/png;base64," + QString::fromLatin1(Png.toBase64()));
    QTRY_COMPARE(RunJs(*W, "document.querySelectorAll('.row-user .img-bubble img').length").toInt(),
                 1);
  }

  void pageDeleteLinkRemovesTheMessage() {
    // WriteChat numbers the messages, so the question is "chat-0" and the answer "chat-1", the id
    // used in the links below.
    const std::string File = WriteChat("chat", {{"user", "질문"}, {"model", "답"}});
    WriteCatalogue({{File, "대화", "20250101090000"}});
    auto W = OpenWindow();
    ClickItem(*W, 0);
    QTRY_COMPARE(Bubbles(*W), Q("U:질문|M:답"));
    // One answer for each of the two requests: the first is refused, the second confirmed.
    FDialogs.Answers = {false, true};
    RunJs(*W, "location.href = 'chatui://delete/chat-1'; 0");
    // The navigation reaches the program through the event loop, so the question is waited for.
    // After the refusal both bubbles must still be there.
    QTRY_COMPARE(FDialogs.Questions.size(), std::size_t(1));
    QCOMPARE(FDialogs.Questions[0], std::string("이 메시지를 대화 기록에서 삭제하시겠습니까?"));
    QCOMPARE(Bubbles(*W), Q("U:질문|M:답"));

    RunJs(*W, "location.href = 'chatui://delete/chat-1'; 0");
    QTRY_COMPARE(Bubbles(*W), Q("U:질문"));
    W->Controller().SettleWrites();  // the save after a turn is written in the background
    auto Saved = ReadJsonFile(File);
    QVERIFY(Saved && Saved->is_array());
    QCOMPARE(Saved->size(), std::size_t(1));
    QCOMPARE(QString::fromStdString((*Saved)[0]["msgId"].get<std::string>()), QString("chat-0"));
  }

  void settingsDialog() {
    const std::string Path = SettingsFilePath();
    TConfig C(Path);
    C.Write(keys::OllamaModel, "gemma4:e2b");
    C.Write(keys::GeminiModel, "gemini-by-hand");
    {
      TfrmSetting D(C, nullptr);
      // The stored name is found among the entries of the box, at index 7.
      QCOMPARE(D.findChild<QComboBox*>("cbxOllamaModel")->currentIndex(), 7);
      // Names that are not entries (a default or one typed by hand) are shown and kept.
      QCOMPARE(D.findChild<QComboBox*>("cbxChatGPTModel")->currentText(), QString("gpt-5-nano"));
      QCOMPARE(D.findChild<QComboBox*>("cbxClaudeModel")->currentText(),
               QString("claude-sonnet-4-6"));
      QCOMPARE(D.findChild<QComboBox*>("cbxGeminiModel")->currentText(), QString("gemini-by-hand"));
      // Changed and then cancelled: the new value must not turn up anywhere in the file.
      D.findChild<QLineEdit*>("edGeminiKey")->setText("changed");
      QTest::mouseClick(D.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    }
    const std::string Before = ReadFileBytes(Path).value();
    QVERIFY(Before.find("changed") == std::string::npos);
    {
      TfrmSetting D(C, nullptr);
      // Only one field is touched; the other settings must come through OK unchanged.
      D.findChild<QLineEdit*>("edKRXKey")->setText("krx-1");
      QTest::mouseClick(D.findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    }
    // The default "?" would show up if the key were missing, which tells an absent key from one
    // stored empty.
    QCOMPARE(QString::fromStdString(C.Read(keys::OpenAIModel, "?")), QString("gpt-5-nano"));
    QCOMPARE(QString::fromStdString(C.Read(keys::ClaudeModel, "?")),
             QString("claude-sonnet-4-6"));
    QCOMPARE(QString::fromStdString(C.Read(keys::GeminiModel, "?")), QString("gemini-by-hand"));
    QCOMPARE(QString::fromStdString(C.Read(keys::KRXKey, "?")), QString("krx-1"));
    QCOMPARE(QString::fromStdString(C.Read(keys::DARTKey, "?")), QString(""));  // written, empty
    // Read with the default true, so false can only come from the file.
    QCOMPARE(C.Read(keys::UseDaishin, true), false);
    // All fourteen keys are in the file now, changed or not.
    const std::string After = ReadFileBytes(Path).value();
    for (const char* Key :
         {"GeminiKey=", "GeminiModel=", "OpenAIKey=", "OpenAIModel=", "ClaudeKey=", "ClaudeModel=",
          "DeepseekKey=", "DeepseekModel=", "OllamaURL=", "OllamaModel=", "WebSearchKey=",
          "DARTKey=", "KRXKey=", "UseDaishin="})
      QVERIFY2(After.find(Key) != std::string::npos, Key);
  }

  void agentChartSurvivesReopenAndEdit() {
    TConfig(SettingsFilePath()).Write(keys::Mode, 1);
    FServer->Enqueue({200, ChartCallReply()});
    FServer->Enqueue({200, R"({"choices":[{"message":{"content":"차트를 그렸습니다."}}]})"});
    auto W = OpenWindow();
    Type(*W, Q("차트 보여줘"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // Waiting for the send button makes sure the whole turn is over before the chat is left.
    QTRY_COMPARE_WITH_TIMEOUT(SendButton(*W)->text(), Q("전송"), 10000);
    QTRY_COMPARE(Count(*W, ".chart-container canvas"), 1);

    // Another chat, then this one again from the sidebar: the chart and the sources are back,
    // and the conversation holds the tool call and its result.
    QTest::mouseClick(W->findChild<QWidget*>("sbNewChat"), Qt::LeftButton);
    QTRY_VERIFY(SendButton(*W)->isEnabled());
    QTRY_COMPARE(List(*W)->count(), 1);
    ClickItem(*W, 0);
    // Four messages but two bubbles: the tool call and its result do not become bubbles when a
    // chat is opened from its file.
    QTRY_COMPARE(Bubbles(*W), Q("U:차트 보여줘|M:차트를 그렸습니다."));
    QTRY_COMPARE(Count(*W, ".chart-container canvas"), 1);
    QCOMPARE(Count(*W, ".sources"), 1);
    QCOMPARE(W->Controller().ChatHistory().size(), std::size_t(4));

    // Edited from the page: the page is drawn again, chart included, and the file keeps it all.
    FDialogs.Edits.push_back(std::string("차트를 다시 보여줘"));
    RunJs(*W, QString("location.href = 'chatui://edit/%1'; 0")
                  .arg(QString::fromStdString(W->Controller().ChatHistory()[0].MsgID)));
    QTRY_COMPARE(Bubbles(*W), Q("U:차트를 다시 보여줘|M:차트를 그렸습니다."));
    QTRY_COMPARE(Count(*W, ".chart-container canvas"), 1);
    W->Controller().SettleWrites();  // the save after a turn is written in the background
    auto Saved = ReadJsonFile(W->Controller().ChatFileName());
    QVERIFY(Saved && Saved->is_array());
    // Editing changes one text and must not drop the tool's messages, which the chart is drawn
    // from.
    QCOMPARE(Saved->size(), std::size_t(4));
    QCOMPARE(QString::fromStdString((*Saved)[1]["toolname"].get<std::string>()),
             QString("draw_stock_chart"));
  }

  void editingWhileTheReplyArrives() {
    // The real editor is open when the reply lands; both survive.
    TScriptedServer Late(
        LateJsonResponse(R"({"choices":[{"message":{"content":"늦은 답"}}]})",
                         std::chrono::milliseconds(2000)),
        std::chrono::milliseconds(5000));
    setenv("KESTRILL_OPENAI_URL", Late.BaseUrl().c_str(), 1);
    auto W = OpenWindow();
    // Without a script the window opens its real editor, which blocks in its own event loop. From
    // here on the timer below has to close it.
    W->SetDialogScript(nullptr);
    Type(*W, Q("질문"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    QVERIFY(W->Controller().TurnRunning());
    // The second flag keeps the test honest: without it, an editor that opened only after the
    // reply would pass too.
    bool Answered = false, OpenedDuringTurn = false;
    QTimer Poll;
    Poll.setInterval(50);
    // Fires inside the editor's event loop. It leaves the editor alone until the turn has ended,
    // then changes the text and presses OK. The reply is held back for two seconds, which leaves
    // time for the editor to open first.
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      auto* Editor = qobject_cast<TfrmTextEditor*>(QApplication::activeModalWidget());
      if (Editor && W->Controller().TurnRunning()) OpenedDuringTurn = true;
      if (!Editor || W->Controller().TurnRunning()) return;  // waits for the reply to land
      Editor->findChild<QPlainTextEdit*>("memoText")->setPlainText(Q("고친 질문"));
      QTest::mouseClick(Editor->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
      Answered = true;
      Poll.stop();
    });
    Poll.start();
    RunJs(*W, QString("location.href = 'chatui://edit/%1'; 0")
                  .arg(QString::fromStdString(W->Controller().ChatHistory()[0].MsgID)));
    QTRY_VERIFY_WITH_TIMEOUT(Answered, 10000);
    QVERIFY(OpenedDuringTurn);
    // Both have to survive: the edit made in the dialog and the answer that joined the
    // conversation behind it.
    QTRY_COMPARE(Bubbles(*W), Q("U:고친 질문|M:늦은 답"));
    QCOMPARE(W->Controller().ChatHistory().size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(W->Controller().ChatHistory()[0].Text), Q("고친 질문"));
    W->Controller().SettleWrites();  // the save after a turn is written in the background
    auto Saved = ReadJsonFile(W->Controller().ChatFileName());
    QVERIFY(Saved && Saved->size() == 2);
    W->SetDialogScript(&FDialogs);
  }

  void stopKeepsThePartOfTheReplyShown() {
    TConfig(SettingsFilePath()).Write(keys::Stream, true);
    TScriptedServer Held(
        {{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
          "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"삼성전자는\"}}]}\n\n",
          std::chrono::milliseconds(0)}},
        std::chrono::milliseconds(20000));
    setenv("KESTRILL_OPENAI_URL", Held.BaseUrl().c_str(), 1);
    auto W = OpenWindow();
    Type(*W, Q("질문"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // Stopping makes sense here only once a part of the reply is on the page, which this element
    // shows.
    QTRY_COMPARE_WITH_TIMEOUT(Count(*W, "#live-reply"), 1, 10000);
    QTest::mouseClick(SendButton(*W), Qt::LeftButton);
    // The partial answer becomes an ordinary bubble, followed by the notice. The saved file has
    // two messages, so the notice is not among them.
    QTRY_COMPARE(Bubbles(*W), Q("U:질문|M:삼성전자는|M:중지되었습니다."));
    QCOMPARE(Count(*W, "#live-reply"), 0);
    W->Controller().SettleWrites();  // the save after a turn is written in the background
    auto Saved = ReadJsonFile(W->Controller().ChatFileName());
    QVERIFY(Saved && Saved->size() == 2);
    QCOMPARE(QString::fromStdString((*Saved)[1]["text"].get<std::string>()), Q("삼성전자는"));
  }

  void closingDuringAnAgentTurnSavesWhatArrives() {
    TConfig(SettingsFilePath()).Write(keys::Mode, 1);
    TScriptedServer Late(
        LateJsonResponse(R"({"choices":[{"message":{"content":"닫는 중에 온 답"}}]})",
                         std::chrono::milliseconds(400)),
        std::chrono::milliseconds(5000));
    setenv("KESTRILL_OPENAI_URL", Late.BaseUrl().c_str(), 1);
    auto W = OpenWindow();
    Type(*W, Q("닫기 전 질문"));
    QTest::keyClick(W->findChild<QPlainTextEdit*>("MemoInput"), Qt::Key_Return);
    // The request must have reached the server before the window closes; otherwise there would be
    // no answer to save.
    QTRY_COMPARE(Late.Connections(), 1);
    W->close();
    W.reset();
    std::vector<std::string> Chats;
    // The window is gone and cannot name its file, so the data folder is searched for the only
    // chat in it.
    for (const auto& E : std::filesystem::directory_iterator(DataFolder()))
      if (E.path().extension() == ".json" && E.path().filename() != "ChatFileList.json" &&
          !E.path().string().ends_with(".meta.json"))  // answers' side files are no chats
        Chats.push_back(E.path().string());
    QCOMPARE(Chats.size(), std::size_t(1));
    auto Saved = ReadJsonFile(Chats[0]);
    // The question and the answer that came 400 ms into the request: closing gave it the time to
    // arrive.
    QVERIFY(Saved && Saved->size() == 2);
    QCOMPARE(QString::fromStdString((*Saved)[1]["text"].get<std::string>()), Q("닫는 중에 온 답"));
  }

  void deletingAnEntryOutsideTheDataFolderKeepsItsFile() {
    // In the home folder but beside the data folder, so the program does not own this file
    // although its catalogue lists it.
    const std::string Outside = FHome + "/important.json";
    WriteTestFile(Outside, "\xEF\xBB\xBF[]");
    const std::string Inside = WriteChat("mine", {{"user", "내 질문"}, {"model", "답"}});
    WriteCatalogue({{Outside, "중요한 파일", "20250101090000"}, {Inside, "내 채팅", "20250301090000"}});
    auto W = OpenWindow();
    QCOMPARE(ItemTexts(*W), QStringList({Q("내 채팅"), Q("중요한 파일")}));
    FDialogs.Answers = {true, true};
    // Row 1 is the older entry, the one outside.
    ClickMenuItem(OpenItemMenu(*W, 1), "MenuItemDelete");
    QTRY_COMPARE(ItemTexts(*W), QStringList({Q("내 채팅")}));
    // The entry leaves the list, but the file stays, and a message with its path tells the user
    // so.
    QVERIFY(std::filesystem::exists(Outside));
    QCOMPARE(FDialogs.Messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(FDialogs.Messages[0]),
             Q("데이터 폴더 밖의 파일이므로 지우지 않고 목록에서만 뺐습니다.\r\n[") +
                 QString::fromStdString(Outside) + "]");
    ClickMenuItem(OpenItemMenu(*W, 0), "MenuItemDelete");
    QTRY_VERIFY(ItemTexts(*W).isEmpty());
    QVERIFY(!std::filesystem::exists(Inside));  // a chat of the data folder goes
    QCOMPARE(CatalogueEntries().size(), std::size_t(0));
  }

  void reRunSaysWhatConfirmingDoes() {
    WriteTwoChats();
    auto W = OpenWindow();
    ClickMenuItem(OpenItemMenu(*W, 0), "MenuItemReRun");
    // The note shown in the editor is recorded by the script, so it can be checked although no
    // dialog appears. No edit has been prepared, which counts as cancelling.
    QTRY_COMPARE(FDialogs.EditNotes.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(FDialogs.EditNotes[0]),
             Q("확인하면 이 채팅이 이 질문으로 다시 시작되고, 지금까지의 대화는 저장된 파일에서 "
               "지워집니다."));
    // cancelled: the chat as it was (drawn once the page has rendered it)
    QTRY_COMPARE(Bubbles(*W), Q("U:오늘 질문|M:오늘 답"));
  }

  void textEditor() {
    TConfig C(SettingsFilePath());
    C.Write(keys::FontSize, 16.0);
    TfrmTextEditor E(C, nullptr);
    // The editor takes the size in points from the same setting as the sidebar items.
    QCOMPARE(E.findChild<QPlainTextEdit*>("memoText")->font().pointSizeF(), 16.0);
    E.SetText(QString::fromUtf8("첫 줄\n둘째 줄\n"));
    // The text comes back exactly, including the line break at its end.
    QCOMPARE(E.GetText(), QString::fromUtf8("첫 줄\n둘째 줄\n"));
    QCOMPARE(E.windowTitle(), QString::fromUtf8("텍스트 편집"));
    // The note under the text shows only when there is one.
    QVERIFY(!E.findChild<QLabel*>("lbNote")->isVisibleTo(&E));
    E.SetNote(Q("확인하면 다시 시작됩니다."));
    // The dialog is never shown here, so isVisible() would be false either way. isVisibleTo asks
    // whether the label would show along with the dialog.
    QVERIFY(E.findChild<QLabel*>("lbNote")->isVisibleTo(&E));
    // The one-line form, for titles: breaks and tabs of an old title become single spaces.
    TfrmTextEditor Line(C, nullptr, /*ASingleLine=*/true);
    QVERIFY(!Line.findChild<QPlainTextEdit*>("memoText"));
    // A carriage return with its line feed counts as one break, so it becomes one space and not
    // two.
    Line.SetText(Q("첫 줄\r\n둘째\t줄"));
    QCOMPARE(Line.GetText(), Q("첫 줄 둘째 줄"));
  }

  void cleanup() {
    QCursor::setPos(5, 795);  // off every window, so the next one starts without a hover
    // Also covers the tests that pointed the variable to a server of their own.
    unsetenv("KESTRILL_OPENAI_URL");
    FServer.reset();
  }

  // Last: after its file dialogs, a later test's hover over a chat item is not seen.
  void exportWritesTheChosenFormat() {
    WriteTwoChats();
    auto W = OpenWindow();
    // The rows differ only in the suffix of the chosen name, and that has to decide the format.
    // Each comes with a piece of text found only in that format.
    const std::pair<QString, QString> Cases[] = {
        {QString::fromStdString(FHome) + "/내보낸 대화.md", "# 지난주 대화"},
        {QString::fromStdString(FHome) + "/내보낸 대화.html", "var EXPORT_TITLE = \"지난주 대화\";"},
    };
    for (const auto& [Path, Expected] : Cases) {
      // A new object for each export, because one that has seen its dialog keeps its notes and
      // stops polling.
      TFileDialogAnswer Dialog(Path);
      ClickMenuItem(OpenItemMenu(*W, 1), "MenuItemExport");
      QTRY_VERIFY(Dialog.Name == "SaveDialog1");
      QCOMPARE(Dialog.Filters, QStringList({"Markdown (*.md)", "HTML (*.html)"}));
      // Offered in the documents folder, named after the chat's title.
      QCOMPARE(Dialog.Directory, QString::fromStdString(FHome) + "/Documents");
      // The proposed name was noted before the choice was entered, so it is the program's own
      // suggestion.
      QCOMPARE(QFileInfo(Dialog.Proposed).fileName(), Q("지난주 대화.md"));
      QTRY_VERIFY(QFileInfo::exists(Path));
      QVERIFY(QString::fromStdString(ReadFileBytes(Path.toStdString()).value_or(""))
                  .contains(Expected));
    }
    QVERIFY(FDialogs.Messages.empty());
    // A folder that cannot be written: the user is told why, in Korean.
    TFileDialogAnswer Dialog(QString::fromStdString(FHome) + "/없는 폴더/x.md");
    ClickMenuItem(OpenItemMenu(*W, 1), "MenuItemExport");
    QTRY_COMPARE(FDialogs.Messages.size(), std::size_t(1));
    // Only the beginning is compared; the reason that follows depends on the error.
    QVERIFY(FDialogs.Messages[0].rfind("채팅을 내보내지 못했습니다.", 0) == 0);
  }
};

int main(int argc, char** argv) {
  // Has to be set before the web engine starts. Chromium refuses to run as root with its sandbox
  // on, as is common in containers.
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
  // Qt WebEngine wants custom URL schemes registered before the application object is created, so
  // this line must stay above the next one.
  kestrill::RegisterChatUiScheme();
  QApplication App(argc, argv);
  MainWindowTest Test;
  // Returns the number of failed tests, so the exit code is 0 only when all passed.
  return QTest::qExec(&Test, argc, argv);
}

#include "MainWindowTest.moc"
