#include "rules/HeldPathRules.h"

namespace setupkit {

namespace {

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Both paths without their prefix; a "\\?\UNC\" path compares as "\\".
const char16_t* Plain(const char16_t* p, bool* unc) {
  const char16_t* rest = SkipFinalPrefix(p, unc);
  if (!*unc && IsSeparator(p[0]) && IsSeparator(p[1]) && rest == p) {
    *unc = true;
    return p + 2;
  }
  return rest;
}

// Length of path without one trailing separator.
size_t Trimmed(const char16_t* p) {
  size_t n = 0;
  while (p[n]) ++n;
  if (n > 0 && IsSeparator(p[n - 1])) --n;
  return n;
}

// The first n units of a and b agree.
bool Agree(const char16_t* a, const char16_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (IsSeparator(a[i]) && IsSeparator(b[i])) continue;
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

}  // namespace

const char16_t* SkipFinalPrefix(const char16_t* path, bool* unc) {
  *unc = false;
  if (path[0] == u'\\' && path[1] == u'\\' && path[2] == u'?' && path[3] == u'\\') {
    const char16_t* p = path + 4;
    if (Fold(p[0]) == u'U' && Fold(p[1]) == u'N' && Fold(p[2]) == u'C' && p[3] == u'\\') {
      *unc = true;
      return p + 4;
    }
    return p;
  }
  return path;
}

bool SameSpelledPath(const char16_t* a, const char16_t* b) {
  bool uncA, uncB;
  a = Plain(a, &uncA);
  b = Plain(b, &uncB);
  if (uncA != uncB) return false;
  const size_t n = Trimmed(a);
  return n == Trimmed(b) && Agree(a, b, n);
}

bool IsBelowRoot(const char16_t* path, const char16_t* root) {
  bool uncP, uncR;
  path = Plain(path, &uncP);
  root = Plain(root, &uncR);
  if (uncP != uncR) return false;
  const size_t n = Trimmed(root);
  if (n == 0) return false;
  size_t m = 0;
  while (path[m]) ++m;
  // root, a separator, and a name: the system reads repeated separators as
  // one, so they may come before the name, but separators alone name the root.
  if (m < n + 2 || !Agree(path, root, n) || !IsSeparator(path[n])) return false;
  for (size_t i = n + 1; i < m; ++i)
    if (!IsSeparator(path[i])) return true;
  return false;
}

size_t ParentLength(const char16_t* path) {
  size_t n = 0, cut = 0;
  bool any = false;
  for (; path[n]; ++n)
    if (path[n] == u'\\') {
      cut = n;
      any = true;
    }
  if (!any) return n;
  return cut > 0 && path[cut - 1] == u':' ? cut + 1 : cut;
}

bool JoinFinalPath(char16_t* out, size_t capacity, const char16_t* folder, const char16_t* name) {
  size_t n = 0;
  while (folder[n]) ++n;
  size_t m = 0;
  while (name[m]) ++m;
  const bool separator = n == 0 || !IsSeparator(folder[n - 1]);
  const size_t total = n + (separator ? 1 : 0) + m;
  if (capacity == 0) return false;
  if (total + 1 > capacity) {
    out[0] = 0;
    return false;
  }
  for (size_t i = 0; i < n; ++i) out[i] = folder[i];
  if (separator) out[n++] = u'\\';
  for (size_t i = 0; i < m; ++i) out[n + i] = name[i];
  out[total] = 0;
  return true;
}

}  // namespace setupkit
