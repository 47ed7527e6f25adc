/*
 * Runs trial connections on worker threads and hands their results back through the UI queue. The
 * UI thread numbers a trial and records it as current; the worker posts a closure holding that
 * number, which reports only if the number still matches. Giving a trial up therefore needs no
 * wait, since clearing the number is enough to drop a late result. The shared fields are read and
 * written on the UI thread alone, so they have no lock.
 */
#include "server/McpTrialRunner.h"

#include <algorithm>

#include "mcp/McpTrial.h"

namespace kestrill {

using ojson = nlohmann::ordered_json;

// What the UI thread and the trials' posted results share: a result counts only while its
// trial is still the current one and the runner is alive.
struct TMcpTrialRunner::TShared {
  TMcpTrialDone Done;
  long long Current = 0;  // the running trial's number, 0 for none (UI thread)
  int Window = -1;
  // Only grows, so a number is not reused: with trial 1 stopped and trial 2 running, a late result
  // of 1 finds Current at 2 and is dropped.
  long long Last = 0;
};

namespace {

ojson TrialResult(const TMcpServerConfig& AServer, const std::string& ALogFile,
                  std::chrono::milliseconds ALimit, std::stop_token AStop, bool& ACancelled) {
  // An exception leaving the thread's function would end the program, so failures become ordinary
  // results here, with the same four keys as a success.
  try {
    const TMcpTrial Trial = TryMcpServer(AServer, ALogFile, ALimit, AStop);
    ojson Tools = ojson::array();
    for (const TMcpTool& T : Trial.Tools)
      Tools.push_back(ojson{{"name", T.Name}, {"title", T.Title}, {"readOnly", T.ReadOnly}});
    return ojson{{"ok", true}, {"text", ""}, {"server", Trial.ServerName}, {"tools", Tools}};
  } catch (const EMcpCancelled&) {
    ACancelled = true;
  } catch (const EMcpError& E) {
    return ojson{{"ok", false},
                 {"text", std::string("연결하지 못했습니다: ") + E.what()},
                 {"server", ""},
                 {"tools", ojson::array()}};
  } catch (const std::exception& E) {
    return ojson{{"ok", false},
                 {"text", std::string("연결 시험 중 오류가 났습니다: ") + E.what()},
                 {"server", ""},
                 {"tools", ojson::array()}};
  }
  return {};
}

}  // namespace

TMcpTrialRunner::TMcpTrialRunner(IUiQueue& ALoop, TMcpTrialDone ADone)
    : FLoop(ALoop), FShared(std::make_shared<TShared>()) {
  FShared->Done = std::move(ADone);
}

TMcpTrialRunner::~TMcpTrialRunner() {
  FShared->Done = nullptr;  // a result posted before the end is dropped
  FShared->Current = 0;
  FTrials.clear();  // each asked to stop, then joined: its server ends with it
}

bool TMcpTrialRunner::Running() const { return FShared->Current != 0; }

bool TMcpTrialRunner::Start(int AWindow, nlohmann::json ARequest, TMcpServerConfig AServer,
                            std::string ALogFile, std::chrono::milliseconds ALimit) {
  if (Running()) return false;
  // Erasing joins the thread, which is brief once Finished is set. Stopped trials still winding
  // down stay in the list beside the new one.
  std::erase_if(FTrials, [](const TTrial& T) { return T.Finished->load(); });
  const long long Number = ++FShared->Last;
  FShared->Current = Number;
  FShared->Window = AWindow;
  auto Finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread Thread([Shared = FShared, &Loop = FLoop, Number, AWindow,
                       Request = std::move(ARequest), Server = std::move(AServer),
                       LogFile = std::move(ALogFile), ALimit, Finished](std::stop_token AStop) {
    bool Cancelled = false;
    ojson Result = TrialResult(Server, LogFile, ALimit, AStop, Cancelled);
    Finished->store(true);
    if (Cancelled) return;
    Loop.Post([Shared, Number, AWindow, Request, Result = std::move(Result)]() mutable {
      if (Shared->Current != Number || !Shared->Done) return;
      // Cleared ahead of the callback, so that Done may itself start the next trial.
      Shared->Current = 0;
      Shared->Done(AWindow, Request, std::move(Result));
    });
  });
  FTrials.push_back(TTrial{std::move(Finished), std::move(Thread)});
  return true;
}

void TMcpTrialRunner::Stop(int AWindow) {
  if (!Running() || (AWindow >= 0 && FShared->Window != AWindow)) return;
  FShared->Current = 0;
  // Start appends, so the current trial is the last entry. The thread is not joined here, which
  // keeps the UI thread from waiting for the server to end.
  FTrials.back().Thread.request_stop();
}

}  // namespace kestrill
