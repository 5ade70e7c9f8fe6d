#include "package/SolidInverse.h"

#include "package/Solid.h"

namespace setupkit {

void SolidInverse::Reset(const SolidStream& stream, uint8_t* stage, size_t capacity) {
  x86_ = stream.filter == kSolidFilterX86;
  coded_ = stream.filter == kSolidFilterCode;
  branch_.Reset();
  code_.Reset(stream.codeRanges, coded_ ? stream.codeRangeCount : 0);
  stage_ = stage;
  capacity_ = capacity;
  at_ = 0;
  out_ = final_ = end_ = 0;
}

uint8_t* SolidInverse::Room(size_t* n) {
  if (out_ == final_ && final_ != 0) {
    // Everything final was taken: the bytes still waiting move to the front.
    const size_t keep = end_ - final_;
    for (size_t i = 0; i < keep; ++i) stage_[i] = stage_[final_ + i];
    at_ += final_;
    out_ = final_ = 0;
    end_ = keep;
  }
  *n = capacity_ - end_;
  return stage_ + end_;
}

void SolidInverse::Filled(size_t n, bool ends) {
  end_ += n;
  const size_t from = final_;
  if (x86_) {
    // The branch filter goes on from the bytes it left; they lie at final_.
    final_ += branch_.Decode(stage_ + from, end_ - from);
  } else {
    final_ = from + code_.Decode(stage_ + from, at_ + from, end_ - from);
  }
  // At the content's end the last few bytes are final as they are.
  if (ends) final_ = end_;
}

}  // namespace setupkit
