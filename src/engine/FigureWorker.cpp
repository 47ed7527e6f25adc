/*
 * Runs the figure check on one background thread fed by a queue. Check compares the chat with what
 * it sent before and queues just the new messages, or the whole chat when the earlier part no
 * longer fits. Loop takes the jobs in order and Run extends the index it keeps between them,
 * handing finished marks to the job's callback. The mutex guards the queue and the two flags; the
 * sent list and the index each belong to one thread and need no lock.
 */
#include "engine/FigureWorker.h"

namespace kestrill {

TFigureWorker::TFigureWorker() : FThread([this] { Loop(); }) {}

// A delivery already under way finishes before the join returns, so the callback must not wait for
// the thread that destroys the worker.
TFigureWorker::~TFigureWorker() {
  {
    std::lock_guard L(FMutex);
    FQuit = true;
    FQueue.clear();
  }
  FWake.notify_all();
  FThread.join();
}

TFigureWorker::TSeen TFigureWorker::SeenOf(const TChatMessage& M) {
  return {M.MsgID, M.Text.size(), M.ToolArgs.size()};
}

void TFigureWorker::Check(std::uint64_t AChat, const TChatHistory& AHistory, std::size_t ACheckFrom,
                          TDeliver ADeliver, const std::map<std::string, std::string>& ATimes) {
  TJob Job;
  Job.Chat = AChat;
  Job.CheckFrom = ACheckFrom;
  Job.Deliver = std::move(ADeliver);
  // The index only grows, so it can be reused only if all it holds still stands and lies before
  // the first answer to check. With 10 messages sent, checking from 8 needs a fresh start and from
  // 10 does not.
  bool Same = AChat == FSentChat && FSent.size() <= AHistory.size() && ACheckFrom >= FSent.size();
  for (std::size_t I = 0; Same && I < FSent.size(); ++I) Same = FSent[I] == SeenOf(AHistory[I]);
  if (!Same) {
    FSent.clear();
    FSentChat = AChat;
  }
  Job.Fresh = !Same;
  // Zero for a fresh job, since the list was just cleared; Run relies on this to tell a full start
  // from a continuation.
  Job.First = FSent.size();
  // Only what the check reads: a question's text or an attached image never goes over.
  Job.Messages.reserve(AHistory.size() - Job.First);
  for (std::size_t I = Job.First; I < AHistory.size(); ++I) {
    const TChatMessage& M = AHistory[I];
    TChatMessage Copy;
    Copy.Role = M.Role;
    Copy.HasToolCall = M.HasToolCall;
    Copy.ToolCallId = M.ToolCallId;
    Copy.ToolName = M.ToolName;
    Copy.ToolArgs = M.ToolArgs;
    Copy.MsgID = M.MsgID;
    if (M.Role == kRoleTool || M.Role == kRoleAssistant) Copy.Text = M.Text;
    if (M.Role == kRoleTool)
      if (auto It = ATimes.find(M.MsgID); It != ATimes.end()) Job.Times[I] = It->second;
    Job.Messages.push_back(std::move(Copy));
    FSent.push_back(SeenOf(M));
  }
  {
    std::lock_guard L(FMutex);
    if (Job.Fresh) FQueue.clear();  // the chat they were for is gone from the page
    FQueue.push_back(std::move(Job));
  }
  FWake.notify_all();
}

bool TFigureWorker::WaitIdle(std::chrono::milliseconds ATimeout) {
  std::unique_lock L(FMutex);
  return FIdle.wait_for(L, ATimeout, [this] { return FQueue.empty() && !FRunning; });
}

void TFigureWorker::Loop() {
  for (;;) {
    TJob Job;
    {
      std::unique_lock L(FMutex);
      FWake.wait(L, [this] { return FQuit || !FQueue.empty(); });
      if (FQuit) return;
      Job = std::move(FQueue.front());
      FQueue.pop_front();
      // Set under the same lock as the pop, so WaitIdle cannot see an empty queue while a job is
      // in hand.
      FRunning = true;
    }
    // Runs without the lock, so the UI thread can queue more work during a long check.
    Run(Job);
    {
      std::lock_guard L(FMutex);
      FRunning = false;
    }
    FIdle.notify_all();
  }
}

void TFigureWorker::Run(TJob& AJob) {
  if (AJob.Fresh || AJob.First != FRead) {
    FFigures = TChatFigures();
    FRead = 0;
    FTimes.clear();
    // A request whose earlier messages were never read (its fresh start was dropped) cannot be
    // checked: the next fresh request will be.
    if (AJob.First != 0) return;
  }
  // Merged before any check, because a figure's source may be a result from this job or from an
  // earlier one.
  FTimes.insert(AJob.Times.begin(), AJob.Times.end());
  std::vector<TFigureMarks> Marks;
  for (std::size_t K = 0; K < AJob.Messages.size(); ++K) {
    {
      std::lock_guard L(FMutex);
      if (FQuit) return;
    }
    const TChatMessage& M = AJob.Messages[K];
    const std::size_t Index = AJob.First + K;
    // Messages before CheckFrom are still read into the index, but get no marks.
    if (Index >= AJob.CheckFrom && FFigures.Checks(M)) {
      TAnswerCheck C = FFigures.Check(M.Text);
      if (!C.Checks.empty())
        Marks.push_back({Index, M.MsgID, FiguresJson(C.Checks, false, FTimes),
                         FigureSummary(C.Checks, C.Unchecked)});
    }
    FFigures.Read(M, Index);
    ++FRead;
  }
  // No callback comes when no figures were found, so a caller cannot take its absence as work
  // still pending.
  if (!Marks.empty()) AJob.Deliver(std::move(Marks));
}

}  // namespace kestrill
