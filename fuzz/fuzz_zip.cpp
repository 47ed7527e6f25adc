// A ZIP archive from a server: listing and reading never do more than the limits allow, an
// entry read is exactly its stated size, and nothing but the reader's own errors escapes. An
// entry that reads is also taken as a company list.
#include <string>

#include "FuzzCheck.h"
#include "tools/CompanyDirectory.h"
#include "tools/XmlStream.h"
#include "tools/ZipArchive.h"

using namespace kestrill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view Archive = FuzzText(AData, ASize);
  TZipLimits Limits;
  Limits.MaxEntries = 8;
  Limits.MaxEntrySize = Limits.MaxTotalSize = 1 << 20;
  std::vector<TZipEntry> Entries;
  try {
    Entries = ListZip(Archive, Limits);
  } catch (const EZipError&) {
    return 0;
  }
  FUZZ_CHECK(Entries.size() <= Limits.MaxEntries);
  for (const TZipEntry& E : Entries) {
    FUZZ_CHECK(E.Size <= Limits.MaxEntrySize);
    // Only plain relative names come out: nothing a caller could write outside its folder.
    FUZZ_CHECK(!E.Name.empty() && E.Name.front() != '/' && E.Name.rfind("../", 0) != 0 &&
               E.Name.find("/../") == std::string::npos && E.Name != "..");
    std::string Data;
    try {
      Data = ReadZipEntry(Archive, E);
    } catch (const EZipError&) {
      continue;
    }
    FUZZ_CHECK(Data.size() == E.Size);
    try {
      const TCompanyDirectory D = TCompanyDirectory::FromXml(Data);
      for (const TCompany& C : D.Companies()) FUZZ_CHECK(!C.CorpCode.empty());
      if (!D.Companies().empty()) (void)D.Find(D.Companies().front().Name);
    } catch (const EXmlError&) {
    }
  }
  return 0;
}
