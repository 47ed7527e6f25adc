// The figure check of the open chat's answers, on a thread of its own: the UI thread hands it
// the messages it has not seen yet and goes on; the marks come back through a callback when
// ready. The worker keeps the chat's tool results indexed between turns, so each turn reads only
// its own results.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ChatTypes.h"
#include "engine/FigureMarks.h"
#include "figures/ChatFigures.h"

namespace kestrill {

class TFigureWorker {
 public:
  // Called on the worker's thread with the marks of one request (never empty).
  using TDeliver = std::function<void(std::vector<TFigureMarks>)>;

  TFigureWorker();
  ~TFigureWorker();  // drops what is queued, stops between two messages and joins
  TFigureWorker(const TFigureWorker&) = delete;
  TFigureWorker& operator=(const TFigureWorker&) = delete;

  // UI thread: the answers of AChat from ACheckFrom on are to be checked (AChat names one chat
  // as drawn: a new number for another chat or a redrawn one). Only the messages the worker has
  // not read yet are copied; an earlier message that changed, or an answer it already read
  // past, starts the chat's index afresh. Requests of an earlier AChat still queued are dropped.
  // ATimes, by message id, gives the time each tool result arrived (its tooltips say it).
  void Check(std::uint64_t AChat, const TChatHistory& AHistory, std::size_t ACheckFrom,
             TDeliver ADeliver, const std::map<std::string, std::string>& ATimes = {});
  // Waits until nothing is queued or running; false when ATimeout passed first.
  bool WaitIdle(std::chrono::milliseconds ATimeout);

 private:
  struct TJob {
    std::uint64_t Chat = 0;
    bool Fresh = false;
    std::size_t First = 0, CheckFrom = 0;
    TChatHistory Messages;  // the chat's messages from First on, as far as the check reads them
    TResultTimes Times;     // of the tool results among them
    TDeliver Deliver;
  };
  // What the worker has read of a message: a changed one is told by these.
  struct TSeen {
    std::string MsgID;
    std::size_t TextSize = 0, ArgsSize = 0;
    bool operator==(const TSeen&) const = default;
  };
  static TSeen SeenOf(const TChatMessage& AMessage);
  void Loop();
  void Run(TJob& AJob);

  // UI thread only.
  std::uint64_t FSentChat = 0;
  std::vector<TSeen> FSent;

  std::mutex FMutex;
  std::condition_variable FWake, FIdle;
  std::deque<TJob> FQueue;
  bool FRunning = false;
  bool FQuit = false;

  // Worker thread only.
  TChatFigures FFigures;
  std::size_t FRead = 0;  // messages FFigures has read
  TResultTimes FTimes;    // of the results read

  std::thread FThread;  // last: started once the state above exists
};

}  // namespace kestrill
