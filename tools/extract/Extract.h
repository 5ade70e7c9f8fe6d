// setupkit extract: the files of a package with their stored times, written
// under one output folder; with --as-install also what an installation does
// after the files (copy rules, removal list, uninstaller and its trailer).
#pragma once

#include <string>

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
};

// The threads o asks for: o.jobs, or by default 2 when there are 2 cores.
int ExtractThreads(const ExtractOptions& o);

// Extracts from the loaded package of o.file; returns the exit code.
int RunExtract(const ExtractOptions& o, SetupPackage& pkg);

}  // namespace setupkit::cli
