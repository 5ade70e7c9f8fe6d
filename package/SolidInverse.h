// The solid form's filter inverses as one step that the decoded content
// passes through in content order, whatever decoded it and in whatever
// pieces: the setup program's segment windows hand their bytes through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/BranchX86.h"
#include "package/CodeFilter.h"
#include "package/Format.h"

namespace setupkit {

// The filter inverses (the x86 branch filter's, the x86-64 operand
// filter's): raw bytes go into the stage after the few still waiting for
// what follows them, and come out final.
class SolidInverse {
 public:
  void Reset(const SolidStream& stream, uint8_t* stage, size_t capacity);
  bool active() const { return x86_ || coded_; }
  // Where the next raw bytes go, and how many fit.
  uint8_t* Room(size_t* n);
  // n raw bytes were put in the room; ends: they are the content's last.
  void Filled(size_t n, bool ends);
  // The final bytes waiting, and how many of them were taken.
  const uint8_t* Final(size_t* n) const {
    *n = final_ - out_;
    return stage_ + out_;
  }
  void Taken(size_t n) { out_ += n; }

 private:
  bool x86_ = false, coded_ = false;
  BranchX86 branch_;
  CodeFilter code_;
  uint8_t* stage_ = nullptr;
  size_t capacity_ = 0;
  uint64_t at_ = 0;  // content offset of stage_[0]
  size_t out_ = 0, final_ = 0, end_ = 0;
};

}  // namespace setupkit
