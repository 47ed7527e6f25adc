// The directory of Korean companies DART knows (its corpCode list): read from the list's XML,
// indexed by corp code, stock code and by names normalised for spacing, "(주)"/"주식회사",
// letter case and punctuation, and searched for the best few matches of what a user typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrill {

struct TCompany {
  std::string CorpCode;     // DART's eight digits
  std::string Name;         // corp_name
  std::string EnglishName;  // corp_eng_name
  std::string StockCode;    // six characters when listed, empty otherwise
  std::string ModifyDate;   // yyyymmdd

  bool Listed() const { return !StockCode.empty(); }
  bool operator==(const TCompany&) const = default;
};

// How a company matched a query, best first when sorted.
enum class TMatchKind { Code, Exact, PreferredShare, Prefix, Contains, Words };

struct TCompanyMatch {
  const TCompany* Company = nullptr;
  TMatchKind Kind = TMatchKind::Words;
  int Score = 0;  // higher is better
};

// The company list's name key: "(주)", "㈜", "주식회사" and the English company suffixes gone,
// no spaces or punctuation, ASCII letters in lower case.
std::string CompanyNameKey(std::string_view AName);

class TCompanyDirectory {
 public:
  TCompanyDirectory() = default;
  explicit TCompanyDirectory(std::vector<TCompany> ACompanies);

  // CORPCODE.xml's text. Throws EXmlError for a document that is not such a list.
  static TCompanyDirectory FromXml(std::string_view AXml);
  // The ZIP DART sends, holding CORPCODE.xml. Throws EZipError or EXmlError.
  static TCompanyDirectory FromZip(std::string_view AArchive);

  const std::vector<TCompany>& Companies() const { return FCompanies; }
  const TCompany* ByCorpCode(std::string_view ACode) const;
  const TCompany* ByStockCode(std::string_view ACode) const;  // the listed one first

  // The best ALimit matches of a name, a stock code (also as A005930 or 005930.KS) or a corp
  // code, best first. Ties go to listed companies, then to the most recently changed entry.
  std::vector<TCompanyMatch> Find(std::string_view AQuery, std::size_t ALimit = 5) const;

 private:
  void Index();
  std::string_view KeyOf(std::size_t ASlot) const;
  std::vector<const TCompany*> AllWithStockCode(std::string_view ACode) const;
  void Exact(std::string_view AKey, TMatchKind AKind, int AScore, bool AListedOnly,
             std::vector<TCompanyMatch>& AOut) const;
  void Consider(std::size_t ASlot, std::string_view AKey, std::vector<TCompanyMatch>& AOut) const;
  void Scan(std::string_view AKey, std::vector<TCompanyMatch>& AOut) const;

  std::vector<TCompany> FCompanies;
  std::vector<std::uint32_t> FByCorp;   // companies by corp code
  std::vector<std::uint32_t> FByStock;  // listed companies by stock code
  // Every name key one after another, each followed by '\n', and where each starts: slot 2i is
  // company i's Korean name, 2i + 1 its English name.
  std::string FKeys;
  std::vector<std::uint32_t> FKeyStart;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> FByKey;  // (hash of a key, slot), sorted
  // Each two consecutive characters of the keys (hashed) and the slots holding them.
  std::vector<std::uint64_t> FGrams;
  std::vector<std::uint32_t> FGramStart;  // FGrams.size() + 1 places in FGramSlots
  std::vector<std::uint32_t> FGramSlots;
};

// The six digits of a stock code written as 005930, A005930, 005930.KS or 005930.KQ; empty when
// AText is none of these.
std::string StockCodeOf(std::string_view AText);

}  // namespace kestrill
