// Costs of the core's hot spots: a settings read (the file is read on every call), a settings
// write (atomic replace with fsync), Base64 of an attachment, a JSON path lookup, and parsing
// wide objects (a file's form, without a member limit; and a hostile reply or MCP message,
// refused at the limit).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/Config.h"
#include "core/FileHelpers.h"
#include "core/FileIO.h"
#include "core/JsonPath.h"

using namespace kestrill;

namespace {

// One folder for the whole process, shared by the settings and attachment benchmarks. mkdtemp
// fills in the X's inside P itself, so P holds the real path afterwards.
std::string BenchFolder() {
  static std::string Dir = [] {
    std::string P = (std::filesystem::temp_directory_path() / "kestrill-bench-XXXXXX").string();
    if (!mkdtemp(P.data())) std::abort();
    return P;
  }();
  return Dir;
}

// A settings file as a configured user has it: every key present.
std::string TypicalIni() {
  // Runs in the setup of both settings benchmarks and puts every key back to its start value, so
  // what an earlier benchmark wrote to Left does not carry over.
  TConfig C(BenchFolder() + "/Kestrill.Ini");
  C.Write(keys::Left, 90);
  C.Write(keys::Top, 0);
  C.Write(keys::Width, 1200);
  C.Write(keys::Height, 800);
  C.Write(keys::LeftLayoutWidth, 250.0);
  C.Write(keys::Sidebar, true);
  C.Write(keys::Selected, 1);
  C.Write(keys::Mode, 1);
  for (auto K : {keys::GeminiKey, keys::OpenAIKey, keys::ClaudeKey, keys::DeepseekKey})
    C.Write(K, std::string(40, 'k'));
  for (auto K :
       {keys::GeminiModel, keys::OpenAIModel, keys::ClaudeModel, keys::DeepseekModel,
        keys::OllamaModel, keys::OllamaURL, keys::WebSearchKey, keys::DARTKey, keys::KRXKey})
    C.Write(K, "model-or-key-value");
  return C.FileName();
}

void BM_ConfigReadString(benchmark::State& State) {
  TConfig C(TypicalIni());
  for (auto _ : State) benchmark::DoNotOptimize(C.Read(keys::KRXKey, ""));
}
BENCHMARK(BM_ConfigReadString);

void BM_ConfigWriteInteger(benchmark::State& State) {
  TConfig C(TypicalIni());
  int I = 0;
  // Counting up gives each pass a value the file does not hold yet, the first one replacing 90
  // with 1.
  for (auto _ : State) C.Write(keys::Left, ++I);
}
BENCHMARK(BM_ConfigWriteInteger)->Unit(benchmark::kMicrosecond);

void BM_ImageToBase64(benchmark::State& State) {
  std::string Path = BenchFolder() + "/attachment.png";
  // Written before the loop, so its cost is not timed. The content is one byte repeated; just the
  // length matters here.
  WriteFileAtomic(Path, std::string(static_cast<std::size_t>(State.range(0)), '\x5A'));
  for (auto _ : State) benchmark::DoNotOptimize(ImageToBase64(Path));
  // Counts the file's bytes, not the Base64 text, which is a third longer. The throughput is
  // therefore that of the input.
  State.SetBytesProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_ImageToBase64)->Arg(1 << 20)->Arg(20 << 20)->Unit(benchmark::kMillisecond);

void BM_JsonPathText(benchmark::State& State) {
  // Parsed once, so the loop times the lookup alone. The line breaks in this literal fall between
  // JSON tokens; inside a string they would make it invalid.
  auto Doc = ParseJson(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant",
    "content":"삼성전자의 현재 주가는 ...","tool_calls":[]},"finish_reason":"stop"}],
    "usage":{"prompt_tokens":10,"completion_tokens":20}})");
  for (auto _ : State) benchmark::DoNotOptimize(JsonPathText(*Doc, "choices[0].message.content"));
}
BENCHMARK(BM_JsonPathText);

// {"k0":0,"k1":1,...} of AMembers members (100,000: 1.1 MB).
std::string WideObject(std::size_t AMembers) {
  std::string T = "{";
  for (std::size_t I = 0; I < AMembers; ++I)
    T += (I ? ",\"k" : "\"k") + std::to_string(I) + "\":" + std::to_string(I);
  return T + "}";
}

// A saved file's form: every member read, whatever the width.
void BM_ParseWideObjectWhole(benchmark::State& State) {
  const std::string Text = WideObject(static_cast<std::size_t>(State.range(0)));
  for (auto _ : State) benchmark::DoNotOptimize(ParseJson(Text, {0, 0}));
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Text.size()));
}
BENCHMARK(BM_ParseWideObjectWhole)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A reply or an MCP message under the default limits: refused at the 10,001st member. 300,000
// members is a tools/list page with one schema that wide.
void BM_ParseWideObjectRefused(benchmark::State& State) {
  const std::string Text = R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t",)"
                           R"("inputSchema":{"type":"object","properties":)" +
                           WideObject(static_cast<std::size_t>(State.range(0))) + "}}]}}";
  for (auto _ : State) benchmark::DoNotOptimize(ParseJson(Text, {kMaxJsonMembers, 32 << 20}));
}
BENCHMARK(BM_ParseWideObjectRefused)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
