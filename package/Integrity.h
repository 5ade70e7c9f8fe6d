// The integrity record: a SHA-256 of the package, kept in the last bytes of
// the zero padding between the setup program's image and PACKAGE_OFFSET.
// Readers of the package format never look there (the package itself is
// unchanged), so a package with the record stays readable by any reader,
// and one without it (older, or from another writer) is simply unchecked.
//
// It finds damage: a byte changed or lost on the way or on disk. It proves
// nothing about who made the file: anyone can write a matching record. A
// signature of the executable does that, and signing leaves the record
// valid (the certificate table goes after the package; the hash covers the
// recorded package length only).
//
// Layout (56 bytes, little-endian, ending at PACKAGE_OFFSET):
//   0  magic "SKPKGSUM"
//   8  uint32 version (1)
//  12  uint32 size of the record (56)
//  16  uint64 package length in bytes
//  24  SHA-256 of those bytes, from PACKAGE_OFFSET on
#pragma once

#include <cstdint>

#include "package/Format.h"
#include "package/Sha256.h"

namespace setupkit {

class InputStream;

constexpr uint32_t kIntegrityRecordSize = 56;
constexpr uint32_t kIntegrityRecordOffset = PACKAGE_OFFSET - kIntegrityRecordSize;
constexpr uint32_t kIntegrityVersion = 1;

struct IntegrityRecord {
  uint32_t version = kIntegrityVersion;
  uint64_t packageLength = 0;
  uint8_t sha256[kSha256Size] = {};
};

void EncodeIntegrityRecord(const IntegrityRecord& record, uint8_t out[kIntegrityRecordSize]);

enum class RecordFound : uint8_t {
  kAbsent,          // no magic: no record
  kPresent,         // a record of this version
  kUnknownVersion,  // the magic with another version or size (record.version says which)
};
RecordFound DecodeIntegrityRecord(const uint8_t in[kIntegrityRecordSize], IntegrityRecord& record);

// Writes the record of the package in exe[PACKAGE_OFFSET, size) into the
// padding. False, exe unchanged, when there is no package or the bytes where
// the record goes are not all zero (a setup program that reaches into them).
bool StampIntegrityRecord(uint8_t* exe, uint64_t size);

enum class IntegrityStatus : uint8_t {
  kNoRecord,        // nothing to check against
  kUnknownVersion,  // a record this program cannot read: not checked
  kIntact,          // the package matches its record
  kDamaged,         // the package's bytes differ from what was recorded
  kIncomplete,      // the file ends before the recorded package length
  kWrongLength,     // the record's length is not where the package ends
  kReadFailed,      // the file could not be read
};

// True for the results that refuse the package.
inline bool IntegrityRefused(IntegrityStatus s) {
  return s == IntegrityStatus::kDamaged || s == IntegrityStatus::kIncomplete ||
         s == IntegrityStatus::kWrongLength || s == IntegrityStatus::kReadFailed;
}
const char* IntegrityStatusText(IntegrityStatus status);

struct IntegrityCheck {
  IntegrityStatus status = IntegrityStatus::kNoRecord;
  IntegrityRecord record;               // as found (kPresent and later)
  uint8_t actual[kSha256Size] = {};     // the hash of the package bytes, when computed
  bool hashing = false;                 // the check got as far as hashing the package
};

// Called with the percentage of the package hashed, whenever it changes.
using IntegrityProgress = void (*)(void* context, int32_t percent);

// Reads the record of the setup executable that `in` reads and checks the
// package against it. packageEnd is the absolute offset where the loader
// found the package to end (-1: not known); a record that disagrees is
// refused, so no part of the package goes unchecked. The stream is left at
// an unspecified position.
IntegrityCheck CheckIntegrity(InputStream& in, int64_t packageEnd, IntegrityProgress progress = nullptr,
                              void* context = nullptr);

// Completes a check made with packageEnd -1 (beside the loader, before the
// end was known) with the loader's packageEnd: the result is then the one
// CheckIntegrity(in, packageEnd) gives on the same file.
void SettlePackageEnd(IntegrityCheck& check, int64_t packageEnd);

// The end of the loaded package: the byte after the uninstaller's stream, or
// after the solid stream.
inline int64_t PackageEnd(const SetupPackage& p) {
  if (p.solid.present) return p.solid.offset + static_cast<int64_t>(p.solid.packedSize);
  return static_cast<int64_t>(p.uninstallerOffset) + (p.uninstallerSize > 0 ? p.uninstallerSize : 0);
}

// Lower-case hex of a digest into out (65 bytes).
void DigestHex(const uint8_t digest[kSha256Size], char out[2 * kSha256Size + 1]);

}  // namespace setupkit
