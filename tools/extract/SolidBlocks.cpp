/*
 * Decodes a solid LZMA2 stream on several threads and hands its content out in order. Begin splits
 * the stream into independently decodable runs, sizes the buffers and starts the workers, which
 * claim run numbers in order and decode ahead into a ring of slots. The reading thread takes the
 * slots in the same order in NextRun, undoes the code filter there, and Pass copies the bytes out,
 * through the catalog pass when one is active. The mutex guards run assignment, release and the
 * slots' done marks; the run table is fixed before the threads start, so workers read it unlocked.
 * Read and Finish need a Begin that returned kStarted.
 */
#include "tools/extract/SolidBlocks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "package/SolidSegments.h"
#include "package/Stream.h"

namespace setupkit::cli {

bool FindSolidRuns(const std::function<bool(uint64_t at, uint8_t* buf, size_t n)>& header, uint64_t size,
                   uint64_t minContent, std::vector<SolidRun>& runs) {
  runs.clear();
  // The walker takes plain function pointers with a context pointer, so the lambdas capture
  // nothing and reach the callback and the list through this struct.
  struct Walk {
    const std::function<bool(uint64_t, uint8_t*, size_t)>& header;
    std::vector<SolidRun>& runs;
  } walk{header, runs};
  return WalkSolidSegments(
      [](void* c, uint64_t at, uint8_t* buf, size_t n) { return static_cast<Walk*>(c)->header(at, buf, n); }, &walk,
      size, minContent,
      [](void* c, const SolidSegment& s) {
        static_cast<Walk*>(c)->runs.push_back({s.packedAt, s.packedSize, s.contentAt, s.contentSize});
        return true;
      },
      &walk);
}

bool FindSolidRuns(const uint8_t* stream, size_t size, uint64_t minContent, std::vector<SolidRun>& runs) {
  return FindSolidRuns(
      [&](uint64_t at, uint8_t* buf, size_t n) {
        // Testing at > size first keeps size - at from wrapping below zero.
        if (at > size || size - at < n) return false;
        std::memcpy(buf, stream + at, n);
        return true;
      },
      size, minContent, runs);
}

// The flag is set under the mutex so that a worker about to wait cannot miss it. A worker in the
// middle of a run finishes that run before it sees the flag, and workers whose thread never
// started are not joinable.
ParallelSolidReader::~ParallelSolidReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

ParallelSolidReader::Start ParallelSolidReader::Begin(const std::string& path, const SolidStream& stream,
                                                      int threads, std::string& why, uint64_t minRun) {
  if (!stream.present || threads < 2) return Start::kSequential;
  FileInputStream in;
  if (!in.Open(path.c_str())) {
    why = "cannot be opened";
    return Start::kFailed;
  }
  // A stream the file does not hold in full is the one-thread reader's to name.
  if (stream.offset < 0 || in.Size() < stream.offset ||
      static_cast<uint64_t>(in.Size() - stream.offset) < stream.packedSize || stream.packedSize > (SIZE_MAX >> 2))
    return Start::kSequential;
  auto sequential = [&] {
    runs_.clear();
    return Start::kSequential;
  };
  // The chunk headers, one read each; the file's read-ahead takes most.
  const bool chained = FindSolidRuns(
      [&](uint64_t at, uint8_t* buf, size_t n) {
        return in.Seek(stream.offset + static_cast<int64_t>(at)) && in.Read(buf, static_cast<uint32_t>(n));
      },
      stream.packedSize, minRun, runs_);
  // A failed read is told apart from headers that were read but do not chain up: the first is an
  // error, the second goes to the sequential reader.
  if (in.Failed() && !chained) {
    why = "cannot be read";
    return Start::kFailed;
  }
  if (!chained || runs_.size() < 2) return sequential();
  // The end of the last run is the total the headers add up to, which must match the recorded
  // content size.
  if (runs_.back().contentAt + runs_.back().contentSize != stream.unpackedSize) return sequential();
  offset_ = stream.offset;
  packedSize_ = stream.packedSize;

  // Buffers are sized for the largest run, because any worker may get any run and a slot is reused
  // for many.
  uint64_t largest = 0, largestCode = 0;
  for (const SolidRun& r : runs_) {
    largest = std::max(largest, r.contentSize);
    largestCode = std::max(largestCode, r.packedSize);
  }
  dictionaryByte_ = SolidDictionaryByte(stream.dictionary);
  const uint64_t dictionary = Lzma2Decoder::DictionaryBytes(dictionaryByte_, largest);
  // The limit on packed size also keeps the 32-bit cast in Decode from cutting a run's length
  // short.
  if (dictionary == 0 || largest > (SIZE_MAX >> 2) || largestCode > (1u << 30)) return sequential();
  dictionaryBytes_ = static_cast<size_t>(dictionary);

  // Each worker decodes one run while the reader hands out another and the
  // rest wait decoded: one slot more than workers.
  const size_t count = std::min<size_t>(static_cast<size_t>(threads), runs_.size());
  // With 4 threads, 10 runs give 4 workers and 5 slots; 3 runs give 3 workers and 3 slots, as a
  // slot beyond the number of runs would stay empty.
  slots_.resize(std::min(count + 1, runs_.size()));
  for (Slot& slot : slots_) {
    slot.buf.reset(new (std::nothrow) uint8_t[kHead + static_cast<size_t>(largest)]);
    if (!slot.buf) return sequential();
  }
  for (size_t i = 0; i < count; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& w = *workers_.back();
    if (!w.in.Open(path.c_str())) {
      why = "cannot be opened";
      return Start::kFailed;
    }
    w.input.reset(new (std::nothrow) uint8_t[static_cast<size_t>(largestCode)]);
    w.decoder.reset(new (std::nothrow) Lzma2Decoder);
    w.dictionary.reset(new (std::nothrow) uint8_t[dictionaryBytes_]);
    if (!w.input || !w.decoder || !w.dictionary) return sequential();
  }
  x86_ = stream.filter == kSolidFilterX86;
  coded_ = stream.filter == kSolidFilterCode;
  filter_.Reset();
  code_.Reset(stream.codeRanges, coded_ ? stream.codeRangeCount : 0);
  unpacked_ = stream.unpackedSize;
  const uint32_t catalogBytes =
      CatalogBufferBytes(stream.catalogRanges, stream.catalogRanges ? stream.catalogRangeCount : 0);
  if (catalogBytes) {
    catalogBuffer_.reset(new (std::nothrow) uint8_t[catalogBytes]);
    if (!catalogBuffer_) return sequential();
    catalogs_.Reset(stream.catalogRanges, stream.catalogRangeCount, catalogBuffer_.get());
  }
  status_ = SolidStatus::kOk;
  size_t started = 0;
  for (auto& worker : workers_) {
    Worker& w = *worker;
    try {
      w.thread = std::thread([this, &w] { Work(w); });
      ++started;
    } catch (const std::system_error&) {
      break;  // the ones started do the work
    }
  }
  if (started == 0) {
    // Read and Finish return any status other than kOk at once, so without a worker they cannot
    // wait for a run that never comes.
    status_ = SolidStatus::kNotStarted;
    return sequential();
  }
  return Start::kStarted;
}

void ParallelSolidReader::Work(Worker& w) {
  for (;;) {
    size_t run;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Run r uses slot r modulo the slot count, so a run may start once the run that last held
      // its slot is released. With 5 slots, runs 0 to 4 start at once and run 5 waits until
      // released_ reaches 1.
      changed_.wait(lock, [&] {
        return stop_ || assigned_ >= runs_.size() || assigned_ < released_ + slots_.size();
      });
      if (stop_ || assigned_ >= runs_.size()) return;
      run = assigned_++;
    }
    // The slot's last run has been released, or the run would not have
    // been assigned: no one else touches the slot until it is marked done.
    Slot& slot = slots_[run % slots_.size()];
    Decode(w, run, slot);
    {
      // Decode filled the slot without the lock; setting done under it makes those plain fields
      // visible to the reader.
      std::lock_guard<std::mutex> lock(mutex_);
      slot.run = run;
      slot.done = true;
    }
    changed_.notify_all();
  }
}

void ParallelSolidReader::Decode(Worker& w, size_t run, Slot& slot) {
  const SolidRun& r = runs_[run];
  const bool last = run + 1 == runs_.size();
  slot.unread = !w.in.Seek(offset_ + static_cast<int64_t>(r.packedAt)) ||
                !w.in.Read(w.input.get(), static_cast<uint32_t>(r.packedSize));
  slot.decoded = 0;
  slot.used = 0;
  slot.lzma = LzmaStatus::kOk;
  if (slot.unread) return;
  // Output starts kHead bytes into the buffer, leaving room for NextRun to put the filter's tail
  // in front.
  LzmaBuffers io{w.input.get(), 0, static_cast<size_t>(r.packedSize), slot.buf.get() + kHead, 0,
                 static_cast<size_t>(r.contentSize)};
  LzmaStatus s = w.decoder->Init(dictionaryByte_, false, w.dictionary.get(), dictionaryBytes_, r.contentSize);
  while (s == LzmaStatus::kOk) {
    const size_t in = io.inPos, out = io.outPos;
    s = w.decoder->Decode(io, last);
    // A call that neither takes input nor gives output would repeat forever, so it ends the loop
    // and the checks below judge the result.
    if (io.inPos == in && io.outPos == out) break;
  }
  // A run before the last ends without an end marker, its content complete;
  // the last ends with it, exactly at the stream's end.
  if (s == LzmaStatus::kStreamEnd && last)
    s = LzmaStatus::kOk;
  else if (s == LzmaStatus::kOk && (last || io.outPos != io.outSize || io.inPos != io.inSize))
    s = LzmaStatus::kTruncated;
  slot.lzma = s;
  // Kept for a damaged run too, so the reader can hand out what was decoded before it reports the
  // damage.
  slot.decoded = io.outPos;
  slot.used = io.inPos;
}

// Releasing the current slot lets a worker overwrite it, so this may be called only when nothing
// in ready_ is still needed.
bool ParallelSolidReader::NextRun() {
  const size_t next = current_ == SIZE_MAX ? 0 : current_ + 1;
  if (next >= runs_.size()) return false;
  Slot& slot = slots_[next % slots_.size()];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != SIZE_MAX) {
      slots_[current_ % slots_.size()].done = false;
      released_ = next;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return slot.done && slot.run == next; });
  }
  current_ = next;
  consumed_ = runs_[next].packedAt + slot.used;
  if (slot.unread) {
    readyLeft_ = 0;
    // The failure is not returned here: Pass finds no ready bytes, sees unread_ and reports
    // kIncomplete.
    damagedAfterReady_ = true;
    unread_ = true;
    return true;
  }
  uint8_t* data = slot.buf.get() + kHead;
  const bool damaged = slot.lzma != LzmaStatus::kOk;
  if (damaged) lzma_ = slot.lzma;
  damagedAfterReady_ = damaged;
  if (!x86_ && !coded_) {
    ready_ = data;
    readyLeft_ = slot.decoded;
    return true;
  }
  // The filter's tail from the run before goes in front of this one's bytes.
  uint8_t* start = data - carryLeft_;
  std::memcpy(start, carry_, carryLeft_);
  const size_t total = carryLeft_ + slot.decoded;
  // The joined bytes begin carryLeft_ before this run's content, so the position given to the
  // filter moves back by as much. If 4 bytes were carried into a run at content offset 1000, it
  // starts at 996.
  size_t final = x86_ ? filter_.Decode(start, total) : code_.Decode(start, runs_[next].contentAt - carryLeft_, total);
  if (damaged || next + 1 == runs_.size()) final = total;  // the stream's end: the tail stays as it is
  carryLeft_ = total - final;
  // The tail is copied out of the slot because the slot is released before the next run is joined
  // to it.
  std::memcpy(carry_, start + final, carryLeft_);
  ready_ = start;
  readyLeft_ = final;
  return true;
}

const char* ParallelSolidReader::StatusText() const {
  if (status_ == SolidStatus::kDamaged) return LzmaStatusText(lzma_);
  return SolidStatusText(status_);
}

SolidStatus ParallelSolidReader::Read(uint8_t* out, size_t n) {
  if (status_ != SolidStatus::kOk) return status_;
  if (n > unpacked_ - produced_) return Fail(SolidStatus::kPastContent);
  if (!catalogs_.active()) {
    // The result can be ignored because Pass records a failure in status_, which is returned
    // below.
    Pass(out, n);
    produced_ = passed_;
    return status_;
  }
  const CatalogPass::Result r = catalogs_.Read(out, n, &ParallelSolidReader::Pull, this);
  // The catalog pass may have pulled more than it has handed out, so produced_ and passed_ are
  // counted apart.
  produced_ = catalogs_.handedOut();
  if (r == CatalogPass::Result::kDamaged) return Fail(SolidStatus::kBadCatalog);
  return status_;
}

bool ParallelSolidReader::Pull(void* self, uint8_t* out, size_t n) {
  return static_cast<ParallelSolidReader*>(self)->Pass(out, n) == SolidStatus::kOk;
}

SolidStatus ParallelSolidReader::Pass(uint8_t* out, size_t n) {
  if (n > unpacked_ - passed_) return Fail(SolidStatus::kPastContent);
  while (n > 0) {
    if (readyLeft_ == 0) {
      // Tested before the damage flag, since an unread run sets both and would otherwise be
      // reported as damaged.
      if (unread_) return Fail(SolidStatus::kIncomplete);
      if (damagedAfterReady_ || !NextRun()) {
        if (!damagedAfterReady_) lzma_ = LzmaStatus::kTruncated;
        return Fail(SolidStatus::kDamaged);
      }
      // Back to the test, because a run can leave no ready bytes when the filter holds them all
      // back or the decoder gave none.
      continue;
    }
    const size_t k = std::min(n, readyLeft_);
    if (out) {
      std::memcpy(out, ready_, k);
      out += k;
    }
    ready_ += k;
    readyLeft_ -= k;
    n -= k;
    passed_ += k;
  }
  return status_;
}

SolidStatus ParallelSolidReader::Finish() {
  if (status_ != SolidStatus::kOk) return status_;
  // The remaining content is dropped but still decoded and filtered, so damage in it is found.
  if (Read(nullptr, static_cast<size_t>(unpacked_ - produced_)) != SolidStatus::kOk) return status_;
  // Runs that hold no content cannot be (each chunk holds a byte at
  // least), but the last run's verdict has to be seen all the same.
  while (!damagedAfterReady_ && current_ + 1 < runs_.size())
    if (!NextRun()) break;
  if (unread_) return Fail(SolidStatus::kIncomplete);
  if (damagedAfterReady_) return Fail(SolidStatus::kDamaged);
  consumed_ = packedSize_;
  return status_ = SolidStatus::kDone;
}

}  // namespace setupkit::cli
