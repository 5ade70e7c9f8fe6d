/*
 * Tells a setup executable from a bare package by the first two bytes and loads it accordingly,
 * and creates and destroys the large record a package is read into.
 */
#include "engine/PackageFile.h"

#include <cstdio>

#include "package/Stream.h"

namespace setupkit {

bool IsExecutableFile(const char* path) {
  FileInputStream in(path);
  uint8_t magic[2] = {};
  return in.Read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

int32_t LoadPackageAny(SetupPackage& package, const char* path, LoadVerdict* verdict, PageImages images,
                       PackageForms forms) {
  if (IsExecutableFile(path)) return LoadPackageFromFile(package, path, verdict, images, forms);
  if (verdict) *verdict = LoadVerdict{};
  FileInputStream in(path);
  // ReadPackage below gets no verdict for a file that did not open, so the fault set here stays.
  if (!in.IsOpen() && verdict) {
    verdict->ok = false;
    verdict->fault = LoadFault::kCannotOpen;
    std::snprintf(verdict->reason, sizeof verdict->reason, "cannot open '%.400s'", path ? path : "");
  }
  package.ReadPackage(in, in.IsOpen() ? verdict : nullptr, images, forms);
  return 1;
}

}  // namespace setupkit

#include <cstdlib>
#include <new>

namespace setupkit {

SetupPackage* NewSetupPackage() {
  void* p = std::calloc(1, sizeof(SetupPackage));
  return p ? new (p) SetupPackage(SetupPackage::ZeroedStorage{}) : nullptr;
}

// The record was built by placement new in calloc memory, so the destructor is called by hand
// before free; delete would not match.
void DeleteSetupPackage(SetupPackage* package) {
  if (!package) return;
  package->~SetupPackage();
  std::free(package);
}

}  // namespace setupkit
