// Reading the package description into the SetupPackage.
//
// The package carries no checksum, so the reader guards what it can: every
// count and length is checked against the record's capacities before it is
// used, a package that ends early is noticed where it ends, and a package
// must end exactly where the file ends. The first problem found is kept as
// the verdict; reading stops there so nothing past the damage is trusted.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/LoadReader.h"
#include "package/PeImage.h"
#include "package/Solid.h"
#include "package/Stream.h"

namespace setupkit {

// "卸载.exe" in code page 936.
const char kUninstallerName[] = "\xD0\xB6\xD4\xD8.exe";

uint32_t StreamedUninstallerSize(const SetupPackage& pkg) {
  if (pkg.uninstallerSize <= 0 || (pkg.solid.features & kSolidFeatureOwnUninstaller)) return 0;
  return static_cast<uint32_t>(pkg.uninstallerSize);
}

bool ReadCountedString(char* field, uint32_t capacity, InputStream& in, uint32_t* length) {
  uint32_t n = 0;
  const bool counted = in.ReadU32(n);
  if (length) *length = n;
  field[0] = 0;
  // Cutting would turn one name into another: a string that does not fit is
  // left for the caller to refuse.
  if (!counted || n >= capacity) return false;
  if (!in.Read(field, n)) {
    field[0] = 0;
    return false;
  }
  field[n] = 0;
  return true;
}

SetupPackage::SetupPackage() {
  for (uint8_t*& p : pageImages) p = nullptr;
  pictureBlock = nullptr;
  Clear();
}

SetupPackage::~SetupPackage() { ReleasePictures(); }

void SetupPackage::ReleasePictures() {
  for (int s = 0; s < kPageSlots; ++s) {
    if (!pictureBlock) delete[] pageImages[s];
    pageImages[s] = nullptr;
    pageImageSizes[s] = 0;
  }
  delete[] pictureBlock;
  pictureBlock = nullptr;
}

void SetupPackage::Clear() {
  ReleasePictures();
  for (int s = 0; s < kPageSlots; ++s) pageTexts[s].clear();
  std::memset(productName, 0, sizeof productName);
  std::memset(version, 0, sizeof version);
  std::memset(publisher, 0, sizeof publisher);
  std::memset(installDir, 0, sizeof installDir);
  std::memset(mainProgram, 0, sizeof mainProgram);
  std::memset(sourceDir, 0, sizeof sourceDir);
  groupCount = 0;
  std::memset(groups, 0, sizeof groups);
  std::memset(&shortcuts, 0, sizeof shortcuts);
  copyRuleCount = 0;
  std::memset(copyRules, 0, sizeof copyRules);
  std::memset(selectedVariant, 0, sizeof selectedVariant);
  removeCount = 0;
  std::memset(removePaths, 0, sizeof removePaths);
  std::memset(uninstallerName, 0, sizeof uninstallerName);
  uninstallerOffset = 0;
  uninstallerSize = 0;
  solid = SolidStream{};
}

namespace {

using load::Reader;
using load::WorkArea;

// Keeps the record's text short for messages that name an entry.
void Quote(char* out, size_t cap, const char* s) { std::snprintf(out, cap, "'%.100s'", s); }

// The sections below are read in the order the writer appends them
// (package/Writer.cpp, AppendPackage); ReadPackage calls them in that order.

// 0. The solid form's marker and header, when the package starts with the
// marker; a classic package is left where it starts.
void ReadSolidHeader(Reader& r, SetupPackage& p, PackageForms forms) {
  InputStream& in = r.in();
  const int64_t start = in.Tell();
  const int64_t size = in.Size();
  if (!r.ok() || size < 0 || size - start < static_cast<int64_t>(sizeof kSolidMarker)) return;
  char marker[sizeof kSolidMarker];
  if (!in.Read(marker, sizeof marker) || std::memcmp(marker, kSolidMarker, sizeof marker) != 0) {
    in.Seek(start);
    return;
  }
  if (forms == PackageForms::kClassic) {
    r.Refuse("this is a solid package (it starts with the marker SKSOLID1), which this reader cannot read; "
             "it reads only classic packages");
    return;
  }
  SolidStream& s = p.solid;
  uint32_t lo = 0, hi = 0;
  r.U32(s.version, "solid header");
  r.U32(s.filter, "solid header");
  r.U32(s.dictionary, "solid header");
  if (r.U32(lo, "solid header") && r.U32(hi, "solid header")) s.unpackedSize = static_cast<uint64_t>(hi) << 32 | lo;
  if (r.U32(lo, "solid header") && r.U32(hi, "solid header")) s.packedSize = static_cast<uint64_t>(hi) << 32 | lo;
  if (r.ok() && s.version == kSolidVersion3) r.U32(s.features, "solid header");
  if (!r.ok()) return;
  if (s.version < kSolidOldestVersion || s.version > kSolidVersion3) {
    r.Refuse("solid package of version %u, which this reader does not know (it reads versions %u to %u)", s.version,
             kSolidOldestVersion, kSolidVersion3);
  } else if (s.features & ~kSolidKnownFeatures) {
    r.Refuse("solid package uses a solid-form feature this setup program does not know (feature bits 0x%X)",
             s.features & ~kSolidKnownFeatures);
  } else if (s.filter != kSolidFilterNone && s.filter != kSolidFilterX86 &&
             !(s.filter == kSolidFilterCode && s.version >= 2)) {
    r.Refuse("solid package names filter %u, which does not exist%s", s.filter,
             s.filter == kSolidFilterCode ? " in version 1" : "");
  } else if (s.dictionary < kMinSolidDictionary || s.dictionary > kMaxSolidDictionary) {
    r.Refuse("solid package's dictionary of %u bytes is outside %u to %u", s.dictionary, kMinSolidDictionary,
             kMaxSolidDictionary);
  } else if (s.packedSize == 0 || s.packedSize > static_cast<uint64_t>(load::kMaxOffset)) {
    r.Refuse("solid stream length %" PRIu64 " is impossible", s.packedSize);
  } else {
    s.present = true;
  }
}

// 1. Header strings.
void ReadHeaderStrings(Reader& r, SetupPackage& p) {
  r.String(p.productName, sizeof p.productName, "product name");
  r.String(p.version, sizeof p.version, "version");
  r.String(p.publisher, sizeof p.publisher, "publisher");
  r.String(p.installDir, sizeof p.installDir, "installation directory");
  r.String(p.mainProgram, sizeof p.mainProgram, "main program");
  r.String(p.sourceDir, sizeof p.sourceDir, "source directory");
}

// 2. One page text; false when the package is refused.
bool ReadPageText(Reader& r, BlockDecoder& decoder, WorkArea& packed, int s, std::string& text) {
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  if (!r.PageStream(packed, kTextArea, data, n, "page text", s)) return false;
  const int64_t want = load::UnpackedSize(data, n);
  int32_t size;
  if (want >= 0 && want <= static_cast<int64_t>(kTextArea)) {
    text.resize(static_cast<size_t>(want));
    size = decoder.UnpackToBuffer(reinterpret_cast<uint8_t*>(&text[0]), static_cast<uint32_t>(want), data, n);
  } else {
    size = decoder.UnpackToBuffer(nullptr, kTextArea, data, n);
  }
  if (!r.Unpacked(decoder, size, "page text", s, kMaxPageText)) {
    text.clear();
    return false;
  }
  // The text ends at its first zero byte.
  text.resize(strnlen(text.data(), static_cast<size_t>(size)));
  return true;
}

// 3. One page image; false when the package is refused.
bool ReadPageImage(Reader& r, BlockDecoder& decoder, WorkArea& packed, PageImages keep, int s, uint8_t*& image,
                   int32_t& imageSize) {
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  if (!r.PageStream(packed, kImageArea, data, n, "page image", s)) return false;
  // Checked only, or not sound, the stream is decoded block by block and
  // dropped: the same verdicts as when it is kept.
  const int64_t want = keep == PageImages::kKeep ? load::UnpackedSize(data, n) : -1;
  int32_t size;
  if (want >= 0 && want <= static_cast<int64_t>(kImageArea)) {
    image = new uint8_t[want > 0 ? want : 1];
    size = decoder.UnpackToBuffer(image, static_cast<uint32_t>(want), data, n);
  } else {
    size = decoder.UnpackToBuffer(nullptr, kImageArea, data, n);
  }
  if (!r.Unpacked(decoder, size, "page image", s, kImageArea)) {
    delete[] image;
    image = nullptr;
    return false;
  }
  imageSize = size;
  return true;
}

// A raw LZMA2 stream (no filter) of exactly `size` bytes, decoded into
// `buffer` (Lzma2Decoder::DictionaryBytes of them), which is its dictionary:
// as it never wraps, the content is left there. What the decoder hands out
// is dropped. kStreamEnd when the content is whole; *trailing then tells
// whether bytes follow the stream's end marker.
LzmaStatus DecodeAlone(Lzma2Decoder& decoder, const uint8_t* data, uint32_t n, uint8_t* buffer, size_t room,
                       uint32_t size, bool* trailing) {
  LzmaStatus st = decoder.Init(SolidDictionaryByte(size), false, buffer, room, size);
  LzmaBuffers io;
  io.in = data;
  io.inSize = n;
  uint8_t dropped[1024];
  while (st == LzmaStatus::kOk) {
    io.out = dropped;
    io.outPos = 0;
    io.outSize = sizeof dropped;
    st = decoder.Decode(io, true);
  }
  *trailing = st == LzmaStatus::kStreamEnd && io.inPos != n;
  return st;
}

// 3, solid form from version 2: one page picture as its own LZMA2 stream.
// The picture's buffer is the stream's dictionary, so it is decoded in place
// and nothing but the decoder is held besides; what the decoder hands out is
// dropped. False when the package is refused.
bool ReadLzmaPageImage(Reader& r, Lzma2Decoder& decoder, WorkArea& packed, PageImages keep, int s, uint8_t*& image,
                       int32_t& imageSize) {
  char ctx[64];
  std::snprintf(ctx, sizeof ctx, "page image %d", s);
  uint32_t size = 0;
  if (!r.U32(size, ctx)) return false;
  if (size == 0) return true;  // an empty page
  if (size > kImageArea) return r.Refuse("page image %d is %u bytes, more than %u", s, size, kImageArea);
  const uint8_t* data = nullptr;
  uint32_t n = 0;
  if (!r.PageStream(packed, size + kPictureStreamSlack, data, n, "page image", s)) return false;
  const size_t room = static_cast<size_t>(Lzma2Decoder::DictionaryBytes(SolidDictionaryByte(size), size));
  uint8_t* picture = new uint8_t[room];
  if (!picture) return r.RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
  bool trailing = false;
  const LzmaStatus st = DecodeAlone(decoder, data, n, picture, room, size, &trailing);
  if (st != LzmaStatus::kStreamEnd || trailing) {
    delete[] picture;
    return r.Refuse("page image %d is damaged: %s", s,
                    trailing ? "bytes follow its LZMA2 stream's end" : LzmaStatusText(st));
  }
  if (keep == PageImages::kKeep) {
    image = picture;
  } else {
    delete[] picture;
  }
  imageSize = static_cast<int32_t>(size);
  return true;
}

// 3, solid form, feature 1: the five pictures' sizes, then one LZMA2 stream
// holding the non-empty ones back to back. It is decoded into one block of
// their total, its dictionary, and the slots point into it; checked only, the
// block goes as soon as the stream is known to be sound. False when refused.
bool ReadSharedPictures(Reader& r, WorkArea& packed, PageImages keep, uint8_t* (&images)[kPageSlots],
                        int32_t (&sizes)[kPageSlots], uint8_t*& block) {
  uint32_t size[kPageSlots] = {};
  uint32_t total = 0;
  for (int s = 0; s < kPageSlots; ++s) {
    char ctx[64];
    std::snprintf(ctx, sizeof ctx, "page image %d", s);
    if (!r.U32(size[s], ctx)) return false;
    if (size[s] > kImageArea) return r.Refuse("page image %d is %u bytes, more than %u", s, size[s], kImageArea);
    total += size[s];
  }
  if (total == 0) return true;  // five empty pages: no stream
  uint32_t n = 0;
  if (!r.U32(n, "length of the page pictures' stream")) return false;
  // The slack of one stream for each picture it holds.
  if (n > total + kPageSlots * kPictureStreamSlack)
    return r.Refuse("the page pictures' stream of %u bytes is longer than %u bytes of pictures need", n, total);
  InputStream& in = r.in();
  const int64_t fileSize = in.Size();
  if (fileSize >= 0 && static_cast<int64_t>(n) > fileSize - in.Tell()) {
    in.Fail();
    return r.Check("the page pictures' stream");
  }
  uint8_t* data = packed.Get(n);
  if (!data) return r.RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
  in.Read(data, n);
  if (!r.Check("the page pictures' stream")) return false;
  const size_t room = static_cast<size_t>(Lzma2Decoder::DictionaryBytes(SolidDictionaryByte(total), total));
  uint8_t* all = new uint8_t[room];
  Lzma2Decoder* decoder = all ? new Lzma2Decoder : nullptr;
  if (!decoder) {
    delete[] all;
    return r.RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
  }
  bool trailing = false;
  const LzmaStatus st = DecodeAlone(*decoder, data, n, all, room, total, &trailing);
  delete decoder;
  if (st != LzmaStatus::kStreamEnd || trailing) {
    delete[] all;
    return r.Refuse("the page pictures' stream is damaged: %s",
                    trailing ? "bytes follow its LZMA2 stream's end" : LzmaStatusText(st));
  }
  uint32_t at = 0;
  for (int s = 0; s < kPageSlots; ++s) {
    sizes[s] = static_cast<int32_t>(size[s]);
    if (keep == PageImages::kKeep && size[s] != 0) images[s] = all + at;
    at += size[s];
  }
  if (keep == PageImages::kKeep) {
    block = all;
  } else {
    delete[] all;
  }
  return true;
}

// 2 and 3. The page texts, all five before the first image, then the images.
// What was read replaces the record's pages even when the package is refused
// part way, as the record is then left cut at the damage.
void ReadPages(Reader& r, SetupPackage& p, PageImages keep) {
  std::string texts[kPageSlots];
  uint8_t* images[kPageSlots] = {};
  int32_t sizes[kPageSlots] = {};
  uint8_t* block = nullptr;  // feature 1: every picture, the slots point into it
  // One decoder and one work area serve all ten page streams. The area
  // grows to the longest packed stream; a sound stream is unpacked straight
  // into its own buffer of its size, and one that is not sound is decoded
  // without keeping anything, only to name its damage.
  if (r.ok()) {
    BlockDecoder* decoder = new BlockDecoder;
    if (!decoder) r.RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
    WorkArea packed;
    for (int s = 0; s < kPageSlots && r.ok(); ++s)
      if (!ReadPageText(r, *decoder, packed, s, texts[s])) break;
    if (p.solid.present && (p.solid.features & kSolidFeatureSharedPictures)) {
      delete decoder;
      decoder = nullptr;
      if (r.ok()) ReadSharedPictures(r, packed, keep, images, sizes, block);
    } else if (p.solid.present && p.solid.version >= 2) {
      // The block decoder goes before the LZMA2 decoder comes: the two are
      // of a size, so the pictures cost no more memory than in version 1.
      delete decoder;
      decoder = nullptr;
      Lzma2Decoder* lzma = new Lzma2Decoder;
      if (!lzma) r.RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
      for (int s = 0; s < kPageSlots && r.ok(); ++s)
        if (!ReadLzmaPageImage(r, *lzma, packed, keep, s, images[s], sizes[s])) break;
      delete lzma;
    }
    for (int s = 0; s < kPageSlots && r.ok() && decoder; ++s)
      if (!ReadPageImage(r, *decoder, packed, keep, s, images[s], sizes[s])) break;
    delete decoder;
  }
  p.ReleasePictures();
  p.pictureBlock = block;
  for (int s = 0; s < kPageSlots; ++s) {
    p.pageTexts[s].swap(texts[s]);
    p.pageImages[s] = images[s];
    p.pageImageSizes[s] = sizes[s];
  }
}

// 4. One file record of a group: name, three times, and its packed stream,
// which is skipped and only located. False when the package is refused.
bool ReadFileRecord(Reader& r, FileEntry& file, int32_t f, const char* dir, bool solid) {
  InputStream& in = r.in();
  char ctx[320];
  std::snprintf(ctx, sizeof ctx, "name of file %d of group %s", f, dir);
  if (!r.String(file.name, sizeof file.name, ctx)) return false;
  char name[110];
  Quote(name, sizeof name, file.name);
  std::snprintf(ctx, sizeof ctx, "file record %s", name);
  in.Read(&file.created, sizeof file.created);
  in.Read(&file.accessed, sizeof file.accessed);
  in.Read(&file.written, sizeof file.written);
  uint32_t packed = 0;
  if (!r.U32(packed, ctx)) return false;
  if (solid) {
    // The file's bytes are in the solid stream; the field is its size.
    if (packed > static_cast<uint32_t>(load::kMaxOffset))
      return r.Refuse("file %s claims %u bytes, more than a file of a package may have", name, packed);
    file.packedSize = static_cast<int32_t>(packed);
    file.dataOffset = 0;
    return true;
  }
  const int64_t at = in.Tell();
  if (static_cast<int64_t>(packed) > load::kMaxOffset - at)
    return r.Refuse("file %s claims %u packed bytes, past the largest package size", name, packed);
  file.packedSize = static_cast<int32_t>(packed);
  file.dataOffset = static_cast<int32_t>(at);
  in.Skip(packed);
  return true;
}

// 4. One group: its folder name, its file count and its files. A group whose
// count is refused is kept in the record, cut there. False when refused.
bool ReadGroup(Reader& r, SetupPackage& p, int32_t g) {
  FileGroup& group = p.groups[g];
  char ctx[320];
  std::snprintf(ctx, sizeof ctx, "directory name of group %d", g);
  if (!r.String(group.dirName, sizeof group.dirName, ctx)) return false;
  char dir[110];
  Quote(dir, sizeof dir, group.dirName);
  uint32_t files = 0;
  std::snprintf(ctx, sizeof ctx, "file count of group %s", dir);
  if (r.U32(files, ctx) && files > static_cast<uint32_t>(kMaxFilesPerGroup))
    r.Refuse("file count %u of group %s exceeds %d", files, dir, kMaxFilesPerGroup);
  if (!r.ok()) {
    p.groupCount = g + 1;
    return false;
  }
  group.fileCount = static_cast<int32_t>(files);
  for (int32_t f = 0; f < group.fileCount && r.ok(); ++f)
    if (!ReadFileRecord(r, group.files[f], f, dir, p.solid.present)) break;
  return true;
}

// 4. The file groups.
void ReadFileGroups(Reader& r, SetupPackage& p) {
  uint32_t count = 0;
  if (r.Count(count, kMaxGroups, "group count")) p.groupCount = static_cast<int32_t>(count);
  for (int32_t g = 0; g < p.groupCount && r.ok(); ++g)
    if (!ReadGroup(r, p, g)) break;
}

// What an entry of a table is called in a message: "<what> <index>".
class Numbered {
 public:
  const char* operator()(const char* what, int32_t i) {
    std::snprintf(text_, sizeof text_, "%s %d", what, i);
    return text_;
  }

 private:
  char text_[80];
};

// 5. The shortcut table: the program group's name and the links.
void ReadShortcutTable(Reader& r, ShortcutTable& table) {
  Numbered ctx;
  uint32_t count = 0;
  r.String(table.groupName, sizeof table.groupName, "program group name");
  if (r.Count(count, kMaxShortcuts, "shortcut count")) table.count = static_cast<int32_t>(count);
  for (int32_t i = 0; i < table.count && r.ok(); ++i) {
    ShortcutEntry& e = table.entries[i];
    r.String(e.linkName, sizeof e.linkName, ctx("link name of shortcut", i));
    r.String(e.target, sizeof e.target, ctx("target of shortcut", i));
    r.String(e.icon, sizeof e.icon, ctx("icon of shortcut", i));
    uint32_t loc = 0;
    if (r.U32(loc, ctx("location of shortcut", i))) e.location = static_cast<int32_t>(loc);
  }
}

// 6. The copy rules.
void ReadCopyRules(Reader& r, SetupPackage& p) {
  Numbered ctx;
  uint32_t count = 0;
  if (r.Count(count, kMaxCopyRules, "copy-rule count")) p.copyRuleCount = static_cast<int32_t>(count);
  for (int32_t i = 0; i < p.copyRuleCount && r.ok(); ++i) {
    CopyRule& rule = p.copyRules[i];
    r.String(rule.from, sizeof rule.from, ctx("source of copy rule", i));
    r.String(rule.to, sizeof rule.to, ctx("destination of copy rule", i));
    r.String(rule.variant, sizeof rule.variant, ctx("variant of copy rule", i));
  }
  p.selectedVariant[0] = 0;
}

// 7. The remove list.
void ReadRemoveList(Reader& r, SetupPackage& p) {
  Numbered ctx;
  uint32_t count = 0;
  if (r.Count(count, kMaxRemovePaths, "remove count")) p.removeCount = static_cast<int32_t>(count);
  for (int32_t i = 0; i < p.removeCount && r.ok(); ++i)
    r.String(p.removePaths[i], sizeof p.removePaths[i], ctx("remove path", i));
}

// 8, solid form: the uninstaller's size, where the stream starts, and the
// sizes checked against the header: they must add up to its content.
void ReadSolidSizes(Reader& r, SetupPackage& p, uint32_t uninstaller, int64_t at) {
  if (uninstaller > static_cast<uint32_t>(load::kMaxOffset)) {
    r.Refuse("uninstaller claims %u bytes, more than a file of a package may have", uninstaller);
    return;
  }
  p.uninstallerSize = static_cast<int32_t>(uninstaller);
  p.uninstallerOffset = 0;
  SolidStream& s = p.solid;
  // The setup program's own uninstaller: its SHA-256, and none of its bytes
  // in the stream.
  if (s.features & kSolidFeatureOwnUninstaller) {
    r.in().Read(s.uninstallerHash, sizeof s.uninstallerHash);
    if (!r.Check("the uninstaller's SHA-256")) return;
  }
  uint64_t total = StreamedUninstallerSize(p);
  for (int32_t g = 0; g < p.groupCount; ++g)
    for (int32_t f = 0; f < p.groups[g].fileCount; ++f) total += static_cast<uint32_t>(p.groups[g].files[f].packedSize);
  if (total != s.unpackedSize) {
    r.Refuse("the files%s add up to %" PRIu64 " bytes, but the solid stream holds %" PRIu64,
             s.features & kSolidFeatureOwnUninstaller ? "" : " and the uninstaller", total, s.unpackedSize);
    return;
  }
  if (static_cast<int64_t>(s.packedSize) > load::kMaxOffset - at) {
    r.Refuse("solid stream of %" PRIu64 " bytes runs past the largest package size", s.packedSize);
    return;
  }
  s.offset = at;
}

// 8. The uninstaller: its size, and where its stream starts (streamAt, when
// the records were read from memory: where the solid stream starts).
void ReadUninstaller(Reader& r, SetupPackage& p, int64_t streamAt = -1) {
  std::memcpy(p.uninstallerName, kUninstallerName, sizeof kUninstallerName);
  uint32_t size = 0;
  if (!r.U32(size, "uninstaller size")) return;
  const int64_t at = streamAt >= 0 ? streamAt : r.in().Tell();
  if (p.solid.present) {
    ReadSolidSizes(r, p, size, at);
    return;
  }
  if (static_cast<int64_t>(size) > load::kMaxOffset - at) {
    r.Refuse("uninstaller claims %u packed bytes, past the largest package size", size);
  } else {
    p.uninstallerSize = static_cast<int32_t>(size);
    p.uninstallerOffset = static_cast<int32_t>(at);
  }
}

// Solid form, filter 2: the code ranges after the uninstaller's size, in
// content order, apart and inside the content.
void ReadCodeRanges(Reader& r, SetupPackage& p) {
  uint32_t count = 0;
  if (!r.Count(count, static_cast<int>(kMaxCodeRanges), "code range count")) return;
  uint64_t end = 0;
  for (uint32_t k = 0; k < count; ++k) {
    CodeRange& c = p.codeRanges[k];
    uint32_t lo = 0, hi = 0;
    if (!r.U32(lo, "code range") || !r.U32(hi, "code range") || !r.U32(c.length, "code range") ||
        !r.U32(c.base, "code range"))
      return;
    c.offset = static_cast<uint64_t>(hi) << 32 | lo;
    if (c.offset < end || c.length == 0 || c.offset > p.solid.unpackedSize ||
        c.length > p.solid.unpackedSize - c.offset) {
      r.Refuse("code range %u (%u bytes at content byte %" PRIu64 ") overlaps the one before, is empty or runs "
               "past the content",
               k, c.length, c.offset);
      return;
    }
    end = c.offset + c.length;
  }
  p.solid.codeRanges = p.codeRanges;
  p.solid.codeRangeCount = count;
}

// Solid form, catalogs feature: the filtered catalogs after the code ranges,
// in content order, each exactly one file's bytes (files in record order;
// the ranges are matched against them in one pass).
void ReadCatalogRanges(Reader& r, SetupPackage& p) {
  uint32_t count = 0;
  if (!r.Count(count, static_cast<int>(kMaxCatalogRanges), "catalog range count")) return;
  int32_t g = 0, f = 0;
  uint64_t at = 0;  // content offset of file (g, f)
  for (uint32_t k = 0; k < count; ++k) {
    CatalogRange& c = p.catalogRanges[k];
    uint32_t lo = 0, hi = 0;
    if (!r.U32(lo, "catalog range") || !r.U32(hi, "catalog range") || !r.U32(c.length, "catalog range")) return;
    c.offset = static_cast<uint64_t>(hi) << 32 | lo;
    // Steps over the files before the range (and the empty ones at it):
    // the range is then file (g, f)'s bytes, or none.
    auto size = [&] { return static_cast<uint32_t>(p.groups[g].files[f].packedSize); };
    while (g < p.groupCount && (f >= p.groups[g].fileCount || at < c.offset || size() == 0)) {
      if (f >= p.groups[g].fileCount) {
        ++g;
        f = 0;
      } else {
        at += size();
        ++f;
      }
    }
    const bool found = g < p.groupCount && at == c.offset && size() == c.length;
    if (!found || c.length > kMaxCatalogBytes) {
      r.Refuse("catalog range %u (%u bytes at content byte %" PRIu64 ") is not one file's bytes in order, or is "
               "longer than %u bytes",
               k, c.length, c.offset, kMaxCatalogBytes);
      return;
    }
    at += c.length;
    ++f;
  }
  p.solid.catalogRanges = p.catalogRanges;
  p.solid.catalogRangeCount = count;
}

// 4 to 8, solid form from version 2: the records, from the groups to the
// uninstaller's size, are one LZMA2 stream after their size. They are
// decoded into a buffer of that size, which is the stream's dictionary, and
// read from it by the same section readers as in version 1; the buffer and
// the decoder go as soon as they are read.
void ReadPackedRecords(Reader& r, SetupPackage& p) {
  InputStream& in = r.in();
  uint32_t size = 0, n = 0;
  if (!r.U32(size, "size of the file records") || !r.U32(n, "length of the file records' stream")) return;
  // No package the setup program holds has records larger than its record.
  if (size == 0 || size > sizeof(SetupPackage)) {
    r.Refuse("the file records claim %u bytes, which no package has", size);
    return;
  }
  if (n > size + kPictureStreamSlack) {
    r.Refuse("the file records' stream of %u bytes is longer than %u bytes of records need", n, size);
    return;
  }
  const int64_t fileSize = in.Size();
  if (fileSize >= 0 && static_cast<int64_t>(n) > fileSize - in.Tell()) {
    in.Fail();
    r.Check("the file records' stream");
    return;
  }
  WorkArea packed, unpacked;
  const size_t room = static_cast<size_t>(Lzma2Decoder::DictionaryBytes(SolidDictionaryByte(size), size));
  uint8_t* data = packed.Get(n);
  uint8_t* records = unpacked.Get(static_cast<uint32_t>(room));
  Lzma2Decoder* decoder = data && records ? new Lzma2Decoder : nullptr;
  if (!decoder) {
    r.RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
    return;
  }
  in.Read(data, n);
  bool trailing = false;
  const LzmaStatus st = r.Check("the file records' stream") ? DecodeAlone(*decoder, data, n, records, room, size, &trailing)
                                                             : LzmaStatus::kOk;
  delete decoder;
  if (!r.ok()) return;
  if (st != LzmaStatus::kStreamEnd || trailing) {
    r.Refuse("the file records' stream is damaged: %s",
             trailing ? "bytes follow its LZMA2 stream's end" : LzmaStatusText(st));
    return;
  }
  const int64_t streamAt = in.Tell();
  MemoryInputStream from(records, size);
  Reader inner(from, r.verdict(), "the file records");
  ReadFileGroups(inner, p);
  ReadShortcutTable(inner, p.shortcuts);
  ReadCopyRules(inner, p);
  ReadRemoveList(inner, p);
  ReadUninstaller(inner, p, streamAt);
  if (p.solid.filter == kSolidFilterCode) ReadCodeRanges(inner, p);
  if (p.solid.features & kSolidFeatureCatalogs) ReadCatalogRanges(inner, p);
  if (inner.ok() && from.Tell() != static_cast<int64_t>(size))
    inner.Refuse("the file records hold %" PRId64 " bytes after the uninstaller's size",
                 static_cast<int64_t>(size) - from.Tell());
  r.Adopt(inner);
}

// Whether the bytes after the package's end are a signature's certificate
// table: the PE header points at it, it runs to the end of the file, and the
// gap before it (alignment to 8 bytes) is zeros.
bool SignatureFollows(InputStream& in, int64_t end, int64_t fileSize) {
  uint8_t head[4096];
  const uint32_t want = fileSize < static_cast<int64_t>(sizeof head) ? static_cast<uint32_t>(fileSize)
                                                                     : static_cast<uint32_t>(sizeof head);
  // The stream is not failed here; reuse it for the header look-up.
  if (!in.Seek(0) || !in.Read(head, want)) return false;
  PeLayout pe;
  if (!ParsePeLayout(head, want, pe) || pe.certSize == 0 ||
      static_cast<int64_t>(pe.certOffset) + pe.certSize != fileSize || pe.certOffset < end ||
      pe.certOffset - end >= 8)
    return false;
  uint8_t gap[8] = {};
  const uint32_t gapLen = static_cast<uint32_t>(pe.certOffset - end);
  if (gapLen && (!in.Seek(end) || !in.Read(gap, gapLen))) return false;
  for (uint32_t k = 0; k < gapLen; ++k)
    if (gap[k]) return false;
  return true;
}

// After the last section: a sound package ends exactly where the file does.
// The one exception is a signature's certificate table.
void CheckPackageEnd(Reader& r, const SetupPackage& p) {
  InputStream& in = r.in();
  const int64_t fileSize = in.Size();
  if (!r.ok() || fileSize < 0) return;
  const int64_t end = p.solid.present ? p.solid.offset + static_cast<int64_t>(p.solid.packedSize)
                                      : static_cast<int64_t>(p.uninstallerOffset) + p.uninstallerSize;
  if (end > fileSize) {
    r.RefuseAs(LoadFault::kIncomplete,
               "package is incomplete: it ends at byte %" PRId64 " but the file has only %" PRId64 " bytes", end,
               fileSize);
  } else if (end < fileSize && !SignatureFollows(in, end, fileSize)) {
    r.Refuse("package is damaged: it ends at byte %" PRId64 " but the file has %" PRId64 " bytes", end, fileSize);
  }
}

}  // namespace

int32_t SetupPackage::ReadPackage(InputStream& in, LoadVerdict* verdict, PageImages keep, PackageForms forms) {
  Reader r(in, verdict);
  solid = SolidStream{};
  ReadSolidHeader(r, *this, forms);
  ReadHeaderStrings(r, *this);
  ReadPages(r, *this, keep);
  if (solid.present && solid.version >= 2) {
    ReadPackedRecords(r, *this);
  } else {
    ReadFileGroups(r, *this);
    ReadShortcutTable(r, shortcuts);
    ReadCopyRules(r, *this);
    ReadRemoveList(r, *this);
    ReadUninstaller(r, *this);
  }
  CheckPackageEnd(r, *this);
  return 1;
}

int32_t LoadPackageFromFile(SetupPackage& package, const char* path, LoadVerdict* verdict, PageImages images,
                            PackageForms forms) {
  FileInputStream in(path);
  LoadPackageFromStream(package, in, path, verdict, images, forms);
  in.Close();
  return 1;
}

int32_t LoadPackageFromStream(SetupPackage& package, InputStream& in, const char* path, LoadVerdict* verdict,
                              PageImages images, PackageForms forms) {
  if (verdict) *verdict = LoadVerdict{};
  if (in.Failed()) {
    if (verdict) {
      verdict->ok = false;
      verdict->fault = LoadFault::kCannotOpen;
      std::snprintf(verdict->reason, sizeof verdict->reason, "cannot open '%.400s'", path ? path : "");
    }
    package.ReadPackage(in);  // a failed stream: leaves the empty package
    return 1;
  }
  if (in.Size() >= 0 && in.Size() < static_cast<int64_t>(PACKAGE_OFFSET)) {
    if (verdict) {
      verdict->ok = false;
      verdict->fault = LoadFault::kNoPackage;
      std::snprintf(verdict->reason, sizeof verdict->reason,
                    "file has %" PRId64 " bytes and holds no package (it would start at byte %u)", in.Size(),
                    PACKAGE_OFFSET);
    }
    in.Fail();
    package.ReadPackage(in);
    return 1;
  }
  in.Seek(PACKAGE_OFFSET);
  package.ReadPackage(in, verdict, images, forms);
  return 1;
}

}  // namespace setupkit
