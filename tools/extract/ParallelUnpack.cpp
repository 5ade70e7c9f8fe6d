#include "tools/extract/ParallelUnpack.h"

#include <memory>
#include <vector>

#include "engine/Platform.h"
#include "package/BlockDecoder.h"
#include "package/Stream.h"
#include "tools/extract/SpreadThread.h"

namespace setupkit {

namespace {

// Writes a range's content at its place in the output file.
class PlacedOutput final : public OutputStream {
 public:
  PlacedOutput(OutputFile& file, int64_t at) : file_(file), at_(at) {}
  bool Write(const void* src, uint32_t n) override {
    if (!file_.WriteAt(src, n, at_ + written_)) return false;
    written_ += n;
    return true;
  }
  int64_t Written() const override { return written_; }

 private:
  OutputFile& file_;
  int64_t at_;
  int64_t written_ = 0;
};

struct Range {
  uint32_t streamStart = 0;  // offset in the stream of the range's first block header
  uint32_t streamEnd = 0;
  int64_t contentStart = 0;  // where its content goes in the file
  DecodeStatus status = DecodeStatus::kOk;
};

}  // namespace

DecodeStatus ParallelUnpacker::Unpack(OutputFile& out, int32_t offset, int32_t size) {
  const uint32_t length = size > 0 ? static_cast<uint32_t>(size) : 0u;
  FileInputStream in(path_.c_str());
  in.Seek(offset);

  // The block boundaries from the headers alone. Anything the headers do not
  // frame, and anything too small to share, goes through one decoder, which
  // also names the damage exactly.
  auto serial = [&] {
    FileInputStream whole(path_.c_str());
    whole.Seek(offset);
    auto decoder = std::make_unique<BlockDecoder>();
    decoder->UnpackToFile(whole, out, length);
    if (whole.Failed() && decoder->status() == DecodeStatus::kOk) return DecodeStatus::kReadFailed;
    return decoder->status();
  };
  const int threads = threads_ > 1 ? threads_ : 1;
  std::vector<uint32_t> starts;  // stream offsets of block headers
  std::vector<int64_t> contents; // content offsets of the blocks
  int64_t content = 0;
  for (uint32_t at = 0; at < length;) {
    uint8_t h[kBlockHeaderSize];
    if (length - at < kBlockHeaderSize || !in.Read(h, kBlockHeaderSize)) return serial();
    const uint16_t r = LoadU16(h), p = LoadU16(h + 2);
    const uint32_t raw = r ? r : kMaxBlockSize;
    const uint32_t data = r == p ? raw : p;
    if ((r != p && p == 0) || data > length - at - kBlockHeaderSize || !in.Skip(data)) return serial();
    starts.push_back(at);
    contents.push_back(content);
    content += raw;
    at += kBlockHeaderSize + data;
  }
  if (threads == 1 || starts.size() < 2) return serial();

  std::vector<Range> ranges;
  size_t block = 0;
  for (int t = 0; t < threads && block < starts.size(); ++t) {
    Range r;
    r.streamStart = starts[block];
    r.contentStart = contents[block];
    const uint64_t goal = static_cast<uint64_t>(length) * (t + 1) / threads;
    while (block < starts.size() && (starts[block] < goal || starts[block] == r.streamStart)) ++block;
    r.streamEnd = block < starts.size() ? starts[block] : length;
    ranges.push_back(r);
  }
  auto work = [&](Range& r) {
    FileInputStream part(path_.c_str());
    auto decoder = std::make_unique<BlockDecoder>();
    PlacedOutput placed(out, r.contentStart);
    if (!part.Seek(static_cast<int64_t>(offset) + r.streamStart)) {
      r.status = DecodeStatus::kReadFailed;
      return;
    }
    decoder->UnpackToFile(part, placed, r.streamEnd - r.streamStart);
    r.status = part.Failed() && decoder->status() == DecodeStatus::kOk ? DecodeStatus::kReadFailed : decoder->status();
  };
  std::vector<std::unique_ptr<cli::SpreadThread>> pool;
  for (size_t t = 1; t < ranges.size(); ++t)
    pool.push_back(std::make_unique<cli::SpreadThread>([&work, &ranges, t] { work(ranges[t]); }));
  work(ranges[0]);
  for (auto& t : pool) t->Join();
  // The first damage in stream order is the one to report.
  for (const Range& r : ranges)
    if (r.status != DecodeStatus::kOk) return r.status;
  return DecodeStatus::kOk;
}

}  // namespace setupkit
