// One provider's streamed events merged back into the body the provider would have sent without
// streaming. The assembler (StreamAssembler.h) reads the framing and hands each event's JSON to
// the provider's merger; what the mergers share of the reply being made is a TStreamReply.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ChatTypes.h"
#include "core/JsonPath.h"

namespace kestrill {

// What a merger reports while it reads: the reply text as it grows, the stream's own end, and
// why the stream cannot be used.
struct TStreamReply {
  std::string Text;                    // the reply text so far
  bool Grown = false;                  // Text grew since it was last reported
  bool Complete = false;               // the stream's own end was seen
  std::optional<std::string> Refusal;  // why the stream cannot be used (the first reason)

  void AddText(std::string_view APiece);
  void Refuse(std::string AWhy);
  // A text member at APath: absent or null says nothing; a number, list or object where a text
  // belongs makes the reply unreadable (never a piece silently dropped or turned into digits).
  std::optional<std::string> TextAt(const TJson& AObject, std::string_view APath);
  // AObject's "index", which numbers one of at most ALimit of AWhat ("도구 호출", say): 0 when
  // it has none; nullopt, and the reply refused, when it lies outside 0 … ALimit-1 (2^31 and
  // -2^31 would both wrap to one int and fold two pieces into one).
  std::optional<std::size_t> IndexAt(const TJson& AObject, const char* AWhat, std::uint64_t ALimit);
};

class TStreamMerger {
 public:
  virtual ~TStreamMerger() = default;
  // One event (a server-sent event's data, or one line) that is a JSON object and reports no
  // error.
  virtual void Merge(TJson&& AEvent, TStreamReply& AReply) = 0;
  // The unstreamed body, once the stream has ended whole. Called once, last.
  virtual std::string Assembled(TStreamReply& AReply) = 0;
  // AWhy in the provider's error shape: {"error": {"message": AWhy}} unless it has another.
  virtual std::string FailureBody(const std::string& AWhy) const;
  // Whether an "error" member that says nothing (null, "", {}) fails AEvent all the same, as the
  // provider's reply parser counts it: not unless it says so.
  virtual bool EmptyErrorFails(const TJson& AEvent, const TJson& AError) const;
};

std::unique_ptr<TStreamMerger> MakeOpenAIStreamMerger();  // DeepSeek's too
std::unique_ptr<TStreamMerger> MakeClaudeStreamMerger();
std::unique_ptr<TStreamMerger> MakeGeminiStreamMerger();
std::unique_ptr<TStreamMerger> MakeOllamaStreamMerger();
std::unique_ptr<TStreamMerger> MakeStreamMerger(TAIProvider AProvider);

// Compact JSON text, a stray invalid byte replaced rather than fatal.
std::string DumpStreamJson(const TJson& AValue);
// AObject's Boolean member AName, ADefault when it has none of that type.
bool BoolMember(const TJson& AObject, const char* AName, bool ADefault);

}  // namespace kestrill
