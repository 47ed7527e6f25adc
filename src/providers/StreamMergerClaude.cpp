// Claude's events: the message first, then each numbered content block started and grown by
// deltas (text, thoughts, their signature, a tool call's input as pieces of JSON text), the
// message's stop reason and counts, and the message's stop.
#include <map>

#include "agent/ResponseParser.h"
#include "providers/StreamMerger.h"

namespace kestrill {
namespace {

// Claude numbers every block of a reply (texts, thoughts, tool calls): room for each call the
// reply may make with a text and thoughts around it.
constexpr std::uint64_t kMaxClaudeBlocks = 4 * kMaxToolCallsPerReply;

class TClaudeStreamMerger : public TStreamMerger {
 public:
  void Merge(TJson&& AEvent, TStreamReply& AReply) override {
    const std::string Type = JsonPathTextOr(AEvent, "type", "");
    if (Type == "message_start") {
      if (auto M = AEvent.find("message"); M != AEvent.end() && M->is_object()) FMessage = *M;
    } else if (Type == "content_block_start" || Type == "content_block_delta") {
      const auto Index = AReply.IndexAt(AEvent, "내용 블록", kMaxClaudeBlocks);
      if (!Index) return;
      if (Type == "content_block_start") {
        if (auto B = AEvent.find("content_block"); B != AEvent.end() && B->is_object())
          FBlocks[*Index] = *B;
        return;
      }
      Delta(AEvent, *Index, AReply);
    } else if (Type == "message_delta") {
      if (const TJson* Delta = FindJsonPath(AEvent, "delta"); Delta && Delta->is_object())
        for (const auto& [Key, Value] : Delta->items()) FMessage[Key] = Value;
      // Its counts (output_tokens at least) are the totals so far and replace message_start's;
      // the members it leaves out keep theirs.
      if (const TJson* U = FindJsonPath(AEvent, "usage"); U && U->is_object()) {
        if (!FMessage.contains("usage") || !FMessage["usage"].is_object())
          FMessage["usage"] = TJson::object();
        for (const auto& [Key, Value] : U->items()) FMessage["usage"][Key] = Value;
      }
    } else if (Type == "message_stop") {
      AReply.Complete = true;
    }
  }

  std::string Assembled(TStreamReply& /*AReply*/) override {
    TJson Out = FMessage.is_object() ? std::move(FMessage) : TJson::object();
    Out["content"] = TJson::array();
    // Tool inputs that are not one JSON value, by their block's place in "content".
    std::map<std::size_t, std::string> RawInputs;
    for (auto& [Index, Block] : FBlocks) {
      TJson B = std::move(Block);
      if (auto T = FBlockTexts.find(Index); T != FBlockTexts.end()) {
        auto Join = [&B](const char* AMember, std::optional<std::string>& APieces) {
          if (APieces) B[AMember] = JsonPathTextOr(B, AMember, "") + *APieces;
        };
        Join("text", T->second.Text);
        Join("thinking", T->second.Thinking);
        Join("signature", T->second.Signature);
      }
      if (JsonPathTextOr(B, "type", "") == "tool_use") {
        auto Partial = FPartialJson.find(Index);
        if (Partial != FPartialJson.end() && !Partial->second.empty()) {
          if (auto Input = ParseJson(Partial->second)) {
            B["input"] = std::move(*Input);
          } else {
            // Cut off or nested too deep: written as it came, so the reply parser refuses it
            // exactly as it refuses the same input in an unstreamed body (never an empty {}).
            B.erase("input");
            RawInputs[Out["content"].size()] = std::move(Partial->second);
          }
        } else if (!B.contains("input")) {
          B["input"] = TJson::object();
        }
      }
      Out["content"].push_back(std::move(B));
    }
    return RawInputs.empty() ? DumpStreamJson(Out) : WithRawInputs(Out, RawInputs);
  }

 private:
  struct TBlockText {
    std::optional<std::string> Text, Thinking, Signature;
  };

  void Delta(const TJson& AEvent, std::size_t AIndex, TStreamReply& AReply) {
    const TJson* Delta = FindJsonPath(AEvent, "delta");
    if (!Delta || !Delta->is_object()) return;
    FBlocks[AIndex];  // a delta without its start still makes a block (the parser refuses it)
    TBlockText& Block = FBlockTexts[AIndex];
    auto Append = [](std::optional<std::string>& AMember, const std::string& APiece) {
      if (!AMember) AMember.emplace();
      *AMember += APiece;
    };
    const std::string Kind = JsonPathTextOr(*Delta, "type", "");
    if (Kind == "text_delta") {
      const std::string Piece = AReply.TextAt(*Delta, "text").value_or("");
      Append(Block.Text, Piece);
      AReply.AddText(Piece);
    } else if (Kind == "input_json_delta") {
      FPartialJson[AIndex] += AReply.TextAt(*Delta, "partial_json").value_or("");
    } else if (Kind == "thinking_delta") {
      Append(Block.Thinking, AReply.TextAt(*Delta, "thinking").value_or(""));
    } else if (Kind == "signature_delta") {
      Append(Block.Signature, AReply.TextAt(*Delta, "signature").value_or(""));
    }
  }

  // AOut's text with each tool input of ARawInputs (by the block's place in "content") written
  // in as it came.
  static std::string WithRawInputs(const TJson& AOut,
                                   const std::map<std::size_t, std::string>& ARawInputs) {
    std::string Body = "{";
    for (const auto& [Key, Value] : AOut.items()) {
      if (Body.size() > 1) Body += ',';
      Body += DumpStreamJson(TJson(Key)) + ':';
      if (Key != "content") {
        Body += DumpStreamJson(Value);
        continue;
      }
      Body += '[';
      for (std::size_t I = 0; I < Value.size(); ++I) {
        if (I > 0) Body += ',';
        std::string Block = DumpStreamJson(Value[I]);
        if (auto Raw = ARawInputs.find(I); Raw != ARawInputs.end()) {
          Block.pop_back();  // the closing brace of a tool_use block, which has members
          Block += ",\"input\":" + Raw->second + '}';
        }
        Body += Block;
      }
      Body += ']';
    }
    return Body + '}';
  }

  TJson FMessage;
  std::map<std::size_t, TJson> FBlocks;
  std::map<std::size_t, TBlockText> FBlockTexts;  // appended to the block's own members
  std::map<std::size_t, std::string> FPartialJson;
};

}  // namespace

std::unique_ptr<TStreamMerger> MakeClaudeStreamMerger() {
  return std::make_unique<TClaudeStreamMerger>();
}

}  // namespace kestrill
