// Installation from a solid package against the recording platform: the
// stream made by liblzma (the packer's encoder), the package record made as
// the loader fills it for the solid form.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "engine/Engine.h"
#include "engine/PackageFile.h"
#include "package/BranchX86Encode.h"
#include "package/Catalog.h"
#include "package/CodeFilter.h"
#include "package/Sha256.h"
#include "package/Solid.h"
#include "package/SolidSegments.h"
#include "package/Stream.h"
#include "package/Writer.h"
#include "tests/support/MessageCatalog.h"

namespace setupkit {
namespace {

using test::FakePlatform;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
StoredTime Time(uint16_t y, uint16_t s) { return StoredTime{y, 4, 1, 5, 6, 7, s, 321}; }

// Data that packs, but not into nothing: words from a small vocabulary.
std::string Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"quote ", "board ", "price ", "行情 ", "volume ", "\r\n", "index "};
  std::string s;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    s += kWords[(seed >> 16) % 7];
  }
  s.resize(n);
  return s;
}

std::string Random(size_t n, uint32_t seed) {
  std::string s(n, 0);
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

struct PackageDeleter {
  void operator()(SetupPackage* p) const { DeleteSetupPackage(p); }
};

// How a test's stream is cut and packed: one raw liblzma stream (as another
// writer makes it) or segments of `segment` bytes, each starting with a
// dictionary reset, as the packer cuts them; stored: every chunk stored, so
// that large contents cost nothing to make; filter: the branch filter over
// the whole content, or the operand filter over one range.
// catalogs: the message catalogs among the files go through their filter as
// the packer does it (version 3); damageCatalog then spoils the first one's
// filtered bytes (an offset no longer zero). own: the package names the
// setup program's own uninstaller (its size and SHA-256 recorded, its bytes
// not in the stream).
struct Layout {
  uint64_t segment = 0;
  bool stored = false;
  uint32_t filter = 0;
  bool catalogs = false;
  bool damageCatalog = false;
  bool own = false;
};

// A package whose record is loaded from a classic package of the same
// product and then turned into the solid form's: sizes instead of streams,
// and one raw LZMA2 stream of every file and the uninstaller after it.
class Solid {
 public:
  explicit Solid(const PackageSource& s, uint32_t dictionary = 1u << 20, Layout layout = {})
      : pkg_(NewSetupPackage()) {
    // The record only: the contents go into the solid stream.
    PackageSource names = s;
    for (auto& g : names.groups)
      for (auto& f : g.files) f.content.clear();
    Bytes classic = WritePackage(names);
    MemoryInputStream in(classic.data(), classic.size());
    LoadVerdict v;
    pkg_->ReadPackage(in, &v);
    EXPECT_TRUE(v.ok) << v.reason;
    Bytes content;
    uint32_t count = 0;
    for (int32_t g = 0; g < pkg_->groupCount; ++g)
      for (int32_t f = 0; f < pkg_->groups[g].fileCount; ++f) {
        Bytes data = s.groups[g].files[f].content;
        if (layout.catalogs && EncodeCatalog(data.data(), data.size())) {
          if (layout.damageCatalog && count == 0) data[28 + 4] = 1;
          pkg_->catalogRanges[count++] = {content.size(), static_cast<uint32_t>(data.size())};
        }
        content.insert(content.end(), data.begin(), data.end());
        pkg_->groups[g].files[f].dataOffset = 0;
        pkg_->groups[g].files[f].packedSize = static_cast<int32_t>(data.size());
      }
    if (!layout.own) content.insert(content.end(), s.uninstaller.begin(), s.uninstaller.end());
    pkg_->uninstallerOffset = 0;
    pkg_->uninstallerSize = static_cast<int32_t>(s.uninstaller.size());
    SolidStream& solid = pkg_->solid;
    if (layout.filter == kSolidFilterX86) EncodeBranchX86(content.data(), content.size());
    if (layout.filter == kSolidFilterCode) {
      // One range over the middle of the content, across the cuts.
      range_ = CodeRange{content.size() / 5, static_cast<uint32_t>(content.size() * 3 / 5), 0x1000};
      EncodeCodeRange(content.data() + range_.offset, range_.length, range_.base);
      solid.codeRanges = &range_;
      solid.codeRangeCount = 1;
    }

    lzma_options_lzma opt;
    EXPECT_FALSE(lzma_lzma_preset(&opt, 6));
    opt.dict_size = dictionary;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Something before the stream, so its offset is not 0.
    bytes_.assign(100, 0xEE);
    const size_t at = bytes_.size();
    const uint64_t segment = layout.segment ? layout.segment : content.size() + 1;
    for (uint64_t from = 0; from < content.size(); from += segment) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(segment, content.size() - from));
      if (layout.stored) {
        for (size_t k = 0; k < n; k += 65536) {
          const size_t m = std::min<size_t>(65536, n - k);
          bytes_.push_back(k == 0 ? 1 : 2);  // the segment's first resets the dictionary
          bytes_.push_back(static_cast<uint8_t>((m - 1) >> 8));
          bytes_.push_back(static_cast<uint8_t>(m - 1));
          bytes_.insert(bytes_.end(), content.begin() + from + k, content.begin() + from + k + m);
        }
        continue;
      }
      const size_t put = bytes_.size();
      bytes_.resize(put + n + n / 8 + 1024);
      size_t pos = put;
      EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, content.data() + from, n, bytes_.data(), &pos,
                                       bytes_.size()),
                LZMA_OK);
      bytes_.resize(pos - 1);  // its end marker: one comes after the last segment
    }
    bytes_.push_back(0);
    solid.present = true;
    solid.version = count || layout.own ? 3 : layout.filter == kSolidFilterCode ? 2 : 1;
    solid.features = (count ? kSolidFeatureCatalogs : 0) | (layout.own ? kSolidFeatureOwnUninstaller : 0);
    solid.catalogRanges = pkg_->catalogRanges;
    solid.catalogRangeCount = count;
    solid.filter = layout.filter;
    solid.dictionary = dictionary;
    solid.unpackedSize = content.size();
    solid.offset = static_cast<int64_t>(at);
    solid.packedSize = bytes_.size() - at;
    if (layout.own) Sha256Of(s.uninstaller.data(), s.uninstaller.size(), solid.uninstallerHash);
  }
  SetupPackage& pkg() { return *pkg_; }
  Bytes& bytes() { return bytes_; }
  // The first byte of the stream's first LZMA chunk's code.
  size_t CodeStart() const { return static_cast<size_t>(pkg_->solid.offset) + 6; }

  InstallReport Run(FakePlatform& fake, InstallOptions options = {}, const Bytes* own = nullptr) {
    MemoryInputStream in(bytes_.data(), bytes_.size());
    InstallRequest request;
    if (own) {
      request.ownUninstaller = own->data();
      request.ownUninstallerSize = own->size();
    }
    request.package = pkg_.get();
    request.stream = &in;
    request.progress = FakePlatform::Progress;
    request.progressContext = &fake;
    request.options = options;
    InstallReport report;
    EXPECT_EQ(RunInstall(request, fake, &report), 1);
    return report;
  }

  // The stream's segments, as the setup program finds them.
  std::vector<SolidSegment> Segments() const {
    std::vector<SolidSegment> out;
    struct Walk {
      const Bytes& bytes;
      size_t at;
    } walk{bytes_, static_cast<size_t>(pkg_->solid.offset)};
    EXPECT_TRUE(WalkSolidSegments(
        [](void* c, uint64_t at, uint8_t* buf, size_t n) {
          const Walk& w = *static_cast<Walk*>(c);
          std::memcpy(buf, w.bytes.data() + w.at + at, n);
          return true;
        },
        &walk, pkg_->solid.packedSize, 0,
        [](void* c, const SolidSegment& seg) {
          static_cast<std::vector<SolidSegment>*>(c)->push_back(seg);
          return true;
        },
        &out));
    return out;
  }

 private:
  std::unique_ptr<SetupPackage, PackageDeleter> pkg_;
  Bytes bytes_;
  CodeRange range_{};
};

SourceFile File(const std::string& name, const std::string& content, uint16_t k = 0) {
  return SourceFile{name, Time(2023, k), Time(2022, k), Time(2021, k), Text(content)};
}

PackageSource Product() {
  PackageSource s;
  s.productName = "abc";
  s.version = "1.2";
  s.installDir = "C:\\App";
  s.groups = {{"", {File("main.exe", "MZ" + Words(40000, 1), 1), File("empty.txt", "", 2), File("a.ini", "a=1", 3)}},
              {"data", {File("big.dat", Words(900000, 2), 4)}},
              {"none", {}},
              // Its second half repeats the first 6000 bytes back: a match
              // that a 4 KiB dictionary cannot reach.
              {"tail", {File("z.txt", Random(6000, 3) + Random(6000, 3), 5)}}};
  s.shortcutGroupName = "Group";
  s.shortcuts = {{"Main.lnk", "main.exe", "", kDesktop}};
  s.copyRules = {{"a.ini", "b.ini", ""}};
  s.uninstaller = Text("MZ uninstaller image " + Words(3000, 4));
  return s;
}

// The memory a run holds is the platform's, taken and given back once.
class CountingPlatform : public FakePlatform {
 public:
  void* AllocateWork(size_t size) override {
    ++allocations;
    largest = size > largest ? size : largest;
    if (refuse || size > refuseAbove) return nullptr;
    ++held;
    return FakePlatform::AllocateWork(size);
  }
  void ReleaseWork(void* block, size_t size) override {
    --held;
    FakePlatform::ReleaseWork(block, size);
  }
  int allocations = 0, held = 0;
  size_t largest = 0;
  bool refuse = false;
  size_t refuseAbove = SIZE_MAX;  // larger blocks cannot be had
};

// Each case runs with the installing thread decoding, with a second
// thread decoding ahead of it, and with the stream in segments that two
// threads decode into two windows.
enum Mode { kOneThread, kDecodingThread, kTwoWindows };
class SolidInstall : public testing::TestWithParam<Mode> {
 protected:
  bool Threads() const { return GetParam() != kOneThread; }
  Layout Cut() const {
    Layout l;
    if (GetParam() == kTwoWindows) l.segment = 256 << 10;
    return l;
  }
};
INSTANTIATE_TEST_SUITE_P(Threads, SolidInstall, testing::Values(kOneThread, kDecodingThread, kTwoWindows),
                         [](const testing::TestParamInfo<Mode>& i) {
                           return i.param == kOneThread ? "OneThread"
                                  : i.param == kDecodingThread ? "DecodingThread"
                                                               : "TwoWindows";
                         });

TEST_P(SolidInstall, InstallsEveryFileWithItsTimesAndTheUninstallerWithItsTrailer) {
  const PackageSource s = Product();
  for (const bool checkFirst : {false, true}) {
    Solid solid(s, 1u << 20, Cut());
    CountingPlatform fake;
    fake.threads = Threads();
    InstallOptions options;
    options.checkSolidFirst = checkFirst;
    const InstallReport report = solid.Run(fake, options);
    EXPECT_TRUE(report.ok()) << report.first[0].path << ": " << report.first[0].what;
    EXPECT_EQ(report.filesWritten, 5);
    for (const auto& g : s.groups)
      for (const auto& f : g.files) {
        const std::string path = "C:\\App\\" + (g.dirName.empty() ? "" : g.dirName + "\\") + f.name;
        ASSERT_TRUE(fake.Has(path)) << path;
        EXPECT_EQ(fake.Content(path), std::string(f.content.begin(), f.content.end())) << path;
        EXPECT_TRUE(fake.fs[path].timed) << path;
        EXPECT_EQ(std::memcmp(&fake.fs[path].times[2], &f.written, sizeof f.written), 0) << path;
      }
    EXPECT_EQ(fake.Content("C:\\App\\b.ini"), "a=1");  // the copy rule ran after the files
    const std::string uninstaller = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
    ASSERT_GT(uninstaller.size(), s.uninstaller.size());
    EXPECT_EQ(uninstaller.substr(0, s.uninstaller.size()), std::string(s.uninstaller.begin(), s.uninstaller.end()));
    // One work area for the run, the dictionary fitted to the content,
    // given back at its end.
    EXPECT_EQ(fake.allocations, 1);
    EXPECT_EQ(fake.held, 0);
    EXPECT_LT(fake.largest, (1u << 20) + (1u << 20));
    const int perPass = GetParam() == kOneThread ? 0 : GetParam() == kDecodingThread ? 1 : 2;
    EXPECT_EQ(fake.workersStarted, perPass * (checkFirst ? 2 : 1));
    EXPECT_EQ(fake.mostWorkers, perPass);
  }
}

TEST_P(SolidInstall, TheBarMovesInsideALargeFileAndEndsAt100) {
  Solid solid(Product(), 1u << 20, Cut());
  FakePlatform fake;
  fake.threads = Threads();
  solid.Run(fake);
  ASSERT_FALSE(fake.progress.empty());
  EXPECT_EQ(fake.progress.back(), 100);
  for (size_t i = 1; i < fake.progress.size(); ++i) EXPECT_GE(fake.progress[i], fake.progress[i - 1]);
  // big.dat is most of the content; the bar does not wait for its end.
  size_t between = 0;
  for (int32_t p : fake.progress) between += p > 5 && p < 95;
  EXPECT_GE(between, 3u);  // by whole files there would be none
}

TEST_P(SolidInstall, FilesNotWrittenAreSteppedOverAndTheNextOnesStayWhole) {
  const PackageSource s = Product();
  Solid solid(s, 1u << 20, Cut());
  FakePlatform fake;
  fake.threads = Threads();
  // main.exe cannot be opened, and the group "data" cannot be made (a file
  // stands where its directory goes): their bytes are decoded and dropped.
  fake.AddDir("C:\\App");
  fake.AddFile("C:\\App\\main.exe");
  fake.fs["C:\\App\\main.exe"].readOnly = true;
  fake.AddFile("C:\\App\\data", "in the way");
  const InstallReport report = solid.Run(fake);
  EXPECT_EQ(report.damagedCount, 0);
  EXPECT_EQ(report.failedCount, 2);
  const std::string z(s.groups[3].files[0].content.begin(), s.groups[3].files[0].content.end());
  EXPECT_EQ(fake.Content("C:\\App\\tail\\z.txt"), z);
  EXPECT_EQ(fake.Content("C:\\App\\a.ini"), "a=1");
  EXPECT_TRUE(fake.Has("C:\\App\\\xD0\xB6\xD4\xD8.exe"));
  EXPECT_EQ(fake.progress.back(), 100);
}

// A disk that fills up inside big.dat: that file fails and goes, and the
// rest of its bytes are stepped over, so the files after it get their own.
TEST_P(SolidInstall, AWriteThatFailsPartWayLeavesTheNextFilesWhole) {
  const PackageSource s = Product();
  Solid solid(s, 1u << 20, Cut());
  FakePlatform fake;
  fake.threads = Threads();
  fake.fullAfterFirstWrite = "C:\\App\\data\\big.dat";
  const InstallReport report = solid.Run(fake);
  EXPECT_EQ(report.failedCount, 1);
  EXPECT_EQ(report.damagedCount, 0);
  EXPECT_FALSE(fake.Has("C:\\App\\data\\big.dat"));
  const Bytes& z = s.groups[3].files[0].content;
  EXPECT_EQ(fake.Content("C:\\App\\tail\\z.txt"), std::string(z.begin(), z.end()));
  const std::string uninstaller = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
  EXPECT_EQ(uninstaller.substr(0, s.uninstaller.size()), std::string(s.uninstaller.begin(), s.uninstaller.end()));
}

// Damage of each kind, found while installing (no check pass: the integrity
// record is taken to have vouched for the bytes) and found by the check
// pass before anything is written.
TEST_P(SolidInstall, DamagedStreams) {
  struct Case {
    const char* what;
    void (*spoil)(Solid&);
    bool beforeWriting;  // found without decoding: always refused before anything is written
  };
  const Case cases[] = {
      {"a byte of the code changed",
       [](Solid& p) { p.bytes()[p.CodeStart() + p.pkg().solid.packedSize / 3] ^= 0x10; }, false},
      {"the stream cut short",
       [](Solid& p) {
         p.pkg().solid.packedSize -= 300;
         p.bytes().resize(p.bytes().size() - 300);
       }, false},
      {"a dictionary smaller than the encoder's", [](Solid& p) { p.pkg().solid.dictionary = 4096; }, false},
      {"bytes after the end marker",
       [](Solid& p) {
         p.bytes().push_back(0);
         p.pkg().solid.packedSize += 1;
       }, false},
      {"content longer than the files and the uninstaller", [](Solid& p) { p.pkg().uninstallerSize -= 10; }, true},
      {"a file longer than the content", [](Solid& p) { p.pkg().groups[0].files[2].packedSize += 1; }, true},
  };
  const PackageSource s = Product();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.beforeWriting) {
      Solid solid(s, 1u << 22, Cut());
      c.spoil(solid);
      CountingPlatform fake;
      fake.threads = Threads();
      const InstallReport report = solid.Run(fake);
      EXPECT_GT(report.damagedCount, 0);
      EXPECT_EQ(report.Worst(), FailureKind::kDamaged);
      EXPECT_FALSE(report.stopped);
      // Whatever did not arrive whole is gone; no broken uninstaller stays.
      for (const auto& kv : fake.fs)
        if (kv.second.kind == PathKind::kFile && kv.first.rfind("C:\\App\\", 0) == 0 &&
            kv.first != "C:\\App\\Install.rec" && kv.first != "C:\\App\\b.ini") {
          EXPECT_TRUE(kv.second.timed) << kv.first << " stayed without its times";
        }
      EXPECT_FALSE(fake.Has("C:\\App\\\xD0\xB6\xD4\xD8.exe"));
      EXPECT_EQ(fake.held, 0);
    }
    for (const bool checkFirst : {true, false}) {
      if (!checkFirst && !c.beforeWriting) continue;
      Solid solid(s, 1u << 22, Cut());
      c.spoil(solid);
      CountingPlatform fake;
      fake.threads = Threads();
      InstallOptions options;
      options.checkSolidFirst = checkFirst;
      const InstallReport report = solid.Run(fake, options);
      EXPECT_TRUE(report.stopped);
      EXPECT_EQ(report.Worst(), FailureKind::kDamaged);
      EXPECT_STRNE(report.first[0].what, "");
      EXPECT_FALSE(fake.Has("C:\\App")) << "written before the damage was found";
      EXPECT_EQ(fake.held, 0);
    }
  }
}

// Message catalogs among other files, the largest about 2 MiB: each undone before
// it is written, within the one work area of the run.
PackageSource WithCatalogs() {
  PackageSource s = Product();
  s.groups[1].files.push_back(File("zh_CN.mo", std::string(64, 'x'), 6));
  const Bytes big = catalog::Write(catalog::Sample(20000, 1)), small = catalog::Write(catalog::Sample(30, 2));
  s.groups[1].files.back().content = big;
  s.groups[3].files.insert(s.groups[3].files.begin(), File("de.mo", "", 7));
  s.groups[3].files.front().content = small;
  s.groups[0].files.push_back(File("revision1.mo", "", 8));  // left as it is
  Bytes other = small;
  other[4] = 1;
  s.groups[0].files.back().content = other;
  return s;
}

TEST_P(SolidInstall, CatalogsAreUndoneBeforeTheyAreWritten) {
  const PackageSource s = WithCatalogs();
  for (const bool checkFirst : {false, true}) {
    SCOPED_TRACE(checkFirst ? "checked first" : "decoded once");
    Layout withCatalogs = Cut();
    withCatalogs.catalogs = true;
    Solid solid(s, 1u << 22, withCatalogs);
    ASSERT_EQ(solid.pkg().solid.catalogRangeCount, 2u);
    CountingPlatform fake;
    fake.threads = GetParam();
    InstallOptions options;
    options.checkSolidFirst = checkFirst;
    const InstallReport report = solid.Run(fake, options);
    EXPECT_TRUE(report.ok()) << report.first[0].path << ": " << report.first[0].what;
    for (const auto& g : s.groups)
      for (const auto& f : g.files) {
        const std::string path = "C:\\App\\" + (g.dirName.empty() ? "" : g.dirName + "\\") + f.name;
        EXPECT_EQ(fake.Content(path), std::string(f.content.begin(), f.content.end())) << path;
      }
    // The catalogs' buffer is part of the one work area, which stays within
    // the dictionary and 16 MiB.
    EXPECT_EQ(fake.allocations, 1);
    EXPECT_EQ(fake.held, 0);
    EXPECT_GT(fake.largest, s.groups[1].files.back().content.size());
    EXPECT_LT(fake.largest, (4u << 20) + (16u << 20));
  }
}

TEST_P(SolidInstall, ADamagedCatalogIsRefusedBeforeWritingOrRemovedWhenFoundLater) {
  const PackageSource s = WithCatalogs();
  for (const bool checkFirst : {true, false}) {
    SCOPED_TRACE(checkFirst ? "checked first" : "decoded once");
    Layout damaged = Cut();
    damaged.catalogs = damaged.damageCatalog = true;
    Solid solid(s, 1u << 22, damaged);
    CountingPlatform fake;
    fake.threads = GetParam();
    InstallOptions options;
    options.checkSolidFirst = checkFirst;
    const InstallReport report = solid.Run(fake, options);
    EXPECT_EQ(report.Worst(), FailureKind::kDamaged);
    EXPECT_NE(std::strstr(report.first[0].what, "catalog"), nullptr) << report.first[0].what;
    if (checkFirst) {
      EXPECT_TRUE(report.stopped);
      EXPECT_FALSE(fake.Has("C:\\App"));
    } else {
      EXPECT_FALSE(fake.Has("C:\\App\\data\\zh_CN.mo"));
      EXPECT_FALSE(fake.Has("C:\\App\\\xD0\xB6\xD4\xD8.exe"));
    }
    EXPECT_EQ(fake.held, 0);
  }
}

TEST_P(SolidInstall, NoMemoryForTheDictionaryStopsBeforeAnythingIsWritten) {
  Solid solid(Product(), 1u << 20, Cut());
  CountingPlatform fake;
  fake.threads = Threads();
  fake.refuse = true;
  const InstallReport report = solid.Run(fake);
  EXPECT_TRUE(report.stopped);
  EXPECT_TRUE(report.noMemory);
  EXPECT_EQ(report.failedCount, 1);
  EXPECT_NE(std::strstr(report.first[0].what, "memory"), nullptr) << report.first[0].what;
  EXPECT_FALSE(fake.Has("C:\\App"));
}

// A package that names the setup program's own uninstaller: the setup
// program's copy is installed, with its trailer, after the stream was found
// to end with the files. Another copy, or none, refuses the package before
// anything is written.
TEST_P(SolidInstall, TheSetupProgramsOwnUninstallerIsInstalledOnlyWhenItIsTheRecordedOne) {
  const PackageSource s = Product();
  Bytes other = s.uninstaller;
  other.back() ^= 1;
  const Bytes shorter(s.uninstaller.begin(), s.uninstaller.end() - 1);
  const struct {
    const char* what;
    const Bytes* own;
    bool installs;
  } cases[] = {{"the recorded one", &s.uninstaller, true},
               {"one byte changed", &other, false},
               {"one byte short", &shorter, false},
               {"none", nullptr, false}};
  for (const auto& c : cases) {
    for (const bool checkFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (checkFirst ? ", checked first" : ""));
      Layout own = Cut();
      own.own = true;
      Solid solid(s, 1u << 20, own);
      FakePlatform fake;
      fake.threads = GetParam();
      InstallOptions options;
      options.checkSolidFirst = checkFirst;
      const InstallReport report = solid.Run(fake, options, c.own);
      if (!c.installs) {
        EXPECT_TRUE(report.stopped);
        EXPECT_NE(std::strstr(report.first[0].what, "another version of the setup program"), nullptr)
            << report.first[0].what;
        EXPECT_FALSE(fake.Has("C:\\App"));
        continue;
      }
      EXPECT_TRUE(report.ok()) << report.first[0].path << ": " << report.first[0].what;
      EXPECT_EQ(report.filesWritten, 5);
      EXPECT_EQ(fake.Content("C:\\App\\data\\big.dat"), Words(900000, 2));
      const std::string uninstaller = fake.Content("C:\\App\\\xD0\xB6\xD4\xD8.exe");
      ASSERT_GT(uninstaller.size(), s.uninstaller.size());
      EXPECT_EQ(uninstaller.substr(0, s.uninstaller.size()), std::string(s.uninstaller.begin(), s.uninstaller.end()));
    }
  }
}

// Damage in the second segment while both are decoded at once: the file it
// lies in fails as on one thread, and nothing after it stays.
TEST(SolidWindows, DamageInTheSecondSegmentFailsTheFileItLiesIn) {
  const PackageSource s = Product();
  std::vector<std::string> kept[2];
  for (const bool windows : {false, true}) {
    Layout cut;
    cut.segment = 256 << 10;  // the second starts inside big.dat
    Solid solid(s, 1u << 20, cut);
    const std::vector<SolidSegment> segments = solid.Segments();
    ASSERT_EQ(segments.size(), 4u);
    solid.bytes()[static_cast<size_t>(solid.pkg().solid.offset + segments[1].packedAt + segments[1].packedSize / 2)] ^=
        0x10;
    CountingPlatform fake;
    fake.threads = windows;
    const InstallReport report = solid.Run(fake);
    EXPECT_EQ(fake.mostWorkers, windows ? 2 : 0);
    // The first damaged file is the one the damage lies in; every later
    // request ends in the same damage.
    EXPECT_GT(report.damagedCount, 0);
    EXPECT_STREQ(report.first[0].path, "C:\\App\\data\\big.dat");
    EXPECT_TRUE(fake.Has("C:\\App\\main.exe"));
    for (const char* gone : {"C:\\App\\data\\big.dat", "C:\\App\\tail\\z.txt", "C:\\App\\\xD0\xB6\xD4\xD8.exe"})
      EXPECT_FALSE(fake.Has(gone)) << gone;
    for (const auto& kv : fake.fs)
      if (kv.second.kind == PathKind::kFile) kept[windows].push_back(kv.first);
    EXPECT_EQ(fake.held, 0);
  }
  EXPECT_EQ(kept[0], kept[1]);
}

// Two windows are used only when two of the largest segment fit in the
// header's dictionary plus 16 MiB, two threads can be had and so can their
// memory; otherwise the one decoder installs the same package. Stored chunks, so that
// segments of several MiB cost nothing to make.
TEST(SolidWindows, TwoWindowsOnlyWhenTheyFitAndTwoThreadsCanBeHad) {
  struct Case {
    const char* what;
    uint64_t segment;  // two of them, then the uninstaller's bytes in a third
    int threads;       // at once
    size_t memory;     // the largest block to be had
    int workers;       // the most that ran at once
    int allocations;
  };
  const Case cases[] = {
      {"two 8 MiB windows fit in 1 MiB + 16 MiB", 8u << 20, 2, SIZE_MAX, 2, 1},
      {"two 8.5 MiB windows do not", (8u << 20) + (512u << 10), 2, SIZE_MAX, 1, 1},
      {"one thread to be had", 8u << 20, 1, SIZE_MAX, 1, 1},
      {"memory for the one decoder only", 8u << 20, 2, 4u << 20, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageSource s = Product();
    std::string big(static_cast<size_t>(2 * c.segment - 40002 - 3), 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
    s.groups = {{"", {File("main.exe", "MZ" + Words(40000, 1), 1), File("a.ini", "a=1", 3)}},
                {"data", {File("big.dat", big, 4)}}};
    Layout cut;
    cut.segment = c.segment;
    cut.stored = true;
    Solid solid(s, 1u << 20, cut);
    ASSERT_EQ(solid.Segments().size(), 3u);
    CountingPlatform fake;
    fake.threads = true;
    fake.maxWorkers = c.threads;
    fake.refuseAbove = c.memory;
    const InstallReport report = solid.Run(fake);
    EXPECT_TRUE(report.ok()) << report.first[0].path << ": " << report.first[0].what;
    EXPECT_EQ(fake.Content("C:\\App\\data\\big.dat"), big);
    EXPECT_EQ(fake.mostWorkers, c.workers);
    EXPECT_EQ(fake.allocations, c.allocations);
    EXPECT_LE(fake.largest, (1u << 20) + (16u << 20));
    EXPECT_EQ(fake.held, 0);
  }
}

// The filters' inverses run in content order over the windows' bytes,
// across the cuts between segments, with and without the check pass.
TEST(SolidWindows, FilteredStreamsInstallExactly) {
  PackageSource s = Product();
  // Calls and RIP-relative loads for both filters to find, cut anywhere.
  std::string code;
  for (uint32_t i = 0; code.size() < 700000; ++i) {
    const char ops[] = {'\xE8', 'a', 'b', 'c', '\x00', '\x48', '\x8B', '\x05', 'x', 'y', 'z', '\x00', '\xFF', '\x15'};
    code.append(ops, sizeof ops);
    code += Random(i % 23, i);
  }
  s.groups[1].files[0].content = Text(code);
  for (const uint32_t filter : {kSolidFilterX86, kSolidFilterCode})
    for (const bool checkFirst : {false, true}) {
      SCOPED_TRACE(filter);
      Layout cut;
      cut.segment = 200000;
      cut.filter = filter;
      Solid solid(s, 1u << 20, cut);
      CountingPlatform fake;
      fake.threads = true;
      InstallOptions options;
      options.checkSolidFirst = checkFirst;
      const InstallReport report = solid.Run(fake, options);
      EXPECT_TRUE(report.ok()) << report.first[0].path << ": " << report.first[0].what;
      EXPECT_EQ(fake.mostWorkers, 2);
      for (const auto& g : s.groups)
        for (const auto& f : g.files) {
          const std::string path = "C:\\App\\" + (g.dirName.empty() ? "" : g.dirName + "\\") + f.name;
          EXPECT_EQ(fake.Content(path), std::string(f.content.begin(), f.content.end())) << path;
        }
    }
}

}  // namespace
}  // namespace setupkit
