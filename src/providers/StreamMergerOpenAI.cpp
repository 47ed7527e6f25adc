// OpenAI's and DeepSeek's chunks: deltas of the one choice's text, reasoning and tool calls
// (each call numbered, its id, name and arguments in pieces), then the finish reason.
#include <map>

#include "agent/ResponseParser.h"
#include "providers/StreamMerger.h"

namespace kestrill {
namespace {

class TOpenAIStreamMerger : public TStreamMerger {
 public:
  void Merge(TJson&& AChunk, TStreamReply& AReply) override {
    // Read before the choices: the chunk that carries it may have none.
    if (auto U = AChunk.find("usage"); U != AChunk.end() && U->is_object()) FUsage = *U;
    const TJson* Choice = FindJsonPath(AChunk, "choices[0]");
    if (!Choice || !Choice->is_object()) return;
    if (auto R = Choice->find("finish_reason"); R != Choice->end() && !R->is_null()) {
      FFinishReason = *R;
      AReply.Complete = true;
    }
    const TJson* Delta = FindJsonPath(*Choice, "delta");
    if (!Delta || !Delta->is_object()) return;
    if (auto T = AReply.TextAt(*Delta, "reasoning_content")) FReasoning += *T;
    if (auto T = AReply.TextAt(*Delta, "content")) AReply.AddText(*T);
    auto Calls = Delta->find("tool_calls");
    if (Calls == Delta->end() || !Calls->is_array()) return;
    for (const TJson& Piece : *Calls) {
      if (!Piece.is_object()) continue;
      // A call numbered out of range is refused rather than run garbled.
      const auto Index = AReply.IndexAt(Piece, "도구 호출", kMaxToolCallsPerReply);
      if (!Index) return;
      TCall& Call = FToolCalls[*Index];
      if (auto Id = AReply.TextAt(Piece, "id")) Call.Id += *Id;
      if (auto Name = AReply.TextAt(Piece, "function.name")) Call.Name += *Name;
      if (auto Args = AReply.TextAt(Piece, "function.arguments")) Call.Arguments += *Args;
    }
  }

  std::string Assembled(TStreamReply& AReply) override {
    const std::string& Text = AReply.Text;
    TJson Message = {{"role", "assistant"}};
    Message["content"] = Text.empty() && !FToolCalls.empty() ? TJson(nullptr) : TJson(Text);
    if (!FReasoning.empty()) Message["reasoning_content"] = FReasoning;
    if (!FToolCalls.empty()) {
      Message["tool_calls"] = TJson::array();
      for (auto& [Index, Call] : FToolCalls)
        Message["tool_calls"].push_back(
            {{"id", std::move(Call.Id)},
             {"type", "function"},
             {"function",
              {{"name", std::move(Call.Name)}, {"arguments", std::move(Call.Arguments)}}}});
    }
    TJson Out{
        {"choices",
         TJson::array({{{"index", 0}, {"message", Message}, {"finish_reason", FFinishReason}}})}};
    if (!FUsage.is_null()) Out["usage"] = std::move(FUsage);
    return DumpStreamJson(Out);
  }

 private:
  struct TCall {
    std::string Id, Name, Arguments;
  };
  std::string FReasoning;
  std::map<std::size_t, TCall> FToolCalls;
  TJson FFinishReason;
  // The last "usage" object: in a chunk of its own after the finish, or in the finishing one,
  // when the server sends it at all.
  TJson FUsage;
};

}  // namespace

std::unique_ptr<TStreamMerger> MakeOpenAIStreamMerger() {
  return std::make_unique<TOpenAIStreamMerger>();
}

}  // namespace kestrill
