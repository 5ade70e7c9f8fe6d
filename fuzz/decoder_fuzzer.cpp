// Feeds arbitrary bytes to every entry point of the block decoder. The input
// is: 4 bytes of output capacity, then a packed stream.
#include <cstdint>
#include <cstring>
#include <vector>

#include "package/BlockDecoder.h"

using namespace setupkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BlockDecoder decoder;
  if (size < 4) return 0;
  const uint32_t capacity = LoadU32(data) % (2u << 20);
  data += 4;
  size -= 4;
  const uint32_t length = static_cast<uint32_t>(size);

  // The exact-size buffer lets the sanitizer catch any write past capacity.
  std::vector<uint8_t> dst(capacity);
  const int32_t n = decoder.UnpackToBuffer(dst.data(), capacity, data, length);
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
