// Writes the seed corpus of the fuzz targets: small sound streams and
// packages made with the project's writer.
#include <cstdio>
#include <string>

#include "package/Writer.h"

using namespace setupkit;

// A file that can't be opened is skipped silently and main still returns 0; fopen creates no
// folders, so decoder and loader must already exist under the corpus folder.
static void Save(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seed_gen CORPUS_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const char* texts[] = {"abcabcab", "aaaa", "setup install setup install setup install\r\n",
                         "\xBB\xB6\xD3\xAD\xCA\xB9\xD3\xC3 \xBB\xB6\xD3\xAD"};
  int k = 0;
  for (const char* t : texts) {
    // The length stops at the terminating zero, which therefore stays out of the content.
    Bytes content(t, t + std::string(t).size());
    Bytes stream = PackStream(content, GreedyPackBlock);
    Bytes seed;
    // Each decoder seed is the unpacked size as a 32-bit number, then the packed stream.
    AppendU32(seed, static_cast<uint32_t>(content.size()));
    seed.insert(seed.end(), stream.begin(), stream.end());
    Save(dir + "/decoder/seed" + std::to_string(k++), seed);
  }
  // A block holds at most 65536 bytes, so 70000 need a second one for the remaining 4464.
  Bytes runs(70000, 'x');
  // Every seventh byte takes the low 8 bits of its index (259 gives 3), breaking up the run of x.
  for (size_t i = 0; i < runs.size(); i += 7) runs[i] = static_cast<uint8_t>(i);
  Bytes seed;
  AppendU32(seed, static_cast<uint32_t>(runs.size()));
  Bytes stream = PackStream(runs, GreedyPackBlock);
  seed.insert(seed.end(), stream.begin(), stream.end());
  Save(dir + "/decoder/seed-two-blocks", seed);

  PackageSource empty;
  Save(dir + "/loader/empty", WritePackage(empty));
  PackageSource s;
  s.productName = "Demo";
  s.version = "1.0";
  s.installDir = "C:\\Demo";
  s.pageTexts[0] = Bytes{'h', 'i', '\r', '\n', 'h', 'i'};
  s.pageImages[1] = Bytes(60, 'B');
  // Covers two empty cases: b.bin has no content and the second group has no files.
  s.groups = {{"", {{"a.txt", {}, {}, {}, Bytes(100, 'a')}, {"b.bin", {}, {}, {}, {}}}}, {"sub\\dir", {}}};
  s.shortcutGroupName = "Demo";
  s.shortcuts = {{"Demo.lnk", "a.txt", "", 0}, {"Uninstall.lnk", "", "", 1}};
  s.copyRules = {{"a.txt", "c.txt", ""}};
  s.removePaths = {"old"};
  s.uninstaller = Bytes(300, 'u');
  Save(dir + "/loader/small", WritePackage(s));
  return 0;
}
