/*
 * Reads the resources out of a PE image and writes a copy of the image with a different set. Both
 * directions start with Headers::Read, whose checked offsets the later steps rely on.
 * ReadResources then lets TreeReader flatten the type, name and language tree into a list.
 * ReplaceResources first refuses images whose other parts could not survive a resource section of
 * another size, then has WriteSection build the new section, moves the relocations behind it and
 * patches the header fields that depend on sizes and addresses. The checksum comes last because it
 * covers those patches.
 */
#include "tools/pack/PeResources.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "package/Stream.h"

namespace setupkit {

namespace {

constexpr uint32_t kResourceDir = 2, kSecurityDir = 4, kRelocationDir = 5;
constexpr uint32_t kInitializedData = 0x40;  // a section's characteristics bit
// More entries than any program's resource directory holds; a bound on
// what a damaged one can make the reader walk.
constexpr uint32_t kMostEntries = 65536;

// An alignment of 0 leaves n as it is instead of dividing by zero.
uint32_t AlignUp(uint32_t n, uint32_t a) { return a ? (n + a - 1) / a * a : n; }

struct Section {
  uint32_t header;  // offset of its entry in the section table
  uint32_t virtualSize, va, rawSize, rawPtr, flags;
  // Either size can be the larger: raw data is padded to the file alignment, while a virtual size
  // beyond it stands for zero-filled memory.
  uint32_t Span() const { return std::max(virtualSize, rawSize); }
};

// The headers of a PE image, every field read bounds-checked.
struct Headers {
  // coff, opt, dirs and table are file offsets; optSize is in bytes. They can be relied on only
  // after Read has returned true.
  uint32_t coff = 0, opt = 0, optSize = 0, dirs = 0, dirCount = 0, table = 0;
  bool pe64 = false;
  std::vector<Section> sections;

  bool Read(const Bytes& b, std::string& why) {
    why = "its program headers cannot be read";
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return false;
    const uint32_t pe = LoadU32(&b[0x3C]);
    // Comparing pe with the size first keeps the subtraction from wrapping. The 24 bytes are the
    // 4-byte signature and the 20-byte COFF header.
    if (pe > b.size() || b.size() - pe < 24 || std::memcmp(&b[pe], "PE\0\0", 4) != 0) return false;
    coff = pe + 4;
    optSize = LoadU16(&b[coff + 16]);
    opt = pe + 24;
    if (opt + static_cast<uint64_t>(optSize) > b.size() || optSize < 2) return false;
    const uint16_t magic = LoadU16(&b[opt]);
    if (magic != 0x10B && magic != 0x20B) return false;
    pe64 = magic == 0x20B;
    dirs = opt + (pe64 ? 112 : 96);
    if (dirs > opt + optSize) return false;
    // The directory count is stored just before the directories. It is cut to what the optional
    // header has room for, so Dir and DirSize stay inside the checked range for any index below
    // dirCount.
    dirCount = std::min<uint32_t>(LoadU32(&b[dirs - 4]), (opt + optSize - dirs) / 8);
    // Requiring the relocation entry, the highest index used by name, lets callers read the
    // resource, security and relocation entries without checking the count again.
    if (dirCount <= kRelocationDir) return false;
    table = opt + optSize;
    const uint32_t count = LoadU16(&b[coff + 2]);
    if (table + count * 40ull > b.size()) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t s = table + i * 40;
      sections.push_back({s, LoadU32(&b[s + 8]), LoadU32(&b[s + 12]), LoadU32(&b[s + 16]), LoadU32(&b[s + 20]),
                          LoadU32(&b[s + 36])});
      const Section& last = sections.back();
      if (last.rawSize && static_cast<uint64_t>(last.rawPtr) + last.rawSize > b.size()) {
        why = "a section runs past the end of the file";
        return false;
      }
    }
    return true;
  }
  uint32_t Dir(const Bytes& b, uint32_t i) const { return LoadU32(&b[dirs + i * 8]); }
  uint32_t DirSize(const Bytes& b, uint32_t i) const { return LoadU32(&b[dirs + i * 8 + 4]); }
  // Tests against the section's extent in memory, so an address in a zero-filled tail still counts
  // as inside; At accepts only addresses backed by bytes in the file. Gives -1 when no section
  // matches.
  int SectionOf(uint32_t rva) const {
    for (size_t i = 0; i < sections.size(); ++i)
      if (rva >= sections[i].va && rva - sections[i].va < sections[i].Span()) return static_cast<int>(i);
    return -1;
  }
  // File offset of n bytes at an RVA, all inside one section's raw data.
  bool At(uint32_t rva, uint32_t n, uint32_t& offset) const {
    for (const Section& s : sections)
      if (rva >= s.va && rva - s.va < s.rawSize && n <= s.rawSize - (rva - s.va)) {
        offset = s.rawPtr + (rva - s.va);
        return true;
      }
    return false;
  }
};

// Walks the resource directory: three levels (type, name, language), each
// entry inside the section.
class TreeReader {
 public:
  TreeReader(const Bytes& b, const Headers& h, uint32_t rva, std::vector<Resource>& out)
      : b_(b), h_(h), rva_(rva), out_(out) {}

  // Directory offsets count from the start of the resource tree, not from the file. r carries the
  // path down: level 0 sets its type, level 1 its name, and level 2 copies it for each language,
  // so siblings simply overwrite it.
  bool Walk(uint32_t dir, int level, Resource& r) {
    uint32_t at;
    if (!h_.At(rva_ + dir, 16, at)) return false;
    const uint32_t n = LoadU16(&b_[at + 12]) + LoadU16(&b_[at + 14]);
    // The total runs over the whole walk, not per directory, so subdirectories that are referred
    // to many times are also bounded. The level check limits the depth.
    if ((entries_ += n) > kMostEntries) return false;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t e;
      if (!h_.At(rva_ + dir + 16 + i * 8, 8, e)) return false;
      const uint32_t name = LoadU32(&b_[e]), target = LoadU32(&b_[e + 4]);
      ResourceKey key;
      if (name & 0x80000000u) {
        key.isId = false;
        if (!Name(name & 0x7FFFFFFFu, key.name)) return false;
      } else {
        key.id = name;
      }
      if (level < 2) {
        // The high bit marks a subdirectory: 0x80000018 means the one at offset 0x18. It is
        // required on the upper two levels and refused on the language level, where the target is
        // a data entry.
        if (!(target & 0x80000000u)) return false;
        (level == 0 ? r.type : r.name) = key;
        if (!Walk(target & 0x7FFFFFFFu, level + 1, r)) return false;
        continue;
      }
      if ((target & 0x80000000u) || !key.isId) return false;
      uint32_t data;
      if (!h_.At(rva_ + target, 16, data)) return false;
      // Unlike the offsets in the directories, the address in a data entry is relative to the
      // image, so rva_ is not added to it.
      const uint32_t dataRva = LoadU32(&b_[data]), size = LoadU32(&b_[data + 4]);
      uint32_t from = 0;
      // An empty resource may carry any address; from stays 0 and nothing is copied.
      if (size && !h_.At(dataRva, size, from)) return false;
      // Entries may share bytes; copies of them never add up to more than
      // the image itself.
      if ((copied_ += size) > b_.size()) return false;
      Resource leaf = r;
      leaf.language = key.id;
      leaf.codePage = LoadU32(&b_[data + 8]);
      leaf.data.assign(b_.begin() + from, b_.begin() + from + size);
      out_.push_back(std::move(leaf));
    }
    return true;
  }

 private:
  bool Name(uint32_t offset, std::u16string& s) {
    uint32_t at;
    // The length has to be readable before it can be used to check the whole string, which the
    // second At call does.
    if (!h_.At(rva_ + offset, 2, at)) return false;
    const uint32_t n = LoadU16(&b_[at]);
    if (!h_.At(rva_ + offset, 2 + 2 * n, at)) return false;
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char16_t>(LoadU16(&b_[at + 2 + 2 * i]));
    return true;
  }

  const Bytes& b_;
  const Headers& h_;
  uint32_t rva_;
  std::vector<Resource>& out_;
  uint32_t entries_ = 0;
  uint64_t copied_ = 0;
};

// Named entries first, in their order, then numbers ascending: the order the
// system's lookup searches them in.
bool Before(const ResourceKey& a, const ResourceKey& b) {
  if (a.isId != b.isId) return !a.isId;
  // Two named keys compare as equal, so the stable sort leaves them in the order they came in.
  return a.isId && a.id < b.id;
}

// The resource section for `resources` at `rva`: the directories, the data
// entries, the names, then the data, each blob on an 8-byte boundary.
Bytes WriteSection(const std::vector<Resource>& resources, uint32_t rva) {
  // type -> name -> language -> resource index
  std::vector<ResourceKey> types;
  std::map<size_t, std::vector<ResourceKey>> names;  // by type index
  std::map<std::pair<size_t, size_t>, std::vector<std::pair<uint32_t, size_t>>> languages;
  // Gives the position of an equal key already in the list, or appends the key, so resources with
  // the same type or name end up in one directory.
  const auto index = [](std::vector<ResourceKey>& keys, const ResourceKey& k) {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == k) return i;
    keys.push_back(k);
    return keys.size() - 1;
  };
  for (size_t i = 0; i < resources.size(); ++i) {
    const size_t t = index(types, resources[i].type);
    const size_t n = index(names[t], resources[i].name);
    languages[{t, n}].emplace_back(resources[i].language, i);
  }
  // Sorted copies of the keys, remembering where each came from.
  const auto sorted = [](const std::vector<ResourceKey>& keys) {
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Before(keys[a], keys[b]); });
    return order;
  };
  const std::vector<size_t> typeOrder = sorted(types);

  // Offsets: the root, then each type's directory, then each name's.
  const auto dirSize = [](size_t entries) { return static_cast<uint32_t>(16 + 8 * entries); };
  // This pass only assigns offsets; the bytes are written afterwards, when forward references are
  // known. With a single resource under numeric keys, the root is at 0, the type's directory at
  // 24, the name's at 48, the data entry at 72 and the data at 88.
  uint32_t at = dirSize(types.size());
  std::map<size_t, uint32_t> typeDir;
  std::map<std::pair<size_t, size_t>, uint32_t> nameDir;
  for (size_t t : typeOrder) {
    typeDir[t] = at;
    at += dirSize(names[t].size());
  }
  for (size_t t : typeOrder)
    for (size_t n : sorted(names[t])) {
      nameDir[{t, n}] = at;
      at += dirSize(languages[{t, n}].size());
    }
  std::map<size_t, uint32_t> dataEntry;  // by resource index
  for (size_t t : typeOrder)
    for (size_t n : sorted(names[t])) {
      auto& langs = languages[{t, n}];
      // Sorts by language, then by index in resources. The writing pass below uses this stored
      // order, so its entries match the offsets given out here.
      std::stable_sort(langs.begin(), langs.end());
      for (const auto& [lang, i] : langs) {
        (void)lang;
        dataEntry[i] = at;
        at += 16;
      }
    }
  std::map<std::u16string, uint32_t> nameAt;
  const auto placeName = [&](const ResourceKey& k) {
    // A string used by several keys is stored once and shared through nameAt.
    if (!k.isId && !nameAt.count(k.name)) {
      nameAt[k.name] = at;
      at += static_cast<uint32_t>(2 + 2 * k.name.size());
    }
  };
  for (size_t t : typeOrder) {
    placeName(types[t]);
    for (const ResourceKey& k : names[t]) placeName(k);
  }
  std::vector<uint32_t> dataAt(resources.size());
  for (size_t t : typeOrder)
    for (size_t n : sorted(names[t]))
      for (const auto& [lang, i] : languages[{t, n}]) {
        (void)lang;
        at = AlignUp(at, 8);
        dataAt[i] = at;
        at += static_cast<uint32_t>(resources[i].data.size());
      }

  // Starting from zeros leaves the directory header fields that are not set below, and the padding
  // between blobs, at 0.
  Bytes out(at, 0);
  const auto directory = [&](uint32_t where, const std::vector<ResourceKey>& keys, const std::vector<size_t>& order,
                             const std::function<uint32_t(size_t)>& target) {
    uint16_t named = 0, ids = 0;
    for (const ResourceKey& k : keys) ++(k.isId ? ids : named);
    StoreU16(&out[where + 12], named);
    StoreU16(&out[where + 14], ids);
    uint32_t e = where + 16;
    for (size_t k : order) {
      // The high bit tells a name's offset from a number, as Walk expects when it reads the tree
      // back.
      StoreU32(&out[e], keys[k].isId ? keys[k].id : 0x80000000u | nameAt[keys[k].name]);
      StoreU32(&out[e + 4], target(k));
      e += 8;
    }
  };
  directory(0, types, typeOrder, [&](size_t t) { return 0x80000000u | typeDir[t]; });
  for (size_t t : typeOrder) {
    directory(typeDir[t], names[t], sorted(names[t]), [&](size_t n) { return 0x80000000u | nameDir[{t, n}]; });
    for (size_t n : sorted(names[t])) {
      const auto& langs = languages[{t, n}];
      std::vector<ResourceKey> keys;
      std::vector<size_t> order;
      for (size_t k = 0; k < langs.size(); ++k) {
        ResourceKey key;
        key.id = langs[k].first;
        keys.push_back(key);
        order.push_back(k);
      }
      // These targets lack the high bit because they lead to data entries, not to further
      // directories.
      directory(nameDir[{t, n}], keys, order, [&](size_t k) { return dataEntry[langs[k].second]; });
    }
  }
  for (const auto& [name, where] : nameAt) {
    // The string is stored with a count of UTF-16 units in front and no terminator.
    StoreU16(&out[where], static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) StoreU16(&out[where + 2 + 2 * i], name[i]);
  }
  for (size_t i = 0; i < resources.size(); ++i) {
    // Data entries hold image addresses, so the finished section is valid only when loaded at the
    // rva passed in.
    StoreU32(&out[dataEntry[i]], rva + dataAt[i]);
    StoreU32(&out[dataEntry[i] + 4], static_cast<uint32_t>(resources[i].data.size()));
    StoreU32(&out[dataEntry[i] + 8], resources[i].codePage);
    std::copy(resources[i].data.begin(), resources[i].data.end(), out.begin() + dataAt[i]);
  }
  return out;
}

std::string SectionName(const Bytes& b, const Section& s) {
  // A name that fills all 8 bytes has no terminator, so the length is fixed first and then cut at
  // a NUL if there is one.
  std::string n(reinterpret_cast<const char*>(&b[s.header]), 8);
  return n.substr(0, n.find('\0'));
}

}  // namespace

// Resources read before damage was found stay in out, so its contents count only when this returns
// true.
bool ReadResources(const Bytes& image, std::vector<Resource>& out, std::string& why) {
  out.clear();
  Headers h;
  if (!h.Read(image, why)) return false;
  const uint32_t rva = h.Dir(image, kResourceDir);
  if (!rva || h.SectionOf(rva) < 0) {
    why = "it has no resource section";
    return false;
  }
  Resource root;
  TreeReader reader(image, h, rva, out);
  if (!reader.Walk(0, 0, root)) {
    why = "its resource directory is damaged";
    return false;
  }
  return true;
}

uint32_t PeChecksum(const Bytes& b) {
  Headers h;
  std::string why;
  // The stored checksum must not count towards itself, so its two 16-bit words are skipped. If the
  // headers cannot be read, the offset matches no position and the whole buffer is summed.
  const uint32_t field = h.Read(b, why) ? h.opt + 64 : 0xFFFFFFFFu;
  uint64_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    sum += b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    // Adds the carry back into the low 16 bits: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + b.size());
}

// All refusals come before out is first written, so on failure it keeps what it held. Addresses
// below the resources do not change, which is why code and data there need no adjustment.
bool ReplaceResources(const Bytes& b, const std::vector<Resource>& resources, Bytes& out, std::string& why) {
  Headers h;
  if (!h.Read(b, why)) return false;
  const uint32_t sectionAlign = LoadU32(&b[h.opt + 32]), fileAlign = LoadU32(&b[h.opt + 36]);
  const uint32_t rva = h.Dir(b, kResourceDir);
  const int r = rva ? h.SectionOf(rva) : -1;
  // The tree must start exactly at the section's address, since the section is replaced as a whole
  // and anything in front of the tree would be lost.
  if (r < 0 || h.sections[r].va != rva) {
    why = "its resources are not a section of their own";
    return false;
  }
  // The symbol table is found by a file offset, which is not rewritten here.
  if (LoadU32(&b[h.coff + 8]) != 0) {
    why = "it carries a symbol table (build it stripped, as the release build is)";
    return false;
  }
  if (h.Dir(b, kSecurityDir) != 0) {
    why = "it is signed; sign the setup executable the packer writes instead";
    return false;
  }
  const Section rsrc = h.sections[r];
  if (rsrc.rawPtr > b.size()) {
    why = "its resource section lies outside the file";
    return false;
  }
  // The sections behind the resources move with the new section's size: only
  // the base relocations may be there, which nothing refers to but their
  // directory entry, and none of whose fixups lies in what moves.
  const uint32_t relocRva = h.Dir(b, kRelocationDir), relocSize = h.DirSize(b, kRelocationDir);
  std::vector<size_t> moved;
  uint32_t imageEnd = 0;
  for (size_t i = 0; i < h.sections.size(); ++i) {
    const Section& s = h.sections[i];
    imageEnd = std::max(imageEnd, s.rawSize ? s.rawPtr + s.rawSize : 0u);
    if (static_cast<int>(i) == r) continue;
    if (s.va < rsrc.va) {
      // The file is copied unchanged up to the resources' raw data, so a section with a lower
      // address must also come earlier in the file.
      if (s.rawSize && s.rawPtr >= rsrc.rawPtr) {
        why = "its section '" + SectionName(b, s) + "' lies behind its resources in the file";
        return false;
      }
      continue;
    }
    if (!(relocRva >= s.va && relocRva - s.va < s.Span()) || (s.rawSize && s.rawPtr < rsrc.rawPtr + rsrc.rawSize)) {
      why = "its section '" + SectionName(b, s) + "' lies behind its resources";
      return false;
    }
    moved.push_back(i);
  }
  if (imageEnd != b.size()) {
    why = "it has " + std::to_string(b.size() - imageEnd) + " bytes after its image";
    return false;
  }
  for (uint32_t d = 0; d < h.dirCount; ++d) {
    const uint32_t at = h.Dir(b, d);
    // The other directory entries are not rewritten, so none may point into the resources or the
    // sections that move. The resource and relocation entries are patched below, and the security
    // entry is known to be 0.
    if (d == kResourceDir || d == kRelocationDir || d == kSecurityDir || !at) continue;
    const int in = h.SectionOf(at);
    if (in >= 0 && h.sections[in].va >= rsrc.va) {
      why = "its data directory " + std::to_string(d) + " points behind its resources";
      return false;
    }
  }
  // The relocation blocks: a page RVA and size, then 16-bit entries.
  uint32_t relocAt = 0;
  if (relocRva && relocSize && !h.At(relocRva, relocSize, relocAt)) {
    why = "its base relocations cannot be read";
    return false;
  }
  for (uint32_t p = 0; relocSize && p + 8 <= relocSize;) {
    const uint32_t page = LoadU32(&b[relocAt + p]), block = LoadU32(&b[relocAt + p + 4]);
    if (block < 8 || block > relocSize - p) break;
    // A block covers one 4 KiB page. With resources at 0x5000, page 0x4000 ends right there and
    // passes, while 0x5000 is refused. A block of 8 bytes has no entries and so fixes up nothing.
    if (page + 0x1000 > rsrc.va && (block > 8)) {
      why = "its base relocations fix up bytes at or behind its resources";
      return false;
    }
    p += block;
  }

  const Bytes section = WriteSection(resources, rva);
  const uint32_t newVirtual = static_cast<uint32_t>(section.size());
  const uint32_t newRaw = AlignUp(newVirtual, fileAlign);
  out.assign(b.begin(), b.begin() + rsrc.rawPtr);
  out.insert(out.end(), section.begin(), section.end());
  // The raw size is padded while the virtual size stays exact: 0x1234 bytes at a file alignment of
  // 0x200 take 0x1400 in the file.
  out.resize(rsrc.rawPtr + newRaw, 0);
  StoreU32(&out[rsrc.header + 8], newVirtual);
  StoreU32(&out[rsrc.header + 16], newRaw);
  // With the section at 0x5000, 0x1234 bytes long and a section alignment of 0x1000, the next one
  // starts at 0x7000.
  uint32_t nextVa = AlignUp(rva + newVirtual, sectionAlign), sizeOfImage = AlignUp(rva + newVirtual, sectionAlign);
  for (size_t i : moved) {
    const Section& s = h.sections[i];
    const uint32_t va = nextVa;
    StoreU32(&out[s.header + 12], va);
    if (s.rawSize) {
      StoreU32(&out[s.header + 20], static_cast<uint32_t>(out.size()));
      out.insert(out.end(), b.begin() + s.rawPtr, b.begin() + s.rawPtr + s.rawSize);
    }
    // Keeps the relocations' distance from the start of their section; their size does not change.
    if (relocRva >= s.va && relocRva - s.va < s.Span()) StoreU32(&out[h.dirs + kRelocationDir * 8], relocRva - s.va + va);
    nextVa = AlignUp(va + s.Span(), sectionAlign);
    sizeOfImage = nextVa;
  }
  for (const Section& s : h.sections)
    if (s.va < rsrc.va) sizeOfImage = std::max(sizeOfImage, AlignUp(s.va + s.Span(), sectionAlign));
  // Only the size is patched, because the new section starts at the same address as the old one.
  StoreU32(&out[h.dirs + kResourceDir * 8 + 4], newVirtual);
  StoreU32(&out[h.opt + 56], sizeOfImage);
  if (rsrc.flags & kInitializedData)
    StoreU32(&out[h.opt + 8], LoadU32(&b[h.opt + 8]) - rsrc.rawSize + newRaw);
  // The checksum as the build leaves it: none when it wrote none.
  if (LoadU32(&b[h.opt + 64]) != 0) StoreU32(&out[h.opt + 64], PeChecksum(out));
  return true;
}

}  // namespace setupkit
