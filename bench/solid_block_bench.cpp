// The solid stream's segment and block sizes against its packed size and
// packing time:
//
//   build/native/bench/solid_block_bench DIR [--jobs N] [SEGMENT/BLOCK/PRIME ...]
//
// packs every regular file below DIR (in path order, as one group) with the
// solid encoder once per set of sizes in MiB (0: one segment, a block per
// segment, a prime back to the segment's start) and prints a markdown row
// per set: segments, blocks, packed bytes, seconds (wall clock). The default
// sets are 0/0/0, 0/4/4, 32/4/4 and 32/0/0.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/pack/SolidEncoder.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace setupkit;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--jobs N] [BLOCK_MIB ...]\n", argv[0]);
    return 2;
  }
  unsigned jobs = 1;
  struct Sizes {
    uint64_t segment, block, prime;
  };
  std::vector<Sizes> sizes;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc)
      jobs = static_cast<unsigned>(std::atoi(argv[++i]));
    else {
      uint64_t v[3] = {0, 0, 0};
      const char* p = a.c_str();
      for (int k = 0; k < 3 && *p; ++k) {
        char* end;
        v[k] = std::strtoull(p, &end, 10) << 20;
        p = *end == '/' ? end + 1 : end;
      }
      sizes.push_back({v[0], v[1], v[2]});
    }
  }
  if (sizes.empty()) sizes = {{0, 0, 0}, {0, 4u << 20, 4u << 20}, {32u << 20, 4u << 20, 4u << 20}, {32u << 20, 0, 0}};

  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(argv[1]))
    if (e.is_regular_file() && !e.is_symlink()) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  PackageSource source;
  source.groups.emplace_back();
  uint64_t total = 0;
  for (const fs::path& p : paths) {
    std::ifstream f(p, std::ios::binary);
    SourceFile file;
    file.name = p.filename().string();
    file.content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    total += file.content.size();
    source.groups.back().files.push_back(std::move(file));
  }
  std::printf("%s: %zu files, %llu bytes, %u jobs\n\n"
              "| segment / block / prime MiB | segments | blocks | packed | seconds |\n|---|---|---|---|---|\n",
              argv[1], paths.size(), static_cast<unsigned long long>(total), jobs);
  for (const auto& [segment, block, prime] : sizes) {
    SolidSettings settings;
    settings.primeSize = prime;
    settings.segmentSize = segment;
    settings.blockSize = block;
    settings.jobs = jobs;
    SolidChoice choice;
    Bytes stream;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    if (!EncodeSolidStream(source, settings, stream, choice, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const uint64_t whole = std::max<uint64_t>(total, 1);
    const uint64_t g = choice.segmentSize ? choice.segmentSize : whole;
    const uint64_t b = choice.blockSize ? choice.blockSize : g;
    std::printf("| %llu / %llu / %llu | %llu | %llu | %zu | %.2f |\n", static_cast<unsigned long long>(segment >> 20),
                static_cast<unsigned long long>(block >> 20), static_cast<unsigned long long>(prime >> 20),
                static_cast<unsigned long long>((whole + g - 1) / g),
                static_cast<unsigned long long>((whole + b - 1) / b), stream.size(), seconds);
    std::fflush(stdout);
  }
  return 0;
}
