// Loading a package for the tools and the test driver: from a setup
// executable (the package at PACKAGE_OFFSET) or from a bare package file, as
// the package writer produces it (the package at offset 0). Recorded offsets
// are absolute in the file either way, so the same file serves RunInstall.
#pragma once

#include "package/Format.h"

namespace setupkit {

// True when the file starts with "MZ" (an executable). A package never does:
// its first bytes are the length of the product name, at most 127.
bool IsExecutableFile(const char* path);

// Loads the package of the file at path; the verdict tells whether it can be
// trusted. Returns 1 like the loader.
int32_t LoadPackageAny(SetupPackage& package, const char* path, LoadVerdict* verdict,
                       PageImages images = PageImages::kKeep, PackageForms forms = PackageForms::kClassic);

}  // namespace setupkit

namespace setupkit {

// A SetupPackage on fresh zeroed pages: only the pages a package fills are
// ever touched (the record is about 92 MiB, a typical package uses a few
// hundred KiB of it). nullptr when there is no memory.
SetupPackage* NewSetupPackage();
void DeleteSetupPackage(SetupPackage* package);

}  // namespace setupkit
