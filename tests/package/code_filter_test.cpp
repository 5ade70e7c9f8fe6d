// The x86-64 operand filter (solid filter 2): the documented conversions on
// small fixtures, the decoder undoing the encoder in pieces of any size, and
// solid packages of version 2 with the filter, laid out by hand with an
// encoder written here from the documented rules and liblzma's raw encoder,
// read back through SolidReader; bad range tables refused.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/CodeFilter.h"
#include "package/Format.h"
#include "package/Solid.h"
#include "package/Stream.h"
#include "package/Writer.h"
#include "tests/support/HandLayout.h"
#include "tests/support/RawLzma2.h"

namespace setupkit {
namespace {

using hand::Load;
using hand::Loaded;
using hand::U32;
using hand::Str;

using Ranges = std::vector<CodeRange>;

// The rules as the layout describes them, written apart from the decoder.
void HandEncode(Bytes& content, const Ranges& ranges) {
  static const uint8_t kRip[] = {0x8B, 0x8D, 0x89, 0x3B, 0x39, 0x63, 0x03, 0x2B};
  for (const CodeRange& r : ranges) {
    uint8_t* b = content.data() + r.offset;
    // Replaces a distance from the next instruction by the target's address, so calls to one
    // target get equal operands. With base 0x1000, a call at 0 with operand 0x10 becomes 0x1015,
    // and one at 0x10 with operand 0 becomes 0x1015 too. The sum wraps modulo 2^32, so subtracting
    // the same amount undoes it.
    auto add = [&](uint32_t at, uint32_t next) {
      StoreU32(b + at, LoadU32(b + at) + r.base + next);
    };
    // The longest form is 7 bytes and a start needs 8 left, so the opcode tests and the operand
    // stay inside the range. Written as i + 8 because the unsigned length - 8 would wrap for a
    // shorter range.
    for (uint32_t i = 0; i + 8 <= r.length;) {
      if (b[i] == 0xE8) {
        add(i + 1, i + 5);
        // Steps over the operand, whose bytes have just changed. If they were scanned as opcodes,
        // the decoder would see different ones and lose step.
        i += 5;
      } else if (b[i] == 0xFF && (b[i + 1] == 0x15 || b[i + 1] == 0x25)) {
        add(i + 2, i + 6);
        i += 6;
      } else if ((b[i] & 0xF0) == 0x40 && std::count(kRip, kRip + 8, b[i + 1]) && (b[i + 2] & 0xC7) == 0x05) {
        // A high nibble of 4 is a REX prefix. The mask C7 drops the register bits of the ModRM
        // byte, so 05, 0D and on up to 3D pass, while 45 (mod 01) does not.
        add(i + 3, i + 7);
        i += 7;
      } else {
        ++i;
      }
    }
  }
}

// Code-like bytes: the filter's opcodes thick among others, overlapping and
// back to back, so that every way a step can follow another occurs.
Bytes CodeLike(size_t n, uint32_t seed) {
  // A zero is replaced by a random byte below. Some pieces only come close to a form, such as 48
  // 63 45 with its mod 01, and FF E8 puts a call right behind the first byte of another form.
  static const uint8_t kPieces[][3] = {{0xE8, 0, 0}, {0xFF, 0x15, 0}, {0xFF, 0x25, 0}, {0x48, 0x8B, 0x05},
                                       {0x4C, 0x8D, 0x0D}, {0x48, 0x63, 0x45}, {0x41, 0xE8, 0x05}, {0xFF, 0xE8, 0}};
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n;) {
    if (rng() % 3 == 0) {
      const uint8_t* p = kPieces[rng() % 8];
      for (int k = 0; k < 3 && i < n; ++k, ++i) b[i] = p[k] ? p[k] : static_cast<uint8_t>(rng());
    } else {
      b[i++] = static_cast<uint8_t>(rng() % 5 == 0 ? 0xE8 : rng());
    }
  }
  return b;
}

// Decodes `encoded` as the solid reader does: pieces of `piece` bytes, the
// bytes not yet final given again in front of the next piece.
Bytes DecodeInPieces(const Bytes& encoded, const Ranges& ranges, size_t piece) {
  CodeFilter f;
  f.Reset(ranges.data(), static_cast<uint32_t>(ranges.size()));
  Bytes out, held;
  size_t at = 0;
  while (at < encoded.size() || !held.empty()) {
    const size_t take = std::min(piece, encoded.size() - at);
    held.insert(held.end(), encoded.begin() + at, encoded.begin() + at + take);
    at += take;
    // out holds all bytes final so far, so its size is the content offset of the first held byte,
    // which tells the filter where it stands among the ranges.
    const size_t done = f.Decode(held.data(), out.size(), held.size());
    EXPECT_LT(held.size() - done, CodeFilter::kLookahead);
    if (at == encoded.size()) EXPECT_EQ(done, held.size()) << "bytes held back at the content's end";
    out.insert(out.end(), held.begin(), held.begin() + done);
    held.erase(held.begin(), held.begin() + done);
    // With no input left and no progress the loop would never end; it stops, and the caller's
    // comparison fails on the short output.
    if (take == 0 && done == 0) break;
  }
  return out;
}

TEST(CodeFilter, ConvertsTheDocumentedOperands) {
  struct Case {
    const char* what;
    Bytes in;
    uint32_t base;
    Bytes out;
  };
  // An instruction is converted only with 8 bytes left from its start, so the short ones need
  // bytes behind them; 90 matches no form.
  const Bytes pad(8, 0x90);
  auto with = [&](Bytes b) {
    b.insert(b.end(), pad.begin(), pad.end());
    return b;
  };
  // FB FF FF FF is -5, and -5 + 0 + 5 wraps to 0. 1 + 0x2000 + 6 is 0x2007, stored as 07 20 00 00.
  // In E8 E8 00 00 00 the second E8 is the operand's low byte, so E8 + 5 gives ED and no call
  // starts there. In the 8-byte case the call at position 1 has only 7 bytes left and stays.
  const Case cases[] = {
      {"a call: + base + 5", with({0xE8, 0x10, 0, 0, 0}), 0x1000, with({0xE8, 0x15, 0x10, 0, 0})},
      {"a call backwards wraps", with({0xE8, 0xFB, 0xFF, 0xFF, 0xFF}), 0, with({0xE8, 0, 0, 0, 0})},
      {"call through a pointer: + base + 6", with({0xFF, 0x15, 1, 0, 0, 0}), 0x2000, with({0xFF, 0x15, 7, 0x20, 0, 0})},
      {"jump through a pointer", with({0xFF, 0x25, 0, 0, 0, 0}), 0, with({0xFF, 0x25, 6, 0, 0, 0})},
      {"RIP-relative load: + base + 7", with({0x48, 0x8B, 0x05, 0, 0, 0, 0}), 0x100,
       with({0x48, 0x8B, 0x05, 0x07, 0x01, 0, 0})},
      {"RIP-relative lea, another register", with({0x4C, 0x8D, 0x3D, 1, 0, 0, 0}), 0,
       with({0x4C, 0x8D, 0x3D, 8, 0, 0, 0})},
      {"not RIP-relative (mod 01)", with({0x48, 0x8B, 0x45, 0x10}), 0x100, with({0x48, 0x8B, 0x45, 0x10})},
      {"an opcode not in the list", with({0x48, 0x31, 0x05, 0, 0, 0, 0}), 0, with({0x48, 0x31, 0x05, 0, 0, 0, 0})},
      {"jumps (E9) stay", with({0xE9, 0, 0, 0, 0}), 0x1000, with({0xE9, 0, 0, 0, 0})},
      {"at position 2: + 2", with({0x90, 0x90, 0xE8, 0, 0, 0, 0}), 0, with({0x90, 0x90, 0xE8, 7, 0, 0, 0})},
      {"the operand's bytes are skipped", with({0xE8, 0xE8, 0, 0, 0}), 0, with({0xE8, 0xED, 0, 0, 0})},
      {"nothing in the last 7 bytes", Bytes{0x90, 0xE8, 0, 0, 0, 0, 0, 0}, 0, Bytes{0x90, 0xE8, 0, 0, 0, 0, 0, 0}},
      {"a range of 7 bytes", Bytes{0xE8, 0, 0, 0, 0, 0, 0}, 0, Bytes{0xE8, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = c.in;
    EncodeCodeRange(b.data(), static_cast<uint32_t>(b.size()), c.base);
    EXPECT_EQ(b, c.out);
    const Ranges one{{0, static_cast<uint32_t>(b.size()), c.base}};
    // Pieces of 3 are shorter than the shortest form, 5 bytes, so a converted instruction is
    // always split.
    EXPECT_EQ(DecodeInPieces(b, one, 3), c.in);
  }
}

TEST(CodeFilter, TheDecoderUndoesTheEncoderInPiecesOfAnySize) {
  const Bytes content = CodeLike(40000, 1);
  // The third layout has ranges that touch at 5100, a gap from 8100 to 9000, a range of 7 bytes
  // where nothing can be converted, and one ending with the content at 40000, whose addresses pass
  // 0x80000000 after 16 bytes. In the last layout only positions 0 to 2 of the 10 bytes can start
  // an instruction.
  const Ranges layouts[] = {
      {},
      {{0, 40000, 0x1000}},
      {{100, 5000, 0x1000}, {5100, 3000, 0x9000}, {9000, 7, 0}, {9007, 30993, 0x7FFFFFF0}},
      {{39990, 10, 0}},
  };
  for (const Ranges& ranges : layouts) {
    SCOPED_TRACE(std::to_string(ranges.size()) + " ranges");
    Bytes encoded = content;
    for (const CodeRange& r : ranges) EncodeCodeRange(encoded.data() + r.offset, r.length, r.base);
    Bytes hand = content;
    HandEncode(hand, ranges);
    EXPECT_EQ(encoded, hand);
    // A short range may hold nothing to convert, so only a long one has to show a difference.
    if (!ranges.empty() && ranges[0].length > 1000) EXPECT_NE(encoded, content);
    for (size_t piece : {1, 7, 8, 9, 4096, 40000}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      EXPECT_EQ(DecodeInPieces(encoded, ranges, piece), content);
    }
  }
}

// --- solid packages with the filter --------------------------------------------

Bytes RawLzma2(const Bytes& content) {
  lzma_options_lzma opt;
  EXPECT_FALSE(lzma_lzma_preset(&opt, 6));
  opt.dict_size = 1 << 20;
  Bytes out;
  EXPECT_EQ(RawLzma2Encode(content.data(), content.size(), false, opt, out), LZMA_OK);
  return out;
}

// A version 2 package of two files and an uninstaller, filter 2 over `ranges`.
Bytes FilteredPackage(const std::vector<Bytes>& files, const Bytes& uninstaller, const Ranges& ranges,
                      uint32_t version = 2, uint32_t rangeCount = ~0u) {
  Bytes content;
  for (const Bytes& f : files) content.insert(content.end(), f.begin(), f.end());
  content.insert(content.end(), uninstaller.begin(), uninstaller.end());
  Bytes filtered = content;
  // Filtered by the rules written out above, so the read-back tests the reader without depending
  // on EncodeCodeRange.
  HandEncode(filtered, ranges);
  const Bytes stream = RawLzma2(filtered);
  Bytes p(kSolidMarker, kSolidMarker + 8);
  U32(p, version);
  U32(p, kSolidFilterCode);
  U32(p, 1 << 20);
  // A 64-bit size, low half first; the zero after it is the high half.
  U32(p, static_cast<uint32_t>(content.size()));
  U32(p, 0);
  U32(p, static_cast<uint32_t>(stream.size()));
  U32(p, 0);
  for (const char* s : {"Code", "1.0", "Maker", "C:\\Code", "a.exe", "D:\\src"}) Str(p, s);
  for (int k = 0; k < 5; ++k) U32(p, 0);  // texts
  Bytes records;
  U32(records, 1);
  Str(records, "");
  U32(records, static_cast<uint32_t>(files.size()));
  for (size_t k = 0; k < files.size(); ++k) {
    Str(records, "f" + std::to_string(k) + ".dll");
    records.insert(records.end(), 48, 0);
    U32(records, static_cast<uint32_t>(files[k].size()));
  }
  Str(records, "");
  U32(records, 0);
  U32(records, 0);
  U32(records, 0);
  U32(records, static_cast<uint32_t>(uninstaller.size()));
  U32(records, rangeCount == ~0u ? static_cast<uint32_t>(ranges.size()) : rangeCount);
  for (const CodeRange& r : ranges) {
    U32(records, static_cast<uint32_t>(r.offset));
    U32(records, static_cast<uint32_t>(r.offset >> 32));
    U32(records, r.length);
    U32(records, r.base);
  }
  // Version 1 takes the records as they are. Version 2 stores them compressed, with the plain and
  // the packed size in front.
  if (version == 1) {
    for (int k = 0; k < 5; ++k) U32(p, 0);  // pictures in the block code: empty
    p.insert(p.end(), records.begin(), records.end());
  } else {
    for (int k = 0; k < 5; ++k) U32(p, 0);  // empty pictures
    U32(p, static_cast<uint32_t>(records.size()));
    const Bytes packed = RawLzma2(records);
    U32(p, static_cast<uint32_t>(packed.size()));
    p.insert(p.end(), packed.begin(), packed.end());
  }
  p.insert(p.end(), stream.begin(), stream.end());
  return p;
}

TEST(CodeFilter, SolidPackagesWithTheFilterReadBackExactly) {
  const std::vector<Bytes> files{CodeLike(30000, 2), CodeLike(20001, 3)};
  const Bytes uninstaller = CodeLike(9000, 4);
  // Ranges in both files and the uninstaller, one across a file boundary.
  const Ranges ranges{{512, 20000, 0x1000}, {29000, 2000, 0x40000}, {50001, 9000, 0x1000}};
  const Bytes package = FilteredPackage(files, uninstaller, ranges);
  const Loaded l = Load(package);
  ASSERT_TRUE(l.verdict.ok) << l.verdict.reason;
  ASSERT_EQ(l.pkg->solid.filter, kSolidFilterCode);
  ASSERT_EQ(l.pkg->solid.codeRangeCount, 3u);
  std::vector<Bytes> want = files;
  want.push_back(uninstaller);
  for (size_t piece : {1, 777, 65536}) {
    SCOPED_TRACE("reads of " + std::to_string(piece));
    MemoryInputStream in(package.data(), package.size());
    std::unique_ptr<Lzma2Decoder> decoder(new Lzma2Decoder);
    std::vector<uint8_t> dictionary(SolidDictionaryBytes(l.pkg->solid)), input(4093);
    std::unique_ptr<SolidReader> reader(new SolidReader);
    ASSERT_EQ(reader->Begin(in, l.pkg->solid, *decoder, dictionary.data(), dictionary.size(), input.data(),
                            input.size()),
              SolidStatus::kOk);
    // Reads stop at each file's end, while the second code range runs from 29000 to 31000, across
    // the first file's end at 30000. The filter's state therefore has to carry over from one file
    // to the next.
    for (const Bytes& w : want) {
      Bytes got(w.size());
      for (size_t at = 0; at < got.size(); at += piece)
        ASSERT_EQ(reader->Read(got.data() + at, std::min(piece, got.size() - at)), SolidStatus::kOk);
      EXPECT_EQ(got, w);
    }
    EXPECT_EQ(reader->Finish(), SolidStatus::kDone) << reader->StatusText();
  }
}

TEST(CodeFilter, BadRangeTablesAreRefused) {
  const std::vector<Bytes> files{CodeLike(3000, 5)};
  const Bytes un(100, 0x90);
  struct Case {
    const char* what;
    Bytes package;
    const char* reason;
  };
  // The content is 3100 bytes, so 3000 + 101 ends one byte past it. HandEncode still stays inside:
  // its last start is 93, and no form reaches beyond byte 99 of the range. The table out of order
  // counts as an overlap, because its second range starts before the first one's end at 210.
  const Case cases[] = {
      {"overlapping", FilteredPackage(files, un, {{0, 100, 0}, {99, 10, 0}}), "overlaps"},
      {"out of order", FilteredPackage(files, un, {{200, 10, 0}, {0, 10, 0}}), "overlaps"},
      {"empty", FilteredPackage(files, un, {{0, 0, 0}}), "empty"},
      {"past the content", FilteredPackage(files, un, {{3000, 101, 0}}), "past the content"},
      {"too many", FilteredPackage(files, un, {}, 2, kMaxCodeRanges + 1), "code range count"},
      {"the count says more than there are", FilteredPackage(files, un, {{0, 10, 0}}, 2, 2), "code range"},
      {"filter 2 in version 1", FilteredPackage(files, un, {{0, 10, 0}}, 1), "filter 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded l = Load(c.package);
    EXPECT_FALSE(l.verdict.ok);
    EXPECT_NE(std::string(l.verdict.reason).find(c.reason), std::string::npos) << l.verdict.reason;
  }
}

}  // namespace
}  // namespace setupkit
