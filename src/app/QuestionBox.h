// The window's questions in a message box that cannot mislead: plain text only (a command
// holding "<b>" or a style is not markup), every hidden character written out, and a part too
// long for the box's label (a long command, a long tool name) whole in a scrolling box.
#pragma once

#include <QString>
#include <string>

class QMessageBox;
class QPlainTextEdit;

namespace kestrill {

// AText (UTF-8, CR LF or LF lines) as a question shows it: hidden characters written out, LF
// lines.
QString QuestionText(const std::string& AText);

// Whether AText reads whole in a message box's label: a label breaks lines only between words
// and cuts what is wider than the box.
bool FitsLabel(const QString& AText);

// Puts AText read-only into a box of its own between ABox's text and its buttons: every
// character shown, lines broken anywhere, scrolling when long.
QPlainTextEdit* AddTextBox(QMessageBox& ABox, const QString& AText, const QString& AObjectName,
                           const QString& AAccessibleName);

// Sets AQuestion as ABox's plain text; one that does not fit the label keeps its first line
// there and shows the rest in a text box named "edQuestionText".
void SetQuestion(QMessageBox& ABox, const QString& AQuestion);

}  // namespace kestrill
