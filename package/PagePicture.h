// What a page picture must be for the setup program to draw it. The pages
// hand the 40-byte information header alone to the system's drawing call (a
// colour table or masks behind it would not be passed, and the call would
// read past the header) and copy at most 1 MiB of pixel rows. The packer
// refuses a picture that fails these checks; the setup program does not draw
// one. Pure, so both share it and it is tested natively.
#pragma once

#include <cstdint>

namespace setupkit {

// File header (14 bytes) and information header (40 bytes).
constexpr uint32_t kPictureHeaders = 54;
// The pixel rows of a page picture must fit this working area.
constexpr uint32_t kPictureRowArea = 1048576;

enum class PictureFault {
  kNone,
  kShort,          // fewer bytes than the two headers
  kHeaderSize,     // an information header shorter than 40 bytes
  kBitsPerPixel,   // not 16, 24 or 32 bits per pixel (those need a colour table)
  kCompressed,     // compressed or bit-field pixels
  kPlanes,         // not one colour plane
  kColourTable,    // "colours used" is not 0: a colour table the call would look for
  kWidth,          // width 0 or less
  kHeight,         // height 0 or less (top-down rows)
  kRowsTooLarge,   // more pixel-row bytes than the working area holds
};

// The header fields of a bitmap file, as stored.
struct PictureHeader {
  uint32_t fileSize = 0;
  uint32_t pixelOffset = 0;
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  uint32_t coloursUsed = 0;
  uint64_t rowBytes = 0;  // stride x height; set once width, height and bits are sound
};

// Reads the headers of a bitmap file of `size` bytes (null or short gives
// kShort) into `header` and checks them, in the order of the faults above.
PictureFault CheckPictureHeader(const uint8_t* file, uint64_t size, PictureHeader* header);

}  // namespace setupkit
