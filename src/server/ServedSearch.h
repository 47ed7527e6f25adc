// The search box of the served window: a window's query is searched over the saved chats on a
// thread of its own, and the hits go back to that window as they are found. A newer query (from
// any window) ends the one before it; the UI thread never waits for a search.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/ChatArchive.h"
#include "engine/TaskRunner.h"
#include "server/UiLoop.h"

namespace kestrill {

class TServedSearch {
 public:
  // ASend hands one message to one window; it is called on the UI thread only.
  using TSend = std::function<void(int AWindow, std::string_view AType, nlohmann::ordered_json)>;
  TServedSearch(TUiLoop& ALoop, TSend ASend);
  ~TServedSearch();  // ends the running search and waits for it

  // UI thread: window AWindow's search ASearch for AQuery over AChats. It answers with
  // "searchHits" batches and one "searchDone"; an empty query answers "searchDone" at once.
  void Start(int AWindow, long long ASearch, const std::string& AQuery, TSavedChats AChats);
  // UI thread: no more answers from the searches started so far.
  void Stop();

 private:
  TUiLoop& FLoop;
  TSend FSend;
  // What was read of each chat file, kept between searches (only the search thread uses it).
  std::shared_ptr<TChatSearch> FIndex = std::make_shared<TChatSearch>();
  // The UI thread's side, shared with what the search thread posts.
  struct TState {
    long long Latest = 0;  // bumped by every search and by Stop: older answers are dropped
    int Window = -1;       // the latest search's, until its "searchDone" has gone
    long long Search = 0;
  };
  std::shared_ptr<TState> FState = std::make_shared<TState>();
  std::unique_ptr<TTaskRunner> FRunner = std::make_unique<TTaskRunner>();
};

}  // namespace kestrill
