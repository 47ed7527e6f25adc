#include "server/ServedSearch.h"

#include "core/TextUtil.h"

namespace kestrill {

using ojson = nlohmann::ordered_json;

TServedSearch::TServedSearch(TUiLoop& ALoop, TSend ASend) : FLoop(ALoop), FSend(std::move(ASend)) {}

TServedSearch::~TServedSearch() {
  ++FState->Latest;
  FRunner.reset();
}

void TServedSearch::Stop() {
  ++FState->Latest;
  FState->Window = -1;
  FRunner->RequestStop();
}

void TServedSearch::Start(int AWindow, long long ASearch, const std::string& AQuery,
                          TSavedChats AChats) {
  // Another window's search that this one ends is over there too: what it found stays listed.
  if (FState->Window >= 0 && FState->Window != AWindow)
    FSend(FState->Window, "searchDone", ojson{{"search", FState->Search}, {"note", ""}});
  const long long Mine = ++FState->Latest;
  FState->Window = AWindow;
  FState->Search = ASearch;
  FRunner->RequestStop();  // the text before is of no use any more
  if (Trim(AQuery).empty()) {
    FState->Window = -1;
    FSend(AWindow, "searchDone", ojson{{"search", ASearch}, {"note", ""}});
    return;
  }
  // Posted from the search thread, sent on the UI thread unless a newer search came meanwhile.
  auto Post = [Loop = &FLoop, Send = FSend, State = FState, Mine, AWindow](std::string AType,
                                                                           ojson AFields) {
    Loop->Post([=, Fields = std::move(AFields)]() mutable {
      if (State->Latest != Mine) return;
      if (AType == "searchDone") State->Window = -1;
      Send(AWindow, AType, std::move(Fields));
    });
  };
  FRunner->Start([Index = FIndex, Chats = std::move(AChats), Query = AQuery, ASearch,
                  Post](std::stop_token AStop) {
    try {
      SearchSavedChats(*Index, Chats, Query, AStop, [&](std::vector<TChatSearchHit> AHits) {
        ojson Hits = ojson::array();
        for (const TChatSearchHit& H : AHits)
          Hits.push_back({{"file", H.FilePath}, {"title", H.Title}, {"snippet", H.Snippet}});
        Post("searchHits", ojson{{"search", ASearch}, {"hits", std::move(Hits)}});
      });
    } catch (...) {
      // A search that failed (out of memory) ends as one that found no more: the hits so far
      // stay listed.
    }
    Post("searchDone", ojson{{"search", ASearch}, {"note", SearchQueryNote(Query)}});
  });
}

}  // namespace kestrill
