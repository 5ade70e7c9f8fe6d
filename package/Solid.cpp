/*
 * Hands out the content of one LZMA2 stream in order, undoing its filters on the way. Refill loads
 * file bytes, Pump decodes them, FillStage undoes the code filter where it is used, and Pass
 * delivers the result; when there are catalogs, their pass sits on top and draws from Pass through
 * Pull. Begin comes first, then any number of Reads, then Finish. They share status_, and once it
 * is not kOk both Read and Finish return it without doing more.
 */
#include "package/Solid.h"

#include <cstring>

#include "package/Stream.h"

namespace setupkit {

// The sizes rise with the byte, so the first that fits is the smallest. In LZMA2's steps 5000
// gives 1, as byte 0 means 4096 and byte 1 means 6144.
uint8_t SolidDictionaryByte(uint32_t dictionary) {
  uint8_t b = 0;
  while (b < Lzma2Decoder::kMaxDictionaryByte && Lzma2Decoder::DictionarySize(b) < dictionary) ++b;
  return b;
}

namespace {

uint32_t CatalogBytes(const SolidStream& stream) {
  // The longest catalog, rounded up to 16 bytes so that what a caller
  // places after the dictionary stays aligned.
  const uint32_t n = CatalogBufferBytes(stream.catalogRanges, stream.catalogRanges ? stream.catalogRangeCount : 0);
  return (n + 15) & ~15u;
}

}  // namespace

// These are the two parts into which Begin splits the caller's buffer, so both must keep using the
// same terms.
uint64_t SolidDictionaryBytes(const SolidStream& stream) {
  return Lzma2Decoder::DictionaryBytes(SolidDictionaryByte(stream.dictionary), stream.unpackedSize) +
         CatalogBytes(stream);
}

const char* SolidStatusText(SolidStatus status) {
  switch (status) {
    case SolidStatus::kOk: return "ok";
    case SolidStatus::kDone: return "the solid stream is sound";
    case SolidStatus::kDamaged: return "the solid stream is damaged";
    case SolidStatus::kTrailingBytes: return "the solid stream ends before its recorded length (bytes follow its end)";
    case SolidStatus::kIncomplete: return "the file ends inside the solid stream";
    case SolidStatus::kNoDictionary: return "the dictionary given is smaller than the solid stream needs";
    case SolidStatus::kPastContent: return "more bytes were asked for than the solid stream holds";
    case SolidStatus::kNotStarted: return "the solid stream was not started";
    case SolidStatus::kBadCatalog: return "a message catalog in the solid stream is damaged";
  }
  return "unknown status";
}

const char* SolidReader::StatusText() const {
  // kDamaged is only set on an answer from the decoder, whose own status says more exactly what
  // went wrong.
  if (status_ == SolidStatus::kDamaged && decoder_) return LzmaStatusText(decoder_->status());
  return SolidStatusText(status_);
}

SolidStatus SolidReader::Begin(InputStream& in, const SolidStream& stream, Lzma2Decoder& decoder,
                               uint8_t* dictionary, size_t dictionaryCapacity, uint8_t* input,
                               size_t inputCapacity) {
  in_ = &in;
  decoder_ = &decoder;
  input_ = input;
  // Reads go through uint32 counts.
  inputCapacity_ = inputCapacity > (1u << 30) ? (1u << 30) : inputCapacity;
  io_ = LzmaBuffers{};
  io_.in = input;
  offset_ = stream.offset;
  packed_ = stream.packedSize;
  unpacked_ = stream.unpackedSize;
  consumed_ = produced_ = passed_ = 0;
  coded_ = stream.filter == kSolidFilterCode;
  code_.Reset(stream.codeRanges, coded_ ? stream.codeRangeCount : 0);
  decoded_ = stageAt_ = 0;
  stageOut_ = stageFinal_ = stageEnd_ = 0;
  // Clears what an earlier stream left, so a reader can be begun again; the checks below replace
  // it on failure.
  status_ = SolidStatus::kOk;
  // The catalogs' buffer is the dictionary's last bytes.
  const uint32_t catalogBytes = CatalogBytes(stream);
  catalogs_.Reset(nullptr, 0, nullptr);
  if (!stream.present || !input || inputCapacity_ == 0) return Fail(SolidStatus::kNotStarted);
  // Must come before the subtraction, which would otherwise wrap around to a huge capacity.
  if (dictionaryCapacity < catalogBytes) return Fail(SolidStatus::kNoDictionary);
  dictionaryCapacity -= catalogBytes;
  if (catalogBytes) catalogs_.Reset(stream.catalogRanges, stream.catalogRangeCount, dictionary + dictionaryCapacity);
  // The x86 filter is left to the decoder, so coded_ stays false for it and Pass treats the stream
  // as unfiltered.
  const LzmaStatus s = decoder.Init(SolidDictionaryByte(stream.dictionary), stream.filter == kSolidFilterX86,
                                    dictionary, dictionaryCapacity, stream.unpackedSize);
  if (s == LzmaStatus::kDictionaryTooSmall) return Fail(SolidStatus::kNoDictionary);
  if (s != LzmaStatus::kOk) return Fail(SolidStatus::kDamaged);
  if (!in.Seek(offset_)) return Fail(SolidStatus::kIncomplete);
  return status_;
}

// Takes in the next piece of the stream once the last one is used up; never
// reads past the stream's packed size.
bool SolidReader::Refill() {
  // With the whole packed size read this succeeds without new input, and Pump and Finish then tell
  // the decoder that no more will come.
  if (io_.inPos < io_.inSize || consumed_ == packed_) return true;
  const uint64_t left = packed_ - consumed_;
  // A packed size of 150000 with a 65536-byte buffer is read as 65536, 65536 and 18928 bytes.
  const uint32_t n = static_cast<uint32_t>(left < inputCapacity_ ? left : inputCapacity_);
  if (!in_->Read(input_, n)) {
    Fail(SolidStatus::kIncomplete);
    return false;
  }
  io_.inPos = 0;
  io_.inSize = n;
  consumed_ += n;
  return true;
}

SolidStatus SolidReader::Pump(uint8_t* out, size_t n) {
  io_.out = out;
  io_.outPos = 0;
  io_.outSize = n;
  for (;;) {
    if (!Refill()) return status_;
    const LzmaStatus s = decoder_->Decode(io_, consumed_ == packed_);
    // Tested before the decoder's answer, so a stream end reported along with the last wanted byte
    // does not count as reading past the content.
    if (n != 0 && io_.outPos == n) return status_;
    if (s == LzmaStatus::kStreamEnd) {
      // Content ended before n bytes: only a caller past the content gets
      // here, as the decoder checks the content size against the header's.
      return n == 0 ? status_ : Fail(SolidStatus::kPastContent);
    }
    if (s != LzmaStatus::kOk) return Fail(SolidStatus::kDamaged);
  }
}

// Filter 2: keeps the bytes not yet final, decodes the next piece after
// them and undoes the filter as far as the bytes allow.
SolidStatus SolidReader::FillStage() {
  // Pass calls this only when every final byte has been taken, so just the waiting bytes are kept.
  // The move may overlap itself, hence memmove.
  const size_t keep = stageEnd_ - stageFinal_;
  std::memmove(stage_, stage_ + stageFinal_, keep);
  stageAt_ += stageFinal_;
  stageOut_ = stageFinal_ = 0;
  stageEnd_ = keep;
  const uint64_t left = unpacked_ - decoded_;
  const size_t want = left < kStageBytes - keep ? static_cast<size_t>(left) : kStageBytes - keep;
  // Once all content is decoded nothing is added, and the filter only gets the waiting bytes
  // again.
  if (want != 0) {
    if (Pump(stage_ + keep, want) != SolidStatus::kOk) return status_;
    decoded_ += want;
    stageEnd_ += want;
  }
  stageFinal_ = code_.Decode(stage_, stageAt_, stageEnd_);
  // Every range ends inside the content, so at its end every byte is final.
  if (stageFinal_ == 0) return Fail(SolidStatus::kPastContent);
  return status_;
}

SolidStatus SolidReader::Read(uint8_t* out, size_t n) {
  if (status_ != SolidStatus::kOk) return status_;
  // Written as a subtraction so that a huge n cannot overflow: with 10 bytes left, 11 fails.
  if (n > unpacked_ - produced_) return Fail(SolidStatus::kPastContent);
  if (!catalogs_.active()) {
    // The result can be ignored because Pass records a failure in status_. passed_ also counts the
    // pieces delivered before it.
    Pass(out, n);
    produced_ = passed_;
    return status_;
  }
  const CatalogPass::Result r = catalogs_.Read(out, n, &SolidReader::Pull, this);
  produced_ = catalogs_.handedOut();
  if (r == CatalogPass::Result::kDamaged) return Fail(SolidStatus::kBadCatalog);
  return status_;
}

bool SolidReader::Pull(void* self, uint8_t* out, size_t n) {
  return static_cast<SolidReader*>(self)->Pass(out, n) == SolidStatus::kOk;
}

// The first loop uses up n when filter 2 is on, so the second runs only without it. The limit is
// checked against passed_, which can differ from produced_ when catalogs are active.
SolidStatus SolidReader::Pass(uint8_t* out, size_t n) {
  if (n > unpacked_ - passed_) return Fail(SolidStatus::kPastContent);
  while (coded_ && n != 0) {
    if (stageOut_ == stageFinal_ && FillStage() != SolidStatus::kOk) return status_;
    size_t piece = stageFinal_ - stageOut_;
    if (piece > n) piece = n;
    if (out) {
      std::memcpy(out, stage_ + stageOut_, piece);
      out += piece;
    }
    stageOut_ += piece;
    passed_ += piece;
    n -= piece;
  }
  while (n != 0) {
    size_t piece = n;
    uint8_t* to = out;
    // Dropped bytes go through scratch_ in pieces: 10000 become 4096, 4096 and 1808. With a real
    // buffer one Pump fills it directly.
    if (!out) {
      to = scratch_;
      if (piece > sizeof scratch_) piece = sizeof scratch_;
    }
    if (Pump(to, piece) != SolidStatus::kOk) return status_;
    passed_ += piece;
    n -= piece;
    if (out) out += piece;
  }
  return status_;
}

SolidStatus SolidReader::Finish() {
  if (status_ != SolidStatus::kOk) return status_;
  // Content the caller did not read is still decoded, so damage in it is found.
  if (Read(nullptr, static_cast<size_t>(unpacked_ - produced_)) != SolidStatus::kOk) return status_;
  for (;;) {
    if (!Refill()) return status_;
    io_.out = scratch_;
    io_.outPos = io_.outSize = 0;
    const LzmaStatus s = decoder_->Decode(io_, consumed_ == packed_);
    if (s == LzmaStatus::kStreamEnd) break;
    if (s != LzmaStatus::kOk) return Fail(SolidStatus::kDamaged);
  }
  // The first test finds bytes loaded but unused after the end marker, the second bytes not loaded
  // yet.
  if (io_.inPos != io_.inSize || consumed_ != packed_) return Fail(SolidStatus::kTrailingBytes);
  return status_ = SolidStatus::kDone;
}

}  // namespace setupkit
