// The loader's reading primitives: counted strings, counts and page streams
// read with their limits, and the first problem kept as the verdict.
//
// Internal to package/: the section readers in Loader.cpp are written over
// these, so that every refusal is worded and classed in one place.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "package/Format.h"

namespace setupkit {

class BlockDecoder;
class InputStream;

namespace load {

constexpr int64_t kMaxOffset = 0x7FFFFFFF;  // positions are kept as int32

// A work area of the loader that grows to the largest request and lives for
// one load.
class WorkArea {
 public:
  WorkArea() = default;
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ~WorkArea();

  // At least n bytes, or nullptr when memory ran out. What was there before
  // is not kept.
  uint8_t* Get(uint32_t n);

 private:
  uint8_t* p_ = nullptr;
  uint32_t capacity_ = 0;
};

// Reads from the package stream until the first problem; after it every read
// fails, so a section reader may go on calling without checking each step.
class Reader {
 public:
  Reader(InputStream& in, LoadVerdict* verdict) : in_(in), verdict_(verdict) {}
  // A reader over a section decoded into memory (`area`, "the file records"):
  // its end coming early is damage to the package, named after the area.
  Reader(InputStream& in, LoadVerdict* verdict, const char* area) : in_(in), verdict_(verdict), area_(area) {}

  bool ok() const { return ok_; }

  // Refuses the package as damaged, or as `fault` with RefuseAs.
  bool Refuse(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool RefuseAs(LoadFault fault, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // Called after reads: a failed stream means the package ended early.
  bool Check(const char* what);

  bool U32(uint32_t& v, const char* what);
  bool String(char* field, uint32_t capacity, const char* what);

  // Reads a count and refuses one above `max` as "`what` N exceeds MAX".
  bool Count(uint32_t& v, int max, const char* what);

  // Reads a page stream of at most `capacity` bytes into `buffer`; `data`
  // and `length` then hold it.
  bool PageStream(WorkArea& buffer, uint32_t capacity, const uint8_t*& data, uint32_t& length, const char* what,
                  int slot);

  // Judges what the decoder made of a page stream: damage, or more than `limit`.
  bool Unpacked(BlockDecoder& decoder, int32_t size, const char* what, int slot, uint32_t limit);

  InputStream& in() { return in_; }
  LoadVerdict* verdict() const { return verdict_; }

  // Takes on the refusal of a reader over part of this package (a section
  // decoded into memory), keeping its verdict.
  void Adopt(const Reader& inner);

 private:
  void Note(LoadFault fault, const char* fmt, va_list ap);

  InputStream& in_;
  LoadVerdict* verdict_;
  const char* area_ = nullptr;
  bool ok_ = true;
};

// The unpacked size of a packed stream held in memory, from its block
// headers alone; -1 when they do not frame the stream exactly.
int64_t UnpackedSize(const uint8_t* src, uint32_t length);

}  // namespace load
}  // namespace setupkit
