// make_typical_package OUTDIR: a setup executable of the typical scale
// (about 6.8 MB, 78 groups, 462 files, at most 67 in a group, five 492 x 308
// page pictures, five shortcuts) and the same files as a folder tree, so that
// extraction can be compared with tar on equal terms.
//
//   OUTDIR/typical.exe   stub + package, packed with the greedy block packer
//   OUTDIR/tree/         the files with their stored modification times
//
// The content is generated: program-like binaries (repeats between noise),
// texts that pack well, and data that hardly packs, in sizes spread over
// three orders of magnitude.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rules/Times.h"
#include "package/Stream.h"
#include "package/Writer.h"
#include "tools/pack/Encoder.h"
#include "sys/posix/TextConverter.h"

using namespace setupkit;

namespace {

// A xorshift generator. The state must not be zero, because shifts and xors of zero give zero for
// ever. The content depends on the order of the draws, so an added or moved draw changes
// everything generated after it.
struct Rng {
  uint64_t x;
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<uint32_t>(x >> 11);
  }
  // Gives 0 to n - 1; n must not be zero.
  uint32_t Below(uint32_t n) { return Next() % n; }
};

std::string Gbk(const std::string& utf8) {
  std::string out;
  Utf8ToCp936(utf8, out);
  return out;
}

Bytes Program(Rng& r, size_t n) {
  Bytes b;
  b.reserve(n);
  b.push_back('M');
  b.push_back('Z');
  while (b.size() < n) {
    const uint32_t k = r.Below(10);
    // Half of the draws ask for a repeat, but until 257 bytes exist those draws fall through to
    // the small integers.
    if (k < 5 && b.size() > 256) {  // a repeat of something seen
      // Reaches back 1 to 30000 bytes, or less while b is short: with 300 bytes, Below(299) gives
      // 0 to 298 and from lies between 299 and 1.
      const size_t from = b.size() - 1 - r.Below(static_cast<uint32_t>(std::min<size_t>(b.size() - 1, 30000)));
      const size_t len = 3 + r.Below(40);
      // Copies byte by byte from a buffer that grows meanwhile, so a repeat may overlap itself:
      // from the last byte with len 10, that byte is written ten times more.
      for (size_t j = 0; j < len && b.size() < n; ++j) b.push_back(b[from + j]);
    } else if (k < 7) {  // zeros and small integers, as in tables
      for (int j = 0; j < 8 && b.size() < n; ++j) b.push_back(static_cast<uint8_t>(r.Below(4)));
    } else {
      for (int j = 0; j < 6 && b.size() < n; ++j) b.push_back(static_cast<uint8_t>(r.Next()));
    }
  }
  return b;
}

Bytes Text(Rng& r, size_t n) {
  static const char* const kWords[] = {"price", "order", "quote", "market", "volume", "time", "=", "1", "0",
                                       "\r\n", "[section]", "font", "color", "trade", "account", "SH", "SZ"};
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[r.Below(sizeof kWords / sizeof *kWords)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(' ');
  }
  // The last word or its space may run past n; this cuts it off.
  b.resize(n);
  return b;
}

Bytes Data(Rng& r, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(r.Next() >> (r.Below(8) == 0 ? 24 : 0));
  return b;
}

// Draws diagonal bands from cells of 40 x 30 pixels. Each slot moves the bands by one cell, so the
// page pictures differ: the cell at x = 0, y = 0 is in a band for slot 0 but not for slot 1.
Bytes Picture(Rng& r, int slot) {
  const uint32_t w = 492, h = 308, row = BitmapStride(w, 24);
  Bytes b = NewBitmap(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &b[54 + y * row + x * 3];
      const bool band = ((x / 40 + y / 30 + slot) % 5) == 0;
      p[0] = static_cast<uint8_t>(band ? 230 : 120 + y / 4);
      p[1] = static_cast<uint8_t>(band ? 240 : 60 + x / 6);
      p[2] = static_cast<uint8_t>(band ? 250 : 30 + ((x ^ y) & 7) + (r.Below(64) == 0 ? r.Below(8) : 0));
    }
  return b;
}

// Makes each parent before its child: for "a/b" first "a", then "a/b". Starting at 1 skips a
// leading slash, and a mkdir that fails on an existing directory is passed over.
void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

// Packed as the packer packs products: the fewest-bits parse of every block.
bool PackedWithTheEncoder(const uint8_t* raw, uint32_t n, Bytes& code) {
  static BlockEncoder encoder;
  return encoder.Pack(raw, n, code);
}

bool WriteFile(const std::string& path, const Bytes& data, const StoredTime* written = nullptr) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // The file is closed whether or not the write succeeded, and the result of fclose counts because
  // buffered bytes may reach the disk only then.
  if (std::fclose(f) != 0 || !ok) return false;
  if (written) {
    int64_t s = 0;
    int32_t ns = 0;
    StoredTimeToUnix(*written, &s, &ns);
    // The same time serves for access and modification. It is set after the file is closed, since
    // a later write would replace it.
    timespec t[2] = {{static_cast<time_t>(s), ns}, {static_cast<time_t>(s), ns}};
    utimensat(AT_FDCWD, path.c_str(), t, 0);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_typical_package OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  // A fixed seed, so every run generates the same content.
  Rng r{0x9E3779B97F4A7C15ull};
  PackageSource s;
  s.productName = Gbk("行情交易系统");
  s.version = Gbk("6.2 正式版");
  s.publisher = Gbk("示例证券");
  s.installDir = Gbk("C:\\Program Files\\行情交易系统");
  s.mainProgram = "trade.exe";
  s.sourceDir = "D:\\release\\trade";
  for (int i = 0; i < 4; ++i) s.pageTexts[i] = Text(r, 600);
  for (int i = 0; i < kPageSlots; ++i) s.pageImages[i] = Picture(r, i);

  // 78 groups holding 462 files: one of 67, a few large ones, many small.
  const int kGroups = 78, kFiles = 462;
  std::vector<int> counts(kGroups, 1);
  counts[0] = 67;
  counts[1] = 48;
  counts[2] = 35;
  // Every group already has one file, so 462 - 150 - 75 = 237 are left to hand out.
  int left = kFiles - 67 - 48 - 35 - (kGroups - 3);
  // Goes round groups 3 to 77: from 77 the step gives 3 + 75 % 75 = 3. The first three groups keep
  // their set counts.
  for (int g = 3; left > 0; g = 3 + (g - 2) % (kGroups - 3)) {
    const int add = std::min(left, 1 + static_cast<int>(r.Below(6)));
    // A group that would pass 30 files is skipped; continue still runs the step to the next group.
    // The 75 groups have room for far more than 237 files, so the loop ends.
    if (counts[g] + add > 30) continue;
    counts[g] += add;
    left -= add;
  }
  static const char* const kDirs[] = {"", "data", "skin\\default", "行情\\日线", "行情\\分钟线", "plugins", "fonts",
                                      "帮助", "config", "log", "users\\default", "sound"};
  std::vector<std::string> utf8Dirs;
  int fileNo = 0;
  for (int g = 0; g < kGroups; ++g) {
    // Later groups go below one of the named directories: group 12 gives 1 + 12 % 11 = 2, hence
    // skin\default\sub12. The index stays within 1 to 11, which leaves out the empty entry, and
    // the group number keeps the paths distinct.
    std::string dir = g < 12 ? kDirs[g] : std::string(kDirs[1 + g % 11]) + "\\sub" + std::to_string(g);
    // Kept in step with s.groups, so the tree can be written below without converting the
    // directory names back.
    utf8Dirs.push_back(dir);
    SourceGroup group;
    group.dirName = Gbk(dir);
    // fileNo runs on across the groups, so the number in each file name is used once in the whole
    // package.
    for (int f = 0; f < counts[g]; ++f, ++fileNo) {
      SourceFile file;
      const uint32_t kind = r.Below(10);
      // Sizes from about 200 bytes to 1 MB, most of them small.
      const uint32_t shift = 8 + r.Below(10);
      // Each shift is equally likely, which spreads the sizes evenly over the powers of two. Shift
      // 8 gives 213 to 425 bytes and shift 17 gives 109226 to 218452; texts and data take about
      // half of that.
      const size_t size = ((static_cast<size_t>(1) << shift) + r.Below(1u << shift)) * 5 / 6;
      std::string name;
      if (kind < 5) {
        name = "mod" + std::to_string(fileNo) + (kind < 2 ? ".exe" : ".dll");
        file.content = Program(r, size);
      } else if (kind < 8) {
        name = (kind == 5 ? "说明" : "cfg") + std::to_string(fileNo) + ".ini";
        file.content = Text(r, size / 2 + 1);
      } else {
        name = "data" + std::to_string(fileNo) + ".dat";
        file.content = Data(r, size / 2 + 1);
      }
      file.name = Gbk(name);
      file.created = StoredTime{2021, 9, 0, 1, 8, 0, 0, 0};
      file.accessed = StoredTime{2021, 9, 0, 2, 9, 30, 0, 0};
      // The day stays within 1 to 28 and the minute and second below 60, so the date is valid for
      // any file number: file 61 gets day 6, minute 1, second 1.
      file.written = StoredTime{2021, 8, 0, static_cast<uint16_t>(1 + fileNo % 28), 10, static_cast<uint16_t>(fileNo % 60),
                                static_cast<uint16_t>(fileNo % 60), 0};
      group.files.push_back(std::move(file));
    }
    s.groups.push_back(std::move(group));
  }
  s.shortcutGroupName = Gbk("行情交易系统");
  s.shortcuts = {{Gbk("行情交易系统.lnk"), "trade.exe", "", 0},
                 {Gbk("行情交易系统.lnk"), "trade.exe", "", 1},
                 {Gbk("帮助.lnk"), Gbk("帮助\\help.chm"), "trade.exe", 1},
                 {Gbk("设置.lnk"), "config\\setup.exe", "", 1},
                 {Gbk("卸载.lnk"), "", "", 1}};
  s.uninstaller = Program(r, 60000);

  Bytes exe;
  Bytes stub(512, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  // The directory has to exist before WriteFile, because fopen does not create it.
  MakeDirs(out);
  if (!BuildExecutable(stub, WritePackage(s, PackedWithTheEncoder), exe) || !WriteFile(out + "/typical.exe", exe)) {
    std::fprintf(stderr, "make_typical_package: cannot write %s/typical.exe\n", out.c_str());
    return 1;
  }
  size_t raw = 0;
  for (size_t g = 0; g < s.groups.size(); ++g) {
    std::string dir = utf8Dirs[g];
    // The package stores paths with backslashes, while the tree needs slashes to become nested
    // directories here.
    for (char& c : dir)
      if (c == '\\') c = '/';
    const std::string base = out + "/tree/" + dir;
    MakeDirs(base);
    for (const SourceFile& f : s.groups[g].files) {
      std::string name;
      // SourceFile keeps its name only in code page 936, so it is converted back to UTF-8 for the
      // tree.
      Cp936ToUtf8(f.name, name);
      if (!WriteFile(base + "/" + name, f.content, &f.written)) return 1;
      raw += f.content.size();
    }
  }
  std::printf("typical.exe: %zu bytes, %zu groups, %d files, %zu bytes of file content\n", exe.size(),
              s.groups.size(), fileNo, raw);
  return 0;
}
