// The integrity record and its SHA-256: known digests, the record's bytes,
// and the check against damaged, cut, unrecorded and signed executables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/Integrity.h"
#include "package/ProductId.h"
#include "package/Sha256.h"
#include "package/Stream.h"
#include "package/Writer.h"

namespace setupkit {
namespace {

std::string Hex(Sha256& h, const void* data, size_t n) {
  uint8_t d[kSha256Size];
  h.Update(data, n);
  h.Final(d);
  char hex[65];
  DigestHex(d, hex);
  return hex;
}

std::string Hex(const void* data, size_t n) {
  Sha256 h;
  return Hex(h, data, n);
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding needs a second block
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
    Sha256 portable{Sha256::PortableOnly{}};
    EXPECT_EQ(Hex(portable, c.message.data(), c.message.size()), c.digest) << c.message.size();
  }
}

// The processor's SHA extensions (used where present) and the plain form
// agree on every length around the block boundaries and on many blocks.
TEST(Sha256, ProcessorAndPlainFormsAgree) {
  std::string data(70000, '\0');
  uint32_t x = 7;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  for (size_t n = 0; n <= data.size(); n += n < 300 ? 1 : 4099) {
    Sha256 fast, portable{Sha256::PortableOnly{}};
    ASSERT_EQ(Hex(fast, data.data(), n), Hex(portable, data.data(), n)) << n;
  }
  if (!Sha256::UsesShaExtensions()) GTEST_SKIP() << "no SHA extensions here: only the plain form was tested";
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  const std::string whole = Hex(data.data(), data.size());
  for (size_t a = 0; a <= 130; ++a) {
    for (size_t b : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{128}}) {
      if (a + b > data.size()) continue;
      Sha256 h;
      h.Update(data.data(), a);
      h.Update(data.data() + a, b);
      h.Update(data.data() + a + b, data.size() - a - b);
      uint8_t d[kSha256Size];
      h.Final(d);
      char hex[65];
      DigestHex(d, hex);
      ASSERT_EQ(hex, whole) << a << "+" << b;
    }
  }
}

TEST(IntegrityRecord, BytesAndVersions) {
  IntegrityRecord r;
  r.packageLength = 0x123456789AULL;
  for (size_t i = 0; i < kSha256Size; ++i) r.sha256[i] = static_cast<uint8_t>(i);
  uint8_t raw[kIntegrityRecordSize];
  EncodeIntegrityRecord(r, raw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 8), "SKPKGSUM");
  EXPECT_EQ(LoadU32(raw + 8), 1u);
  EXPECT_EQ(LoadU32(raw + 12), kIntegrityRecordSize);
  EXPECT_EQ(LoadU32(raw + 16), 0x3456789Au);
  EXPECT_EQ(LoadU32(raw + 20), 0x12u);
  EXPECT_EQ(raw[24 + 31], 31);

  IntegrityRecord back;
  ASSERT_EQ(DecodeIntegrityRecord(raw, back), RecordFound::kPresent);
  EXPECT_EQ(back.packageLength, r.packageLength);
  EXPECT_EQ(std::memcmp(back.sha256, r.sha256, kSha256Size), 0);

  uint8_t other[kIntegrityRecordSize];
  std::memcpy(other, raw, sizeof raw);
  StoreU32(other + 8, 2);
  EXPECT_EQ(DecodeIntegrityRecord(other, back), RecordFound::kUnknownVersion);
  EXPECT_EQ(back.version, 2u);
  std::memcpy(other, raw, sizeof raw);
  StoreU32(other + 12, 64);
  EXPECT_EQ(DecodeIntegrityRecord(other, back), RecordFound::kUnknownVersion);
  std::memcpy(other, raw, sizeof raw);
  other[0] = 's';
  EXPECT_EQ(DecodeIntegrityRecord(other, back), RecordFound::kAbsent);
  const uint8_t zeros[kIntegrityRecordSize] = {};
  EXPECT_EQ(DecodeIntegrityRecord(zeros, back), RecordFound::kAbsent);
}

PackageSource Small() {
  PackageSource s;
  s.productName = "Demo";
  s.installDir = "C:\\Demo";
  SourceGroup g{"", {}};
  SourceFile f;
  f.name = "a.bin";
  for (int i = 0; i < 100000; ++i) f.content.push_back(static_cast<uint8_t>(i * 31 % 251));
  g.files.push_back(f);
  s.groups.push_back(g);
  s.uninstaller = Bytes(5000, 'u');
  return s;
}

IntegrityStatus Check(const Bytes& exe, int64_t end = -1) {
  MemoryInputStream in(exe.data(), exe.size());
  return CheckIntegrity(in, end).status;
}

TEST(IntegrityCheck, FindsEveryKindOfDamage) {
  const Bytes package = WritePackage(Small());
  Bytes exe;
  bool stamped = false;
  ASSERT_TRUE(BuildExecutable(Bytes(1000, 'S'), package, exe, true, &stamped));
  ASSERT_TRUE(stamped);
  const int64_t end = static_cast<int64_t>(exe.size());
  // The package's own bytes are the writer's, unchanged.
  EXPECT_TRUE(std::equal(package.begin(), package.end(), exe.begin() + PACKAGE_OFFSET));
  EXPECT_EQ(Check(exe), IntegrityStatus::kIntact);
  EXPECT_EQ(Check(exe, end), IntegrityStatus::kIntact);

  struct Case {
    const char* name;
    void (*damage)(Bytes& exe);
    IntegrityStatus status;
  };
  const Case cases[] = {
      {"first package byte", [](Bytes& e) { e[PACKAGE_OFFSET] ^= 1; }, IntegrityStatus::kDamaged},
      {"a byte in the middle", [](Bytes& e) { e[PACKAGE_OFFSET + (e.size() - PACKAGE_OFFSET) / 2] ^= 0x40; },
       IntegrityStatus::kDamaged},
      {"last byte", [](Bytes& e) { e.back() ^= 0x80; }, IntegrityStatus::kDamaged},
      {"a byte of the recorded digest", [](Bytes& e) { e[PACKAGE_OFFSET - 1] ^= 1; }, IntegrityStatus::kDamaged},
      {"cut short", [](Bytes& e) { e.resize(e.size() - 1); }, IntegrityStatus::kIncomplete},
      {"recorded length grown", [](Bytes& e) { e[kIntegrityRecordOffset + 16] += 1; }, IntegrityStatus::kIncomplete},
      {"recorded length shrunk", [](Bytes& e) { e[kIntegrityRecordOffset + 16] -= 1; },
       IntegrityStatus::kWrongLength},
      {"magic damaged: taken for no record", [](Bytes& e) { e[kIntegrityRecordOffset] ^= 1; },
       IntegrityStatus::kNoRecord},
      {"a later version", [](Bytes& e) { e[kIntegrityRecordOffset + 8] = 2; }, IntegrityStatus::kUnknownVersion},
      {"the stub changed (a signature's header edit)", [](Bytes& e) { e[10] ^= 0xFF; }, IntegrityStatus::kIntact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes copy = exe;
    c.damage(copy);
    EXPECT_EQ(Check(copy, end), c.status);
    EXPECT_EQ(IntegrityRefused(Check(copy, end)), IntegrityRefused(c.status));
    // Made beside the loader and settled with its end afterwards: the same
    // result, for the end the loader finds and for one it does not.
    for (int64_t loaderEnd : {end, end - 1, int64_t{-1}}) {
      MemoryInputStream a(copy.data(), copy.size()), b(copy.data(), copy.size());
      const IntegrityCheck direct = CheckIntegrity(a, loaderEnd);
      IntegrityCheck settled = CheckIntegrity(b, -1);
      SettlePackageEnd(settled, loaderEnd);
      EXPECT_EQ(settled.status, direct.status) << loaderEnd;
      EXPECT_EQ(0, std::memcmp(settled.actual, direct.actual, kSha256Size)) << loaderEnd;
    }
  }
}

TEST(IntegrityCheck, WithoutARecordNothingIsChecked) {
  const Bytes package = WritePackage(Small());
  Bytes exe;
  bool stamped = true;
  ASSERT_TRUE(BuildExecutable(Bytes(1000, 'S'), package, exe, false, &stamped));
  EXPECT_FALSE(stamped);
  EXPECT_EQ(Check(exe), IntegrityStatus::kNoRecord);
  exe[PACKAGE_OFFSET + 100] ^= 1;
  EXPECT_EQ(Check(exe), IntegrityStatus::kNoRecord);

  // A stub that reaches into the record's bytes keeps them: no record.
  for (size_t stub : {size_t{kIntegrityRecordOffset + 1}, size_t{PACKAGE_OFFSET}}) {
    ASSERT_TRUE(BuildExecutable(Bytes(stub, 0), package, exe, true, &stamped));
    EXPECT_FALSE(stamped) << stub;
    EXPECT_EQ(Check(exe), IntegrityStatus::kNoRecord);
  }
  ASSERT_TRUE(BuildExecutable(Bytes(kIntegrityRecordOffset, 'S'), package, exe, true, &stamped));
  EXPECT_TRUE(stamped);
  EXPECT_EQ(Check(exe), IntegrityStatus::kIntact);

  // A file too short to hold a package has no record either.
  Bytes tiny(1000, 0);
  EXPECT_EQ(Check(tiny), IntegrityStatus::kNoRecord);
}

TEST(IntegrityCheck, ACertificateTableAfterThePackageKeepsItValid) {
  Bytes exe;
  ASSERT_TRUE(BuildExecutable(Bytes(1000, 'S'), WritePackage(Small()), exe));
  const int64_t end = static_cast<int64_t>(exe.size());
  exe.resize((exe.size() + 7) & ~size_t{7}, 0);
  exe.insert(exe.end(), 2048, 0xC5);
  EXPECT_EQ(Check(exe, end), IntegrityStatus::kIntact);
  exe[end - 1] ^= 1;
  EXPECT_EQ(Check(exe, end), IntegrityStatus::kDamaged);
}

TEST(IntegrityCheck, ReportsProgressUpTo100) {
  Bytes exe;
  ASSERT_TRUE(BuildExecutable(Bytes(1000, 'S'), WritePackage(Small()), exe));
  std::vector<int32_t> seen;
  MemoryInputStream in(exe.data(), exe.size());
  CheckIntegrity(
      in, -1, [](void* c, int32_t p) { static_cast<std::vector<int32_t>*>(c)->push_back(p); }, &seen);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
}

// The installation identifier beside the integrity record: what is written
// reads back; zeros, another magic, a bad size, bytes after the identifier
// or characters outside the set read as no identifier.
TEST(ProductIdRecord, ReadsBackAndRefusesDamagedForms) {
  uint8_t r[kProductIdRecordSize];
  char id[kProductIdMax + 1];
  const std::string guid = "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}";
  EncodeProductIdRecord(guid.data(), guid.size(), r);
  ASSERT_TRUE(DecodeProductIdRecord(r, id));
  EXPECT_EQ(std::string(id), guid);
  EXPECT_EQ(kProductIdRecordOffset + kProductIdRecordSize, kIntegrityRecordOffset);
  struct Case {
    const char* name;
    void (*spoil)(uint8_t* r);
  };
  const Case cases[] = {
      {"zeros", [](uint8_t* r) { std::memset(r, 0, kProductIdRecordSize); }},
      {"one bit of the magic", [](uint8_t* r) { r[3] ^= 1; }},
      {"another size", [](uint8_t* r) { r[8] = 57; }},
      {"a byte after the end", [](uint8_t* r) { r[kProductIdRecordSize - 1] = 'x'; }},
      {"a space in it", [](uint8_t* r) { r[13] = ' '; }},
      {"empty", [](uint8_t* r) { std::memset(r + 12, 0, kProductIdRecordSize - 12); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t spoilt[kProductIdRecordSize];
    std::memcpy(spoilt, r, sizeof spoilt);
    c.spoil(spoilt);
    EXPECT_FALSE(DecodeProductIdRecord(spoilt, id));
    EXPECT_STREQ(id, "");
  }
  EXPECT_EQ(ProductIdProblem("a.b_c-D9", 8), nullptr);
  EXPECT_NE(ProductIdProblem("", 0), nullptr);
  EXPECT_NE(ProductIdProblem("a/b", 3), nullptr);
  EXPECT_NE(ProductIdProblem(std::string(41, 'a').c_str(), 41), nullptr);
}

}  // namespace
}  // namespace setupkit
