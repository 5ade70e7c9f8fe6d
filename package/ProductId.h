// The installation identifier a manifest may choose ([product] id), kept in
// the zero padding before the integrity record (package/Integrity.h). It
// names the product's entry among the installed programs in place of the
// one derived from the installation directory. Opt-in: without it the
// padding stays zeros and the file is byte for byte what it was.
//
// Layout (56 bytes, ending where the integrity record begins):
//   0  magic "SKPRODID"
//   8  uint32 size of the record (56), little-endian
//  12  the identifier: 1 to 40 bytes of A-Z a-z 0-9 . _ - { }, then zeros
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/Integrity.h"

namespace setupkit {

constexpr uint32_t kProductIdRecordSize = 56;
constexpr uint32_t kProductIdRecordOffset = kIntegrityRecordOffset - kProductIdRecordSize;
constexpr size_t kProductIdMax = 40;

// Null when id (n bytes) may be an identifier, else why not.
const char* ProductIdProblem(const char* id, size_t n);

// Writes the record of a valid identifier.
void EncodeProductIdRecord(const char* id, size_t n, uint8_t out[kProductIdRecordSize]);

// The identifier of a well-formed record into id (kProductIdMax + 1 bytes,
// terminated); false, id empty, for anything else (zeros: no record).
bool DecodeProductIdRecord(const uint8_t in[kProductIdRecordSize], char* id);

}  // namespace setupkit
