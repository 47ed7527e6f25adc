#include "app/ProgramIcon.h"

#include <QImage>
#include <QPixmap>

#include "app/ProgramIconPixels.h"

namespace kestrill {

QIcon ProgramIcon() {
  QIcon Icon;
  // The pixels stay where the program holds them: the image only points at them.
  for (int I = 0; I < kProgramIconPixelsCount; ++I) {
    const TIconPixels& P = kProgramIconPixels[I];
    Icon.addPixmap(QPixmap::fromImage(QImage(reinterpret_cast<const uchar*>(P.Pixels), P.Size,
                                             P.Size, QImage::Format_ARGB32_Premultiplied)));
  }
  return Icon;
}

}  // namespace kestrill
