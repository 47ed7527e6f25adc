#include "providers/StreamAssembler.h"

#include "core/JsonPath.h"
#include "core/TextEncoding.h"
#include "core/TextUtil.h"
#include "providers/StreamMerger.h"

namespace kestrill {

namespace {

constexpr char kCutOff[] = "응답이 끝나기 전에 스트림이 끊겼습니다.";
constexpr char kNotJson[] = "스트림에 JSON이 아닌 데이터가 있습니다.";

// What an "error" member says went wrong, read as the reply parser reads it: a text, or an
// object's "message" (the object itself when it holds something else). "" when it says nothing:
// null, false, "", {} and the like sit beside perfectly good pieces.
std::string ErrorText(const TJson& AError) {
  if (AError.is_string()) {
    const std::string& T = AError.get_ref<const std::string&>();
    return Trim(T).empty() ? std::string() : T;
  }
  if (!AError.is_object()) return {};
  if (auto M = JsonPathText(AError, "message"); M && !Trim(*M).empty()) return *M;
  for (const auto& [Key, Value] : AError.items())
    if (Key != "message") return DumpStreamJson(AError);
  return {};
}

}  // namespace

// The framing: server-sent events, or (Ollama) one JSON object a line. Each event's JSON goes to
// the provider's merger.
struct TStreamAssembler::TState {
  bool Lines = false;  // one JSON object a line, not server-sent events
  std::unique_ptr<TStreamMerger> Merger;
  TTextObserver OnText;
  std::chrono::milliseconds Every{0};
  // Until the first event every byte fed, as the body may be no stream at all (an error
  // answered as plain JSON); after it only the line not yet complete.
  std::string Buffer;
  std::size_t LineStart = 0;  // where the line not yet complete begins in Buffer
  std::size_t Scanned = 0;    // bytes of Buffer already known to hold no line break
  bool BodyDropped = false;   // Buffer no longer begins with the body's first byte
  std::string EventData;      // the data lines of the server-sent event being read
  TStreamReply Reply;
  bool Reported = false;  // LastReport holds a time
  std::chrono::steady_clock::time_point LastReport;
  int Events = 0;                    // events (or lines) that held JSON
  std::optional<std::string> Error;  // what the service said went wrong

  void Report(bool AFinal) {
    if (!Reply.Grown || !OnText) return;
    if (!AFinal && Every.count() > 0) {
      const auto Now = std::chrono::steady_clock::now();
      if (Reported && Now - LastReport < Every) return;
      LastReport = Now;
      Reported = true;
    }
    Reply.Grown = false;
    OnText(Reply.Text);
  }

  void Line(std::string_view ALine) {
    if (!ALine.empty() && ALine.back() == '\r') ALine.remove_suffix(1);
    if (Lines) {
      if (!ALine.empty()) Json(ALine);
      return;
    }
    if (ALine.empty()) {  // the end of one event
      if (!EventData.empty()) Json(EventData);
      EventData.clear();
      return;
    }
    if (ALine.rfind("data:", 0) != 0) return;  // event names, ids, comments
    ALine.remove_prefix(5);
    if (!ALine.empty() && ALine.front() == ' ') ALine.remove_prefix(1);
    if (!EventData.empty()) EventData += '\n';
    EventData += ALine;
  }

  void Json(std::string_view AData) {
    if (AData == "[DONE]") {
      Reply.Complete = true;
      return;
    }
    // Read as the unstreamed body is read: a stray invalid byte is replaced, not fatal. Only
    // whole lines get here, and no line break falls inside a character, so a character split
    // between pieces is whole again by now (it waited in the unfinished line).
    std::string Clean;
    if (!IsValidUtf8(AData)) {
      Clean = SanitizeUtf8(AData);
      AData = Clean;
    }
    std::string Why;
    auto Doc = ParseJson(AData, {}, &Why);
    if (!Doc || !Doc->is_object()) {
      Reply.Refuse(Why.empty() ? std::string(kNotJson)
                               : "스트림의 이벤트를 읽지 않았습니다: " + Why + ".");
      return;
    }
    ++Events;
    if (auto E = Doc->find("error"); E != Doc->end()) {
      std::string Why = ErrorText(*E);
      if (!Why.empty() || Merger->EmptyErrorFails(*Doc, *E)) {
        if (!Error) Error = std::move(Why);
        return;
      }
    }
    Merger->Merge(std::move(*Doc), Reply);
  }
};

TStreamAssembler::TStreamAssembler(TAIProvider AProvider, TTextObserver AOnText,
                                   std::chrono::milliseconds AEvery)
    : FState(std::make_unique<TState>()) {
  FState->Lines = AProvider == aiOllama;
  FState->Merger = MakeStreamMerger(AProvider);
  FState->OnText = std::move(AOnText);
  FState->Every = AEvery;
}

TStreamAssembler::~TStreamAssembler() = default;

void TStreamAssembler::Feed(std::string_view APiece) {
  TState& S = *FState;
  // A CR that ended the last piece may be half of a CR LF: it waits, unscanned, for this one.
  const bool CrWaits = S.Scanned < S.Buffer.size();
  S.Buffer.append(APiece);
  if (!CrWaits && APiece.find_first_of("\r\n") == std::string_view::npos) {
    S.Scanned = S.Buffer.size();  // most pieces of a long line
    return;
  }
  const std::size_t Before = S.Reply.Text.size();
  // Lines end with LF, CR LF or a lone CR, as server-sent events allow.
  bool Waiting = false;
  for (std::size_t End; (End = S.Buffer.find_first_of("\r\n", S.Scanned)) != std::string::npos;) {
    if (S.Buffer[End] == '\r' && End + 1 == S.Buffer.size()) {
      S.Scanned = End;
      Waiting = true;
      break;
    }
    S.Line(std::string_view(S.Buffer).substr(S.LineStart, End - S.LineStart));
    const bool CrLf = S.Buffer[End] == '\r' && S.Buffer[End + 1] == '\n';
    S.LineStart = S.Scanned = End + (CrLf ? 2 : 1);
  }
  if (!Waiting) S.Scanned = S.Buffer.size();
  if (S.Events > 0 && S.LineStart > 0) {
    // A stream: the lines read are not needed again and only the unfinished one moves. The
    // first time, the body kept so far goes, with the room it took.
    if (!S.BodyDropped)
      std::string(S.Buffer, S.LineStart).swap(S.Buffer);
    else
      S.Buffer.erase(0, S.LineStart);
    S.BodyDropped = true;
    S.Scanned -= S.LineStart;
    S.LineStart = 0;
  }
  // The clock is read only when the text grew, not for every piece of framing.
  if (S.Reply.Text.size() != Before) S.Report(false);
}

std::string TStreamAssembler::Finish() {
  TState& S = *FState;
  // A last line or event without its line break still counts.
  if (S.LineStart < S.Buffer.size()) S.Line(std::string_view(S.Buffer).substr(S.LineStart));
  if (!S.EventData.empty()) S.Line("");
  S.Report(true);
  if (S.Error) return S.Merger->FailureBody(*S.Error);
  if (S.Events == 0 && !S.Reply.Complete) return std::move(S.Buffer);  // not a stream: plain JSON
  if (S.Reply.Refusal) return S.Merger->FailureBody(*S.Reply.Refusal);
  if (!S.Reply.Complete) return S.Merger->FailureBody(kCutOff);
  return S.Merger->Assembled(S.Reply);
}

const std::string& TStreamAssembler::Text() const { return FState->Reply.Text; }

}  // namespace kestrill
