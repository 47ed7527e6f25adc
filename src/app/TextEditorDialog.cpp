/*
 * Builds a dialog around either a QLineEdit or a QPlainTextEdit; the pointer to the one not built
 * stays null, and SetText and GetText choose by that. The buttons only end the dialog, so the text
 * is still there for GetText afterwards, and Resend tells which confirming button ended it.
 * OfferResend and SetNote change the button row and the note label that the constructor has
 * already laid out.
 */
#include "app/TextEditorDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/Config.h"

namespace kestrill {

TfrmTextEditor::TfrmTextEditor(const TConfig& AConfig, QWidget* AOwner, bool ASingleLine)
    : QDialog(AOwner) {
  setObjectName("frmTextEditor");
  setWindowTitle(QString::fromUtf8("텍스트 편집"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  QWidget* Editor = nullptr;
  if (ASingleLine) {
    // A title is one line: Enter confirms, and no line break or tab can get into it.
    resize(535, 90);
    Editor = edtText = new QLineEdit(this);
    edtText->setObjectName("edtText");
  } else {
    resize(535, 298);
    Editor = memoText = new QPlainTextEdit(this);
    memoText->setObjectName("memoText");
  }
  // "FontSize" in the settings applies to the editor too; 0 keeps the designed size.
  double FontSize = AConfig.Read(keys::FontSize, 0.0);
  if (FontSize > 0) {
    QFont F = Editor->font();
    F.setPointSizeF(FontSize);
    Editor->setFont(F);
  }
  lbNote = new QLabel(this);
  lbNote->setObjectName("lbNote");
  lbNote->setWordWrap(true);
  lbNote->setStyleSheet("color: #B3261E;");
  lbNote->hide();
  auto* Ok = new QPushButton(QString::fromUtf8("확인"), this);
  Ok->setObjectName("btnOK");
  Ok->setFixedWidth(80);
  // QDialog passes Enter from the line edit to this default button; the multi-line editor keeps
  // Enter for a line break.
  Ok->setDefault(true);
  auto* Cancel = new QPushButton(QString::fromUtf8("취소"), this);
  Cancel->setObjectName("btnCancel");
  Cancel->setFixedWidth(80);
  connect(Ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

  // Kept in a field because OfferResend inserts into this row by index: 0 is the stretch, 1 is OK.
  auto* Buttons = FButtons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(Ok);
  Buttons->addSpacing(8);
  Buttons->addWidget(Cancel);
  Buttons->addSpacing(8);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(8, 8, 8, 8);
  // Stretch 1 gives the multi-line editor the dialog's spare height.
  Layout->addWidget(Editor, ASingleLine ? 0 : 1);
  Layout->addWidget(lbNote);
  Layout->addSpacing(5);
  Layout->addLayout(Buttons);
}

void TfrmTextEditor::SetText(const QString& AValue) {
  if (edtText) {
    // Line breaks and tabs of an older title become single spaces.
    edtText->setText(QString(AValue).replace(QRegularExpression("[\\r\\n\\t]+"), " ").trimmed());
    // Typing replaces the old title at once.
    edtText->selectAll();
  } else {
    memoText->setPlainText(AValue);
  }
}

QString TfrmTextEditor::GetText() const {
  return edtText ? edtText->text() : memoText->toPlainText();
}

void TfrmTextEditor::OfferResend() {
  auto* Resend = new QPushButton(QString::fromUtf8("수정 후 다시 보내기"), this);
  Resend->setObjectName("btnResend");
  connect(Resend, &QPushButton::clicked, this, [this] {
    // Set before accept(), so whatever runs when the dialog ends already sees it.
    FResend = true;
    accept();
  });
  FButtons->insertWidget(1, Resend);  // after the stretch, before OK
  // Index 2 is just behind the new button, so the gap falls between it and OK.
  FButtons->insertSpacing(2, 8);
}

void TfrmTextEditor::SetNote(const QString& ANote) {
  lbNote->setText(ANote);
  // A hidden label takes no room, so an empty note leaves its height to the editor.
  lbNote->setVisible(!ANote.isEmpty());
}

}  // namespace kestrill
