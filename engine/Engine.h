// The installation engine: what one installation does to the disk and the
// shell, in one fixed order (files, program group, shortcuts, copy rules,
// removal list, uninstaller with its trailer). Platform services come from an
// InstallPlatform so the same engine runs on Windows and, for the extractor,
// on Linux.
#pragma once

#include <cstdint>

#include "package/Format.h"
#include "package/Stream.h"

namespace setupkit {

// What went wrong during an installation. The run goes on after a failure;
// the report lets the caller tell the user instead of claiming success.
struct InstallFailure {
  char path[272];
  char what[96];
};

struct InstallReport {
  static constexpr int kKept = 8;
  int32_t failedCount = 0;      // every failed file or step
  int32_t filesWritten = 0;     // files written in full with their times
  InstallFailure first[kKept];  // the first failures, for a message
  void Add(const char* path, const char* what);
  bool ok() const { return failedCount == 0; }
};

// The one package the installation runs on (the setup program's record).
extern const SetupPackage* InstallTarget;

class InstallPlatform;

// Runs one installation of InstallTarget from the package stream (the setup
// executable opened for binary reading) with the platform's services.
// Returns 1 in every case; failures are listed in report when given.
int32_t RunInstall(InputStream& package, InstallPlatform& platform, InstallReport* report = nullptr);

}  // namespace setupkit
