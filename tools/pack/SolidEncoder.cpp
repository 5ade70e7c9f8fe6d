#include "tools/pack/SolidEncoder.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <thread>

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
bool WantX86(const PackageSource& s, uint64_t total) {
  uint64_t programs = IsX86Program(s.uninstaller) ? s.uninstaller.size() : 0;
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

const char* LzmaError(lzma_ret r) {
  switch (r) {
    case LZMA_MEM_ERROR: return "not enough memory for the LZMA2 encoder";
    case LZMA_OPTIONS_ERROR: return "the LZMA2 encoder refused its settings";
    default: return "the LZMA2 encoder failed";
  }
}

bool Encode(const std::vector<Piece>& pieces, bool x86, const lzma_options_lzma& opt, Bytes& out,
            std::string* error, const SolidProgress& progress = nullptr) {
  lzma_options_lzma lz = opt;
  lzma_options_bcj bcj{};
  bcj.start_offset = 0;
  lzma_filter filters[3];
  int k = 0;
  if (x86) filters[k++] = {LZMA_FILTER_X86, &bcj};
  filters[k++] = {LZMA_FILTER_LZMA2, &lz};
  filters[k] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret r = lzma_raw_encoder(&strm, filters);
  if (r != LZMA_OK) {
    if (error) *error = LzmaError(r);
    return false;
  }
  out.clear();
  size_t done = 0;
  uint64_t total = 0;
  for (const Piece& p : pieces) total += p.size;
  out.resize(static_cast<size_t>(total / 3 + 65536));
  auto run = [&](const uint8_t* data, size_t size, lzma_action action) {
    strm.next_in = data;
    strm.avail_in = size;
    for (;;) {
      if (done == out.size()) out.resize(out.size() * 2);
      strm.next_out = out.data() + done;
      strm.avail_out = out.size() - done;
      r = lzma_code(&strm, action);
      done = out.size() - strm.avail_out;
      if (r == LZMA_STREAM_END) return true;
      if (r != LZMA_OK) return false;
      if (action == LZMA_RUN && strm.avail_in == 0) return true;
    }
  };
  bool ok = true;
  for (const Piece& p : pieces) {
    if (!(ok = run(p.data, p.size, LZMA_RUN))) break;
    if (progress) progress(p.size);
  }
  if (ok) ok = run(nullptr, 0, LZMA_FINISH);
  lzma_end(&strm);
  if (!ok) {
    if (error) *error = LzmaError(r);
    return false;
  }
  out.resize(done);
  return true;
}

// A sample of the content for choosing settings: up to eight slices spread
// over it, 1 MiB in all.
std::vector<Piece> Sample(const std::vector<Piece>& pieces, uint64_t total) {
  constexpr uint64_t kSlice = 128 << 10, kSlices = 8;
  if (total <= kSlice * kSlices) return pieces;
  std::vector<Piece> sample;
  for (uint64_t i = 0; i < kSlices; ++i) {
    uint64_t at = total / kSlices * i;
    for (const Piece& p : pieces) {
      if (at < p.size) {
        sample.push_back({p.data + at, static_cast<size_t>(std::min<uint64_t>(kSlice, p.size - at))});
        break;
      }
      at -= p.size;
    }
  }
  return sample;
}

}  // namespace

namespace {

// A small stream of its own: the reader's dictionary is the content itself,
// so the encoder's never needs to be larger. The smallest of the candidates'
// streams; empty on an encoder failure.
Bytes EncodeAlone(const Bytes& content, const uint32_t (*candidates)[3], size_t count, uint32_t niceLen) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, static_cast<uint32_t>(content.size()));
  opt.mode = LZMA_MODE_NORMAL;
  opt.mf = LZMA_MF_BT4;
  opt.nice_len = niceLen;
  opt.depth = 0;
  const std::vector<Piece> pieces{{content.data(), content.size()}};
  Bytes best, out;
  for (size_t k = 0; k < count; ++k) {
    opt.lc = candidates[k][0];
    opt.lp = candidates[k][1];
    opt.pb = candidates[k][2];
    if (!Encode(pieces, false, opt, out, nullptr)) return {};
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

Bytes EncodeRecords(const Bytes& records) {
  // Names, times and sizes: no alignment worth modelling.
  static const uint32_t kCandidates[][3] = {{3, 0, 0}};
  return EncodeAlone(records, kCandidates, 1, 273);
}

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
  std::vector<Piece> pieces = ContentPieces(source);
  choice.x86 = settings.x86 < 0 ? WantX86(source, total) : settings.x86 != 0;
  // Without the branch filter, 64-bit programs' code goes through the
  // operand filter: copies of those files, their code ranges converted.
  choice.codeRanges.clear();
  std::vector<Bytes> filtered;
  if (!choice.x86 && settings.codeFilter) {
    std::vector<const Bytes*> contents;
    for (const SourceGroup& g : source.groups)
      for (const SourceFile& f : g.files)
        if (!f.content.empty()) contents.push_back(&f.content);
    if (!source.uninstaller.empty()) contents.push_back(&source.uninstaller);
    uint64_t at = 0;
    filtered.reserve(contents.size());
    for (size_t k = 0; k < contents.size(); ++k) {
      const size_t before = choice.codeRanges.size();
      AddCodeRanges(*contents[k], at, choice.codeRanges);
      if (choice.codeRanges.size() != before) {
        filtered.push_back(*contents[k]);
        Bytes& copy = filtered.back();
        for (size_t r = before; r < choice.codeRanges.size(); ++r) {
          const CodeRange& c = choice.codeRanges[r];
          EncodeCodeRange(copy.data() + (c.offset - at), c.length, c.base);
        }
        pieces[k] = {copy.data(), copy.size()};
      }
      at += contents[k]->size();
    }
  }
  choice.dictionary = settings.dictionary ? settings.dictionary : FitDictionary(total);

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
    // text, tables and code differ by a few per cent.
    static const uint32_t kCandidates[][3] = {{3, 0, 2}, {4, 0, 2}, {1, 2, 2}, {0, 2, 0}};
    const std::vector<Piece> sample = Sample(pieces, total);
    lzma_options_lzma trial = opt;
    trial.dict_size = std::min<uint32_t>(choice.dictionary, 1u << 20);
    trial.nice_len = 64;
    size_t best = SIZE_MAX;
    Bytes out;
    for (const auto& c : kCandidates) {
      trial.lc = c[0];
      trial.lp = c[1];
      trial.pb = c[2];
      if (!Encode(sample, choice.x86, trial, out, error)) return false;
      if (out.size() < best) {
        best = out.size();
        opt.lc = c[0];
        opt.lp = c[1];
        opt.pb = c[2];
      }
    }
  }
  choice.lc = opt.lc;
  choice.lp = opt.lp;
  choice.pb = opt.pb;
  return Encode(pieces, choice.x86, opt, stream, error, progress);
}

bool WriteSolidPackage(const PackageSource& source, const StreamPacker& pagePacker, const SolidSettings& settings,
                       Bytes& out, SolidChoice* choice, std::string* error, const SolidProgress& progress) {
  SolidChoice c;
  Bytes stream;
  if (!EncodeSolidStream(source, settings, stream, c, error, progress)) return false;
  // The pages that have a picture, in order, encoded on up to `jobs` threads.
  std::vector<const Bytes*> shown;
  for (const Bytes& img : source.pageImages)
    if (!img.empty()) shown.push_back(&img);
  std::vector<Bytes> pictures(shown.size());
  std::atomic<size_t> take{0};
  auto work = [&] {
    for (size_t k; (k = take++) < shown.size();) pictures[k] = EncodePicture(*shown[k]);
  };
  std::vector<std::thread> threads;
  const unsigned jobs = settings.jobs ? settings.jobs : 1;
  for (unsigned t = 1; t < jobs && t < shown.size(); ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  for (const Bytes& p : pictures)
    if (p.empty()) {
      if (error) *error = "the LZMA2 encoder failed on a page picture";
      return false;
    }
  // The pictures first, in order, then the records.
  size_t next = 0;
  bool recordsFailed = false;
  const uint32_t filter = c.x86 ? kSolidFilterX86 : !c.codeRanges.empty() ? kSolidFilterCode : kSolidFilterNone;
  AppendSolidPackage(out, source, pagePacker, filter, c.dictionary, stream,
                     StreamPacker([&](const Bytes& content) {
                       if (next < pictures.size()) return std::move(pictures[next++]);
                       Bytes packed = EncodeRecords(content);
                       recordsFailed = packed.empty();
                       return packed;
                     }),
                     &c.codeRanges);
  if (recordsFailed) {
    if (error) *error = "the LZMA2 encoder failed on the file records";
    return false;
  }
  if (choice) *choice = c;
  return true;
}

}  // namespace setupkit
