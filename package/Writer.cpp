/*
 * Builds setup packages in memory, from the bit code of a single block up to a whole executable.
 * Content is cut into blocks, turned into literals and matches, coded as bits and framed with a
 * four-byte header; the resulting streams are placed among counted strings and sizes in a fixed
 * reading order. The classic and the solid forms share one item writer, which is steered by flags
 * and by whether an LZMA2 packer was given. An executable is begun with the padded stub, then
 * receives the package, and is stamped last, since stamping works on the finished bytes.
 */
#include "package/Writer.h"

#include <algorithm>
#include <cstring>

#include "package/BlockDecoder.h"
#include "package/Integrity.h"
#include "package/Sha256.h"
#include "package/Solid.h"
#include "package/Stream.h"

namespace setupkit {

// The width that holds the positions 0 to i - 1: i = 4 gives 2 bits, i = 5 gives 3. With one byte
// there is one possible position, so no bits are spent; the guard also keeps zero away from
// __builtin_clz, which is undefined for it.
uint32_t PositionBitsAt(uint32_t i) { return i <= 1 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(i - 1)); }

// Needs length >= 2, because __builtin_clz(0) is undefined. Length 10 has length - 1 = 9 and k =
// 3, so it costs 1 + 4 + 3 = 8 bits.
uint32_t LengthBits(uint32_t length) {
  const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(length - 1));
  return 1 + (k + 1) + k;
}

void BitWriter::Put(uint32_t value, uint32_t bits) {
  if (bits == 0) return;
  // New bits enter at the low end. At most 7 bits are pending here, so 32 more fit easily in 64. A
  // full-width mask is chosen separately because shifting a 32-bit value by 32 is undefined.
  acc_ = (acc_ << bits) | (value & ((bits == 32) ? 0xFFFFFFFFu : ((1u << bits) - 1)));
  count_ += bits;
  while (count_ >= 8) {
    count_ -= 8;
    // Bits already written stay above count_ in acc_, and the cast drops them. Nine bits put into
    // an empty writer give one byte and leave one bit pending.
    out_.push_back(static_cast<uint8_t>(acc_ >> count_));
  }
}

void BitWriter::Flush() {
  if (count_ > 0) {
    // Moves the pending bits to the top of the byte, so the padding is at its low end. With count_
    // back at 0, the destructor's second Flush adds nothing.
    out_.push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
    count_ = 0;
  }
  acc_ = 0;
}

bool EncodeTokens(const std::vector<Token>& tokens, uint32_t rawSize, Bytes& out) {
  // Check the rules first so that a bad token list appends nothing.
  uint32_t i = 0;
  for (const Token& t : tokens) {
    if (t.length == 1) {
      if (t.value > 255) return false;
    } else {
      // A length of 0 is refused here too. A match may run past i into bytes it is itself
      // producing; just its start must lie before i. Since i never exceeds rawSize, the
      // subtraction cannot wrap.
      if (t.length < 2 || i == 0 || t.value >= i || t.length > rawSize - i) return false;
    }
    if (t.length > rawSize - i) return false;
    i += t.length;
  }
  // The tokens must cover the block exactly; a list that ends early is refused as well.
  if (i != rawSize) return false;

  BitWriter bw(out);
  i = 0;
  for (const Token& t : tokens) {
    if (t.length == 1) {
      bw.Put(t.value, 9);  // 0 bit, then the byte
    } else {
      // A match is a 1 bit, k in unary closed by a 0, the low k bits of length - 1, then the
      // position. Length 6 gives length - 1 = 5 and k = 2, so the bits are 1, 11, 0, 01: six, as
      // LengthBits counts them.
      const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(t.length - 1));
      bw.Put(1, 1);
      for (uint32_t j = 0; j < k; ++j) bw.Put(1, 1);
      bw.Put(0, 1);
      bw.Put(t.length - 1 - (1u << k), k);
      // The width depends on how many bytes exist before this token, so i must advance exactly as
      // the bytes do when they are unpacked.
      bw.Put(t.value, PositionBitsAt(i));
    }
    i += t.length;
  }
  bw.Flush();
  return true;
}

bool StoreBlock(const uint8_t*, uint32_t, Bytes&) { return false; }

bool GreedyPackBlock(const uint8_t* raw, uint32_t n, Bytes& code) {
  if (n < 2) return false;
  // Limits how many earlier positions are compared at each step, which bounds the search on data
  // that repeats one byte pair.
  constexpr uint32_t kChain = 32;
  // One slot for each two-byte value, so the hash has no collisions and a candidate shares at
  // least two bytes. head holds the newest position of a pair, prev the one before it, and -1 ends
  // the chain.
  std::vector<int32_t> head(1 << 16, -1), prev(n, -1);
  auto hash = [&](uint32_t p) { return static_cast<uint32_t>(raw[p]) << 8 | raw[p + 1]; };
  std::vector<Token> tokens;
  uint32_t i = 0;
  auto insert = [&](uint32_t p) {
    // The last byte starts no pair; hashing it would read past the block.
    if (p + 1 < n) {
      uint32_t h = hash(p);
      prev[p] = head[h];
      head[h] = static_cast<int32_t>(p);
    }
  };
  while (i < n) {
    uint32_t bestLen = 1, bestPos = 0;
    if (i > 0 && i + 1 < n) {
      int32_t cand = head[hash(i)];
      for (uint32_t steps = 0; cand >= 0 && steps < kChain; ++steps, cand = prev[cand]) {
        uint32_t c = static_cast<uint32_t>(cand);
        uint32_t len = 0;
        while (i + len < n && raw[c + len] == raw[i + len]) ++len;  // may overlap: a run
        // Candidates come newest first, so of equal lengths the most recent one is kept. All
        // positions cost the same number of bits at a given i.
        if (len > bestLen) {
          bestLen = len;
          bestPos = c;
        }
      }
    }
    // A match must beat its bytes written as literals. Two bytes cost 18 bits as literals; at i =
    // 32768 the match costs 2 + 15 = 17 and is taken, at i = 32769 it costs 18 and is not.
    if (bestLen >= 2 && MatchBits(bestLen, i) < bestLen * kLiteralBits) {
      tokens.push_back({bestLen, bestPos});
      // Positions inside the match are entered too, so that later matches can start there.
      for (uint32_t j = 0; j < bestLen; ++j) insert(i + j);
      i += bestLen;
    } else {
      tokens.push_back({1, raw[i]});
      insert(i);
      ++i;
    }
  }
  Bytes out;
  if (!EncodeTokens(tokens, n, out)) return false;
  code.swap(out);
  return true;
}

void AppendBlock(Bytes& stream, const uint8_t* raw, uint32_t n, const Bytes* code) {
  // 65536 does not fit in 16 bits and is written as 0.
  const uint16_t rawField = static_cast<uint16_t>(n == kMaxBlockSize ? 0 : n);
  uint8_t header[4];
  // The code must be strictly shorter, which also keeps its size within the 16-bit field. A
  // 100-byte code for 100 raw bytes is dropped and the block stored.
  if (code && code->size() < n) {
    StoreU16(header, rawField);
    StoreU16(header + 2, static_cast<uint16_t>(code->size()));
    stream.insert(stream.end(), header, header + 4);
    stream.insert(stream.end(), code->begin(), code->end());
  } else {
    StoreU16(header, rawField);
    StoreU16(header + 2, rawField);
    stream.insert(stream.end(), header, header + 4);
    stream.insert(stream.end(), raw, raw + n);
  }
}

Bytes PackStream(const uint8_t* data, size_t n, const BlockPacker& packer) {
  Bytes stream;
  Bytes code;
  // 150000 bytes give blocks of 65536, 65536 and 18928 bytes.
  for (size_t off = 0; off < n; off += kMaxBlockSize) {
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kMaxBlockSize, n - off));
    code.clear();
    // A single byte is not offered to the packer: one literal takes 9 bits, hence two bytes of
    // code.
    const bool packed = len > 1 && packer(data + off, len, code);
    AppendBlock(stream, data + off, len, packed ? &code : nullptr);
  }
  return stream;
}

void AppendU32(Bytes& out, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  out.insert(out.end(), b, b + 4);
}

void AppendCountedString(Bytes& out, const std::string& s) {
  // The count is in bytes and no terminator follows the string.
  AppendU32(out, static_cast<uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void AppendTime(Bytes& out, const StoredTime& t) {
  // Sixteen bytes in this fixed order; note that dayOfWeek stands before day.
  const uint16_t f[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
  for (uint16_t v : f) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
}

Bytes WritePackage(const PackageSource& s, const StreamPacker& packer) {
  Bytes out;
  AppendPackage(out, s, packer);
  return out;
}

namespace {

// Items 1 to 16, and 17 in the classic form. In the solid form a file record
// and item 16 carry the unpacked size and no stream follows them; with an
// lzmaPacker (version 2) each picture and the records are LZMA2 streams.
void AppendItems(Bytes& out, const PackageSource& s, const StreamPacker& packer, bool solid,
                 const StreamPacker& lzmaPacker = nullptr, const std::vector<CodeRange>* codeRanges = nullptr,
                 uint32_t features = 0, const std::vector<CatalogRange>* catalogRanges = nullptr) {
  // Solid, version 2: the records (groups to the uninstaller's size) go into
  // one LZMA2 stream after their size; otherwise they are written in place.
  Bytes records;
  // What goes to rec is either written at once or held back until the end of this function, while
  // strings, texts and pictures go to out directly.
  Bytes& rec = lzmaPacker ? records : out;
  auto stream = [&](const Bytes& content) {
    Bytes packed = packer(content);
    AppendU32(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  };
  // A file's or the uninstaller's bytes: their own stream, or in the solid
  // form only their size.
  auto data = [&](const Bytes& content) {
    if (solid)
      AppendU32(rec, static_cast<uint32_t>(content.size()));
    else
      stream(content);
  };
  for (const std::string* h : {&s.productName, &s.version, &s.publisher, &s.installDir, &s.mainProgram,
                               &s.sourceDir})
    AppendCountedString(out, *h);
  for (const Bytes& t : s.pageTexts) stream(t);
  if (features & kSolidFeatureSharedPictures) {
    // The five sizes, then one stream of the non-empty pictures in order.
    Bytes all;
    for (const Bytes& img : s.pageImages) {
      // Empty pictures still get their size of 0, so the sizes tell where each picture begins in
      // the joined bytes.
      AppendU32(out, static_cast<uint32_t>(img.size()));
      all.insert(all.end(), img.begin(), img.end());
    }
    // With no picture content, neither a packed size nor a stream is written.
    if (!all.empty()) {
      const Bytes packed = lzmaPacker(all);
      AppendU32(out, static_cast<uint32_t>(packed.size()));
      out.insert(out.end(), packed.begin(), packed.end());
    }
  }
  for (const Bytes& img : s.pageImages) {
    if (features & kSolidFeatureSharedPictures) break;
    if (!lzmaPacker) {
      stream(img);
      continue;
    }
    // Solid, version 2: the picture's size first, so the reader can make
    // its buffer (the stream's dictionary) before decoding.
    AppendU32(out, static_cast<uint32_t>(img.size()));
    if (!img.empty()) {
      const Bytes packed = lzmaPacker(img);
      AppendU32(out, static_cast<uint32_t>(packed.size()));
      out.insert(out.end(), packed.begin(), packed.end());
    }
  }
  AppendU32(rec, static_cast<uint32_t>(s.groups.size()));
  for (const SourceGroup& g : s.groups) {
    AppendCountedString(rec, g.dirName);
    AppendU32(rec, static_cast<uint32_t>(g.files.size()));
    for (const SourceFile& f : g.files) {
      AppendCountedString(rec, f.name);
      AppendTime(rec, f.created);
      AppendTime(rec, f.accessed);
      AppendTime(rec, f.written);
      data(f.content);
    }
  }
  AppendCountedString(rec, s.shortcutGroupName);
  AppendU32(rec, static_cast<uint32_t>(s.shortcuts.size()));
  for (const SourceShortcut& sc : s.shortcuts) {
    AppendCountedString(rec, sc.linkName);
    AppendCountedString(rec, sc.target);
    AppendCountedString(rec, sc.icon);
    AppendU32(rec, static_cast<uint32_t>(sc.location));
  }
  AppendU32(rec, static_cast<uint32_t>(s.copyRules.size()));
  for (const SourceCopyRule& r : s.copyRules) {
    AppendCountedString(rec, r.from);
    AppendCountedString(rec, r.to);
    AppendCountedString(rec, r.variant);
  }
  AppendU32(rec, static_cast<uint32_t>(s.removePaths.size()));
  for (const std::string& p : s.removePaths) AppendCountedString(rec, p);
  data(s.uninstaller);  // item 16 (size) and item 17 (the stream)
  if (features & kSolidFeatureOwnUninstaller) {
    // The setup program's own: its SHA-256 in place of its bytes.
    uint8_t digest[kSha256Size];
    Sha256Of(s.uninstaller.data(), s.uninstaller.size(), digest);
    rec.insert(rec.end(), digest, digest + kSha256Size);
  }
  // A null pointer writes nothing, but an empty table still writes its count of 0. The code ranges
  // must stay ahead of the catalog ranges.
  if (codeRanges) {
    AppendU32(rec, static_cast<uint32_t>(codeRanges->size()));
    for (const CodeRange& c : *codeRanges) {
      AppendU32(rec, static_cast<uint32_t>(c.offset));
      AppendU32(rec, static_cast<uint32_t>(c.offset >> 32));
      AppendU32(rec, c.length);
      AppendU32(rec, c.base);
    }
  }
  if (catalogRanges) {
    AppendU32(rec, static_cast<uint32_t>(catalogRanges->size()));
    for (const CatalogRange& c : *catalogRanges) {
      AppendU32(rec, static_cast<uint32_t>(c.offset));
      AppendU32(rec, static_cast<uint32_t>(c.offset >> 32));
      AppendU32(rec, c.length);
    }
  }
  if (lzmaPacker) {
    // The records are complete only now. Their unpacked size comes first, then the packed size and
    // the stream.
    AppendU32(out, static_cast<uint32_t>(records.size()));
    const Bytes packed = lzmaPacker(records);
    AppendU32(out, static_cast<uint32_t>(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
}

void AppendU64(Bytes& out, uint64_t v) {
  AppendU32(out, static_cast<uint32_t>(v));
  AppendU32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

void AppendPackage(Bytes& out, const PackageSource& s, const StreamPacker& packer) {
  // Without an LZMA2 packer the records go straight to out, so each file's stream lands right
  // behind its times.
  AppendItems(out, s, packer, false);
}

uint64_t SolidContentSize(const PackageSource& s) {
  uint64_t n = s.uninstaller.size();
  for (const SourceGroup& g : s.groups)
    for (const SourceFile& f : g.files) n += f.content.size();
  return n;
}

void AppendSolidPackage(Bytes& out, const PackageSource& s, const StreamPacker& pagePacker, uint32_t filter,
                        uint32_t dictionary, const Bytes& stream, const StreamPacker& lzmaPacker,
                        const std::vector<CodeRange>* codeRanges, uint32_t features,
                        const std::vector<CatalogRange>* catalogRanges) {
  // Version 3 only when a feature of it is used: without one the bytes stay
  // those of version 2. A feature needs the LZMA2 packer of version 2.
  features &= ~kSolidFeatureCatalogs;
  // The caller's catalogs bit was cleared above and is set from the table itself, so the flag and
  // the ranges cannot disagree.
  if (catalogRanges && !catalogRanges->empty()) features |= kSolidFeatureCatalogs;
  // This must follow the catalogs bit, so that it is dropped too and no catalog table is written.
  if (!lzmaPacker) features = 0;
  out.insert(out.end(), kSolidMarker, kSolidMarker + sizeof kSolidMarker);
  AppendU32(out, features ? kSolidVersion3 : lzmaPacker ? kSolidVersion : kSolidOldestVersion);
  AppendU32(out, filter);
  AppendU32(out, dictionary);
  AppendU64(out, SolidContentSize(s) - (features & kSolidFeatureOwnUninstaller ? s.uninstaller.size() : 0));
  AppendU64(out, stream.size());
  // The features word exists in version 3 alone; the header of the older versions is four bytes
  // shorter.
  if (features) AppendU32(out, features);
  // The range table belongs to filter 2, which only version 2 on has.
  AppendItems(out, s, pagePacker, true, lzmaPacker, lzmaPacker && filter == kSolidFilterCode ? codeRanges : nullptr,
              features, features & kSolidFeatureCatalogs ? catalogRanges : nullptr);
  // No size is written in front of the stream here; the header already carries it.
  out.insert(out.end(), stream.begin(), stream.end());
}

Bytes WritePackage(const PackageSource& source, const BlockPacker& packer) {
  return WritePackage(source, StreamPacker([&](const Bytes& c) { return PackStream(c, packer); }));
}

Bytes NewBitmap(int32_t width, int32_t height, uint16_t bitsPerPixel) {
  // Three pixels at 24 bits are 72 bits, padded to a stride of 12 bytes.
  const uint32_t rows = BitmapStride(width, bitsPerPixel) * static_cast<uint32_t>(height);
  // 54 is the two headers, 14 + 40 bytes. Fields not set below stay zero, among them the
  // compression, where zero means uncompressed.
  Bytes b(54 + rows, 0);
  b[0] = 'B';
  b[1] = 'M';
  StoreU32(&b[2], static_cast<uint32_t>(b.size()));
  StoreU32(&b[10], 54);
  StoreU32(&b[14], 40);
  StoreU32(&b[18], static_cast<uint32_t>(width));
  StoreU32(&b[22], static_cast<uint32_t>(height));
  StoreU16(&b[26], 1);
  StoreU16(&b[28], bitsPerPixel);
  StoreU32(&b[34], rows);
  return b;
}

bool StartExecutable(const Bytes& stub, Bytes& exe) {
  // A stub of exactly PACKAGE_OFFSET bytes is accepted and leaves no padding.
  if (stub.size() > PACKAGE_OFFSET) return false;
  exe.assign(PACKAGE_OFFSET, 0);
  std::copy(stub.begin(), stub.end(), exe.begin());
  return true;
}

bool FinishExecutable(size_t stubSize, Bytes& exe) {
  // Only into padding: a stub that reaches the record's bytes keeps them.
  return stubSize <= kIntegrityRecordOffset && StampIntegrityRecord(exe.data(), exe.size());
}

bool BuildExecutable(const Bytes& stub, const Bytes& package, Bytes& exe, bool withRecord, bool* stamped) {
  if (stamped) *stamped = false;
  if (!StartExecutable(stub, exe)) return false;
  exe.insert(exe.end(), package.begin(), package.end());
  if (withRecord) {
    // A record that finds no room is no failure: the executable is still built, and the caller
    // learns of it through stamped.
    const bool done = FinishExecutable(stub.size(), exe);
    if (stamped) *stamped = done;
  }
  return true;
}

}  // namespace setupkit
