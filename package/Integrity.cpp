#include "package/Integrity.h"

#include <cstring>

#include "package/Stream.h"

namespace setupkit {

namespace {

constexpr char kMagic[8] = {'S', 'K', 'P', 'K', 'G', 'S', 'U', 'M'};

void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t LoadU64(const uint8_t* p) { return LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32; }

}  // namespace

void EncodeIntegrityRecord(const IntegrityRecord& record, uint8_t out[kIntegrityRecordSize]) {
  std::memcpy(out, kMagic, sizeof kMagic);
  StoreU32(out + 8, record.version);
  StoreU32(out + 12, kIntegrityRecordSize);
  StoreU64(out + 16, record.packageLength);
  std::memcpy(out + 24, record.sha256, kSha256Size);
}

RecordFound DecodeIntegrityRecord(const uint8_t in[kIntegrityRecordSize], IntegrityRecord& record) {
  record = IntegrityRecord{};
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0) return RecordFound::kAbsent;
  record.version = LoadU32(in + 8);
  if (record.version != kIntegrityVersion || LoadU32(in + 12) != kIntegrityRecordSize)
    return RecordFound::kUnknownVersion;
  record.packageLength = LoadU64(in + 16);
  std::memcpy(record.sha256, in + 24, kSha256Size);
  return RecordFound::kPresent;
}

bool StampIntegrityRecord(uint8_t* exe, uint64_t size) {
  if (size <= PACKAGE_OFFSET) return false;
  for (uint32_t i = kIntegrityRecordOffset; i < PACKAGE_OFFSET; ++i)
    if (exe[i]) return false;
  IntegrityRecord record;
  record.packageLength = size - PACKAGE_OFFSET;
  Sha256Of(exe + PACKAGE_OFFSET, static_cast<size_t>(record.packageLength), record.sha256);
  EncodeIntegrityRecord(record, exe + kIntegrityRecordOffset);
  return true;
}

const char* IntegrityStatusText(IntegrityStatus status) {
  switch (status) {
    case IntegrityStatus::kNoRecord: return "no integrity record (not checked)";
    case IntegrityStatus::kUnknownVersion: return "integrity record of an unknown version (not checked)";
    case IntegrityStatus::kIntact: return "intact (SHA-256 matches)";
    case IntegrityStatus::kDamaged: return "damaged: the package's SHA-256 does not match its integrity record";
    case IntegrityStatus::kIncomplete: return "damaged: the file ends before the package length in its integrity record";
    case IntegrityStatus::kWrongLength: return "damaged: the package does not end where its integrity record says";
    case IntegrityStatus::kReadFailed: return "the package could not be read for its integrity check";
  }
  return "?";
}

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
    case RecordFound::kUnknownVersion: check.status = IntegrityStatus::kUnknownVersion; return check;
    case RecordFound::kPresent: break;
  }
  const uint64_t length = check.record.packageLength;
  if (size >= 0 && length > static_cast<uint64_t>(size - PACKAGE_OFFSET)) {
    check.status = IntegrityStatus::kIncomplete;
    return check;
  }
  if (packageEnd >= 0 && static_cast<uint64_t>(packageEnd) != PACKAGE_OFFSET + length) {
    check.status = IntegrityStatus::kWrongLength;
    return check;
  }
  check.hashing = true;
  if (!in.Seek(PACKAGE_OFFSET)) {
    check.status = IntegrityStatus::kReadFailed;
    return check;
  }
  Sha256 hash;
  uint8_t buffer[32768];
  uint64_t done = 0;
  int32_t shown = -1;
  while (done < length) {
    const uint64_t left = length - done;
    const uint32_t n = left < sizeof buffer ? static_cast<uint32_t>(left) : static_cast<uint32_t>(sizeof buffer);
    if (!in.Read(buffer, n)) {
      // The file got shorter than its size said, or the disk failed.
      check.status = IntegrityStatus::kReadFailed;
      return check;
    }
    hash.Update(buffer, n);
    done += n;
    const int32_t percent = static_cast<int32_t>(done * 100 / length);
    if (progress && percent != shown) progress(context, shown = percent);
  }
  hash.Final(check.actual);
  check.status = std::memcmp(check.actual, check.record.sha256, kSha256Size) == 0 ? IntegrityStatus::kIntact
                                                                                  : IntegrityStatus::kDamaged;
  return check;
}

void SettlePackageEnd(IntegrityCheck& check, int64_t packageEnd) {
  // A disagreeing end is found before the hash is taken, whatever the hash
  // then showed.
  if (!check.hashing || packageEnd < 0 ||
      static_cast<uint64_t>(packageEnd) == PACKAGE_OFFSET + check.record.packageLength)
    return;
  check.status = IntegrityStatus::kWrongLength;
  check.hashing = false;
  std::memset(check.actual, 0, sizeof check.actual);
}

void DigestHex(const uint8_t digest[kSha256Size], char out[2 * kSha256Size + 1]) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < kSha256Size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[2 * kSha256Size] = 0;
}

}  // namespace setupkit
