/*
 * Breaks times down into local calendar fields with localtime_r, which fills the caller's std::tm
 * rather than shared storage.
 */
#include "core/Clock.h"

namespace kestrill {

std::tm LocalNow() {
  std::time_t Now = std::time(nullptr);
  std::tm Out{};
  localtime_r(&Now, &Out);
  return Out;
}

bool LocalTimeOf(std::time_t AWhen, std::tm& AOut) { return localtime_r(&AWhen, &AOut) != nullptr; }

}  // namespace kestrill
