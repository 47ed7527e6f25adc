// Tokens one model reply cost, as the provider reported them. Known is false when the reply
// said nothing about it (a stream the server sent without usage, a transport failure), so a sum
// over a turn can tell "nothing was counted" from "zero".
#pragma once

namespace kestrill {

struct TTokenUsage {
  long long Input = 0;   // the prompt, cached parts included
  long long Output = 0;  // the reply, thoughts included
  bool Known = false;

  TTokenUsage& operator+=(const TTokenUsage& AOther) {
    Input += AOther.Input;
    Output += AOther.Output;
    Known = Known || AOther.Known;
    return *this;
  }

  bool operator==(const TTokenUsage&) const = default;
};

}  // namespace kestrill
