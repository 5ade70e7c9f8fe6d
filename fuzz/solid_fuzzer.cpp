// Feeds arbitrary bytes to the loader as a bare package of either form and,
// when it is a solid package the loader accepts, decodes its stream file by
// file through SolidReader: every status must be a status, and a stream
// reported sound must have handed out exactly the sizes the records give.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/Format.h"
#include "package/Solid.h"
#include "package/Stream.h"

using namespace setupkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SetupPackage* package = new SetupPackage;
  static Lzma2Decoder* decoder = new Lzma2Decoder;
  MemoryInputStream in(data, size);
  LoadVerdict verdict;
  package->ReadPackage(in, &verdict, PageImages::kCheckOnly, PackageForms::kClassicOrSolid);
  if (!verdict.ok && verdict.reason[0] == 0) __builtin_trap();
  const SolidStream& s = package->solid;
  if (verdict.ok && s.present) {
    if (s.offset + static_cast<int64_t>(s.packedSize) != static_cast<int64_t>(size)) __builtin_trap();
    // Large dictionaries cost time, not coverage.
    const uint64_t need = SolidDictionaryBytes(s);
    if (need <= (1u << 20)) {
      std::vector<uint8_t> dictionary(need), input(1 + size % 300), out(4096);
      SolidReader reader;
      MemoryInputStream stream(data, size);
      SolidStatus st = reader.Begin(stream, s, *decoder, dictionary.data(), dictionary.size(), input.data(),
                                    input.size());
      uint64_t handed = 0;
      auto take = [&](int32_t n) {
        for (int32_t left = n; left > 0 && st == SolidStatus::kOk;) {
          const size_t piece = static_cast<size_t>(left) < out.size() ? static_cast<size_t>(left) : out.size();
          st = reader.Read(out.data(), piece);
          if (st == SolidStatus::kOk) handed += piece;
          left -= static_cast<int32_t>(piece);
        }
      };
      for (int32_t g = 0; g < package->groupCount; ++g)
        for (int32_t f = 0; f < package->groups[g].fileCount; ++f) take(package->groups[g].files[f].packedSize);
      take(static_cast<int32_t>(StreamedUninstallerSize(*package)));
      if (st == SolidStatus::kOk) st = reader.Finish();
      if (st == SolidStatus::kDone && (handed != s.unpackedSize || reader.produced() != s.unpackedSize ||
                                       reader.consumed() != s.packedSize))
        __builtin_trap();
      if (st == SolidStatus::kPastContent || st == SolidStatus::kNotStarted || st == SolidStatus::kNoDictionary)
        __builtin_trap();  // the sizes come from the loader, which checked them
    }
  }
  for (int p = 0; p < kPageSlots; ++p) std::string().swap(package->pageTexts[p]);
  package->ReleasePictures();
  return 0;
}
