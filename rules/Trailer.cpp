#include "rules/Trailer.h"

#include <cstring>

#include "package/PeImage.h"

namespace setupkit {
namespace {

// A cursor over the trailer bytes; every read checks what is left first.
class Cursor {
 public:
  Cursor(const uint8_t* data, uint64_t size) : p_(data), left_(size) {}

  bool U32(uint32_t& v) {
    if (left_ < 4) return false;
    v = static_cast<uint32_t>(p_[0]) | (static_cast<uint32_t>(p_[1]) << 8) |
        (static_cast<uint32_t>(p_[2]) << 16) | (static_cast<uint32_t>(p_[3]) << 24);
    p_ += 4;
    left_ -= 4;
    return true;
  }

  // A counted string into a kTrailerField field.
  TrailerStatus String(char* field) {
    uint32_t n;
    if (!U32(n)) return TrailerStatus::kTruncated;
    if (n >= kTrailerField) return TrailerStatus::kBadString;
    if (left_ < n) return TrailerStatus::kTruncated;
    // A zero byte would silently cut the path to a different one.
    for (uint32_t i = 0; i < n; ++i) {
      if (p_[i] == 0) return TrailerStatus::kBadString;
    }
    std::memcpy(field, p_, n);
    field[n] = 0;
    p_ += n;
    left_ -= n;
    return TrailerStatus::kOk;
  }

  uint64_t left() const { return left_; }

 private:
  const uint8_t* p_;
  uint64_t left_;
};

TrailerStatus Parse(const uint8_t* data, uint64_t size, TrailerFields& out) {
  if (size == 0) return TrailerStatus::kMissing;
  Cursor in(data, size);
  TrailerStatus s;
  if ((s = in.String(out.productName)) != TrailerStatus::kOk) return s;
  if ((s = in.String(out.version)) != TrailerStatus::kOk) return s;
  uint32_t count;
  if (!in.U32(count)) return TrailerStatus::kTruncated;
  // The count is stored as the installer's signed shortcut count, where 0 or
  // less means none.
  const int32_t links = static_cast<int32_t>(count);
  if (links > kTrailerMaxLinks) return TrailerStatus::kBadLinkCount;
  out.linkCount = links > 0 ? links : 0;
  for (int32_t i = 0; i < out.linkCount; ++i) {
    if ((s = in.String(out.links[i])) != TrailerStatus::kOk) return s;
  }
  if ((s = in.String(out.programGroup)) != TrailerStatus::kOk) return s;
  if (in.left() != 0) return TrailerStatus::kExtraBytes;
  return TrailerStatus::kOk;
}

}  // namespace

TrailerStatus ParseUninstallTrailer(const uint8_t* data, uint64_t size, TrailerFields& out) {
  std::memset(&out, 0, sizeof out);
  const TrailerStatus s = Parse(data, size, out);
  if (s != TrailerStatus::kOk) std::memset(&out, 0, sizeof out);
  return s;
}

bool FindTrailerStart(const uint8_t* file, uint64_t size, uint64_t& start) {
  PeLayout layout;
  if (!ParsePeLayout(file, size, layout)) return false;
  uint64_t end = layout.imageEnd;
  // A signature is appended behind the sections and still belongs to the
  // program image; only accept one that lies within the file.
  if (layout.certSize && layout.certOffset >= end) {
    const uint64_t certEnd = static_cast<uint64_t>(layout.certOffset) + layout.certSize;
    if (certEnd <= size) end = certEnd;
  }
  if (end > size) return false;
  start = end;
  return true;
}

TrailerStatus ReadUninstallTrailer(const uint8_t* file, uint64_t size, TrailerFields& out) {
  uint64_t start;
  if (!FindTrailerStart(file, size, start)) {
    std::memset(&out, 0, sizeof out);
    return TrailerStatus::kNotExecutable;
  }
  return ParseUninstallTrailer(file + start, size - start, out);
}

}  // namespace setupkit
