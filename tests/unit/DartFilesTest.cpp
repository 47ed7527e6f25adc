// The ZIP container and the XML reader DART's files go through: plain archives read back, and
// every forged or hostile one ends in a Korean error, within its limits, never a crash.
#include <gtest/gtest.h>

#include "DartFixtures.h"
#include "tools/XmlStream.h"
#include "tools/ZipArchive.h"

using namespace kestrill;
using namespace kestrill::testing;

namespace {

std::string Repeat(char AChar, std::size_t ACount) { return std::string(ACount, AChar); }

// What the handler saw, as one line: "<a>text</a>".
class TTrace : public IXmlHandler {
 public:
  std::string Seen;
  void StartElement(std::string_view AName) override { Seen += "<" + std::string(AName) + ">"; }
  void EndElement(std::string_view AName) override { Seen += "</" + std::string(AName) + ">"; }
  // Pieces are simply joined, so the trace is the same whether a reader hands over a text in one
  // call or in several.
  void Text(std::string_view AText) override { Seen += AText; }
};

}  // namespace

TEST(ZipArchiveTest, StoredAndDeflatedEntriesReadBack) {
  // Far longer than DEFLATE's 32 KB window, with a different character at the end, so an inflate
  // that stops early or repeats too much shows up.
  const std::string Big = Repeat('x', 300000) + "끝";
  // The argument false stores the entry as it is; the other entry is deflated.
  const std::string Zip =
      MakeZip({TZipFixtureEntry("a.xml", "<a/>", false), TZipFixtureEntry("dir/b.xml", Big)});
  const auto Entries = ListZip(Zip);
  ASSERT_EQ(Entries.size(), 2u);
  EXPECT_EQ(Entries[0].Name, "a.xml");
  EXPECT_EQ(ReadZipEntry(Zip, Entries[0]), "<a/>");
  EXPECT_EQ(Entries[1].Name, "dir/b.xml");
  EXPECT_EQ(ReadZipEntry(Zip, Entries[1]), Big);
  EXPECT_TRUE(LooksLikeZip(Zip));
  // The service sends refusals as JSON in place of an archive, and the two must be told apart.
  EXPECT_FALSE(LooksLikeZip("{\"status\":\"010\"}"));
}

TEST(ZipArchiveTest, ForgedArchivesAreRefusedWithAKoreanReason) {
  const std::string Bomb = Repeat('\0', 4 << 20);  // 4 MB of zeros deflate to a few KB
  struct TCase {
    const char* Name;
    std::string Archive;
    // Listing judges what the directory states: names, flags, sizes and offsets. Reading judges
    // the data itself: the inflated length and the checksum. The flag says which of the two steps
    // has to refuse.
    bool FailsAtList;  // else at the read
  };
  // Dropping the last five bytes below cuts into the end-of-directory record, which a ZIP reader
  // needs to find everything else.
  const std::string Good = MakeZip({TZipFixtureEntry("a.txt", "hello")});
  const TCase Cases[] = {
      {"not a zip", "{\"status\":\"013\"}", true},
      {"cut short", Good.substr(0, Good.size() - 5), true},
      {"parent step in a name", MakeZip({TZipFixtureEntry("../evil.xml", "x")}), true},
      {"absolute name", MakeZip({TZipFixtureEntry("/etc/passwd", "x")}), true},
      {"drive name", MakeZip({TZipFixtureEntry("C:evil", "x")}), true},
      {"backslash name", MakeZip({TZipFixtureEntry("a\\..\\b", "x")}), true},
      {"encrypted", MakeZip({TZipFixtureEntry("a.txt", "x").WithFlags(1)}), true},
      {"stated size past the limit", MakeZip({TZipFixtureEntry("a.txt", "x").SaySize(0x7FFFFFFF)}),
       true},
      {"offset into the directory", MakeZip({TZipFixtureEntry("a.txt", "x").SayOffset(0x10000)}),
       true},
      {"inflates past its stated size (bomb)",
       MakeZip({TZipFixtureEntry("bomb.xml", Bomb).SaySize(1000)}), false},
      {"inflates short of its stated size",
       MakeZip({TZipFixtureEntry("a.txt", "hello").SaySize(50)}), false},
      {"stored entry lies about its size",
       MakeZip({TZipFixtureEntry("a.txt", "hello", false).SaySize(4)}), false},
      {"checksum differs", MakeZip({TZipFixtureEntry("a.txt", "hello").SayCrc(1234)}), false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      const auto Entries = ListZip(C.Archive);
      // Reached only if listing did not throw. A failed ASSERT leaves the whole test, so no later
      // case runs after it.
      ASSERT_FALSE(C.FailsAtList) << "listed";
      ASSERT_FALSE(Entries.empty());
      const std::string Data = ReadZipEntry(C.Archive, Entries[0]);
      // Getting here means both steps accepted the forged archive, which is a failure even though
      // nothing was thrown.
      ADD_FAILURE() << "read " << Data.size() << " bytes";
    } catch (const EZipError& E) {
      EXPECT_EQ(std::string(E.what()).rfind("압축 파일 오류: ", 0), 0u) << E.what();
    }
  }
}

TEST(ZipArchiveTest, TooManyEntriesAndTooMuchInAllAreRefused) {
  std::vector<TZipFixtureEntry> Many(20, TZipFixtureEntry("a.txt", "x"));
  // Distinct names keep duplicates from being the reason for a refusal.
  for (std::size_t I = 0; I < Many.size(); ++I) Many[I].Name = "f" + std::to_string(I);
  TZipLimits Limits;
  Limits.MaxEntries = 10;
  EXPECT_THROW(ListZip(MakeZip(Many), Limits), EZipError);
  // With the entry limit out of the way, only the total can refuse: 20 entries of one byte against
  // 10.
  Limits.MaxEntries = 100;
  Limits.MaxTotalSize = 10;
  EXPECT_THROW(ListZip(MakeZip(Many), Limits), EZipError);
  // The same archive fits both limits now, which shows that the two refusals came from the limits
  // and not from the archive.
  Limits.MaxTotalSize = 100;
  EXPECT_EQ(ListZip(MakeZip(Many), Limits).size(), 20u);
}

TEST(XmlStreamTest, ElementsAndTextReachTheHandler) {
  TTrace T;
  ReadXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>삼성 &amp; 전자</b><c/></a>", T);
  // The declaration leaves no trace, the entity arrives decoded, and the empty element c still
  // gets both a start and an end.
  EXPECT_EQ(T.Seen, "<a><b>삼성 & 전자</b><c></c></a>");
}

TEST(XmlStreamTest, HostileDocumentsEndInAKoreanError) {
  std::string Deep;
  for (int I = 0; I < 100000; ++I) Deep += "<a>";
  // Each level multiplies by ten: a is 10 characters, b is 100 and c is 1,000. The expected error
  // is the one for the DOCTYPE, so nothing has to be expanded to refuse it.
  const std::string Laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
      "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><l>&c;</l>";
  struct TCase {
    const char* Name;
    std::string Xml;
    TXmlLimits Limits;
    std::string Expected;  // the start of the error
  };
  // Empty braces keep the default limits. The oversized case is 2,007 bytes against a limit of
  // 1,000.
  const TCase Cases[] = {
      {"nested 100,000 deep", Deep, {}, kXmlTooDeepText},
      {"entities that expand", Laughs, {}, kXmlDoctypeText},
      {"larger than the limit", "<a>" + Repeat('x', 2000) + "</a>", {8, 1000}, kXmlTooLargeText},
      {"malformed", "<a><b></a>", {}, "XML 문서를 해석할 수 없습니다"},
      {"empty", "", {}, "XML 문서를 해석할 수 없습니다"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTrace T;
    try {
      ReadXml(C.Xml, T, C.Limits);
      ADD_FAILURE() << "read";
    } catch (const EXmlError& E) {
      // Only the start is compared, which leaves room for detail after the fixed wording.
      EXPECT_EQ(std::string(E.what()).rfind(C.Expected, 0), 0u) << E.what();
    }
  }
}
