#include "tools/CompanyDirectory.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/TextUtil.h"
#include "tools/XmlStream.h"
#include "tools/ZipArchive.h"

namespace kestrill {
namespace {

// More would not be DART's list (it holds about 100,000): the rest of such a file is ignored.
constexpr std::size_t kMaxCompanies = 400000;
// Hits of one word examined at most: a one-letter query must not walk the whole list twice.
constexpr std::size_t kMaxScanHits = 20000;

bool EndsWith(std::string_view A, std::string_view B) {
  return A.size() >= B.size() && A.substr(A.size() - B.size()) == B;
}

void EraseAll(std::string& AText, std::string_view AWhat) {
  for (std::size_t At; (At = AText.find(AWhat)) != std::string::npos;)
    AText.erase(At, AWhat.size());
}

bool AllDigits(std::string_view A) {
  return !A.empty() && std::all_of(A.begin(), A.end(), [](char C) { return C >= '0' && C <= '9'; });
}

class TCorpCodeReader : public IXmlHandler {
 public:
  std::vector<TCompany> Companies;
  bool SawResult = false;

  void StartElement(std::string_view AName) override {
    if (AName == "result") SawResult = true;
    if (AName == "list") {
      FInList = true;
      FEntry = {};
    }
    FField = nullptr;
    if (!FInList) return;
    if (AName == "corp_code") FField = &FEntry.CorpCode;
    if (AName == "corp_name") FField = &FEntry.Name;
    if (AName == "corp_eng_name") FField = &FEntry.EnglishName;
    if (AName == "stock_code") FField = &FEntry.StockCode;
    if (AName == "modify_date") FField = &FEntry.ModifyDate;
  }
  void EndElement(std::string_view AName) override {
    FField = nullptr;
    if (AName != "list" || !FInList) return;
    FInList = false;
    for (std::string* S : {&FEntry.CorpCode, &FEntry.Name, &FEntry.EnglishName, &FEntry.StockCode,
                           &FEntry.ModifyDate})
      *S = Trim(*S);
    if (!FEntry.CorpCode.empty() && Companies.size() < kMaxCompanies)
      Companies.push_back(std::move(FEntry));
  }
  void Text(std::string_view AText) override {
    // A field longer than any real one is cut: the list is read whole, not trusted whole.
    if (FField && FField->size() + AText.size() <= 512) FField->append(AText);
  }

 private:
  bool FInList = false;
  TCompany FEntry;
  std::string* FField = nullptr;
};

// The key without a preferred share's suffix (삼성전자우 → 삼성전자), or empty.
std::string CommonShareKey(const std::string& AKey) {
  for (std::string_view Suffix : {"우선주", "1우", "2우b", "3우b", "우b", "우"})
    if (EndsWith(AKey, Suffix) && AKey.size() > Suffix.size() + 3)
      return AKey.substr(0, AKey.size() - Suffix.size());
  return "";
}

bool Better(const TCompanyMatch& A, const TCompanyMatch& B) {
  if (A.Score != B.Score) return A.Score > B.Score;
  if (A.Company->Listed() != B.Company->Listed()) return A.Company->Listed();
  if (A.Company->ModifyDate != B.Company->ModifyDate)
    return A.Company->ModifyDate > B.Company->ModifyDate;
  return A.Company->Name.size() < B.Company->Name.size();
}

}  // namespace

std::string CompanyNameKey(std::string_view AName) {
  std::string Text(AName);
  for (std::string_view Mark : {"(주)", "（주）", "㈜", "주식회사", "(유)", "(株)"})
    EraseAll(Text, Mark);
  std::string Key;
  Key.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C >= 0x80) {
      // U+3000 (ideographic space) and U+00B7 (middle dot) separate words as a space does.
      if (Text.compare(I, 3, "\xE3\x80\x80") == 0) {
        I += 2;
        continue;
      }
      if (Text.compare(I, 2, "\xC2\xB7") == 0) {
        ++I;
        continue;
      }
      Key += static_cast<char>(C);
    } else if ((C >= '0' && C <= '9') || (C >= 'a' && C <= 'z')) {
      Key += static_cast<char>(C);
    } else if (C >= 'A' && C <= 'Z') {
      Key += static_cast<char>(C - 'A' + 'a');
    }
  }
  // English names end in their company form, which nobody types.
  for (bool Again = true; Again;) {
    Again = false;
    for (std::string_view Suffix : {"coltd", "corporation", "corp", "inc", "ltd", "limited", "co"})
      if (EndsWith(Key, Suffix) && Key.size() >= Suffix.size() + 2) {
        Key.resize(Key.size() - Suffix.size());
        Again = true;
      }
  }
  return Key;
}

std::string StockCodeOf(std::string_view AText) {
  std::string T = Trim(AText);
  for (std::string_view Suffix : {".KS", ".KQ", ".ks", ".kq"})
    if (EndsWith(T, Suffix)) T.resize(T.size() - 3);
  if (T.size() == 7 && (T[0] == 'A' || T[0] == 'a')) T.erase(0, 1);
  return T.size() == 6 && AllDigits(T) ? T : "";
}

TCompanyDirectory::TCompanyDirectory(std::vector<TCompany> ACompanies)
    : FCompanies(std::move(ACompanies)) {
  Index();
}

TCompanyDirectory TCompanyDirectory::FromXml(std::string_view AXml) {
  TCorpCodeReader Reader;
  ReadXml(AXml, Reader, {16, std::size_t{128} << 20});
  if (!Reader.SawResult) throw EXmlError("DART 회사 목록의 형식이 아닙니다.");
  return TCompanyDirectory(std::move(Reader.Companies));
}

TCompanyDirectory TCompanyDirectory::FromZip(std::string_view AArchive) {
  TZipLimits Limits;
  Limits.MaxEntries = 16;
  Limits.MaxEntrySize = Limits.MaxTotalSize = std::uint64_t{128} << 20;
  for (const TZipEntry& E : ListZip(AArchive, Limits))
    if (ToLowerAscii(E.Name) == "corpcode.xml") return FromXml(ReadZipEntry(AArchive, E));
  throw EZipError("압축 파일 오류: CORPCODE.xml이 없습니다.");
}

void TCompanyDirectory::Index() {
  const std::uint32_t N = static_cast<std::uint32_t>(FCompanies.size());
  FByCorp.reserve(N);
  FByStock.reserve(N / 4);
  FByKey.reserve(N * 2);
  FKeyStart.reserve(std::size_t{N} * 2 + 1);
  FKeys.reserve(std::size_t{N} * 40);
  for (std::uint32_t I = 0; I < N; ++I) {
    const TCompany& C = FCompanies[I];
    FByCorp.emplace(C.CorpCode, I);
    if (C.Listed()) FByStock.emplace(C.StockCode, I);
    for (const std::string* Name : {&C.Name, &C.EnglishName}) {
      FKeyStart.push_back(static_cast<std::uint32_t>(FKeys.size()));
      std::string Key = CompanyNameKey(*Name);
      if (!Key.empty()) FByKey.emplace(Key, I);
      FKeys += Key;
      FKeys += '\n';
    }
  }
  FKeyStart.push_back(static_cast<std::uint32_t>(FKeys.size()));
}

const TCompany* TCompanyDirectory::ByCorpCode(std::string_view ACode) const {
  auto It = FByCorp.find(std::string(ACode));
  return It == FByCorp.end() ? nullptr : &FCompanies[It->second];
}

const TCompany* TCompanyDirectory::ByStockCode(std::string_view ACode) const {
  const TCompany* Best = nullptr;
  auto [From, To] = FByStock.equal_range(std::string(ACode));
  for (auto It = From; It != To; ++It) {
    const TCompany* C = &FCompanies[It->second];
    if (!Best || C->ModifyDate > Best->ModifyDate) Best = C;
  }
  return Best;
}

void TCompanyDirectory::Scan(std::string_view AKey, std::vector<TCompanyMatch>& AOut) const {
  std::size_t Hits = 0;
  for (std::size_t At = FKeys.find(AKey); At != std::string::npos && Hits < kMaxScanHits;
       At = FKeys.find(AKey, At + 1), ++Hits) {
    const auto Next = std::upper_bound(FKeyStart.begin(), FKeyStart.end(), At);
    const std::size_t Slot = static_cast<std::size_t>(Next - FKeyStart.begin()) - 1;
    const std::size_t KeyLen = FKeyStart[Slot + 1] - FKeyStart[Slot] - 1;
    if (At + AKey.size() > FKeyStart[Slot] + KeyLen) continue;  // across the line end
    const int Extra = static_cast<int>(std::min<std::size_t>(KeyLen - AKey.size(), 199));
    const bool Prefix = At == FKeyStart[Slot];
    AOut.push_back({&FCompanies[Slot / 2], Prefix ? TMatchKind::Prefix : TMatchKind::Contains,
                    (Prefix ? 800 : 600) - Extra});
  }
}

std::vector<TCompanyMatch> TCompanyDirectory::Find(std::string_view AQuery,
                                                   std::size_t ALimit) const {
  std::vector<TCompanyMatch> Found;
  const std::string Query = Trim(AQuery);
  if (const std::string Stock = StockCodeOf(Query); !Stock.empty()) {
    auto [From, To] = FByStock.equal_range(Stock);
    for (auto It = From; It != To; ++It)
      Found.push_back({&FCompanies[It->second], TMatchKind::Code, 2000});
  }
  if (Query.size() == 8 && AllDigits(Query))
    if (const TCompany* C = ByCorpCode(Query)) Found.push_back({C, TMatchKind::Code, 2000});

  const std::string Key = CompanyNameKey(Query);
  if (Found.empty() && !Key.empty()) {
    auto [From, To] = FByKey.equal_range(Key);
    for (auto It = From; It != To; ++It)
      Found.push_back({&FCompanies[It->second], TMatchKind::Exact, 1000});
    if (Found.empty())
      if (const std::string Common = CommonShareKey(Key); !Common.empty()) {
        auto [PFrom, PTo] = FByKey.equal_range(Common);
        for (auto It = PFrom; It != PTo; ++It)
          if (FCompanies[It->second].Listed())
            Found.push_back({&FCompanies[It->second], TMatchKind::PreferredShare, 900});
      }
    Scan(Key, Found);

    // A word too many or too few: each word of the query scanned alone, a company kept when it
    // holds all of them but at most one.
    std::vector<std::string> Words;
    for (std::size_t Start = 0; Start < Query.size();) {
      std::size_t Space = Query.find(' ', Start);
      if (Space == std::string::npos) Space = Query.size();
      std::string Word = CompanyNameKey(Query.substr(Start, Space - Start));
      if (Word.size() >= 2 && Word != Key) Words.push_back(std::move(Word));
      Start = Space + 1;
    }
    if (Words.size() >= 2 && Found.size() < ALimit) {
      std::unordered_map<const TCompany*, int> Count;
      for (const std::string& Word : Words) {
        std::vector<TCompanyMatch> Hits;
        Scan(Word, Hits);
        std::unordered_set<const TCompany*> Once;
        for (const TCompanyMatch& H : Hits)
          if (Once.insert(H.Company).second) ++Count[H.Company];
      }
      const int Need = static_cast<int>(Words.size()) - 1;
      for (const auto& [Company, N] : Count)
        if (N >= Need) {
          const int Extra =
              static_cast<int>(std::min<std::size_t>(CompanyNameKey(Company->Name).size(), 199));
          Found.push_back({Company, TMatchKind::Words, 400 + 50 * N - Extra / 4});
        }
    }
  }
  std::sort(Found.begin(), Found.end(), Better);
  std::vector<TCompanyMatch> Out;
  std::unordered_set<const TCompany*> Seen;
  for (const TCompanyMatch& M : Found) {
    if (Out.size() >= ALimit) break;
    if (Seen.insert(M.Company).second) Out.push_back(M);
  }
  return Out;
}

}  // namespace kestrill
