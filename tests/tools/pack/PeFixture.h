// A small Windows program laid out as the linker lays out the setup program:
// code, then the resources (the role marker alone, a directory made by hand),
// then the base relocations, one block fixing up a word of the code; and a
// small icon file. For the tests of the setup file's properties.
#pragma once

#include <cstring>
#include <string>

#include "package/Stream.h"
#include "package/Writer.h"

namespace setupkit::test {

struct SmallProgramLayout {
  uint32_t checksum = 1;           // 0: the build wrote none
  uint32_t symbols = 0;            // PointerToSymbolTable
  uint32_t certificate = 0;        // the security directory's offset
  uint32_t relocationPage = 0x1000;  // the page the one block fixes up
  bool dataAfterResources = false;   // a data section instead of .reloc behind them
};

inline Bytes SmallProgram(const SmallProgramLayout& l = {}, const std::string& role = "setupkit role: setup program") {
  Bytes b(0x800, 0);
  b[0] = 'M';
  b[1] = 'Z';
  StoreU32(&b[0x3C], 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  StoreU16(&b[0x44], 0x14C);
  StoreU16(&b[0x46], 3);
  StoreU32(&b[0x44 + 8], l.symbols);
  StoreU16(&b[0x54], 224);
  const uint32_t opt = 0x58;
  StoreU16(&b[opt], 0x10B);
  StoreU32(&b[opt + 8], 0x400);      // initialised data: the resources and the relocations
  StoreU32(&b[opt + 28], 0x400000);  // image base
  StoreU32(&b[opt + 32], 0x1000);
  StoreU32(&b[opt + 36], 0x200);
  StoreU32(&b[opt + 56], 0x4000);  // size of image
  StoreU32(&b[opt + 60], 0x200);   // size of headers
  StoreU32(&b[opt + 64], l.checksum);
  StoreU32(&b[opt + 92], 16);
  StoreU32(&b[opt + 96 + 2 * 8], 0x2000);
  StoreU32(&b[opt + 96 + 2 * 8 + 4], 0x100);
  StoreU32(&b[opt + 96 + 4 * 8], l.certificate);
  StoreU32(&b[opt + 96 + 4 * 8 + 4], l.certificate ? 8 : 0);
  StoreU32(&b[opt + 96 + 5 * 8], 0x3000);
  StoreU32(&b[opt + 96 + 5 * 8 + 4], 12);
  const struct {
    const char* name;
    uint32_t va, raw, flags;
  } sections[3] = {{".text", 0x1000, 0x200, 0x60000020},
                   {".rsrc", 0x2000, 0x400, 0xC0000040},
                   {l.dataAfterResources ? ".data" : ".reloc", 0x3000, 0x600, 0x42000040}};
  for (int i = 0; i < 3; ++i) {
    uint8_t* s = &b[opt + 224 + i * 40];
    std::memcpy(s, sections[i].name, std::strlen(sections[i].name));
    StoreU32(s + 8, 0x100);
    StoreU32(s + 12, sections[i].va);
    StoreU32(s + 16, 0x200);
    StoreU32(s + 20, sections[i].raw);
    StoreU32(s + 36, sections[i].flags);
  }
  for (uint32_t i = 0x200; i < 0x400; ++i) b[i] = static_cast<uint8_t>(0x90 + i % 7);  // code
  // RT_RCDATA (10) -> 4201 -> 0x804 -> the marker.
  uint8_t* r = &b[0x400];
  const uint32_t dirs[3][2] = {{10, 0x80000018}, {4201, 0x80000030}, {0x804, 0x48}};
  for (int level = 0; level < 3; ++level) {
    StoreU16(r + level * 0x18 + 14, 1);
    StoreU32(r + level * 0x18 + 16, dirs[level][0]);
    StoreU32(r + level * 0x18 + 20, dirs[level][1]);
  }
  StoreU32(r + 0x48, 0x2000 + 0x58);
  StoreU32(r + 0x4C, static_cast<uint32_t>(role.size()));
  std::memcpy(r + 0x58, role.data(), role.size());
  // One relocation block: a 32-bit fixup at the page's byte 0x10.
  StoreU32(&b[0x600], l.relocationPage);
  StoreU32(&b[0x604], 12);
  StoreU16(&b[0x608], 0x3010);
  return b;
}

// An icon file of square 32-bit bitmap images of the given sizes (a PNG
// header for a size of 256), each filled with `fill`.
inline Bytes SmallIcon(std::initializer_list<uint32_t> sizes, uint8_t fill = 0x5A) {
  Bytes out, body;
  const uint32_t count = static_cast<uint32_t>(sizes.size());
  const auto u16 = [](Bytes& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
  };
  u16(out, 0);
  u16(out, 1);
  u16(out, static_cast<uint16_t>(count));
  for (uint32_t size : sizes) {
    Bytes image;
    if (size == 256) {
      const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                             0, 0, 1, 0, 0, 0, 1, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0};
      image.assign(png, png + sizeof png);
    } else {
      image.resize(40 + size * size * 4 + (size + 31) / 32 * 4 * size, fill);
      StoreU32(&image[0], 40);
      StoreU32(&image[4], size);
      StoreU32(&image[8], 2 * size);
      StoreU16(&image[12], 1);
      StoreU16(&image[14], 32);
      StoreU32(&image[16], 0);
      StoreU32(&image[32], 0);
    }
    out.push_back(static_cast<uint8_t>(size == 256 ? 0 : size));
    out.push_back(static_cast<uint8_t>(size == 256 ? 0 : size));
    out.push_back(0);
    out.push_back(0);
    u16(out, 1);
    u16(out, 32);
    AppendU32(out, static_cast<uint32_t>(image.size()));
    AppendU32(out, 6 + 16 * count + static_cast<uint32_t>(body.size()));
    body.insert(body.end(), image.begin(), image.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace setupkit::test
