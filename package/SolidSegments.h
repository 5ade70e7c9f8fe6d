// The segments of a solid stream, found from its LZMA2 chunk headers alone.
//
// A chunk that resets the dictionary starts a segment that decodes without
// anything before it. Each chunk header says how many content bytes the chunk
// holds and how many code bytes follow it, so the headers chain from the
// stream's first byte to its end marker. The setup program and the extractor
// both walk them to decode segments on several threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace setupkit {

// Offsets into the stream and into its content.
struct SolidSegment {
  uint64_t packedAt = 0, packedSize = 0;
  uint64_t contentAt = 0, contentSize = 0;
};

// Puts the n stream bytes from `at` (n at most 6) into buf; false when it cannot.
using SolidHeaderRead = bool (*)(void* context, uint64_t at, uint8_t* buf, size_t n);
// Told of each segment once its end is known, in stream order; false stops the walk.
using SolidSegmentFound = bool (*)(void* context, const SolidSegment& segment);

// Walks a raw LZMA2 stream of `size` bytes, joining a segment to the one
// before while that one holds fewer than minContent bytes (0 or 1: every reset
// starts one). False when the headers do not chain up to the end marker at
// the stream's last byte, when the first chunk does not reset the
// dictionary, when a read fails or when `found` says stop.
bool WalkSolidSegments(SolidHeaderRead read, void* readContext, uint64_t size, uint64_t minContent,
                       SolidSegmentFound found, void* foundContext);

}  // namespace setupkit
