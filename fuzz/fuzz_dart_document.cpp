// A filing's document from DART, in any bytes: read into sections within its limits, only the
// reader's own error escapes, and the answer built from it stays within its length.
#include <string>

#include "FuzzCheck.h"
#include "core/TextEncoding.h"
#include "tools/DartDocument.h"
#include "tools/XmlStream.h"

using namespace kestrill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view Bytes = FuzzText(AData, ASize);
  try {
    const TDartDocument D = ReadDartDocument(Bytes);
    for (const TDocumentSection& S : D.Sections) {
      FUZZ_CHECK(!S.Text.empty() && !S.Title.empty());
      FUZZ_CHECK(IsValidUtf8(S.Text) && IsValidUtf8(S.Title));
    }
    const std::string Words = std::string(Bytes.substr(0, Bytes.find('\n'))).substr(0, 20);
    const std::string Text = DocumentText({D}, IsValidUtf8(Words) ? Words : "", "20240105000123");
    FUZZ_CHECK(Text.size() < kMaxDocumentText + 64 * 1024);
  } catch (const EXmlError&) {
  }
  return 0;
}
