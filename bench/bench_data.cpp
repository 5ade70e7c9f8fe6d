/*
 * Builds the sample bytes that the benchmarks pack and unpack, anew on each call. ContentByName
 * picks a builder by name. The text and code builders read the machine's own files through
 * ReadFile and pass them to Fill, which repeats or cuts them to a fixed length; the bitmap is
 * computed and then repeated the same way. The artwork is the plain join of its picture files, so
 * its length follows theirs.
 */
#include "bench/bench_data.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace setupkit::bench {

namespace {

Bytes ReadFile(const std::filesystem::path& p, size_t limit) {
  std::ifstream f(p, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() > limit) b.resize(limit);
  return b;
}

// Repeats the seed until it is n bytes long; a fallback when a file is absent.
Bytes Fill(Bytes seed, size_t n) {
  // With an empty seed the loop below would never end, so it becomes one zero byte.
  if (seed.empty()) seed.push_back(0);
  Bytes out;
  while (out.size() < n) out.insert(out.end(), seed.begin(), seed.end());
  out.resize(n);
  return out;
}

}  // namespace

Bytes TextContent() {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* dir : {"/usr/share/common-licenses"})
    if (fs::is_directory(dir))
      for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
  // Directory iteration has no fixed order; sorting keeps the joined text the same from run to
  // run.
  std::sort(files.begin(), files.end());
  Bytes text;
  for (const auto& f : files) {
    Bytes b = ReadFile(f, 1 << 20);
    text.insert(text.end(), b.begin(), b.end());
    if (text.size() >= (1u << 20)) break;
  }
  return Fill(text, 1u << 20);
}

Bytes CodeContent() {
  for (const char* p : {"/usr/bin/cmake", "/usr/bin/gdb", "/bin/bash"}) {
    Bytes b = ReadFile(p, 2u << 20);
    // A missing file reads as empty and fails this test, so the next path is tried.
    if (b.size() >= (1u << 20)) return Fill(b, 2u << 20);
  }
  return Fill(TextContent(), 2u << 20);
}

Bytes BitmapContent() {
  const int w = 492, h = 308;
  const uint32_t row = BitmapStride(w, 24);
  Bytes b = NewBitmap(w, h);
  std::mt19937 rng(42);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &b[54 + y * row + x * 3];
      // A sky gradient, a sun and some dithering noise, like page artwork.
      const double dx = x - 380, dy = y - 230;
      const bool sun = dx * dx + dy * dy < 40 * 40;
      // The sums fit a byte: at y = 307 and x = 491 they reach 251, 222 and at most 185.
      px[0] = static_cast<uint8_t>(sun ? 40 : 200 + y / 6);
      px[1] = static_cast<uint8_t>(sun ? 200 : 120 + y / 3);
      px[2] = static_cast<uint8_t>(sun ? 250 : 60 + x / 4 + (rng() & 3));
    }
  }
  return Fill(b, b.size() * 4);
}

Bytes ArtworkContent() {
  Bytes all;
  for (const char* n : {"welcome", "order_board", "font", "directory", "progress"}) {
    Bytes b = ReadFile(std::string(SETUPKIT_SAMPLE_PAGES) + "/" + n + ".bmp", 4u << 20);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

Bytes ContentByName(const std::string& name) {
  if (name == "artwork") return ArtworkContent();
  if (name == "text") return TextContent();
  if (name == "code") return CodeContent();
  return BitmapContent();
}

}  // namespace setupkit::bench
