#include "agent/PdfText.h"

#include <string>
#include <vector>

#include "core/SharedLibrary.h"

namespace kestrill {
namespace {

using TSink = void (*)(void*, const char*, std::size_t);
using TReadPdf = void (*)(const char*, std::size_t, TSink, void*);

#ifdef _WIN32
constexpr const char* kModuleFile = "kestrill-pdf.dll";
#else
constexpr const char* kModuleFile = "kestrill-pdf.so";
#endif

// Where the module is looked for, first found wins: beside the program (Windows), then
// lib/kestrill one and two folders up (bin/kestrill → lib/kestrill when installed; the build
// tree keeps the programs one or two folders below its lib/kestrill). Never a path from the
// environment or the current folder.
std::vector<std::string> ModuleCandidates() {
  std::vector<std::string> Out;
  std::string Folder = ProgramFolder();
  if (Folder.empty()) return Out;
  Out.push_back(Folder + "/" + kModuleFile);
  for (int Up = 0; Up < 2; ++Up) {
    const std::size_t Slash = Folder.find_last_of("/\\");
    if (Slash == std::string::npos || Slash == 0) break;
    Folder.resize(Slash);
    Out.push_back(Folder + "/lib/kestrill/" + kModuleFile);
  }
  return Out;
}

TReadPdf LoadReader() {
  for (const std::string& Path : ModuleCandidates()) {
    std::string Error;
    if (void* Module = OpenSharedLibrary(Path, Error))
      if (void* F = SharedLibrarySymbol(Module, "kestrill_pdf_text_v1"))
        return reinterpret_cast<TReadPdf>(F);
  }
  return nullptr;
}

}  // namespace

std::string PdfTextForModel(std::string_view ABytes) {
  static const TReadPdf Read = LoadReader();
  if (!Read)
    return "(PDF를 읽는 모듈(" + std::string(kModuleFile) +
           ")을 찾을 수 없어 이 문서의 텍스트를 읽지 못했습니다. 프로그램을 다시 설치해 "
           "주세요.)";
  std::string Text;
  Read(
      ABytes.data(), ABytes.size(),
      [](void* AOut, const char* AText, std::size_t ASize) {
        static_cast<std::string*>(AOut)->assign(AText, ASize);
      },
      &Text);
  if (Text.empty()) return "(PDF를 읽을 수 없습니다. 손상되었거나 PDF가 아닌 파일입니다.)";
  return Text;
}

}  // namespace kestrill
