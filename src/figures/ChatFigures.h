// A chat's tool results indexed once, as the chat grows: each message is read once, in order,
// and an answer is checked against the results before it. Checking every answer of a chat this
// way costs one pass over its results, where a fresh index for each answer read them all again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/ChatTypes.h"
#include "figures/FigureCheck.h"
#include "figures/ValueIndex.h"

namespace kestrill {

class TChatFigures {
 public:
  // AMessage is the chat's message at AIndex; messages come in order, each once. A tool result
  // is indexed with the arguments of the call it answers.
  void Read(const TChatMessage& AMessage, std::size_t AIndex);
  // Whether AMessage, the next message of the chat, is an answer whose figures are checked: an
  // agent reply with text that comes after a tool result.
  bool Checks(const TChatMessage& AMessage) const;
  // AAnswer's figures against every result read so far.
  TAnswerCheck Check(std::string_view AAnswer) const { return CheckAnswerFigures(AAnswer, FIndex); }
  bool HasResults() const { return FResults; }

 private:
  struct TCall {
    std::string Id, Tool, Args;
  };
  TValueIndex FIndex;
  std::vector<TCall> FCalls;  // not yet answered, oldest first
  bool FResults = false;
};

}  // namespace kestrill
