#include "rules/EarlierInstall.h"

#include "rules/Path936.h"
#include "rules/RecordFormat.h"

namespace setupkit {

namespace {

size_t Length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Appends s to out (n bytes used) as far as it fits; false when it did not.
bool Append(char* out, size_t capacity, size_t& n, const char* s) {
  for (; *s; ++s) {
    if (n + 1 >= capacity) return false;
    out[n++] = *s;
  }
  out[n] = 0;
  return true;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The first n bytes of a and b (n = -1: all of them) as the registry and
// the file system compare them: ASCII letters without case, a double-byte
// character's two bytes exactly (its trail byte may look like a letter).
bool SameText(const char* a, const char* b, size_t n = static_cast<size_t>(-1)) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
    if (!a[i]) return true;
    if (IsLeadByte936(static_cast<uint8_t>(a[i])) && a[i + 1]) {
      if (++i < n && a[i] != b[i]) return false;
    }
  }
  return true;
}

bool IsHex(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = Upper(s[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

void EntryKeyName(const char* productName, const char* id, char* out, bool bare) {
  const char* name = productName[0] ? productName : "setupkit product";
  size_t n = 0;
  out[0] = 0;
  Append(out, kEntryKeyCapacity, n, name);
  if (!bare && !(Append(out, kEntryKeyCapacity, n, "_") && Append(out, kEntryKeyCapacity, n, id))) {
    // Too long with the identifier: the name alone.
    n = 0;
    Append(out, kEntryKeyCapacity, n, name);
  }
  PathComponents parts(out, IsLeadByte936, /*backslashOnly=*/true);
  const char* part;
  size_t length;
  while (parts.Next(&part, &length) && !parts.Last()) out[part + length - out] = '_';
}

void EarlierInstallation::Consider(const char* key, const char* location, const char* locationWhy,
                                   const char* command, uint64_t written) {
  char expected[kEntryKeyCapacity];
  if (id_ && id_[0]) {
    EntryKeyName(name_, id_, expected);
    if (!SameText(key, expected)) return;
  } else {
    // The digits of the folder the entry names; without a usable folder
    // the key's shape alone says whose it is. The bare name of earlier
    // versions is anybody's without the folder and its uninstaller.
    EntryKeyName(name_, "00000000", expected);
    const size_t n = Length(expected);
    if (Length(key) == n && SameText(key, expected, n - 8) && IsHex(key + n - 8, 8)) {
      char digits[9];
      if (location && (InstallationId(location, digits), !SameText(key + n - 8, digits))) return;
    } else {
      EntryKeyName(name_, nullptr, expected, /*bare=*/true);
      if (!location || !SameText(key, expected)) return;
    }
  }
  if (location) {
    // Registered by this system for that folder: its own uninstaller there.
    char ours[2 * kEntryKeyCapacity + 8];
    size_t n = 0;
    Append(ours, sizeof ours, n, "\"");
    Append(ours, sizeof ours, n, location);
    Append(ours, sizeof ours, n, "\\");
    Append(ours, sizeof ours, n, uninstaller_);
    if (!Append(ours, sizeof ours, n, "\"") || !command || !SameText(command, ours)) return;
  }
  if (found_ && written <= written_) return;
  found_ = true;
  written_ = written;
  size_t n = 0;
  key_[0] = location_[0] = 0;
  Append(key_, sizeof key_, n, key);
  n = 0;
  problem_ = location ? nullptr : locationWhy ? locationWhy : "no InstallLocation";
  if (location && !Append(location_, sizeof location_, n, location)) {
    location_[0] = 0;
    problem_ = "InstallLocation is longer than 255 bytes";
  }
}

}  // namespace setupkit
