// The solid form's header and the reader of its one stream.
//
// Layout (all integers little-endian), at the package start:
//   8  marker "SKSOLID1"
//   4  version: 1, 2 or 3 (the packer writes 3 only when a feature below is
//      used, otherwise 2; all three are read)
//   4  filter: 0 none, 1 the x86 branch-call filter (start offset 0) before LZMA2,
//      2 (version 2) the x86-64 operand filter over code ranges (CodeFilter.h)
//   4  LZMA2 dictionary size in bytes, 4096 to 64 MiB, at least what the encoder used
//   8  unpacked size: every file's bytes and the uninstaller's (unless it is
//      the setup program's own, feature 2)
//   8  packed size: the length of the stream
//   4  version 3 only: features, a set of bits (kSolidFeature*); a reader
//      refuses a bit it does not know
// then items 1 to 16 as in the classic form, except that a file record's size
// field holds the file's unpacked size and no data follows it, and item 16
// holds the uninstaller's unpacked size; then the stream, a raw LZMA2 stream
// ending with its end marker, whose content is every file's bytes in record
// order and then the uninstaller's. The package ends where the stream ends.
//
// Version 2 differs from version 1 in two places. The five page pictures:
// each is a uint32 unpacked size U, 0 for an empty page with nothing after
// it; otherwise at most 1 MiB, followed by a uint32 length L (at most
// U + 4096) and L bytes, a raw LZMA2 stream (no filter) of exactly U bytes
// ending with its end marker at its last byte. Its dictionary is the picture
// itself: the loader decodes it straight into the picture's buffer (U
// rounded up to 16 bytes), the dictionary-size byte being the smallest whose
// size holds U, so no match may reach further back than the picture's first
// byte. The page texts stay in the classic block code. And the records, from
// the group count to the uninstaller's size (groups, file records, links,
// copy rules, removals): a uint32 size R (at least 1), a uint32 length L (at
// most R + 4096) and L bytes, a raw LZMA2 stream of exactly the R bytes that
// version 1 has in place, likewise, ending exactly with the uninstaller's
// size, or with filter 2 with the code ranges after it: a uint32 count (at
// most 4096), then per range a uint64 content offset, a uint32 length (at
// least 1) and a uint32 base address, in content order, none overlapping
// the one before, all inside the content. The files' stream follows it.
//
// Version 3 is version 2 with a uint32 features field after the packed
// size (a header of 40 bytes); a reader refuses bits it does not know.
// Feature 1, the shared picture stream: the five pictures are five uint32
// sizes U (0 for an empty page, each at most 1 MiB), then, unless all are 0,
// a uint32 length L (at most their total + 5 * 4096) and L bytes: one raw
// LZMA2 stream holding the non-empty pictures back to back in page order,
// decoded into one buffer of their total that is its dictionary. Context
// carries from one picture to the next, which the pictures of one setup
// share much of. Feature 2, the setup program's own uninstaller: the
// uninstaller's size is followed by its 32-byte SHA-256, and its bytes are
// not in the files' stream; the setup program installs the copy it carries
// when size and hash match (package/OwnUninstaller.h). Feature 4, catalogs:
// the records end with the catalog ranges (after the code ranges, when
// there are any): a uint32 count (at most 8192), then per range a uint64
// content offset and a uint32 length (at most 4 MiB), in content order,
// apart, each exactly one file's bytes, which went through the catalog
// filter (package/Catalog.h) before the other filters.
//
// SolidReader hands the content out in order, checking every size on the
// way; it allocates nothing: the decoder, the dictionary and the input buffer
// are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/Format.h"
#include "package/Lzma.h"

namespace setupkit {

constexpr uint32_t kSolidHeaderSize = 36;
constexpr uint32_t kSolidHeaderSize3 = 40;  // version 3: the features field too
constexpr uint32_t kSolidVersion = 2;        // what the packer writes with no feature used
constexpr uint32_t kSolidVersion3 = 3;       // what it writes when one is
constexpr uint32_t kSolidOldestVersion = 1;  // the oldest still read
// Bytes a picture's LZMA2 stream may have beyond the picture: LZMA2 stores
// what does not shrink in chunks of at most 64 KiB with 3 header bytes each.
constexpr uint32_t kPictureStreamSlack = 4096;
constexpr uint32_t kSolidFilterNone = 0;
constexpr uint32_t kSolidFilterX86 = 1;
// Version 2 only: the x86-64 operand filter over the code ranges that the
// records list (package/CodeFilter.h); the LZMA2 stream itself is unfiltered.
constexpr uint32_t kSolidFilterCode = 2;
// Version 3's feature bits.
constexpr uint32_t kSolidFeatureSharedPictures = 1;
constexpr uint32_t kSolidFeatureOwnUninstaller = 2;
constexpr uint32_t kSolidFeatureCatalogs = 4;
// The features this reader knows; any other bit refuses the package.
constexpr uint32_t kSolidKnownFeatures =
    kSolidFeatureSharedPictures | kSolidFeatureOwnUninstaller | kSolidFeatureCatalogs;
constexpr uint32_t kMinSolidDictionary = 4096;
constexpr uint32_t kMaxSolidDictionary = 64u << 20;

// The smallest LZMA2 dictionary-size byte whose size is at least `dictionary`.
uint8_t SolidDictionaryByte(uint32_t dictionary);

// How many bytes of dictionary a SolidReader over `stream` needs: at most the
// header's dictionary size (rounded up to the next LZMA2 size), less when the
// content is smaller; with catalogs, the longest one's bytes more, where the
// reader undoes their filter.
uint64_t SolidDictionaryBytes(const SolidStream& stream);

enum class SolidStatus : uint8_t {
  kOk,             // the bytes asked for were handed out
  kDone,           // Finish: the stream ended exactly where the header says
  kDamaged,        // the stream's code is damaged; lzmaStatus() tells how
  kTrailingBytes,  // the stream's end marker comes before its packed size
  kIncomplete,     // the file ended before the stream's packed size
  kNoDictionary,   // the caller's dictionary is smaller than SolidDictionaryBytes
  kPastContent,    // asked for more bytes than the content holds
  kNotStarted,     // Read or Finish without a successful Begin
  kBadCatalog,     // a filtered catalog's bytes do not make one
};

class SolidReader {
 public:
  // An input buffer of this size reads the stream in few calls; any size of
  // at least 1 byte works.
  static constexpr size_t kInputBytes = 65536;

  // Starts at stream.offset of `in`. The decoder, the dictionary (at least
  // SolidDictionaryBytes(stream)) and the input buffer are the caller's and
  // must outlive the reader; nothing else is held.
  SolidStatus Begin(InputStream& in, const SolidStream& stream, Lzma2Decoder& decoder, uint8_t* dictionary,
                    size_t dictionaryCapacity, uint8_t* input, size_t inputCapacity);

  // The next n bytes of content into out (nullptr: decoded and dropped).
  // Anything but kOk is damage (or misuse) and sticks: later calls return it.
  SolidStatus Read(uint8_t* out, size_t n);

  // After the last byte of content: reads the end marker and checks that the
  // stream ends exactly at its packed size. kDone when it does.
  SolidStatus Finish();

  SolidStatus status() const { return status_; }
  LzmaStatus lzmaStatus() const { return decoder_ ? decoder_->status() : LzmaStatus::kOk; }
  uint64_t produced() const { return produced_; }  // content bytes handed out
  uint64_t consumed() const { return consumed_; }  // stream bytes read from the file

  // A sentence for messages, naming the LZMA damage when there is one.
  const char* StatusText() const;

 private:
  SolidStatus Fail(SolidStatus s) { return status_ = s; }
  // The content before the catalog filter's inverse.
  SolidStatus Pass(uint8_t* out, size_t n);
  static bool Pull(void* self, uint8_t* out, size_t n);
  bool Refill();
  SolidStatus Pump(uint8_t* out, size_t n);
  SolidStatus FillStage();

  SolidStatus status_ = SolidStatus::kNotStarted;
  InputStream* in_ = nullptr;
  Lzma2Decoder* decoder_ = nullptr;
  uint8_t* input_ = nullptr;
  size_t inputCapacity_ = 0;
  LzmaBuffers io_;
  int64_t offset_ = 0;
  uint64_t packed_ = 0;
  uint64_t unpacked_ = 0;
  uint64_t consumed_ = 0;
  uint64_t produced_ = 0;
  uint64_t passed_ = 0;  // content bytes out of the other filters
  CatalogPass catalogs_;
  uint8_t scratch_[4096];  // where dropped bytes go

  // Filter 2: the content goes through a staging area where the operand
  // filter is undone: [stageOut_, stageFinal_) is final and waiting,
  // [stageFinal_, stageEnd_) waits for the bytes after it.
  static constexpr size_t kStageBytes = 8192;
  bool coded_ = false;
  CodeFilter code_;
  uint64_t decoded_ = 0;  // content bytes out of the decoder
  uint64_t stageAt_ = 0;  // content offset of stage_[0]
  size_t stageOut_ = 0, stageFinal_ = 0, stageEnd_ = 0;
  uint8_t stage_[kStageBytes];
};

const char* SolidStatusText(SolidStatus status);

}  // namespace setupkit
