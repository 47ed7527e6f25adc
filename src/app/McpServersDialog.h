// "MCP 서버": the servers of mcp.json with their state and tools; add, edit, switch off and
// remove one, and choose which run their tools without asking. Changes are written at once.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "mcp/McpConfig.h"
#include "mcp/McpHub.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QTreeWidget;

namespace kestrill {

class TConfig;

class TfrmMcpServers : public QDialog {
  Q_OBJECT
 public:
  using TStatusSource = std::function<std::vector<TMcpServerStatus>()>;
  // AStatus tells how the servers fared in this run (none when null).
  TfrmMcpServers(TConfig& AConfig, TStatusSource AStatus, QWidget* AOwner);

  // The list as the file holds it now (tests).
  const std::vector<TMcpServerConfig>& Servers() const { return FServers; }
  // Replaces the file with AServers; false (and the user told) when it cannot be written.
  bool WriteServers(std::vector<TMcpServerConfig> AServers);

 private:
  void Reload();
  void ShowSelected();
  int SelectedIndex() const;
  void Edit(int AIndex);  // -1: a new server

  TConfig& FConfig;
  TStatusSource FStatus;
  std::vector<TMcpServerConfig> FServers;
  QTreeWidget* FList;
  QLabel* FProblem;
  QPlainTextEdit* FTools;
  QCheckBox* FAlways;
  QCheckBox* FReadOnly;
};

// The server editor: nullopt when cancelled. ATaken: the other servers' names.
std::optional<TMcpServerConfig> EditMcpServer(QWidget* AOwner, const TMcpServerConfig& AServer,
                                              const std::vector<std::string>& ATaken);

}  // namespace kestrill
