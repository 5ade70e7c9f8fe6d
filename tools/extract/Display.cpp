/*
 * Turns package text into terminal and JSON output and draws a progress bar on stderr. Text in
 * code page 936 becomes UTF-8 with control and unconvertible bytes escaped; JSON quoting is a
 * separate step that takes UTF-8. The bar keeps the last percentage drawn, which decides whether
 * to redraw or erase.
 */
#include "tools/extract/Display.h"

#include <unistd.h>

#include <cstring>

#include "sys/posix/TextConverter.h"

namespace setupkit::cli {

namespace {

void Escape(std::string& out, uint8_t b) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", b);
  out += hex;
}

// Converted text, with control characters shown as \xNN.
void AppendPrintable(std::string& out, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
    // controls.
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x20 || b == 0x7F)
      Escape(out, b);
    else
      out += static_cast<char>(b);
  }
}

}  // namespace

std::string Show(const char* cp936) {
  static TextConverter toUtf8("UTF-8", "CP936");
  std::string out;
  const size_t n = std::strlen(cp936);
  if (!toUtf8.ok()) {
    for (size_t i = 0; i < n; ++i) Escape(out, static_cast<uint8_t>(cp936[i]));
    return out;
  }
  // Each pass ends the loop or skips at least the one escaped byte, so bad input cannot stall it.
  for (size_t at = 0; at < n;) {
    std::string piece;
    size_t stopped = 0;
    const bool whole = toUtf8.Append(cp936 + at, n - at, piece, &stopped);
    AppendPrintable(out, piece.data(), piece.size());
    if (whole) break;
    // A byte that starts no character of the code page (or a lead byte cut
    // off at the end): shown escaped, then on with the next one.
    at += stopped;
    if (at >= n) break;
    Escape(out, static_cast<uint8_t>(cp936[at]));
    ++at;
  }
  return out;
}

std::string Show(const std::string& cp936) { return Show(cp936.c_str()); }

std::string Json(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

ProgressBar::ProgressBar(const char* label, bool quiet) : label_(label), active_(!quiet && isatty(2)) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Set(int32_t percent) {
  if (!active_ || percent == shown_) return;
  shown_ = percent;
  constexpr int kWidth = 40;
  // Rounds down: 37 percent gives 1480 / 100, so 14 of 40 cells.
  const int filled = percent * kWidth / 100;
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = 0;
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, static_cast<int>(percent));
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (!active_ || shown_ < 0) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  // Back to nothing drawn: a second call, such as the destructor's, erases nothing, and a later
  // Set draws again.
  shown_ = -1;
}

}  // namespace setupkit::cli
