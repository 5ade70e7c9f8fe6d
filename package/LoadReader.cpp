/*
 * Reads strings, counts and page streams from a package and turns the first problem into a
 * verdict. Each read goes to the stream first and then through Check, which words a failed stream
 * as a refusal. Refusals end in Note, which clears ok_ and fails the stream, so later reads do
 * nothing and the first reason stays.
 */
#include "package/LoadReader.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "package/BlockDecoder.h"
#include "package/Stream.h"

namespace setupkit {
namespace load {

WorkArea::~WorkArea() { std::free(p_); }

uint8_t* WorkArea::Get(uint32_t n) {
  // A request for 0 bytes still gets a block, so nullptr can only mean that memory ran out.
  if (!n) n = 1;
  if (n > capacity_) {
    // Freed first, so the old and the new block are never held together.
    std::free(p_);
    p_ = static_cast<uint8_t*>(std::malloc(n));
    capacity_ = p_ ? n : 0;
  }
  return p_;
}

bool Reader::Refuse(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Note(LoadFault::kDamaged, fmt, ap);
  va_end(ap);
  return false;
}

bool Reader::RefuseAs(LoadFault fault, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Note(fault, fmt, ap);
  va_end(ap);
  return false;
}

bool Reader::Check(const char* what) {
  if (!ok_) return false;
  if (in_.Failed()) {
    if (area_) return Refuse("%s end at byte %" PRId64 " inside %s", area_, in_.Size(), what);
    const int64_t size = in_.Size();
    return RefuseAs(LoadFault::kIncomplete, "package ends at byte %" PRId64 " inside %s",
                    size >= 0 ? size : in_.Tell(), what);
  }
  return true;
}

bool Reader::U32(uint32_t& v, const char* what) {
  if (!ok_) return false;
  in_.ReadU32(v);
  return Check(what);
}

bool Reader::String(char* field, uint32_t capacity, const char* what) {
  if (!ok_) return false;
  const int64_t at = in_.Tell();
  uint32_t n = 0;
  // False means either a failed stream or a string that does not fit; Check tells them apart. With
  // capacity 64 the longest string is 63 bytes, as the terminator needs one.
  if (ReadCountedString(field, capacity, in_, &n)) return true;
  if (!Check(what)) return false;
  return Refuse("%s is %u bytes long, more than %u (at byte %" PRId64 ")", what, n, capacity - 1, at);
}

bool Reader::Count(uint32_t& v, int max, const char* what) {
  if (U32(v, what) && v > static_cast<uint32_t>(max)) Refuse("%s %u exceeds %d", what, v, max);
  return ok_;
}

bool Reader::PageStream(WorkArea& buffer, uint32_t capacity, const uint8_t*& data, uint32_t& length,
                        const char* what, int slot) {
  char ctx[64];
  std::snprintf(ctx, sizeof ctx, "%s %d", what, slot);
  if (!U32(length, ctx)) return false;
  if (length > capacity) return Refuse("%s %d is packed into %u bytes, more than %u", what, slot, length, capacity);
  // A stream that runs past the end of the file reserves nothing.
  const int64_t size = in_.Size();
  // Failing the stream here lets Check word this like any other early end.
  if (size >= 0 && static_cast<int64_t>(length) > size - in_.Tell()) {
    in_.Fail();
    return Check(ctx);
  }
  uint8_t* at = buffer.Get(length);
  if (!at) return RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
  in_.Read(at, length);
  data = at;
  return Check(ctx);
}

bool Reader::Unpacked(BlockDecoder& decoder, int32_t size, const char* what, int slot, uint32_t limit) {
  if (size < 0) {
    if (decoder.status() == DecodeStatus::kCapacityExceeded)
      return Refuse("%s %d is larger than %u bytes", what, slot, limit);
    return Refuse("%s %d is damaged: %s (block at stream byte %u)", what, slot, DecodeStatusText(decoder.status()),
                  decoder.errorOffset());
  }
  // The decoder's capacity may be larger than the limit, so a stream that decoded well can still
  // be refused.
  if (static_cast<uint32_t>(size) > limit) return Refuse("%s %d is %d bytes, more than %u", what, slot, size, limit);
  return true;
}

void Reader::Adopt(const Reader& inner) {
  // The inner reader has already written the shared verdict; going through Note would overwrite
  // its reason.
  if (ok_ && !inner.ok_) {
    ok_ = false;
    in_.Fail();
  }
}

void Reader::Note(LoadFault fault, const char* fmt, va_list ap) {
  if (!ok_) return;
  ok_ = false;
  in_.Fail();
  if (verdict_) {
    verdict_->ok = false;
    verdict_->fault = fault;
    std::vsnprintf(verdict_->reason, sizeof verdict_->reason, fmt, ap);
  }
}

int64_t UnpackedSize(const uint8_t* src, uint32_t length) {
  int64_t total = 0;
  uint32_t at = 0;
  while (at < length) {
    if (length - at < kBlockHeaderSize) return -1;
    const uint16_t raw = LoadU16(src + at);
    const uint16_t packed = LoadU16(src + at + 2);
    // Equal sizes mean a stored block, and raw 0 stands for kMaxBlockSize. Raw 100 with packed 60
    // skips 60 data bytes and adds 100; 0 and 0 skips and adds kMaxBlockSize.
    const uint32_t data = raw == packed ? (raw ? raw : kMaxBlockSize) : packed;
    if (data > length - at - kBlockHeaderSize) return -1;
    total += raw ? raw : kMaxBlockSize;
    at += kBlockHeaderSize + data;
  }
  return total;
}

}  // namespace load
}  // namespace setupkit
