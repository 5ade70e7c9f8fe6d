#include "engine/Content.h"

#include <cstring>
#include <new>

#include "package/Catalog.h"

namespace setupkit {

// ---- classic packages ----

ContentEnd ClassicContent::Unpack(OutputStream& out, int32_t offset, int32_t size) {
  in_.Seek(offset);
  decoder_.UnpackToFile(in_, out, size > 0 ? static_cast<uint32_t>(size) : 0u);
  status_ = in_.Failed() && decoder_.status() == DecodeStatus::kOk
                ? DecodeStatus::kReadFailed  // the seek itself failed
                : decoder_.status();
  if (status_ == DecodeStatus::kOk) return ContentEnd::kWhole;
  return status_ == DecodeStatus::kWriteFailed ? ContentEnd::kWriteFailed : ContentEnd::kDamaged;
}

ContentEnd ClassicContent::File(int32_t, const FileEntry& file, OutputStream& out) {
  return Unpack(out, file.dataOffset, file.packedSize);
}

ContentEnd ClassicContent::Uninstaller(OutputStream& out) {
  return Unpack(out, pkg_.uninstallerOffset, pkg_.uninstallerSize);
}

namespace {

// Receives the uninstaller's bytes only to find its record level.
class LevelScanOutput final : public OutputStream {
 public:
  bool Write(const void* src, uint32_t n) override {
    scan.Feed(static_cast<const uint8_t*>(src), n);
    written_ += n;
    return true;
  }
  int64_t Written() const override { return written_; }
  RecordLevelScan scan;

 private:
  int64_t written_ = 0;
};

}  // namespace

int ClassicContent::UninstallerRecordLevel() {
  if (pkg_.uninstallerSize <= 0) return 1;
  LevelScanOutput out;
  // Damage shows when the uninstaller is written; here it only means no
  // more than level 1.
  if (Unpack(out, pkg_.uninstallerOffset, pkg_.uninstallerSize) != ContentEnd::kWhole) return 1;
  return out.scan.Level();
}

// ---- solid packages: work areas ----

bool SolidSizesAddUp(const SetupPackage& pkg) {
  uint64_t sum = StreamedUninstallerSize(pkg);
  if (pkg.uninstallerSize < 0) return false;
  for (int32_t g = 0; g < pkg.groupCount && g < kMaxGroups; ++g)
    for (int32_t f = 0; f < pkg.groups[g].fileCount && f < kMaxFilesPerGroup; ++f) {
      const int32_t size = pkg.groups[g].files[f].packedSize;
      if (size < 0) return false;
      sum += static_cast<uint32_t>(size);
    }
  return sum == pkg.solid.unpackedSize;
}

namespace {

constexpr size_t kAlign = 64;
uint64_t Rounded(uint64_t n) { return (n + kAlign - 1) & ~uint64_t{kAlign - 1}; }

}  // namespace

uint64_t SolidWork::Need(const SolidStream& stream) {
  // An empty content still gets a few bytes of dictionary to point at.
  const uint64_t dictionary = SolidDictionaryBytes(stream) + 16;
  // A dictionary the address space cannot hold is no allocation to try.
  if (dictionary > (SIZE_MAX >> 2)) return 0;
  return Rounded(sizeof(Lzma2Decoder)) + Rounded(dictionary) + kInput + kOutput * kPieces;
}

namespace {

struct Walk {
  InputStream& in;
  int64_t offset;
  SolidSegment* segments;
  uint32_t count;
};

}  // namespace

static_assert(sizeof(Lzma2Decoder) + 64 + SolidWork::kInput <= SolidWork::kWindowExtra,
              "a window's decoder and input fit in what the budget allows for them");

bool SolidWork::PlanWindows(const SolidStream& stream, InputStream& in) {
  if (!stream.present || stream.offset < 0) return false;
  Walk walk{in, stream.offset, segments, 0};
  const bool chained = WalkSolidSegments(
      [](void* c, uint64_t at, uint8_t* buf, size_t n) {
        Walk& w = *static_cast<Walk*>(c);
        return w.in.Seek(w.offset + static_cast<int64_t>(at)) && w.in.Read(buf, static_cast<uint32_t>(n));
      },
      &walk, stream.packedSize, 0,
      [](void* c, const SolidSegment& s) {
        Walk& w = *static_cast<Walk*>(c);
        if (w.count == kMaxSegments) return false;
        w.segments[w.count++] = s;
        return true;
      },
      &walk);
  // The walk read through the package's stream; a read that failed there is
  // the one-decoder path's to find again and name.
  if (in.Failed()) return false;
  segmentCount = walk.count;
  if (!chained || segmentCount < 2) return false;
  uint64_t largest = 0;
  for (uint32_t i = 0; i < segmentCount; ++i) largest = segments[i].contentSize > largest ? segments[i].contentSize : largest;
  const SolidSegment& last = segments[segmentCount - 1];
  if (last.contentAt + last.contentSize != stream.unpackedSize || largest > (64u << 20)) return false;
  windowBytes = static_cast<size_t>(Rounded(largest));
  return true;
}

SolidWork::SolidWork(InstallPlatform& platform, const SolidStream& stream, InputStream* in) : platform_(platform) {
  const uint64_t need = Need(stream);
  if (need == 0) return;
  // Two windows, their decoders and input buffers, then the stage.
  windows = in && PlanWindows(stream, *in);
  const uint64_t catalogBytes = Rounded(CatalogBufferBytes(stream.catalogRanges, stream.catalogRangeCount));
  const uint64_t twoWindows = 2 * (kWindowExtra + windowBytes) + kStage + catalogBytes;
  if (windows && twoWindows > uint64_t{stream.dictionary} + kAllowance) windows = false;
  const uint64_t size = windows && twoWindows > need ? twoWindows : need;
  block_ = platform_.AllocateWork(static_cast<size_t>(size));
  if (!block_ && windows && size > need) {
    // What the one decoder needs may still be had.
    windows = false;
    block_ = platform_.AllocateWork(static_cast<size_t>(need));
  }
  if (!block_) return;
  size_ = static_cast<size_t>(windows && twoWindows > need ? twoWindows : need);
  uint8_t* p = static_cast<uint8_t*>(block_);
  decoder = new (p) Lzma2Decoder;
  p += Rounded(sizeof(Lzma2Decoder));
  dictionaryBytes = static_cast<size_t>(SolidDictionaryBytes(stream) + 16);
  dictionary = p;
  p += Rounded(dictionaryBytes);
  input = p;
  output = p + kInput;
  if (!windows) return;
  // The first window's decoder is the one decoder's memory; the rest lies
  // over the dictionary and the buffers.
  p = static_cast<uint8_t*>(block_);
  for (int k = 0; k < 2; ++k) {
    windowDecoder[k] = p;
    p += Rounded(sizeof(Lzma2Decoder));
    window[k] = p;
    p += windowBytes;
    windowInput[k] = p;
    p += kInput;
  }
  stage = p;
  if (catalogBytes) catalog = p + kStage;
}

SolidWork::~SolidWork() {
  if (!block_) return;
  decoder->~Lzma2Decoder();
  platform_.ReleaseWork(block_, size_);
}

// ---- solid packages: the stream ----

const char* SolidContent::DamageText() const {
  if (windowed_) {
    if (windowStatus_ == SolidStatus::kOk) return SolidStatusText(SolidStatus::kPastContent);
    return windowStatus_ == SolidStatus::kDamaged ? LzmaStatusText(windowLzma_) : SolidStatusText(windowStatus_);
  }
  // With a decoding thread the reader is its own until a piece says it
  // stopped; only a caller past the content gets here before.
  if (worker_ && last_ == SolidStatus::kOk) return SolidStatusText(SolidStatus::kPastContent);
  return reader_.StatusText();
}

SolidContent::~SolidContent() {
  if (windowed_) {
    // Each thread waits for its window or decodes; a free window, or the
    // next step, lets it see the stop.
    stop_ = true;
    for (Window& w : windows_) w.worker->Post(0);
    for (Window& w : windows_) platform_->StopWorker(w.worker);
  }
  if (!worker_) return;
  // The decoding thread waits for a free piece or has ended; either way
  // one more free piece lets it see the stop.
  stop_ = true;
  worker_->Post(0);
  platform_->StopWorker(worker_);
}

bool SolidContent::Start() {
  if (!started_) {
    started_ = true;
    if (StartWindows()) return true;
    reader_.Begin(in_, pkg_.solid, *work_.decoder, work_.dictionary, work_.dictionaryBytes, work_.input,
                  SolidWork::kInput);
    if (reader_.status() == SolidStatus::kOk && platform_) {
      const int32_t initial[InstallPlatform::kWorkerSignals] = {static_cast<int32_t>(SolidWork::kPieces), 0, 0};
      worker_ = platform_->StartWorker(&SolidContent::Decode, this, initial);
    }
  }
  // With a decoding thread the reader is that thread's; its verdicts come
  // with the pieces.
  return windowed_ || worker_ || reader_.status() == SolidStatus::kOk;
}

// ---- solid packages: two segment windows ----

bool SolidContent::StartWindows() {
  if (!work_.windows || !platform_) return false;
  // The threads start with their windows taken, and are given them once
  // both run: then each knows the other.
  const int32_t initial[InstallPlatform::kWorkerSignals] = {0, 0, 1};
  for (int k = 0; k < 2; ++k) {
    windows_[k].decoder = new (work_.windowDecoder[k]) Lzma2Decoder;
    windows_[k].segment = 0;
    windows_[k].good = 0;
    windows_[k].ended = 0;
  }
  windows_[0].worker = platform_->StartWorker(&SolidContent::DecodeWindow0, this, initial);
  if (windows_[0].worker) windows_[1].worker = platform_->StartWorker(&SolidContent::DecodeWindow1, this, initial);
  if (!windows_[1].worker) {
    if (windows_[0].worker) {
      stop_ = true;
      windows_[0].worker->Post(0);
      platform_->StopWorker(windows_[0].worker);
      windows_[0].worker = nullptr;
      stop_ = false;
    }
    // The one decoder's areas lie over the windows' decoders: made anew.
    for (int k = 0; k < 2; ++k) windows_[k].decoder->~Lzma2Decoder();
    new (work_.decoder) Lzma2Decoder;
    return false;
  }
  inverse_.Reset(pkg_.solid, work_.stage, SolidWork::kStage);
  windowed_ = true;
  for (Window& w : windows_) w.worker->Post(0);
  return true;
}

void SolidContent::DecodeWindow0(void* self, InstallPlatform::Worker* worker) {
  static_cast<SolidContent*>(self)->DecodeWindows(0, *worker);
}

void SolidContent::DecodeWindow1(void* self, InstallPlatform::Worker* worker) {
  static_cast<SolidContent*>(self)->DecodeWindows(1, *worker);
}

void SolidContent::DecodeWindows(int k, InstallPlatform::Worker& worker) {
  for (uint32_t s = static_cast<uint32_t>(k); s < work_.segmentCount; s += 2) {
    worker.Wait(0);
    if (stop_) return;
    Window& w = windows_[k];
    w.good.store(0);
    w.ended.store(0);
    w.fault = SolidStatus::kOk;
    w.lzma = LzmaStatus::kOk;
    w.segment.store(s + 1);
    DecodeSegment(k, s);
    if (stop_) return;
    if (w.ended.load() == 2) return;  // the installing thread stops at it
  }
}

// One segment into window k, the installing thread told of every step; a
// segment ends without the end marker, the last one with it, right at the
// stream's end.
void SolidContent::DecodeSegment(int k, uint32_t segment) {
  constexpr size_t kStep = SolidWork::kOutput;
  Window& w = windows_[k];
  InstallPlatform::Worker& lock = *windows_[0].worker;
  const SolidSegment& seg = work_.segments[segment];
  const bool last = segment + 1 == work_.segmentCount;
  uint8_t* const input = work_.windowInput[k];
  auto end = [&](SolidStatus fault, LzmaStatus lzma, uint32_t good) {
    w.fault = fault;
    w.lzma = lzma;
    w.good.store(good);
    w.ended.store(fault == SolidStatus::kOk ? 1 : 2);
    w.worker->Post(1);
  };
  LzmaStatus s = w.decoder->Init(SolidDictionaryByte(pkg_.solid.dictionary), false, work_.window[k],
                                 work_.windowBytes, seg.contentSize);
  if (s != LzmaStatus::kOk) return end(SolidStatus::kDamaged, s, 0);
  LzmaBuffers io;
  io.in = input;
  uint64_t read = 0;
  const size_t content = static_cast<size_t>(seg.contentSize);
  for (;;) {
    if (stop_) return;
    if (io.inPos == io.inSize && read < seg.packedSize) {
      const uint64_t left = seg.packedSize - read;
      const uint32_t n = static_cast<uint32_t>(left < SolidWork::kInput ? left : SolidWork::kInput);
      lock.Wait(2);
      const bool got = in_.Seek(pkg_.solid.offset + static_cast<int64_t>(seg.packedAt + read)) && in_.Read(input, n);
      lock.Post(2);
      if (!got) return end(SolidStatus::kIncomplete, LzmaStatus::kOk, static_cast<uint32_t>(io.outPos));
      read += n;
      io.inPos = 0;
      io.inSize = n;
    }
    const bool allIn = read == seg.packedSize;
    // One byte of room past a segment's content lets the decoder close
    // its last chunk.
    io.outSize = content - io.outPos > kStep ? io.outPos + kStep : content + (last ? 0 : 1);
    const size_t before = io.outPos, used = io.inPos;
    s = w.decoder->Decode(io, last && allIn);
    const uint32_t good = static_cast<uint32_t>(io.outPos);
    if (s == LzmaStatus::kStreamEnd)
      return last && allIn && io.inPos == io.inSize && io.outPos == content
                 ? end(SolidStatus::kOk, s, good)
                 : end(SolidStatus::kDamaged, LzmaStatus::kShortOfExpectedSize, good);
    if (s != LzmaStatus::kOk) return end(SolidStatus::kDamaged, s, good);
    if (!last && allIn && io.inPos == io.inSize && io.outPos == content) return end(SolidStatus::kOk, s, good);
    if (io.outPos == before && io.inPos == used && (allIn || io.inPos < io.inSize))
      return end(SolidStatus::kDamaged, LzmaStatus::kTruncated, good);
    if (io.outPos != before) {
      w.good.store(good);
      w.worker->Post(1);
    }
  }
}

// The next raw content bytes, up to want of them in one window, once
// decoded; null at damage (kept) or past the content.
const uint8_t* SolidContent::Raw(size_t want, size_t* got) {
  if (windowStatus_ != SolidStatus::kOk) return nullptr;
  while (segment_ < work_.segmentCount && segmentAt_ == work_.segments[segment_].contentSize) {
    // Every byte of this window was taken; once its thread has closed the
    // segment sound, it decodes the segment after the next into it.
    Window& done = windows_[segment_ % 2];
    while (done.ended.load() == 0) done.worker->Wait(1);
    if (done.ended.load() == 2) {
      windowStatus_ = done.fault;
      windowLzma_ = done.lzma;
      return nullptr;
    }
    done.worker->Post(0);
    ++segment_;
    segmentAt_ = 0;
  }
  if (segment_ >= work_.segmentCount) {
    windowStatus_ = SolidStatus::kPastContent;
    return nullptr;
  }
  Window& w = windows_[segment_ % 2];
  for (;;) {
    if (w.segment.load() == segment_ + 1) {
      uint32_t good = w.good.load();
      const uint32_t ended = w.ended.load();
      if (ended != 0) good = w.good.load();
      if (good > segmentAt_) {
        const uint64_t ready = good - segmentAt_;
        *got = ready < want ? static_cast<size_t>(ready) : want;
        return work_.window[segment_ % 2] + segmentAt_;
      }
      if (ended != 0) {
        windowStatus_ = ended == 2 ? w.fault : SolidStatus::kPastContent;
        windowLzma_ = w.lzma;
        return nullptr;
      }
    }
    w.worker->Wait(1);
  }
}

// The catalogs feature: a catalog is taken whole from the windows into its
// buffer, undone there and handed on from it; everything else goes
// straight through.
ContentEnd SolidContent::TakeWindows(uint64_t n, OutputStream* out, bool report) {
  const SolidStream& s = pkg_.solid;
  if (!work_.catalog || s.catalogRangeCount == 0) return TakeWindowBytes(n, out, report);
  while (n > 0) {
    if (catalogGiven_ < catalogHeld_) {
      const uint32_t k = n < catalogHeld_ - catalogGiven_ ? static_cast<uint32_t>(n) : catalogHeld_ - catalogGiven_;
      if (out && !out->Write(work_.catalog + catalogGiven_, k)) {
        // The rest belongs to the file that failed: the next one starts
        // after it, where the stream already is.
        catalogGiven_ = catalogHeld_ = 0;
        return ContentEnd::kWriteFailed;
      }
      catalogGiven_ += k;
      n -= k;
      if (report && bytes) bytes(bytesContext, k);
      continue;
    }
    uint64_t plain = n;
    if (catalogNext_ < s.catalogRangeCount) {
      const CatalogRange& c = s.catalogRanges[catalogNext_];
      if (c.offset == position_) {
        BufferOutputStream gathered(work_.catalog, c.length);
        const ContentEnd end = TakeWindowBytes(c.length, &gathered, false);
        if (end != ContentEnd::kWhole) return end;
        if (!DecodeCatalog(work_.catalog, c.length)) {
          windowStatus_ = SolidStatus::kBadCatalog;
          return ContentEnd::kDamaged;
        }
        ++catalogNext_;
        catalogHeld_ = c.length;
        catalogGiven_ = 0;
        continue;
      }
      if (c.offset > position_ && c.offset - position_ < plain) plain = c.offset - position_;
    }
    const ContentEnd end = TakeWindowBytes(plain, out, report);
    if (end != ContentEnd::kWhole) return end;
    n -= plain;
  }
  return ContentEnd::kWhole;
}

ContentEnd SolidContent::TakeWindowBytes(uint64_t n, OutputStream* out, bool report) {
  while (n > 0) {
    // Cut as the one-decoder path cuts: at the file's start and every
    // kOutput bytes after it.
    size_t piece = n < SolidWork::kOutput ? static_cast<size_t>(n) : SolidWork::kOutput;
    const size_t whole = piece;
    while (piece > 0) {
      size_t k = 0;
      const uint8_t* from = nullptr;
      if (inverse_.active()) {
        from = inverse_.Final(&k);
        if (k == 0) {
          size_t room = 0, got = 0;
          uint8_t* to = inverse_.Room(&room);
          const uint64_t rawLeft = pkg_.solid.unpackedSize - raw_;
          if (rawLeft < room) room = static_cast<size_t>(rawLeft);
          if (room == 0) {
            windowStatus_ = SolidStatus::kPastContent;
            return ContentEnd::kDamaged;
          }
          // Filled from as many windows as it takes.
          size_t filled = 0;
          while (filled < room) {
            const uint8_t* r = Raw(room - filled, &got);
            if (!r) return ContentEnd::kDamaged;
            std::memcpy(to + filled, r, got);
            filled += got;
            segmentAt_ += got;
            raw_ += got;
          }
          inverse_.Filled(filled, raw_ == pkg_.solid.unpackedSize);
          continue;
        }
        if (k > piece) k = piece;
      } else {
        from = Raw(piece, &k);
        if (!from) return ContentEnd::kDamaged;
        segmentAt_ += k;
        raw_ += k;
      }
      if (out && !out->Write(from, static_cast<uint32_t>(k))) {
        if (inverse_.active()) inverse_.Taken(k);
        position_ += k;
        return ContentEnd::kWriteFailed;
      }
      if (inverse_.active()) inverse_.Taken(k);
      position_ += k;
      piece -= k;
    }
    n -= whole;
    if (report && bytes) bytes(bytesContext, whole);
  }
  return ContentEnd::kWhole;
}

ContentEnd SolidContent::FinishWindows() {
  if (position_ != pkg_.solid.unpackedSize || windowStatus_ != SolidStatus::kOk) return ContentEnd::kDamaged;
  if (inverse_.active()) {
    size_t k = 0;
    inverse_.Final(&k);
    if (k != 0) return ContentEnd::kDamaged;
  }
  // The last segment's verdict: sound only with the end marker right at
  // the stream's end.
  const uint32_t last = work_.segmentCount - 1;
  Window& w = windows_[last % 2];
  for (;;) {
    if (w.segment.load() == last + 1 && w.ended.load() != 0) break;
    w.worker->Wait(1);
  }
  if (w.ended.load() == 1) return ContentEnd::kWhole;
  windowStatus_ = w.fault;
  windowLzma_ = w.lzma;
  return ContentEnd::kDamaged;
}

void SolidContent::Decode(void* self, InstallPlatform::Worker* worker) {
  static_cast<SolidContent*>(self)->DecodeAhead(*worker);
}

// The decoding thread: every file's bytes, then the uninstaller's, then the
// end marker, a piece at a time, cut as Take cuts them on one thread.
void SolidContent::DecodeAhead(InstallPlatform::Worker& worker) {
  size_t slot = 0;
  auto give = [&](uint32_t size, bool end) {
    worker.Wait(0);
    if (stop_) return false;
    Piece& p = pieces_[slot];
    p.size = size;
    p.end = end;
    p.status = end ? reader_.Finish() : reader_.Read(work_.output + slot * SolidWork::kOutput, size);
    const bool more = p.status == SolidStatus::kOk;
    slot = (slot + 1) % SolidWork::kPieces;
    worker.Post(1);
    return more;
  };
  auto content = [&](uint32_t size) {
    for (uint32_t left = size; left > 0;) {
      const uint32_t n = left < SolidWork::kOutput ? left : static_cast<uint32_t>(SolidWork::kOutput);
      if (!give(n, false)) return false;
      left -= n;
    }
    return true;
  };
  for (int32_t g = 0; g < pkg_.groupCount && g < kMaxGroups; ++g) {
    const FileGroup& group = pkg_.groups[g];
    const int32_t files = group.fileCount < kMaxFilesPerGroup ? group.fileCount : kMaxFilesPerGroup;
    for (int32_t f = 0; f < files; ++f)
      if (group.files[f].packedSize > 0 && !content(static_cast<uint32_t>(group.files[f].packedSize))) return;
  }
  const uint32_t uninstaller = StreamedUninstallerSize(pkg_);
  if (uninstaller > 0 && !content(uninstaller)) return;
  give(0, true);
}

// The installing thread: gives back the piece it is done with and waits for
// the next. False at damage (kept in last_) or past the end.
bool SolidContent::NextPiece() {
  if (holding_) {
    holding_ = false;
    piece_ = (piece_ + 1) % SolidWork::kPieces;
    worker_->Post(0);
  }
  if (ended_ || last_ != SolidStatus::kOk) return false;
  worker_->Wait(1);
  holding_ = true;
  at_ = 0;
  const Piece& p = pieces_[piece_];
  if (p.end) ended_ = true;
  if (p.status != SolidStatus::kOk) last_ = p.status;
  return p.status == SolidStatus::kOk && !p.end;
}

ContentEnd SolidContent::Take(uint64_t n, OutputStream* out, bool report) {
  if (!Start()) return ContentEnd::kDamaged;
  if (windowed_) return TakeWindows(n, out, report);
  if (worker_) {
    if (last_ != SolidStatus::kOk) return ContentEnd::kDamaged;
    while (n > 0) {
      if (!holding_ || at_ == pieces_[piece_].size) {
        if (!NextPiece()) return ContentEnd::kDamaged;
        continue;
      }
      const Piece& p = pieces_[piece_];
      // Pieces are cut at file starts, and a caller takes whole files.
      const size_t k = n < p.size - at_ ? static_cast<size_t>(n) : p.size - at_;
      if (out && !out->Write(work_.output + piece_ * SolidWork::kOutput + at_, static_cast<uint32_t>(k)))
        return ContentEnd::kWriteFailed;
      at_ += k;
      position_ += k;
      n -= k;
      if (report && bytes) bytes(bytesContext, k);
    }
    return ContentEnd::kWhole;
  }
  while (n > 0) {
    const size_t piece = n < SolidWork::kOutput ? static_cast<size_t>(n) : SolidWork::kOutput;
    // Dropped bytes still go through the output buffer: the reader's own
    // scratch area is small, and the buffer is there anyway.
    if (reader_.Read(work_.output, piece) != SolidStatus::kOk) return ContentEnd::kDamaged;
    position_ += piece;
    if (out && !out->Write(work_.output, static_cast<uint32_t>(piece))) return ContentEnd::kWriteFailed;
    n -= piece;
    if (report && bytes) bytes(bytesContext, piece);
  }
  return ContentEnd::kWhole;
}

ContentEnd SolidContent::Finish() {
  if (!Start()) return ContentEnd::kDamaged;
  if (windowed_) return FinishWindows();
  if (worker_) {
    // Every content byte has been taken: the next piece is the end's.
    if (holding_ && at_ != pieces_[piece_].size) return ContentEnd::kDamaged;
    NextPiece();
    return ended_ && last_ == SolidStatus::kDone ? ContentEnd::kWhole : ContentEnd::kDamaged;
  }
  return reader_.Finish() == SolidStatus::kDone ? ContentEnd::kWhole : ContentEnd::kDamaged;
}

ContentEnd SolidContent::SkipTo(int32_t index) {
  int32_t at = 0;
  for (int32_t g = 0; g < pkg_.groupCount && g < kMaxGroups && at < index; ++g) {
    const FileGroup& group = pkg_.groups[g];
    const int32_t files = group.fileCount < kMaxFilesPerGroup ? group.fileCount : kMaxFilesPerGroup;
    for (int32_t f = 0; f < files && at < index; ++f, ++at)
      if (at >= next_ && group.files[f].packedSize > 0) start_ += static_cast<uint32_t>(group.files[f].packedSize);
  }
  if (index > next_) next_ = index;
  // From where the last request stopped: a file whose write failed part
  // way has the rest of its bytes stepped over here.
  return Take(start_ - position_, nullptr, false);
}

ContentEnd SolidContent::File(int32_t index, const FileEntry& file, OutputStream& out) {
  // The stream goes one way only: a file before the one last given cannot
  // be had again.
  if (index < next_) return ContentEnd::kDamaged;
  const ContentEnd skipped = SkipTo(index);
  if (skipped != ContentEnd::kWhole) return skipped;
  next_ = index + 1;
  const uint32_t size = file.packedSize > 0 ? static_cast<uint32_t>(file.packedSize) : 0u;
  start_ += size;
  return Take(size, &out, true);
}

ContentEnd SolidContent::Uninstaller(OutputStream& out) {
  int32_t files = 0;
  for (int32_t g = 0; g < pkg_.groupCount && g < kMaxGroups; ++g) {
    const int32_t n = pkg_.groups[g].fileCount;
    files += n <= 0 ? 0 : n < kMaxFilesPerGroup ? n : kMaxFilesPerGroup;
  }
  ContentEnd end = SkipTo(files);
  if (end != ContentEnd::kWhole) return end;
  end = Take(StreamedUninstallerSize(pkg_), &out, false);
  // The uninstaller is the last of the content: the stream must end here.
  if (end == ContentEnd::kWhole) end = Finish();
  if (end != ContentEnd::kWhole || !(pkg_.solid.features & kSolidFeatureOwnUninstaller)) return end;
  // The setup program's own, after the stream's end was found sound.
  if (!own_) return ContentEnd::kDamaged;
  for (size_t at = 0; at < ownSize_;) {
    const size_t n = ownSize_ - at < SolidWork::kOutput ? ownSize_ - at : SolidWork::kOutput;
    if (!out.Write(own_ + at, static_cast<uint32_t>(n))) return ContentEnd::kWriteFailed;
    at += n;
  }
  return ContentEnd::kWhole;
}

ContentEnd SolidContent::Verify(void (*progress)(void* context, int32_t percent), void* context) {
  struct Tell {
    void (*progress)(void*, int32_t);
    void* context;
    uint64_t done, total;
    int32_t shown;
  } tell{progress, context, 0, pkg_.solid.unpackedSize, -1};
  void (*const keptBytes)(void*, uint64_t) = bytes;
  void* const keptContext = bytesContext;
  bytes = [](void* c, uint64_t n) {
    Tell& t = *static_cast<Tell*>(c);
    t.done += n;
    const int32_t percent = t.total ? static_cast<int32_t>(t.done * 100 / t.total) : 100;
    if (percent != t.shown && t.progress) t.progress(t.context, t.shown = percent);
  };
  bytesContext = &tell;
  ContentEnd end = Take(pkg_.solid.unpackedSize, nullptr, true);
  if (end == ContentEnd::kWhole) end = Finish();
  bytes = keptBytes;
  bytesContext = keptContext;
  return end;
}

}  // namespace setupkit
