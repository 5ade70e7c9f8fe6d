// The solid stream's block size against its packed size and packing time:
//
//   build/native/bench/solid_block_bench DIR [--jobs N] [BLOCK_MIB ...]
//
// packs every regular file below DIR (in path order, as one group) with the
// solid encoder once per block size (0: one block) and prints a markdown
// row per size: blocks, packed bytes, seconds (wall clock). The default
// sizes are 0, 32, 16, 8, 4 and 2 MiB.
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
  std::vector<uint64_t> blocks;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc)
      jobs = static_cast<unsigned>(std::atoi(argv[++i]));
    else
      blocks.push_back(std::strtoull(a.c_str(), nullptr, 10) << 20);
  }
  if (blocks.empty()) blocks = {0, 32u << 20, 16u << 20, 8u << 20, 4u << 20, 2u << 20};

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
  std::printf("%s: %zu files, %llu bytes, %u jobs\n\n| block | blocks | packed | seconds |\n|---|---|---|---|\n",
              argv[1], paths.size(), static_cast<unsigned long long>(total), jobs);
  for (uint64_t block : blocks) {
    SolidSettings settings;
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
    const uint64_t b = choice.blockSize ? choice.blockSize : std::max<uint64_t>(total, 1);
    std::printf("| %s | %llu | %zu | %.2f |\n", block ? (std::to_string(block >> 20) + " MiB").c_str() : "one",
                static_cast<unsigned long long>((total + b - 1) / b), stream.size(), seconds);
    std::fflush(stdout);
  }
  return 0;
}
