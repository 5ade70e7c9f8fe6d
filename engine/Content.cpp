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

// ---- solid packages: work areas ----

bool SolidStreamOf(const SetupPackage& pkg, SolidStream* stream) {
  (void)pkg, (void)stream;
  return false;
}

namespace {

constexpr size_t kAlign = 64;
size_t Rounded(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

}  // namespace

size_t SolidWork::Need(const SolidStream& stream) {
  const uint64_t dictionary = Lzma2Decoder::DictionaryBytes(stream.dictionaryByte, stream.contentSize);
  if (dictionary == 0 && stream.contentSize > 0) return 0;
  // A dictionary the address space cannot hold is no allocation to try.
  if (dictionary > (SIZE_MAX >> 2)) return 0;
  return Rounded(sizeof(Lzma2Decoder)) + Rounded(static_cast<size_t>(dictionary) + 16) + kInput + kOutput;
}

SolidWork::SolidWork(InstallPlatform& platform, const SolidStream& stream) : platform_(platform) {
  const size_t need = Need(stream);
  if (need == 0) return;
  block_ = platform_.AllocateWork(need);
  if (!block_) return;
  size_ = need;
  uint8_t* p = static_cast<uint8_t*>(block_);
  decoder = new (p) Lzma2Decoder;
  p += Rounded(sizeof(Lzma2Decoder));
  dictionaryBytes = static_cast<size_t>(Lzma2Decoder::DictionaryBytes(stream.dictionaryByte, stream.contentSize));
  // An empty content still gets a few bytes, so the decoder has somewhere to
  // point; the stream must then end at once.
  if (dictionaryBytes == 0) dictionaryBytes = 16;
  dictionary = p;
  p += Rounded(dictionaryBytes + 16);
  input = p;
  output = p + kInput;
}

SolidWork::~SolidWork() {
  if (!block_) return;
  decoder->~Lzma2Decoder();
  platform_.ReleaseWork(block_, size_);
}

// ---- solid packages: the stream ----

SolidContent::SolidContent(const SetupPackage& pkg, const SolidStream& stream, InputStream& in, SolidWork& work)
    : pkg_(pkg), stream_(stream), in_(in), work_(work) {}

const char* SolidContent::DamageText() const {
  if (readFailed_) return "the setup file could not be read";
  if (status_ == LzmaStatus::kStreamEnd) return "solid stream has bytes after its end";
  return LzmaStatusText(status_);
}

ContentEnd SolidContent::Damage(LzmaStatus status) {
  if (status_ == LzmaStatus::kOk) status_ = status;
  return ContentEnd::kDamaged;
}

ContentEnd SolidContent::Take(uint64_t n, OutputStream* out, bool report) {
  if (!started_) {
    started_ = true;
    inputLeft_ = stream_.packedLength;
    io_.in = work_.input;
    const LzmaStatus init = work_.decoder->Init(stream_.dictionaryByte, stream_.x86, work_.dictionary,
                                                work_.dictionaryBytes, stream_.contentSize);
    if (init != LzmaStatus::kOk) return Damage(init);
  }
  if (status_ != LzmaStatus::kOk || readFailed_) return ContentEnd::kDamaged;
  // n == 0 asks for the end of the stream: the end marker, and no bytes
  // after it.
  const bool toEnd = n == 0 && !out;
  for (;;) {
    if (io_.inPos == io_.inSize && inputLeft_ > 0) {
      const size_t piece = inputLeft_ < SolidWork::kInput ? static_cast<size_t>(inputLeft_) : SolidWork::kInput;
      const int64_t at = stream_.offset + static_cast<int64_t>(stream_.packedLength - inputLeft_);
      if (!in_.Seek(at) || !in_.Read(work_.input, static_cast<uint32_t>(piece))) {
        readFailed_ = true;
        return ContentEnd::kDamaged;
      }
      inputLeft_ -= piece;
      io_.inPos = 0;
      io_.inSize = piece;
    }
    const size_t room = n < SolidWork::kOutput ? static_cast<size_t>(n) : SolidWork::kOutput;
    io_.out = work_.output;
    io_.outPos = 0;
    io_.outSize = room;
    const size_t inBefore = io_.inPos;
    const LzmaStatus st = work_.decoder->Decode(io_, inputLeft_ == 0);
    const size_t got = io_.outPos;
    if (got > 0) {
      if (out && !out->Write(work_.output, static_cast<uint32_t>(got))) return ContentEnd::kWriteFailed;
      n -= got;
      if (report && bytes) bytes(bytesContext, got);
    }
    if (st == LzmaStatus::kStreamEnd) {
      if (n > 0) return Damage(LzmaStatus::kShortOfExpectedSize);
      if (!toEnd) return ContentEnd::kWhole;
      // The package ends where the stream ends.
      if (io_.inPos != io_.inSize || inputLeft_ != 0) {
        status_ = LzmaStatus::kStreamEnd;
        return ContentEnd::kDamaged;
      }
      return ContentEnd::kWhole;
    }
    if (st != LzmaStatus::kOk) return Damage(st);
    if (n == 0 && !toEnd) return ContentEnd::kWhole;
    // The decoder stops only for want of input or output room. Without
    // either coming, the stream is cut short, or (at its end, with no room
    // asked for) holds more than the package says.
    if (got == 0 && io_.inPos == inBefore && !(io_.inPos == io_.inSize && inputLeft_ > 0))
      return Damage(io_.inPos == io_.inSize ? LzmaStatus::kTruncated : LzmaStatus::kPastExpectedSize);
  }
}

ContentEnd SolidContent::SkipTo(int32_t index) {
  if (index < next_) return Damage(LzmaStatus::kPastExpectedSize);  // asked out of order: nothing sound to give
  uint64_t skip = 0;
  int32_t at = 0;
  for (int32_t g = 0; g < pkg_.groupCount && g < kMaxGroups && at < index; ++g) {
    const FileGroup& group = pkg_.groups[g];
    const int32_t files = group.fileCount < kMaxFilesPerGroup ? group.fileCount : kMaxFilesPerGroup;
    for (int32_t f = 0; f < files && at < index; ++f, ++at)
      if (at >= next_ && group.files[f].packedSize > 0) skip += static_cast<uint32_t>(group.files[f].packedSize);
  }
  next_ = index;
  if (skip == 0) return ContentEnd::kWhole;
  return Take(skip, nullptr, false);
}

ContentEnd SolidContent::File(int32_t index, const FileEntry& file, OutputStream& out) {
  const ContentEnd skipped = SkipTo(index);
  if (skipped != ContentEnd::kWhole) return skipped;
  next_ = index + 1;
  if (file.packedSize <= 0) return status_ == LzmaStatus::kOk && !readFailed_ ? ContentEnd::kWhole : ContentEnd::kDamaged;
  return Take(static_cast<uint32_t>(file.packedSize), &out, true);
}

ContentEnd SolidContent::Uninstaller(OutputStream& out) {
  int32_t files = 0;
  for (int32_t g = 0; g < pkg_.groupCount && g < kMaxGroups; ++g)
    files += pkg_.groups[g].fileCount < kMaxFilesPerGroup ? (pkg_.groups[g].fileCount > 0 ? pkg_.groups[g].fileCount : 0)
                                                          : kMaxFilesPerGroup;
  ContentEnd end = SkipTo(files);
  if (end != ContentEnd::kWhole) return end;
  next_ = files + 1;
  if (pkg_.uninstallerSize > 0) {
    end = Take(static_cast<uint32_t>(pkg_.uninstallerSize), &out, false);
    if (end != ContentEnd::kWhole) return end;
  }
  // The uninstaller is the last of the content: the stream must end here.
  return Take(0, nullptr, false);
}

ContentEnd SolidContent::Verify(void (*progress)(void* context, int32_t percent), void* context) {
  struct Tell {
    void (*progress)(void*, int32_t);
    void* context;
    uint64_t done, total;
    int32_t shown;
  } tell{progress, context, 0, stream_.contentSize, -1};
  void (*const keptBytes)(void*, uint64_t) = bytes;
  void* const keptContext = bytesContext;
  bytes = [](void* c, uint64_t n) {
    Tell& t = *static_cast<Tell*>(c);
    t.done += n;
    const int32_t percent = t.total ? static_cast<int32_t>(t.done * 100 / t.total) : 100;
    if (percent != t.shown && t.progress) t.progress(t.context, t.shown = percent);
  };
  bytesContext = &tell;
  ContentEnd end = stream_.contentSize ? Take(stream_.contentSize, nullptr, true) : ContentEnd::kWhole;
  if (end == ContentEnd::kWhole) end = Take(0, nullptr, false);
  bytes = keptBytes;
  bytesContext = keptContext;
  return end;
}

}  // namespace setupkit
