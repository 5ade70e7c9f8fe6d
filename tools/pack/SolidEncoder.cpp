#include "tools/pack/SolidEncoder.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "package/BranchX86Encode.h"
#include "package/Catalog.h"
#include "package/PeImage.h"
#include "package/Solid.h"
#include "res/role.h"

namespace setupkit {

namespace {

// The content as a list of pieces, in stream order, without copying it.
struct Piece {
  const uint8_t* data;
  size_t size;
};

// withUninstaller false: the setup program's own uninstaller is installed
// instead, and is no part of the content.
std::vector<Piece> ContentPieces(const PackageSource& s, bool withUninstaller) {
  std::vector<Piece> pieces;
  for (const SourceGroup& g : s.groups)
    for (const SourceFile& f : g.files)
      if (!f.content.empty()) pieces.push_back({f.content.data(), f.content.size()});
  if (withUninstaller && !s.uninstaller.empty()) pieces.push_back({s.uninstaller.data(), s.uninstaller.size()});
  return pieces;
}

// A 32-bit x86 Windows program: "MZ", a "PE" header, machine 0x14C.
bool IsX86Program(const Bytes& b) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
  const uint32_t pe = static_cast<uint32_t>(b[0x3C]) | static_cast<uint32_t>(b[0x3D]) << 8 |
                      static_cast<uint32_t>(b[0x3E]) << 16 | static_cast<uint32_t>(b[0x3F]) << 24;
  return pe <= b.size() - 6 && b[pe] == 'P' && b[pe + 1] == 'E' && b[pe + 2] == 0 && b[pe + 3] == 0 &&
         b[pe + 4] == 0x4C && b[pe + 5] == 0x01;
}

// The branch filter pays on 32-bit x86 code and costs a little on anything
// else; it is used when such programs (the uninstaller counted) are a good
// share of the content. On x86-64 programs it costs (Wine's: 3% larger);
// their code gets the operand filter instead.
bool WantX86(const PackageSource& s, uint64_t total, bool withUninstaller) {
  uint64_t programs = withUninstaller && IsX86Program(s.uninstaller) ? s.uninstaller.size() : 0;
  for (const SourceGroup& g : s.groups)
    for (const SourceFile& f : g.files)
      if (IsX86Program(f.content)) programs += f.content.size();
  return total != 0 && programs * 10 >= total * 3;
}

uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The executable sections' raw data of a 64-bit x86 Windows program (machine
// 0x8664), at content offset `at`, in file order; nothing for anything else.
void AddCodeRanges(const Bytes& b, uint64_t at, std::vector<CodeRange>& ranges) {
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return;
  const uint32_t pe = Get32(b, 0x3C);
  if (pe > b.size() - 24 || b[pe] != 'P' || b[pe + 1] != 'E' || b[pe + 2] || b[pe + 3]) return;
  if (b[pe + 4] != 0x64 || b[pe + 5] != 0x86) return;
  const uint32_t sections = static_cast<uint32_t>(b[pe + 6]) | static_cast<uint32_t>(b[pe + 7]) << 8;
  const uint64_t table = pe + 24ull + (static_cast<uint32_t>(b[pe + 20]) | static_cast<uint32_t>(b[pe + 21]) << 8);
  uint64_t end = 0;
  for (uint32_t k = 0; k < sections && table + 40ull * (k + 1) <= b.size(); ++k) {
    const size_t h = static_cast<size_t>(table + 40ull * k);
    const uint32_t base = Get32(b, h + 12), rawSize = Get32(b, h + 16), raw = Get32(b, h + 20);
    const uint32_t flags = Get32(b, h + 36);
    // Code, or executable.
    if (!(flags & 0x20000020u) || raw < end || raw >= b.size()) continue;
    const uint64_t length = std::min<uint64_t>(rawSize, b.size() - raw);
    if (length < CodeFilter::kLookahead || ranges.size() == kMaxCodeRanges) continue;
    ranges.push_back({at + raw, static_cast<uint32_t>(length), base});
    end = raw + length;
  }
}

// The message catalogs among the files (by content, whatever their names),
// filtered in place in the gathered content before the other filters. Each
// is undone again on a copy: a file is listed only when that gives back its
// bytes exactly.
void FilterCatalogs(const PackageSource& s, Bytes& content, std::vector<CatalogRange>& ranges) {
  uint64_t at = 0;
  Bytes check;
  for (const SourceGroup& g : s.groups)
    for (const SourceFile& f : g.files) {
      const size_t size = f.content.size();
      uint8_t* bytes = content.data() + at;
      if (size != 0 && size <= kMaxCatalogBytes && ranges.size() < kMaxCatalogRanges && EncodeCatalog(bytes, size)) {
        check.assign(bytes, bytes + size);
        if (DecodeCatalog(check.data(), size) && check == f.content)
          ranges.push_back({at, static_cast<uint32_t>(size)});
        else
          std::copy(f.content.begin(), f.content.end(), bytes);
      }
      at += size;
    }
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

namespace {

// A small stream of its own: the reader's dictionary is the content itself,
// so the encoder's never needs to be larger. The smallest of the candidates'
// streams; empty on an encoder failure.
Bytes EncodeAlone(const Bytes& content, const uint32_t (*candidates)[3], size_t count, uint32_t niceLen,
                  lzma_match_finder mf = LZMA_MF_BT4, uint32_t depth = 0) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(content.size()));
  opt.mode = LZMA_MODE_NORMAL;
  opt.mf = mf;
  opt.nice_len = niceLen;
  opt.depth = depth;
  Bytes best, out;
  for (size_t k = 0; k < count; ++k) {
    opt.lc = candidates[k][0];
    opt.lp = candidates[k][1];
    opt.pb = candidates[k][2];
    if (EncodeBlock(content.data(), content.size(), opt, out) != LZMA_OK) return {};
    if (best.empty() || out.size() < best.size()) best.swap(out);
  }
  return best;
}

}  // namespace

Bytes EncodePicture(const Bytes& picture) {
  // Rows of pixels: literals placed by their byte alone (lc 4, no position
  // bits) suit 24-bit rows best and 32-bit ones nearly so. Nice length 64:
  // on the long runs of a picture a longer one costs seven times the time
  // for 9% (the sample's five: 53,864 bytes in 0.14 s against 48,990 in 1 s).
  static const uint32_t kCandidates[][3] = {{4, 0, 0}};
  return EncodeAlone(picture, kCandidates, 1, 64);
}

Bytes EncodeSharedPictures(const Bytes& pictures) {
  // As one picture, but the pictures of one setup share whole rows: longer
  // matches pay, and a hash chain searched 64 deep finds them in a fraction
  // of the binary tree's time on such long runs. The sample's five, 2.27 MB:
  // 39,689 bytes in 0.10 s, as long as the files' stream takes beside it;
  // the tree: 41,073 in 0.15 s at nice length 64, 36,922 in 0.73 s at 273.
  static const uint32_t kCandidates[][3] = {{4, 0, 0}};
  return EncodeAlone(pictures, kCandidates, 1, 96, LZMA_MF_HC4, 64);
}

Bytes EncodeRecords(const Bytes& records) {
  // Names, times and sizes: no alignment worth modelling.
  static const uint32_t kCandidates[][3] = {{3, 0, 0}};
  return EncodeAlone(records, kCandidates, 1, 273);
}

bool StubCarriesUninstaller(const Bytes& stub, const Bytes& uninstaller) {
  uint32_t offset = 0, length = 0;
  if (uninstaller.empty() ||
      !FindPeResource(stub.data(), stub.size(), kPeRcData, SETUPKIT_OWN_UNINSTALLER_ID, offset, length))
    return false;
  // The resource's chain: the x86 branch filter, then LZMA2. No match of a
  // stream of that content reaches further back than its size.
  lzma_options_lzma lz;
  lzma_lzma_preset(&lz, 0);
  lz.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(uninstaller.size()));
  const lzma_filter filters[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
  // One byte of room more than the uninstaller: a longer content shows.
  Bytes out(uninstaller.size() + 1);
  size_t in = 0, produced = 0;
  const lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, stub.data() + offset, &in, length, out.data(),
                                            &produced, out.size());
  return r == LZMA_OK && produced == uninstaller.size() &&
         std::equal(uninstaller.begin(), uninstaller.end(), out.begin());
}

uint64_t FitSegment(uint64_t content) {
  constexpr uint64_t kAlone = 16u << 20, kLargest = 32u << 20;
  if (content <= kAlone) return 0;
  if (content <= 2 * kLargest) return (content + 1) / 2;
  return kLargest;
}

uint32_t FitDictionary(uint64_t content) {
  // Byte 0 is 4 KiB; each further byte is the next 2^n or 2^n + 2^(n-1).
  for (uint8_t b = 0;; ++b) {
    const uint32_t size = Lzma2Decoder::DictionarySize(b);
    if (size >= content || size >= kMaxSolidDictionary) return std::min(size, kMaxSolidDictionary);
  }
}

uint32_t HeaderDictionary(const SolidChoice& choice) {
  if (choice.segmentSize == 0) return choice.dictionary;
  return static_cast<uint32_t>(std::min<uint64_t>(kMaxSolidDictionary, uint64_t{choice.dictionary} * 2));
}

bool EncodeSolidStream(const PackageSource& source, const SolidSettings& settings, Bytes& stream,
                       SolidChoice& choice, std::string* error, const SolidProgress& progress) {
  const bool withUninstaller = !settings.ownUninstaller;
  const uint64_t total = SolidContentSize(source) - (withUninstaller ? 0 : source.uninstaller.size());
  choice.x86 = settings.x86 < 0 ? WantX86(source, total, withUninstaller) : settings.x86 != 0;
  Bytes content = Gather(ContentPieces(source, withUninstaller), total);
  choice.catalogRanges.clear();
  if (settings.catalogs) FilterCatalogs(source, content, choice.catalogRanges);
  // Without the branch filter, 64-bit programs' code goes through the
  // operand filter, in place in the gathered content.
  choice.codeRanges.clear();
  if (choice.x86) {
    EncodeBranchX86(content.data(), content.size());
  } else if (settings.codeFilter) {
    uint64_t at = 0;
    auto filter = [&](const Bytes& file) {
      const size_t before = choice.codeRanges.size();
      AddCodeRanges(file, at, choice.codeRanges);
      for (size_t r = before; r < choice.codeRanges.size(); ++r) {
        const CodeRange& c = choice.codeRanges[r];
        EncodeCodeRange(content.data() + c.offset, c.length, c.base);
      }
      at += file.size();
    };
    for (const SourceGroup& g : source.groups)
      for (const SourceFile& f : g.files) filter(f.content);
    if (withUninstaller) filter(source.uninstaller);
  }

  // Segment and block, each at least 1 byte, the segment a whole number of
  // blocks. No match reaches before its segment's start: a dictionary larger
  // than a segment would only cost the encoder and the reader memory.
  const uint64_t whole = std::max<uint64_t>(total, 1);
  const uint64_t asked = settings.segmentSize == kFitSolidSegment ? FitSegment(total) : settings.segmentSize;
  uint64_t segment = asked == 0 || asked >= whole ? whole : asked;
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
  // The pages that have a picture, in order; with two or more, shared: one
  // stream of them all back to back. With more than one job they are packed
  // while the files' stream is, on threads of their own.
  std::vector<const Bytes*> shown;
  for (const Bytes& img : source.pageImages)
    if (!img.empty()) shown.push_back(&img);
  Bytes together;
  const bool shared = settings.sharedPictures && shown.size() >= 2;
  if (shared) {
    for (const Bytes* img : shown) together.insert(together.end(), img->begin(), img->end());
    shown.assign(1, &together);
  }
  std::vector<Bytes> pictures(shown.size());
  std::atomic<size_t> take{0};
  auto work = [&] {
    for (size_t k; (k = take++) < shown.size();)
      pictures[k] = shared ? EncodeSharedPictures(*shown[k]) : EncodePicture(*shown[k]);
  };
  std::vector<std::thread> threads;
  const unsigned jobs = settings.jobs ? settings.jobs : 1;
  for (unsigned t = 0; jobs > 1 && t < jobs && t < shown.size(); ++t) threads.emplace_back(work);
  SolidChoice c;
  Bytes stream;
  const bool encoded = EncodeSolidStream(source, settings, stream, c, error, progress);
  work();
  for (std::thread& t : threads) t.join();
  if (!encoded) return false;
  for (const Bytes& p : pictures)
    if (p.empty()) {
      if (error) *error = "the LZMA2 encoder failed on a page picture";
      return false;
    }
  // The pictures first, in order, then the records.
  size_t next = 0;
  bool recordsFailed = false;
  const uint32_t filter = c.x86 ? kSolidFilterX86 : !c.codeRanges.empty() ? kSolidFilterCode : kSolidFilterNone;
  AppendSolidPackage(out, source, pagePacker, filter, HeaderDictionary(c), stream,
                     StreamPacker([&](const Bytes& content) {
                       if (next < pictures.size()) return std::move(pictures[next++]);
                       Bytes packed = EncodeRecords(content);
                       recordsFailed = packed.empty();
                       return packed;
                     }),
                     &c.codeRanges,
                     (shared ? kSolidFeatureSharedPictures : 0) |
                         (settings.ownUninstaller ? kSolidFeatureOwnUninstaller : 0),
                     &c.catalogRanges);
  if (recordsFailed) {
    if (error) *error = "the LZMA2 encoder failed on the file records";
    return false;
  }
  if (choice) *choice = c;
  return true;
}

}  // namespace setupkit
