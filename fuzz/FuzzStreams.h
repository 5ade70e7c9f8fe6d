// Input helpers shared by the fuzz targets.
#pragma once

#include <algorithm>
#include <cstring>

#include "package/Format.h"
#include "package/Stream.h"

namespace setupkit {

// Presents the fuzz input as a setup executable without allocating one:
// zeros up to the package offset, then the input.
class PackageAtOffsetStream final : public InputStream {
 public:
  PackageAtOffsetStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Size() const override { return PACKAGE_OFFSET + static_cast<int64_t>(size_); }

 private:
  uint32_t DoRead(void* dst, uint32_t n) override {
    uint8_t* out = static_cast<uint8_t*>(dst);
    uint32_t done = 0;
    int64_t pos = pos_;
    while (done < n && pos < Size()) {
      if (pos < PACKAGE_OFFSET) {
        const uint32_t z = static_cast<uint32_t>(std::min<int64_t>(n - done, PACKAGE_OFFSET - pos));
        std::memset(out + done, 0, z);
        done += z;
        pos += z;
      } else {
        const uint64_t at = static_cast<uint64_t>(pos - PACKAGE_OFFSET);
        const uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(n - done, size_ - at));
        std::memcpy(out + done, data_ + at, c);
        done += c;
        pos += c;
      }
    }
    return done;
  }
  bool DoSeek(int64_t) override { return true; }

  const uint8_t* data_;
  size_t size_;
};

}  // namespace setupkit
