// The solid form's stream, encoded with liblzma's raw LZMA2 encoder: every
// file's bytes in record order and then the uninstaller's, as one stream,
// through the x86 branch-call filter when the content is mostly programs.
#pragma once

#include <cstdint>
#include <string>

#include "package/Writer.h"

namespace setupkit {

struct SolidSettings {
  // -1: chosen from the content (PE share for the filter, a sample trial for
  // the literal and position bits).
  int x86 = -1;
  int lc = -1, lp = -1, pb = -1;
  uint32_t dictionary = 0;  // 0: fitted to the content
  uint32_t niceLen = 273;
};

// The smallest LZMA2 dictionary size (2^n or 2^n + 2^(n-1)) holding `content`
// bytes, at least 4 KiB and at most 64 MiB.
uint32_t FitDictionary(uint64_t content);

// What went into the stream, for the header and the build's report.
struct SolidChoice {
  bool x86 = false;
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dictionary = 0;
};

// Encodes the solid stream of `source`. False with a message on an encoder
// failure (memory). The bytes depend only on the source and settings.
bool EncodeSolidStream(const PackageSource& source, const SolidSettings& settings, Bytes& stream,
                       SolidChoice& choice, std::string* error = nullptr);

// The whole solid package: header, items, stream.
bool WriteSolidPackage(const PackageSource& source, const StreamPacker& pagePacker, const SolidSettings& settings,
                       Bytes& out, SolidChoice* choice = nullptr, std::string* error = nullptr);

}  // namespace setupkit
