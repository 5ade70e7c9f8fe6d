// Decoder throughput (bytes of output per second) against zlib's inflate on
// the same contents, in the same run.
//
//   build/native/bench/decoder_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <map>

#include "bench/bench_data.h"
#include "package/BlockDecoder.h"
#include "tools/pack/Encoder.h"

using namespace setupkit;

namespace {

struct Prepared {
  Bytes content;
  Bytes stream;   // our packed stream
  Bytes deflated; // zlib level 9
};

// Packs a content on the first request for its name and hands out the cached result afterwards;
// the callers ask before their timed loops, so packing is not measured. The references stay valid
// as more names are added, because a std::map does not move its elements.
const Prepared& Get(const std::string& name) {
  static std::map<std::string, Prepared> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  Prepared p;
  p.content = bench::ContentByName(name);
  // Packed as the packer packs products: the fewest-bits parse.
  static BlockEncoder encoder;
  p.stream = PackStream(p.content, [](const uint8_t* raw, uint32_t n, Bytes& code) { return encoder.Pack(raw, n, code); });
  // compressBound gives the most zlib can need; compress2 then sets len to the size it used, and
  // the buffer is cut to that.
  uLongf len = compressBound(p.content.size());
  p.deflated.resize(len);
  compress2(p.deflated.data(), &len, p.content.data(), p.content.size(), 9);
  p.deflated.resize(len);
  return cache.emplace(name, std::move(p)).first->second;
}

// Indexed by the benchmark argument, so the DenseRange(0, 3) registrations below have to match the
// number of names.
const char* kNames[] = {"text", "code", "bitmap", "artwork"};

void BM_UnpackToBuffer(benchmark::State& state) {
  const Prepared& p = Get(kNames[state.range(0)]);
  static BlockDecoder decoder;
  Bytes out(p.content.size());
  for (auto _ : state) {
    int32_t n = decoder.UnpackToBuffer(out.data(), static_cast<uint32_t>(out.size()), p.stream.data(),
                                       static_cast<uint32_t>(p.stream.size()));
    benchmark::DoNotOptimize(n);
  }
  // Each iteration overwrites the same buffer, so this comparison, kept out of the timed loop,
  // sees the last iteration's output.
  if (out != p.content) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(state.iterations() * p.content.size());
  state.SetLabel(kNames[state.range(0)]);
  // Packed size over original size: 0.25 means packed to a quarter.
  state.counters["ratio"] = double(p.stream.size()) / p.content.size();
}

void BM_UnpackToFile(benchmark::State& state) {
  const Prepared& p = Get(kNames[state.range(0)]);
  static BlockDecoder decoder;
  Bytes out(p.content.size());
  for (auto _ : state) {
    // Both streams are made anew so that each iteration reads from the first packed byte and
    // writes from the start of out.
    MemoryInputStream in(p.stream.data(), p.stream.size());
    BufferOutputStream sink(out.data(), out.size());
    int32_t n = decoder.UnpackToFile(in, sink, static_cast<uint32_t>(p.stream.size()));
    benchmark::DoNotOptimize(n);
  }
  if (out != p.content) state.SkipWithError("round trip failed");
  state.SetBytesProcessed(state.iterations() * p.content.size());
  state.SetLabel(kNames[state.range(0)]);
}

void BM_ZlibInflate(benchmark::State& state) {
  const Prepared& p = Get(kNames[state.range(0)]);
  Bytes out(p.content.size());
  for (auto _ : state) {
    // uncompress takes the room from len and puts the output size there, so len is set again each
    // time.
    uLongf len = out.size();
    int rc = uncompress(out.data(), &len, p.deflated.data(), p.deflated.size());
    benchmark::DoNotOptimize(rc);
  }
  if (out != p.content) state.SkipWithError("zlib round trip failed");
  state.SetBytesProcessed(state.iterations() * p.content.size());
  state.SetLabel(kNames[state.range(0)]);
  state.counters["ratio"] = double(p.deflated.size()) / p.content.size();
}

}  // namespace

BENCHMARK(BM_UnpackToBuffer)->DenseRange(0, 3);
BENCHMARK(BM_UnpackToFile)->DenseRange(0, 3);
BENCHMARK(BM_ZlibInflate)->DenseRange(0, 3);
BENCHMARK_MAIN();
