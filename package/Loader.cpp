// Reading the package description into the SetupPackage.
//
// The package carries no checksum, so the reader guards what it can: every
// count and length is checked against the record's capacities before it is
// used, a package that ends early is noticed where it ends, and a package
// must end exactly where the file ends. The first problem found is kept as
// the verdict; reading stops there so nothing past the damage is trusted.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/PeImage.h"
#include "package/Stream.h"

namespace setupkit {

// "卸载.exe" in code page 936.
const char kUninstallerName[] = "\xD0\xB6\xD4\xD8.exe";

namespace {

constexpr int64_t kMaxOffset = 0x7FFFFFFF;  // positions are kept as int32

// A work area of the loader that grows to the largest request and lives for
// one load.
class WorkArea {
 public:
  WorkArea() = default;
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  ~WorkArea() { std::free(p_); }

  // At least n bytes, or nullptr when memory ran out. What was there before
  // is not kept.
  uint8_t* Get(uint32_t n) {
    if (!n) n = 1;
    if (n > capacity_) {
      std::free(p_);
      p_ = static_cast<uint8_t*>(std::malloc(n));
      capacity_ = p_ ? n : 0;
    }
    return p_;
  }

 private:
  uint8_t* p_ = nullptr;
  uint32_t capacity_ = 0;
};

class Reader {
 public:
  Reader(InputStream& in, LoadVerdict* verdict) : in_(in), verdict_(verdict) {}

  bool ok() const { return ok_; }

  // Refuses the package as damaged, or as `fault` with RefuseAs.
  bool Refuse(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    Note(LoadFault::kDamaged, fmt, ap);
    va_end(ap);
    return false;
  }
  bool RefuseAs(LoadFault fault, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    va_list ap;
    va_start(ap, fmt);
    Note(fault, fmt, ap);
    va_end(ap);
    return false;
  }

  // Called after reads: a failed stream means the package ended early.
  bool Check(const char* what) {
    if (!ok_) return false;
    if (in_.Failed()) {
      const int64_t size = in_.Size();
      return RefuseAs(LoadFault::kIncomplete, "package ends at byte %" PRId64 " inside %s",
                      size >= 0 ? size : in_.Tell(), what);
    }
    return true;
  }

  bool U32(uint32_t& v, const char* what) {
    if (!ok_) return false;
    in_.ReadU32(v);
    return Check(what);
  }

  bool String(char* field, uint32_t capacity, const char* what) {
    if (!ok_) return false;
    const int64_t at = in_.Tell();
    uint32_t n = 0;
    if (ReadCountedString(field, capacity, in_, &n)) return true;
    if (!Check(what)) return false;
    return Refuse("%s is %u bytes long, more than %u (at byte %" PRId64 ")", what, n, capacity - 1, at);
  }

  // Reads a page stream of at most `capacity` bytes into `buffer`; `data`
  // and `length` then hold it.
  bool PageStream(WorkArea& buffer, uint32_t capacity, const uint8_t*& data, uint32_t& length, const char* what,
                  int slot) {
    char ctx[64];
    std::snprintf(ctx, sizeof ctx, "%s %d", what, slot);
    if (!U32(length, ctx)) return false;
    if (length > capacity)
      return Refuse("%s %d is packed into %u bytes, more than %u", what, slot, length, capacity);
    // A stream that runs past the end of the file reserves nothing.
    const int64_t size = in_.Size();
    if (size >= 0 && static_cast<int64_t>(length) > size - in_.Tell()) {
      in_.Fail();
      return Check(ctx);
    }
    uint8_t* at = buffer.Get(length);
    if (!at) return RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
    in_.Read(at, length);
    data = at;
    return Check(ctx);
  }

  bool Unpacked(BlockDecoder& decoder, int32_t size, const char* what, int slot, uint32_t limit) {
    if (size < 0) {
      if (decoder.status() == DecodeStatus::kCapacityExceeded)
        return Refuse("%s %d is larger than %u bytes", what, slot, limit);
      return Refuse("%s %d is damaged: %s (block at stream byte %u)", what, slot,
                    DecodeStatusText(decoder.status()), decoder.errorOffset());
    }
    if (static_cast<uint32_t>(size) > limit) return Refuse("%s %d is %d bytes, more than %u", what, slot, size, limit);
    return true;
  }

  InputStream& in() { return in_; }

 private:
  void Note(LoadFault fault, const char* fmt, va_list ap) {
    if (!ok_) return;
    ok_ = false;
    in_.Fail();
    if (verdict_) {
      verdict_->ok = false;
      verdict_->fault = fault;
      std::vsnprintf(verdict_->reason, sizeof verdict_->reason, fmt, ap);
    }
  }

  InputStream& in_;
  LoadVerdict* verdict_;
  bool ok_ = true;
};

// The unpacked size of a packed stream held in memory, from its block
// headers alone; -1 when they do not frame the stream exactly.
int64_t UnpackedSize(const uint8_t* src, uint32_t length) {
  int64_t total = 0;
  uint32_t at = 0;
  while (at < length) {
    if (length - at < kBlockHeaderSize) return -1;
    const uint16_t raw = LoadU16(src + at);
    const uint16_t packed = LoadU16(src + at + 2);
    const uint32_t data = raw == packed ? (raw ? raw : kMaxBlockSize) : packed;
    if (data > length - at - kBlockHeaderSize) return -1;
    total += raw ? raw : kMaxBlockSize;
    at += kBlockHeaderSize + data;
  }
  return total;
}

// Keeps the record's text short for messages that name an entry.
void Quote(char* out, size_t cap, const char* s) { std::snprintf(out, cap, "'%.100s'", s); }

}  // namespace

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
  Clear();
}

SetupPackage::~SetupPackage() {
  for (uint8_t*& p : pageImages) {
    delete[] p;
    p = nullptr;
  }
}

void SetupPackage::Clear() {
  for (int s = 0; s < kPageSlots; ++s) {
    delete[] pageImages[s];
    pageImages[s] = nullptr;
    pageImageSizes[s] = 0;
    pageTexts[s].clear();
  }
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
}

int32_t SetupPackage::ReadPackage(InputStream& in, LoadVerdict* verdict, PageImages keep) {
  Reader r(in, verdict);
  char ctx[320];

  // 1. Header strings.
  r.String(productName, sizeof productName, "product name");
  r.String(version, sizeof version, "version");
  r.String(publisher, sizeof publisher, "publisher");
  r.String(installDir, sizeof installDir, "installation directory");
  r.String(mainProgram, sizeof mainProgram, "main program");
  r.String(sourceDir, sizeof sourceDir, "source directory");

  // One decoder and one work area serve all ten page streams. The area
  // grows to the longest packed stream; a sound stream is unpacked straight
  // into its own buffer of its size, and one that is not sound is decoded
  // without keeping anything, only to name its damage.
  BlockDecoder* decoder = nullptr;
  if (r.ok()) {
    decoder = new BlockDecoder;
    if (!decoder) r.RefuseAs(LoadFault::kNoMemory, "not enough memory to read the package");
  }
  WorkArea packed;

  // 2. Page texts, all five before the first image.
  std::string texts[kPageSlots];
  for (int s = 0; s < kPageSlots && r.ok(); ++s) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if (!r.PageStream(packed, kTextArea, data, n, "page text", s)) break;
    const int64_t want = UnpackedSize(data, n);
    int32_t size;
    if (want >= 0 && want <= static_cast<int64_t>(kTextArea)) {
      texts[s].resize(static_cast<size_t>(want));
      size = decoder->UnpackToBuffer(reinterpret_cast<uint8_t*>(&texts[s][0]), static_cast<uint32_t>(want), data, n);
    } else {
      size = decoder->UnpackToBuffer(nullptr, kTextArea, data, n);
    }
    if (!r.Unpacked(*decoder, size, "page text", s, kMaxPageText)) {
      texts[s].clear();
      break;
    }
    // The text ends at its first zero byte.
    texts[s].resize(strnlen(texts[s].data(), static_cast<size_t>(size)));
  }

  // 3. Page images.
  uint8_t* images[kPageSlots] = {};
  int32_t sizes[kPageSlots] = {};
  for (int s = 0; s < kPageSlots && r.ok(); ++s) {
    const uint8_t* data = nullptr;
    uint32_t n = 0;
    if (!r.PageStream(packed, kImageArea, data, n, "page image", s)) break;
    // Checked only, or not sound, the stream is decoded block by block and
    // dropped: the same verdicts as when it is kept.
    const int64_t want = keep == PageImages::kKeep ? UnpackedSize(data, n) : -1;
    int32_t size;
    if (want >= 0 && want <= static_cast<int64_t>(kImageArea)) {
      images[s] = new uint8_t[want > 0 ? want : 1];
      size = decoder->UnpackToBuffer(images[s], static_cast<uint32_t>(want), data, n);
    } else {
      size = decoder->UnpackToBuffer(nullptr, kImageArea, data, n);
    }
    if (!r.Unpacked(*decoder, size, "page image", s, kImageArea)) {
      delete[] images[s];
      images[s] = nullptr;
      break;
    }
    sizes[s] = size;
  }
  for (int s = 0; s < kPageSlots; ++s) {
    pageTexts[s].swap(texts[s]);
    delete[] pageImages[s];
    pageImages[s] = images[s];
    pageImageSizes[s] = sizes[s];
  }
  delete decoder;

  // 4. File groups.
  uint32_t count = 0;
  if (r.U32(count, "group count") && count > static_cast<uint32_t>(kMaxGroups))
    r.Refuse("group count %u exceeds %d", count, kMaxGroups);
  if (r.ok()) groupCount = static_cast<int32_t>(count);
  for (int32_t g = 0; g < groupCount && r.ok(); ++g) {
    FileGroup& group = groups[g];
    std::snprintf(ctx, sizeof ctx, "directory name of group %d", g);
    if (!r.String(group.dirName, sizeof group.dirName, ctx)) break;
    char dir[110];
    Quote(dir, sizeof dir, group.dirName);
    uint32_t files = 0;
    std::snprintf(ctx, sizeof ctx, "file count of group %s", dir);
    if (r.U32(files, ctx) && files > static_cast<uint32_t>(kMaxFilesPerGroup))
      r.Refuse("file count %u of group %s exceeds %d", files, dir, kMaxFilesPerGroup);
    if (!r.ok()) {
      groupCount = g + 1;
      break;
    }
    group.fileCount = static_cast<int32_t>(files);
    for (int32_t f = 0; f < group.fileCount && r.ok(); ++f) {
      FileEntry& file = group.files[f];
      std::snprintf(ctx, sizeof ctx, "name of file %d of group %s", f, dir);
      if (!r.String(file.name, sizeof file.name, ctx)) break;
      char name[110];
      Quote(name, sizeof name, file.name);
      std::snprintf(ctx, sizeof ctx, "file record %s", name);
      in.Read(&file.created, sizeof file.created);
      in.Read(&file.accessed, sizeof file.accessed);
      in.Read(&file.written, sizeof file.written);
      uint32_t packed = 0;
      if (!r.U32(packed, ctx)) break;
      const int64_t at = in.Tell();
      if (static_cast<int64_t>(packed) > kMaxOffset - at) {
        r.Refuse("file %s claims %u packed bytes, past the largest package size", name, packed);
        break;
      }
      file.packedSize = static_cast<int32_t>(packed);
      file.dataOffset = static_cast<int32_t>(at);
      in.Skip(packed);
    }
  }

  // 5. Shortcut table.
  r.String(shortcuts.groupName, sizeof shortcuts.groupName, "program group name");
  if (r.U32(count, "shortcut count") && count > static_cast<uint32_t>(kMaxShortcuts))
    r.Refuse("shortcut count %u exceeds %d", count, kMaxShortcuts);
  if (r.ok()) shortcuts.count = static_cast<int32_t>(count);
  for (int32_t i = 0; i < shortcuts.count && r.ok(); ++i) {
    ShortcutEntry& e = shortcuts.entries[i];
    std::snprintf(ctx, sizeof ctx, "link name of shortcut %d", i);
    r.String(e.linkName, sizeof e.linkName, ctx);
    std::snprintf(ctx, sizeof ctx, "target of shortcut %d", i);
    r.String(e.target, sizeof e.target, ctx);
    std::snprintf(ctx, sizeof ctx, "icon of shortcut %d", i);
    r.String(e.icon, sizeof e.icon, ctx);
    uint32_t loc = 0;
    std::snprintf(ctx, sizeof ctx, "location of shortcut %d", i);
    if (r.U32(loc, ctx)) e.location = static_cast<int32_t>(loc);
  }

  // 6. Copy rules.
  if (r.U32(count, "copy-rule count") && count > static_cast<uint32_t>(kMaxCopyRules))
    r.Refuse("copy-rule count %u exceeds %d", count, kMaxCopyRules);
  if (r.ok()) copyRuleCount = static_cast<int32_t>(count);
  for (int32_t i = 0; i < copyRuleCount && r.ok(); ++i) {
    CopyRule& rule = copyRules[i];
    std::snprintf(ctx, sizeof ctx, "source of copy rule %d", i);
    r.String(rule.from, sizeof rule.from, ctx);
    std::snprintf(ctx, sizeof ctx, "destination of copy rule %d", i);
    r.String(rule.to, sizeof rule.to, ctx);
    std::snprintf(ctx, sizeof ctx, "variant of copy rule %d", i);
    r.String(rule.variant, sizeof rule.variant, ctx);
  }
  selectedVariant[0] = 0;

  // 7. Remove list.
  if (r.U32(count, "remove count") && count > static_cast<uint32_t>(kMaxRemovePaths))
    r.Refuse("remove count %u exceeds %d", count, kMaxRemovePaths);
  if (r.ok()) removeCount = static_cast<int32_t>(count);
  for (int32_t i = 0; i < removeCount && r.ok(); ++i) {
    std::snprintf(ctx, sizeof ctx, "remove path %d", i);
    r.String(removePaths[i], sizeof removePaths[i], ctx);
  }

  // 8. Uninstaller: its size, and where its stream starts.
  std::memcpy(uninstallerName, kUninstallerName, sizeof kUninstallerName);
  uint32_t size = 0;
  if (r.U32(size, "uninstaller size")) {
    const int64_t at = in.Tell();
    if (static_cast<int64_t>(size) > kMaxOffset - at) {
      r.Refuse("uninstaller claims %u packed bytes, past the largest package size", size);
    } else {
      uninstallerSize = static_cast<int32_t>(size);
      uninstallerOffset = static_cast<int32_t>(at);
    }
  }

  // A sound package ends exactly where the file does. The one exception is a
  // signature: the certificate table that signing appends (after padding to
  // 8 bytes) is accepted when the PE header points at it.
  const int64_t fileSize = in.Size();
  if (r.ok() && fileSize >= 0) {
    const int64_t end = static_cast<int64_t>(uninstallerOffset) + uninstallerSize;
    if (end > fileSize) {
      r.RefuseAs(LoadFault::kIncomplete,
                 "package is incomplete: it ends at byte %" PRId64 " but the file has only %" PRId64 " bytes", end,
                 fileSize);
    } else if (end < fileSize) {
      bool signedTail = false;
      uint8_t head[4096];
      const uint32_t want = fileSize < static_cast<int64_t>(sizeof head) ? static_cast<uint32_t>(fileSize)
                                                                         : static_cast<uint32_t>(sizeof head);
      // The stream is not failed here; reuse it for the header look-up.
      if (in.Seek(0) && in.Read(head, want)) {
        PeLayout pe;
        if (ParsePeLayout(head, want, pe) && pe.certSize > 0 &&
            static_cast<int64_t>(pe.certOffset) + pe.certSize == fileSize && pe.certOffset >= end &&
            pe.certOffset - end < 8) {
          signedTail = true;
          // The alignment gap must be zeros.
          uint8_t gap[8] = {};
          const uint32_t gapLen = static_cast<uint32_t>(pe.certOffset - end);
          if (gapLen && (!in.Seek(end) || !in.Read(gap, gapLen))) signedTail = false;
          for (uint32_t k = 0; k < gapLen; ++k)
            if (gap[k]) signedTail = false;
        }
      }
      if (!signedTail)
        r.Refuse("package is damaged: it ends at byte %" PRId64 " but the file has %" PRId64 " bytes", end,
                 fileSize);
    }
  }
  return 1;
}

int32_t LoadPackageFromFile(SetupPackage& package, const char* path, LoadVerdict* verdict, PageImages images) {
  if (verdict) *verdict = LoadVerdict{};
  FileInputStream in(path);
  if (!in.IsOpen()) {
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
  package.ReadPackage(in, verdict, images);
  in.Close();
  return 1;
}

}  // namespace setupkit
