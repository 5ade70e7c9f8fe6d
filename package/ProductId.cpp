/*
 * Checks product identifiers and converts them to and from a fixed-size record. Writing and
 * reading mirror each other, but only the reader validates: it applies ProductIdProblem to what it
 * finds, while the writer expects the caller to have done so.
 */
#include "package/ProductId.h"

namespace setupkit {
namespace {

constexpr char kMagic[8] = {'S', 'K', 'P', 'R', 'O', 'D', 'I', 'D'};
constexpr size_t kIdAt = 12;

bool IdChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '{' || c == '}';
}

}  // namespace

const char* ProductIdProblem(const char* id, size_t n) {
  if (n == 0) return "is empty";
  if (n > kProductIdMax) return "is longer than 40 bytes";
  for (size_t i = 0; i < n; ++i)
    if (!IdChar(id[i])) return "may hold only letters A-Z and a-z, digits and . _ - { }";
  return nullptr;
}

void EncodeProductIdRecord(const char* id, size_t n, uint8_t out[kProductIdRecordSize]) {
  // Clearing first supplies the upper three bytes of the size field and the zeros that end the
  // identifier.
  for (size_t i = 0; i < kProductIdRecordSize; ++i) out[i] = 0;
  for (size_t i = 0; i < sizeof kMagic; ++i) out[i] = static_cast<uint8_t>(kMagic[i]);
  out[8] = static_cast<uint8_t>(kProductIdRecordSize);
  for (size_t i = 0; i < n && i < kProductIdMax; ++i) out[kIdAt + i] = static_cast<uint8_t>(id[i]);
}

bool DecodeProductIdRecord(const uint8_t in[kProductIdRecordSize], char* id) {
  id[0] = 0;
  for (size_t i = 0; i < sizeof kMagic; ++i)
    if (in[i] != static_cast<uint8_t>(kMagic[i])) return false;
  if (in[8] != kProductIdRecordSize || in[9] || in[10] || in[11]) return false;
  size_t n = 0;
  while (kIdAt + n < kProductIdRecordSize && in[kIdAt + n]) ++n;
  for (size_t i = kIdAt + n; i < kProductIdRecordSize; ++i)
    if (in[i]) return false;  // bytes after the end: not a record this program wrote
  // Must come before the copy: the field has room for 44 bytes, and a run of 41 to 44 would not
  // fit the caller's 41-byte buffer with its terminator.
  if (ProductIdProblem(reinterpret_cast<const char*>(in + kIdAt), n)) return false;
  for (size_t i = 0; i < n; ++i) id[i] = static_cast<char>(in[kIdAt + i]);
  id[n] = 0;
  return true;
}

}  // namespace setupkit
