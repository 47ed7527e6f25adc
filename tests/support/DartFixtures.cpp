/*
 * Builds test archives and company lists in memory, with no file access. CorpCodeZip chains the
 * pieces: a company list becomes XML text in CorpCodeXml, and MakeZip wraps that text as a single
 * archive entry. The functions share no mutable state and return their results by value.
 */
#include "DartFixtures.h"

#include <zlib.h>

#include <random>
#include <stdexcept>

namespace kestrill::testing {
namespace {

// Writes the low byte first, as ZIP requires, and drops bits above the sixteenth. Put32 builds on
// it, so 0x04034b50 comes out as the bytes 50 4B 03 04.
void Put16(std::string& AOut, std::uint32_t AValue) {
  AOut += static_cast<char>(AValue & 0xFF);
  AOut += static_cast<char>((AValue >> 8) & 0xFF);
}

void Put32(std::string& AOut, std::uint32_t AValue) {
  Put16(AOut, AValue & 0xFFFF);
  Put16(AOut, AValue >> 16);
}

// Negative window bits give a raw deflate stream without zlib's header and checksum, which is what
// ZIP method 8 stores. The buffer has deflateBound's worst-case size, so a single Z_FINISH call
// must reach the end of the stream.
std::string Deflate(const std::string& AData) {
  z_stream Z{};
  if (deflateInit2(&Z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string Out(deflateBound(&Z, static_cast<uLong>(AData.size())), '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  Z.avail_in = static_cast<uInt>(AData.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = static_cast<uInt>(Out.size());
  if (deflate(&Z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // Cut to the bytes really written, because MakeZip takes the compressed size from this string's
  // length.
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// Works in one pass, so the ampersand of an inserted entity is not escaped again. Quotes stay as
// they are, since the result goes into element text and not into attributes.
std::string Escape(const std::string& AText) {
  std::string Out;
  for (char C : AText) {
    if (C == '&')
      Out += "&amp;";
    else if (C == '<')
      Out += "&lt;";
    else if (C == '>')
      Out += "&gt;";
    else
      Out += C;
  }
  return Out;
}

}  // namespace

// Local records go to Out while the matching directory records gather in Directory, which is
// appended at the end. A stated size or CRC replaces the true one in both records, a stated offset
// just in the directory; the compressed size is always the real one.
std::string MakeZip(const std::vector<TZipFixtureEntry>& AEntries) {
  std::string Out, Directory;
  for (const TZipFixtureEntry& E : AEntries) {
    const std::string Data = E.Deflate ? Deflate(E.Data) : E.Data;
    // ZIP defines the CRC over the uncompressed bytes, so it is taken from E.Data even when the
    // entry is deflated.
    const std::uint32_t Crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(E.Data.data()), static_cast<uInt>(E.Data.size())));
    // Must be read before the local header is appended. A first entry named "a" with "xyz" stored
    // takes 30 + 1 + 3 bytes, so the second one gets offset 34.
    const std::uint32_t Offset = static_cast<std::uint32_t>(Out.size());
    const std::uint16_t Method = E.Deflate ? 8 : 0;
    Put32(Out, 0x04034b50);
    Put16(Out, 20);
    Put16(Out, E.Flags);
    Put16(Out, Method);
    Put32(Out, 0);
    Put32(Out, E.StatedCrc.value_or(Crc));
    Put32(Out, static_cast<std::uint32_t>(Data.size()));
    Put32(Out, E.StatedSize.value_or(static_cast<std::uint32_t>(E.Data.size())));
    Put16(Out, static_cast<std::uint32_t>(E.Name.size()));
    Put16(Out, 0);
    Out += E.Name + Data;

    Put32(Directory, 0x02014b50);
    Put16(Directory, 20);
    Put16(Directory, 20);
    Put16(Directory, E.Flags);
    Put16(Directory, Method);
    Put32(Directory, 0);
    Put32(Directory, E.StatedCrc.value_or(Crc));
    Put32(Directory, static_cast<std::uint32_t>(Data.size()));
    Put32(Directory, E.StatedSize.value_or(static_cast<std::uint32_t>(E.Data.size())));
    Put16(Directory, static_cast<std::uint32_t>(E.Name.size()));
    Put16(Directory, 0);
    Put16(Directory, 0);
    Put16(Directory, 0);
    Put16(Directory, 0);
    Put32(Directory, 0);
    Put32(Directory, E.StatedOffset.value_or(Offset));
    Directory += E.Name;
  }
  // Taken before the directory is appended, so that it points at the first directory record.
  const std::uint32_t DirOffset = static_cast<std::uint32_t>(Out.size());
  Out += Directory;
  Put32(Out, 0x06054b50);
  Put16(Out, 0);
  Put16(Out, 0);
  Put16(Out, static_cast<std::uint32_t>(AEntries.size()));
  Put16(Out, static_cast<std::uint32_t>(AEntries.size()));
  Put32(Out, static_cast<std::uint32_t>(Directory.size()));
  Put32(Out, DirOffset);
  Put16(Out, 0);
  return Out;
}

std::string CorpCodeXml(const std::vector<TCorpFixture>& ACompanies) {
  std::string Out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n";
  Out.reserve(ACompanies.size() * 190 + 64);
  for (const TCorpFixture& C : ACompanies)
    Out += "    <list>\n        <corp_code>" + C.CorpCode + "</corp_code>\n        <corp_name>" +
           Escape(C.Name) + "</corp_name>\n        <corp_eng_name>" + Escape(C.EnglishName) +
           "</corp_eng_name>\n        <stock_code>" + (C.StockCode.empty() ? " " : C.StockCode) +
           "</stock_code>\n        <modify_date>" + C.ModifyDate + "</modify_date>\n    </list>\n";
  return Out + "</result>\n";
}

std::vector<TCorpFixture> SampleCompanies() {
  return {
      {"00126380", "삼성전자", "SAMSUNG ELECTRONICS CO,.LTD", "005930", "20240102"},
      {"00258801", "카카오", "Kakao Corp.", "035720", "20240315"},
      {"01359338", "카카오게임즈", "Kakao Games Corp.", "293490", "20240102"},
      {"00877059", "삼성바이오로직스", "SAMSUNG BIOLOGICS CO.,LTD.", "207940", "20231120"},
      {"00164742", "현대자동차", "HYUNDAI MOTOR COMPANY", "005380", "20240105"},
      {"01160363", "에코프로비엠", "ECOPRO BM. CO.,LTD.", "247540", "20240110"},
      {"00401731", "LG전자", "LG ELECTRONICS INC.", "066570", "20240103"},
      {"00113526", "(주)대우", "Daewoo Corporation", "", "20010415"},  // delisted long ago
      {"00990001", "대한전선", "Taihan Cable & Solution Co., Ltd.", "001440", "20240201"},
      {"00990002", "대한전선", "TAIHAN ELECTRIC WIRE (old)", "",
       "20090501"},  // same name, unlisted
      {"00990003", "한솔", "HANSOL CO.", "", "20150101"},
  };
}

// Equal arguments give equal lists: the mt19937 sequence is fixed by the C++ standard, and plain
// remainders are used instead of library distributions. An added or moved draw changes the
// companies after it. An ACount below 11 still returns all the samples.
std::vector<TCorpFixture> ManyCompanies(std::size_t ACount, std::uint32_t ASeed) {
  std::vector<TCorpFixture> Out = SampleCompanies();
  // Paired with kEnglish by index: one draw picks both words, so the two tables need the same
  // order and the 20 entries that the draw assumes.
  static const char* const kParts[] = {"한국",   "대한",   "동양", "서울", "미래", "신성",  "태양",
                                       "에너지", "바이오", "전자", "화학", "건설", "제약",  "산업",
                                       "테크",   "홀딩스", "물산", "증권", "식품", "로직스"};
  static const char* const kEnglish[] = {
      "Korea",  "Daehan",   "Dongyang",    "Seoul",      "Mirae",        "Sinsung", "Taeyang",
      "Energy", "Bio",      "Electronics", "Chemical",   "Construction", "Pharm",   "Industrial",
      "Tech",   "Holdings", "Trading",     "Securities", "Foods",        "Logics"};
  std::mt19937 Random(ASeed);
  for (std::size_t I = Out.size(); I < ACount; ++I) {
    TCorpFixture C;
    char Code[16];
    // The first made-up company has I = 11 and gets "10000011". The sample codes start with 0, so
    // these cannot collide with them.
    std::snprintf(Code, sizeof(Code), "%08zu", 10000000 + I);
    C.CorpCode = Code;
    const int Words = 2 + static_cast<int>(Random() % 2);
    for (int W = 0; W < Words; ++W) {
      const unsigned P = Random() % 20;
      C.Name += kParts[P];
      C.EnglishName += std::string(W ? " " : "") + kEnglish[P];
    }
    C.Name += std::to_string(I % 997);
    C.EnglishName += " Co., Ltd.";
    // About one company in four is listed; the others keep an empty stock code.
    if (Random() % 4 == 0) {
      std::snprintf(Code, sizeof(Code), "%06zu", 100000 + I);
      C.StockCode = Code;
    }
    C.ModifyDate = "2023" + std::to_string(10 + Random() % 3) + "15";
    Out.push_back(std::move(C));
  }
  return Out;
}

std::string CorpCodeZip(const std::vector<TCorpFixture>& ACompanies) {
  return MakeZip({TZipFixtureEntry("CORPCODE.xml", CorpCodeXml(ACompanies))});
}

}  // namespace kestrill::testing
