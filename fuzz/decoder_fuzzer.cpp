// Feeds arbitrary bytes to every entry point of the block decoder. The input
// is: 4 bytes of output capacity, then a packed stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "package/BlockDecoder.h"

using namespace setupkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kMaxCapacity = 2u << 20;
  static BlockDecoder decoder;
  // One area for the whole run: a fresh zeroed buffer of up to 2 MiB per
  // input cost more than the decoding itself.
  static uint8_t* const area = new uint8_t[kMaxCapacity];
  if (size < 4) return 0;
  const uint32_t capacity = LoadU32(data) % kMaxCapacity;
  data += 4;
  size -= 4;
  const uint32_t length = static_cast<uint32_t>(size);

  // The destination ends where the area ends, so the sanitizer catches any
  // write past capacity; the part before it is poisoned for writes before.
  uint8_t* const dst = area + (kMaxCapacity - capacity);
  ASAN_POISON_MEMORY_REGION(area, kMaxCapacity - capacity);
  ASAN_UNPOISON_MEMORY_REGION(dst, capacity);
  const int32_t n = decoder.UnpackToBuffer(dst, capacity, data, length);
  if (n > static_cast<int32_t>(capacity)) __builtin_trap();

  MemoryInputStream in(data, size);
  NullOutputStream sink;
  const int32_t written = decoder.UnpackToFile(in, sink, length);
  if (written < 0 || in.Tell() > static_cast<int64_t>(size)) __builtin_trap();
  // Both ways of decoding must agree on sound streams.
  if (n >= 0 && (written != n || decoder.status() != DecodeStatus::kOk)) __builtin_trap();

  if (size >= 2) {
    std::vector<uint8_t> out(LoadU16(data) + 1u);
    decoder.DecodeBlock(out.data(), static_cast<uint32_t>(out.size()), data + 2, length - 2);
  }
  return 0;
}
