/*
 * Shows the servers of mcp.json in a tree and lets the user add, edit, switch off and remove them,
 * keeping the file as the source of truth. A change is made on a copy of FServers and passed to
 * WriteServers, which checks the file, writes it and calls Reload to fill FServers and the tree
 * again from disk. Tree rows and FServers share one order, so a row number doubles as the index of
 * its server. The call timeout and the two permission boxes go to TConfig instead. EditMcpServer
 * is a modal form that hands back a checked entry and saves nothing itself.
 */
#include "app/McpServersDialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/AppLocale.h"
#include "core/Config.h"
#include "core/FileIO.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "mcp/McpSettings.h"

namespace kestrill {
namespace {

QString U(const char* AText) { return QString::fromUtf8(AText); }
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

void Warn(QWidget* AOwner, const QString& AText) {
  QMessageBox Box(QMessageBox::Warning, U("MCP 서버"), AText, QMessageBox::Ok, AOwner);
  UseKoreanButtons(Box);
  Box.exec();
}

// "KEY=VALUE" (or "Name: Value") lines; the lines without the separator are returned in ABad.
std::vector<std::pair<std::string, std::string>> Pairs(const QString& AText, char ASeparator,
                                                      std::vector<std::string>& ABad) {
  // The split is at the first separator, so "OPTS=a=b" gives the name "OPTS" and the value "a=b".
  // An empty value is accepted ("KEY="), an empty name is not ("=x"). Repeated names are all kept,
  // in the order of the lines.
  std::vector<std::pair<std::string, std::string>> Out;
  for (const QString& Line : AText.split('\n', Qt::SkipEmptyParts)) {
    const std::string L = Line.toStdString();
    const auto At = L.find(ASeparator);
    // SkipEmptyParts drops only lines of zero length; one made of spaces gets here and must not be
    // reported as bad.
    if (Trim(L).empty()) continue;
    if (At == std::string::npos || Trim(L.substr(0, At)).empty()) {
      ABad.push_back(Trim(L));
      continue;
    }
    Out.emplace_back(Trim(L.substr(0, At)), Trim(L.substr(At + 1)));
  }
  return Out;
}

// The reverse of Pairs, used to fill the form. Headers are joined with ": " though Pairs splits at
// ':' alone, because Pairs trims the space off the value again.
QString PairText(const std::vector<std::pair<std::string, std::string>>& APairs, const char* ASep) {
  QString Text;
  for (const auto& [K, V] : APairs) Text += Q(K) + ASep + Q(V) + "\n";
  return Text.trimmed();
}

// The switch in the configuration wins over the reported state, so a server just turned off reads
// as off even if it is still listed as connected. A server with no status of its name, or with one
// that is neither connected nor failed, reads as not started.
QString StateText(const TMcpServerConfig& AServer, const std::vector<TMcpServerStatus>& AStatus) {
  if (AServer.Disabled) return U("꺼짐");
  for (const TMcpServerStatus& S : AStatus) {
    if (S.Name != AServer.Name) continue;
    if (S.State == TMcpServerState::Connected) return U("연결됨");
    if (S.State == TMcpServerState::Failed) return U("실패");
  }
  return U("시작 전");
}

}  // namespace

// ATaken must not hold the server's own name, or saving it unchanged would be refused as a
// duplicate. An empty AServer.Name only changes the window title.
std::optional<TMcpServerConfig> EditMcpServer(QWidget* AOwner, const TMcpServerConfig& AServer,
                                              const std::vector<std::string>& ATaken) {
  QDialog D(AOwner);
  D.setObjectName("frmMcpServer");
  D.setWindowTitle(AServer.Name.empty() ? U("MCP 서버 추가") : U("MCP 서버 편집"));
  // The form and its fields are created without a parent; they pass to D once Form is added to D's
  // layout below, and are destroyed with it.
  auto* Form = new QFormLayout;
  auto* Name = new QLineEdit(Q(AServer.Name));
  Name->setObjectName("edName");
  auto* Kind = new QComboBox;
  Kind->setObjectName("cbxKind");
  Kind->addItem(U("프로그램 실행 (stdio)"));
  Kind->addItem(U("HTTP 주소 (Streamable HTTP)"));
  // The order of the two items matters: index 1 stands for HTTP here, in Follow and in the handler
  // of OK.
  Kind->setCurrentIndex(AServer.IsHttp() ? 1 : 0);
  auto* Command = new QLineEdit(Q(AServer.Command));
  Command->setObjectName("edCommand");
  Command->setPlaceholderText("npx");
  QString ArgLines;
  for (const std::string& A : AServer.Args) ArgLines += Q(A) + "\n";
  auto* Args = new QPlainTextEdit(ArgLines.trimmed());
  Args->setObjectName("edArgs");
  Args->setPlaceholderText(U("한 줄에 하나씩"));
  // Tab moves on to the next field instead of putting a tab character into the text.
  Args->setTabChangesFocus(true);
  auto* Env = new QPlainTextEdit(PairText(AServer.Env, "="));
  Env->setObjectName("edEnv");
  Env->setPlaceholderText(U("이름=값, 한 줄에 하나씩"));
  Env->setTabChangesFocus(true);
  auto* Cwd = new QLineEdit(Q(AServer.Cwd));
  Cwd->setObjectName("edCwd");
  auto* Url = new QLineEdit(Q(AServer.Url));
  Url->setObjectName("edUrl");
  Url->setPlaceholderText("http://127.0.0.1:3001/mcp");
  auto* Headers = new QPlainTextEdit(PairText(AServer.Headers, ": "));
  Headers->setObjectName("edHeaders");
  Headers->setPlaceholderText(U("Authorization: Bearer …, 한 줄에 하나씩"));
  Headers->setTabChangesFocus(true);
  for (QPlainTextEdit* E : {Args, Env, Headers}) E->setFixedHeight(64);
  Form->addRow(U("이름"), Name);
  Form->addRow(U("방식"), Kind);
  Form->addRow(U("명령"), Command);
  Form->addRow(U("인자"), Args);
  Form->addRow(U("환경 변수"), Env);
  Form->addRow(U("작업 폴더"), Cwd);
  Form->addRow(U("주소"), Url);
  Form->addRow(U("헤더"), Headers);
  // Shows the rows of the chosen kind only. Hidden fields keep their text, so switching the kind
  // back and forth loses nothing while the form is open. Capturing locals by reference works
  // because D.exec() runs inside this function.
  auto Follow = [&] {
    const bool Http = Kind->currentIndex() == 1;
    for (QWidget* W : {static_cast<QWidget*>(Command), static_cast<QWidget*>(Args),
                       static_cast<QWidget*>(Env), static_cast<QWidget*>(Cwd)})
      Form->setRowVisible(W, !Http);
    for (QWidget* W : {static_cast<QWidget*>(Url), static_cast<QWidget*>(Headers)})
      Form->setRowVisible(W, Http);
  };
  // The index was set before the signal was connected, so the first layout has to be asked for by
  // hand. It also comes before the resize below, whose height then fits the visible rows.
  Follow();
  QObject::connect(Kind, &QComboBox::currentIndexChanged, &D, Follow);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  Buttons->button(QDialogButtonBox::Ok)->setText(U("확인"));
  Buttons->button(QDialogButtonBox::Cancel)->setText(U("취소"));
  auto* Layout = new QVBoxLayout(&D);
  Layout->addLayout(Form);
  Layout->addWidget(Buttons);
  D.resize(520, D.sizeHint().height());

  // Stays empty on Cancel or when the window is closed; the OK handler fills it only after the
  // checks have passed.
  std::optional<TMcpServerConfig> Result;
  QObject::connect(Buttons, &QDialogButtonBox::rejected, &D, &QDialog::reject);
  QObject::connect(Buttons, &QDialogButtonBox::accepted, &D, [&] {
    TMcpServerConfig S;
    S.Name = Trim(Name->text().toStdString());
    // The form has no field for this, so it is carried over; otherwise editing a switched-off
    // server would turn it on. S starts blank and takes only the fields of the chosen kind, so a
    // server changed from stdio to HTTP loses its command, arguments, environment and folder.
    S.Disabled = AServer.Disabled;
    std::vector<std::string> Bad;
    if (Kind->currentIndex() == 1) {
      S.Url = Trim(Url->text().toStdString());
      S.Headers = Pairs(Headers->toPlainText(), ':', Bad);
    } else {
      S.Command = Trim(Command->text().toStdString());
      // Each line is one argument and is not split at spaces: "--dir /my files" on one line
      // reaches the server entry as a single argument.
      for (const QString& A : Args->toPlainText().split('\n', Qt::SkipEmptyParts))
        S.Args.push_back(A.toStdString());
      S.Env = Pairs(Env->toPlainText(), '=', Bad);
      S.Cwd = Trim(Cwd->text().toStdString());
    }
    // The same checks the file gets when it is read.
    std::string Problem;
    // The first problem found is the one shown. The last check writes this one server out as
    // configuration text and parses it back, so the parser's own rules decide and need no second
    // copy here.
    if (S.Name.empty())
      Problem = "이름을 입력하세요.";
    else if (std::find(ATaken.begin(), ATaken.end(), S.Name) != ATaken.end())
      Problem = "같은 이름의 서버가 이미 있습니다.";
    else if (!Bad.empty())
      Problem = "읽을 수 없는 줄이 있습니다: " + Bad.front();
    else if (const TMcpConfig Check = ParseMcpConfig(FormatMcpConfig({S})); !Check.Problems.empty())
      Problem = Check.Problems.front();
    // Returning without accept() leaves the form open with everything typed still in it.
    if (!Problem.empty()) {
      Warn(&D, Q(Problem));
      return;
    }
    Result = std::move(S);
    D.accept();
  });
  D.exec();
  return Result;
}

// AConfig is kept by reference and must outlive the dialog. Reload comes last because it fills
// widgets that have to exist by then.
TfrmMcpServers::TfrmMcpServers(TConfig& AConfig, TStatusSource AStatus, QWidget* AOwner)
    : QDialog(AOwner), FConfig(AConfig), FStatus(std::move(AStatus)) {
  setObjectName("frmMcpServers");
  setWindowTitle(U("MCP 서버"));
  FList = new QTreeWidget(this);
  FList->setObjectName("lvServers");
  FList->setHeaderLabels({U("이름"), U("방식"), U("상태")});
  FList->setRootIsDecorated(false);
  FList->setAccessibleName(U("MCP 서버 목록"));
  FList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FProblem = new QLabel(this);
  FProblem->setObjectName("lbProblem");
  FProblem->setWordWrap(true);
  FProblem->setStyleSheet("color: #C0392B;");
  FTools = new QPlainTextEdit(this);
  FTools->setObjectName("edTools");
  FTools->setReadOnly(true);
  FTools->setAccessibleName(U("선택한 서버의 상태와 도구"));
  FAlways = new QCheckBox(U("이 서버의 도구는 묻지 않고 실행"), this);
  FAlways->setObjectName("chkAlways");
  FReadOnly = new QCheckBox(U("읽기 전용 도구는 묻지 않고 실행"), this);
  FReadOnly->setObjectName("chkReadOnly");
  FReadOnly->setToolTip(U("서버가 아무것도 바꾸지 않는다고 표시한 도구(readOnlyHint)"));

  auto* Add = new QPushButton(U("추가"), this);
  Add->setObjectName("btnAdd");
  auto* EditButton = new QPushButton(U("편집"), this);
  EditButton->setObjectName("btnEdit");
  auto* Toggle = new QPushButton(U("끄기/켜기"), this);
  Toggle->setObjectName("btnToggle");
  auto* Remove = new QPushButton(U("삭제"), this);
  Remove->setObjectName("btnRemove");
  auto* Close = new QPushButton(U("닫기"), this);
  Close->setObjectName("btnClose");
  auto* Side = new QVBoxLayout;
  for (QPushButton* B : {Add, EditButton, Toggle, Remove}) Side->addWidget(B);
  Side->addStretch();
  Side->addWidget(Close);
  auto* Top = new QHBoxLayout;
  Top->addWidget(FList, 1);
  Top->addLayout(Side);
  // How long one tool call may take, for every server.
  auto* Limit = new QSpinBox(this);
  Limit->setObjectName("spnCallTimeout");
  Limit->setRange(5, 3600);
  Limit->setPrefix(U("도구 호출 제한 시간 "));
  Limit->setSuffix(U("초"));
  Limit->setAccessibleName(U("MCP 도구 호출 제한 시간(초)"));
  const int Seconds = FConfig.Read(keys::McpCallTimeout, 60);
  // A stored zero or negative value is shown as 60; other values outside 5 to 3600 are clamped by
  // the range, so 2 shows as 5.
  Limit->setValue(Seconds > 0 ? Seconds : 60);
  // editingFinished comes on Enter or when the focus leaves, so half-typed numbers are not stored.
  connect(Limit, &QSpinBox::editingFinished, this, [this, Limit] {
    if (Limit->value() == FConfig.Read(keys::McpCallTimeout, 60)) return;
    try {
      FConfig.Write(keys::McpCallTimeout, Limit->value());
    } catch (const EIniFileException& E) {
      Warn(this, U("설정을 저장할 수 없습니다.\n") + Q(E.what()));
    }
  });
  auto* Hint = new QLabel(
      U("데이터 폴더의 mcp.json에 바로 저장됩니다. 서버는 에이전트 모드의 다음 질문에서 "
        "시작되고, 그 도구가 처음 불릴 때 실행할지 묻습니다."),
      this);
  Hint->setWordWrap(true);
  Hint->setObjectName("lbHint");
  Hint->setStyleSheet("color: #8E8E93; font-size: 11px;");
  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Top, 2);
  Layout->addWidget(FProblem);
  Layout->addWidget(FTools, 2);
  Layout->addWidget(FAlways);
  Layout->addWidget(FReadOnly);
  Layout->addWidget(Limit, 0, Qt::AlignLeft);
  Layout->addWidget(Hint);
  resize(620, 520);

  connect(FList, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });
  connect(FList, &QTreeWidget::itemDoubleClicked, this, [this] { Edit(SelectedIndex()); });
  connect(Add, &QPushButton::clicked, this, [this] { Edit(-1); });
  connect(EditButton, &QPushButton::clicked, this, [this] {
    // Without this test a click with nothing selected would pass -1 to Edit, which means a new
    // server.
    if (SelectedIndex() >= 0) Edit(SelectedIndex());
  });
  connect(Toggle, &QPushButton::clicked, this, [this] {
    const int I = SelectedIndex();
    if (I < 0) return;
    // The change is made on a copy: if WriteServers refuses or fails, FServers still matches the
    // rows on screen.
    auto Servers = FServers;
    Servers[I].Disabled = !Servers[I].Disabled;
    WriteServers(std::move(Servers));
  });
  connect(Remove, &QPushButton::clicked, this, [this] {
    const int I = SelectedIndex();
    if (I < 0) return;
    QMessageBox Box(QMessageBox::Question, windowTitle(),
                    U("MCP 서버 \"%1\"을(를) 목록에서 지우시겠습니까?").arg(Q(FServers[I].Name)),
                    QMessageBox::Yes | QMessageBox::No, this);
    Box.setDefaultButton(QMessageBox::No);
    UseKoreanButtons(Box);
    if (Box.exec() != QMessageBox::Yes) return;
    auto Servers = FServers;
    Servers.erase(Servers.begin() + I);
    WriteServers(std::move(Servers));
  });
  connect(Close, &QPushButton::clicked, this, &QDialog::accept);
  // The handler keeps a reference to AKey beyond this call, so pass a key with static lifetime,
  // not a temporary.
  auto Remember = [this](QCheckBox* ABox, const TSettingKey<std::string>& AKey) {
    // clicked, unlike toggled, is not emitted by setChecked. ShowSelected can therefore set the
    // boxes for another server without writing settings, and the rollback below does not trigger
    // this handler again.
    connect(ABox, &QCheckBox::clicked, this, [this, ABox, &AKey](bool AOn) {
      const int I = SelectedIndex();
      if (I < 0) return;
      try {
        SetServerListed(FConfig, AKey, FServers[I].Name, AOn);
      } catch (const EIniFileException& E) {
        // Puts the box back to what is still stored, since the write failed.
        ABox->setChecked(!AOn);
        Warn(this, U("설정을 저장할 수 없습니다.\n") + Q(E.what()));
      }
    });
  };
  Remember(FAlways, keys::McpAlwaysAllow);
  Remember(FReadOnly, keys::McpReadOnlyAllow);
  Reload();
}

void TfrmMcpServers::Reload() {
  const TMcpConfig Config = ReadMcpConfig(McpConfigPath());
  FServers = Config.Servers;
  QString Problems;
  for (const std::string& P : Config.Problems) Problems += Q(P) + "\n";
  FProblem->setText(Problems.trimmed());
  FProblem->setVisible(!Problems.isEmpty());
  const std::vector<TMcpServerStatus> Status = FStatus ? FStatus() : std::vector<TMcpServerStatus>{};
  // Read before clear(), which drops the current item. With nothing selected, -1 becomes 0 and the
  // first row is chosen.
  const int Keep = std::max(0, SelectedIndex());
  FList->clear();
  for (const TMcpServerConfig& S : FServers) {
    auto* Item = new QTreeWidgetItem(FList);
    Item->setText(0, Q(S.Name));
    Item->setText(1, S.IsHttp() ? "HTTP" : "stdio");
    Item->setText(2, StateText(S, Status));
  }
  // The old row is kept where possible and clamped to the last one: with three servers and the
  // third removed, Keep is 2, the size is 2, and row 1 is selected.
  if (!FServers.empty()) FList->setCurrentItem(FList->topLevelItem(std::min<int>(Keep, FServers.size() - 1)));
  // An empty list has no item to select, so this call is what shows the hint text and disables the
  // boxes.
  ShowSelected();
}

int TfrmMcpServers::SelectedIndex() const {
  QTreeWidgetItem* Item = FList->currentItem();
  return Item ? FList->indexOfTopLevelItem(Item) : -1;
}

// Fills the lower part from the selected row. It runs on each change of selection and at the end
// of Reload, so FServers must already match the tree.
void TfrmMcpServers::ShowSelected() {
  const int I = SelectedIndex();
  FAlways->setEnabled(I >= 0);
  FReadOnly->setEnabled(I >= 0);
  if (I < 0) {
    FTools->setPlainText(FServers.empty() ? U("설정된 MCP 서버가 없습니다. [추가]로 서버를 넣으세요.") : QString());
    FAlways->setChecked(false);
    FReadOnly->setChecked(false);
    return;
  }
  const TMcpServerConfig& S = FServers[I];
  FAlways->setChecked(ServerListed(FConfig, keys::McpAlwaysAllow, S.Name));
  FReadOnly->setChecked(ServerListed(FConfig, keys::McpReadOnlyAllow, S.Name));
  QString Text = S.IsHttp() ? Q(S.Url) : Q(S.Command);
  for (const std::string& A : S.Args) Text += " " + Q(A);
  Text += "\n\n";
  const std::vector<TMcpServerStatus> Status = FStatus ? FStatus() : std::vector<TMcpServerStatus>{};
  // Points into the local Status, which therefore has to live until the text is built.
  const TMcpServerStatus* Mine = nullptr;
  for (const TMcpServerStatus& St : Status)
    if (St.Name == S.Name) Mine = &St;
  // The order of the cases matters: a disabled server is reported as off whatever its status says,
  // and a missing status is caught next, so the later branches can use Mine.
  if (S.Disabled) {
    Text += U("꺼져 있습니다: 도구를 모델에 주지 않습니다.");
  } else if (!Mine || Mine->State == TMcpServerState::NotStarted) {
    Text += U("아직 시작하지 않았습니다. 에이전트 모드에서 질문하면 시작합니다.");
  } else if (Mine->State == TMcpServerState::Failed) {
    Text += U("실패: ") + Q(Mine->Reason);
  } else {
    Text += U("도구 %1개:\n").arg(Mine->Tools.size());
    for (const TMcpTool& T : Mine->Tools)
      Text += "• " + Q(T.Name) + (T.ReadOnly ? U(" (읽기 전용)") : QString()) +
              (T.Description.empty() ? QString() : " — " + Q(T.Description)) + "\n";
  }
  FTools->setPlainText(Text.trimmed());
}

void TfrmMcpServers::Edit(int AIndex) {
  // The edited server's own name is left out so that it can be kept. For a new server AIndex is
  // -1, which matches no entry, so all names are taken.
  std::vector<std::string> Taken;
  for (int I = 0; I < static_cast<int>(FServers.size()); ++I)
    if (I != AIndex) Taken.push_back(FServers[I].Name);
  auto Edited = EditMcpServer(this, AIndex >= 0 ? FServers[AIndex] : TMcpServerConfig{}, Taken);
  if (!Edited) return;
  auto Servers = FServers;
  if (AIndex >= 0)
    Servers[AIndex] = std::move(*Edited);
  else
    Servers.push_back(std::move(*Edited));
  WriteServers(std::move(Servers));
}

// Both failures return before Reload, leaving FServers and the tree untouched.
bool TfrmMcpServers::WriteServers(std::vector<TMcpServerConfig> AServers) {
  // A file that could not be read is not written over by a list that lost its entries.
  if (const TMcpConfig Now = ReadMcpConfig(McpConfigPath()); !Now.Problems.empty()) {
    Warn(this, U("mcp.json에 읽을 수 없는 부분이 있어 덮어쓰지 않습니다. 파일을 직접 고쳐 주세요.\n") +
                   Q(Now.Problems.front()));
    return false;
  }
  try {
    // The entries can carry credentials, such as a bearer token in a header, so keep the private
    // access mode.
    WriteFileAtomic(McpConfigPath(), FormatMcpConfig(AServers), TFileAccess::Private);
  } catch (const EFileWriteError& E) {
    Warn(this, U("mcp.json을 저장할 수 없습니다.\n") + Q(E.what()));
    return false;
  }
  // The list is read back from the file instead of taken from AServers, so the screen shows what
  // the parser makes of the saved text.
  Reload();
  return true;
}

}  // namespace kestrill
