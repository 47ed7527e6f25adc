/*
 * Reads DART's company list into memory and answers searches by code or name from it. FromZip
 * unpacks the XML, FromXml gathers the entries, and the constructor runs Index once, so the const
 * lookups only read finished tables. Those tables hold company numbers and key slots, not
 * pointers; a slot halved is its company's number. Find tries codes first, then equal keys, then
 * keys holding the query, then single words, and sorts what was gathered. Names and queries both
 * pass through CompanyNameKey and must stay normalised alike. Returned pointers lead into the
 * directory and end with it.
 */
#include "tools/CompanyDirectory.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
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

// Gathers the list elements into Companies. FField says where text goes: into one of FEntry's
// strings between that field's start and end tags, nowhere when it is null.
class TCorpCodeReader : public IXmlHandler {
 public:
  std::vector<TCompany> Companies;
  // Tells a list without entries, which makes an empty directory, from a document of another kind,
  // which FromXml refuses.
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
    // Trimming comes before the tests that follow: a stock code of blanks becomes empty, and
    // Listed() goes by that alone.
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
  // The order matters: "1우" is tried before the bare "우", which would leave the digit behind. The
  // suffixes are in lower case because keys are. More than one Hangul character (three bytes) must
  // remain: "가우" has 6 bytes, not more than 3 + 3, so it is left alone.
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
  // Taken out before the punctuation is dropped: "(주)가나다" would otherwise become "주가나다" and not
  // equal "가나다".
  for (std::string_view Mark : {"(주)", "（주）", "㈜", "주식회사", "(유)", "(株)"})
    EraseAll(Text, Mark);
  std::string Key;
  Key.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    // Characters beyond ASCII are copied byte by byte. Both separators begin with a lead byte, so
    // the comparisons cannot match in the middle of another character.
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
    // Repeats until nothing more comes off, since cutting one form can bare another. "Han River
    // Co., Ltd." arrives as "hanrivercoltd" and leaves as "hanriver". At least two bytes stay, so
    // a name that is just "Inc" keeps its key.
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

namespace {

// Different texts may share a hash, so it only narrows a search: Exact and Consider compare the
// real keys afterwards. The multiplication wraps at 64 bits.
std::uint64_t Fnv(std::string_view AText) {
  std::uint64_t H = 1469598103934665603ull;
  for (unsigned char C : AText) H = (H ^ C) * 1099511628211ull;
  return H;
}

std::size_t CharLength(unsigned char ALead) {
  return ALead < 0x80 ? 1 : ALead >= 0xF0 ? 4 : ALead >= 0xE0 ? 3 : ALead >= 0xC0 ? 2 : 1;
}

// Where each character of AKey starts, and the end.
std::vector<std::size_t> CharStarts(std::string_view AKey) {
  std::vector<std::size_t> Out;
  for (std::size_t At = 0; At < AKey.size(); At += CharLength(static_cast<unsigned char>(AKey[At])))
    Out.push_back(At);
  Out.push_back(AKey.size());
  return Out;
}

}  // namespace

// The 1 taken off is the '\n' after the key. The closing entry that Index adds to FKeyStart makes
// this work for the last slot too.
std::string_view TCompanyDirectory::KeyOf(std::size_t ASlot) const {
  return std::string_view(FKeys).substr(FKeyStart[ASlot],
                                        FKeyStart[ASlot + 1] - FKeyStart[ASlot] - 1);
}

// Expects empty tables and is run by the constructor only. Example: a first company "가나다" /
// "Ganada Corp." gives FKeys "가나다\nganada\n", with slot 0 starting at 0, slot 1 at 10 and the next
// company at 17.
void TCompanyDirectory::Index() {
  const std::uint32_t N = static_cast<std::uint32_t>(FCompanies.size());
  FKeyStart.reserve(std::size_t{N} * 2 + 1);
  FKeys.reserve(std::size_t{N} * 30);
  FByKey.reserve(std::size_t{N} * 2);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> Grams;
  Grams.reserve(std::size_t{N} * 16);
  for (std::uint32_t I = 0; I < N; ++I) {
    const TCompany& C = FCompanies[I];
    FByCorp.push_back(I);
    if (C.Listed()) FByStock.push_back(I);
    for (const std::string* Name : {&C.Name, &C.EnglishName}) {
      // An empty name still takes a slot and a '\n'; skipping it would shift the slots of the
      // companies after it. It only stays out of FByKey.
      const auto Slot = static_cast<std::uint32_t>(FKeyStart.size());
      FKeyStart.push_back(static_cast<std::uint32_t>(FKeys.size()));
      const std::string Key = CompanyNameKey(*Name);
      if (!Key.empty()) FByKey.emplace_back(Fnv(Key), Slot);
      const auto Starts = CharStarts(Key);
      // Starts has one more place than the key has characters, so "가나다" (0, 3, 6, 9) gives the
      // pairs "가나" from 0 to 6 and "나다" from 3 to 9. A key of one character gives none.
      for (std::size_t J = 0; J + 2 < Starts.size(); ++J)
        Grams.emplace_back(Fnv(std::string_view(Key).substr(Starts[J], Starts[J + 2] - Starts[J])),
                           Slot);
      FKeys += Key;
      FKeys += '\n';
    }
  }
  FKeyStart.push_back(static_cast<std::uint32_t>(FKeys.size()));
  std::sort(FByCorp.begin(), FByCorp.end(), [&](std::uint32_t A, std::uint32_t B) {
    return FCompanies[A].CorpCode < FCompanies[B].CorpCode;
  });
  std::sort(FByStock.begin(), FByStock.end(), [&](std::uint32_t A, std::uint32_t B) {
    return FCompanies[A].StockCode < FCompanies[B].StockCode;
  });
  std::sort(FByKey.begin(), FByKey.end());
  std::sort(Grams.begin(), Grams.end());
  Grams.erase(std::unique(Grams.begin(), Grams.end()), Grams.end());
  FGramSlots.reserve(Grams.size());
  // Packs the sorted pairs into runs: (g1, 0), (g1, 4), (g2, 4) become FGrams g1, g2, FGramStart
  // 0, 2, 3 and FGramSlots 0, 4, 4. The closing entry after the loop lets the last run be measured
  // like the others.
  for (std::size_t I = 0; I < Grams.size(); ++I) {
    if (I == 0 || Grams[I].first != Grams[I - 1].first) {
      FGrams.push_back(Grams[I].first);
      FGramStart.push_back(static_cast<std::uint32_t>(FGramSlots.size()));
    }
    FGramSlots.push_back(Grams[I].second);
  }
  FGramStart.push_back(static_cast<std::uint32_t>(FGramSlots.size()));
}

const TCompany* TCompanyDirectory::ByCorpCode(std::string_view ACode) const {
  auto It = std::lower_bound(
      FByCorp.begin(), FByCorp.end(), ACode,
      [&](std::uint32_t I, std::string_view C) { return FCompanies[I].CorpCode < C; });
  return It != FByCorp.end() && FCompanies[*It].CorpCode == ACode ? &FCompanies[*It] : nullptr;
}

std::vector<const TCompany*> TCompanyDirectory::AllWithStockCode(std::string_view ACode) const {
  std::vector<const TCompany*> Out;
  auto It = std::lower_bound(
      FByStock.begin(), FByStock.end(), ACode,
      [&](std::uint32_t I, std::string_view C) { return FCompanies[I].StockCode < C; });
  for (; It != FByStock.end() && FCompanies[*It].StockCode == ACode; ++It)
    Out.push_back(&FCompanies[*It]);
  return Out;
}

// Several entries may carry one code: the one changed last wins, and the first one met when dates
// are equal.
const TCompany* TCompanyDirectory::ByStockCode(std::string_view ACode) const {
  const TCompany* Best = nullptr;
  for (const TCompany* C : AllWithStockCode(ACode))
    if (!Best || C->ModifyDate > Best->ModifyDate) Best = C;
  return Best;
}

void TCompanyDirectory::Exact(std::string_view AKey, TMatchKind AKind, int AScore, bool AListedOnly,
                              std::vector<TCompanyMatch>& AOut) const {
  const std::uint64_t H = Fnv(AKey);
  // Slot 0 with the hash sorts before the other entries of that hash, so the walk starts at the
  // first one. A company whose two names share a key is added twice; Find drops the repeat.
  auto It = std::lower_bound(FByKey.begin(), FByKey.end(), std::make_pair(H, std::uint32_t{0}));
  for (; It != FByKey.end() && It->first == H; ++It) {
    const TCompany& C = FCompanies[It->second / 2];
    if (KeyOf(It->second) == AKey && (!AListedOnly || C.Listed()))
      AOut.push_back({&C, AKind, AScore});
  }
}

void TCompanyDirectory::Consider(std::size_t ASlot, std::string_view AKey,
                                 std::vector<TCompanyMatch>& AOut) const {
  const std::string_view Key = KeyOf(ASlot);
  const std::size_t At = Key.find(AKey);
  if (At == std::string_view::npos) return;
  // Each byte beyond the query costs a point, up to 199. In "가나다" the query "가나" has 3 extra bytes
  // and scores 797 as a prefix, while "나다" scores 597. The cap keeps the weakest prefix, 601,
  // above a key that merely contains the query.
  const int Extra = static_cast<int>(std::min<std::size_t>(Key.size() - AKey.size(), 199));
  AOut.push_back({&FCompanies[ASlot / 2], At == 0 ? TMatchKind::Prefix : TMatchKind::Contains,
                  (At == 0 ? 800 : 600) - Extra});
}

void TCompanyDirectory::Scan(std::string_view AKey, std::vector<TCompanyMatch>& AOut) const {
  if (AKey.empty()) return;
  const auto Starts = CharStarts(AKey);
  if (Starts.size() >= 3) {
    // Every name holding the key holds each two characters of it: the rarest pair's names are
    // the only ones to look at.
    std::size_t From = 0, To = 0;
    // Needed because To - From is still 0 before the first pair, and no run is shorter than that.
    bool Have = false;
    for (std::size_t J = 0; J + 2 < Starts.size(); ++J) {
      const std::uint64_t G = Fnv(AKey.substr(Starts[J], Starts[J + 2] - Starts[J]));
      auto It = std::lower_bound(FGrams.begin(), FGrams.end(), G);
      if (It == FGrams.end() || *It != G) return;  // no name has this pair
      const std::size_t I = static_cast<std::size_t>(It - FGrams.begin());
      if (!Have || FGramStart[I + 1] - FGramStart[I] < To - From) {
        From = FGramStart[I];
        To = FGramStart[I + 1];
        Have = true;
      }
    }
    for (std::size_t I = From; I < To && I - From < kMaxScanHits; ++I)
      Consider(FGramSlots[I], AKey, AOut);
    return;
  }
  // One character: every name is looked at.
  for (std::size_t Slot = 0; Slot + 1 < FKeyStart.size() && AOut.size() < kMaxScanHits; ++Slot)
    Consider(Slot, AKey, AOut);
}

std::vector<TCompanyMatch> TCompanyDirectory::Find(std::string_view AQuery,
                                                   std::size_t ALimit) const {
  std::vector<TCompanyMatch> Found;
  const std::string Query = Trim(AQuery);
  if (const std::string Stock = StockCodeOf(Query); !Stock.empty()) {
    for (const TCompany* C : AllWithStockCode(Stock)) Found.push_back({C, TMatchKind::Code, 2000});
  }
  if (Query.size() == 8 && AllDigits(Query))
    if (const TCompany* C = ByCorpCode(Query)) Found.push_back({C, TMatchKind::Code, 2000});

  const std::string Key = CompanyNameKey(Query);
  if (Found.empty() && !Key.empty()) {
    Exact(Key, TMatchKind::Exact, 1000, false, Found);
    // Tried only when no name equals the query, so a company whose own name ends like a preferred
    // share is found as itself.
    if (Found.empty())
      if (const std::string Common = CommonShareKey(Key); !Common.empty())
        Exact(Common, TMatchKind::PreferredShare, 900, true, Found);
    Scan(Key, Found);

    // A word too many or too few: each word of the query scanned alone, a company kept when it
    // holds all of them but at most one.
    std::vector<std::string> Words;
    // Splits the raw query, since its key has no spaces left. A word equal to the whole key has
    // just been scanned and is left out.
    for (std::size_t Start = 0; Start < Query.size();) {
      std::size_t Space = Query.find(' ', Start);
      if (Space == std::string::npos) Space = Query.size();
      std::string Word = CompanyNameKey(Query.substr(Start, Space - Start));
      if (Word.size() >= 2 && Word != Key) Words.push_back(std::move(Word));
      Start = Space + 1;
    }
    if (Words.size() >= 2 && Found.empty()) {
      std::unordered_map<const TCompany*, int> Count;
      for (const std::string& Word : Words) {
        std::vector<TCompanyMatch> Hits;
        Scan(Word, Hits);
        // A word found in both the Korean and the English key must count once, or one word would
        // pass for two.
        std::unordered_set<const TCompany*> Once;
        for (const TCompanyMatch& H : Hits)
          if (Once.insert(H.Company).second) ++Count[H.Company];
      }
      const int Need = static_cast<int>(Words.size()) - 1;
      for (const auto& [Company, N] : Count)
        if (N >= Need) {
          // Each word is worth 50 and the length takes off at most 199 / 4 = 49, so more words
          // found outrank a shorter name. With two words found and a key of 12 bytes the score is
          // 400 + 100 - 3 = 497.
          const int Extra =
              static_cast<int>(std::min<std::size_t>(CompanyNameKey(Company->Name).size(), 199));
          Found.push_back({Company, TMatchKind::Words, 400 + 50 * N - Extra / 4});
        }
    }
  }
  // A company appears at most three times (Korean key, English key, exact): the best 3 × ALimit
  // hold ALimit companies whenever there are that many.
  const std::size_t Enough = std::min(Found.size(), 3 * ALimit);
  // Only the front is put in order. A company's best entry then comes first, and Seen keeps that
  // one: an exact match at 1000 stays and its prefix hit at 800 goes.
  std::partial_sort(Found.begin(), Found.begin() + static_cast<std::ptrdiff_t>(Enough), Found.end(),
                    Better);
  std::vector<TCompanyMatch> Out;
  std::unordered_set<const TCompany*> Seen;
  for (std::size_t I = 0; I < Enough && Out.size() < ALimit; ++I)
    if (Seen.insert(Found[I].Company).second) Out.push_back(Found[I]);
  return Out;
}

}  // namespace kestrill
