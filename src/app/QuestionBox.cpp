/*
 * Divides a question between a message box's label and a scrolling text box, by size. SetQuestion
 * measures with FitsLabel and turns to AddTextBox only when the label would cut the text. It
 * measures the text as given, so a caller runs QuestionText first: hidden characters written out
 * can make a line longer.
 */
#include "app/QuestionBox.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextOption>

#include "core/VisibleText.h"

namespace kestrill {
namespace {

// What a message box's label shows without cutting: lines of this many characters, this many
// lines.
constexpr int kLabelLineChars = 80;
constexpr int kLabelLines = 12;

}  // namespace

QString QuestionText(const std::string& AText) {
  return QString::fromStdString(VisibleLines(AText)).replace(QStringLiteral("\r\n"), "\n");
}

// An empty text is one empty line and fits. Eleven line breaks make twelve lines and still fit; a
// twelfth break does not.
bool FitsLabel(const QString& AText) {
  const QStringList Lines = AText.split('\n');
  if (Lines.size() > kLabelLines) return false;
  for (const QString& Line : Lines)
    if (Line.size() > kLabelLineChars) return false;
  return true;
}

QPlainTextEdit* AddTextBox(QMessageBox& ABox, const QString& AText, const QString& AObjectName,
                           const QString& AAccessibleName) {
  // ABox is the parent and deletes the text box with itself, so the returned pointer lasts no
  // longer than ABox.
  auto* Box = new QPlainTextEdit(AText, &ABox);
  Box->setObjectName(AObjectName);
  Box->setReadOnly(true);
  Box->setAccessibleName(AAccessibleName);
  Box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Box->setMinimumSize(420, 90);
  Box->setMaximumHeight(320);
  // Above the buttons: they move one row down.
  auto* Grid = qobject_cast<QGridLayout*>(ABox.layout());
  auto* Buttons = ABox.findChild<QDialogButtonBox*>();
  if (Grid && Buttons && Grid->indexOf(Buttons) >= 0) {
    // The position is read before removeWidget, which takes the buttons out of the grid and leaves
    // them no index. Buttons in row 2 give that row to the text box, across all columns, and go to
    // row 3.
    int Row = 0, Column = 0, Rows = 0, Columns = 0;
    Grid->getItemPosition(Grid->indexOf(Buttons), &Row, &Column, &Rows, &Columns);
    Grid->removeWidget(Buttons);
    Grid->addWidget(Box, Row, 0, 1, Grid->columnCount());
    Grid->addWidget(Buttons, Row + 1, Column, Rows, Columns);
  } else if (Grid) {
    Grid->addWidget(Box, Grid->rowCount(), 0, 1, Grid->columnCount());
  }
  return Box;
}

void SetQuestion(QMessageBox& ABox, const QString& AQuestion) {
  ABox.setTextFormat(Qt::PlainText);
  if (FitsLabel(AQuestion)) {
    ABox.setText(AQuestion);
    return;
  }
  // Thirteen short lines leave the first in the label and twelve below. A single line of 100
  // characters has no break, so the label stays empty and the text box gets it all.
  const qsizetype Break = AQuestion.indexOf('\n');
  QString Lead = Break < 0 ? QString() : AQuestion.left(Break);
  QString Rest = Break < 0 ? AQuestion : AQuestion.mid(Break + 1);
  if (!FitsLabel(Lead)) Lead.clear(), Rest = AQuestion;  // a long first line goes whole below
  while (Rest.startsWith('\n')) Rest.remove(0, 1);
  ABox.setText(Lead);
  AddTextBox(ABox, Rest, QStringLiteral("edQuestionText"), QString::fromUtf8("질문 내용"));
}

}  // namespace kestrill
