// What the page painter accepts from a page picture, and what it copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ui/PageImage.h"

namespace setupkit {
namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A bitmap file: 14-byte file header, 40-byte information header, rows.
Bytes Bitmap(int32_t width, int32_t height, uint16_t bits = 24, uint32_t imageSize = UINT32_MAX) {
  const uint32_t stride = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
  const uint32_t rows = stride * static_cast<uint32_t>(height < 0 ? -height : height);
  Bytes b(54 + rows, 0x5A);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  Put32(b, 22, static_cast<uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, bits);
  Put32(b, 30, 0);
  Put32(b, 34, imageSize == UINT32_MAX ? rows : imageSize);
  for (size_t at = 38; at < 54; at += 4) Put32(b, at, 0);  // resolution, colours used, colours important
  return b;
}

bool Read(const Bytes& b, PageImageLayout* layout) {
  return ReadPageImageLayout(b.data(), static_cast<int32_t>(b.size()), layout);
}

TEST(PageImage, TypicalPicture) {
  const Bytes b = Bitmap(492, 308);
  PageImageLayout l;
  ASSERT_TRUE(Read(b, &l));
  EXPECT_EQ(l.width, 492);
  EXPECT_EQ(l.height, 308);
  EXPECT_EQ(l.pixelOffset, 54u);
  EXPECT_EQ(l.rowBytes, 1476u * 308u);
  EXPECT_EQ(l.copyBytes, l.rowBytes);
}

TEST(PageImage, SizesAndOffsetsNeverReachOutside) {
  struct Case {
    const char* name;
    Bytes picture;
    uint32_t copy;  // bytes copied from the picture
  };
  Bytes shortRows = Bitmap(10, 10);
  shortRows.resize(54 + 100);  // the rows end early: only what is there
  Bytes farOffset = Bitmap(10, 10);
  Put32(farOffset, 10, 100000);  // rows would start past the end
  Bytes hugeSize = Bitmap(10, 10, 24, 0xFFFFFFF0u);
  Case cases[] = {
      {"image size 0: a black rectangle", Bitmap(10, 10, 24, 0), 0},
      {"image size smaller than the rows", Bitmap(10, 10, 24, 40), 40},
      {"image size larger than the rows", hugeSize, 320},
      {"rows cut short", shortRows, 100},
      {"rows past the end", farOffset, 0},
  };
  for (const Case& c : cases) {
    PageImageLayout l;
    ASSERT_TRUE(Read(c.picture, &l)) << c.name;
    EXPECT_EQ(l.copyBytes, c.copy) << c.name;
    EXPECT_EQ(l.rowBytes, 320u) << c.name;
    EXPECT_LE(static_cast<uint64_t>(l.pixelOffset) + l.copyBytes, c.picture.size()) << c.name;
  }
}

TEST(PageImage, RefusesWhatCannotBeDrawn) {
  struct Case {
    const char* name;
    Bytes picture;
  };
  Bytes palette = Bitmap(10, 10, 8);
  Bytes compressed = Bitmap(10, 10);
  Put32(compressed, 30, 1);
  Bytes smallHeader = Bitmap(10, 10);
  Put32(smallHeader, 14, 12);
  Bytes planes = Bitmap(10, 10);
  Put16(planes, 26, 2);
  Bytes wide = Bitmap(1, 1, 32, 0);
  Put32(wide, 18, 0x7FFFFFFF);
  // 24 bits need no colour table, but a non-zero "colours used" field makes
  // the drawing call look for one behind the 40-byte header; the packer
  // refuses such a picture, so the painter does too.
  Bytes coloursUsed = Bitmap(10, 10);
  Put32(coloursUsed, 46, 16);
  Case cases[] = {
      {"colours used not 0", coloursUsed},
      {"empty slot", Bytes()},
      {"shorter than the headers", Bytes(53, 0)},
      {"colour table (8 bits)", palette},
      {"compressed", compressed},
      {"core header", smallHeader},
      {"two planes", planes},
      {"top-down rows", Bitmap(10, -10)},
      {"zero width", Bitmap(0, 10)},
      {"rows larger than 1 MiB", Bitmap(1024, 342, 24, 0)},
      {"width that overflows", wide},
  };
  for (const Case& c : cases) {
    PageImageLayout l;
    EXPECT_FALSE(Read(c.picture, &l)) << c.name;
  }
  PageImageLayout l;
  EXPECT_FALSE(ReadPageImageLayout(nullptr, 0, &l));
  // 1 MiB of rows exactly is still drawn.
  EXPECT_TRUE(Read(Bitmap(1024, 256, 32, 0), &l));
  EXPECT_EQ(l.rowBytes, kPageImageArea);
}

TEST(PageImage, LargerHeadersUseTheirFirstFortyBytes) {
  Bytes b = Bitmap(4, 4, 32);
  Put32(b, 14, 124);  // a V5 header, rows where the offset says
  PageImageLayout l;
  ASSERT_TRUE(Read(b, &l));
  EXPECT_EQ(l.width, 4);
}

}  // namespace
}  // namespace setupkit
