// LoadPackage on the running executable: the one place in package/ that asks
// the platform for the program's own path.
#include <cstdio>

#include "package/Format.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace setupkit {

namespace {

// Longer than the classic 256-byte buffer so that a deep folder does not cut
// the path into the name of another file.
constexpr unsigned kSelfPathCapacity = 1024;

bool SelfPath(char* buf, unsigned cap) {
#if defined(_WIN32)
  DWORD n = GetModuleFileNameA(nullptr, buf, cap);
  return n > 0 && n < cap;
#else
  ssize_t n = readlink("/proc/self/exe", buf, cap - 1);
  if (n <= 0 || static_cast<unsigned>(n) >= cap - 1) return false;
  buf[n] = 0;
  return true;
#endif
}

}  // namespace

int32_t LoadPackage(SetupPackage& package, LoadVerdict* verdict, PackageForms forms) {
  char path[kSelfPathCapacity];
  if (!SelfPath(path, sizeof path)) {
    if (verdict) {
      verdict->ok = false;
      verdict->fault = LoadFault::kCannotOpen;
      std::snprintf(verdict->reason, sizeof verdict->reason, "the path of the setup program is too long");
    }
    return LoadPackageFromFile(package, nullptr, nullptr);
  }
  return LoadPackageFromFile(package, path, verdict, PageImages::kKeep, forms);
}

int32_t LoadPackage(SetupPackage& package) { return LoadPackage(package, nullptr); }

}  // namespace setupkit
