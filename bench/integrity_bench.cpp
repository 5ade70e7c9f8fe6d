// The integrity check's cost: SHA-256 over package bytes in the 32 KiB
// pieces the check reads (with the processor's SHA extensions and in plain
// C++), against zlib's crc32 over the same bytes (the
// cheapest check that would find damage, with none of the strength).
// The whole check as the setup program runs it is CheckIntegrity on a
// memory stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "package/Integrity.h"
#include "package/Sha256.h"
#include "package/Stream.h"

namespace {

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(64u << 20);
    uint32_t x = 12345;
    for (uint8_t& b : d) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 24);
    }
    return d;
  }();
  return data;
}

constexpr size_t kPiece = 32768;

// Arg 1: the processor's SHA extensions where present; 0: plain C++.
void BM_Sha256(benchmark::State& state) {
  const auto& d = Data();
  uint8_t digest[setupkit::kSha256Size];
  if (state.range(0) && !setupkit::Sha256::UsesShaExtensions()) state.SkipWithError("no SHA extensions");
  for (auto _ : state) {
    setupkit::Sha256 h = state.range(0) ? setupkit::Sha256() : setupkit::Sha256(setupkit::Sha256::PortableOnly{});
    for (size_t at = 0; at < d.size(); at += kPiece) h.Update(d.data() + at, kPiece);
    h.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_Sha256)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Crc32Baseline(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) {
    uLong crc = crc32(0, nullptr, 0);
    for (size_t at = 0; at < d.size(); at += kPiece) crc = crc32(crc, d.data() + at, kPiece);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}
BENCHMARK(BM_Crc32Baseline)->Unit(benchmark::kMillisecond);

void BM_CheckIntegrity(benchmark::State& state) {
  // A setup executable of 64 MiB of package behind an empty stub.
  static std::vector<uint8_t> exe = [] {
    std::vector<uint8_t> e(setupkit::PACKAGE_OFFSET, 0);
    e.insert(e.end(), Data().begin(), Data().end());
    setupkit::StampIntegrityRecord(e.data(), e.size());
    return e;
  }();
  for (auto _ : state) {
    setupkit::MemoryInputStream in(exe.data(), exe.size());
    const auto check = setupkit::CheckIntegrity(in, -1);
    if (check.status != setupkit::IntegrityStatus::kIntact) state.SkipWithError("not intact");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Data().size()));
}
BENCHMARK(BM_CheckIntegrity)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
