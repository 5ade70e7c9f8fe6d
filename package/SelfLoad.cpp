// LoadPackage on the running executable: the one place in package/ that asks
// the platform for the program's own path.
#include <cstdio>

#include "package/Format.h"
#include "package/Stream.h"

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

#if defined(_WIN32)
// In UTF-16, as the system names it: a name in the system's code page would
// be '?' for every character that code page lacks (a setup file named in
// Chinese on a Western system), and name no file.
using SelfChar = wchar_t;
bool SelfPath(wchar_t* buf, unsigned cap) {
  DWORD n = GetModuleFileNameW(nullptr, buf, cap);
  return n > 0 && n < cap;
}
#else
using SelfChar = char;
bool SelfPath(char* buf, unsigned cap) {
  ssize_t n = readlink("/proc/self/exe", buf, cap - 1);
  if (n <= 0 || static_cast<unsigned>(n) >= cap - 1) return false;
  buf[n] = 0;
  return true;
}
#endif

}  // namespace

int32_t LoadPackage(SetupPackage& package, LoadVerdict* verdict, PackageForms forms) {
  SelfChar path[kSelfPathCapacity];
  FileInputStream in;
  if (!OpenSelf(in, path, kSelfPathCapacity)) {
    if (verdict) {
      verdict->ok = false;
      verdict->fault = LoadFault::kCannotOpen;
      std::snprintf(verdict->reason, sizeof verdict->reason,
                    path[0] ? "the setup program's own file could not be opened"
                            : "the path of the setup program is too long");
    }
    return LoadPackageFromFile(package, nullptr, nullptr);
  }
  return LoadPackageFromStream(package, in, "", verdict, PageImages::kKeep, forms);
}

int32_t LoadPackage(SetupPackage& package) { return LoadPackage(package, nullptr); }

bool OpenSelf(FileInputStream& in, SelfChar* path, unsigned capacity) {
  if (!SelfPath(path, capacity)) {
    if (capacity) path[0] = 0;
    return false;
  }
  return in.Open(path, true);
}

}  // namespace setupkit
