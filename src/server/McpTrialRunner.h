// "연결 시험" behind the MCP server editor: one server tried at a time on a thread of its own,
// its result handed to the UI thread. A trial given up (the editor closed, the window gone)
// ends its server and its result is dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine/Ports.h"
#include "mcp/McpConfig.h"

namespace kestrill {

// What the editor shows of a trial: ok, text (what failed, or "" when it answered), server,
// tools [{name, title, readOnly}].
using TMcpTrialDone =
    std::function<void(int AWindow, nlohmann::json ARequest, nlohmann::ordered_json AResult)>;

class TMcpTrialRunner {
 public:
  TMcpTrialRunner(IUiQueue& ALoop, TMcpTrialDone ADone);
  ~TMcpTrialRunner();  // every trial ended and waited for
  TMcpTrialRunner(const TMcpTrialRunner&) = delete;
  TMcpTrialRunner& operator=(const TMcpTrialRunner&) = delete;

  // UI thread. Starts a trial of AServer for window AWindow's message ARequest; false (nothing
  // started) while another one runs.
  bool Start(int AWindow, nlohmann::json ARequest, TMcpServerConfig AServer, std::string ALogFile,
             std::chrono::milliseconds ALimit);
  // UI thread. Gives up the running trial (of AWindow only, when AWindow >= 0): its server is
  // ended on its thread and nothing is reported.
  void Stop(int AWindow = -1);
  bool Running() const;

 private:
  struct TShared;
  struct TTrial {
    std::shared_ptr<std::atomic<bool>> Finished;
    std::jthread Thread;
  };
  IUiQueue& FLoop;
  std::shared_ptr<TShared> FShared;
  std::vector<TTrial> FTrials;  // the running one last; the others end on their own
};

}  // namespace kestrill
