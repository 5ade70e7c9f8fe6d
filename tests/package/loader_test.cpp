/*
 * Builds setup packages in memory, wraps them in an executable and checks what the loader makes of
 * them. A PackageSource goes through WritePackage and BuildExecutable, and the bytes come back
 * through SetupPackage::ReadPackage or, from disk, LoadPackageFromFile. Refusal tests either
 * change the source before it is written or damage the finished bytes, then check the LoadVerdict.
 * Smaller tests cover PE header parsing and the reading of a single counted string.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/PeImage.h"
#include "package/Writer.h"

namespace setupkit {
namespace {

// Year and second are the parts that vary, so a test can tell the created, accessed and written
// times of one file apart.
StoredTime Time(uint16_t year, uint16_t sec) { return StoredTime{year, 5, 2, 14, 10, 30, sec, 250}; }

// The length comes from strlen, so the terminator is left out and a text with a zero byte inside
// must be given as a byte list instead.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A small bitmap file: 2 x 2 pixels, 24 bits, bottom-up.
Bytes Bitmap() {
  Bytes b = NewBitmap(2, 2);  // rows of 8 bytes: 70 bytes in all
  // Bytes 0 to 53 are the headers made by NewBitmap. Filling the 16 pixel bytes with their own
  // index makes a shifted or missing byte show up in the comparison.
  for (int i = 54; i < 70; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

PackageSource Sample() {
  PackageSource s;
  s.productName = "Demo";
  s.version = "2.1";
  s.publisher = "Maker";
  s.installDir = "C:\\Tools\\Demo";
  s.mainProgram = "demo.exe";
  s.sourceDir = "D:\\build\\demo";
  // The line break and the differing digit let the tests see that texts are kept whole and land in
  // their own slots.
  for (int i = 0; i < 4; ++i) s.pageTexts[i] = Text(("page text " + std::to_string(i) + "\r\nsecond line").c_str());
  // slot 4 stays empty, as in a typical package
  for (int i = 0; i < 5; ++i) s.pageImages[i] = Bitmap();
  SourceGroup root{"", {}};
  root.files.push_back({"demo.exe", Time(2020, 1), Time(2021, 2), Time(2022, 3), Text("MZ program bytes")});
  // An empty file has no packed bytes, so the next record must start exactly at its data offset.
  // The file after it is there to prove that.
  root.files.push_back({"empty.txt", Time(2019, 4), Time(2019, 5), Time(2019, 6), {}});
  // 70000 bytes is more than a 16-bit size can count (65535), so the content cannot pass through
  // one 16-bit length.
  root.files.push_back({"after-empty.dat", Time(2018, 7), Time(2018, 8), Time(2018, 9), Bytes(70000, 'z')});
  SourceGroup nested{"data\\fonts", {}};
  nested.files.push_back({"a.ttf", Time(2017, 1), Time(2017, 1), Time(2017, 1), Text("font")});
  SourceGroup none{"empty-group", {}};
  s.groups = {root, nested, none};
  s.shortcutGroupName = "Demo Group";
  // The last number is the shortcut's location. The 5 checks that the reader hands the stored
  // value on unchanged.
  s.shortcuts = {{"Demo.lnk", "demo.exe", "", 0}, {"Remove Demo.lnk", "", "", 1}, {"Odd.lnk", "x", "y", 5}};
  s.copyRules = {{"a.ini", "b.ini", ""}, {"c.ini", "d.ini", "pro"}};
  s.removePaths = {"old", "cache\\tmp"};
  s.uninstaller = Text("MZ uninstaller");
  return s;
}

Bytes Executable(const PackageSource& s, const Bytes& stub = Bytes(64, 0)) {
  Bytes exe;
  // A failed build is recorded but does not stop the test, because EXPECT, unlike ASSERT, may be
  // used in a function that returns a value.
  EXPECT_TRUE(BuildExecutable(stub, WritePackage(s), exe));
  return exe;
}

// Where page stream `index` (texts 0-4, then images 5-9) starts in a setup
// executable: its length field, after the six header strings.
size_t PageStreamAt(const Bytes& exe, int index) {
  size_t p = PACKAGE_OFFSET;
  // Each item is a 4-byte length and then that many bytes, so "Demo" moves p by 4 + 4 = 8. Index 1
  // skips seven items: six strings and page text 0. The lengths are trusted without a bounds
  // check, so call this on an executable that is still whole.
  for (int i = 0; i < 6 + index; ++i) p += 4 + LoadU32(&exe[p]);
  return p;
}

// Records on fresh zeroed pages, as the tools make them: the constructor's
// clearing of all 92 MiB made each read cost about half a second.
struct FreePackage {
  void operator()(SetupPackage* p) const {
    // The record was built by placement new on calloc storage, so its destructor must be run by
    // hand before the memory goes back to free; a plain delete would not match the allocation.
    p->~SetupPackage();
    std::free(p);
  }
};
using PackagePtr = std::unique_ptr<SetupPackage, FreePackage>;

PackagePtr Read(const Bytes& exe, LoadVerdict* v, PageImages images = PageImages::kKeep) {
  // The ZeroedStorage constructor is told that the memory is already zero, so calloc cannot be
  // swapped for malloc here.
  void* storage = std::calloc(1, sizeof(SetupPackage));
  if (!storage) throw std::bad_alloc();
  PackagePtr pkg(new (storage) SetupPackage(SetupPackage::ZeroedStorage{}));
  MemoryInputStream in(exe.data(), exe.size());
  in.Seek(PACKAGE_OFFSET);
  // ReadPackage returns 1 for refused packages too. Whether the package is good is told by the
  // verdict alone.
  EXPECT_EQ(pkg->ReadPackage(in, v, images), 1);
  return pkg;
}

// Reads a package that must be refused, keeping the page pictures and
// checking them only: both must refuse it with the same words.
LoadVerdict RefusedBothWays(const Bytes& exe) {
  LoadVerdict kept, checked;
  // The returned record is destroyed at the end of the statement; only the verdict is kept for the
  // comparison.
  Read(exe, &kept);
  Read(exe, &checked, PageImages::kCheckOnly);
  EXPECT_FALSE(kept.ok);
  EXPECT_EQ(kept.fault, checked.fault);
  EXPECT_STREQ(kept.reason, checked.reason);
  return kept;
}

TEST(Loader, ReadsEveryFieldOfAPackage) {
  PackageSource s = Sample();
  Bytes exe = Executable(s);
  LoadVerdict v;
  auto p = Read(exe, &v);
  // Stops here on refusal, since the field checks below would say nothing useful about a package
  // that was not loaded.
  ASSERT_TRUE(v.ok) << v.reason;
  EXPECT_STREQ(p->productName, "Demo");
  EXPECT_STREQ(p->version, "2.1");
  EXPECT_STREQ(p->publisher, "Maker");
  EXPECT_STREQ(p->installDir, "C:\\Tools\\Demo");
  EXPECT_STREQ(p->mainProgram, "demo.exe");
  EXPECT_STREQ(p->sourceDir, "D:\\build\\demo");
  EXPECT_EQ(p->pageTexts[1], "page text 1\r\nsecond line");
  EXPECT_EQ(p->pageTexts[4], "");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(p->pageImageSizes[i], 70);
    EXPECT_EQ(LoadU32(p->pageImages[i] + 2), 70u);  // equals the bitmap's file-size field
    EXPECT_EQ(0, std::memcmp(p->pageImages[i], s.pageImages[i].data(), 70));
  }
  // ASSERT rather than EXPECT, because the lines below index into the groups.
  ASSERT_EQ(p->groupCount, 3);
  const FileGroup& g0 = p->groups[0];
  EXPECT_STREQ(g0.dirName, "");
  ASSERT_EQ(g0.fileCount, 3);
  EXPECT_STREQ(g0.files[0].name, "demo.exe");
  EXPECT_EQ(g0.files[0].created.year, 2020);
  EXPECT_EQ(g0.files[0].accessed.second, 2);
  EXPECT_EQ(g0.files[0].written.milliseconds, 250);
  // The first data offset lies right after the packed-size field; an empty
  // file's next record starts at that file's data offset.
  EXPECT_EQ(g0.files[1].packedSize, 0);
  // Data offsets count from the start of the executable, not of the package, so they index exe
  // directly.
  const int32_t afterEmpty = g0.files[1].dataOffset;
  // The byte found there is the low byte of the next record's name length, 15 for
  // "after-empty.dat".
  EXPECT_EQ(exe[afterEmpty], std::strlen("after-empty.dat"));
  EXPECT_STREQ(p->groups[1].dirName, "data\\fonts");
  EXPECT_EQ(p->groups[2].fileCount, 0);
  EXPECT_EQ(p->shortcuts.count, 3);
  EXPECT_STREQ(p->shortcuts.groupName, "Demo Group");
  EXPECT_STREQ(p->shortcuts.entries[1].linkName, "Remove Demo.lnk");
  EXPECT_EQ(p->shortcuts.entries[1].location, 1);
  EXPECT_EQ(p->shortcuts.entries[2].location, 5);
  EXPECT_EQ(p->copyRuleCount, 2);
  EXPECT_STREQ(p->copyRules[1].variant, "pro");
  // Loading selects no variant, even though the second copy rule names "pro".
  EXPECT_STREQ(p->selectedVariant, "");
  EXPECT_EQ(p->removeCount, 2);
  EXPECT_STREQ(p->removePaths[1], "cache\\tmp");
  EXPECT_STREQ(p->uninstallerName, "\xD0\xB6\xD4\xD8.exe");
  // The uninstaller is the last item, so its offset plus its size must land exactly on the end of
  // the file.
  EXPECT_EQ(static_cast<size_t>(p->uninstallerOffset) + p->uninstallerSize, exe.size());

  // Checked only, the pictures keep their sizes and no buffers.
  LoadVerdict checked;
  // Reads the same bytes again without keeping pictures. Texts and offsets must match the first
  // read, which shows that the stream is still consumed to the same positions.
  auto q = Read(exe, &checked, PageImages::kCheckOnly);
  ASSERT_TRUE(checked.ok) << checked.reason;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(q->pageImageSizes[i], 70);
    EXPECT_EQ(q->pageImages[i], nullptr);
  }
  EXPECT_EQ(q->pageTexts[1], p->pageTexts[1]);
  EXPECT_EQ(q->uninstallerOffset, p->uninstallerOffset);
}

TEST(Loader, FileDataOffsetsPointAtTheirStreams) {
  PackageSource s = Sample();
  Bytes exe = Executable(s);
  LoadVerdict v;
  auto p = Read(exe, &v);
  ASSERT_TRUE(v.ok);
  BlockDecoder d;
  const FileEntry& f = p->groups[0].files[2];
  Bytes out(70000);
  // Unpacking from the recorded offset must give the exact content, which proves that both the
  // offset and the packed size are right for a file that follows an empty one.
  EXPECT_EQ(d.UnpackToBuffer(out.data(), 70000, exe.data() + f.dataOffset, f.packedSize), 70000);
  EXPECT_EQ(out, s.groups[0].files[2].content);
  // The packed size is stored in the four bytes just before the data.
  EXPECT_EQ(LoadU32(exe.data() + f.dataOffset - 4), static_cast<uint32_t>(f.packedSize));
}

TEST(Loader, EmptyPackageHasFiveZeroCounts) {
  PackageSource s;
  Bytes pkg = WritePackage(s);
  // Five header... strings (6 x 4), ten page streams (10 x 4), then five
  // zero values, then the uninstaller size and nothing.
  ASSERT_EQ(pkg.size(), 24u + 40u + 20u + 4u);
  Bytes exe;
  BuildExecutable({}, pkg, exe);
  LoadVerdict v;
  auto p = Read(exe, &v);
  EXPECT_TRUE(v.ok) << v.reason;
  EXPECT_EQ(p->groupCount, 0);
  // The group slots exist even when the count is 0, so reading slot 0 is valid and must show no
  // files.
  EXPECT_EQ(p->groups[0].fileCount, 0);
  EXPECT_EQ(p->pageImageSizes[0], 0);
}

TEST(Loader, TextEndsAtZeroByteAndStringsLoadAtFullWidth) {
  PackageSource s;
  s.pageTexts[0] = Bytes{'a', 'b', 0, 'c'};
  // These lengths are the longest each field can hold beside its terminator, for example 127
  // characters in 128 bytes. The refusal test below uses 128, 260 and 32 to go one past the limit
  // for the product name, source directory and variant.
  s.productName = std::string(127, 'p');
  s.installDir = std::string(255, 'd');
  s.sourceDir = std::string(259, 's');
  s.copyRules = {{std::string(255, 'f'), std::string(255, 't'), std::string(31, 'v')}};
  Bytes exe;
  BuildExecutable({}, WritePackage(s), exe);
  LoadVerdict v;
  auto p = Read(exe, &v);
  ASSERT_TRUE(v.ok) << v.reason;
  EXPECT_EQ(p->pageTexts[0], "ab");
  EXPECT_EQ(std::strlen(p->productName), 127u);
  EXPECT_EQ(std::strlen(p->installDir), 255u);
  EXPECT_EQ(std::strlen(p->sourceDir), 259u);
  EXPECT_EQ(std::strlen(p->copyRules[0].variant), 31u);
}

// Packages that must be refused, with the words the reason must contain.
struct Refusal {
  const char* name;
  // Edits the source before the package is written; null leaves the sample as it is.
  std::function<void(PackageSource&)> change;
  // Edits the finished executable, for faults the writer would not produce; null leaves it alone.
  std::function<void(Bytes&)> damage;
  const char* reason;
};

TEST(Loader, RefusesPackagesItCannotHold) {
  const Refusal cases[] = {
      {"product name too long", [](PackageSource& s) { s.productName = std::string(128, 'x'); }, nullptr,
       "product name is 128 bytes long, more than 127"},
      {"source dir too long", [](PackageSource& s) { s.sourceDir = std::string(260, 'x'); }, nullptr,
       "source directory is 260 bytes long, more than 259"},
      {"too many groups", [](PackageSource& s) { s.groups.resize(1025); }, nullptr, "group count 1025 exceeds 1024"},
      {"too many files", [](PackageSource& s) { s.groups[1].files.resize(513); }, nullptr,
       "file count 513 of group 'data\\fonts' exceeds 512"},
      {"too many shortcuts", [](PackageSource& s) { s.shortcuts.resize(9); }, nullptr, "shortcut count 9 exceeds 8"},
      {"too many copy rules", [](PackageSource& s) { s.copyRules.resize(9); }, nullptr,
       "copy-rule count 9 exceeds 8"},
      {"too many remove paths", [](PackageSource& s) { s.removePaths.resize(65); }, nullptr,
       "remove count 65 exceeds 64"},
      {"variant too long", [](PackageSource& s) { s.copyRules[0].variant = std::string(32, 'v'); }, nullptr,
       "variant of copy rule 0 is 32 bytes long"},
      {"page text too long", [](PackageSource& s) { s.pageTexts[2] = Bytes(65536, 'a'); }, nullptr,
       "page text 2 is 65536 bytes, more than 65535"},
      {"page image too large", [](PackageSource& s) { s.pageImages[3] = Bytes(1048577, 1); }, nullptr,
       "page image 3 is larger than 1048576 bytes"},
      {"cut inside a file record", nullptr,
       [](Bytes& exe) {
         // Cut the file inside the times of "demo.exe": its record holds the
         // second "demo.exe" of the package (the first is the main program).
         std::string hay(exe.begin(), exe.end());
         // Searching again from one byte past the first match finds the next one, which is the
         // name in the file record.
         size_t at = hay.find("demo.exe", hay.find("demo.exe", PACKAGE_OFFSET) + 1);
         // Keeps the 8 letters of the name and 10 bytes of the times, so the name is already read
         // when the data runs out and can appear in the reason.
         exe.resize(at + 8 + 10);
       },
       "inside file record 'demo.exe'"},
      {"cut inside the uninstaller", nullptr, [](Bytes& exe) { exe.resize(exe.size() - 3); },
       "package is incomplete: it ends at byte"},
      {"cut inside a page stream", nullptr, [](Bytes& exe) { exe.resize(PageStreamAt(exe, 1) + 4 + 2); },
       "inside page text 1"},
      {"bytes after the package", nullptr, [](Bytes& exe) { exe.push_back(0); },
       "package is damaged: it ends at byte"},
      {"damaged page stream", [](PackageSource& s) { s.pageTexts[0] = Text("abcabcabcabcabcabcabcabc"); },
       [](Bytes& exe) {
         // Page text 0 starts after the six header strings; turn its first
         // packed block's first bit into a match.
         size_t p = PACKAGE_OFFSET;
         for (int i = 0; i < 6; ++i) p += 4 + LoadU32(&exe[p]);
         // After the stream's length come two 16-bit sizes, which differ when the block is packed.
         // The repeated "abc" text is there to make it pack. This ASSERT leaves only the lambda,
         // and the test then goes on with undamaged bytes.
         ASSERT_NE(LoadU16(&exe[p + 4]), LoadU16(&exe[p + 6])) << "expected a packed block";
         // The top bit of the first packed byte is the one read first. A match there has no
         // earlier output to copy from.
         exe[p + 8] |= 0x80;
       },
       "page text 0 is damaged: block starts with a match"},
      {"damaged page picture", [](PackageSource& s) { s.pageImages[1] = Text("xyzxyzxyzxyzxyzxyzxyzxyz"); },
       [](Bytes& exe) {
         // Picture 1 follows the six header strings, the five texts and
         // picture 0; a match at its first bit.
         size_t p = PACKAGE_OFFSET;
         // Twelve items are 6 strings, 5 texts and picture 0, the same place as PageStreamAt(exe,
         // 6).
         for (int i = 0; i < 12; ++i) p += 4 + LoadU32(&exe[p]);
         ASSERT_NE(LoadU16(&exe[p + 4]), LoadU16(&exe[p + 6])) << "expected a packed block";
         exe[p + 8] |= 0x80;
       },
       "page image 1 is damaged: block starts with a match"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSource s = Sample();
    if (c.change) c.change(s);
    // The writer does not enforce the limits: sources beyond them are still written, so the
    // refusal comes from the reader.
    Bytes exe = Executable(s);
    if (c.damage) c.damage(exe);
    const LoadVerdict v = RefusedBothWays(exe);
    EXPECT_NE(std::string(v.reason).find(c.reason), std::string::npos) << v.reason;
  }
}

// A stub with just enough PE header to carry a certificate-table entry.
Bytes PeStub(uint32_t certOffset, uint32_t certSize) {
  Bytes b(1024, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // The field at 0x3C gives the file offset of the PE signature. The file header follows it at
  // 0x84 and, being 20 bytes long, puts the optional header at 0x98.
  StoreU32(&b[0x3C], 0x80);
  std::memcpy(&b[0x80], "PE\0\0", 4);
  StoreU16(&b[0x84 + 2], 0);     // no sections
  // 224 is 96 bytes of fixed fields plus 16 data directories of 8 bytes each.
  StoreU16(&b[0x84 + 16], 224);  // optional header size (PE32)
  uint8_t* opt = &b[0x98];
  StoreU16(opt, 0x10B);
  StoreU32(opt + 60, 1024);           // size of headers
  StoreU32(opt + 92, 16);             // number of data directories
  // Directory 4 is the certificate table. Unlike the other directories, its address is a file
  // offset, so it can point behind the package.
  StoreU32(opt + 96 + 4 * 8, certOffset);
  StoreU32(opt + 96 + 4 * 8 + 4, certSize);
  return b;
}

TEST(Loader, AcceptsTheCertificateTableOfASignedExecutable) {
  PackageSource s = Sample();
  Bytes pkg = WritePackage(s);
  const uint32_t end = PACKAGE_OFFSET + static_cast<uint32_t>(pkg.size());
  // Rounds up to a multiple of 8, where the table must start: an end of 1001 gives 1008, and 1000
  // stays 1000.
  const uint32_t cert = (end + 7) & ~7u;
  for (bool rightPlace : {true, false}) {
    SCOPED_TRACE(rightPlace);
    Bytes exe;
    // The wrong case names a place 8 bytes too far while the file itself keeps the same length, so
    // only the header entry decides the verdict.
    BuildExecutable(PeStub(rightPlace ? cert : cert + 8, 64), pkg, exe);
    // Adds the zero padding up to the table and 64 bytes for the table. Without a matching header
    // entry, such trailing bytes make the package damaged.
    exe.resize(cert + 64, 0);
    LoadVerdict v;
    Read(exe, &v);
    EXPECT_EQ(v.ok, rightPlace) << v.reason;
  }
}

TEST(Loader, LoadPackageFromFileReportsMissingAndShortFiles) {
  // One record serves the three loads below, so each load also has to cope with what the one
  // before left behind.
  auto p = std::make_unique<SetupPackage>();
  LoadVerdict v;
  EXPECT_EQ(LoadPackageFromFile(*p, "/nonexistent/setup.exe", &v), 1);
  EXPECT_FALSE(v.ok);
  EXPECT_STREQ(p->uninstallerName, "\xD0\xB6\xD4\xD8.exe");  // still set on an empty package
  EXPECT_EQ(p->groupCount, 0);

  // A writable array, because mkstemp replaces the X characters in place.
  char path[] = "/tmp/setupkit-loader-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The FILE takes over the descriptor, so fclose closes both and fd must not be closed again.
  FILE* f = fdopen(fd, "wb");
  std::fputs("MZ too short", f);
  std::fclose(f);
  EXPECT_EQ(LoadPackageFromFile(*p, path, &v), 1);
  EXPECT_FALSE(v.ok);
  EXPECT_NE(std::string(v.reason).find("holds no package"), std::string::npos) << v.reason;

  // The whole path: a sound executable on disk loads.
  Bytes exe = Executable(Sample());
  // Opening with "wb" empties the file first, so nothing of the short text remains.
  f = std::fopen(path, "wb");
  std::fwrite(exe.data(), 1, exe.size(), f);
  std::fclose(f);
  EXPECT_EQ(LoadPackageFromFile(*p, path, &v), 1);
  EXPECT_TRUE(v.ok) << v.reason;
  EXPECT_EQ(p->groupCount, 3);
  std::remove(path);
}

TEST(PeImage, FindsImageEndAndRejectsNonPe) {
  PeLayout l;
  Bytes stub = PeStub(5000, 64);
  ASSERT_TRUE(ParsePeLayout(stub.data(), stub.size(), l));
  // With no sections, the image ends where the headers do, at 1024.
  EXPECT_EQ(l.imageEnd, 1024u);
  // The offset lies beyond the 1024 bytes passed in and is still reported: parsing does not
  // require the table to be in the buffer.
  EXPECT_EQ(l.certOffset, 5000u);
  Bytes junk(200, 'x');
  EXPECT_FALSE(ParsePeLayout(junk.data(), junk.size(), l));
}

}  // namespace
}  // namespace setupkit

namespace setupkit {
namespace {

// Checked-in malformed packages, each with the reason it must be refused for.
TEST(Loader, RefusesTheMalformedGoldenPackages) {
  const std::string dir = SETUPKIT_MALFORMED_DIR;
  std::ifstream list(dir + "/expected.tsv");
  ASSERT_TRUE(list) << dir;
  std::string line;
  int checked = 0;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    // Each line needs a tab between name and reason. With none, npos + 1 wraps to 0 and both
    // become the whole line.
    const std::string name = line.substr(0, tab), reason = line.substr(tab + 1);
    SCOPED_TRACE(name);
    std::ifstream f(dir + "/" + name, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    Bytes pkg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Bytes exe;
    // The checked-in files hold the bare package, so the executable around it is built here with
    // an empty stub.
    BuildExecutable({}, pkg, exe);
    const LoadVerdict v = RefusedBothWays(exe);
    EXPECT_NE(std::string(v.reason).find(reason), std::string::npos) << v.reason;
    ++checked;
  }
  // Keeps a list with no entries from passing as a success.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace setupkit

namespace setupkit {
namespace {

// The kind of each refusal, by which the setup program words its message.
TEST(Loader, NamesTheKindOfEachRefusal) {
  struct Case {
    const char* name;
    std::function<void(PackageSource&)> change;
    std::function<void(Bytes&)> damage;
    // Running out of bytes is kIncomplete; extra bytes or values beyond the limits are kDamaged.
    // kNone stands for a package that loads.
    LoadFault fault;
  } cases[] = {
      {"sound", nullptr, nullptr, LoadFault::kNone},
      {"cut inside the uninstaller", nullptr, [](Bytes& exe) { exe.resize(exe.size() - 3); },
       LoadFault::kIncomplete},
      {"cut inside a header string", nullptr, [](Bytes& exe) { exe.resize(PACKAGE_OFFSET + 6); },
       LoadFault::kIncomplete},
      {"cut inside a page stream", nullptr, [](Bytes& exe) { exe.resize(PageStreamAt(exe, 1) + 4 + 2); },
       LoadFault::kIncomplete},
      {"bytes after the package", nullptr, [](Bytes& exe) { exe.push_back(0); }, LoadFault::kDamaged},
      {"too many groups", [](PackageSource& s) { s.groups.resize(1025); }, nullptr, LoadFault::kDamaged},
      {"product name too long", [](PackageSource& s) { s.productName = std::string(128, 'x'); }, nullptr,
       LoadFault::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackageSource s = Sample();
    if (c.change) c.change(s);
    Bytes exe = Executable(s);
    if (c.damage) c.damage(exe);
    LoadVerdict v;
    Read(exe, &v);
    // The two parts of the verdict must agree: ok is true exactly when the fault is kNone.
    EXPECT_EQ(v.ok, c.fault == LoadFault::kNone) << v.reason;
    EXPECT_EQ(v.fault, c.fault) << v.reason;
  }

  auto p = std::make_unique<SetupPackage>();
  LoadVerdict v;
  LoadPackageFromFile(*p, "/nonexistent/setup.exe", &v);
  EXPECT_EQ(v.fault, LoadFault::kCannotOpen);
  char path[] = "/tmp/setupkit-fault-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  std::fputs("MZ too short", f);
  std::fclose(f);
  LoadPackageFromFile(*p, path, &v);
  // A file too short to reach the package is told apart from one that ends inside it, which is
  // kIncomplete.
  EXPECT_EQ(v.fault, LoadFault::kNoPackage);
  std::remove(path);
}

// A counted string is read whole or not at all: one that does not fit its
// field is never cut into a different, shorter name.
TEST(ReadCountedString, ReadsWholeStringsAndNeverCuts) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Includes the terminator: capacity 4 takes "abc", while "abcd" would need 5 bytes and is
    // refused. It must not exceed the 8 bytes of the field below.
    uint32_t capacity;
    bool ok;
    const char* field;
    // -1 means the stream itself must have failed. After "fits" it is 4 + 3 = 7, with the x left
    // unread; a string that is too long stops at 4, after the count and before its bytes.
    int64_t after;  // stream position afterwards
  } cases[] = {
      {"fits", {3, 0, 0, 0, 'a', 'b', 'c', 'x'}, 4, true, "abc", 7},
      {"empty", {0, 0, 0, 0, 'x'}, 4, true, "", 4},
      {"one byte too long", {4, 0, 0, 0, 'a', 'b', 'c', 'd'}, 4, false, "", 4},
      {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 4, false, "", 4},
      {"ends inside the bytes", {3, 0, 0, 0, 'a', 'b'}, 8, false, "", -1},
      {"ends inside the count", {3, 0}, 8, false, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char field[8];
    // The filler shows whether the field was really terminated: a refused string must leave it
    // empty, not untouched or half filled.
    std::memset(field, '#', sizeof field);
    MemoryInputStream in(c.bytes.data(), c.bytes.size());
    uint32_t length = 0;
    EXPECT_EQ(ReadCountedString(field, c.capacity, in, &length), c.ok);
    EXPECT_STREQ(field, c.field);
    if (c.after >= 0) {
      // A count that is too large is refused without reading on, so the stream is still usable,
      // even for the count 0xFFFFFFFF.
      EXPECT_FALSE(in.Failed());
      EXPECT_EQ(in.Tell(), c.after);
    } else {
      EXPECT_TRUE(in.Failed());
    }
  }
}

}  // namespace
}  // namespace setupkit
