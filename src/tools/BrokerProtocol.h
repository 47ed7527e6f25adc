// The line protocol between the program and kestrill-broker32.exe, the 32-bit process that holds
// the broker's automation objects: one JSON object per line each way, requests answered in order.
//
//   {"id":1,"op":"create","progId":"CpUtil.CpCybos"}            -> {"id":1,"ok":true,"handle":1}
//   {"id":2,"op":"call","handle":1,"member":"IsConnect","args":[]} -> {"id":2,"ok":true,"value":{"i4":1}}
//   {"id":3,"op":"release","handle":1}                           -> {"id":3,"ok":true}
//   anything that fails                                          -> {"id":N,"ok":false,"error":"…"}
//
// A value keeps its kind across the pipe: null, {"b":true}, {"i4":5}, {"i8":5}, {"r8":1.5} (or
// "nan", "inf", "-inf", which JSON numbers cannot hold), {"c":48} for a character, {"s":"…"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Automation.h"

namespace kestrill {

// Bounds on what either side accepts; a longer line is refused without being parsed.
inline constexpr std::size_t kBrokerMaxLine = std::size_t{4} << 20;
inline constexpr int kBrokerMaxDepth = 8;
inline constexpr std::size_t kBrokerMaxArgs = 64;
inline constexpr std::size_t kBrokerMaxName = 256;

enum class TBrokerOp { Create, Call, Release };

struct TBrokerRequest {
  std::int64_t Id = 0;
  TBrokerOp Op = TBrokerOp::Call;
  std::string ProgId;          // Create
  std::uint32_t Handle = 0;    // Call, Release
  std::string Member;          // Call
  std::vector<TAutoValue> Args;
};

struct TBrokerReply {
  std::int64_t Id = 0;
  bool Ok = false;
  std::uint32_t Handle = 0;  // a successful Create
  TAutoValue Value;          // a successful Call
  std::string Error;         // !Ok
};

// What the helper does with a well-formed request; its EAutomationError (or any exception)
// becomes an error reply.
class IBrokerTarget {
 public:
  virtual ~IBrokerTarget() = default;
  virtual std::uint32_t Create(const std::string& AProgId) = 0;
  virtual TAutoValue Call(std::uint32_t AHandle, const std::string& AMember,
                          const std::vector<TAutoValue>& AArgs) = 0;
  virtual void Release(std::uint32_t AHandle) = 0;
};

// One line (without its line break) each; parsing throws EAutomationError saying what is wrong.
std::string EncodeBrokerRequest(const TBrokerRequest& ARequest);
TBrokerRequest ParseBrokerRequest(std::string_view ALine);
std::string EncodeBrokerReply(const TBrokerReply& AReply);
TBrokerReply ParseBrokerReply(std::string_view ALine);

// The helper's whole answer to one line: parsed, carried out on ATarget, encoded. Never throws;
// whatever the line holds, the answer is a reply line (with "id" null when none could be read).
std::string AnswerBrokerLine(std::string_view ALine, IBrokerTarget& ATarget);

}  // namespace kestrill
