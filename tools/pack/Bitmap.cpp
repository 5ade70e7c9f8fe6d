#include "tools/pack/Bitmap.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "package/Format.h"
#include "package/Stream.h"

namespace setupkit {

namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace

std::string CheckPagePicture(const Bytes& b, PictureInfo* info) {
  const uint64_t size = b.size();
  if (size < kFileHeader + kInfoHeader)
    return Format("is %" PRIu64 " bytes long; a bitmap file needs at least its 54 header bytes", size);
  if (b[0] != 'B' || b[1] != 'M') return "is not a bitmap file (it does not start with \"BM\")";
  if (size > kImageArea)
    return Format("is %" PRIu64 " bytes long; a page picture may have at most %u", size, kImageArea);
  const uint32_t fileSize = LoadU32(&b[2]);
  const uint32_t pixelOffset = LoadU32(&b[10]);
  const uint32_t headerSize = LoadU32(&b[14]);
  const int32_t width = static_cast<int32_t>(LoadU32(&b[18]));
  const int32_t height = static_cast<int32_t>(LoadU32(&b[22]));
  const uint16_t planes = LoadU16(&b[26]);
  const uint16_t bpp = LoadU16(&b[28]);
  const uint32_t compression = LoadU32(&b[30]);
  const uint32_t imageSize = LoadU32(&b[34]);
  const uint32_t coloursUsed = LoadU32(&b[46]);
  if (info) *info = {width, height, bpp};

  if (headerSize != kInfoHeader)
    return Format(
        "has a %u-byte information header; the pages draw only the 40-byte kind (save it as a "
        "Windows 3 bitmap, e.g. ImageMagick's BMP3:)",
        headerSize);
  if (bpp != 16 && bpp != 24 && bpp != 32)
    return Format("has %u bits per pixel; the pages draw only 16, 24 or 32 bits per pixel (no colour table)", bpp);
  if (compression != 0)
    return Format("is compressed (compression %u); the pages draw only uncompressed pixels", compression);
  if (planes != 1) return Format("has %u colour planes; a bitmap has 1", planes);
  if (coloursUsed != 0)
    return Format("declares a colour table of %u entries; the pages draw the pixels without it", coloursUsed);
  if (width <= 0) return Format("has width %d; it must be positive", width);
  if (height <= 0)
    return Format(
        "has height %d: its rows are stored top-down; the pages draw only bottom-up rows "
        "(positive height)",
        height);
  const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
  const uint64_t rows = stride * static_cast<uint64_t>(height);
  if (imageSize == 0)
    return Format(
        "leaves its image-size field 0; the pages copy exactly that many pixel bytes, so it must "
        "hold %" PRIu64,
        rows);
  if (imageSize != rows)
    return Format("says its pixel rows are %u bytes, but %d x %d pixels at %u bits take %" PRIu64, imageSize, width,
                  height, bpp, rows);
  if (rows > kImageArea)
    return Format("has %" PRIu64 " bytes of pixel rows; the pages draw at most %u", rows, kImageArea);
  if (pixelOffset < kFileHeader + kInfoHeader)
    return Format("puts its pixel rows at byte %u, inside its own headers", pixelOffset);
  if (pixelOffset > size || size - pixelOffset < rows)
    return Format("is cut short: its pixel rows would run from byte %u to %" PRIu64 ", but the file has %" PRIu64
                  " bytes",
                  pixelOffset, pixelOffset + rows, size);
  if (fileSize != size)
    return Format("says in its header that it is %u bytes long, but the file has %" PRIu64, fileSize, size);
  return {};
}

}  // namespace setupkit
