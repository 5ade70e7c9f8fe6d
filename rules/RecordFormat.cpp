#include "rules/RecordFormat.h"

#include "res/role.h"

namespace setupkit {
namespace {

bool KnownTag(char c) {
  switch (c) {
    case 'D': case 'd': case 'F': case 'f': case 'C': case 'c': case 'L': case 'G': case 'R':
    case 'g': case 'l': case 'i': case 'S':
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
    if (ok && line[0] == 'S') {
      size_t pathLength, sectionLength;
      const char* section;
      ok = SplitSettingsSection(line + 2, n - 2, &pathLength, &section, &sectionLength);
    }
    if (!ok) {
      damaged = true;
      continue;
    }
    visit(context, static_cast<RecordTag>(line[0]), line + 2, n - 2);
  }
  if (!header) return RecordStatus::kEmpty;
  return damaged ? RecordStatus::kDamaged : RecordStatus::kOk;
}

int RecordTagLevel(RecordTag tag) {
  switch (tag) {
    case RecordTag::kRegistration:
    case RecordTag::kProgramGroupFolder:
    case RecordTag::kLinkExisted:
    case RecordTag::kSettingsExisted:
    case RecordTag::kSettingsSection:
      return 2;
    default:
      return 1;
  }
}

RecordLevelScan::RecordLevelScan() {
  // Put together here, so that no program holding this scanner holds the
  // whole mark as one string (an uninstaller that links it would otherwise
  // show it first, without a number).
  static const char kRole[] = SETUPKIT_ROLE_UNINSTALLER;
  static const char kLevel[] = SETUPKIT_RECORD_LEVEL;
  markSize_ = 0;
  for (size_t i = 0; i + 1 < sizeof kRole; ++i) mark_[markSize_++] = kRole[i];
  for (size_t i = 0; i + 1 < sizeof kLevel; ++i) mark_[markSize_++] = kLevel[i];
  // Knuth-Morris-Pratt: where a partial match goes on after a mismatch.
  fail_[0] = 0;
  for (size_t i = 1, k = 0; i < markSize_; ++i) {
    while (k > 0 && mark_[i] != mark_[k]) k = fail_[k - 1];
    if (mark_[i] == mark_[k]) ++k;
    fail_[i] = static_cast<uint8_t>(k);
  }
}

void RecordLevelScan::Feed(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size && level_ == 0; ++i) {
    const char c = static_cast<char>(data[i]);
    if (digits_) {
      if (c >= '0' && c <= '9' && number_ < 1000) {
        number_ = number_ * 10 + (c - '0');
        continue;
      }
      if (number_ > 0) {
        level_ = number_;
        break;
      }
      // The mark without a number is no declaration (some program's copy
      // of the text): the real one may come later.
      digits_ = false;
      matched_ = 0;
    }
    while (matched_ > 0 && c != mark_[matched_]) matched_ = fail_[matched_ - 1];
    if (c == mark_[matched_]) ++matched_;
    if (matched_ == markSize_) digits_ = true;
  }
}

bool SplitSettingsSection(const char* text, size_t n, size_t* pathLength, const char** section,
                          size_t* sectionLength) {
  size_t bar = 0;
  while (bar < n && text[bar] != '|') ++bar;
  if (bar == 0 || bar + 1 >= n) return false;
  *pathLength = bar;
  *section = text + bar + 1;
  *sectionLength = n - bar - 1;
  return true;
}

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The section name of a header line "[name]" (blanks around it and the name
// allowed), or false when the line is no header.
bool HeaderName(const char* line, size_t n, const char** name, size_t* length) {
  size_t i = 0;
  while (i < n && IsBlank(line[i])) ++i;
  if (i >= n || line[i] != '[') return false;
  size_t close = i + 1;
  while (close < n && line[close] != ']') ++close;
  if (close >= n) return false;
  size_t a = i + 1, b = close;
  while (a < b && IsBlank(line[a])) ++a;
  while (b > a && IsBlank(line[b - 1])) --b;
  *name = line + a;
  *length = b - a;
  return true;
}

bool SameSection(const char* a, size_t an, const char* b, size_t bn) {
  while (bn > 0 && IsBlank(b[0])) ++b, --bn;
  while (bn > 0 && IsBlank(b[bn - 1])) --bn;
  if (an != bn) return false;
  for (size_t i = 0; i < an; ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace

size_t RemoveIniSections(const uint8_t* in, size_t size, const char* const* names, const size_t* lengths, int count,
                         uint8_t* out) {
  const char* text = reinterpret_cast<const char*>(in);
  size_t written = 0;
  bool dropping = false;
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    const size_t next = end < size ? end + 1 : end;
    size_t n = end - start;
    if (n > 0 && text[start + n - 1] == '\r') --n;
    const char* name;
    size_t length;
    if (HeaderName(text + start, n, &name, &length)) {
      dropping = false;
      for (int k = 0; k < count && !dropping; ++k) dropping = SameSection(name, length, names[k], lengths[k]);
    }
    if (!dropping)
      for (size_t i = start; i < next; ++i) out[written++] = in[i];
    start = next;
  }
  return written;
}

}  // namespace setupkit

namespace setupkit {

bool SettingsFileHasByteOrderMark(const uint8_t* data, size_t size) {
  if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) return true;
  return size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;
}

}  // namespace setupkit
