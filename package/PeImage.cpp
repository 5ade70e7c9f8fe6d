/*
 * Reads two things out of a PE executable: where its image and certificate table lie, and where a
 * given resource's bytes are. ParsePeLayout needs only the leading headers, while FindPeResource
 * needs the whole file and goes through ResourceImage. That class first checks the headers, then
 * turns RVAs into file offsets by way of the section table, and the resource tree is walked on top
 * of that.
 */
#include "package/PeImage.h"

#include "package/Stream.h"

namespace setupkit {

bool ParsePeLayout(const uint8_t* data, uint64_t size, PeLayout& layout) {
  layout = PeLayout{};
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return false;
  const uint32_t pe = LoadU32(data + 0x3C);
  // Comparing pe with size first keeps the unsigned subtraction from wrapping; 24 bytes cover the
  // signature and the COFF header.
  if (pe > size || size - pe < 24) return false;
  if (data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] || data[pe + 3]) return false;
  const uint8_t* coff = data + pe + 4;
  const uint32_t sections = LoadU16(coff + 2);
  const uint32_t optSize = LoadU16(coff + 16);
  const uint64_t optStart = pe + 24;
  if (optStart + optSize > size || optSize < 2) return false;
  const uint8_t* opt = data + optStart;
  const uint16_t magic = LoadU16(opt);
  uint32_t dirBase;  // offset of the data directories inside the optional header
  if (magic == 0x10B) {
    dirBase = 96;
  } else if (magic == 0x20B) {
    dirBase = 112;
  } else {
    return false;
  }
  if (optSize < dirBase) return false;
  const uint32_t headersSize = optSize >= 64 ? LoadU32(opt + 60) : 0;
  const uint32_t dirCount = LoadU32(opt + dirBase - 4);
  // Directory 4 is the certificate table; its "address" is a file offset.
  if (dirCount > 4 && dirBase + 5 * 8 <= optSize) {
    layout.certOffset = LoadU32(opt + dirBase + 4 * 8);
    layout.certSize = LoadU32(opt + dirBase + 4 * 8 + 4);
  }
  const uint64_t table = optStart + optSize;
  if (table + static_cast<uint64_t>(sections) * 40 > size) return false;
  uint64_t end = headersSize;
  for (uint32_t s = 0; s < sections; ++s) {
    const uint8_t* sec = data + table + s * 40;
    const uint64_t rawSize = LoadU32(sec + 16);
    const uint64_t rawPtr = LoadU32(sec + 20);
    // Takes the furthest end, so the order of sections does not matter: headers of 0x400 and raw
    // data of 0x200 at 0x400 give 0x600. Sections without raw data are skipped, as their pointer
    // marks no bytes.
    if (rawSize && rawPtr + rawSize > end) end = rawPtr + rawSize;
  }
  // The end is not compared with size, because the caller may have passed only the first bytes of
  // the file.
  if (end > 0xFFFFFFFFu) return false;
  layout.imageEnd = static_cast<uint32_t>(end);
  return true;
}

namespace {

constexpr uint32_t kResourceDirectory = 2;  // index in the data directories

// The image's sections and resource directory, every read bounds-checked.
class ResourceImage {
 public:
  ResourceImage(const uint8_t* data, uint64_t size) : b_(data), size_(size) {}

  // Must succeed before At or Entry is used: they rely on the section count, table offset and
  // resource RVA set here.
  bool Headers() {
    if (size_ < 0x40 || b_[0] != 'M' || b_[1] != 'Z') return false;
    const uint32_t pe = LoadU32(b_ + 0x3C);
    if (!Has(pe, 24) || b_[pe] != 'P' || b_[pe + 1] != 'E' || b_[pe + 2] || b_[pe + 3]) return false;
    sections_ = LoadU16(b_ + pe + 6);
    const uint32_t optSize = LoadU16(b_ + pe + 20);
    const uint64_t opt = pe + 24ull;
    if (!Has(opt, optSize) || optSize < 2) return false;
    const uint16_t magic = LoadU16(b_ + opt);
    const uint32_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (!dirs || optSize < dirs + (kResourceDirectory + 1) * 8) return false;
    if (LoadU32(b_ + opt + dirs - 4) <= kResourceDirectory) return false;
    resourceRva_ = LoadU32(b_ + opt + dirs + kResourceDirectory * 8);
    table_ = opt + optSize;
    // This one check covers the whole section table, so At reads its 40-byte rows without further
    // tests.
    if (!Has(table_, sections_ * 40ull)) return false;
    return resourceRva_ != 0;
  }

  // File offset of `n` bytes at an RVA, or false when they are not all in
  // one section's raw data in the file.
  bool At(uint32_t rva, uint32_t n, uint32_t& offset) const {
    for (uint32_t k = 0; k < sections_; ++k) {
      const uint8_t* s = b_ + table_ + k * 40ull;
      const uint32_t start = LoadU32(s + 12), raw = LoadU32(s + 20), rawSize = LoadU32(s + 16);
      // With a section at RVA 0x1000, raw data at 0x400 and raw size 0x200, RVA 0x1010 becomes
      // offset 0x410. Subtracting only after each comparison keeps the unsigned values from
      // wrapping.
      if (rva >= start && rva - start < rawSize && n <= rawSize - (rva - start)) {
        const uint64_t at = static_cast<uint64_t>(raw) + (rva - start);
        if (!Has(at, n)) return false;
        offset = static_cast<uint32_t>(at);
        return true;
      }
    }
    return false;
  }

  // The offset field of the entry of directory `dir` (relative to the
  // resource section) whose numeric id is `id`, or of its first entry when
  // id is 0; 0 when there is none.
  uint32_t Entry(uint32_t dir, uint32_t id) const {
    uint32_t off;
    if (!At(resourceRva_ + dir, 16, off)) return 0;
    // Named and numbered entries are counted separately but stand in one array behind the 16-byte
    // directory header.
    const uint32_t entries = LoadU16(b_ + off + 12) + LoadU16(b_ + off + 14);
    for (uint32_t i = 0; i < entries && i < 4096; ++i) {
      uint32_t e;
      if (!At(resourceRva_ + dir + 16 + i * 8, 8, e)) return 0;
      const uint32_t name = LoadU32(b_ + e);
      // The high bit of the first field marks an entry named by a string, which cannot match a
      // numeric id.
      if (id == 0 || (!(name & 0x80000000u) && name == id)) return LoadU32(b_ + e + 4);
    }
    return 0;
  }

  uint32_t resourceRva() const { return resourceRva_; }
  const uint8_t* bytes() const { return b_; }

 private:
  bool Has(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }

  const uint8_t* b_;
  uint64_t size_;
  uint32_t sections_ = 0;
  uint64_t table_ = 0;
  uint32_t resourceRva_ = 0;
};

}  // namespace

// Walks three directory levels: type, id, language. The high bit of an entry's offset means
// another directory follows, so it must be set on the first two levels and clear on the last. A
// missing entry gives 0 and fails these tests too. Use offset and length only after true, since
// length is written before the last check.
bool FindPeResource(const uint8_t* data, uint64_t size, uint32_t type, uint32_t id, uint32_t& offset,
                    uint32_t& length) {
  ResourceImage image(data, size);
  if (!image.Headers()) return false;
  const uint32_t byType = image.Entry(0, type);
  if (!(byType & 0x80000000u)) return false;
  const uint32_t byId = image.Entry(byType & 0x7FFFFFFFu, id);
  if (!(byId & 0x80000000u)) return false;
  const uint32_t lang = image.Entry(byId & 0x7FFFFFFFu, 0);
  if (!lang || (lang & 0x80000000u)) return false;
  uint32_t entry;
  if (!image.At(image.resourceRva() + lang, 16, entry)) return false;
  length = LoadU32(data + entry + 4);
  // Unlike the directory offsets, the data entry's address is a plain RVA, so the resource RVA is
  // not added.
  return image.At(LoadU32(data + entry), length, offset);
}

}  // namespace setupkit
