// An upgrade's view of the links the installation it replaces made. Kept
// apart from the trailer's reader, so that only the setup program links it.
#include <cstring>

#include "rules/Path936.h"
#include "rules/RecordFormat.h"
#include "rules/Trailer.h"

namespace setupkit {

namespace {

struct Search {
  const char* link;
  size_t length;
  bool found;
};

bool SameBytes(const char* a, size_t n, const char* b) { return std::strlen(b) == n && std::memcmp(a, b, n) == 0; }

}  // namespace

bool EarlierInstallationMadeLink(const uint8_t* record, uint64_t recordSize, const TrailerFields& trailer,
                                 const char* link, const char* programs) {
  const size_t length = std::strlen(link);
  if (!record || length == 0) return false;
  bool named = false;
  for (int32_t i = 0; i < trailer.linkCount && i < kTrailerMaxLinks; ++i)
    named = named || SameBytes(link, length, trailer.links[i]);
  // Right in the trailer's group: its folder part (up to its last
  // backslash, read by characters) is the group.
  const long cut = LastBackslash(link);
  // The Programs folder itself is written with a final backslash.
  size_t group = std::strlen(trailer.programGroup);
  if (group > 0 && LastBackslash(trailer.programGroup) == static_cast<long>(group) - 1) --group;
  const bool inGroup = group > 0 && !SameBytes(trailer.programGroup, group, programs) &&
                       static_cast<size_t>(cut) == group && std::memcmp(link, trailer.programGroup, group) == 0 &&
                       static_cast<size_t>(cut) + 1 < length;
  if (!named && !inGroup) return false;
  Search search = {link, length, false};
  ParseInstallRecord(
      record, static_cast<size_t>(recordSize),
      [](void* context, RecordTag tag, const char* path, size_t n) {
        Search& s = *static_cast<Search*>(context);
        if (tag == RecordTag::kLink && n == s.length && std::memcmp(path, s.link, n) == 0) s.found = true;
      },
      &search);
  return search.found;
}

}  // namespace setupkit
