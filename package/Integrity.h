// The integrity record: a SHA-256 kept in the last bytes of the zero padding
// between the setup program's image and PACKAGE_OFFSET. Readers of the
// package format never look there (the package itself is unchanged), so a
// package with the record stays readable by any reader, and one without it
// (all 56 bytes zero: older, or from another writer) is simply unchecked.
// Anything else in those bytes (a damaged magic, garbage) is damage.
//
// It finds damage: a byte changed or lost on the way or on disk. It proves
// nothing about who made the file: anyone can write a matching record. A
// signature of the executable does that, and signing leaves the record
// valid: the certificate table goes after the package, and the two header
// fields signing rewrites (the PE checksum and the certificate table's
// directory entry) are hashed as zeros.
//
// Layout (56 bytes, little-endian, ending at PACKAGE_OFFSET):
//   0  magic "SKPKGSUM"
//   8  uint32 version (1 or 2)
//  12  uint32 size of the record (56)
//  16  uint64 package length in bytes
//  24  SHA-256
// Version 1 hashes the package bytes only (PACKAGE_OFFSET on, the recorded
// length). Version 2 hashes the setup program's bytes before the record
// (the signing fields as zeros), then the record's first 24 bytes, then the
// package bytes: the program's code and dialogs are covered too.
#pragma once

#include <cstdint>

#include "package/Format.h"
#include "package/Sha256.h"

namespace setupkit {

class InputStream;

constexpr uint32_t kIntegrityRecordSize = 56;
constexpr uint32_t kIntegrityRecordOffset = PACKAGE_OFFSET - kIntegrityRecordSize;
constexpr uint32_t kIntegrityVersionPackageOnly = 1;
constexpr uint32_t kIntegrityVersion = 2;  // the one the packer writes

struct IntegrityRecord {
  uint32_t version = kIntegrityVersion;
  uint64_t packageLength = 0;
  uint8_t sha256[kSha256Size] = {};
};

void EncodeIntegrityRecord(const IntegrityRecord& record, uint8_t out[kIntegrityRecordSize]);

enum class RecordFound : uint8_t {
  kAbsent,          // all zero: no record
  kPresent,         // a record of a version this program reads
  kUnknownVersion,  // the magic and size with another version (record.version says which)
  kMalformed,       // neither zero nor a record: damaged
};
RecordFound DecodeIntegrityRecord(const uint8_t in[kIntegrityRecordSize], IntegrityRecord& record);

// Writes the record of the executable exe[0, size) (the package from
// PACKAGE_OFFSET on) into the padding. False, exe unchanged, when there is
// no package or the bytes where the record goes are not all zero (a setup
// program that reaches into them).
bool StampIntegrityRecord(uint8_t* exe, uint64_t size, uint32_t version = kIntegrityVersion);

// Where the two header fields that signing rewrites lie in an executable
// whose first bytes are `head` (at most kSigningHeadBytes are looked at):
// the PE checksum (4 bytes) and the certificate table's directory entry
// (8 bytes); 0 for a field that is not there.
constexpr uint32_t kSigningHeadBytes = 4096;
struct SigningFields {
  uint32_t checksum = 0;
  uint32_t certificateEntry = 0;
};
SigningFields FindSigningFields(const uint8_t* head, uint64_t size);

enum class IntegrityStatus : uint8_t {
  kNoRecord,        // nothing to check against
  kUnknownVersion,  // a record of a version this program cannot read: refused
  kMalformed,       // the record's bytes are neither zero nor a record: refused
  kIntact,          // the package matches its record
  kDamaged,         // the package's bytes differ from what was recorded
  kIncomplete,      // the file ends before the recorded package length
  kWrongLength,     // the record's length is not where the package ends
  kReadFailed,      // the file could not be read
};

// True for the results that refuse the package.
inline bool IntegrityRefused(IntegrityStatus s) {
  return s != IntegrityStatus::kNoRecord && s != IntegrityStatus::kIntact;
}
const char* IntegrityStatusText(IntegrityStatus status);

struct IntegrityCheck {
  IntegrityStatus status = IntegrityStatus::kNoRecord;
  IntegrityRecord record;               // as found (kPresent and later)
  uint8_t actual[kSha256Size] = {};     // the hash of the package bytes, when computed
  bool hashing = false;                 // the check got as far as hashing the package
};

// Called with the percentage of the bytes hashed, whenever it changes.
using IntegrityProgress = void (*)(void* context, int32_t percent);

// Reads the record of the setup executable that `in` reads and checks the
// package (and with version 2 the program before it) against it. packageEnd is the absolute offset where the loader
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
