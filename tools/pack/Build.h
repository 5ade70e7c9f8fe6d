// `setupkit build`: reads a manifest, checks everything, packs the contents
// on several threads and writes the setup executable in one piece.
#pragma once

#include <cstdio>
#include <string>

#include "tools/pack/Progress.h"

namespace setupkit {

struct BuildOptions {
  std::string manifest;
  std::string output;
  std::string stub;         // empty: defaultStub
  std::string uninstaller;  // empty: the manifest's, else defaultUninstaller
  std::string defaultStub;
  std::string defaultUninstaller;
  unsigned jobs = 0;  // 0: every core
  ProgressMode progress = ProgressMode::kAuto;
  bool quiet = false;
  bool strict = false;  // every warning is an error
  std::string compression;  // "classic" or "solid"; empty: the manifest's, else classic
};

// Runs a build and returns the process exit code (see tools/Commands.h).
// Messages go to err; the output file appears only when it is complete.
int RunBuild(const BuildOptions& options, std::FILE* err);

}  // namespace setupkit
