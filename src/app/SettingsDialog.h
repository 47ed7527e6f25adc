// "환경설정": provider keys and models, tool keys, written to the settings file on OK.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/McpServersDialog.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace kestrill {

class TConfig;

class TfrmSetting : public QDialog {
  Q_OBJECT
 public:
  TfrmSetting(TConfig& AConfig, QWidget* AOwner);

  void ReadConfig();
  void WriteConfig();
  // The price table's lines that are not "PROVIDER MODEL INPUT OUTPUT", as typed.
  std::vector<std::string> BadPriceLines() const;
  // Where the MCP servers' dialog learns how each server fared in this run.
  void SetMcpStatus(TfrmMcpServers::TStatusSource AStatus) { FMcpStatus = std::move(AStatus); }

 private:
  TConfig& FConfig;
  QLineEdit *edGeminiKey, *edChatGPTKey, *edClaudeKey, *edDeepseekKey, *edOllamaURL;
  QComboBox *cbxGeminiModel, *cbxChatGPTModel, *cbxClaudeModel, *cbxDeepseekModel, *cbxOllamaModel;
  QLineEdit *edWebSearchKey, *edDartKey, *edKRXKey;
  QCheckBox* chkDaishin;
  QCheckBox* chkStream;
  QCheckBox* chkFigureMarks;
  QComboBox* cbxTheme;
  QSpinBox* spnFontSize;
  QPlainTextEdit* edPrices;
  QDoubleSpinBox* spnWonPerDollar;
  TfrmMcpServers::TStatusSource FMcpStatus;
};

}  // namespace kestrill
