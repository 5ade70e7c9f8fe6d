// The packer's encoder: throughput on the kinds of data a product holds, and
// a check that every block comes out at exactly the smallest size the block
// code allows. Inputs come from bench/make_corpus.py:
//
//   python3 bench/make_corpus.py build/bench-corpus
//   build/native/bench/encoder_bench [--corpus build/bench-corpus] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/BlockDecoder.h"
#include "tools/pack/Encoder.h"
#include "tools/pack/ReferenceParse.h"

namespace fs = std::filesystem;
using namespace setupkit;

namespace {

struct Input {
  std::string name;
  std::vector<Bytes> contents;  // packed as separate streams, as a build does
  uint64_t bytes = 0;
};

std::vector<Input> inputs;

Bytes ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool LoadCorpus(const fs::path& dir) {
  for (const char* name : {"text.txt", "code.bin", "bitmap.bmp"}) {
    if (!fs::is_regular_file(dir / name)) return false;
    Input in;
    in.name = name;
    in.contents.push_back(ReadFile(dir / name));
    in.bytes = in.contents[0].size();
    inputs.push_back(std::move(in));
  }
  if (!fs::is_directory(dir / "product")) return false;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir / "product"))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  Input product;
  product.name = "product";
  for (const fs::path& f : files) {
    product.contents.push_back(ReadFile(f));
    product.bytes += product.contents.back().size();
  }
  inputs.push_back(std::move(product));

  // The hard cases for a match finder: one byte repeated, and a block of
  // noise repeated over and over (every position has a match of the rest of
  // the block). Their times show the parse stays linear.
  Input zeros;
  zeros.name = "zeros";
  zeros.contents.push_back(Bytes(1 << 20, 0));
  zeros.bytes = 1 << 20;
  inputs.push_back(std::move(zeros));
  Input repeat;
  repeat.name = "repeat";
  Bytes r(1 << 20);
  std::mt19937 rng(5);
  for (size_t i = 0; i < r.size(); ++i) r[i] = i < 1000 ? static_cast<uint8_t>(rng()) : r[i - 1000];
  repeat.contents.push_back(std::move(r));
  repeat.bytes = 1 << 20;
  inputs.push_back(std::move(repeat));
  return true;
}

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_Pack(benchmark::State& state, const Input* in) {
  const unsigned jobs = static_cast<unsigned>(state.range(0));
  std::vector<const Bytes*> ptrs;
  for (const Bytes& c : in->contents) ptrs.push_back(&c);
  uint64_t out = 0;
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    std::vector<Bytes> streams = PackContents(ptrs, jobs);
    out = 0;
    for (const Bytes& s : streams) out += s.size();
    benchmark::DoNotOptimize(streams.data());
  }
  const double cpu = ProcessCpuSeconds() - cpuStart;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in->bytes));
  // Input MB per second of CPU time over all threads: what one core does
  // when it is not shared, whatever else runs on the machine.
  state.counters["MB_per_cpu_s"] = static_cast<double>(state.iterations() * in->bytes) / 1e6 / cpu;
  state.counters["in_bytes"] = static_cast<double>(in->bytes);
  state.counters["out_bytes"] = static_cast<double>(out);
  state.counters["out_pct"] = 100.0 * static_cast<double>(out) / static_cast<double>(in->bytes);
}

// The encoder's streams against the minimum: per block, the smaller of
// stored and the fewest-bits code found by the reference computation; plus a
// round trip through the decoder, and the brute-force search on sample
// windows small enough for it.
bool CheckMinimum() {
  auto enc = std::make_unique<BlockEncoder>();
  auto decoder = std::make_unique<BlockDecoder>();
  bool allOk = true;
  std::printf("%-12s %10s %12s %12s %8s %7s %12s\n", "input", "blocks", "output", "minimum", "over", "decoded",
              "brute-force");
  for (const Input& in : inputs) {
    uint64_t blocks = 0, output = 0, minimum = 0, windows = 0, windowsOk = 0;
    bool decoded = true;
    std::mt19937 rng(7);
    std::vector<const Bytes*> ptrs;
    for (const Bytes& c : in.contents) ptrs.push_back(&c);
    const std::vector<Bytes> streams = PackContents(ptrs, 2);
    for (size_t c = 0; c < in.contents.size(); ++c) {
      const Bytes& content = in.contents[c];
      output += streams[c].size();
      for (size_t off = 0; off < content.size(); off += kMaxBlockSize) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kMaxBlockSize, content.size() - off));
        enc->Parse(content.data() + off, n, nullptr);
        minimum += BlockBytes(n, ReferenceMinimumBits(enc->factorLengths(), n));
        ++blocks;
        // A window of up to 160 bytes from this block, as a block of its own.
        const uint32_t w = std::min<uint32_t>(n, 160);
        const uint32_t at = static_cast<uint32_t>(rng() % (n - w + 1));
        const uint8_t* p = content.data() + off + at;
        ++windows;
        if (enc->Parse(p, w, nullptr) == BruteForceMinimumBits(p, w)) ++windowsOk;
      }
      Bytes back(content.size() + 1);
      const int32_t got = decoder->UnpackToBuffer(back.data(), static_cast<uint32_t>(back.size()), streams[c].data(),
                                                  static_cast<uint32_t>(streams[c].size()));
      decoded = decoded && got == static_cast<int32_t>(content.size()) &&
                std::equal(content.begin(), content.end(), back.begin());
    }
    const bool ok = output == minimum && decoded && windows == windowsOk;
    allOk = allOk && ok;
    std::printf("%-12s %10llu %12llu %12llu %8lld %7s %5llu of %-5llu\n", in.name.c_str(),
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(output),
                static_cast<unsigned long long>(minimum), static_cast<long long>(output - minimum),
                decoded ? "yes" : "NO", static_cast<unsigned long long>(windowsOk),
                static_cast<unsigned long long>(windows));
  }
  std::fflush(stdout);
  return allOk;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = "build/bench-corpus";
  bool checkOnly = false;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc)
      corpus = argv[++i];
    else if (std::strcmp(argv[i], "--check-only") == 0)
      checkOnly = true;
    else
      rest.push_back(argv[i]);
  }
  if (!LoadCorpus(corpus)) {
    std::fprintf(stderr, "encoder_bench: no corpus in %s; make it with: python3 bench/make_corpus.py %s\n",
                 corpus.c_str(), corpus.c_str());
    return 2;
  }
  const bool minimal = CheckMinimum();
  if (!minimal) std::fprintf(stderr, "encoder_bench: the output is NOT the minimum everywhere\n");
  if (checkOnly) return minimal ? 0 : 1;

  for (const Input& in : inputs)
    benchmark::RegisterBenchmark(("pack/" + in.name).c_str(), BM_Pack, &in)
        ->Arg(1)
        ->Arg(2)
        ->ArgName("jobs")
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return minimal ? 0 : 1;
}
