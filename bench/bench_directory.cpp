// The company directory: DART's list of 100,000 companies (a ZIP of CORPCODE.xml, as
// downloaded) inflated, parsed and indexed, and one name lookup in it.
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

}  // namespace

BENCHMARK_MAIN();
