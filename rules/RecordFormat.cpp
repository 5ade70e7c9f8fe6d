#include "rules/RecordFormat.h"

namespace setupkit {
namespace {

bool KnownTag(char c) {
  switch (c) {
    case 'D': case 'd': case 'F': case 'f': case 'C': case 'c': case 'L': case 'G': case 'R':
      return true;
    default:
      return false;
  }
}

// "SETUPKIT-INSTALL-RECORD " then decimal digits: a header of any version.
// Returns the version, -1 when the line is no header at all.
long HeaderVersion(const char* line, size_t n) {
  static const char kPrefix[] = "SETUPKIT-INSTALL-RECORD ";
  const size_t prefix = sizeof kPrefix - 1;
  if (n <= prefix) return -1;
  for (size_t i = 0; i < prefix; ++i)
    if (line[i] != kPrefix[i]) return -1;
  long v = 0;
  for (size_t i = prefix; i < n; ++i) {
    if (line[i] < '0' || line[i] > '9' || v > 100000) return -1;
    v = v * 10 + (line[i] - '0');
  }
  return v;
}

}  // namespace

bool RecordTagCreated(RecordTag tag) {
  return tag == RecordTag::kFolder || tag == RecordTag::kFile || tag == RecordTag::kCopy || tag == RecordTag::kLink ||
         tag == RecordTag::kProgramGroup || tag == RecordTag::kRegistration;
}

size_t FormatRecordLine(RecordTag tag, const char* path, char* out, size_t capacity) {
  if (!path || !path[0]) return 0;
  size_t n = 0;
  auto put = [&](char c) {
    if (n >= capacity) return false;
    out[n++] = c;
    return true;
  };
  if (!put(static_cast<char>(tag)) || !put(' ')) return 0;
  for (const char* p = path; *p; ++p) {
    // No name on Windows holds a control byte; a line end would split it.
    if (static_cast<unsigned char>(*p) < 0x20 || !put(*p)) return 0;
  }
  if (!put('\r') || !put('\n')) return 0;
  return n;
}

RecordStatus ParseInstallRecord(const uint8_t* data, size_t size, RecordVisitor visit, void* context) {
  const char* text = reinterpret_cast<const char*>(data);
  bool header = false;     // a header has been seen
  bool inKnown = false;    // the current section is of a known version
  bool damaged = false;
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    if (end == size) {  // the last line never got its end
      damaged = true;
      break;
    }
    size_t n = end - start;
    if (n > 0 && text[start + n - 1] == '\r') --n;
    const char* line = text + start;
    start = end + 1;
    if (n == 0) continue;
    const long version = HeaderVersion(line, n);
    if (version >= 0) {
      header = true;
      inKnown = version == kInstallRecordVersion;
      if (!inKnown) damaged = true;
      continue;
    }
    bool ok = inKnown && n >= 3 && KnownTag(line[0]) && line[1] == ' ';
    for (size_t i = 2; ok && i < n; ++i) ok = static_cast<unsigned char>(line[i]) >= 0x20;
    if (!ok) {
      damaged = true;
      continue;
    }
    visit(context, static_cast<RecordTag>(line[0]), line + 2, n - 2);
  }
  if (!header) return RecordStatus::kEmpty;
  return damaged ? RecordStatus::kDamaged : RecordStatus::kOk;
}

}  // namespace setupkit
