// A Windows program's resources read as a list and written back as a new
// resource section: how the packer gives the setup program the publisher's
// icon and version block. The program's image is rebuilt around the new
// section (its headers, section table, sizes and checksum field), with
// everything else as the build left it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/Writer.h"

namespace setupkit {

constexpr uint32_t kPeIcon = 3, kPeGroupIcon = 14, kPeVersion = 16;

// A resource's type or name: a number, or a text (UTF-16).
struct ResourceKey {
  bool isId = true;
  uint32_t id = 0;
  std::u16string name;
  bool operator==(const ResourceKey& o) const { return isId == o.isId && id == o.id && name == o.name; }
};

struct Resource {
  ResourceKey type, name;
  uint32_t language = 0;
  uint32_t codePage = 0;
  Bytes data;
};

// Every resource of the image, in the order of its resource directory.
// False, with why, when the image has no resource section this can rebuild.
bool ReadResources(const Bytes& image, std::vector<Resource>& out, std::string& why);

// The image with its resource section replaced by one holding `resources`:
// the sections behind it (the base relocations) moved up, the headers and
// sizes updated, the checksum recomputed when the build had set one. False,
// with why, when the image's layout does not allow it (a section after the
// resources that something else points into, a symbol table, a signature).
bool ReplaceResources(const Bytes& image, const std::vector<Resource>& resources, Bytes& out, std::string& why);

// The image's checksum as the linker computes it (the optional header's
// CheckSum field taken as zero).
uint32_t PeChecksum(const Bytes& image);

}  // namespace setupkit
