#include "tools/pack/ProgramRole.h"

#include <cstring>
#include <vector>

#include "package/Stream.h"
#include "res/role.h"

namespace setupkit {

namespace {

constexpr uint32_t kResourceDirectory = 2;  // index in the data directories
constexpr uint32_t kRcData = 10;            // RT_RCDATA

struct Section {
  uint32_t rva, virtualSize, rawPtr, rawSize;
};

class Image {
 public:
  explicit Image(const Bytes& b) : b_(b) {}

  bool Headers() {
    if (b_.size() < 0x40 || b_[0] != 'M' || b_[1] != 'Z') return false;
    const uint32_t pe = LoadU32(&b_[0x3C]);
    if (!Has(pe, 24) || std::memcmp(&b_[pe], "PE\0\0", 4) != 0) return false;
    const uint32_t sections = LoadU16(&b_[pe + 6]);
    const uint32_t optSize = LoadU16(&b_[pe + 20]);
    const uint32_t opt = pe + 24;
    if (!Has(opt, optSize) || optSize < 2) return false;
    const uint16_t magic = LoadU16(&b_[opt]);
    const uint32_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (!dirs || optSize < dirs + (kResourceDirectory + 1) * 8) return false;
    if (LoadU32(&b_[opt + dirs - 4]) <= kResourceDirectory) return false;
    resourceRva_ = LoadU32(&b_[opt + dirs + kResourceDirectory * 8]);
    const uint32_t table = opt + optSize;
    if (!Has(table, sections * 40)) return false;
    for (uint32_t s = 0; s < sections; ++s) {
      const uint8_t* p = &b_[table + s * 40];
      sections_.push_back({LoadU32(p + 12), LoadU32(p + 8), LoadU32(p + 20), LoadU32(p + 16)});
    }
    return resourceRva_ != 0;
  }

  // File offset of `n` bytes at an RVA, or false when they are not all in
  // the file.
  bool At(uint32_t rva, uint32_t n, uint32_t& offset) const {
    for (const Section& s : sections_) {
      const uint32_t size = s.rawSize;
      if (rva >= s.rva && rva - s.rva < size && n <= size - (rva - s.rva)) {
        offset = s.rawPtr + (rva - s.rva);
        return Has(offset, n);
      }
    }
    return false;
  }

  // The entry of a resource directory (at `dir`, relative to the resource
  // section) whose numeric id is `id` (or the first one when id is 0);
  // returns its offset field, or 0.
  uint32_t Entry(uint32_t dir, uint32_t id) const {
    uint32_t off;
    if (!At(resourceRva_ + dir, 16, off)) return 0;
    const uint32_t named = LoadU16(&b_[off + 12]);
    const uint32_t ids = LoadU16(&b_[off + 14]);
    for (uint32_t i = 0; i < named + ids && i < 4096; ++i) {
      uint32_t e;
      if (!At(resourceRva_ + dir + 16 + i * 8, 8, e)) return 0;
      const uint32_t name = LoadU32(&b_[e]);
      if (id == 0 || (!(name & 0x80000000u) && name == id)) return LoadU32(&b_[e + 4]);
    }
    return 0;
  }

  // The bytes of the resource type/id (first language).
  bool Resource(uint32_t type, uint32_t id, uint32_t& offset, uint32_t& size) const {
    const uint32_t byType = Entry(0, type);
    if (!(byType & 0x80000000u)) return false;
    const uint32_t byId = Entry(byType & 0x7FFFFFFFu, id);
    if (!(byId & 0x80000000u)) return false;
    const uint32_t lang = Entry(byId & 0x7FFFFFFFu, 0);
    if (!lang || (lang & 0x80000000u)) return false;
    uint32_t data;
    if (!At(resourceRva_ + lang, 16, data)) return false;
    size = LoadU32(&b_[data + 4]);
    return At(LoadU32(&b_[data]), size, offset);
  }

  const Bytes& bytes() const { return b_; }

 private:
  bool Has(uint64_t offset, uint64_t n) const { return offset <= b_.size() && n <= b_.size() - offset; }

  const Bytes& b_;
  uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

bool StartsWith(const Bytes& b, uint32_t offset, uint32_t size, const char* text) {
  const size_t n = std::strlen(text);
  return size >= n && std::memcmp(&b[offset], text, n) == 0;
}

}  // namespace

ProgramRole FindProgramRole(const Bytes& bytes) {
  Image image(bytes);
  uint32_t offset = 0, size = 0;
  if (!image.Headers() || !image.Resource(kRcData, IDR_SETUPKIT_ROLE, offset, size)) return ProgramRole::kNone;
  if (StartsWith(bytes, offset, size, SETUPKIT_ROLE_SETUP)) return ProgramRole::kSetup;
  if (StartsWith(bytes, offset, size, SETUPKIT_ROLE_UNINSTALLER)) return ProgramRole::kUninstaller;
  return ProgramRole::kNone;
}

std::string DescribeRole(ProgramRole role) {
  switch (role) {
    case ProgramRole::kSetup:
      return "the setup program";
    case ProgramRole::kUninstaller:
      return "the uninstaller";
    case ProgramRole::kNone:
      break;
  }
  return "a Windows program without the role marker of this project's programs";
}

}  // namespace setupkit
