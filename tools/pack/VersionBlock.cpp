/*
 * Converts a version block between its bytes and a VersionBlock, and parses version numbers from
 * text. Reading walks a tree of length-prefixed nodes: ReadNode checks one header against its
 * parent's end and returns offsets, from which ReadVersionBlock steps to children and siblings.
 * Writing nests WriteNode calls whose lambdas append children to one shared buffer, so each length
 * is filled in last. The writer takes the version numbers from fileVersion and productVersion,
 * overwriting those held in the fixed structure.
 */
#include "tools/pack/VersionBlock.h"

#include <cctype>
#include <cstring>

#include "package/Stream.h"

namespace setupkit {

namespace {

// Must equal the size of VersionBlock::fixed, since both directions copy this many bytes to or
// from it.
constexpr uint32_t kFixedSize = 52;

void AppendU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
constexpr uint32_t kFixedSignature = 0xFEEF04BDu;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. Offsets count from the start of the
// block.
size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// One node of the block: its key, its value's bytes and where its children are.
struct Node {
  std::u16string key;
  uint16_t valueLength = 0, type = 0;
  size_t value = 0, valueBytes = 0;  // offsets in the block
  // When children equals end, the node has none.
  size_t children = 0, end = 0;
};

// A header or key that does not fit within limit fails the read, while a value or child offset
// past the node's end is only cut back to it.
bool ReadNode(const Bytes& b, size_t at, size_t limit, Node& n) {
  if (at + 6 > limit) return false;
  const size_t length = LoadU16(&b[at]);
  n.valueLength = LoadU16(&b[at + 2]);
  n.type = LoadU16(&b[at + 4]);
  // A length of at least 6 also guarantees progress: callers step to the aligned end, and a zero
  // length would keep them at the same node forever.
  if (length < 6 || at + length > limit) return false;
  n.end = at + length;
  size_t p = at + 6;
  n.key.clear();
  for (;; p += 2) {
    if (p + 2 > n.end) return false;
    const char16_t c = static_cast<char16_t>(LoadU16(&b[p]));
    if (!c) break;
    n.key += c;
  }
  n.value = Align4(p + 2);
  // Type 1 counts the value in UTF-16 units, so 5 means 10 bytes; other types count bytes.
  n.valueBytes = n.type == 1 ? n.valueLength * 2u : n.valueLength;
  // Some writers count a text value in bytes: what lies in the node is all there is.
  if (n.value > n.end) n.value = n.end;
  // The subtraction cannot wrap, because value was limited to end just before.
  if (n.valueBytes > n.end - n.value) n.valueBytes = n.end - n.value;
  n.children = Align4(n.value + n.valueBytes);
  if (n.children > n.end) n.children = n.end;
  return true;
}

std::u16string Text(const Bytes& b, size_t at, size_t bytes) {
  std::u16string s;
  for (size_t p = at; p + 2 <= at + bytes; p += 2) {
    const char16_t c = static_cast<char16_t>(LoadU16(&b[p]));
    if (!c) break;
    s += c;
  }
  return s;
}

void Pad(Bytes& out) {
  while (out.size() % 4) out.push_back(0);
}

void PutText(Bytes& out, const std::u16string& s) {
  for (char16_t c : s) AppendU16(out, c);
  AppendU16(out, 0);
}

// Writes a node whose children `fill` appends; its length is set once they are in.
template <typename Fill>
void WriteNode(Bytes& out, const std::u16string& key, uint16_t type, uint16_t valueLength, const Bytes& value,
               Fill fill) {
  // Padding goes in before start is taken, so it counts towards the parent's length and not this
  // node's.
  Pad(out);
  const size_t start = out.size();
  AppendU16(out, 0);
  AppendU16(out, valueLength);
  AppendU16(out, type);
  PutText(out, key);
  if (!value.empty()) {
    Pad(out);
    out.insert(out.end(), value.begin(), value.end());
  }
  fill(out);
  // start is an index, not a pointer, because the appends in between may move the buffer.
  StoreU16(&out[start], static_cast<uint16_t>(out.size() - start));
}

void NoChildren(Bytes&) {}

}  // namespace

bool ReadVersionBlock(const Bytes& b, VersionBlock& out) {
  out = VersionBlock{};
  Node root;
  // The size test must precede the signature load: valueBytes was cut to what the node holds, so a
  // match proves all 52 bytes are there.
  if (!ReadNode(b, 0, b.size(), root) || root.key != u"VS_VERSION_INFO" || root.valueBytes != kFixedSize ||
      LoadU32(&b[root.value]) != kFixedSignature)
    return false;
  std::memcpy(out.fixed, &b[root.value], kFixedSize);
  for (int half = 0; half < 2; ++half) {
    const uint32_t ms = LoadU32(&b[root.value + 8 + 8 * half]), ls = LoadU32(&b[root.value + 12 + 8 * half]);
    uint16_t* v = half ? out.productVersion : out.fileVersion;
    v[0] = static_cast<uint16_t>(ms >> 16);
    v[1] = static_cast<uint16_t>(ms);
    v[2] = static_cast<uint16_t>(ls >> 16);
    v[3] = static_cast<uint16_t>(ls);
  }
  for (size_t at = root.children; at + 6 <= root.end;) {
    Node info;
    if (!ReadNode(b, at, root.end, info)) return false;
    if (info.key == u"StringFileInfo") {
      // A table that cannot be read leaves table and strings empty without failing the block, but
      // a bad string inside a readable table fails it.
      Node table;
      // The first string table is the block's language.
      if (info.children < info.end && ReadNode(b, info.children, info.end, table)) {
        out.table = table.key;
        for (size_t s = table.children; s + 6 <= table.end;) {
          Node str;
          if (!ReadNode(b, s, table.end, str)) return false;
          out.strings.emplace_back(str.key, Text(b, str.value, str.valueBytes));
          s = Align4(str.end);
        }
      }
    } else if (info.key == u"VarFileInfo") {
      Node var;
      if (info.children < info.end && ReadNode(b, info.children, info.end, var) && var.key == u"Translation")
        out.translation.assign(b.begin() + var.value, b.begin() + var.value + var.valueBytes);
    }
    // A node's length leaves out the padding after it, so the next sibling starts at the aligned
    // end.
    at = Align4(info.end);
  }
  return true;
}

Bytes WriteVersionBlock(const VersionBlock& v) {
  uint8_t fixed[kFixedSize];
  std::memcpy(fixed, v.fixed, kFixedSize);
  StoreU32(fixed, kFixedSignature);
  if (LoadU32(fixed + 4) == 0) StoreU32(fixed + 4, 0x00010000);  // the structure's version
  for (int half = 0; half < 2; ++half) {
    const uint16_t* n = half ? v.productVersion : v.fileVersion;
    // The earlier number takes the high half: 1 and 2 become 0x00010002.
    StoreU32(fixed + 8 + 8 * half, static_cast<uint32_t>(n[0]) << 16 | n[1]);
    StoreU32(fixed + 12 + 8 * half, static_cast<uint32_t>(n[2]) << 16 | n[3]);
  }
  Bytes out;
  WriteNode(out, u"VS_VERSION_INFO", 0, kFixedSize, Bytes(fixed, fixed + kFixedSize), [&](Bytes& o) {
    WriteNode(o, u"StringFileInfo", 1, 0, {}, [&](Bytes& o2) {
      WriteNode(o2, v.table.empty() ? u"080404B0" : v.table, 1, 0, {}, [&](Bytes& o3) {
        for (const auto& [key, value] : v.strings) {
          Bytes text;
          PutText(text, value);
          // The count is in units and includes the terminator: "1.0" gives 4, for 8 bytes of text.
          WriteNode(o3, key, 1, static_cast<uint16_t>(value.size() + 1), text, NoChildren);
        }
      });
    });
    WriteNode(o, u"VarFileInfo", 1, 0, {}, [&](Bytes& o2) {
      static const uint8_t kChinese[4] = {0x04, 0x08, 0xB0, 0x04};  // 0x0804, code page 1200
      const Bytes value = v.translation.empty() ? Bytes(kChinese, kChinese + 4) : v.translation;
      WriteNode(o2, u"Translation", 0, static_cast<uint16_t>(value.size()), value, NoChildren);
    });
  });
  return out;
}

// Keys are compared exactly, case included, and only the first match is changed.
void SetVersionString(VersionBlock& v, const std::u16string& key, const std::u16string& value) {
  for (auto it = v.strings.begin(); it != v.strings.end(); ++it) {
    if (it->first != key) continue;
    if (value.empty())
      v.strings.erase(it);
    else
      it->second = value;
    // Returning at once matters after an erase, which invalidates the iterator.
    return;
  }
  if (!value.empty()) v.strings.emplace_back(key, value);
}

namespace {

// Reads up to four dot-separated numbers from s at i; how many were read.
int Numbers(const std::string& s, size_t& i, uint16_t out[4]) {
  int n = 0;
  for (int k = 0; k < 4; ++k) out[k] = 0;
  while (n < 4 && i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    uint32_t value = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      value = value * 10 + static_cast<uint32_t>(s[i++] - '0');
      // Checked after each digit, so value cannot overflow 32 bits however long the run. Both
      // callers treat -1 as failure.
      if (value > 65535) return -1;
    }
    out[n++] = static_cast<uint16_t>(value);
    // A dot is consumed only when a digit follows. "1.2." therefore stops at the last dot, and
    // ParseVersionNumbers refuses it because text is left over.
    if (i + 1 < s.size() && s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i + 1])))
      ++i;
    else
      break;
  }
  return n;
}

}  // namespace

bool ParseVersionNumbers(const std::string& text, uint16_t out[4]) {
  size_t i = 0;
  return Numbers(text, i, out) > 0 && i == text.size();
}

bool LeadingVersionNumbers(const std::string& text, uint16_t out[4]) {
  size_t i = 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // Only the first run of digits is tried: "build 70000 v1.2" fails on 70000 and does not go on to
  // 1.2.
  return Numbers(text, i, out) > 0;
}

}  // namespace setupkit
