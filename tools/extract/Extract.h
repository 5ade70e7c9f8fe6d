// setupkit extract: the files of a package with their stored times, written
// under one output folder; with --as-install also what an installation does
// after the files (copy rules, removal list, uninstaller and its trailer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace setupkit {
struct SetupPackage;
}

namespace setupkit::cli {

struct ExtractOptions {
  std::string file;
  std::string dir;
  bool uninstaller = false;
  bool asInstall = false;
  bool quiet = false;
  int jobs = 0;
  // A solid package that names the setup program's own uninstaller: that
  // uninstaller, taken from the setup executable and checked (OwnUninstaller).
  std::vector<uint8_t> ownUninstaller;
};

// The uninstaller a solid package names as the setup program's own, from
// the resource of the setup program in front of it in `file`, checked
// against the package's size and SHA-256. False with a reason when `file` is
// a bare package, its setup program carries none, or another one.
bool OwnUninstaller(const std::string& file, const SetupPackage& pkg, std::vector<uint8_t>& out, std::string& why);

// The threads o asks for: o.jobs, or by default 2 when there are 2 cores.
int ExtractThreads(const ExtractOptions& o);

// Extracts from the loaded package of o.file; returns the exit code.
int RunExtract(const ExtractOptions& o, SetupPackage& pkg);

}  // namespace setupkit::cli
