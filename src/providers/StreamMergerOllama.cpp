// Ollama's lines: each a whole JSON object with a piece of the message's text and any tool
// calls; the last says "done" and carries the counts.
#include "providers/StreamMerger.h"

namespace kestrill {
namespace {

class TOllamaStreamMerger : public TStreamMerger {
 public:
  void Merge(TJson&& ALine, TStreamReply& AReply) override {
    FLastLine = std::move(ALine);  // kept whole: its members go into the body
    if (BoolMember(FLastLine, "done", false)) AReply.Complete = true;
    const TJson* Msg = FindJsonPath(FLastLine, "message");
    if (!Msg || !Msg->is_object()) return;
    if (auto T = AReply.TextAt(*Msg, "content")) AReply.AddText(*T);
    if (auto Calls = Msg->find("tool_calls"); Calls != Msg->end() && Calls->is_array())
      for (const TJson& C : *Calls) FCalls.push_back(C);
  }

  std::string Assembled(TStreamReply& AReply) override {
    TJson Out = FLastLine.is_object() ? std::move(FLastLine) : TJson::object();
    TJson Msg = {{"role", "assistant"}, {"content", AReply.Text}};
    if (!FCalls.empty()) Msg["tool_calls"] = std::move(FCalls);
    Out["message"] = std::move(Msg);
    return DumpStreamJson(Out);
  }

  std::string FailureBody(const std::string& AWhy) const override {
    return DumpStreamJson(TJson{{"error", AWhy}});
  }

  // Ollama's reply parser counts an empty complaint with nothing beside it as a failure.
  bool EmptyErrorFails(const TJson& ALine, const TJson& AError) const override {
    if (!AError.is_string() && !AError.is_object()) return false;
    auto Msg = ALine.find("message");
    return Msg == ALine.end() || !Msg->is_object();
  }

 private:
  TJson FLastLine;
  TJson FCalls = TJson::array();
};

}  // namespace

std::unique_ptr<TStreamMerger> MakeOllamaStreamMerger() {
  return std::make_unique<TOllamaStreamMerger>();
}

}  // namespace kestrill
