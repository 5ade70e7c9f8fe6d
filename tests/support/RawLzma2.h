// liblzma's raw LZMA2 streams, with and without the x86 branch filter (start
// offset 0) in front: the independent reference that the decoder tests, the
// solid tests and the fuzzer hold our decoder to. Header only and free of the
// test framework, so that the fuzz targets can use it too.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace setupkit {

// The chain [x86], LZMA2 with lzma2Options, ended as liblzma wants; returns
// the number of filters before the end mark.
inline int RawLzma2Chain(lzma_filter (&filters)[3], bool x86, void* lzma2Options) {
  int n = 0;
  if (x86) filters[n++] = {LZMA_FILTER_X86, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, lzma2Options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  return n;
}

// Encodes size bytes into out (replaced) with opt; on success dictByte (when
// asked for) is the one-byte LZMA2 property that describes opt's dictionary.
inline lzma_ret RawLzma2Encode(const uint8_t* data, size_t size, bool x86, lzma_options_lzma& opt,
                               std::vector<uint8_t>& out, uint8_t* dictByte = nullptr) {
  lzma_filter filters[3];
  const int n = RawLzma2Chain(filters, x86, &opt);
  out.resize(size + size / 8 + 4096);
  size_t pos = 0;
  lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, data, size, out.data(), &pos, out.size());
  out.resize(ret == LZMA_OK ? pos : 0);
  if (ret != LZMA_OK || !dictByte) return ret;
  uint32_t propSize = 0;
  ret = lzma_properties_size(&propSize, &filters[n - 1]);
  if (ret != LZMA_OK) return ret;
  if (propSize != 1) return LZMA_PROG_ERROR;
  return lzma_properties_encode(&filters[n - 1], dictByte);
}

// liblzma's raw decoder over one whole stream in memory.
class RawLzma2Decoder {
 public:
  RawLzma2Decoder() = default;
  RawLzma2Decoder(const RawLzma2Decoder&) = delete;
  RawLzma2Decoder& operator=(const RawLzma2Decoder&) = delete;
  ~RawLzma2Decoder() {
    lzma_end(&strm_);
    std::free(options_);
  }

  // False when liblzma refuses the dictionary byte or the chain.
  bool Init(uint8_t dictByte, bool x86, const uint8_t* stream, size_t size) {
    lzma_filter lz{LZMA_FILTER_LZMA2, nullptr};
    if (lzma_properties_decode(&lz, nullptr, &dictByte, 1) != LZMA_OK) return false;
    options_ = lz.options;
    lzma_filter filters[3];
    RawLzma2Chain(filters, x86, options_);
    if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) return false;
    strm_.next_in = stream;
    strm_.avail_in = size;
    size_ = size;
    return true;
  }

  // Fills out[0, room) as far as the stream goes, going on where the last
  // call stopped; made is what it wrote. Returns liblzma's last verdict:
  // LZMA_OK with the room full, LZMA_STREAM_END, or an error.
  lzma_ret Fill(uint8_t* out, size_t room, size_t& made) {
    strm_.next_out = out;
    strm_.avail_out = room;
    lzma_ret ret;
    do ret = lzma_code(&strm_, LZMA_FINISH);
    while (ret == LZMA_OK && strm_.avail_out != 0);
    made = room - strm_.avail_out;
    return ret;
  }

  // How much of the stream the decoder has taken in.
  size_t Consumed() const { return size_ - strm_.avail_in; }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
  void* options_ = nullptr;
  size_t size_ = 0;
};

}  // namespace setupkit
