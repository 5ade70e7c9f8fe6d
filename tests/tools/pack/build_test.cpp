// The build end to end: manifest in, setup executable out, read back with the
// setup program's own loader; and every limit refused before anything is
// written, with the manifest entry named.
#include "tools/pack/Build.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "package/BlockDecoder.h"
#include "package/Format.h"
#include "package/Integrity.h"
#include "package/ProductId.h"
#include "package/Stream.h"
#include "package/Writer.h"
#include "tools/Commands.h"
#include "tools/pack/Bitmap.h"
#include "tools/pack/Codepage.h"
#include "tools/pack/Manifest.h"
#include "tools/pack/PageGeometry.h"
#include "tools/pack/PeResources.h"
#include "tools/pack/VersionBlock.h"
#include "tests/tools/pack/PeFixture.h"

namespace fs = std::filesystem;

namespace setupkit {
namespace {

// Builds the strings that sit on or just over a width limit. The count n is of copies, not of
// bytes: Repeat("名", 63) is 189 bytes of UTF-8 but 126 in code page 936, and the limits are on the
// latter. With n of 0 or less the result is empty.
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Changes the first match and no later one, so a text that occurs twice in the manifest, such as
// target = "主程序.exe", has to be the earlier one that is meant. The closing quote in "name =
// \"示例\"" is what keeps it from matching the shortcut's name. When from is missing, the assertion
// ends this helper but not the calling test, which goes on with s unchanged.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << "'" << from << "' is not in the manifest";
  s.replace(at, from.size(), to);
}

// Copies byte for byte, zero bytes included when the string has them. A C string literal passed in
// is cut at its first zero on its way into std::string, so tests that need one build the Bytes
// themselves.
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Expected values go through the build's own converter, so a comparison with Gbk(...) shows that a
// text arrived in the right field, not that the conversion is right; the CodePage936 test pins
// actual bytes for that. EXPECT is used because a function that returns a value cannot hold a
// fatal assertion.
std::string Gbk(const std::string& utf8) {
  Cp936Result r = ToCodePage936(utf8);
  EXPECT_TRUE(r.ok) << r.problem;
  return r.bytes;
}

// A bitmap file as the pages draw it; tests spoil single fields.
Bytes Picture(int32_t w = 8, int32_t h = 4, uint16_t bpp = 24) {
  // The pattern starts behind the 14-byte file header and the 40-byte information header, 54 bytes
  // together, so the header fields stay as NewBitmap set them. The values depend on the position
  // alone: byte 54 becomes 378 modulo 256, which is 122. Equal arguments therefore give equal
  // pictures.
  Bytes b = NewBitmap(w, h, bpp);
  for (uint32_t i = 54; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// The smallest file the PE reader accepts as a Windows program: headers, a
// resource section with the role marker (res/role.h; none for an empty
// role) and a code section.
Bytes FakeProgram(size_t size = 1024, uint8_t fill = 0, const std::string& role = "setupkit role: setup program") {
  // size must be at least 0x300, where the code section begins: the section's length is size -
  // 0x300 in unsigned arithmetic and would wrap below that. The default of 1024 leaves 256 bytes
  // of code. Whatever is not set below keeps the fill byte, header fields included, which also
  // makes two programs with different fills easy to tell apart.
  Bytes b(size, fill);
  b[0] = 'M';
  b[1] = 'Z';
  // The DOS header's field at 0x3C gives the place of the PE signature. With 0x40 the COFF header
  // starts at 0x44 and the optional header at 0x58, and the offsets below are counted from those.
  StoreU32(&b[0x3C], 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  StoreU16(&b[0x44], 0x14C);
  StoreU16(&b[0x46], 2);  // two sections
  // The length of the optional header: 96 fixed bytes of the 32-bit form and 16 data directories
  // of 8 bytes make 224. The section table is found by adding it to 0x58, so this value and sec
  // below must agree.
  StoreU16(&b[0x54], 224);
  StoreU16(&b[0x58], 0x10B);
  StoreU32(&b[0x58 + 60], 0x200);
  StoreU32(&b[0x58 + 92], 16);
  // Data directory 2 is the resource directory. It holds a virtual address, which a reader turns
  // into a file position through the section that covers it: 0x1000 lies at the start of .rsrc,
  // whose raw data begins at 0x200, so the tree is at file byte 0x200.
  StoreU32(&b[0x58 + 96 + 2 * 8], 0x1000);  // the resource directory
  StoreU32(&b[0x58 + 96 + 2 * 8 + 4], 0x100);
  // Section headers are 40 bytes each. Within one, +8 is the virtual size, +12 the virtual
  // address, +16 the size in the file and +20 the position in the file.
  const size_t sec = 0x58 + 224;
  std::memcpy(&b[sec], ".rsrc", 5);
  StoreU32(&b[sec + 8], 0x100);
  StoreU32(&b[sec + 12], 0x1000);
  StoreU32(&b[sec + 16], 0x100);
  StoreU32(&b[sec + 20], 0x200);
  // The code lies behind the resources, in the file and in memory. The test of the [setup] table
  // counts on that order: a program laid out like this is refused there because its resources
  // cannot grow, whereas test::SmallProgram has a layout that is accepted.
  std::memcpy(&b[sec + 40], ".text", 5);
  StoreU32(&b[sec + 40 + 12], 0x2000);
  StoreU32(&b[sec + 40 + 16], static_cast<uint32_t>(size - 0x300));
  StoreU32(&b[sec + 40 + 20], 0x300);
  // Type RT_RCDATA (10) -> id 4201 -> one language -> the data.
  uint8_t* r = &b[0x200];
  // A fill other than 0 would otherwise be read as entry counts and offsets of the resource tree.
  // The 0x100 bytes cleared are the whole section; the marker starts at 0x58 in it, which leaves
  // room for a role of up to 0xA8, or 168, bytes.
  std::memset(r, 0, 0x100);
  // Each pair is an entry's identifier and its offset from the start of the section. The high bit
  // says that the offset leads to another directory: 0x80000018 is the directory at 0x18. The last
  // offset, 0x48, has no such bit and leads to the data entry. A directory takes 0x18 bytes, a
  // header of 16 and one entry of 8, so the three end exactly at 0x48.
  const uint32_t dirs[3][2] = {{10, 0x80000018}, {4201, 0x80000030}, {0x804, 0x48}};
  for (int level = 0; level < 3; ++level) {
    // The count of entries with a numeric identifier. The count of named entries just before it
    // stays 0 from the clearing above.
    StoreU16(r + level * 0x18 + 14, 1);
    StoreU32(r + level * 0x18 + 16, dirs[level][0]);
    StoreU32(r + level * 0x18 + 20, dirs[level][1]);
  }
  // Unlike the directory offsets, the data entry holds a virtual address: 0x1058 is byte 0x58 of
  // the section and byte 0x258 of the file. The data entry itself is 16 bytes long, which is why
  // the marker can follow at 0x58.
  StoreU32(r + 0x48, 0x1000 + 0x58);
  StoreU32(r + 0x4C, static_cast<uint32_t>(role.size()));
  std::memcpy(r + 0x58, role.data(), role.size());
  return b;
}

// The marker that makes a FakeProgram pass as the uninstaller. The build tells the two programs
// apart by this text, so the fixture's uninstall.exe needs it, and handing the two files over in
// the wrong order is noticed.
constexpr const char* kUninstallerRole = "setupkit role: uninstaller";

const char* kManifest = R"(
[product]
name = "示例"
version = "2.0"
publisher = "制作者"
install_dir = 'C:\Tools\示例'
main_program = "主程序.exe"
source_dir = 'D:\src'

[pages]
welcome = { text = "welcome.txt", picture = "p0.bmp" }
order_board = { text = "t1.txt", picture = "p1.bmp" }
font = { text = "t2.txt", picture = "p2.bmp" }
directory = { text = "t3.txt", picture = "p3.bmp" }
progress = { picture = "p4.bmp" }

[files]
source = "files"
exclude = ["*.tmp"]

[[files.add]]
from = "extra.dat"
group = 'docs\more'
name = "额外.dat"

[times]
all = 2023-03-04T05:06:07.890Z

[shortcuts]
group = "示例组"

[[shortcuts.link]]
name = "示例.lnk"
target = "主程序.exe"
location = "desktop"

[[shortcuts.link]]
name = "卸载.lnk"
target = ""
icon = "主程序.exe"
location = "programs"

[[copy_rules]]
from = 'a.ini'
to = 'sub\a.ini'

[removal]
paths = ['old', 'cache\tmp']
)";

// A folder of its own for each test, with a complete set of inputs that builds. A test changes the
// files or the manifest text, calls Build, and then looks at the exit code, at messages and at the
// output read back. The members are public because the case tables spoil a workspace from lambdas
// outside the class.
class Workspace : public ::testing::Test {
 public:
  // Also called directly by the test that needs a new folder per case. It restores the folder and
  // the manifest but leaves stub, uninstaller, strict and messages alone, so a caller that changed
  // those has to put them back.
  void SetUp() override {
    // mkdtemp writes the name it chose over the six X characters, so this has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/packer-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    manifest = kManifest;
    Write("welcome.txt", "欢迎\r\n第二行");
    Write("t1.txt", "一");
    Write("t2.txt", "二");
    Write("t3.txt", "三");
    // Widths of 8 to 12 pixels make the five pictures differ, so one stored in another page's slot
    // would be noticed. None has the size that its page draws: a build with them gives warnings,
    // and one with strict set fails until a test writes pictures of the right sizes.
    for (int i = 0; i < 5; ++i) Write("p" + std::to_string(i) + ".bmp", Picture(8 + i, 4));
    // Larger than 65536 bytes, so that unpacking it has to carry on past a first block.
    Write("files/主程序.exe", Bytes(70000, 'x'));
    Write("files/a.ini", "[a]\r\n");
    Write("files/empty.txt", "");
    // Matches the manifest's exclude pattern "*.tmp". The read-back test lists the files of each
    // group in full, so it would notice this one being installed.
    Write("files/skip.tmp", "not installed");
    Write("files/sub/a.ini", "[sub]");
    Write("files/sub/deeper/数据.bin", Bytes(5000, 3));
    fs::create_directories(dir_ / "files/empty-folder");
    Write("extra.dat", "extra");
    // The two programs differ in length, fill and role, so the read-back comparisons cannot pass
    // with one in the place of the other.
    Write("stub.exe", FakeProgram(4096, 0x11));
    Write("uninstall.exe", FakeProgram(2048, 0x22, kUninstallerRole));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& rel) const { return dir_ / rel; }
  // Creates the folders on the way, so a test can name a nested path without preparing it. An
  // existing file is replaced, which is how tests spoil an input that SetUp wrote.
  void Write(const std::string& rel, const Bytes& data) {
    fs::create_directories(Path(rel).parent_path());
    std::ofstream(Path(rel), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  void Write(const std::string& rel, const std::string& text) { Write(rel, ToBytes(text)); }
  // A file that does not exist reads as empty. Where a test has to know that no output was
  // written, it asks fs::exists or compares with earlier content instead.
  Bytes Read(const std::string& rel) const {
    std::ifstream f(Path(rel), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs a build of the manifest into out.exe; returns the exit code and
  // keeps the messages in `messages`.
  int Build(unsigned jobs = 2, const std::string& out = "out.exe") {
    // Written anew for each build, so a test can edit the manifest string between two calls
    // without touching the file.
    Write("setup.toml", manifest);
    BuildOptions o;
    o.manifest = Path("setup.toml").string();
    o.output = Path(out).string();
    // An empty name stands for an option that was not given, and the build then falls back on the
    // default path. Both defaults below name files that do not exist, so a program really built on
    // the developer's machine cannot slip into a test.
    o.stub = stub.empty() ? "" : Path(stub).string();
    o.uninstaller = uninstaller.empty() ? "" : Path(uninstaller).string();
    o.defaultStub = Path("no-such-stub.exe").string();
    o.defaultUninstaller = Path("no-such-uninstaller.exe").string();
    o.jobs = jobs;
    o.progress = ProgressMode::kNever;
    o.quiet = true;
    o.strict = strict;
    char* buf = nullptr;
    size_t len = 0;
    // Collects what the build prints without a file. The stream sets buf and len reliably when it
    // is closed, so they are read after fclose; the buffer belongs to the caller and is released
    // with free. messages is replaced as a whole, so it holds the last build's output alone.
    std::FILE* err = open_memstream(&buf, &len);
    const int rc = RunBuild(o, err);
    std::fclose(err);
    messages.assign(buf, len);
    std::free(buf);
    return rc;
  }

  // Public data that the tests set before Build. stub and uninstaller are names relative to the
  // workspace, or empty to leave the option out; strict stands for --strict.
  fs::path dir_;
  std::string manifest;
  std::string stub = "stub.exe";
  std::string uninstaller = "uninstall.exe";
  bool strict = false;
  std::string messages;
};

// Unpacks one stored stream straight out of the finished setup file, from the offset and packed
// length in the loaded package. A new decoder per call means that no state of an earlier stream
// can help a later one along.
Bytes UnpackAt(const fs::path& exe, int32_t offset, int32_t length) {
  FileInputStream in(exe.c_str());
  in.Seek(offset);
  // Room for 1 MiB of unpacked content. The largest input that the tests read back this way is
  // 70000 bytes; a bigger one would need a bigger buffer here.
  Bytes out(1 << 20);
  BufferOutputStream sink(out.data(), out.size());
  BlockDecoder decoder;
  const int32_t n = decoder.UnpackToFile(in, sink, static_cast<uint32_t>(length));
  EXPECT_EQ(decoder.status(), DecodeStatus::kOk);
  // A count of 0 or less becomes an empty result. That lets the entry of an empty file, whose
  // packed size is 0, be compared with its source like the others.
  out.resize(n > 0 ? n : 0);
  return out;
}

// Takes the fixture's manifest with a few values pushed to their limits, builds it, loads the
// result with LoadPackageFromFile and compares it field by field. Because the expected groups and
// counts are complete lists, something extra in the package fails as well as something missing.
TEST_F(Workspace, TheLoaderReadsTheBuildBackFieldForField) {
  // Strings at their largest widths load whole.
  const std::string name127 = Repeat("名", 63) + "x";  // 126 + 1 bytes in code page 936
  Replace(manifest, "name = \"示例\"", "name = \"" + name127 + "\"");
  // "D:\" and 256 letters are 259 bytes, the most that source_dir takes; the limit test refuses
  // 263.
  const std::string source259 = "D:\\" + Repeat("s", 256);
  Replace(manifest, "source_dir = 'D:\\src'", "source_dir = '" + source259 + "'");
  // A text that does not shrink still fits when its stream does: 65532
  // bytes and one block header.
  std::mt19937 rng(1);
  std::string noise;
  // Characters from '!' to 'z', each one byte and the same in code page 936, so pageTexts[2] can
  // be compared with the string itself. Random text is stored instead of shrunk, which costs 4
  // bytes for the block header: 65532 + 4 is exactly the 65536 that the setup program reads.
  for (int i = 0; i < 65532; ++i) noise += static_cast<char>('!' + rng() % 90);
  Write("t2.txt", noise);
  ASSERT_EQ(Build(), cli::kExitOk) << messages;

  const Bytes exe = Read("out.exe");
  const Bytes stubBytes = Read("stub.exe");
  ASSERT_GT(exe.size(), PACKAGE_OFFSET);
  // Without a [setup] table and with the roles in order, the setup program must stand at the front
  // unchanged, byte for byte.
  EXPECT_TRUE(std::equal(stubBytes.begin(), stubBytes.end(), exe.begin()));
  // Zeros up to the integrity record, which ends the padding and matches.
  EXPECT_TRUE(std::all_of(exe.begin() + stubBytes.size(), exe.begin() + kIntegrityRecordOffset,
                          [](uint8_t b) { return b == 0; }));
  {
    MemoryInputStream in(exe.data(), exe.size());
    EXPECT_EQ(CheckIntegrity(in, -1).status, IntegrityStatus::kIntact);
  }

  auto pkg = std::make_unique<SetupPackage>();
  LoadVerdict verdict;
  LoadPackageFromFile(*pkg, Path("out.exe").c_str(), &verdict);
  // Fatal, because the fields compared below mean nothing when the loader has refused the file.
  // The reason in the verdict is what a failure shows.
  ASSERT_TRUE(verdict.ok) << verdict.reason;
  EXPECT_EQ(std::string(pkg->productName), Gbk(name127));
  EXPECT_EQ(std::strlen(pkg->productName), 127u);
  EXPECT_EQ(std::string(pkg->version), "2.0");
  EXPECT_EQ(std::string(pkg->publisher), Gbk("制作者"));
  EXPECT_EQ(std::string(pkg->installDir), Gbk("C:\\Tools\\示例"));
  EXPECT_EQ(std::string(pkg->mainProgram), Gbk("主程序.exe"));
  EXPECT_EQ(std::string(pkg->sourceDir), source259);

  EXPECT_EQ(pkg->pageTexts[0], Gbk("欢迎\r\n第二行"));
  EXPECT_EQ(pkg->pageTexts[2], noise);
  EXPECT_EQ(pkg->pageTexts[3], Gbk("三"));
  // The progress page has a picture but no text in the manifest, and that loads as an empty
  // string.
  EXPECT_EQ(pkg->pageTexts[4], "");
  for (int s = 0; s < kPageSlots; ++s) {
    const Bytes want = Read("p" + std::to_string(s) + ".bmp");
    ASSERT_EQ(pkg->pageImageSizes[s], static_cast<int32_t>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), pkg->pageImages[s]));
  }

  // Groups in sorted folder order; the root files first; the empty folder
  // kept as a group without files; the explicit entry last.
  struct Want {
    std::string dir;
    std::vector<std::pair<std::string, std::string>> files;  // installed name, source file
  };
  // 'docs\more' would sort before 'empty-folder', so its place at the end shows that explicit
  // entries follow the scanned folder instead of being merged into the sorted order. Within a
  // group the names are in byte order, which puts the Chinese name behind the ASCII ones.
  const std::vector<Want> want = {
      {"", {{"a.ini", "files/a.ini"}, {"empty.txt", "files/empty.txt"}, {"主程序.exe", "files/主程序.exe"}}},
      {"empty-folder", {}},
      {"sub", {{"a.ini", "files/sub/a.ini"}}},
      {"sub\\deeper", {{"数据.bin", "files/sub/deeper/数据.bin"}}},
      {"docs\\more", {{"额外.dat", "extra.dat"}}},
  };
  ASSERT_EQ(pkg->groupCount, static_cast<int32_t>(want.size()));
  // The fields are year, month, day of the week with Sunday as 0, day, hour, minute, second and
  // millisecond. The third value therefore has to be worked out from the date: 4 March 2023 was a
  // Saturday, 6.
  const StoredTime fixed{2023, 3, 6, 4, 5, 6, 7, 890};  // a Saturday
  for (size_t g = 0; g < want.size(); ++g) {
    const FileGroup& group = pkg->groups[g];
    EXPECT_EQ(std::string(group.dirName), Gbk(want[g].dir));
    ASSERT_EQ(group.fileCount, static_cast<int32_t>(want[g].files.size())) << want[g].dir;
    for (size_t f = 0; f < want[g].files.size(); ++f) {
      const FileEntry& e = group.files[f];
      EXPECT_EQ(std::string(e.name), Gbk(want[g].files[f].first));
      EXPECT_EQ(UnpackAt(Path("out.exe"), e.dataOffset, e.packedSize), Read(want[g].files[f].second)) << e.name;
      // The manifest's "all" key sets the three times together. memcmp compares the whole record,
      // day of the week included.
      for (const StoredTime* t : {&e.created, &e.accessed, &e.written})
        EXPECT_EQ(std::memcmp(t, &fixed, sizeof fixed), 0) << e.name;
    }
  }
  EXPECT_EQ(pkg->groups[0].files[1].packedSize, 0) << "an empty file has no stream";

  EXPECT_EQ(std::string(pkg->shortcuts.groupName), Gbk("示例组"));
  ASSERT_EQ(pkg->shortcuts.count, 2);
  EXPECT_EQ(std::string(pkg->shortcuts.entries[0].linkName), Gbk("示例.lnk"));
  EXPECT_EQ(std::string(pkg->shortcuts.entries[0].target), Gbk("主程序.exe"));
  EXPECT_EQ(std::string(pkg->shortcuts.entries[0].icon), "");
  // 0 is the desktop and 1 the program group, the numbers behind the manifest's "desktop" and
  // "programs".
  EXPECT_EQ(pkg->shortcuts.entries[0].location, 0);
  EXPECT_EQ(std::string(pkg->shortcuts.entries[1].target), "");
  EXPECT_EQ(std::string(pkg->shortcuts.entries[1].icon), Gbk("主程序.exe"));
  EXPECT_EQ(pkg->shortcuts.entries[1].location, 1);
  ASSERT_EQ(pkg->copyRuleCount, 1);
  EXPECT_EQ(std::string(pkg->copyRules[0].from), "a.ini");
  EXPECT_EQ(std::string(pkg->copyRules[0].to), "sub\\a.ini");
  EXPECT_EQ(std::string(pkg->copyRules[0].variant), "");
  ASSERT_EQ(pkg->removeCount, 2);
  EXPECT_EQ(std::string(pkg->removePaths[1]), "cache\\tmp");
  EXPECT_EQ(UnpackAt(Path("out.exe"), pkg->uninstallerOffset, pkg->uninstallerSize), Read("uninstall.exe"));
  // Nothing may follow the uninstaller: its end is the end of the file. The offset is widened
  // before the addition so that the sum is made in 64 bits.
  EXPECT_EQ(static_cast<uint64_t>(pkg->uninstallerOffset) + pkg->uninstallerSize, exe.size());
}

// A group holds at most 512 files, so 1100 become 512, 512 and 76, and all three groups carry the
// folder's name. Numbering from 10000 gives each name five digits, which makes the order of the
// names the order of the numbers.
TEST_F(Workspace, AFolderOfMoreThan512FilesBecomesSeveralGroupsOfItsName) {
  for (int i = 0; i < 1100; ++i) Write("files/many/f" + std::to_string(10000 + i), std::to_string(i));
  ASSERT_EQ(Build(), cli::kExitOk) << messages;
  std::unique_ptr<SetupPackage> pkg(new SetupPackage);
  LoadVerdict verdict;
  LoadPackageFromFile(*pkg, Path("out.exe").c_str(), &verdict);
  ASSERT_TRUE(verdict.ok) << verdict.reason;
  std::vector<std::pair<std::string, int32_t>> groups;
  for (int32_t g = 0; g < pkg->groupCount; ++g) groups.emplace_back(pkg->groups[g].dirName, pkg->groups[g].fileCount);
  const std::vector<std::pair<std::string, int32_t>> want = {
      {"", 3}, {"empty-folder", 0}, {"many", 512}, {"many", 512}, {"many", 76}, {"sub", 1}, {"sub\\deeper", 1},
      {"docs\\more", 1}};
  EXPECT_EQ(groups, want);
  // Group 3 is the second part of 'many', so its first file is number 512, f10512. The last part
  // starts at number 1024, and its file 75 is number 1099, f11099. Together they show that no file
  // is lost or repeated at the cuts.
  EXPECT_EQ(std::string(pkg->groups[3].files[0].name), "f10512");  // in order, across the groups
  EXPECT_EQ(std::string(pkg->groups[4].files[75].name), "f11099");
}

TEST_F(Workspace, SameInputsGiveTheSameBytesWhateverTheJobCount) {
  // Without fixed times the files' own times are used; still reproducible.
  Replace(manifest, "all = 2023-03-04T05:06:07.890Z", "");
  // Both builds read the same files on disk, so their time stamps are the same too. What differs
  // is the number of jobs and the output's name, and neither may leave a trace in the bytes.
  ASSERT_EQ(Build(1, "one.exe"), cli::kExitOk) << messages;
  ASSERT_EQ(Build(3, "three.exe"), cli::kExitOk) << messages;
  EXPECT_EQ(Read("one.exe"), Read("three.exe"));
}

// [product] id goes into the padding before the integrity record, and only
// there: the package bytes are those of the same build without it.
TEST_F(Workspace, TheInstallationIdentifierGoesIntoThePaddingOnly) {
  ASSERT_EQ(Build(1, "plain.exe"), cli::kExitOk) << messages;
  // The new key goes in right behind publisher because it has to belong to [product]; text
  // appended at the end of the manifest would land in another table.
  Replace(manifest, "publisher = \"制作者\"", "publisher = \"制作者\"\nid = '{3F2504E0-4F89-11D3-9A0C-0305E82C3301}'");
  ASSERT_EQ(Build(1, "id.exe"), cli::kExitOk) << messages;
  const Bytes plain = Read("plain.exe"), withId = Read("id.exe");
  ASSERT_EQ(plain.size(), withId.size());
  // From PACKAGE_OFFSET on the two files must be the same. Together with the equal lengths checked
  // before, this leaves the part in front of the package as the one place where the identifier can
  // be.
  EXPECT_TRUE(std::equal(plain.begin() + PACKAGE_OFFSET, plain.end(), withId.begin() + PACKAGE_OFFSET));
  char id[kProductIdMax + 1];
  // Padding without an identifier must decode as none, not as an empty one. The buffer has one
  // byte more than the longest identifier for the terminating zero.
  EXPECT_FALSE(DecodeProductIdRecord(plain.data() + kProductIdRecordOffset, id));
  ASSERT_TRUE(DecodeProductIdRecord(withId.data() + kProductIdRecordOffset, id));
  EXPECT_STREQ(id, "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
  MemoryInputStream in(withId.data(), withId.size());
  EXPECT_EQ(CheckIntegrity(in, -1).status, IntegrityStatus::kIntact);
}

// [setup]: the setup file's icon and version block go into the setup
// program's resources; the package behind it is the same, and without the
// table the setup program goes in byte for byte (above).
TEST_F(Workspace, TheSetupFileTakesItsIconAndVersionBlockFromTheManifest) {
  // SmallProgram and not the fixture's stub.exe: its resources are followed by nothing but the
  // relocations, and the build accepts that layout for new resources. The fixture's program has
  // code behind them and is refused, as the next test shows.
  Write("small.exe", test::SmallProgram());
  Write("product.ico", test::SmallIcon({16, 32, 256}));
  stub = "small.exe";
  ASSERT_EQ(Build(1, "plain.exe"), cli::kExitOk) << messages;
  manifest += "\n[setup]\nicon = \"product.ico\"\ncopyright = \"© 2026 制作者\"\n";
  ASSERT_EQ(Build(1, "props.exe"), cli::kExitOk) << messages;
  const Bytes plain = Read("plain.exe"), props = Read("props.exe");
  // Icon and version block make the setup program longer, but the package starts at a fixed offset
  // and the growth is taken from the padding before it. Hence equal lengths and an equal package.
  ASSERT_EQ(plain.size(), props.size());
  EXPECT_TRUE(std::equal(plain.begin() + PACKAGE_OFFSET, plain.end(), props.begin() + PACKAGE_OFFSET));
  MemoryInputStream in(props.data(), props.size());
  EXPECT_EQ(CheckIntegrity(in, -1).status, IntegrityStatus::kIntact);

  std::vector<Resource> all;
  std::string why;
  // The reader gets everything in front of the package, the setup program with its padding,
  // because the new length of the program itself is not known here.
  ASSERT_TRUE(ReadResources(Bytes(props.begin(), props.begin() + PACKAGE_OFFSET), all, why)) << why;
  // The pointer leads into all, so it holds only while that vector is unchanged. A resource that
  // is not there gives null, which is why each use below comes after an ASSERT_NE.
  const auto find = [&](uint32_t type, uint32_t id) -> const Resource* {
    for (const Resource& r : all)
      if (r.type.id == type && r.name.id == id) return &r;
    return nullptr;
  };
  ASSERT_NE(find(kPeGroupIcon, 128), nullptr);
  // Bytes 4 and 5 of an icon group hold its number of images: 3 for the sizes 16, 32 and 256.
  EXPECT_EQ(LoadU16(&find(kPeGroupIcon, 128)->data[4]), 3u);
  ASSERT_NE(find(kPeVersion, 1), nullptr);
  VersionBlock v;
  ASSERT_TRUE(ReadVersionBlock(find(kPeVersion, 1)->data, v));
  // The texts default to [product]'s; the numbers are those the version begins with.
  const std::vector<std::pair<std::u16string, std::u16string>> want = {
      {u"CompanyName", u"制作者"},     {u"FileDescription", u"示例 安装程序"}, {u"FileVersion", u"2.0"},
      {u"LegalCopyright", u"© 2026 制作者"}, {u"ProductName", u"示例"},       {u"ProductVersion", u"2.0"}};
  // Compares the order of the strings as well as their text. LegalCopyright comes from the [setup]
  // table; the others are derived from [product], the description by adding a word to the
  // product's name.
  EXPECT_EQ(v.strings, want);
  EXPECT_EQ(v.fileVersion[0], 2);
  EXPECT_EQ(v.productVersion[0], 2);
}

TEST_F(Workspace, TheSetupFilesPropertiesAreChecked) {
  Write("small.exe", test::SmallProgram());
  Write("product.ico", test::SmallIcon({16, 32}));
  stub = "small.exe";
  struct Case {
    const char* what;
    std::string keys;
    const char* expect;
  };
  const Case cases[] = {
      {"a picture for the icon", "icon = \"p0.bmp\"", "setup.icon: the icon 'p0.bmp' is a bitmap (.bmp), not an icon"},
      {"no icon file", "icon = \"none.ico\"", "setup.icon: the icon 'none.ico' "},
      {"a file version in words", "file_version = \"1.x\"",
       "setup.file_version: '1.x' is not 1 to 4 numbers of 0 to 65535 joined by dots"},
      {"a misspelt key", "compnay = \"x\"", "setup.compnay: unknown key (expected one of: icon, product_name"},
      {"a control character", "company = \"a\\tb\"", "setup.company: 'a\tb' holds a control character"},
      {"a novel", "description = \"" + Repeat("字", 300) + "\"", "has 300 characters; at most 255 fit"},
      {"no number, strict", "product_version = \"beta\"", "the product version 'beta' has no number"},
  };
  // Each case starts from this text again, so a spoilt key of one case does not stay for the next.
  const std::string base = manifest;
  // The last case is a problem under strict alone. Strict also turns the warnings about the small
  // sample pictures into errors, so what shows that a case was caught is its message, not the exit
  // code.
  strict = true;
  for (const Case& c : cases) {
    manifest = base + "\n[setup]\n" + c.keys + "\n";
    EXPECT_EQ(Build(), cli::kExitBadInput) << c.what;
    EXPECT_NE(messages.find(c.expect), std::string::npos) << c.what << "\n" << messages;
    // No build of this test has succeeded before this point, so a file here could come from
    // nowhere but a refused build.
    EXPECT_FALSE(fs::exists(Path("out.exe"))) << c.what;
  }
  // A setup program whose resources are not the last of its image.
  manifest = base + "\n[setup]\nicon = \"product.ico\"\n";
  Write("stub.exe", FakeProgram(4096, 0));
  stub = "stub.exe";
  // Without strict a mere warning would let the build pass, so the exit code below shows that this
  // layout is an error in its own right.
  strict = false;
  EXPECT_EQ(Build(), cli::kExitBadInput);
  EXPECT_NE(messages.find("setup: the setup program '" + Path("stub.exe").string() +
                          "' cannot take the setup file's icon and version block: its section '.text' lies behind "
                          "its resources"),
            std::string::npos)
      << messages;
}

TEST_F(Workspace, TimesComeFromTheFilesUnlessTheManifestFixesThem) {
  // 2021-07-08 09:10:11.250 UTC
  const struct timespec mtime = {1625735411, 250000000};
  // utimensat takes the access time first and the modification time second. The access time is set
  // to a moment in 2001, twenty years from the other, so that storing the file's real access time
  // could not go unnoticed.
  const struct timespec times[2] = {{1000000000, 0}, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("files/a.ini").c_str(), times, 0), 0);
  // Fixes the creation time alone, so written and accessed still have to come from the file.
  Replace(manifest, "all = 2023-03-04T05:06:07.890Z", "created = 2001-02-03");
  ASSERT_EQ(Build(), cli::kExitOk) << messages;
  auto pkg = std::make_unique<SetupPackage>();
  LoadVerdict verdict;
  LoadPackageFromFile(*pkg, Path("out.exe").c_str(), &verdict);
  ASSERT_TRUE(verdict.ok) << verdict.reason;
  const FileEntry& e = pkg->groups[0].files[0];
  ASSERT_STREQ(e.name, "a.ini");
  // The quarter of a second, 250000000 nanoseconds, is kept as 250 milliseconds. 8 July 2021 was a
  // Thursday, which is 4 in the third field.
  const StoredTime written{2021, 7, 4, 8, 9, 10, 11, 250};  // a Thursday
  EXPECT_EQ(std::memcmp(&e.written, &written, 16), 0);
  EXPECT_EQ(std::memcmp(&e.accessed, &written, 16), 0) << "the access time follows the write time";
  // A date without a time of day in the manifest means midnight.
  const StoredTime created{2001, 2, 6, 3, 0, 0, 0, 0};  // a Saturday, from the manifest
  EXPECT_EQ(std::memcmp(&e.created, &created, 16), 0);
}

// Each case spoils one thing; the build must refuse, name it, and write
// nothing: a file already at the output stays as it was.
struct BadCase {
  // spoil receives the workspace, for changes to files and options, and its manifest, for changes
  // to the text. The second argument is the workspace's own member, so an edit takes effect in the
  // next Build.
  const char* what;
  std::function<void(Workspace&, std::string&)> spoil;
  std::vector<std::string> expect;  // all must appear in the messages
};

TEST_F(Workspace, EveryLimitIsCheckedBeforeAnythingIsWritten) {
  // The returned lambda outlives this call, so it captures from and to by value; references to the
  // parameters would dangle by the time the case runs.
  auto set = [](const std::string& from, const std::string& to) {
    return [=](Workspace&, std::string& m) { Replace(m, from, to); };
  };
  auto add = [](const std::string& text) { return [=](Workspace&, std::string& m) { m += text; }; };
  // Seven more links and the manifest's own two make nine, one over the limit of 8.
  const std::string links9 = [] {
    std::string s;
    for (int i = 0; i < 7; ++i)
      s += "[[shortcuts.link]]\nname = \"x" + std::to_string(i) + ".lnk\"\ntarget = \"a.ini\"\nlocation = 0\n";
    return s;
  }();
  // Eight more rules and the manifest's own one make nine.
  const std::string rules9 = Repeat("[[copy_rules]]\nfrom = 'a.ini'\nto = 'b.ini'\n", 8);
  // This text replaces the manifest's list instead of adding to it, so all 65 entries are made
  // here.
  const std::string removals65 = [] {
    std::string s = "paths = [";
    for (int i = 0; i < 65; ++i) s += "'d" + std::to_string(i) + "',";
    return s + "]";
  }();
  // Most sizes are chosen one step over a limit, and the expected message states the size reached:
  // 64 characters of two bytes give 128 where 127 fit, and "C:\" with 253 letters gives 256 where
  // 255 fit. A limit that moves needs the inputs here and the numbers in the messages changed
  // together.
  const BadCase cases[] = {
      {"name over 127 bytes",
       set("name = \"示例\"", "name = \"" + Repeat("名", 64) + "\""),
       {"setup.toml:3:8: product.name:", "128 bytes in code page 936; at most 127 fit"}},
      {"character outside 936",
       set("version = \"2.0\"", "version = \"2.0 \U0001F600\""),
       {"product.version:", "U+1F600", "has no code in code page 936", "(character 5)"}},
      {"publisher over 127",
       set("publisher = \"制作者\"", "publisher = \"" + Repeat("p", 128) + "\""),
       {"product.publisher:", "at most 127"}},
      {"install dir over 255",
       set("install_dir = 'C:\\Tools\\示例'", "install_dir = 'C:\\" + Repeat("d", 253) + "'"),
       {"product.install_dir:", "256 bytes", "at most 255"}},
      {"main program over 127",
       set("main_program = \"主程序.exe\"", "main_program = \"" + Repeat("m", 128) + "\""),
       {"product.main_program:", "at most 127"}},
      {"source dir over 259",
       set("source_dir = 'D:\\src'", "source_dir = '" + Repeat("s", 260) + "'"),
       {"product.source_dir:", "at most 259"}},
      {"program group over 127",
       set("group = \"示例组\"", "group = \"" + Repeat("g", 128) + "\""),
       {"shortcuts.group:", "at most 127"}},
      {"link name over 255",
       set("name = \"示例.lnk\"", "name = \"" + Repeat("l", 252) + ".lnk\""),
       {"shortcuts.link[0].name:", "at most 255"}},
      {"variant over 31",
       set("to = 'sub\\a.ini'", "to = 'sub\\a.ini'\nvariant = '" + Repeat("v", 32) + "'"),
       {"copy_rules[0].variant:", "at most 31"}},
      {"nine shortcuts", add(links9), {"shortcuts.link", "9 shortcuts; the package holds at most 8"}},
      {"nine copy rules", add(rules9), {"copy_rules", "9 copy rules; the package holds at most 8"}},
      {"65 removal paths",
       set("paths = ['old', 'cache\\tmp']", removals65),
       {"removal.paths", "65 folders; the package holds at most 64"}},
      {"1025 groups",
       [](Workspace& w, std::string&) {
         // The sample files already make five groups: the root, empty-folder, sub, sub\deeper and
         // docs\more. With 1024 folders more there are 1029, over the 1024 allowed.
         for (int i = 0; i < 1024; ++i) w.Write("files/g" + std::to_string(10000 + i) + "/f", "x");
       },
       {"files.source", "groups (one per folder, and one more for every 512 files of a folder); the package holds at most 1024"}},
      {"1024 folders and a folder of 513 files",
       [](Workspace& w, std::string&) {
         // 1021 folders, two groups for the 513 files of 'many', and the five of the samples make
         // 1028. In sorted order the root, empty-folder and the 1021 come first, 1023 groups, so
         // the two of 'many' are the ones that pass 1024, and the message has to name that folder.
         for (int i = 0; i < 1021; ++i) w.Write("files/g" + std::to_string(10000 + i) + "/f", "x");
         for (int i = 0; i < 513; ++i) w.Write("files/many/f" + std::to_string(i), "x");
       },
       {"files.source", "the files make 1028 groups", "passed at the folder 'many'"}},
      {"joined path over 255",
       [](Workspace& w, std::string& m) {
         // Neither part is too long by itself. Joined they are 203 bytes of directory, a
         // backslash, 4 bytes of "sub\" and 48 of name: 256.
         Replace(m, "install_dir = 'C:\\Tools\\示例'", "install_dir = 'C:\\" + Repeat("d", 200) + "'");
         w.Write("files/sub/" + Repeat("n", 48), "x");
       },
       {"files.source", "'sub\\" + Repeat("n", 48) + "', a path of 256 bytes", "at most 255"}},
      {"uninstaller path over 255",
       set("install_dir = 'C:\\Tools\\示例'", "install_dir = 'C:\\" + Repeat("d", 244) + "'"),
       {"product.install_dir:", "'卸载.exe'", "256 bytes"}},
      {"shortcut target path over 255",
       [](Workspace&, std::string& m) {
         // 153 bytes of directory, a backslash and a target of 110 bytes are the 264 in the
         // message. Both texts have to change, because each alone stays within its own limit.
         Replace(m, "install_dir = 'C:\\Tools\\示例'", "install_dir = 'C:\\" + Repeat("d", 150) + "'");
         Replace(m, "target = \"主程序.exe\"", "target = '" + Repeat("t", 110) + "'");
       },
       {"shortcuts.link[0].target:", "264 bytes", "at most 255"}},
      {"group folder over 127",
       [](Workspace& w, std::string&) { w.Write("files/" + Repeat("f", 128) + "/x", "x"); },
       {"files.source", "is 128 bytes in code page 936; a group's folder may have at most 127"}},
      {"explicit group out of the directory",
       set("group = 'docs\\more'", "group = '..\\docs'"),
       {"files.add[0].group:", "leads out of the installation directory"}},
      {"page text over 65535 bytes",
       [](Workspace& w, std::string&) { w.Write("t1.txt", Repeat("字", 32768)); },
       {"pages.order_board.text:", "65536 bytes in code page 936; a page text may have at most 65535"}},
      {"page text that packs into more than 65536 bytes",
       [](Workspace& w, std::string&) {
         // Random letters do not shrink: stored, 4 header bytes more than the text.
         std::mt19937 rng(1);
         std::string t;
         // One byte more than the text that the read-back test builds with success: 65533 and a
         // block header of 4 make 65537. The text itself is still below the 65535 allowed for a
         // page, so the packed size alone is refused.
         for (int i = 0; i < 65533; ++i) t += static_cast<char>('!' + rng() % 90);
         w.Write("t1.txt", t);
       },
       {"pages.order_board.text:", "packs into 65537 bytes; the setup program reads at most 65536"}},
      {"picture that packs into more than 1 MiB",
       [](Workspace& w, std::string&) {
         // A row is 125 times 4, or 500 bytes, and 2097 rows with 54 header bytes make 1048554.
         // That is within the 1048576 allowed for the picture itself, so the case gets as far as
         // the packed size: 16 block headers of 4 bytes bring it to 1048618.
         Bytes p = Picture(125, 2097, 32);  // 1048554 bytes; noise is stored with 16 block headers
         std::mt19937 rng(2);
         // Noise starts behind the headers, since the picture has to stay a valid bitmap for its
         // packed size to be looked at.
         for (size_t i = 54; i < p.size(); ++i) p[i] = static_cast<uint8_t>(rng());
         w.Write("p3.bmp", p);
       },
       {"pages.directory.picture:", "packs into 1048618 bytes; the setup program reads at most 1048576"}},
      {"page text character outside 936",
       [](Workspace& w, std::string&) { w.Write("t2.txt", "第一行\r\n第二\u20A9行"); },
       {"t2.txt:2:3: character U+20A9", "(page text of pages.font)"}},
      {"page text with a zero byte",
       [](Workspace& w, std::string&) {
         w.Write("t3.txt", Bytes{'a', '\n', 'b', 0, 'c'});
       },
       {"t3.txt:2: holds a zero byte"}},
      {"page text missing",
       set("text = \"t1.txt\"", "text = \"gone.txt\""),
       {"pages.order_board.text:", "'gone.txt' does not exist"}},
      {"picture not drawable",
       [](Workspace& w, std::string&) {
         Bytes p = Picture();
         // Bytes 28 and 29 hold the bits per pixel. The rest of the file still describes 24-bit
         // rows, but the depth is what has to be named.
         StoreU16(&p[28], 8);
         w.Write("p2.bmp", p);
       },
       {"pages.font.picture:", "'p2.bmp' has 8 bits per pixel"}},
      {"two files one Windows name",
       [](Workspace& w, std::string&) { w.Write("files/A.INI", "x"); },
       {"would be installed as 'a.ini'", "files/A.INI' goes already"}},
      {"name Windows cannot hold",
       [](Workspace& w, std::string&) { w.Write("files/what?.txt", "x"); },
       {"files.source", "holds '?'"}},
      {"removal out of the directory",
       set("paths = ['old', 'cache\\tmp']", "paths = ['..\\..\\Windows']"),
       {"removal.paths[0]:", "leads out of the installation directory"}},
      {"empty removal path", set("paths = ['old', 'cache\\tmp']", "paths = ['']"), {"removal.paths[0]:", "is empty"}},
      {"removal of the uninstaller", set("paths = ['old', 'cache\\tmp']", "paths = ['old', '卸载.EXE']"),
       {"removal.paths[1]:", "'卸载.EXE': the uninstaller's name"}},
      {"absolute copy source",
       set("from = 'a.ini'", "from = 'C:\\boot.ini'"),
       {"copy_rules[0].from:", "must be relative to the installation directory"}},
      {"unknown location",
       set("location = \"desktop\"", "location = \"startup\""),
       {"shortcuts.link[0].location:", "must be \"desktop\" or \"programs\" (the program group)"}},
      {"misspelt key", set("publisher =", "publsher ="), {"product.publsher:", "unknown key"}},
      {"missing name", set("name = \"示例\"\n", ""), {"product:", "needs a string 'name'"}},
      {"TOML syntax", set("version = \"2.0\"", "version = \"2.0"), {"setup.toml:4:"}},
      {"source folder missing",
       set("source = \"files\"", "source = \"nowhere\""),
       {"files.source:", "'nowhere' does not exist"}},
      {"time out of range", set("all = 2023-03-04T05:06:07.890Z", "all = 1600-12-31"), {"times.all:", "1601 to 30827"}},
      {"stub too long",
       [](Workspace& w, std::string&) { w.Write("stub.exe", FakeProgram(PACKAGE_OFFSET + 1)); },
       {"--stub:", "258049 bytes long", "starts at byte 258048"}},
      {"stub not a program",
       [](Workspace& w, std::string&) { w.Write("stub.exe", "#!/bin/sh\n"); },
       {"--stub:", "is not a Windows program"}},
      {"link to a file in the source folder",
       [](Workspace& w, std::string&) { fs::create_symlink("/etc/hostname", w.Path("files/host.txt")); },
       {"files.source:", "host.txt' is a symbolic link to a file; links in the source folder are not followed"}},
      {"device name with a space", [](Workspace& w, std::string&) { w.Write("files/con .txt", "x"); },
       {"con .txt': its name 'con' is a Windows device name"}},
      {"console input device", [](Workspace& w, std::string&) { w.Write("files/sub/CONIN$", "x"); },
       {"'CONIN$' is a Windows device name"}},
      {"fullwidth letters Windows folds to one",
       [](Workspace& w, std::string&) {
         // The fullwidth capital and small A, written as UTF-8 bytes because they are hard to tell
         // from ordinary letters in an editor. Folding ASCII letters alone would let the two names
         // pass as different.
         w.Write("files/\xEF\xBC\xA1.txt", "upper");  // U+FF21
         w.Write("files/\xEF\xBD\x81.txt", "lower");  // U+FF41
       },
       {"would be installed as", "Windows does not tell upper and lower case apart"}},
      {"Cyrillic letters Windows folds to one",
       [](Workspace& w, std::string&) {
         w.Write("files/sub/Д.txt", "upper");
         w.Write("files/sub/д.txt", "lower");
       },
       {"sub\\д.txt", "Windows does not tell upper and lower case apart"}},
      {"an identifier with a space", set("publisher =", "id = 'my app'\npublisher ="),
       {"product.id:", "'my app' may hold only letters"}},
      {"a file named as the install record",
       [](Workspace& w, std::string&) { w.Write("files/install.REC", "x"); },
       {"would be installed as 'install.REC': the install record's name"}},
      {"a file named as the uninstaller",
       [](Workspace& w, std::string&) { w.Write("files/卸载.exe", "x"); },
       {"would be installed as '卸载.exe': the uninstaller's name"}},
      {"a copy onto the install record", set("to = 'sub\\a.ini'", "to = 'Install.rec'"),
       {"copy_rules[0].to:", "'Install.rec': the install record's name"}},
      {"a file beside a folder of the same name",
       [](Workspace& w, std::string&) { w.Write("files/SUB", "a file"); },
       {"SUB' would be installed as 'SUB', where the folder 'sub' goes"}},
      {"a huge product name gives a short message",
       set("name = \"示例\"", "name = \"" + std::string(5 << 20, 'n') + "\""),
       {"product.name:", "...' (5242880 bytes) is 5242880 bytes in code page 936; at most 127 fit"}},
      {"programs swapped",
       [](Workspace& w, std::string&) { std::swap(w.stub, w.uninstaller); },
       {"--stub: '", "uninstall.exe' is the uninstaller, not the setup program (are --stub and --uninstaller swapped?)",
        "--uninstaller: '", "stub.exe' is the setup program, not the uninstaller"}},
      {"stub without marker",
       [](Workspace& w, std::string&) { w.Write("stub.exe", FakeProgram(4096, 0x11, "")); },
       {"--stub: '", "stub.exe' is a Windows program without the role marker", "not the setup program"}},
      {"uninstaller with another marker",
       [](Workspace& w, std::string&) { w.Write("uninstall.exe", FakeProgram(2048, 0x22, "setupkit role: nothing")); },
       {"--uninstaller: '", "without the role marker", "not the uninstaller"}},
      {"default stub not built",
       [](Workspace& w, std::string&) { w.stub.clear(); },
       {"--stub:", "no-such-stub.exe' has not been built", "--stub PATH"}},
      {"uninstaller missing",
       [](Workspace& w, std::string&) { w.uninstaller = "gone.exe"; },
       {"--uninstaller:", "gone.exe' does not exist"}},
      {"default uninstaller not built",
       [](Workspace& w, std::string&) { w.uninstaller.clear(); },
       {"--uninstaller:", "no-such-uninstaller.exe' has not been built", "--uninstaller PATH"}},
  };
  // Taken before the loop because Build reads the manifest member and the cases edit it in place.
  const std::string pristine = manifest;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh workspace per case
    manifest = pristine;
    // Stands for the output of an earlier build. Since it must survive unchanged, a build that
    // emptied or removed the target before refusing would fail here too. It is written before
    // spoil runs, so that it is in place whatever the case does.
    Write("out.exe", "the old output");
    c.spoil(*this, manifest);
    EXPECT_EQ(Build(), cli::kExitBadInput);
    for (const std::string& e : c.expect)
      EXPECT_NE(messages.find(e), std::string::npos) << "want: " << e << "\ngot:\n" << messages;
    EXPECT_NE(messages.find("nothing was written"), std::string::npos) << messages;
    EXPECT_EQ(Read("out.exe"), ToBytes("the old output"));
    TearDown();
    // SetUp does not restore these two, and some cases clear, rename or swap them. Without this
    // the next case would start with the wrong programs and report errors that are not its own.
    stub = "stub.exe";
    uninstaller = "uninstall.exe";
  }
  SetUp();  // for the fixture's own TearDown
}

TEST_F(Workspace, MessagesStayShort) {
  // 50 MiB of name. The message must quote a short piece of it and not the whole, so the full
  // output has to stay below 2000 bytes; on failure no more than 300 bytes of it are printed.
  Replace(manifest, "name = \"示例\"", "name = \"" + std::string(50 << 20, 'n') + "\"");
  EXPECT_EQ(Build(), cli::kExitBadInput);
  EXPECT_LT(messages.size(), 2000u) << messages.substr(0, 300);
}

TEST_F(Workspace, AFileThatChangedSinceItWasListedIsRefused) {
  Write("f.bin", Bytes(1000, 1));
  Bytes out;
  std::string why;
  ReadOptions listed;
  // The file is 1000 bytes long, so a listed size of 999 disagrees by one. The difference has to
  // be noticed from the size alone, since nothing else about the file changes during the test.
  listed.listedSize = 999;  // as if it had grown since
  EXPECT_FALSE(ReadWholeFile(Path("f.bin").string(), out, why, listed));
  EXPECT_NE(why.find("changed while the build read it"), std::string::npos) << why;
  // The same link is read twice: refused with followLinks off, then accepted with default options,
  // where it gives the 1000 bytes of its target. So the refusal comes from the option and not from
  // the link being unreadable.
  ReadOptions noLinks;
  noLinks.followLinks = false;
  fs::create_symlink(Path("f.bin"), Path("link.bin"));
  EXPECT_FALSE(ReadWholeFile(Path("link.bin").string(), out, why, noLinks));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_TRUE(ReadWholeFile(Path("link.bin").string(), out, why));
  EXPECT_EQ(out.size(), 1000u);
}

TEST_F(Workspace, EveryCharacterThatDoesNotConvertIsReported) {
  Write("welcome.txt", "第一行\n😀 and ☃\n end\n");
  Write("t1.txt", "一\n\xFF\xFF\xFF");  // not UTF-8 at all: told once, for the file
  // Columns count characters and not bytes: in "2.0 ☺ ☻" the signs are characters 5 and 7. The
  // five errors are two in welcome.txt, two here and a single one for t1.txt, whose three bad
  // bytes are not counted one by one.
  Replace(manifest, "version = \"2.0\"", "version = \"2.0 ☺ ☻\"");
  EXPECT_EQ(Build(), cli::kExitBadInput);
  for (const char* e : {"welcome.txt:2:1: character U+1F600", "welcome.txt:2:7: character U+2603",
                        "t1.txt:2:1: the page text of pages.order_board is not UTF-8 text (byte 0xFF here",
                        "(character 5)", "(character 7)", "5 errors"})
    EXPECT_NE(messages.find(e), std::string::npos) << e << "\n" << messages;
}

// A text saved in another encoding is one message for the file, with what
// to do; GBK (Chinese Windows' "ANSI") can be read as it is.
TEST_F(Workspace, ATextNotInUtf8IsNamedOnceWithWhatToDo) {
  // Bytes as an editor would save them in code page 936. When the page is declared as GBK, these
  // same bytes have to arrive in the package, so the text serves as input and as expected value.
  const std::string gbk = Gbk("欢迎使用示例行情。\r\n本程序将把示例行情安装到您的计算机上，请关闭其他程序后继续。\r\n");
  struct Case {
    const char* what;
    std::string text;
    const char* pageKeys;   // added to pages.welcome's table
    const char* pagesKeys;  // added to [pages]
    const char* expect;     // empty: built, the text read as GBK
  };
  // The cases cover the encoding set for one page, for all pages, and both at once, where the
  // page's own setting wins. They also cover texts that contradict the setting, and there the
  // message says what the bytes look like instead.
  const Case cases[] = {
      {"GBK as UTF-8", gbk, "", "",
       "welcome.txt:1:1: the page text of pages.welcome is not UTF-8 text (byte 0xBB here is the first that is not "
       "valid UTF-8); it decodes as GBK (code page 936), which Chinese Windows editors save as \"ANSI\": save it as "
       "UTF-8, or read it as GBK with encoding = \"gbk\" in pages.welcome"},
      {"GBK for the page", gbk, ", encoding = \"gbk\"", "", ""},
      {"GBK for every page", gbk, "", "encoding = \"GBK\"\n", ""},
      {"the page says UTF-8", gbk, ", encoding = \"utf-8\"", "encoding = \"gbk\"\n", "decodes as GBK"},
      {"neither", "caf\xE9\r\n", "", "", "welcome.txt:1:4: the page text of pages.welcome is not UTF-8 text "
                                              "(byte 0xE9 here is the first that is not valid UTF-8); save it as UTF-8"},
      {"UTF-16", std::string("\xFF\xFE\x22\x6B", 4), "", "", "is UTF-16 text"},
      {"UTF-8 said to be GBK", "\xEF\xBB\xBF" "欢迎", ", encoding = \"gbk\"", "",
       "starts with UTF-8's byte-order mark, but pages.welcome has encoding = \"gbk\""},
      {"not GBK either", "ab\r\n\x81\x20", ", encoding = \"gbk\"", "",
       "welcome.txt:2:1: the page text of pages.welcome is not GBK (code page 936) text, as pages.welcome has it: "
       "byte 0x81 here is no character of it; save the text as UTF-8"},
      {"UTF-8 said to be GBK, no mark", "二", ", encoding = \"gbk\"", "",
       "byte 0x8C here is no character of it; it is UTF-8 text: leave the encoding out"},
      {"unknown encoding", gbk, ", encoding = \"latin1\"", "", "pages.welcome.encoding: must be \"utf-8\""},
  };
  const std::string base = manifest;
  for (const Case& c : cases) {
    manifest = base;
    // The picture is the last key in pages.welcome's table, so text put behind it lands inside the
    // braces, while pagesKeys goes directly under the [pages] header.
    Replace(manifest, "picture = \"p0.bmp\"", std::string("picture = \"p0.bmp\"") + c.pageKeys);
    Replace(manifest, "[pages]\n", std::string("[pages]\n") + c.pagesKeys);
    Write("welcome.txt", c.text);
    // The other pages' texts as [pages] encoding has them.
    const bool gbkPages = *c.pagesKeys != 0;
    for (auto [file, text] : {std::pair{"t1.txt", "一"}, {"t2.txt", "二"}, {"t3.txt", "三"}})
      Write(file, gbkPages ? Gbk(text) : std::string(text));
    const int rc = Build();
    if (!*c.expect) {
      ASSERT_EQ(rc, cli::kExitOk) << c.what << "\n" << messages;
      auto pkg = std::make_unique<SetupPackage>();
      LoadVerdict verdict;
      LoadPackageFromFile(*pkg, Path("out.exe").c_str(), &verdict);
      ASSERT_TRUE(verdict.ok) << verdict.reason;
      // The package stores page texts in code page 936, so a text read as GBK has to come out with
      // the bytes it went in with.
      EXPECT_EQ(pkg->pageTexts[0], gbk) << c.what;
      continue;
    }
    EXPECT_EQ(rc, cli::kExitBadInput) << c.what;
    EXPECT_NE(messages.find(c.expect), std::string::npos) << c.what << "\n" << messages;
    // One message for the file, not one per byte.
    size_t errors = 0;
    // Counts the places where "error: " occurs. Warnings carry another word, so those about the
    // sample pictures do not disturb the count.
    for (size_t at = messages.find("error: "); at != std::string::npos; at = messages.find("error: ", at + 1))
      ++errors;
    EXPECT_EQ(errors, 1u) << c.what << "\n" << messages;
  }
  // The manifest itself saved as GBK.
  manifest = Gbk(base);
  // Column 9 is the first character of the product's name: name = " takes the eight before it.
  // Everything earlier in the manifest is ASCII, the same in both encodings, so that is where
  // reading as UTF-8 first fails.
  EXPECT_EQ(Build(), cli::kExitBadInput);
  EXPECT_NE(messages.find("setup.toml:3:9: Encountered invalid utf-8 sequence; a manifest is UTF-8 text, and this "
                          "one decodes as GBK (code page 936)"),
            std::string::npos)
      << messages;
}

// Each screen draws its picture unscaled into an area of its own size: a
// picture of another size is warned about (an error with --strict).
TEST_F(Workspace, APictureOfAnotherSizeThanItsPageIsWarnedAbout) {
  // Pins the sizes on which the numbers in the messages below rest: the welcome page has its own,
  // and the other four share one.
  EXPECT_EQ(PagePictureSize(0).width, 495);
  EXPECT_EQ(PagePictureSize(0).height, 311);
  for (int slot = 1; slot < kPageSlots; ++slot) {
    EXPECT_EQ(PagePictureSize(slot).width, 480) << slot;
    EXPECT_EQ(PagePictureSize(slot).height, 285) << slot;
  }
  // The first two fit exactly and must bring no message, at 24 and at 16 bits. The other three
  // cover the ways to miss: 492 x 308 on 480 x 285 loses 12 and 23 pixels, 470 x 290 loses 5 at
  // the bottom and leaves 10 free at the right, and 480 x 280 leaves 5 free at the bottom.
  Write("p0.bmp", Picture(495, 311, 24));
  Write("p1.bmp", Picture(480, 285, 16));
  Write("p2.bmp", Picture(492, 308, 24));  // wider and taller
  Write("p3.bmp", Picture(470, 290, 24));  // narrower, taller
  Write("p4.bmp", Picture(480, 280, 32));  // as wide, lower
  EXPECT_EQ(Build(), cli::kExitOk) << messages;
  for (const char* page : {"pages.welcome.picture", "pages.order_board.picture"})
    EXPECT_EQ(messages.find(page), std::string::npos) << page << "\n" << messages;
  for (const char* e :
       {"warning: ", "pages.font.picture: the picture 'p2.bmp' is 492 x 308 pixels; the font-size page draws it "
                     "unscaled from the top-left corner of an area of 480 x 285 pixels (at 96 DPI), so the right 12 "
                     "and the bottom 23 pixels are cut off",
        "'p3.bmp' is 470 x 290 pixels; the installation-directory page draws it unscaled from the top-left corner of "
        "an area of 480 x 285 pixels (at 96 DPI), so the bottom 5 pixels are cut off, and a margin of 10 pixels "
        "at the right shows no picture",
        "'p4.bmp' is 480 x 280 pixels; the progress page draws it unscaled from the top-left corner of an area of "
        "480 x 285 pixels (at 96 DPI), so a margin of 5 pixels at the bottom shows no picture"})
    EXPECT_NE(messages.find(e), std::string::npos) << e << "\n" << messages;
  strict = true;
  EXPECT_EQ(Build(), cli::kExitBadInput);
  EXPECT_NE(messages.find("error: "), std::string::npos) << messages;
}

TEST_F(Workspace, NamesVersionsAndShortcutsThatCannotWork) {
  Replace(manifest, "name = \"示例\"", "name = \"\"");
  Replace(manifest, "version = \"2.0\"", "version = \"\"");
  // Becomes shortcuts.link[2]. It differs from link[0] in the case of its extension alone and goes
  // to the same place, the desktop, so the two would be one file in Windows. With the empty
  // product name that makes the two errors; the empty version is a warning and is not counted.
  manifest += "[[shortcuts.link]]\nname = \"示例.LNK\"\ntarget = \"a.ini\"\nlocation = \"desktop\"\n";
  EXPECT_EQ(Build(), cli::kExitBadInput);
  for (const char* e : {"product.name: is empty", "warning: ", "product.version: is empty",
                        "'示例.LNK' is also the name of shortcuts.link[0] on the desktop", "2 errors"})
    EXPECT_NE(messages.find(e), std::string::npos) << e << "\n" << messages;
}

TEST_F(Workspace, StrictTurnsEveryWarningIntoAnError) {
  // Reaches the first shortcut, whose target then names no installed file. The build passes with
  // that as a warning, and the second run shows the same finding as an error.
  Replace(manifest, "target = \"主程序.exe\"", "target = \"gone.exe\"");
  EXPECT_EQ(Build(), cli::kExitOk) << messages;
  EXPECT_NE(messages.find("warning: "), std::string::npos) << messages;
  strict = true;
  EXPECT_EQ(Build(), cli::kExitBadInput);
  EXPECT_NE(messages.find("error: "), std::string::npos) << messages;
  EXPECT_NE(messages.find("'gone.exe' names no file that the package installs (an error with --strict)"),
            std::string::npos)
      << messages;
  // Under strict no message may keep the word "warning", or a reader would take it for something
  // that did not stop the build.
  EXPECT_EQ(messages.find("warning: "), std::string::npos) << messages;
}

// The default directory under the setup program's own rules, with a usual
// machine's folders: a warning naming the rule and the setup program's
// words for it, an error with --strict; what the setup program takes passes.
TEST_F(Workspace, ADefaultDirectoryTheSetupProgramRefusesIsNamed) {
  // The accepted rows mark the borders of the rules: a folder below C:\Program Files passes though
  // that folder itself does not, D:\Program Files passes because a usual machine keeps its own on
  // C:, and a folder on a network share passes though the bare share would be a root.
  const struct {
    const char* dir;
    const char* rule;   // null: accepted
    const char* words;  // the setup program's
  } cases[] = {
      {"C:\\Program Files", "is a folder of Windows or of the user on a usual machine", "这是系统或用户的专用文件夹"},
      {"C:\\Users\\bob\\Documents", "is a folder of Windows or of the user", "或者包含这样的文件夹"},
      {"C:\\Windows\\金信", "is in the Windows folder", "这是 Windows 系统文件夹。"},
      {"C:\\Program Files\\金信交易.", "has a name in it that Windows cannot create", "各级名称不能以点或空格结尾"},
      {"C:\\", "is the root of a drive or a network share", "这是驱动器的根目录"},
      {"%ProgramFiles%\\金信", "is not a whole path", "安装路径必须是完整的路径"},
      {"Tools\\示例", "is not a whole path", "安装路径必须是完整的路径"},
      {"C:\\金信", nullptr, nullptr},
      {"D:\\Program Files", nullptr, nullptr},
      {"C:\\Program Files\\金信交易", nullptr, nullptr},
      {"\\\\server\\share\\金信", nullptr, nullptr},
  };
  // Pictures of their screens' sizes: with --strict only the directory may fail.
  Write("p0.bmp", Picture(495, 311, 24));
  for (int slot = 1; slot <= 4; ++slot) Write("p" + std::to_string(slot) + ".bmp", Picture(480, 285, 24));
  const std::string pristine = manifest;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    manifest = pristine;
    Replace(manifest, "install_dir = 'C:\\Tools\\示例'", std::string("install_dir = '") + c.dir + "'");
    // Each directory is built both ways. An accepted one must pass even under strict, which shows
    // that no warning was left; a refused one changes from a warning to an error with the same
    // text.
    for (bool s : {false, true}) {
      strict = s;
      const int rc = Build();
      if (!c.rule) {
        EXPECT_EQ(rc, cli::kExitOk) << messages;
        EXPECT_EQ(messages.find("product.install_dir"), std::string::npos) << messages;
        continue;
      }
      EXPECT_EQ(rc, s ? cli::kExitBadInput : cli::kExitOk) << messages;
      const std::string want = std::string("/setup.toml:6:15: product.install_dir: '") + c.dir + "' " + c.rule;
      const size_t at = messages.find(want);
      ASSERT_NE(at, std::string::npos) << "want: " << want << "\ngot:\n" << messages;
      // want starts in the middle of a path, so the word before it is found by going back to the
      // start of that line. Searching the whole output would also accept a severity that belongs
      // to another message.
      const size_t line = messages.rfind('\n', at) + 1;  // npos + 1: the first line
      EXPECT_NE(messages.substr(line, at - line).find(s ? "error: " : "warning: "), std::string::npos) << messages;
      EXPECT_NE(messages.find("the setup program refuses it, on the directory page and with /S: \""),
                std::string::npos)
          << messages;
      EXPECT_NE(messages.find(c.words), std::string::npos) << messages;
    }
  }
  strict = false;
}

TEST_F(Workspace, APageTextLongerThanItsPageIsWarnedWithTheNumbers) {
  std::string text;
  // Nine short lines, each ended by a line break. The last break does not count as a tenth line,
  // as the expected message says.
  for (int i = 1; i <= 9; ++i) text += "line " + std::to_string(i) + "\r\n";
  Write("t3.txt", text);
  // 65 bytes fill one line of the 390 pixels and seven lines fit into 129 pixels at 18 each, so
  // 455 bytes without a break fill the page exactly. One more would need an eighth line.
  Write("t1.txt", std::string(65 * 7, 'x'));  // exactly seven full lines: shown whole
  EXPECT_EQ(Build(), cli::kExitOk) << messages;
  EXPECT_NE(messages.find("pages.directory.text: 't3.txt' needs 9 lines of 65 bytes; the installation-directory "
                          "page shows 7 (its text area is 390 x 129 pixels at 96 DPI, lines 18 pixels apart)"),
            std::string::npos)
      << messages;
  EXPECT_EQ(messages.find("pages.order_board.text"), std::string::npos) << messages;
}

// Holds the table of text areas in the build against the resource script in the source tree, so
// that a dialog changed there without the table is noticed. It reads the script line by line and
// keeps the current dialog and font size until it meets the text control, so the FONT line has to
// come before the controls.
TEST(PageGeometry, TheTextAreasAreThoseOfTheDialogTemplates) {
  std::ifstream rc(std::string(SETUPKIT_SOURCE_DIR) + "/res/setup.rc");
  ASSERT_TRUE(rc) << "res/setup.rc";
  // In the order of the page slots: the index found here is the index into kTextAreas.
  const char* dialogs[5] = {"IDD_SETUP_DIALOG", "IDD_PROP_SEL_1", "IDD_PROP_SEL_2", "IDD_PROP2", "IDD_PROP3"};
  std::string line, dialog;
  int font = 0, found = 0;
  while (std::getline(rc, line)) {
    if (line.find(" DIALOGEX ") != std::string::npos) dialog = line.substr(0, line.find(' '));
    if (line.rfind("FONT ", 0) == 0) font = std::atoi(line.c_str() + 5);
    const size_t at = line.find("IDC_TEXT,");
    if (at == std::string::npos) continue;
    for (int slot = 0; slot < 5; ++slot) {
      if (dialog != dialogs[slot]) continue;
      int x, y, w, h;
      // Steps back over four commas from the end of the line, which leaves the last four fields,
      // x, y, width and height, whatever number of fields comes before them. The control therefore
      // has to stand on one line of the script with nothing behind its height.
      ASSERT_EQ(std::sscanf(line.c_str() + line.rfind(',', line.rfind(',', line.rfind(',', line.rfind(',') - 1) - 1) - 1) + 1,
                            "%d, %d, %d, %d", &x, &y, &w, &h),
                4)
          << line;
      EXPECT_EQ(kTextAreas[slot].widthDlu, w) << dialog;
      EXPECT_EQ(kTextAreas[slot].heightDlu, h) << dialog;
      EXPECT_EQ(kTextAreas[slot].dialogFontPoints, font) << dialog;
      ++found;
    }
  }
  // A dialog or control with a new name would match nothing and its comparisons would be skipped
  // silently; the count makes that a failure.
  EXPECT_EQ(found, 5);
}

TEST_F(Workspace, EveryProblemIsListedInOneRun) {
  // One problem in each of four stages: a text too wide, a value that is no location, a picture
  // cut off after its first two bytes, and a program that does not exist. The total of 4 shows
  // that none of them stopped the checks or caused a follow-up error.
  Replace(manifest, "name = \"示例\"", "name = \"" + Repeat("名", 64) + "\"");
  Replace(manifest, "location = \"desktop\"", "location = 7");
  Write("p0.bmp", "BM");
  stub = "missing.exe";
  EXPECT_EQ(Build(), cli::kExitBadInput);
  for (const char* e : {"product.name", "shortcuts.link[0].location", "pages.welcome.picture", "--stub", "4 errors"})
    EXPECT_NE(messages.find(e), std::string::npos) << e << "\n" << messages;
}

TEST_F(Workspace, ALinkNotNamedLnkIsRefused) {
  // No extension, the extension in the middle, and the extension with no name in front of it. The
  // last does end in the four characters, yet it gets the same message.
  for (const char* name : {"示例", "示例.lnk.txt", ".lnk"}) {
    std::string m = manifest;
    Replace(manifest, "name = \"示例.lnk\"", std::string("name = \"") + name + "\"");
    EXPECT_EQ(Build(), cli::kExitBadInput) << name << "\n" << messages;
    EXPECT_NE(messages.find("does not end in '.lnk'"), std::string::npos) << messages;
    // Replace looks for the original name, so the manifest has to be put back before the next
    // round.
    manifest = m;
  }
}

TEST_F(Workspace, WarningsDoNotStopTheBuild) {
  // A main program that the package does not install, and a copy rule with a variant that never
  // applies. Both leave a package that works, so the build succeeds and says so.
  Replace(manifest, "main_program = \"主程序.exe\"", "main_program = \"gone.exe\"");
  Replace(manifest, "to = 'sub\\a.ini'", "to = 'sub\\a.ini'\nvariant = 'pro'");
  EXPECT_EQ(Build(), cli::kExitOk) << messages;
  for (const char* e : {"warning: ", "'gone.exe' names no file", "never runs"})
    EXPECT_NE(messages.find(e), std::string::npos) << e << "\n" << messages;
}

TEST(PagePicture, OnlyWhatThePagesCanDrawPasses) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* expect;  // empty: accepted
  };
  // The spoilt offsets are those of the bitmap headers: 2 is the file size, 14 the size of the
  // information header, 22 the height, 28 the depth, 30 the compression, 34 the image size and 46
  // the number of colours. A negative height means rows from top to bottom. The last case is 700 x
  // 500 at 3 bytes, 1050000 bytes of rows and so over 1048576.
  const Case cases[] = {
      {"24 bits", [](Bytes&) {}, ""},
      {"16 bits", [](Bytes& b) { b = Picture(7, 3, 16); }, ""},
      {"32 bits", [](Bytes& b) { b = Picture(5, 5, 32); }, ""},
      {"492 x 308", [](Bytes& b) { b = Picture(492, 308, 24); }, ""},
      {"8 bits with a palette", [](Bytes& b) { b = Picture(8, 4, 8); }, "8 bits per pixel"},
      {"compressed", [](Bytes& b) { StoreU32(&b[30], 3); }, "is compressed"},
      {"top-down rows", [](Bytes& b) { StoreU32(&b[22], static_cast<uint32_t>(-4)); }, "top-down"},
      {"image size left 0", [](Bytes& b) { StoreU32(&b[34], 0); }, "image-size field 0"},
      {"image size wrong", [](Bytes& b) { StoreU32(&b[34], 12); }, "says its pixel rows are 12 bytes"},
      {"V5 header", [](Bytes& b) { StoreU32(&b[14], 124); }, "124-byte information header"},
      {"colour table", [](Bytes& b) { StoreU32(&b[46], 16); }, "colour table"},
      {"cut short", [](Bytes& b) { b.resize(b.size() - 1); }, "cut short"},
      {"file size field wrong", [](Bytes& b) { StoreU32(&b[2], 1); }, "says in its header"},
      {"not a bitmap", [](Bytes& b) { b[0] = 'P'; }, "does not start with \"BM\""},
      {"headers only", [](Bytes& b) { b.resize(20); }, "at least its 54 header bytes"},
      {"pixel rows over 1 MiB", [](Bytes& b) { b = Picture(700, 500, 24); }, "a page picture may have at most 1048576"},
  };
  for (const Case& c : cases) {
    // A new sound picture for each case, 8 x 4 at 24 bits: 4 rows of 24 bytes and 54 of headers,
    // 150 bytes. spoil changes it in place or puts another in its stead.
    Bytes b = Picture();
    c.spoil(b);
    const std::string problem = CheckPagePicture(b);
    if (!*c.expect)
      EXPECT_EQ(problem, "") << c.what;
    else
      EXPECT_NE(problem.find(c.expect), std::string::npos) << c.what << ": " << problem;
  }
}

TEST(CodePage936, ConvertsAndPointsAtWhatItCannot) {
  // The euro sign is the one character here that is neither ASCII nor two bytes: code page 936 has
  // it as the single byte 0x80. Line breaks pass through unchanged.
  Cp936Result ok = ToCodePage936("Ab 中文€\r\n");
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.bytes, "Ab \xD6\xD0\xCE\xC4\x80\r\n");
  // Line and column start at 1 and count characters: after the break come two Chinese characters
  // of three bytes each, so the sign that has no code is in column 3, not 7.
  Cp936Result bad = ToCodePage936("一\n二三\xF0\x9F\x98\x80");
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.line, 2u);
  EXPECT_EQ(bad.column, 3u);
  EXPECT_EQ(bad.character, U'\U0001F600');
  Cp936Result broken = ToCodePage936("ab\n\xC3(");
  ASSERT_FALSE(broken.ok);
  EXPECT_EQ(broken.line, 2u);
  EXPECT_EQ(broken.column, 1u);
  EXPECT_NE(broken.problem.find("not valid UTF-8"), std::string::npos);
}

TEST(WindowsNames, RefusesWhatWindowsCannotCreate) {
  // Names close to the reserved ones that must pass: a device name counts only as the whole part
  // before the extension, so "console.txt" and "con_.txt" are fine, "COM10" has a digit too many,
  // and "CONIN" lacks its dollar sign.
  for (const char* good : {"a.txt", "主程序.exe", "console.txt", "COM10", "LPT10.x", ".hidden", "CONIN", "con_.txt"})
    EXPECT_EQ(WindowsNameProblem(good), "") << good;
  // Device names are refused in any case, with an extension, and with spaces before it. The
  // superscript digits count like ordinary ones after COM and LPT, and the digit 0 is refused as
  // well. The last entry holds the DEL character.
  for (const char* bad : {"", ".", "..", "a:b", "a<b", "tab\there", "trailing.", "trailing ", "CON", "nul.txt",
                          "Com1.log", "lpt9", "a\\b", "a/b", "con .txt", "aux  .log", "CONIN$", "conout$.log", "COM0",
                          "lpt0.txt", "COM\u00B9", "lpt\u00B3.x", "del\x7F"})
    EXPECT_NE(WindowsNameProblem(bad), "") << bad;
}

TEST(WindowsNames, CaseIsFoldedAsWindowsFoldsIt) {
  // Pairs that must count as one name, well beyond ASCII: fullwidth, Cyrillic, accented Latin and
  // Greek letters. The lower-case Greek word ends in the ordinary sigma, not the final form, which
  // would be another character.
  const std::pair<const char*, const char*> same[] = {
      {"DATA", "data"}, {"\uFF21.txt", "\uFF41.txt"}, {"Д.txt", "д.txt"}, {"ÉCOLE", "école"}, {"ΣΊΣΥΦΟΣ", "σίσυφοσ"}};
  for (const auto& [a, b] : same) EXPECT_EQ(FoldCase(a), FoldCase(b)) << a << " " << b;
  // Folding joins the two cases of a letter and nothing more: simplified and traditional forms
  // stay apart, and so do a fullwidth letter and its ordinary counterpart.
  for (const auto& [a, b] : {std::pair<const char*, const char*>{"数据", "數據"}, {"a", "b"}, {"\uFF21", "A"}})
    EXPECT_NE(FoldCase(a), FoldCase(b)) << a << " " << b;
  // Folding goes to capitals, and a name that is not UTF-8 still gets its ASCII letters folded, so
  // that comparing such names cannot fail or lose bytes.
  EXPECT_EQ(FoldCase("\xFF\xFE" "abc"), "\xFF\xFE" "ABC");  // bytes that are no UTF-8 stay as they are
}

}  // namespace
}  // namespace setupkit
