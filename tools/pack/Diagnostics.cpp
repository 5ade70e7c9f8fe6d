/*
 * Collects errors and warnings in the order found, for printing later; only errors make failed()
 * true, and strict mode turns warnings into errors as they arrive.
 */
#include "tools/pack/Diagnostics.h"

namespace setupkit {

void Diagnostics::Error(const std::string& where, const std::string& what) {
  messages_.push_back({true, where.empty() ? what : where + ": " + what});
  ++errors_;
}

void Diagnostics::Warning(const std::string& where, const std::string& what) {
  // Tested per warning, so SetStrict must be called before the first one; earlier warnings stay
  // warnings.
  if (strict_) {
    Error(where, what + " (an error with --strict)");
    return;
  }
  messages_.push_back({false, where.empty() ? what : where + ": " + what});
}

void PrintDiagnostics(std::FILE* err, const char* tool, const Diagnostics& diag) {
  for (const Diagnostics::Message& m : diag.messages())
    std::fprintf(err, "%s: %s%s\n", tool, m.error ? "error: " : "warning: ", m.text.c_str());
}

void PrintNothingWritten(std::FILE* err, const char* tool, const Diagnostics& diag) {
  std::fprintf(err, "%s: %zu error%s; nothing was written\n", tool, diag.errors(), diag.errors() == 1 ? "" : "s");
}

namespace manifest {

std::string Quote(const std::string& s) {
  constexpr size_t kShown = 80;
  if (s.size() <= kShown) return "'" + s + "'";
  // If a three-byte character starts at byte 79, cut moves back from 80 to 79 and the whole
  // character is left out.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return "'" + s.substr(0, cut) + "...' (" + std::to_string(s.size()) + " bytes)";
}

}  // namespace manifest
}  // namespace setupkit
