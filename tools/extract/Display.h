// Showing package text on a terminal and in JSON. Package strings are code
// page 936 bytes from an untrusted file: they are converted to UTF-8, and
// whatever does not convert, and every control character, is shown escaped
// (\xNN) so a name cannot garble the terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace setupkit::cli {

// Code page 936 bytes as printable UTF-8.
std::string Show(const char* cp936);
std::string Show(const std::string& cp936);

// A JSON string literal (quotes included) of UTF-8 text.
std::string Json(const std::string& utf8);

// A progress bar on stderr, drawn only when stderr is a terminal and not
// quiet; redrawn only when the percentage changes.
class ProgressBar {
 public:
  ProgressBar(const char* label, bool quiet);
  ~ProgressBar();
  void Set(int32_t percent);
  void Finish();

 private:
  const char* label_;
  bool active_;
  int32_t shown_ = -1;
};

}  // namespace setupkit::cli
