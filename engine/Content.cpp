#include "engine/Content.h"

#include <new>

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

SolidWork::SolidWork(InstallPlatform& platform, const SolidStream& stream) : platform_(platform) {
  const uint64_t need = Need(stream);
  if (need == 0) return;
  block_ = platform_.AllocateWork(static_cast<size_t>(need));
  if (!block_) return;
  size_ = static_cast<size_t>(need);
  uint8_t* p = static_cast<uint8_t*>(block_);
  decoder = new (p) Lzma2Decoder;
  p += Rounded(sizeof(Lzma2Decoder));
  dictionaryBytes = static_cast<size_t>(SolidDictionaryBytes(stream) + 16);
  dictionary = p;
  p += Rounded(dictionaryBytes);
  input = p;
  output = p + kInput;
}

SolidWork::~SolidWork() {
  if (!block_) return;
  decoder->~Lzma2Decoder();
  platform_.ReleaseWork(block_, size_);
}

// ---- solid packages: the stream ----

const char* SolidContent::DamageText() const {
  // With a decoding thread the reader is its own until a piece says it
  // stopped; only a caller past the content gets here before.
  if (worker_ && last_ == SolidStatus::kOk) return SolidStatusText(SolidStatus::kPastContent);
  return reader_.StatusText();
}

SolidContent::~SolidContent() {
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
    reader_.Begin(in_, pkg_.solid, *work_.decoder, work_.dictionary, work_.dictionaryBytes, work_.input,
                  SolidWork::kInput);
    if (reader_.status() == SolidStatus::kOk && platform_) {
      const int32_t initial[2] = {static_cast<int32_t>(SolidWork::kPieces), 0};
      worker_ = platform_->StartWorker(&SolidContent::Decode, this, initial);
    }
  }
  // With a decoding thread the reader is that thread's; its verdicts come
  // with the pieces.
  return worker_ || reader_.status() == SolidStatus::kOk;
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
