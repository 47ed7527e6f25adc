// Build step: the program icon's PNGs as premultiplied ARGB pixels in a C++ source, so the
// window gets its icon without decoding anything at start (decoding a PNG there made Qt load
// every image-format plugin it has).
//
//   kestrill_icon_pixels OUT.cpp ICON.png...
#include <QImage>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrill_icon_pixels OUT.cpp ICON.png...\n");
    return 2;
  }
  std::string Out =
      "// Made by kestrill_icon_pixels from the icon's PNGs; not edited by hand.\n"
      "#include \"app/ProgramIconPixels.h\"\n\nnamespace kestrill {\nnamespace {\n";
  std::string Table;
  int Count = 0;
  for (int I = 2; I < argc; ++I) {
    QImage Image(QString::fromLocal8Bit(argv[I]));
    if (Image.isNull() || Image.width() != Image.height()) {
      std::fprintf(stderr, "kestrill_icon_pixels: %s is not a square image\n", argv[I]);
      return 1;
    }
    Image = Image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::string Name = "kPixels" + std::to_string(Count++);
    Out += "const std::uint32_t " + Name + "[] = {";
    char Buf[16];
    for (int Y = 0; Y < Image.height(); ++Y) {
      const auto* Row = reinterpret_cast<const std::uint32_t*>(Image.constScanLine(Y));
      Out += "\n";
      for (int X = 0; X < Image.width(); ++X) {
        std::snprintf(Buf, sizeof Buf, "0x%x,", static_cast<unsigned>(Row[X]));
        Out += Buf;
      }
    }
    Out += "};\n";
    Table += "    {" + std::to_string(Image.width()) + ", " + Name + "},\n";
  }
  Out += "}  // namespace\n\nconst TIconPixels kProgramIconPixels[] = {\n" + Table +
         "};\nconst int kProgramIconPixelsCount = " + std::to_string(Count) +
         ";\n\n}  // namespace kestrill\n";
  std::FILE* F = std::fopen(argv[1], "wb");
  if (!F || std::fwrite(Out.data(), 1, Out.size(), F) != Out.size() || std::fclose(F) != 0) {
    std::fprintf(stderr, "kestrill_icon_pixels: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
