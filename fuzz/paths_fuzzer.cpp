// Feeds arbitrary relative paths to the rules that decide what the engine
// (kStayInside) and the extractor (kPortableName) may join under the
// installation directory. The first byte picks the code page; the rest,
// up to a zero byte, is the path. A path the rules let through must stay
// inside the directory as the uninstaller's canonical form sees it, and a
// portable one must name nothing Windows reserves.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/Paths.h"
#include "rules/ProtectedFolders.h"

using namespace setupkit;

namespace {

constexpr char kBase[] = "C:\\Inst";

// The engine's bytes as UTF-16 for the uninstaller's rules: a double-byte
// character becomes two letters (its trail byte is never a separator), any
// other byte above ASCII one letter.
std::u16string Wide(const char* s, LeadByteTest isLead) {
  std::u16string w;
  for (size_t i = 0; s[i]; ++i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (isLead(b) && s[i + 1]) {
      w += u"XX";
      ++i;
    } else {
      w += b < 0x80 ? static_cast<char16_t>(b) : u'Y';
    }
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 600) return 0;
  const LeadByteTest isLead = data[0] & 1 ? IsLeadByte936 : NoLeadBytes;
  const std::string rel(reinterpret_cast<const char*>(data + 1), strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

  const char* inside = CheckRelativePath(rel.c_str(), PathRules::kStayInside, isLead);
  const char* portable = CheckRelativePath(rel.c_str(), PathRules::kPortableName, isLead);
  if (!portable && inside) __builtin_trap();  // the extractor's rules are the stricter

  if (!portable) {
    PathComponents parts(rel.c_str(), isLead);
    const char* c;
    size_t n;
    while (parts.Next(&c, &n))
      if (IsDeviceName(c, n) || IsParentLike(c, n)) __builtin_trap();
    const std::u16string w = Wide(rel.c_str(), isLead);
    for (char16_t c : w)
      if (c < 0x20 || c == u':' || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*')
        __builtin_trap();
  }

  char joined[kPathCapacity];
  std::memset(joined, '#', sizeof joined);
  const bool fits = JoinPath(joined, sizeof joined, kBase, rel.c_str());
  if (fits != (std::strlen(kBase) + 1 + rel.size() < sizeof joined)) __builtin_trap();
  if (!fits && joined[0] != 0) __builtin_trap();

  if (!inside && fits && !rel.empty()) {
    // Whenever the joined path has one canonical meaning, it lies below the
    // installation directory.
    const std::u16string w = Wide(joined, isLead);
    char16_t canonical[kPathCapacity + 1];
    if (NormalizePath(w.c_str(), canonical, sizeof canonical / sizeof canonical[0])) {
      if (!IsInside(canonical, u"C:\\Inst") && !SamePath(canonical, u"C:\\Inst")) __builtin_trap();
    }
  }

  const long last = LastBackslash(rel.c_str(), isLead);
  if (last >= 0 && (static_cast<size_t>(last) >= rel.size() || rel[last] != '\\')) __builtin_trap();
  char work[kPathCapacity];
  if (ShortcutWorkingDirectory(work, sizeof work, rel.c_str(), isLead) && std::strlen(work) > rel.size())
    __builtin_trap();
  return 0;
}
