// Feeds arbitrary bytes to the message-catalog filter: the inverse must
// answer without reading or writing outside the bytes, and whatever the
// forward filter takes must come back exactly from the inverse, and what it
// does not take must stay as it was.
#include <cstdint>
#include <cstring>
#include <vector>

#include "package/Catalog.h"

using namespace setupkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes, so that the sanitizers see any step outside.
  std::vector<uint8_t> b(data, data + size);
  DecodeCatalog(b.data(), b.size());
  b.assign(data, data + size);
  if (!EncodeCatalog(b.data(), b.size())) {
    if (std::memcmp(b.data(), data, size) != 0) __builtin_trap();  // left as it was
    return 0;
  }
  if (!DecodeCatalog(b.data(), b.size()) || std::memcmp(b.data(), data, size) != 0) __builtin_trap();
  return 0;
}
