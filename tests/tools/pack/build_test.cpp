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
#include "package/Stream.h"
#include "package/Writer.h"
#include "tools/Commands.h"
#include "tools/pack/Bitmap.h"
#include "tools/pack/Codepage.h"
#include "tools/pack/Manifest.h"

namespace fs = std::filesystem;

namespace setupkit {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << "'" << from << "' is not in the manifest";
  s.replace(at, from.size(), to);
}

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Gbk(const std::string& utf8) {
  Cp936Result r = ToCodePage936(utf8);
  EXPECT_TRUE(r.ok) << r.problem;
  return r.bytes;
}

// A bitmap file as the pages draw it; tests spoil single fields.
Bytes Picture(int32_t w = 8, int32_t h = 4, uint16_t bpp = 24) {
  Bytes b = NewBitmap(w, h, bpp);
  for (uint32_t i = 54; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

// The smallest file the PE reader accepts as a Windows program.
Bytes FakeProgram(size_t size = 1024, uint8_t fill = 0) {
  Bytes b(size, fill);
  b[0] = 'M';
  b[1] = 'Z';
  StoreU32(&b[0x3C], 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  StoreU16(&b[0x44], 0x14C);
  StoreU16(&b[0x46], 1);  // one section
  StoreU16(&b[0x54], 224);
  StoreU16(&b[0x58], 0x10B);
  StoreU32(&b[0x58 + 60], 0x200);
  StoreU32(&b[0x58 + 92], 16);
  const size_t sec = 0x58 + 224;
  std::memcpy(&b[sec], ".text", 5);
  StoreU32(&b[sec + 16], static_cast<uint32_t>(size - 0x200));
  StoreU32(&b[sec + 20], 0x200);
  return b;
}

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

class Workspace : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/packer-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    manifest = kManifest;
    Write("welcome.txt", "欢迎\r\n第二行");
    Write("t1.txt", "一");
    Write("t2.txt", "二");
    Write("t3.txt", "三");
    for (int i = 0; i < 5; ++i) Write("p" + std::to_string(i) + ".bmp", Picture(8 + i, 4));
    Write("files/主程序.exe", Bytes(70000, 'x'));
    Write("files/a.ini", "[a]\r\n");
    Write("files/empty.txt", "");
    Write("files/skip.tmp", "not installed");
    Write("files/sub/a.ini", "[sub]");
    Write("files/sub/deeper/数据.bin", Bytes(5000, 3));
    fs::create_directories(dir_ / "files/empty-folder");
    Write("extra.dat", "extra");
    Write("stub.exe", FakeProgram(4096, 0x11));
    Write("uninstall.exe", FakeProgram(2048, 0x22));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& rel) const { return dir_ / rel; }
  void Write(const std::string& rel, const Bytes& data) {
    fs::create_directories(Path(rel).parent_path());
    std::ofstream(Path(rel), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  void Write(const std::string& rel, const std::string& text) { Write(rel, ToBytes(text)); }
  Bytes Read(const std::string& rel) const {
    std::ifstream f(Path(rel), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  // Runs a build of the manifest into out.exe; returns the exit code and
  // keeps the messages in `messages`.
  int Build(unsigned jobs = 2, const std::string& out = "out.exe") {
    Write("setup.toml", manifest);
    BuildOptions o;
    o.manifest = Path("setup.toml").string();
    o.output = Path(out).string();
    o.stub = stub.empty() ? "" : Path(stub).string();
    o.uninstaller = uninstaller.empty() ? "" : Path(uninstaller).string();
    o.defaultStub = Path("no-such-stub.exe").string();
    o.defaultUninstaller = Path("no-such-uninstaller.exe").string();
    o.jobs = jobs;
    o.progress = ProgressMode::kNever;
    o.quiet = true;
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* err = open_memstream(&buf, &len);
    const int rc = RunBuild(o, err);
    std::fclose(err);
    messages.assign(buf, len);
    std::free(buf);
    return rc;
  }

  fs::path dir_;
  std::string manifest;
  std::string stub = "stub.exe";
  std::string uninstaller = "uninstall.exe";
  std::string messages;
};

Bytes UnpackAt(const fs::path& exe, int32_t offset, int32_t length) {
  FileInputStream in(exe.c_str());
  in.Seek(offset);
  Bytes out(1 << 20);
  BufferOutputStream sink(out.data(), out.size());
  BlockDecoder decoder;
  const int32_t n = decoder.UnpackToFile(in, sink, static_cast<uint32_t>(length));
  EXPECT_EQ(decoder.status(), DecodeStatus::kOk);
  out.resize(n > 0 ? n : 0);
  return out;
}

TEST_F(Workspace, TheLoaderReadsTheBuildBackFieldForField) {
  // Strings at their largest widths load whole.
  const std::string name127 = Repeat("名", 63) + "x";  // 126 + 1 bytes in code page 936
  Replace(manifest, "name = \"示例\"", "name = \"" + name127 + "\"");
  const std::string source259 = "D:\\" + Repeat("s", 256);
  Replace(manifest, "source_dir = 'D:\\src'", "source_dir = '" + source259 + "'");
  // A text that does not shrink still fits when its stream does: 65532
  // bytes and one block header.
  std::mt19937 rng(1);
  std::string noise;
  for (int i = 0; i < 65532; ++i) noise += static_cast<char>('!' + rng() % 90);
  Write("t2.txt", noise);
  ASSERT_EQ(Build(), cli::kExitOk) << messages;

  const Bytes exe = Read("out.exe");
  const Bytes stubBytes = Read("stub.exe");
  ASSERT_GT(exe.size(), PACKAGE_OFFSET);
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
  const std::vector<Want> want = {
      {"", {{"a.ini", "files/a.ini"}, {"empty.txt", "files/empty.txt"}, {"主程序.exe", "files/主程序.exe"}}},
      {"empty-folder", {}},
      {"sub", {{"a.ini", "files/sub/a.ini"}}},
      {"sub\\deeper", {{"数据.bin", "files/sub/deeper/数据.bin"}}},
      {"docs\\more", {{"额外.dat", "extra.dat"}}},
  };
  ASSERT_EQ(pkg->groupCount, static_cast<int32_t>(want.size()));
  const StoredTime fixed{2023, 3, 6, 4, 5, 6, 7, 890};  // a Saturday
  for (size_t g = 0; g < want.size(); ++g) {
    const FileGroup& group = pkg->groups[g];
    EXPECT_EQ(std::string(group.dirName), Gbk(want[g].dir));
    ASSERT_EQ(group.fileCount, static_cast<int32_t>(want[g].files.size())) << want[g].dir;
    for (size_t f = 0; f < want[g].files.size(); ++f) {
      const FileEntry& e = group.files[f];
      EXPECT_EQ(std::string(e.name), Gbk(want[g].files[f].first));
      EXPECT_EQ(UnpackAt(Path("out.exe"), e.dataOffset, e.packedSize), Read(want[g].files[f].second)) << e.name;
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
  EXPECT_EQ(static_cast<uint64_t>(pkg->uninstallerOffset) + pkg->uninstallerSize, exe.size());
}

TEST_F(Workspace, SameInputsGiveTheSameBytesWhateverTheJobCount) {
  // Without fixed times the files' own times are used; still reproducible.
  Replace(manifest, "all = 2023-03-04T05:06:07.890Z", "");
  ASSERT_EQ(Build(1, "one.exe"), cli::kExitOk) << messages;
  ASSERT_EQ(Build(3, "three.exe"), cli::kExitOk) << messages;
  EXPECT_EQ(Read("one.exe"), Read("three.exe"));
}

TEST_F(Workspace, TimesComeFromTheFilesUnlessTheManifestFixesThem) {
  // 2021-07-08 09:10:11.250 UTC
  const struct timespec mtime = {1625735411, 250000000};
  const struct timespec times[2] = {{1000000000, 0}, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("files/a.ini").c_str(), times, 0), 0);
  Replace(manifest, "all = 2023-03-04T05:06:07.890Z", "created = 2001-02-03");
  ASSERT_EQ(Build(), cli::kExitOk) << messages;
  auto pkg = std::make_unique<SetupPackage>();
  LoadVerdict verdict;
  LoadPackageFromFile(*pkg, Path("out.exe").c_str(), &verdict);
  ASSERT_TRUE(verdict.ok) << verdict.reason;
  const FileEntry& e = pkg->groups[0].files[0];
  ASSERT_STREQ(e.name, "a.ini");
  const StoredTime written{2021, 7, 4, 8, 9, 10, 11, 250};  // a Thursday
  EXPECT_EQ(std::memcmp(&e.written, &written, 16), 0);
  EXPECT_EQ(std::memcmp(&e.accessed, &written, 16), 0) << "the access time follows the write time";
  const StoredTime created{2001, 2, 6, 3, 0, 0, 0, 0};  // a Saturday, from the manifest
  EXPECT_EQ(std::memcmp(&e.created, &created, 16), 0);
}

// Each case spoils one thing; the build must refuse, name it, and write
// nothing: a file already at the output stays as it was.
struct BadCase {
  const char* what;
  std::function<void(Workspace&, std::string&)> spoil;
  std::vector<std::string> expect;  // all must appear in the messages
};

TEST_F(Workspace, EveryLimitIsCheckedBeforeAnythingIsWritten) {
  auto set = [](const std::string& from, const std::string& to) {
    return [=](Workspace&, std::string& m) { Replace(m, from, to); };
  };
  auto add = [](const std::string& text) { return [=](Workspace&, std::string& m) { m += text; }; };
  const std::string links9 = [] {
    std::string s;
    for (int i = 0; i < 7; ++i)
      s += "[[shortcuts.link]]\nname = \"x" + std::to_string(i) + ".lnk\"\ntarget = \"a.ini\"\nlocation = 0\n";
    return s;
  }();
  const std::string rules9 = Repeat("[[copy_rules]]\nfrom = 'a.ini'\nto = 'b.ini'\n", 8);
  const std::string removals65 = [] {
    std::string s = "paths = [";
    for (int i = 0; i < 65; ++i) s += "'d" + std::to_string(i) + "',";
    return s + "]";
  }();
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
         for (int i = 0; i < 1024; ++i) w.Write("files/g" + std::to_string(10000 + i) + "/f", "x");
       },
       {"files.source", "groups (folders); the package holds at most 1024"}},
      {"513 files in a group",
       [](Workspace& w, std::string&) {
         for (int i = 0; i < 513; ++i) w.Write("files/many/f" + std::to_string(i), "x");
       },
       {"files.source", "'many' holds 513 files; a group holds at most 512"}},
      {"joined path over 255",
       [](Workspace& w, std::string& m) {
         Replace(m, "install_dir = 'C:\\Tools\\示例'", "install_dir = 'C:\\" + Repeat("d", 200) + "'");
         w.Write("files/sub/" + Repeat("n", 48), "x");
       },
       {"files.source", "'sub\\" + Repeat("n", 48) + "', a path of 256 bytes", "at most 255"}},
      {"uninstaller path over 255",
       set("install_dir = 'C:\\Tools\\示例'", "install_dir = 'C:\\" + Repeat("d", 244) + "'"),
       {"product.install_dir:", "'卸载.exe'", "256 bytes"}},
      {"shortcut target path over 255",
       [](Workspace&, std::string& m) {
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
         for (int i = 0; i < 65533; ++i) t += static_cast<char>('!' + rng() % 90);
         w.Write("t1.txt", t);
       },
       {"pages.order_board.text:", "packs into 65537 bytes; the setup program reads at most 65536"}},
      {"picture that packs into more than 1 MiB",
       [](Workspace& w, std::string&) {
         Bytes p = Picture(125, 2097, 32);  // 1048554 bytes; noise is stored with 16 block headers
         std::mt19937 rng(2);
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
      {"absolute copy source",
       set("from = 'a.ini'", "from = 'C:\\boot.ini'"),
       {"copy_rules[0].from:", "must be relative to the installation directory"}},
      {"unknown location",
       set("location = \"desktop\"", "location = \"startup\""),
       {"shortcuts.link[0].location:", "must be \"desktop\" (0) or \"programs\" (1)"}},
      {"misspelt key", set("publisher =", "publsher ="), {"product.publsher:", "unknown key"}},
      {"missing name", set("name = \"示例\"\n", ""), {"product:", "needs a 'name' string"}},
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
  const std::string pristine = manifest;
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh workspace per case
    manifest = pristine;
    Write("out.exe", "the old output");
    c.spoil(*this, manifest);
    EXPECT_EQ(Build(), cli::kExitBadInput);
    for (const std::string& e : c.expect)
      EXPECT_NE(messages.find(e), std::string::npos) << "want: " << e << "\ngot:\n" << messages;
    EXPECT_NE(messages.find("nothing was written"), std::string::npos) << messages;
    EXPECT_EQ(Read("out.exe"), ToBytes("the old output"));
    TearDown();
    stub = "stub.exe";
    uninstaller = "uninstall.exe";
  }
  SetUp();  // for the fixture's own TearDown
}

TEST_F(Workspace, EveryProblemIsListedInOneRun) {
  Replace(manifest, "name = \"示例\"", "name = \"" + Repeat("名", 64) + "\"");
  Replace(manifest, "location = \"desktop\"", "location = 7");
  Write("p0.bmp", "BM");
  stub = "missing.exe";
  EXPECT_EQ(Build(), cli::kExitBadInput);
  for (const char* e : {"product.name", "shortcuts.link[0].location", "pages.welcome.picture", "--stub", "4 errors"})
    EXPECT_NE(messages.find(e), std::string::npos) << e << "\n" << messages;
}

TEST_F(Workspace, WarningsDoNotStopTheBuild) {
  Replace(manifest, "name = \"示例.lnk\"", "name = \"示例\"");
  Replace(manifest, "main_program = \"主程序.exe\"", "main_program = \"gone.exe\"");
  Replace(manifest, "to = 'sub\\a.ini'", "to = 'sub\\a.ini'\nvariant = 'pro'");
  EXPECT_EQ(Build(), cli::kExitOk) << messages;
  for (const char* e : {"warning: ", "does not end in '.lnk'", "'gone.exe' names no file", "never runs"})
    EXPECT_NE(messages.find(e), std::string::npos) << e << "\n" << messages;
}

TEST(PagePicture, OnlyWhatThePagesCanDrawPasses) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> spoil;
    const char* expect;  // empty: accepted
  };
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
  Cp936Result ok = ToCodePage936("Ab 中文€\r\n");
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.bytes, "Ab \xD6\xD0\xCE\xC4\x80\r\n");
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
  for (const char* good : {"a.txt", "主程序.exe", "console.txt", "COM0", "LPT10.x", ".hidden"})
    EXPECT_EQ(WindowsNameProblem(good), "") << good;
  for (const char* bad : {"", ".", "..", "a:b", "a<b", "tab\there", "trailing.", "trailing ", "CON", "nul.txt",
                          "Com1.log", "lpt9", "a\\b", "a/b"})
    EXPECT_NE(WindowsNameProblem(bad), "") << bad;
}

}  // namespace
}  // namespace setupkit
