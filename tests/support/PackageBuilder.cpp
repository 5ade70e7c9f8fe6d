/*
 * Supplies builders of test packages with text conversion, file access and the final packing
 * steps. A text that cannot be converted to code page 936 or a solid package that cannot be
 * written ends the process with status 2, while the file helpers return false and leave the
 * decision to the caller. A setup executable is assembled in memory first and then goes through
 * the same file writer as plain contents.
 */
#include "tests/support/PackageBuilder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "sys/posix/TextConverter.h"
#include "tools/pack/SolidEncoder.h"

namespace setupkit::testing {

std::string Cp936(const std::string& utf8) {
  std::string out;
  if (!Utf8ToCp936(utf8, out)) {
    std::fprintf(stderr, "cannot convert to code page 936: %s\n", utf8.c_str());
    std::exit(2);
  }
  return out;
}

std::string Utf8From936(const std::string& cp936) {
  std::string out;
  return Cp936ToUtf8(cp936, out) ? out : std::string();
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

StoredTime Time(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                uint16_t milliseconds) {
  return StoredTime{year, month, 0, day, hour, minute, second, milliseconds};
}

bool WriteBytes(const std::string& path, const Bytes& data, const StoredTime* written) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closing comes first in the test so that the file is closed even after a short write; it also
  // flushes, so a late write error shows up here.
  if (std::fclose(f) != 0 || !ok) return false;
  if (written) {
    // The time is set after the close, since a later flush would change it again. Years count from
    // 1900 and months from 0, so March 2021 becomes 121 and 2; timegm reads the fields as UTC
    // whatever the local zone.
    struct tm tm = {};
    tm.tm_year = written->year - 1900;
    tm.tm_mon = written->month - 1;
    tm.tm_mday = written->day;
    tm.tm_hour = written->hour;
    tm.tm_min = written->minute;
    tm.tm_sec = written->second;
    const time_t s = timegm(&tm);
    const long ns = static_cast<long>(written->milliseconds) * 1000000;
    const struct timespec times[2] = {{s, ns}, {s, ns}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
  }
  return true;
}

// Appends to `out` without clearing it, and keeps what was read before an error.
bool ReadBytes(const std::string& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void MakeDirs(const std::string& path) {
  // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b". Results of mkdir are
  // ignored, so folders that already exist do no harm.
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

std::string Digest(const Bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Working by bytes suits UTF-8, whose multibyte characters never contain these two values; in
    // code page 936 a trail byte can equal a backslash.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Bytes SolidPackage(const PackageSource& source, int x86) {
  SolidSettings settings;
  settings.x86 = x86;
  Bytes out;
  std::string error;
  if (!WriteSolidPackage(source, StreamPacker([](const Bytes& c) { return PackStream(c, GreedyPackBlock); }),
                         settings, out, nullptr, &error)) {
    std::fprintf(stderr, "solid package: %s\n", error.c_str());
    std::exit(2);
  }
  return out;
}

Bytes MinimalStub() {
  Bytes stub(512, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  return stub;
}

bool WriteSetupExecutable(const std::string& path, const Bytes& stub, const Bytes& package, bool withRecord) {
  Bytes exe;
  // When building fails, nothing is written and an existing file at `path` stays as it was.
  return BuildExecutable(stub, package, exe, withRecord) && WriteBytes(path, exe);
}

}  // namespace setupkit::testing
