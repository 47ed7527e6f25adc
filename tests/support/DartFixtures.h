// DART's files as the tests need them: ZIP archives built here (stored or deflated, with any
// field forged), and company lists in CORPCODE.xml's layout, small or of 100,000 entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrill::testing {

struct TZipFixtureEntry {
  TZipFixtureEntry(std::string AName, std::string AData, bool ADeflate = true)
      : Name(std::move(AName)), Data(std::move(AData)), Deflate(ADeflate) {}
  TZipFixtureEntry& SaySize(std::uint32_t ASize) {
    StatedSize = ASize;
    return *this;
  }
  TZipFixtureEntry& SayCrc(std::uint32_t ACrc) {
    StatedCrc = ACrc;
    return *this;
  }
  TZipFixtureEntry& SayOffset(std::uint32_t AOffset) {
    StatedOffset = AOffset;
    return *this;
  }
  TZipFixtureEntry& WithFlags(std::uint16_t AFlags) {
    Flags = AFlags;
    return *this;
  }

  std::string Name;
  std::string Data;
  bool Deflate = true;
  // Forgeries: what the directory says instead of the truth.
  std::optional<std::uint32_t> StatedSize;
  std::optional<std::uint32_t> StatedCrc;
  std::optional<std::uint32_t> StatedOffset;
  std::uint16_t Flags = 0;
};

std::string MakeZip(const std::vector<TZipFixtureEntry>& AEntries);

struct TCorpFixture {
  std::string CorpCode, Name, EnglishName, StockCode, ModifyDate;
};

// CORPCODE.xml's text for these companies (stock_code " " when unlisted, as DART writes it).
std::string CorpCodeXml(const std::vector<TCorpFixture>& ACompanies);

// The few companies the tests search among: the well-known ones, a preferred-share case, a
// delisted company and two companies of one name.
std::vector<TCorpFixture> SampleCompanies();

// ACount companies: SampleCompanies() first, then made-up names from a seeded generator.
std::vector<TCorpFixture> ManyCompanies(std::size_t ACount, std::uint32_t ASeed = 7);

// DART's download: CORPCODE.xml in a ZIP.
std::string CorpCodeZip(const std::vector<TCorpFixture>& ACompanies);

}  // namespace kestrill::testing
