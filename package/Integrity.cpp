/*
 * Computes and checks a SHA-256 record that sits in the setup executable before the package.
 * Stamping works on the whole file in memory and writes the record; checking reads the same bytes
 * through a stream and compares hashes. Both must feed the hash in one order: with
 * kIntegrityVersion the program up to the record, the record's first 24 bytes, then the package;
 * with kIntegrityVersionPackageOnly the package alone. The PE header fields that code signing
 * rewrites are zeroed first, so signing a stamped file leaves its hash valid. SettlePackageEnd may
 * overrule a finished check once the package's real end is known.
 */
#include "package/Integrity.h"

#include <cstring>

#include "package/Stream.h"

namespace setupkit {

namespace {

constexpr char kMagic[8] = {'S', 'K', 'P', 'K', 'G', 'S', 'U', 'M'};

// Low word first; LoadU64 must mirror this order.
void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t LoadU64(const uint8_t* p) { return LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }

// The record's bytes before its hash: magic, version, size, length.
constexpr uint32_t kRecordHeadSize = 24;

// Zeroes the signing fields in the first bytes of the program (they lie in
// its first kSigningHeadBytes), so the hash does not see them.
void ZeroSigningFields(uint8_t* head, const SigningFields& fields) {
  // Offset 0 means the field was not found; a real one cannot be 0, since the DOS header lies
  // there.
  if (fields.checksum) std::memset(head + fields.checksum, 0, 4);
  if (fields.certificateEntry) std::memset(head + fields.certificateEntry, 0, 8);
}

}  // namespace

// Walks the DOS header, PE signature and optional header, checking each offset against size before
// reading through it. Both offsets stay unset when the headers do not hold up; the certificate
// entry alone stays unset when the directory table is too short. With the PE signature at 0x80 the
// optional header is at 152, so the checksum is at 216 and, for magic 0x20B, the certificate entry
// at 152 + 112 + 32 = 296.
SigningFields FindSigningFields(const uint8_t* head, uint64_t size) {
  SigningFields f;
  if (size > kSigningHeadBytes) size = kSigningHeadBytes;
  if (size < 0x40 || head[0] != 'M' || head[1] != 'Z') return f;
  // Held in 64 bits so that adding to a huge offset from a damaged header cannot wrap past the
  // size test.
  const uint64_t pe = LoadU32(head + 0x3C);
  if (pe + 24 + 2 > size || head[pe] != 'P' || head[pe + 1] != 'E' || head[pe + 2] || head[pe + 3]) return f;
  const uint64_t optSize = LoadU16(head + pe + 4 + 16);
  const uint64_t opt = pe + 24;
  const uint16_t magic = LoadU16(head + opt);
  // The data directories start at 96 in a PE32 optional header and at 112 in PE32+; any other
  // magic gives 0 and is turned down.
  const uint64_t dirBase = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  if (!dirBase || optSize < dirBase || opt + optSize > size) return f;
  f.checksum = static_cast<uint32_t>(opt + 64);
  // The directory count is the uint32 just before the first entry; the certificate table is entry
  // 4, so at least five are needed.
  const uint32_t dirCount = LoadU32(head + opt + dirBase - 4);
  if (dirCount > 4 && dirBase + 5 * 8 <= optSize) f.certificateEntry = static_cast<uint32_t>(opt + dirBase + 4 * 8);
  return f;
}

void EncodeIntegrityRecord(const IntegrityRecord& record, uint8_t out[kIntegrityRecordSize]) {
  std::memcpy(out, kMagic, sizeof kMagic);
  StoreU32(out + 8, record.version);
  StoreU32(out + 12, kIntegrityRecordSize);
  StoreU64(out + 16, record.packageLength);
  std::memcpy(out + 24, record.sha256, kSha256Size);
}

// An all-zero area counts as no record rather than a damaged one, which is the state
// StampIntegrityRecord requires before it writes.
RecordFound DecodeIntegrityRecord(const uint8_t in[kIntegrityRecordSize], IntegrityRecord& record) {
  record = IntegrityRecord{};
  bool zero = true;
  for (uint32_t i = 0; i < kIntegrityRecordSize; ++i) zero = zero && in[i] == 0;
  if (zero) return RecordFound::kAbsent;
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0 || LoadU32(in + 12) != kIntegrityRecordSize)
    return RecordFound::kMalformed;
  // Stored before it is judged, so the caller can still see the number of an unknown version.
  record.version = LoadU32(in + 8);
  if (record.version != kIntegrityVersion && record.version != kIntegrityVersionPackageOnly)
    return RecordFound::kUnknownVersion;
  record.packageLength = LoadU64(in + 16);
  std::memcpy(record.sha256, in + 24, kSha256Size);
  return RecordFound::kPresent;
}

// Returns false without changing exe when there is no package, the version is unknown or the
// record's area is in use. A file already stamped is therefore refused.
bool StampIntegrityRecord(uint8_t* exe, uint64_t size, uint32_t version) {
  if (size <= PACKAGE_OFFSET) return false;
  if (version != kIntegrityVersion && version != kIntegrityVersionPackageOnly) return false;
  for (uint32_t i = kIntegrityRecordOffset; i < PACKAGE_OFFSET; ++i)
    if (exe[i]) return false;
  IntegrityRecord record;
  record.version = version;
  record.packageLength = size - PACKAGE_OFFSET;
  uint8_t* at = exe + kIntegrityRecordOffset;
  EncodeIntegrityRecord(record, at);  // the head goes into the hash of version 2
  Sha256 hash;
  if (version == kIntegrityVersion) {
    uint8_t head[kSigningHeadBytes];
    // Zeroing happens in a copy, so the executable keeps its own checksum and certificate entry.
    std::memcpy(head, exe, sizeof head);
    ZeroSigningFields(head, FindSigningFields(head, sizeof head));
    hash.Update(head, sizeof head);
    hash.Update(exe + sizeof head, kIntegrityRecordOffset - sizeof head);
    hash.Update(at, kRecordHeadSize);
  }
  hash.Update(exe + PACKAGE_OFFSET, static_cast<size_t>(record.packageLength));
  hash.Final(record.sha256);
  // Written a second time, now with the hash; the first 24 bytes come out the same as those
  // hashed.
  EncodeIntegrityRecord(record, at);
  return true;
}

const char* IntegrityStatusText(IntegrityStatus status) {
  switch (status) {
    case IntegrityStatus::kNoRecord: return "no integrity record (not checked)";
    case IntegrityStatus::kUnknownVersion:
      return "integrity record of a version this program does not know (damaged, or made by a newer packer)";
    case IntegrityStatus::kMalformed: return "damaged: the integrity record's bytes are neither a record nor zero";
    case IntegrityStatus::kIntact: return "intact (SHA-256 matches)";
    case IntegrityStatus::kDamaged: return "damaged: the SHA-256 does not match the integrity record";
    case IntegrityStatus::kIncomplete: return "damaged: the file ends before the package length in its integrity record";
    case IntegrityStatus::kWrongLength: return "damaged: the package does not end where its integrity record says";
    case IntegrityStatus::kReadFailed: return "the package could not be read for its integrity check";
  }
  return "?";
}

// Tests go from cheap to costly: record, lengths, then the hash over the content. A negative size
// or packageEnd means unknown and skips the tests that need it.
IntegrityCheck CheckIntegrity(InputStream& in, int64_t packageEnd, IntegrityProgress progress, void* context) {
  IntegrityCheck check;
  const int64_t size = in.Size();
  uint8_t raw[kIntegrityRecordSize];
  if (size >= 0 && size < static_cast<int64_t>(PACKAGE_OFFSET)) return check;  // no package, no record
  if (!in.Seek(kIntegrityRecordOffset) || !in.Read(raw, sizeof raw)) {
    check.status = IntegrityStatus::kReadFailed;
    return check;
  }
  switch (DecodeIntegrityRecord(raw, check.record)) {
    case RecordFound::kAbsent: return check;
    case RecordFound::kMalformed: check.status = IntegrityStatus::kMalformed; return check;
    case RecordFound::kUnknownVersion: check.status = IntegrityStatus::kUnknownVersion; return check;
    case RecordFound::kPresent: break;
  }
  const uint64_t length = check.record.packageLength;
  // Only a file too short is refused here; bytes after the package, such as an appended signature,
  // pass.
  if (size >= 0 && length > static_cast<uint64_t>(size - PACKAGE_OFFSET)) {
    check.status = IntegrityStatus::kIncomplete;
    return check;
  }
  if (packageEnd >= 0 && static_cast<uint64_t>(packageEnd) != PACKAGE_OFFSET + length) {
    check.status = IntegrityStatus::kWrongLength;
    return check;
  }
  // Tells SettlePackageEnd that the length tests passed and hashing began; it stays set even if a
  // read then fails.
  check.hashing = true;
  const bool program = check.record.version == kIntegrityVersion;
  const uint64_t total = length + (program ? kIntegrityRecordOffset : 0);
  Sha256 hash;
  uint8_t buffer[32768];
  static_assert(sizeof buffer >= kSigningHeadBytes, "the headers are read with the first piece");
  uint64_t done = 0;
  // Starts at -1 so that 0 percent is reported too.
  int32_t shown = -1;
  // Hashes `n` bytes from `from` on; false when they could not be read.
  auto hashRange = [&](uint64_t from, uint64_t n, bool isProgram) {
    if (!in.Seek(static_cast<int64_t>(from))) return false;
    for (uint64_t at = 0; at < n;) {
      const uint64_t left = n - at;
      const uint32_t piece = left < sizeof buffer ? static_cast<uint32_t>(left) : static_cast<uint32_t>(sizeof buffer);
      // The file got shorter than its size said, or the disk failed.
      if (!in.Read(buffer, piece)) return false;
      // Only the program's first piece holds the headers; the buffer is large enough to take them
      // whole.
      if (isProgram && at == 0) ZeroSigningFields(buffer, FindSigningFields(buffer, piece));
      hash.Update(buffer, piece);
      at += piece;
      // Runs on across both ranges, so the percentage does not start over at the package.
      done += piece;
      const int32_t percent = static_cast<int32_t>(done * 100 / total);
      if (progress && percent != shown) progress(context, shown = percent);
    }
    return true;
  };
  if (program) {
    if (!hashRange(0, kIntegrityRecordOffset, true)) {
      check.status = IntegrityStatus::kReadFailed;
      return check;
    }
    // Fed from the bytes already read, at the same place in the order as when stamping.
    hash.Update(raw, kRecordHeadSize);
  }
  if (!hashRange(PACKAGE_OFFSET, length, false)) {
    check.status = IntegrityStatus::kReadFailed;
    return check;
  }
  // An empty package in a package-only record hashes no bytes, so the loop never reports; this
  // still brings the caller to 100.
  if (total == 0 && progress) progress(context, 100);
  hash.Final(check.actual);
  check.status = std::memcmp(check.actual, check.record.sha256, kSha256Size) == 0 ? IntegrityStatus::kIntact
                                                                                  : IntegrityStatus::kDamaged;
  return check;
}

// For callers that learn the package's end only after CheckIntegrity ran without it. It gives the
// result that passing packageEnd at the start would have given, replacing even a read failure.
void SettlePackageEnd(IntegrityCheck& check, int64_t packageEnd) {
  // A disagreeing end is found before the hash is taken, whatever the hash
  // then showed.
  if (!check.hashing || packageEnd < 0 ||
      static_cast<uint64_t>(packageEnd) == PACKAGE_OFFSET + check.record.packageLength)
    return;
  check.status = IntegrityStatus::kWrongLength;
  // With the flag and digest cleared, the result looks as if no hash had been taken, and a second
  // call changes nothing.
  check.hashing = false;
  std::memset(check.actual, 0, sizeof check.actual);
}

// High half of each byte first, so 0xA5 becomes "a5"; out needs room for the closing zero.
void DigestHex(const uint8_t digest[kSha256Size], char out[2 * kSha256Size + 1]) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < kSha256Size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[2 * kSha256Size] = 0;
}

}  // namespace setupkit
