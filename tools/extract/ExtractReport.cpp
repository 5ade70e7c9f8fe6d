/*
 * Words an extraction's failures and totals for the terminal and turns its tally into the exit
 * code. Platform messages pass through Printable before they reach PlatformFailure, which files
 * each as refused or failed. Once the work is done, PrintExtracted writes the count to stdout, and
 * FinishWithExitCode writes any failures to stderr.
 */
#include "tools/extract/ExtractReport.h"

#include <cinttypes>
#include <cstdio>

#include "engine/Platform.h"
#include "tools/Commands.h"

namespace setupkit::cli {

std::string Printable(const char* utf8) {
  std::string out;
  for (const char* p = utf8; *p; ++p) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass the
    // test below 0x20 without this cast; as unsigned they are copied unchanged. A newline becomes
    // the four characters \x0A.
    const uint8_t b = static_cast<uint8_t>(*p);
    if (b < 0x20 || b == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += *p;
    }
  }
  return out;
}

void Reporter::PlatformFailure(const std::string& where, const std::string& why, bool refused,
                               const std::string& failedAs) {
  // Callers set `refused` when the platform's refusedCount rose during the call, so the message
  // text does not decide the kind.
  if (refused)
    Refused(where, why.compare(0, 9, "refused: ") == 0 ? why.substr(9) : why);
  else
    Failed(where, failedAs + why);
}

void PrintExtracted(const Tally& tally, const std::string& dir, bool withUninstaller) {
  std::printf("%" PRId64 " file%s extracted into %s%s\n", tally.written, tally.written == 1 ? "" : "s", dir.c_str(),
              withUninstaller ? ", with the uninstaller" : "");
}

// The exit code of an extraction, by the kind of failure that decides it
// (a refusal over damage over the rest): what the package is to blame for
// is bad input, the rest a failure on this system.
static int ExitFor(const Tally& tally) {
  // One refusal beside five damaged files still gives kRefused.
  const FailureKind worst = tally.refused > 0   ? FailureKind::kRefused
                            : tally.damaged > 0 ? FailureKind::kDamaged
                            : tally.other > 0   ? FailureKind::kSystem
                                                : FailureKind::kNone;
  static const struct {
    FailureKind kind;
    int code;
  } kExits[] = {
      {FailureKind::kNone, kExitOk},
      {FailureKind::kRefused, kExitBadInput},
      {FailureKind::kDamaged, kExitBadInput},
      {FailureKind::kSystem, kExitFailure},
  };
  for (const auto& e : kExits)
    if (e.kind == worst) return e.code;
  // Each kind chosen above has a row, so this serves only a kind added without one.
  return kExitFailure;
}

int FinishWithExitCode(const Tally& tally) {
  const int64_t failures = tally.failures();
  if (failures == 0) return kExitOk;
  std::fprintf(stderr, "setupkit: %" PRId64 " failure%s (%" PRId64 " refused, %" PRId64 " damaged, %" PRId64
                       " other)\n",
               failures, failures == 1 ? "" : "s", tally.refused, tally.damaged, tally.other);
  return ExitFor(tally);
}

}  // namespace setupkit::cli
