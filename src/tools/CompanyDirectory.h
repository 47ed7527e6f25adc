// The directory of Korean companies DART knows (its corpCode list): read from the list's XML,
// indexed by corp code, stock code and by names normalised for spacing, "(주)"/"주식회사",
// letter case and punctuation, and searched for the best few matches of what a user typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
  void Scan(std::string_view AKey, std::vector<TCompanyMatch>& AOut) const;

  std::vector<TCompany> FCompanies;
  std::unordered_map<std::string, std::uint32_t> FByCorp;
  std::unordered_multimap<std::string, std::uint32_t> FByStock;
  std::unordered_multimap<std::string, std::uint32_t> FByKey;
  // Every name key one after another, each followed by '\n', and where each starts: one search
  // over a few megabytes finds every name containing a word.
  std::string FKeys;
  std::vector<std::uint32_t> FKeyStart;  // 2 per company: its Korean, then its English key
};

// The six digits of a stock code written as 005930, A005930, 005930.KS or 005930.KQ; empty when
// AText is none of these.
std::string StockCodeOf(std::string_view AText);

}  // namespace kestrill
