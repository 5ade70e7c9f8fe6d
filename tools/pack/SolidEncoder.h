// The solid form's stream, encoded with liblzma's raw LZMA2 encoder: every
// file's bytes in record order and then the uninstaller's, as one stream,
// through the x86 branch-call filter when the content is mostly programs.
//
// The filter runs over the whole content first; the filtered content is then
// cut into segments and each segment into blocks, at fixed multiples of the
// sizes, and every block is packed on its own, in parallel. A segment's first
// block resets the dictionary: a segment decodes without anything before it,
// so a reader may decode segments in parallel. Each later block of a segment
// starts with some of the content before it (back to the segment's start at
// most) preset as its dictionary, and resets only the coder state: it
// packs nearly as well as if the segment were one block. The blocks, their
// end markers dropped, make one LZMA2 stream with one end marker: any LZMA2
// reader reads it as one, and a reader that walks the chunk headers finds
// where each segment starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/Writer.h"

namespace setupkit {

// By default the segments are fitted to the content (FitSegment): 32 MiB,
// or two halves of content up to 64 MiB, and one segment up to 16 MiB, so
// that two threads or more pack and decode while little context is lost
// (Wine's 64-bit programs, 78.7 MB: 8,592,223 bytes in 16 MiB segments,
// 8,375,924 in 32 MiB ones). Blocks inside a segment gain nothing at that
// size (the preset has to be taken in again), so a segment is one block.
constexpr uint64_t kFitSolidSegment = ~uint64_t{0};
constexpr uint64_t kDefaultSolidSegment = kFitSolidSegment;
constexpr uint64_t kDefaultSolidBlock = 0;
constexpr uint64_t kDefaultSolidPrime = 8u << 20;

struct SolidSettings {
  // -1: chosen from the content (PE share for the filter, a sample trial for
  // the literal and position bits).
  int x86 = -1;
  bool codeFilter = true;  // the operand filter on 64-bit programs' code
  bool catalogs = true;    // the message-catalog filter on the files that qualify
  int lc = -1, lp = -1, pb = -1;
  uint32_t dictionary = 0;  // 0: fitted to the content
  uint32_t niceLen = 273;
  // Content bytes per segment and per block, cut at fixed multiples, never
  // by the number of threads. Segment 0: one segment; kFitSolidSegment:
  // FitSegment of the content; block 0: a block per segment. The segment is rounded up to a multiple of the block. The
  // dictionary is fitted to the segment.
  uint64_t segmentSize = kDefaultSolidSegment;
  uint64_t blockSize = kDefaultSolidBlock;
  // At most this much of the content before a block is preset as its
  // dictionary (the encoder has to take it in again, so it costs time);
  // 0: back to the segment's start, at most a dictionary.
  uint64_t primeSize = kDefaultSolidPrime;
  unsigned jobs = 1;  // threads packing blocks and pictures; the bytes do not depend on it
  // Two or more page pictures as one stream (version 3, feature 1); false
  // keeps each picture its own stream (version 2).
  bool sharedPictures = true;
  // The uninstaller is the setup program's own (StubCarriesUninstaller): it
  // stays out of the stream, and the package records its size and SHA-256
  // only (version 3, feature 2).
  bool ownUninstaller = false;
};

// The segment size for `content` bytes when it is fitted: 0 (one segment)
// up to 16 MiB, half the content (rounded up) up to 64 MiB, else 32 MiB.
uint64_t FitSegment(uint64_t content);

// The smallest LZMA2 dictionary size (2^n or 2^n + 2^(n-1)) holding `content`
// bytes, at least 4 KiB and at most 64 MiB.
uint32_t FitDictionary(uint64_t content);

// What went into the stream, for the header and the build's report.
struct SolidChoice {
  bool x86 = false;
  // The x86-64 operand filter's ranges (filter 2), when there are any.
  std::vector<CodeRange> codeRanges;
  // The files that went through the catalog filter (package/Catalog.h).
  std::vector<CatalogRange> catalogRanges;
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dictionary = 0;  // the largest any block used
  uint64_t segmentSize = 0;  // 0: one segment
  uint64_t blockSize = 0;    // 0: a block per segment
};

// The dictionary the header names: the encoder's, doubled (at most 64 MiB)
// when the stream has two segments or more, so that a reader allowed the
// header's dictionary plus 16 MiB may hold two whole segments and decode
// them at once. The stream itself is the same either way.
uint32_t HeaderDictionary(const SolidChoice& choice);

// Encodes the solid stream of `source`. False with a message on an encoder
// failure (memory). The bytes depend only on the source and settings.
// progress, when given, gets the content bytes of each block as it is packed
// (called from one thread at a time).
using SolidProgress = std::function<void(uint64_t)>;
bool EncodeSolidStream(const PackageSource& source, const SolidSettings& settings, Bytes& stream,
                       SolidChoice& choice, std::string* error = nullptr, const SolidProgress& progress = nullptr);

// A page picture as the solid form's version 2 keeps it: its own raw LZMA2
// stream, encoded with a dictionary no larger than the picture (at least
// liblzma's smallest). Empty on an encoder failure.
Bytes EncodePicture(const Bytes& picture);
// The non-empty pictures back to back as the shared picture stream of
// version 3 holds them, likewise. Empty on an encoder failure.
Bytes EncodeSharedPictures(const Bytes& pictures);
// The records (groups to the uninstaller's size) as version 2 keeps them: one
// raw LZMA2 stream, likewise.
Bytes EncodeRecords(const Bytes& records);

// Whether the setup program `stub` carries `uninstaller`, byte for byte, as
// its own (the resource of package/OwnUninstaller.h), read with liblzma.
bool StubCarriesUninstaller(const Bytes& stub, const Bytes& uninstaller);

// The whole solid package: header, items, stream; the pictures and the
// records each their own LZMA2 stream (version 2).
bool WriteSolidPackage(const PackageSource& source, const StreamPacker& pagePacker, const SolidSettings& settings,
                       Bytes& out, SolidChoice* choice = nullptr, std::string* error = nullptr,
                       const SolidProgress& progress = nullptr);

}  // namespace setupkit
