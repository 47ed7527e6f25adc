// The program icon at each of its sizes, decoded when the program was built.
#pragma once

#include <cstdint>

namespace kestrill {

struct TIconPixels {
  int Size;                     // Size × Size pixels
  const std::uint32_t* Pixels;  // premultiplied ARGB, row by row
};

extern const TIconPixels kProgramIconPixels[];
extern const int kProgramIconPixelsCount;

}  // namespace kestrill
