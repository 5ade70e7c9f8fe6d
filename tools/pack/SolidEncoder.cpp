#include "tools/pack/SolidEncoder.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "package/BranchX86Encode.h"
#include "package/Solid.h"

namespace setupkit {

namespace {

// The content as a list of pieces, in stream order, without copying it.
struct Piece {
  const uint8_t* data;
  size_t size;
};

std::vector<Piece> ContentPieces(const PackageSource& s) {
  std::vector<Piece> pieces;
  for (const SourceGroup& g : s.groups)
    for (const SourceFile& f : g.files)
      if (!f.content.empty()) pieces.push_back({f.content.data(), f.content.size()});
  if (!s.uninstaller.empty()) pieces.push_back({s.uninstaller.data(), s.uninstaller.size()});
  return pieces;
}

bool IsProgram(const Bytes& b) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  const uint32_t pe = static_cast<uint32_t>(b[0x3C]) | static_cast<uint32_t>(b[0x3D]) << 8 |
                      static_cast<uint32_t>(b[0x3E]) << 16 | static_cast<uint32_t>(b[0x3F]) << 24;
  return pe <= b.size() - 4 && b[pe] == 'P' && b[pe + 1] == 'E' && b[pe + 2] == 0 && b[pe + 3] == 0;
}

// The branch filter pays on machine code and costs a little on anything
// else; it is used when programs are a good share of the content.
bool WantX86(const PackageSource& s, uint64_t total) {
  uint64_t programs = 0;
  for (const SourceGroup& g : s.groups)
    for (const SourceFile& f : g.files)
      if (IsProgram(f.content)) programs += f.content.size();
  return total != 0 && programs * 10 >= total * 3;
}

const char* LzmaError(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "not enough memory for the LZMA2 encoder";
    case LZMA_OPTIONS_ERROR: return "the LZMA2 encoder refused its settings";
    default: return "the LZMA2 encoder failed";
  }
}

// The whole content in one buffer: the filter and the block cut work on it.
Bytes Gather(const std::vector<Piece>& pieces, uint64_t total) {
  Bytes all;
  all.reserve(static_cast<size_t>(total));
  for (const Piece& p : pieces) all.insert(all.end(), p.data, p.data + p.size);
  return all;
}

// One block through liblzma's raw LZMA2 encoder, its end marker included;
// with a preset, the block continues the content given (its first chunk
// resets the coder state, not the dictionary). progress gets the input taken
// in, a slice at a time.
lzma_ret EncodeBlock(const uint8_t* data, size_t size, const lzma_options_lzma& opt, Bytes& out,
                     const std::function<void(uint64_t)>& progress = nullptr, const uint8_t* preset = nullptr,
                     size_t presetSize = 0) {
  constexpr size_t kSlice = 1u << 20;
  lzma_options_lzma lz = opt;
  lz.preset_dict = presetSize ? preset : nullptr;
  lz.preset_dict_size = static_cast<uint32_t>(presetSize);
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret r = lzma_raw_encoder(&strm, filters);
  if (r != LZMA_OK) return r;
  out.resize(size / 3 + 65536);
  size_t done = 0, taken = 0;
  for (;;) {
    const size_t slice = std::min(kSlice, size - taken);
    strm.next_in = data + taken;
    strm.avail_in = slice;
    const lzma_action action = taken + slice == size ? LZMA_FINISH : LZMA_RUN;
    do {
      if (done == out.size()) out.resize(out.size() * 2);
      strm.next_out = out.data() + done;
      strm.avail_out = out.size() - done;
      r = lzma_code(&strm, action);
      done = out.size() - strm.avail_out;
    } while (r == LZMA_OK && (strm.avail_in != 0 || (action == LZMA_FINISH && r != LZMA_STREAM_END)));
    taken += slice;
    if (progress && slice) progress(slice);
    if (r != LZMA_OK) break;
  }
  lzma_end(&strm);
  out.resize(done);
  return r == LZMA_STREAM_END ? LZMA_OK : r;
}

// Runs task(0) .. task(count - 1) on up to `jobs` threads (the caller's
// among them). Which thread runs which task never shows in the results.
void Parallel(size_t count, unsigned jobs, const std::function<void(size_t)>& task) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) task(i);
  };
  std::vector<std::thread> pool;
  const size_t threads = std::min<size_t>(jobs ? jobs : 1, count);
  for (size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, same bytes
    }
  }
  work();
  for (std::thread& t : pool) t.join();
}

// The blocks of `content`, packed in parallel and joined into one stream:
// each block's stream without its end marker, then one end marker. A block
// that does not start a segment has the content before it preset.
bool EncodeBlocks(const Bytes& content, uint64_t segment, uint64_t block, uint64_t prime, unsigned jobs,
                  const lzma_options_lzma& opt, Bytes& stream, std::string* error, const SolidProgress& progress) {
  const uint64_t total = content.size();
  const size_t count = total == 0 ? 1 : static_cast<size_t>((total + block - 1) / block);
  std::vector<Bytes> packed(count);
  std::vector<lzma_ret> result(count, LZMA_OK);
  std::mutex told;
  const std::function<void(uint64_t)> tell = [&](uint64_t n) {
    std::lock_guard<std::mutex> lock(told);
    progress(n);
  };
  // Each encoder holds some ten times its dictionary: the threads are kept
  // to a budget, so that many jobs do not mean many gigabytes.
  constexpr uint64_t kBudget = 3ull << 30;
  lzma_options_lzma lz = opt;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  const uint64_t each = std::max<uint64_t>(lzma_raw_encoder_memusage(filters), 1);
  const unsigned threads = static_cast<unsigned>(std::max<uint64_t>(1, std::min<uint64_t>(jobs, kBudget / each)));
  Parallel(count, threads, [&](size_t i) {
    const uint64_t at = i * block;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(block, total - at));
    const uint64_t from = std::max(at - at % segment, at > prime ? at - prime : 0);
    result[i] = EncodeBlock(content.data() + at, size, opt, packed[i], progress ? tell : nullptr,
                            content.data() + from, static_cast<size_t>(at - from));
  });
  size_t bytes = 1;
  for (size_t i = 0; i < count; ++i) {
    if (result[i] != LZMA_OK) {
      if (error) *error = LzmaError(result[i]);
      return false;
    }
    if (packed[i].empty() || packed[i].back() != 0) {
      if (error) *error = "the LZMA2 encoder wrote no end marker";
      return false;
    }
    bytes += packed[i].size() - 1;
  }
  stream.clear();
  stream.reserve(bytes);
  for (Bytes& b : packed) {
    stream.insert(stream.end(), b.begin(), b.end() - 1);
    Bytes().swap(b);
  }
  stream.push_back(0);
  return true;
}

// A sample of the content for choosing settings: up to eight slices spread
// over it, 1 MiB in all, as one buffer.
Bytes Sample(const Bytes& content) {
  constexpr uint64_t kSlice = 128 << 10, kSlices = 8;
  const uint64_t total = content.size();
  if (total <= kSlice * kSlices) return content;
  Bytes sample;
  for (uint64_t i = 0; i < kSlices; ++i) {
    const size_t at = static_cast<size_t>(total / kSlices * i);
    sample.insert(sample.end(), content.begin() + at, content.begin() + at + kSlice);
  }
  return sample;
}

}  // namespace

uint32_t FitDictionary(uint64_t content) {
  // Byte 0 is 4 KiB; each further byte is the next 2^n or 2^n + 2^(n-1).
  for (uint8_t b = 0;; ++b) {
    const uint32_t size = Lzma2Decoder::DictionarySize(b);
    if (size >= content || size >= kMaxSolidDictionary) return std::min(size, kMaxSolidDictionary);
  }
}

bool EncodeSolidStream(const PackageSource& source, const SolidSettings& settings, Bytes& stream,
                       SolidChoice& choice, std::string* error, const SolidProgress& progress) {
  const uint64_t total = SolidContentSize(source);
  choice.x86 = settings.x86 < 0 ? WantX86(source, total) : settings.x86 != 0;
  Bytes content = Gather(ContentPieces(source), total);
  if (choice.x86) EncodeBranchX86(content.data(), content.size());

  // Segment and block, each at least 1 byte, the segment a whole number of
  // blocks. No match reaches before its segment's start: a dictionary larger
  // than a segment would only cost the encoder and the reader memory.
  const uint64_t whole = std::max<uint64_t>(total, 1);
  uint64_t segment = settings.segmentSize == 0 || settings.segmentSize >= whole ? whole : settings.segmentSize;
  const uint64_t block = settings.blockSize == 0 || settings.blockSize >= segment ? segment : settings.blockSize;
  segment = std::min(whole, (segment + block - 1) / block * block);
  choice.segmentSize = segment == whole ? 0 : segment;
  choice.blockSize = block == segment ? 0 : block;
  choice.dictionary =
      std::min(settings.dictionary ? settings.dictionary : kMaxSolidDictionary, FitDictionary(segment));

  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = choice.dictionary;
  opt.mode = LZMA_MODE_NORMAL;
  opt.mf = LZMA_MF_BT4;
  opt.nice_len = settings.niceLen;
  opt.depth = 0;

  if (settings.lc >= 0 && settings.lp >= 0 && settings.pb >= 0) {
    opt.lc = static_cast<uint32_t>(settings.lc);
    opt.lp = static_cast<uint32_t>(settings.lp);
    opt.pb = static_cast<uint32_t>(settings.pb);
  } else {
    // A quick trial on a sample: the literal and position bits that suit
    // text, tables and code differ by a few per cent. The candidates are
    // packed side by side; the first smallest wins.
    static const uint32_t kCandidates[][3] = {{3, 0, 2}, {4, 0, 2}, {1, 2, 2}, {0, 2, 0}};
    constexpr size_t kCount = sizeof kCandidates / sizeof *kCandidates;
    const Bytes sample = Sample(content);
    size_t sizes[kCount];
    lzma_ret results[kCount];
    Parallel(kCount, settings.jobs, [&](size_t i) {
      lzma_options_lzma trial = opt;
      trial.dict_size = std::min<uint32_t>(choice.dictionary, 1u << 20);
      trial.nice_len = 64;
      trial.lc = kCandidates[i][0];
      trial.lp = kCandidates[i][1];
      trial.pb = kCandidates[i][2];
      Bytes out;
      results[i] = EncodeBlock(sample.data(), sample.size(), trial, out);
      sizes[i] = out.size();
    });
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < kCount; ++i) {
      if (results[i] != LZMA_OK) {
        if (error) *error = LzmaError(results[i]);
        return false;
      }
      if (sizes[i] < best) {
        best = sizes[i];
        opt.lc = kCandidates[i][0];
        opt.lp = kCandidates[i][1];
        opt.pb = kCandidates[i][2];
      }
    }
  }
  choice.lc = opt.lc;
  choice.lp = opt.lp;
  choice.pb = opt.pb;
  const uint64_t prime = std::min<uint64_t>(settings.primeSize ? settings.primeSize : segment, choice.dictionary);
  return EncodeBlocks(content, segment, block, prime, settings.jobs, opt, stream, error, progress);
}

bool WriteSolidPackage(const PackageSource& source, const StreamPacker& pagePacker, const SolidSettings& settings,
                       Bytes& out, SolidChoice* choice, std::string* error, const SolidProgress& progress) {
  SolidChoice c;
  Bytes stream;
  if (!EncodeSolidStream(source, settings, stream, c, error, progress)) return false;
  AppendSolidPackage(out, source, pagePacker, c.x86 ? kSolidFilterX86 : kSolidFilterNone, c.dictionary, stream);
  if (choice) *choice = c;
  return true;
}

}  // namespace setupkit
