// The solid form's stream, encoded with liblzma's raw LZMA2 encoder: every
// file's bytes in record order and then the uninstaller's, as one stream,
// through the x86 branch-call filter when the content is mostly programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "package/Writer.h"

namespace setupkit {

struct SolidSettings {
  // -1: chosen from the content (PE share for the filter, a sample trial for
  // the literal and position bits).
  int x86 = -1;
  bool codeFilter = true;  // the operand filter on 64-bit programs' code
  int lc = -1, lp = -1, pb = -1;
  uint32_t dictionary = 0;  // 0: fitted to the content
  uint32_t niceLen = 273;
  // Threads for the page pictures (0: one); the bytes never depend on it.
  unsigned jobs = 0;
};

// The smallest LZMA2 dictionary size (2^n or 2^n + 2^(n-1)) holding `content`
// bytes, at least 4 KiB and at most 64 MiB.
uint32_t FitDictionary(uint64_t content);

// What went into the stream, for the header and the build's report.
struct SolidChoice {
  bool x86 = false;
  // The x86-64 operand filter's ranges (filter 2), when there are any.
  std::vector<CodeRange> codeRanges;
  uint32_t lc = 3, lp = 0, pb = 2;
  uint32_t dictionary = 0;
};

// Encodes the solid stream of `source`. False with a message on an encoder
// failure (memory). The bytes depend only on the source and settings.
// progress, when given, gets the content bytes of each file as it is taken in.
using SolidProgress = std::function<void(uint64_t)>;
bool EncodeSolidStream(const PackageSource& source, const SolidSettings& settings, Bytes& stream,
                       SolidChoice& choice, std::string* error = nullptr, const SolidProgress& progress = nullptr);

// A page picture as the solid form's version 2 keeps it: its own raw LZMA2
// stream, encoded with a dictionary no larger than the picture (at least
// liblzma's smallest). Empty on an encoder failure.
Bytes EncodePicture(const Bytes& picture);
// The records (groups to the uninstaller's size) as version 2 keeps them: one
// raw LZMA2 stream, likewise.
Bytes EncodeRecords(const Bytes& records);

// The whole solid package: header, items, stream; the pictures and the
// records each their own LZMA2 stream (version 2).
bool WriteSolidPackage(const PackageSource& source, const StreamPacker& pagePacker, const SolidSettings& settings,
                       Bytes& out, SolidChoice* choice = nullptr, std::string* error = nullptr,
                       const SolidProgress& progress = nullptr);

}  // namespace setupkit
