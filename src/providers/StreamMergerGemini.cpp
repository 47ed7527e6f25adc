// Gemini's chunks: each a whole response with the parts that arrived since the last; pieces of
// one text become one part again, and the last chunk gives the finish reason and the counts.
#include "agent/ResponseParser.h"
#include "providers/StreamMerger.h"

namespace kestrill {
namespace {

class TGeminiStreamMerger : public TStreamMerger {
 public:
  void Merge(TJson&& AChunk, TStreamReply& AReply) override {
    // The last chunk is kept whole (its finish reason and usage go into the body): moved, as a
    // copy of every chunk would cost more than reading it.
    FLastResponse = std::move(AChunk);
    if (auto U = FLastResponse.find("usageMetadata"); U != FLastResponse.end() && U->is_object())
      FUsageMetadata = *U;
    // A blocked question ends the stream with the reason and no candidate.
    if (GeminiBlockText(FLastResponse)) AReply.Complete = true;
    const TJson* Candidate = FindJsonPath(FLastResponse, "candidates[0]");
    if (!Candidate || !Candidate->is_object()) return;
    if (auto R = Candidate->find("finishReason"); R != Candidate->end() && !R->is_null())
      AReply.Complete = true;
    const TJson* Pieces = FindJsonPath(*Candidate, "content.parts");
    if (!Pieces || !Pieces->is_array()) return;
    for (const TJson& Part : *Pieces) {
      if (!Part.is_object()) continue;
      auto Text = Part.find("text");
      const bool IsText = Text != Part.end() && Text->is_string();
      if (Text != Part.end() && !IsText) AReply.TextAt(Part, "text");  // refuses another type
      const bool Thought = BoolMember(Part, "thought", false);
      // Pieces of one text arrive as parts of their own: they become one part again.
      if (IsText && FTextOpen && BoolMember(FParts.back(), "thought", false) == Thought) {
        FOpenText += Text->get_ref<const std::string&>();
        for (const auto& [Key, Value] : Part.items())
          if (Key != "text") FParts.back()[Key] = Value;
      } else {
        CloseText();
        FParts.push_back(Part);
        if (IsText) {
          FOpenText = Text->get<std::string>();
          FTextOpen = true;
        }
      }
      if (IsText && !Thought) AReply.AddText(Text->get_ref<const std::string&>());
    }
  }

  std::string Assembled(TStreamReply& /*AReply*/) override {
    CloseText();
    // The last counts, even when a later chunk came without them.
    if (FUsageMetadata.is_object() && FLastResponse.is_object())
      FLastResponse["usageMetadata"] = FUsageMetadata;
    // Read as the unstreamed body is read: the block and its reason, not an empty reply.
    if (FParts.empty() && GeminiBlockText(FLastResponse)) return DumpStreamJson(FLastResponse);
    TJson Out = FLastResponse.is_object() ? std::move(FLastResponse) : TJson::object();
    TJson Candidate = Out.contains("candidates") && Out["candidates"].is_array() &&
                              !Out["candidates"].empty() && Out["candidates"][0].is_object()
                          ? Out["candidates"][0]
                          : TJson::object();
    Candidate["content"] = {{"parts", std::move(FParts)}, {"role", "model"}};
    Out["candidates"] = TJson::array({Candidate});
    return DumpStreamJson(Out);
  }

 private:
  void CloseText() {
    if (!FTextOpen) return;
    FParts.back()["text"] = std::move(FOpenText);
    FOpenText.clear();
    FTextOpen = false;
  }

  TJson FParts = TJson::array();
  std::string FOpenText;  // the text of FParts.back() while later pieces may still join it
  bool FTextOpen = false;
  TJson FLastResponse;
  TJson FUsageMetadata;  // the last chunk's that had one: each holds the counts so far
};

}  // namespace

std::unique_ptr<TStreamMerger> MakeGeminiStreamMerger() {
  return std::make_unique<TGeminiStreamMerger>();
}

}  // namespace kestrill
