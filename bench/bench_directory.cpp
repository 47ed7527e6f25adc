// The company directory: DART's list of 100,000 companies (a ZIP of CORPCODE.xml, as
// downloaded) inflated, parsed and indexed, and one name lookup in it; and a 10 MB filing in
// DART's markup turned into sections.
//
// Counters: kept_MB is the heap the indexed directory holds (measured around one build), companies
// the entries read.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "DartFixtures.h"
#include "ShortRun.h"
#include "tools/CompanyDirectory.h"
#include "tools/DartDocument.h"

using namespace kestrill;

namespace {

std::size_t Companies() { return bench::ShortRun() ? 2000 : 100000; }

const std::string& ListZip() {
  static const std::string Zip = testing::CorpCodeZip(testing::ManyCompanies(Companies()));
  return Zip;
}

// The heap in use: resident memory says little once freed arenas are reused.
double HeapMB() { return static_cast<double>(mallinfo2().uordblks) / (1 << 20); }

void BM_ParseAndIndex(benchmark::State& AState) {
  const std::string& Zip = ListZip();
  std::size_t Read = 0;
  for (auto _ : AState) {
    TCompanyDirectory D = TCompanyDirectory::FromZip(Zip);
    Read = D.Companies().size();
    benchmark::DoNotOptimize(D);
  }
  const double Before = HeapMB();
  auto Kept = std::make_unique<TCompanyDirectory>(TCompanyDirectory::FromZip(Zip));
  AState.counters["kept_MB"] = HeapMB() - Before;
  AState.counters["companies"] = static_cast<double>(Read);
  AState.counters["zip_MB"] = static_cast<double>(Zip.size()) / (1 << 20);
}
BENCHMARK(BM_ParseAndIndex)->Unit(benchmark::kMillisecond);

// What users type: an exact name, a name with spaces and (주), an English name, a stock code, a
// word inside names, and a query with a word too many.
void BM_Lookup(benchmark::State& AState) {
  static const TCompanyDirectory D = TCompanyDirectory::FromZip(ListZip());
  static const char* const kQueries[] = {"카카오", "(주) 삼성 전자", "samsung electronics",
                                         "005930", "바이오",         "현대 자동차 그룹"};
  const char* Query = kQueries[AState.range(0)];
  for (auto _ : AState) benchmark::DoNotOptimize(D.Find(Query));
  AState.SetLabel(Query);
}
BENCHMARK(BM_Lookup)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// An annual report's shape: nested sections of paragraphs and wide tables, 10 MB in all.
const std::string& Filing() {
  static const std::string Text = [] {
    const std::size_t Bytes = bench::ShortRun() ? (200 << 10) : (10 << 20);
    std::string T =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><DOCUMENT><DOCUMENT-NAME>사업보고서"
        "</DOCUMENT-NAME><COMPANY-NAME>카카오</COMPANY-NAME><BODY>";
    for (int S = 0; T.size() < Bytes; ++S) {
      T += "<SECTION-1><TITLE ATOC=\"Y\">" + std::to_string(S) + ". 사업의 내용</TITLE>";
      for (int P = 0; P < 20; ++P)
        T += "<P>당사는 플랫폼 부문에서 매출 3,788,800백만원을 기록했습니다.&cr;전년 대비 증가</P>";
      T += "<P>(단위 : 백만원)</P><TABLE><TBODY>";
      for (int R = 0; R < 40; ++R)
        T += "<TR><TD>항목 " + std::to_string(R) +
             "</TD><TE ALIGN=\"RIGHT\">1,234,567</TE><TE>2,345,678</TE><TE>3,456,789</TE></TR>";
      T += "</TBODY></TABLE></SECTION-1>";
    }
    return T + "</BODY></DOCUMENT>";
  }();
  return Text;
}

void BM_FilingToSections(benchmark::State& AState) {
  std::size_t Sections = 0;
  for (auto _ : AState) {
    TDartDocument D = ReadDartDocument(Filing());
    Sections = D.Sections.size();
    benchmark::DoNotOptimize(D);
  }
  AState.counters["sections"] = static_cast<double>(Sections);
  AState.counters["filing_MB"] = static_cast<double>(Filing().size()) / (1 << 20);
}
BENCHMARK(BM_FilingToSections)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
