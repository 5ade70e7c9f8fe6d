// The LZMA2 decoder (with the x86 branch filter) against liblzma's raw
// decoder on the same stream: MB/s of content. The content is program code
// (the starts of Wine's x86-64 DLLs, where their code lies) and text, packed
// by liblzma at preset 6 with an 8 MiB dictionary. Ours hands out 64 KiB
// pieces, as an installation writing files would take them.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "package/Lzma.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Corpus {
  Bytes content;
  Bytes stream;
  // LZMA2's one-byte property, which encodes the dictionary size; both decoders are set up from
  // it.
  uint8_t dictByte = 0;
};

// Builds the corpus for one setting of the branch filter on first use and keeps it. Both corpora
// are read from the same files and differ in whether the x86 filter ran before LZMA2; a filled
// content marks a corpus as built.
const Corpus& Data(bool x86) {
  static Corpus corpora[2];
  Corpus& c = corpora[x86];
  if (!c.content.empty()) return c;
  for (const char* name : {"kernel32.dll", "user32.dll", "comctl32.dll", "msvcrt.dll", "ntdll.dll", "gdi32.dll"}) {
    std::ifstream f(std::string("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/") + name, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() > (1u << 20)) b.resize(1u << 20);
    c.content.insert(c.content.end(), b.begin(), b.end());
  }
  for (const char* path : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
    std::ifstream f(path, std::ios::binary);
    c.content.insert(c.content.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 8u << 20;
  lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // The list ends at LZMA_VLI_UNKNOWN, so starting one entry later drops the x86 filter and leaves
  // LZMA2 alone.
  lzma_filter* chain = x86 ? filters : filters + 1;
  // The extra 64 KiB is room for content that does not shrink, since LZMA2 adds a small header to
  // each stored chunk.
  c.stream.resize(c.content.size() + (1u << 16));
  size_t pos = 0;
  lzma_raw_buffer_encode(chain, nullptr, c.content.data(), c.content.size(), c.stream.data(), &pos, c.stream.size());
  c.stream.resize(pos);
  lzma_properties_encode(&filters[1], &c.dictByte);
  return c;
}

void BM_Ours(benchmark::State& state) {
  const Corpus& c = Data(state.range(0) != 0);
  auto decoder = std::make_unique<setupkit::Lzma2Decoder>();
  // The caller provides the dictionary memory; it is allocated once, outside the timed loop, at
  // the size dictByte calls for.
  Bytes dict(setupkit::Lzma2Decoder::DictionaryBytes(c.dictByte));
  Bytes out(1u << 16);
  for (auto _ : state) {
    decoder->Init(c.dictByte, state.range(0) != 0, dict.data(), dict.size());
    setupkit::LzmaBuffers io;
    io.in = c.stream.data();
    io.inSize = c.stream.size();
    setupkit::LzmaStatus status;
    do {
      // Only the output side is set back for each 64 KiB piece; the input side of io stays as the
      // last call left it.
      io.out = out.data();
      io.outPos = 0;
      io.outSize = out.size();
      status = decoder->Decode(io, true);
      benchmark::DoNotOptimize(out.data());
    } while (status == setupkit::LzmaStatus::kOk);
    if (status != setupkit::LzmaStatus::kStreamEnd || decoder->produced() != c.content.size())
      state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.content.size()));
  state.counters["packed_bytes"] = static_cast<double>(c.stream.size());
}
BENCHMARK(BM_Ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Liblzma(benchmark::State& state) {
  const Corpus& c = Data(state.range(0) != 0);
  lzma_filter lz{LZMA_FILTER_LZMA2, nullptr};
  uint8_t dictByte = c.dictByte;
  // Allocates lz.options with malloc, as no allocator is given, hence the free at the end. It has
  // to run before filters copies lz, or the copy would hold a null options pointer.
  lzma_properties_decode(&lz, nullptr, &dictByte, 1);
  lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, lz, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_filter* chain = state.range(0) ? filters : filters + 1;
  Bytes out(1u << 16);
  for (auto _ : state) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, chain) != LZMA_OK) state.SkipWithError("no decoder");
    strm.next_in = c.stream.data();
    strm.avail_in = c.stream.size();
    lzma_ret ret;
    size_t total = 0;
    do {
      strm.next_out = out.data();
      strm.avail_out = out.size();
      // LZMA_FINISH fits from the first call because the whole input is already in place. LZMA_OK
      // means decoding goes on; LZMA_STREAM_END leaves the loop.
      ret = lzma_code(&strm, LZMA_FINISH);
      // avail_out is the room left unused: a last piece of 1000 bytes leaves 64536 and adds 1000.
      total += out.size() - strm.avail_out;
      benchmark::DoNotOptimize(out.data());
    } while (ret == LZMA_OK);
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END || total != c.content.size()) state.SkipWithError("decoding failed");
  }
  free(lz.options);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.content.size()));
}
BENCHMARK(BM_Liblzma)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
