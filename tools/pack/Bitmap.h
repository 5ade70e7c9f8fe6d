// What a page picture must be for the setup program to draw it: the pages
// hand the 40-byte information header alone to the system's drawing call and
// copy at most 1 MiB of pixel rows, so anything else would be drawn wrongly.
#pragma once

#include <cstdint>
#include <string>

#include "package/Writer.h"

namespace setupkit {

struct PictureInfo {
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerPixel = 0;
};

// Checks a bitmap file. Returns an empty string when the pages can draw it,
// else the reason they cannot, as a sentence fragment ("is compressed ...").
std::string CheckPagePicture(const Bytes& file, PictureInfo* info = nullptr);

}  // namespace setupkit
