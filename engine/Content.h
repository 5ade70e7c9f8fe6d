// Where an installation takes the content of each file and of the uninstaller
// from. A classic package holds one packed stream per file at the offset its
// record gives; a solid package holds one stream with every file's bytes in
// record order and then the uninstaller's, which can only be read front to
// back. The engine asks in record order either way; a source that is asked
// for a later file steps over the bytes in between.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/Platform.h"
#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/Lzma.h"
#include "package/Solid.h"
#include "package/SolidInverse.h"
#include "package/SolidSegments.h"
#include "package/Stream.h"
#include "rules/RecordFormat.h"

namespace setupkit {

// How a piece of content ended. kDamaged and kReadFailed come with a text;
// kWriteFailed is the output's failure, which the platform can name.
enum class ContentEnd : uint8_t { kWhole, kDamaged, kWriteFailed };

class ContentSource {
 public:
  virtual ~ContentSource() = default;

  // Writes the content of file `index` (all groups counted together, in
  // record order) into out. Indexes must rise from call to call.
  virtual ContentEnd File(int32_t index, const FileEntry& file, OutputStream& out) = 0;
  // Writes the uninstaller's content into out; after every file.
  virtual ContentEnd Uninstaller(OutputStream& out) = 0;
  // Why the last call ended in kDamaged, for people.
  virtual const char* DamageText() const = 0;
  // The install record's level the package's uninstaller declares
  // (rules/RecordFormat.h), looked up after the files and before the
  // uninstaller is written. A solid stream cannot be read twice; solid
  // packages are as new as the level, so they are taken to read it.
  virtual int UninstallerRecordLevel() { return kRecordLevel; }

  // Told of content bytes as they are written while one file is in
  // progress, for a progress bar that moves inside large files. A classic
  // package moves its bar by whole files and never calls it.
  void (*bytes)(void* context, uint64_t n) = nullptr;
  void* bytesContext = nullptr;
};

// Classic packages: seek to the file's recorded offset and unpack its
// stream, exactly as the package loader recorded it.
class ClassicContent final : public ContentSource {
 public:
  ClassicContent(const SetupPackage& pkg, InputStream& in, BlockDecoder& decoder)
      : pkg_(pkg), in_(in), decoder_(decoder) {}
  ContentEnd File(int32_t index, const FileEntry& file, OutputStream& out) override;
  ContentEnd Uninstaller(OutputStream& out) override;
  const char* DamageText() const override { return DecodeStatusText(status_); }
  int UninstallerRecordLevel() override;

 private:
  ContentEnd Unpack(OutputStream& out, int32_t offset, int32_t size);
  const SetupPackage& pkg_;
  InputStream& in_;
  BlockDecoder& decoder_;
  DecodeStatus status_ = DecodeStatus::kOk;
};

// True when the files' sizes and the uninstaller's add up to the solid
// stream's content size: otherwise the bytes cannot be shared out right.
bool SolidSizesAddUp(const SetupPackage& pkg);

// The work areas of a solid source: the dictionary, the decoder and the
// input and output buffers, in one allocation from the platform, made when
// the run starts and given back when it ends.
//
// When the stream's segments (its dictionary resets) can be found and two
// of the largest fit in the header's dictionary plus kAllowance, the block
// also holds two segment windows, each with its decoder and input buffer,
// laid over the same bytes as the one-decoder areas: a run uses one set or
// the other.
class SolidWork {
 public:
  static constexpr size_t kInput = 1u << 16;
  static constexpr size_t kOutput = 1u << 18;  // one piece of content
  static constexpr size_t kPieces = 2;         // pieces: one written while the next is decoded
  static constexpr uint64_t kAllowance = 16u << 20;  // beyond the header's dictionary, for two windows
  static constexpr size_t kStage = 1u << 16;         // the filter inverses' staging area
  static constexpr uint32_t kMaxSegments = 64;       // more: one decoder
  // What each window takes besides its segment: its decoder and input.
  static constexpr uint64_t kWindowExtra = 256u << 10;

  // Bytes the one-decoder areas take for this stream; 0 when its
  // dictionary could not be held in this address space.
  static uint64_t Need(const SolidStream& stream);

  // in, when given, is read for the segments (only the chunk headers).
  SolidWork(InstallPlatform& platform, const SolidStream& stream, InputStream* in = nullptr);
  ~SolidWork();
  SolidWork(const SolidWork&) = delete;
  SolidWork& operator=(const SolidWork&) = delete;
  bool ok() const { return block_ != nullptr; }
  size_t size() const { return size_; }

  Lzma2Decoder* decoder = nullptr;
  uint8_t* dictionary = nullptr;
  size_t dictionaryBytes = 0;
  uint8_t* input = nullptr;
  uint8_t* output = nullptr;  // kPieces pieces of kOutput bytes

  // Two windows, when windows is set: each decoder's memory (made a decoder
  // when a run starts), its window of windowBytes and kInput bytes of input;
  // then the stage.
  bool windows = false;
  void* windowDecoder[2] = {nullptr, nullptr};
  uint8_t* window[2] = {nullptr, nullptr};
  uint8_t* windowInput[2] = {nullptr, nullptr};
  size_t windowBytes = 0;
  uint8_t* stage = nullptr;
  // With the catalogs feature, after the stage: where a catalog is gathered
  // whole and undone before it is handed on (the longest catalog's bytes).
  uint8_t* catalog = nullptr;
  SolidSegment segments[kMaxSegments];
  uint32_t segmentCount = 0;

 private:
  // Finds the segments; false when they do not chain up, add up or fit.
  bool PlanWindows(const SolidStream& stream, InputStream& in);
  InstallPlatform& platform_;
  void* block_ = nullptr;
  size_t size_ = 0;
};

// Solid packages: the one stream decoded front to back. Bytes of files the
// run does not write (not chosen, or refused) are decoded and dropped, so
// the next file starts where it must. Once the stream is found damaged,
// every later request ends in the same damage.
//
// With two segment windows and two threads, each thread decodes every
// other segment into its window and the installing thread takes the bytes
// from the windows in order, through the filter inverses, in the same
// pieces; a window is decoded again once its bytes have all been taken.
// Otherwise, where the platform has a second thread, that thread decodes: it runs
// ahead of the writes by up to SolidWork::kPieces pieces, cut as the
// one-thread path cuts them (at every file's start and every kOutput bytes
// after it), so damage shows in the same piece of the same file; the
// installing thread only writes. Otherwise the installing thread decodes.
class SolidContent final : public ContentSource {
 public:
  SolidContent(const SetupPackage& pkg, InputStream& in, SolidWork& work, InstallPlatform* platform = nullptr)
      : pkg_(pkg), in_(in), work_(work), platform_(platform) {}
  ~SolidContent() override;
  SolidContent(const SolidContent&) = delete;
  SolidContent& operator=(const SolidContent&) = delete;
  ContentEnd File(int32_t index, const FileEntry& file, OutputStream& out) override;
  ContentEnd Uninstaller(OutputStream& out) override;
  const char* DamageText() const override;

  // Decodes the whole stream into nothing, every size checked as an
  // installation checks it: kWhole only when the stream holds exactly the
  // package's content and ends where the package says. progress, when
  // given, is told the percentage decoded.
  ContentEnd Verify(void (*progress)(void* context, int32_t percent), void* context);

  // The setup program's own uninstaller, checked against the package's
  // record by the caller: written in place of bytes from the stream.
  void SetOwnUninstaller(const uint8_t* bytes, size_t n) {
    own_ = bytes;
    ownSize_ = n;
  }

 private:
  // Hands the next n content bytes to out (null: dropped).
  ContentEnd Take(uint64_t n, OutputStream* out, bool report);
  // The end marker, exactly where the stream's length says.
  ContentEnd Finish();
  // Steps over the files from the next one up to `index`.
  ContentEnd SkipTo(int32_t index);
  bool Start();
  // The decoding thread's loop, and the installing thread's next piece.
  static void Decode(void* self, InstallPlatform::Worker* worker);
  void DecodeAhead(InstallPlatform::Worker& worker);
  bool NextPiece();
  // The segment windows: their threads, and the installing thread's side.
  bool StartWindows();
  static void DecodeWindow0(void* self, InstallPlatform::Worker* worker);
  static void DecodeWindow1(void* self, InstallPlatform::Worker* worker);
  void DecodeWindows(int k, InstallPlatform::Worker& worker);
  void DecodeSegment(int k, uint32_t segment);
  const uint8_t* Raw(size_t want, size_t* got);
  ContentEnd TakeWindows(uint64_t n, OutputStream* out, bool report);
  ContentEnd TakeWindowBytes(uint64_t n, OutputStream* out, bool report);
  ContentEnd FinishWindows();

  const SetupPackage& pkg_;
  InputStream& in_;
  SolidWork& work_;
  InstallPlatform* platform_;
  SolidReader reader_;
  bool started_ = false;
  int32_t next_ = 0;        // the next file's index
  uint64_t start_ = 0;      // its first byte's content offset
  uint64_t position_ = 0;   // content bytes taken from the stream
  const uint8_t* own_ = nullptr;  // the setup program's own uninstaller
  size_t ownSize_ = 0;

  // The decoding thread's pieces: signal 0 counts free ones, signal 1
  // decoded ones; each is taken in turn, round the kPieces.
  struct Piece {
    uint32_t size = 0;
    bool end = false;  // the stream's end: status is Finish's
    SolidStatus status = SolidStatus::kOk;
  };
  InstallPlatform::Worker* worker_ = nullptr;
  Piece pieces_[SolidWork::kPieces];
  std::atomic<bool> stop_{false};  // the installing thread is done: the decoding thread ends
  size_t piece_ = 0;            // the piece being taken
  size_t at_ = 0;               // bytes of it taken
  bool holding_ = false;        // piece_ is decoded and not yet given back
  bool ended_ = false;          // the end piece has been taken
  SolidStatus last_ = SolidStatus::kOk;

  // Window k holds segments k, k + 2, ...: its thread's signal 0 says the
  // window is free, signal 1 that more of it is decoded; the first
  // thread's signal 2 is the lock the two threads read the package under.
  struct Window {
    InstallPlatform::Worker* worker = nullptr;
    Lzma2Decoder* decoder = nullptr;
    std::atomic<uint32_t> segment{0};  // the one it holds, plus 1
    std::atomic<uint32_t> good{0};     // its bytes decoded, all sound
    std::atomic<uint32_t> ended{0};    // 0 decoding, 1 sound to its end, 2 damaged
    SolidStatus fault = SolidStatus::kOk;
    LzmaStatus lzma = LzmaStatus::kOk;
  };
  bool windowed_ = false;
  Window windows_[2];
  SolidInverse inverse_;
  uint32_t segment_ = 0;  // the segment being taken
  uint64_t segmentAt_ = 0;    // bytes of it taken
  uint64_t raw_ = 0;      // content bytes taken from the windows
  SolidStatus windowStatus_ = SolidStatus::kOk;
  LzmaStatus windowLzma_ = LzmaStatus::kOk;
  // The catalogs feature on the windows' path: the next catalog range, and
  // the undone catalog in work_.catalog, [catalogGiven_, catalogHeld_) of it
  // still to hand out (position_ already counts all of it).
  uint32_t catalogNext_ = 0;
  uint32_t catalogHeld_ = 0, catalogGiven_ = 0;
};

}  // namespace setupkit
