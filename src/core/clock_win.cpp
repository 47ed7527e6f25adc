/*
 * Breaks times down into local calendar fields with the Windows localtime_s, which takes the
 * destination first and returns zero on success.
 */
#include <ctime>

#include "core/Clock.h"

namespace kestrill {

std::tm LocalNow() {
  const std::time_t Now = std::time(nullptr);
  std::tm Out{};
  localtime_s(&Out, &Now);
  return Out;
}

bool LocalTimeOf(std::time_t AWhen, std::tm& AOut) { return localtime_s(&AOut, &AWhen) == 0; }

}  // namespace kestrill
