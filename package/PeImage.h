// The few facts the package code needs from a Windows executable's headers.
#pragma once

#include <cstdint>

namespace setupkit {

struct PeLayout {
  uint32_t imageEnd = 0;     // end of the headers and the last section's raw data
  uint32_t certOffset = 0;   // the certificate table (security directory), if any
  uint32_t certSize = 0;
};

// Reads the DOS and PE headers and the section table from the first bytes of
// an executable file (at least the headers; 4096 bytes are plenty for any
// ordinary image). Returns false for anything that is not a PE image.
bool ParsePeLayout(const uint8_t* data, uint64_t size, PeLayout& layout);

constexpr uint32_t kPeRcData = 10;  // RT_RCDATA

// Finds the resource of `type` and numeric `id` (its first language) in a
// whole executable file: `offset` and `length` then give its bytes, all
// inside the file. False when the file is no PE image, has no such resource
// or its resource directory points outside the file.
bool FindPeResource(const uint8_t* data, uint64_t size, uint32_t type, uint32_t id, uint32_t& offset,
                    uint32_t& length);

}  // namespace setupkit
