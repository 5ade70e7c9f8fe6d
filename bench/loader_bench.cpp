// The loader on a setup executable against reading the same file once.
//
//   loader_bench FILE [benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "engine/PackageFile.h"
#include "package/Format.h"

namespace {

const char* g_path = nullptr;

// Arg 1: the page pictures kept, as the setup program loads; 0: checked
// only, as the tools load.
void BM_LoadPackage(benchmark::State& state) {
  const auto images = state.range(0) ? setupkit::PageImages::kKeep : setupkit::PageImages::kCheckOnly;
  for (auto _ : state) {
    setupkit::SetupPackage* pkg = setupkit::NewSetupPackage();
    setupkit::LoadVerdict verdict;
    setupkit::LoadPackageFromFile(*pkg, g_path, &verdict, images);
    if (!verdict.ok) state.SkipWithError(verdict.reason);
    benchmark::DoNotOptimize(pkg->groupCount);
    setupkit::DeleteSetupPackage(pkg);
  }
}
BENCHMARK(BM_LoadPackage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ReadFileOnce(benchmark::State& state) {
  std::vector<char> buf(65536);
  for (auto _ : state) {
    FILE* f = std::fopen(g_path, "rb");
    size_t total = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadFileOnce)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: loader_bench FILE [benchmark options]\n");
    return 2;
  }
  g_path = argv[1];
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
