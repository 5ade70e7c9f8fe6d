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

// The caller passes the hasher in, so one helper serves both the default form and the plain form.
// Final ends the computation, so the callers give each message a fresh hasher.
std::string Hex(Sha256& h, const void* data, size_t n) {
  uint8_t d[kSha256Size];
  h.Update(data, n);
  h.Final(d);
  // Two hex digits for each of the 32 digest bytes, plus the terminating zero that the conversion
  // to std::string relies on.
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
  // The empty message hashes nothing but padding. The million letters make exactly 15625 blocks of
  // 64 bytes, so there the padding fills a block of its own.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: padding needs a second block
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
    // The PortableOnly tag picks the plain form even on a processor with SHA extensions, so both
    // forms are held to the published digests and not just to each other.
    Sha256 portable{Sha256::PortableOnly{}};
    EXPECT_EQ(Hex(portable, c.message.data(), c.message.size()), c.digest) << c.message.size();
  }
}

// The processor's SHA extensions (used where present) and the plain form
// agree on every length around the block boundaries and on many blocks.
TEST(Sha256, ProcessorAndPlainFormsAgree) {
  std::string data(70000, '\0');
  uint32_t x = 7;
  // A fixed seed gives the same bytes on every run. The unsigned multiplication wraps modulo 2^32
  // by definition, and the top byte is taken because the low bits of such a generator repeat after
  // short periods.
  for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  // Lengths 0 to 300 go one by one, then in steps of 4099. As 4099 is 64 * 64 + 3, each long step
  // also moves the tail of the last block by 3 bytes: 300 leaves 44, 4399 leaves 47, and so on.
  for (size_t n = 0; n <= data.size(); n += n < 300 ? 1 : 4099) {
    Sha256 fast, portable{Sha256::PortableOnly{}};
    ASSERT_EQ(Hex(fast, data.data(), n), Hex(portable, data.data(), n)) << n;
  }
  // The skip comes after the loop, so a mismatch still fails the test. Without the extensions both
  // hashers ran the same code, and a plain pass would claim a comparison that did not happen.
  if (!Sha256::UsesShaExtensions()) GTEST_SKIP() << "no SHA extensions here: only the plain form was tested";
}

// Three Update calls must equal one, wherever the cuts fall. This exercises the bytes a hasher
// holds back until a 64-byte block is full: with a = 63 and b = 1 the second piece just completes
// a block, while a = 1 and b = 128 carries one byte over two boundaries. b = 0 checks that an
// empty update changes nothing.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  const std::string whole = Hex(data.data(), data.size());
  for (size_t a = 0; a <= 130; ++a) {
    for (size_t b : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{128}}) {
      // The third piece's length is an unsigned subtraction, which would wrap to a huge count if a
      // + b passed the end of the data.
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
  // The length needs more than 32 bits so that both halves show in the record: the low half
  // 0x3456789A at byte 16 and the high half 0x12 at byte 20.
  r.packageLength = 0x123456789AULL;
  for (size_t i = 0; i < kSha256Size; ++i) r.sha256[i] = static_cast<uint8_t>(i);
  uint8_t raw[kIntegrityRecordSize];
  EncodeIntegrityRecord(r, raw);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 8), "SKPKGSUM");
  // The layout is fixed byte by byte, since records in existing executables have to stay readable:
  // magic at 0, version at 8, record size at 12, length at 16, digest from 24 to 55.
  EXPECT_EQ(LoadU32(raw + 8), 2u);
  EXPECT_EQ(LoadU32(raw + 12), kIntegrityRecordSize);
  EXPECT_EQ(LoadU32(raw + 16), 0x3456789Au);
  EXPECT_EQ(LoadU32(raw + 20), 0x12u);
  EXPECT_EQ(raw[24 + 31], 31);

  IntegrityRecord back;
  ASSERT_EQ(DecodeIntegrityRecord(raw, back), RecordFound::kPresent);
  EXPECT_EQ(back.packageLength, r.packageLength);
  EXPECT_EQ(std::memcmp(back.sha256, r.sha256, kSha256Size), 0);

  // Only all zeros is "no record"; anything else that is not a record of
  // a known version is damage.
  const struct {
    const char* name;
    // Applied to a fresh copy of the valid record, so a case differs from it only by its own
    // change.
    void (*change)(uint8_t* r);
    RecordFound found;
  } cases[] = {
      {"version 1", [](uint8_t* r) { StoreU32(r + 8, 1); }, RecordFound::kPresent},
      {"version 3", [](uint8_t* r) { StoreU32(r + 8, 3); }, RecordFound::kUnknownVersion},
      {"version 0", [](uint8_t* r) { StoreU32(r + 8, 0); }, RecordFound::kUnknownVersion},
      {"another size", [](uint8_t* r) { StoreU32(r + 12, 64); }, RecordFound::kMalformed},
      {"one bit of the magic", [](uint8_t* r) { r[0] ^= 0x20; }, RecordFound::kMalformed},
      {"the magic zeroed", [](uint8_t* r) { std::memset(r, 0, 8); }, RecordFound::kMalformed},
      {"garbage", [](uint8_t* r) { for (uint32_t i = 0; i < kIntegrityRecordSize; ++i) r[i] = uint8_t(i * 37 + 11); },
       RecordFound::kMalformed},
      {"one byte, else zero", [](uint8_t* r) { std::memset(r, 0, kIntegrityRecordSize); r[40] = 1; },
       RecordFound::kMalformed},
      {"all zero", [](uint8_t* r) { std::memset(r, 0, kIntegrityRecordSize); }, RecordFound::kAbsent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t other[kIntegrityRecordSize];
    std::memcpy(other, raw, sizeof raw);
    c.change(other);
    EXPECT_EQ(DecodeIntegrityRecord(other, back), c.found);
  }
}

// The content follows from the index alone, so each test gets the same package. At 100000 bytes
// the file is longer than the 65536 bytes one packed block can hold.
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

// The headers of a small program image (PE32 or PE32+) as a stub: enough
// for the signing fields to be found.
Bytes PeStub(bool plus) {
  // The filler is not zero, so header fields left unset hold noise and the signing fields must be
  // found through the values set below. The offset at 0x3C leads to the signature at 0x80, the
  // file header follows at 0x84, and the optional header starts 20 bytes later at 0x98.
  Bytes stub(4096, 0xCC);
  stub[0] = 'M';
  stub[1] = 'Z';
  StoreU32(&stub[0x3C], 0x80);
  std::memcpy(&stub[0x80], "PE\0\0", 4);
  StoreU16(&stub[0x84 + 16], plus ? 0xF0 : 0xE0);  // size of the optional header
  StoreU16(&stub[0x98], plus ? 0x20B : 0x10B);
  // The directory count sits 16 bytes further on in PE32+. With 16 entries of 8 bytes after it,
  // the optional header comes to 96 + 128 = 0xE0 bytes for PE32 and 112 + 128 = 0xF0 for PE32+.
  StoreU32(&stub[0x98 + (plus ? 108 : 92)], 16);  // data directories
  return stub;
}

// The end is where the loader found the package to stop; -1 means that it is not known.
IntegrityStatus Check(const Bytes& exe, int64_t end = -1) {
  MemoryInputStream in(exe.data(), exe.size());
  return CheckIntegrity(in, end).status;
}

TEST(IntegrityCheck, FindsEveryKindOfDamage) {
  const Bytes package = WritePackage(Small());
  Bytes exe;
  // Starts as the opposite of the expected result, so the check below proves that BuildExecutable
  // set it.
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
  // The end passed to Check stays that of the undamaged file. A recorded length one too large asks
  // for more bytes than the file has and reads as incomplete; one too small disagrees with the
  // loader's end and reads as a wrong length. Turning version 2 into 1 leaves a readable record,
  // but its digest was made over the program as well, so it no longer matches.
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
      {"one bit of the magic", [](Bytes& e) { e[kIntegrityRecordOffset] ^= 1; }, IntegrityStatus::kMalformed},
      {"garbage in the record", [](Bytes& e) { for (uint32_t i = 0; i < 56; ++i) e[kIntegrityRecordOffset + i] ^= 0x5A; },
       IntegrityStatus::kMalformed},
      {"an unknown version", [](Bytes& e) { e[kIntegrityRecordOffset + 8] = 3; }, IntegrityStatus::kUnknownVersion},
      {"the version bit that makes it 1", [](Bytes& e) { e[kIntegrityRecordOffset + 8] = 1; },
       IntegrityStatus::kDamaged},
      {"a byte of the program", [](Bytes& e) { e[10] ^= 0xFF; }, IntegrityStatus::kDamaged},
      {"the padding before the record", [](Bytes& e) { e[kIntegrityRecordOffset - 1] = 1; },
       IntegrityStatus::kDamaged},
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
      // Each check has its own stream, so neither depends on where the other left the read
      // position.
      MemoryInputStream a(copy.data(), copy.size()), b(copy.data(), copy.size());
      const IntegrityCheck direct = CheckIntegrity(a, loaderEnd);
      IntegrityCheck settled = CheckIntegrity(b, -1);
      // Settling gets the finished result and no stream, so it must reach the direct check's
      // verdict without reading the file again. The digest is compared too, as it must not depend
      // on when the end became known.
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
  // The same kind of change is reported as damage in a stamped file; here there is no digest to
  // hold it against.
  exe[PACKAGE_OFFSET + 100] ^= 1;
  EXPECT_EQ(Check(exe), IntegrityStatus::kNoRecord);

  // A stub that reaches into the record's bytes keeps them: no record.
  for (size_t stub : {size_t{kIntegrityRecordOffset + 1}, size_t{PACKAGE_OFFSET}}) {
    // The stub is all zeros so that the record's place reads as absent; other bytes there would
    // count as malformed. The build still succeeds, and only the flag tells that no record was
    // written.
    ASSERT_TRUE(BuildExecutable(Bytes(stub, 0), package, exe, true, &stamped));
    EXPECT_FALSE(stamped) << stub;
    EXPECT_EQ(Check(exe), IntegrityStatus::kNoRecord);
  }
  // The longest stub that leaves room: its last byte is the one just before the record.
  ASSERT_TRUE(BuildExecutable(Bytes(kIntegrityRecordOffset, 'S'), package, exe, true, &stamped));
  EXPECT_TRUE(stamped);
  EXPECT_EQ(Check(exe), IntegrityStatus::kIntact);

  // A file too short to hold a package has no record either.
  Bytes tiny(1000, 0);
  EXPECT_EQ(Check(tiny), IntegrityStatus::kNoRecord);
}

// What signing does: the certificate table appended after the package, the
// PE checksum and the table's directory entry rewritten. Nothing else of
// the headers may change unseen.
TEST(IntegrityCheck, SigningKeepsItValid) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    Bytes exe;
    ASSERT_TRUE(BuildExecutable(PeStub(plus), WritePackage(Small()), exe));
    const int64_t end = static_cast<int64_t>(exe.size());
    // The checksum is at 0xD8 in both formats. The certificate table is directory entry 4, at 8
    // bytes an entry: 0x118 in PE32 and 0x128 in PE32+.
    const size_t checksum = 0x98 + 64, entry = 0x98 + (plus ? 112 : 96) + 4 * 8;
    Bytes signed_ = exe;
    // Rounds the size up to a multiple of 8, where the certificate table has to start; 1001 would
    // become 1008.
    signed_.resize((signed_.size() + 7) & ~size_t{7}, 0);
    // Unlike the other directories, this one holds a file offset and not a memory address. It is
    // taken before the table is appended, while the size is still the table's start.
    StoreU32(&signed_[entry], static_cast<uint32_t>(signed_.size()));
    StoreU32(&signed_[entry + 4], 2048);
    signed_.insert(signed_.end(), 2048, 0xC5);
    StoreU32(&signed_[checksum], 0x0004F1A2);
    EXPECT_EQ(Check(signed_, end), IntegrityStatus::kIntact);
    // The bytes right before and after the 4-byte checksum and the 8-byte entry pin down the
    // exempt ranges exactly: one byte more left out of the digest would let a change through. The
    // first and last places lie in the file header and beyond the 4096-byte stub.
    for (size_t at : {size_t{0x88}, checksum - 1, checksum + 4, entry - 1, entry + 8, size_t{5000}}) {
      Bytes changed = signed_;
      changed[at] ^= 1;
      EXPECT_EQ(Check(changed, end), IntegrityStatus::kDamaged) << at;
    }
    // The end was measured before signing, so this is the package's last byte and not one of the
    // table.
    signed_[end - 1] ^= 1;
    EXPECT_EQ(Check(signed_, end), IntegrityStatus::kDamaged);
  }
}

// Records of version 1 (the package only) are still read: the program's
// bytes are not covered by them.
TEST(IntegrityCheck, VersionOneCoversThePackageOnly) {
  const Bytes package = WritePackage(Small());
  // Laid out by hand because BuildExecutable stamps version 2. The package has to be in place
  // before the stamp, which works on the finished bytes.
  Bytes exe(PACKAGE_OFFSET, 0);
  std::memset(exe.data(), 'S', 1000);
  exe.insert(exe.end(), package.begin(), package.end());
  ASSERT_TRUE(StampIntegrityRecord(exe.data(), exe.size(), kIntegrityVersionPackageOnly));
  EXPECT_EQ(LoadU32(&exe[kIntegrityRecordOffset + 8]), 1u);
  EXPECT_EQ(Check(exe), IntegrityStatus::kIntact);
  exe[10] ^= 0xFF;
  EXPECT_EQ(Check(exe), IntegrityStatus::kIntact);
  exe[PACKAGE_OFFSET + 7] ^= 1;
  EXPECT_EQ(Check(exe), IntegrityStatus::kDamaged);
}

TEST(IntegrityCheck, ReportsProgressUpTo100) {
  Bytes exe;
  ASSERT_TRUE(BuildExecutable(Bytes(1000, 'S'), WritePackage(Small()), exe));
  std::vector<int32_t> seen;
  MemoryInputStream in(exe.data(), exe.size());
  // The callback is a plain function pointer, so the lambda can capture nothing and gets the
  // vector through the context argument.
  CheckIntegrity(
      in, -1, [](void* c, int32_t p) { static_cast<std::vector<int32_t>*>(c)->push_back(p); }, &seen);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // Strictly rising values mean that no percentage is reported twice, and with 100 as the last one
  // none can exceed it.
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
  // The two records adjoin, so a change to either size or offset must keep this sum or they would
  // overlap or leave a gap.
  EXPECT_EQ(kProductIdRecordOffset + kProductIdRecordSize, kIntegrityRecordOffset);
  struct Case {
    const char* name;
    void (*spoil)(uint8_t* r);
  };
  // The size is at byte 8 and the identifier starts at byte 12, so byte 13 is its second
  // character. The 38 characters written end at byte 49, and what follows must be zero.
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
    // A refusal also clears the output. The first case shows it, as id still holds the identifier
    // decoded above.
    EXPECT_STREQ(id, "");
  }
  // Null means that the identifier is acceptable; otherwise the result is non-null, as for an
  // empty one, a character outside the set or 41 characters.
  EXPECT_EQ(ProductIdProblem("a.b_c-D9", 8), nullptr);
  EXPECT_NE(ProductIdProblem("", 0), nullptr);
  EXPECT_NE(ProductIdProblem("a/b", 3), nullptr);
  EXPECT_NE(ProductIdProblem(std::string(41, 'a').c_str(), 41), nullptr);
}

}  // namespace
}  // namespace setupkit
