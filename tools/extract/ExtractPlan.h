// What `setupkit extract` will write where, decided for the whole package
// before any file is written: each file's path under the output folder, or
// why it has none (a refused name, a file and a folder of one name, with
// --as-install a path the setup program could not build). The groups'
// folders are made here too, so that a folder that fails skips its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupkit {
struct SetupPackage;
class PosixPlatform;
}  // namespace setupkit

namespace setupkit::cli {

struct ExtractOptions;
class Reporter;

// One file of the package and where it goes.
struct PlannedFile {
  int32_t group = 0, index = 0;
  std::string path936;  // installDir + "\" + components, for the platform
  std::string shown;    // DIR/... in UTF-8, for messages
  bool skip = false;    // refused or its folder failed: not written
  bool large = false;   // unpacked after the shares, its blocks split among the threads
  int64_t packed = 0;
};

// Every file of the package in table order; refusals go to `reporter`.
std::vector<PlannedFile> PlanExtraction(const ExtractOptions& o, const SetupPackage& pkg, PosixPlatform& platform,
                                        Reporter& reporter);

// A package count held to the record's capacity.
inline int32_t Count(int32_t n, int32_t cap) { return n <= 0 ? 0 : (n < cap ? n : cap); }

}  // namespace setupkit::cli
