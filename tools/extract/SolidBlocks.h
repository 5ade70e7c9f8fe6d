// The solid stream decoded block by block on several threads.
//
// A chunk that resets the dictionary starts a block that decodes without
// anything before it; the packer starts one every few MiB. The blocks are
// found from the chunk headers alone (each says how many bytes it holds and
// packs), decoded ahead by worker threads, each with its own decoder and a
// dictionary fitted to the block, and handed out in order through the x86
// filter's inverse, which runs over the whole content on the reading thread,
// and then through the catalog filter's.
// A stream whose headers do not chain up cleanly to one end marker at its
// recorded length, or whose sizes do not add up, is left to the one-thread
// reader, which names the damage as before.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "package/BranchX86.h"
#include "package/Catalog.h"
#include "package/CodeFilter.h"
#include "package/Format.h"
#include "package/Lzma.h"
#include "package/Solid.h"
#include "package/Stream.h"

namespace setupkit::cli {

// Consecutive blocks of a raw LZMA2 stream taken together, as offsets into
// the stream and into its content.
struct SolidRun {
  uint64_t packedAt = 0, packedSize = 0;
  uint64_t contentAt = 0, contentSize = 0;
};

// Splits a raw LZMA2 stream of `size` bytes at the chunks that reset the
// dictionary, joining neighbours until each run holds at least minContent
// bytes (the last may hold less). Only the chunk headers are read:
// header(at, buf, n) puts the n stream bytes from `at` into buf, false when
// it cannot. False when the chunk headers do not form a chain that ends with
// the end marker at the stream's last byte, or when the first chunk does not
// reset the dictionary.
bool FindSolidRuns(const std::function<bool(uint64_t at, uint8_t* buf, size_t n)>& header, uint64_t size,
                   uint64_t minContent, std::vector<SolidRun>& runs);
bool FindSolidRuns(const uint8_t* stream, size_t size, uint64_t minContent, std::vector<SolidRun>& runs);

class ParallelSolidReader {
 public:
  enum class Start : uint8_t {
    kStarted,     // Read and Finish work
    kSequential,  // one block, headers that do not chain up, sizes that do not add up: use SolidReader
    kFailed,      // the file could not be read or memory ran out; why says which
  };

  ParallelSolidReader() = default;
  ParallelSolidReader(const ParallelSolidReader&) = delete;
  ParallelSolidReader& operator=(const ParallelSolidReader&) = delete;
  ~ParallelSolidReader();

  // Runs of at least this much content: fewer decoder starts on streams
  // that reset the dictionary often, still many runs on the packer's.
  static constexpr uint64_t kMinRun = 1u << 20;

  Start Begin(const std::string& path, const SolidStream& stream, int threads, std::string& why,
              uint64_t minRun = kMinRun);

  // As SolidReader's: the next n content bytes (nullptr: dropped), and the
  // check that the stream ends where it should. Damage sticks.
  SolidStatus Read(uint8_t* out, size_t n);
  SolidStatus Finish();
  SolidStatus status() const { return status_; }
  const char* StatusText() const;
  uint64_t produced() const { return produced_; }
  uint64_t consumed() const { return consumed_; }

 private:
  // Room for a filter's carry before a run.
  static constexpr size_t kHead =
      BranchX86::kLookahead > CodeFilter::kLookahead ? BranchX86::kLookahead : CodeFilter::kLookahead;

  struct Slot {
    std::unique_ptr<uint8_t[]> buf;  // kHead bytes, then the run's content
    size_t run = SIZE_MAX;           // the run it holds once done
    bool done = false;
    LzmaStatus lzma = LzmaStatus::kOk;
    bool unread = false;  // the file could not give the run's bytes
    size_t decoded = 0;   // content bytes that came out sound
    uint64_t used = 0;    // stream bytes the decoder took
  };
  struct Worker {
    FileInputStream in;  // its own, so that workers never share a file position
    std::unique_ptr<uint8_t[]> input;  // the run's stream bytes
    std::unique_ptr<Lzma2Decoder> decoder;
    std::unique_ptr<uint8_t[]> dictionary;
    std::thread thread;
  };

  void Work(Worker& w);
  void Decode(Worker& w, size_t run, Slot& slot);
  bool NextRun();  // makes the next run current; false on damage
  SolidStatus Fail(SolidStatus s) { return status_ = s; }
  // The content before the catalog filter's inverse.
  SolidStatus Pass(uint8_t* out, size_t n);
  static bool Pull(void* self, uint8_t* out, size_t n);

  std::vector<SolidRun> runs_;
  int64_t offset_ = 0;      // the stream's start in the file
  uint64_t packedSize_ = 0;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Worker>> workers_;
  uint8_t dictionaryByte_ = 0;
  size_t dictionaryBytes_ = 0;
  bool x86_ = false;
  bool coded_ = false;  // the x86-64 operand filter (its ranges are the stream's)

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t assigned_ = 0;  // runs handed to workers
  size_t released_ = 0;  // runs the reader is done with
  bool stop_ = false;

  // The reading side.
  SolidStatus status_ = SolidStatus::kNotStarted;
  LzmaStatus lzma_ = LzmaStatus::kOk;
  BranchX86 filter_;
  CodeFilter code_;
  size_t current_ = SIZE_MAX;     // the run being handed out
  const uint8_t* ready_ = nullptr;  // its final bytes not yet handed out
  size_t readyLeft_ = 0;
  uint8_t carry_[kHead] = {};     // the filter's undecided tail, for the next run
  size_t carryLeft_ = 0;
  bool damagedAfterReady_ = false;
  bool unread_ = false;
  uint64_t unpacked_ = 0;
  uint64_t produced_ = 0;
  uint64_t passed_ = 0;  // content bytes out of the other filters
  uint64_t consumed_ = 0;
  CatalogPass catalogs_;
  std::unique_ptr<uint8_t[]> catalogBuffer_;
};

}  // namespace setupkit::cli
