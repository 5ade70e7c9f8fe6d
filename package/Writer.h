// Writing packages: the bit code of packed blocks, stream framing, and the
// package items in reading order. Used by the packer and by tests that need
// packages of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/Format.h"
#include "package/Stream.h"

namespace setupkit {

using Bytes = std::vector<uint8_t>;

// One token of a packed block: a literal (length 1, value in `value`) or a
// match of `length` >= 2 bytes copied from absolute position `value`.
struct Token {
  uint32_t length;
  uint32_t value;
};

// Exact cost, in bits, of the tokens of the block code.
constexpr uint32_t kLiteralBits = 9;
uint32_t PositionBitsAt(uint32_t i);       // width of P when i bytes exist
uint32_t LengthBits(uint32_t length);      // 1 + (k + 1) + k, k = floor(log2(L - 1))
inline uint32_t MatchBits(uint32_t length, uint32_t i) { return LengthBits(length) + PositionBitsAt(i); }

// Writes fields most significant bit first, as the decoder reads them.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  ~BitWriter() { Flush(); }
  void Put(uint32_t value, uint32_t bits);
  // Pads the last byte with zero bits.
  void Flush();

 private:
  Bytes& out_;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
};

// Encodes tokens for a block of `rawSize` bytes and appends the code to out.
// The tokens must follow the code's rules (first a literal, P < i, no match
// past rawSize); returns false, appending nothing, when they do not.
bool EncodeTokens(const std::vector<Token>& tokens, uint32_t rawSize, Bytes& out);

// Packs one block (1 to 65536 bytes) into code. Returns false when the block
// should be stored instead.
using BlockPacker = std::function<bool(const uint8_t* raw, uint32_t n, Bytes& code)>;

// Never packs: every block is stored.
bool StoreBlock(const uint8_t* raw, uint32_t n, Bytes& code);
// A small greedy packer (hash chains); good enough for tests and fixtures.
bool GreedyPackBlock(const uint8_t* raw, uint32_t n, Bytes& code);

// Frames one block (header + data), choosing stored when the code would not
// be shorter than the raw bytes.
void AppendBlock(Bytes& stream, const uint8_t* raw, uint32_t n, const Bytes* code);
// Cuts content into 64 KiB blocks and packs each; empty content gives an
// empty stream.
Bytes PackStream(const uint8_t* data, size_t n, const BlockPacker& packer);
inline Bytes PackStream(const Bytes& content, const BlockPacker& packer) {
  return PackStream(content.data(), content.size(), packer);
}

// Package contents in reading order. Strings are code page 936 bytes.
struct SourceFile {
  std::string name;
  StoredTime created{}, accessed{}, written{};
  Bytes content;
};
struct SourceGroup {
  std::string dirName;
  std::vector<SourceFile> files;
};
struct SourceShortcut {
  std::string linkName, target, icon;
  int32_t location = 0;
};
struct SourceCopyRule {
  std::string from, to, variant;
};
struct PackageSource {
  std::string productName, version, publisher, installDir, mainProgram, sourceDir;
  Bytes pageTexts[kPageSlots];
  Bytes pageImages[kPageSlots];
  std::vector<SourceGroup> groups;
  std::string shortcutGroupName;
  std::vector<SourceShortcut> shortcuts;
  std::vector<SourceCopyRule> copyRules;
  std::vector<std::string> removePaths;
  Bytes uninstaller;
};

// Turns content into a packed stream; lets a caller pack in parallel up front
// and hand the results back in reading order.
using StreamPacker = std::function<Bytes(const Bytes& content)>;

void AppendU32(Bytes& out, uint32_t v);
void AppendCountedString(Bytes& out, const std::string& s);
void AppendTime(Bytes& out, const StoredTime& t);

// Writes the package bytes (items 1 to 17). Checks nothing: callers that take
// outside input validate it first.
Bytes WritePackage(const PackageSource& source, const StreamPacker& packer);
// The same bytes appended to out (a setup executable begun with
// StartExecutable, say, so that the package is written only once).
void AppendPackage(Bytes& out, const PackageSource& source, const StreamPacker& packer);
Bytes WritePackage(const PackageSource& source, const BlockPacker& packer = GreedyPackBlock);

// The solid form (package/Solid.h): how many bytes of content the solid
// stream holds (every file, then the uninstaller), and the package written
// around a stream the caller encoded from that content: marker, header,
// items 1 to 16 with unpacked sizes, the stream. Page texts are packed by
// pagePacker as in the classic form. With an lzmaPacker (a raw LZMA2 encoder)
// the package is of version 2: each picture and the records (groups to the
// uninstaller's size) are LZMA2 streams of lzmaPacker; without one, of
// version 1, the pictures packed by pagePacker and the records in place.
// codeRanges (version 2, filter 2) go after the uninstaller's size. Feature
// bits (kSolidFeature*, with an lzmaPacker only) make it version 3; with the
// shared picture stream, lzmaPacker is called once for all the non-empty
// pictures back to back (unless there are none), then for the records; with
// the setup program's own uninstaller, the records carry its SHA-256 after
// its size and the header's content size leaves it out (so must `stream`).
// Non-empty catalogRanges add the catalogs feature, the ranges after the
// code ranges.
uint64_t SolidContentSize(const PackageSource& source);
void AppendSolidPackage(Bytes& out, const PackageSource& source, const StreamPacker& pagePacker, uint32_t filter,
                        uint32_t dictionary, const Bytes& stream, const StreamPacker& lzmaPacker = nullptr,
                        const std::vector<CodeRange>* codeRanges = nullptr, uint32_t features = 0,
                        const std::vector<CatalogRange>* catalogRanges = nullptr);

// A bitmap file as the pages draw it: 14-byte file header, 40-byte
// information header (uncompressed, bottom-up, image size filled in), then
// zeroed pixel rows padded to 4 bytes. Callers paint the rows.
Bytes NewBitmap(int32_t width, int32_t height, uint16_t bitsPerPixel = 24);
inline uint32_t BitmapStride(int32_t width, uint16_t bitsPerPixel) {
  return (static_cast<uint32_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

// A setup executable: the stub padded with zeros to the package offset, then
// the package. Returns false when the stub is longer than the offset. With
// withRecord, the integrity record (package/Integrity.h) goes into the end of
// the padding when the stub leaves room for it; *stamped tells whether it did.
bool BuildExecutable(const Bytes& stub, const Bytes& package, Bytes& exe, bool withRecord = true,
                     bool* stamped = nullptr);
// BuildExecutable in two steps, with the package appended in between:
// StartExecutable writes the padded stub into exe (false when the stub is
// longer than the offset); FinishExecutable stamps the integrity record into
// the padding and tells whether it did.
bool StartExecutable(const Bytes& stub, Bytes& exe);
bool FinishExecutable(size_t stubSize, Bytes& exe);

}  // namespace setupkit
