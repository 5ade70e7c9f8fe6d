/*
 * Copies the fields of a bitmap's two headers out of the raw bytes, then returns the first fault
 * found. The caller's copy is filled before the checks, so a refused picture's values can still be
 * reported.
 */
#include "package/PagePicture.h"

#include "package/Stream.h"

namespace setupkit {

namespace {

constexpr uint32_t kInfoHeader = 40;

}  // namespace

PictureFault CheckPictureHeader(const uint8_t* file, uint64_t size, PictureHeader* header) {
  PictureHeader h;
  if (header) *header = h;
  if (!file || size < kPictureHeaders) return PictureFault::kShort;
  h.fileSize = LoadU32(file + 2);
  h.pixelOffset = LoadU32(file + 10);
  h.headerSize = LoadU32(file + 14);
  h.width = static_cast<int32_t>(LoadU32(file + 18));
  h.height = static_cast<int32_t>(LoadU32(file + 22));
  h.planes = LoadU16(file + 26);
  h.bitsPerPixel = LoadU16(file + 28);
  h.compression = LoadU32(file + 30);
  h.imageSize = LoadU32(file + 34);
  h.coloursUsed = LoadU32(file + 46);
  if (header) *header = h;

  if (h.headerSize < kInfoHeader) return PictureFault::kHeaderSize;
  if (h.bitsPerPixel != 16 && h.bitsPerPixel != 24 && h.bitsPerPixel != 32) return PictureFault::kBitsPerPixel;
  if (h.compression != 0) return PictureFault::kCompressed;
  if (h.planes != 1) return PictureFault::kPlanes;
  if (h.coloursUsed != 0) return PictureFault::kColourTable;
  if (h.width <= 0) return PictureFault::kWidth;
  if (h.height <= 0) return PictureFault::kHeight;
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 *
  // 4 gives 16 bytes. In 64 bits even the largest width and height do not overflow.
  const uint64_t stride = (static_cast<uint64_t>(h.width) * h.bitsPerPixel + 31) / 32 * 4;
  h.rowBytes = stride * static_cast<uint64_t>(h.height);
  if (header) *header = h;
  if (h.rowBytes > kPictureRowArea) return PictureFault::kRowsTooLarge;
  return PictureFault::kNone;
}

}  // namespace setupkit
