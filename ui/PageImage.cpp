#include "ui/PageImage.h"

namespace setupkit {

namespace {

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;

}  // namespace

bool ReadPageImageLayout(const uint8_t* image, int32_t size, PageImageLayout* layout) {
  *layout = PageImageLayout{};
  if (!image || size < static_cast<int32_t>(kFileHeader + kInfoHeader)) return false;
  const uint8_t* info = image + kFileHeader;
  // Larger (V4, V5) headers begin with the same 40 bytes; only those are used.
  const uint32_t headerSize = U32(info);
  const int32_t width = static_cast<int32_t>(U32(info + 4));
  const int32_t height = static_cast<int32_t>(U32(info + 8));
  const uint16_t planes = U16(info + 12);
  const uint16_t bits = U16(info + 14);
  const uint32_t compression = U32(info + 16);
  const uint32_t imageSize = U32(info + 20);
  if (headerSize < kInfoHeader || planes != 1) return false;
  if (bits != 16 && bits != 24 && bits != 32) return false;
  if (compression != 0) return false;
  if (width <= 0 || height <= 0) return false;

  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  const uint64_t rows = stride * static_cast<uint64_t>(height);
  if (rows > kPageImageArea) return false;

  const uint32_t offset = U32(image + 10);
  uint64_t copy = imageSize;
  if (copy > rows) copy = rows;
  const uint32_t total = static_cast<uint32_t>(size);
  if (offset >= total) {
    copy = 0;
  } else if (copy > total - offset) {
    copy = total - offset;
  }
  layout->width = width;
  layout->height = height;
  layout->pixelOffset = copy ? offset : 0;  // nothing to copy: point at nothing outside
  layout->copyBytes = static_cast<uint32_t>(copy);
  layout->rowBytes = static_cast<uint32_t>(rows);
  return true;
}

}  // namespace setupkit
