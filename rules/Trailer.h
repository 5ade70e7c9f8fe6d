// The trailer that an installation appends to the uninstaller "卸载.exe":
// which product it removes, and the links and program group the installation
// made outside the installation directory.
//
// Layout (integers 32-bit little-endian, strings counted without terminator):
// product name, version, link count, link-count link paths (one per
// shortcut entry, empty for a skipped one; after them, an upgrade's links
// that the installation it replaced made and this package no longer makes),
// program-group folder. It starts right after the
// uninstaller's program image and ends exactly at the end of the file.
//
// Pure code with no platform headers, so it is tested natively.
#pragma once

#include <cstdint>

namespace setupkit {

class OutputStream;

// Each string is kept in a 256-byte field: at most 255 bytes and a zero.
constexpr uint32_t kTrailerField = 256;
// An installation makes at most one link per shortcut-table entry; the
// slots a package leaves free may name the links an upgrade took over.
constexpr int32_t kTrailerMaxLinks = 8;

// The trailer as the uninstaller keeps it after reading: every string in a
// fixed field. (UninstallTrailer below is what an installation writes.)
struct TrailerFields {
  char productName[kTrailerField];
  char version[kTrailerField];
  int32_t linkCount;  // slots in links; an empty slot is a skipped shortcut
  char links[kTrailerMaxLinks][kTrailerField];
  char programGroup[kTrailerField];
};

enum class TrailerStatus {
  kOk,
  kNotExecutable,  // the file does not start with a PE image
  kMissing,        // nothing follows the program image
  kTruncated,      // the file ends inside a field
  kBadString,      // a string of 256 bytes or more, or one holding a zero byte
  kBadLinkCount,   // more links than an installation can make
  kExtraBytes,     // bytes left after the program-group folder
};

// Reads a trailer that fills data[0, size) exactly. On any status but kOk the
// record is left cleared, so nothing half-read can be acted upon.
TrailerStatus ParseUninstallTrailer(const uint8_t* data, uint64_t size, TrailerFields& out);

// Where the trailer starts in a whole uninstaller file: after the sections
// as the PE headers describe them, and after a certificate table placed
// behind them. Returns false when the file is not a PE image or is shorter
// than its image.
bool FindTrailerStart(const uint8_t* file, uint64_t size, uint64_t& start);

// FindTrailerStart, then ParseUninstallTrailer on the rest of the file.
TrailerStatus ReadUninstallTrailer(const uint8_t* file, uint64_t size, TrailerFields& out);

// Whether the installation being upgraded made the link at `link` (code page
// 936, spelled as an installation spells it): its install record (record,
// recordSize) has an L line for it, and its uninstaller's trailer agrees as
// that uninstaller would: it names the link, or the link lies right in its
// program group and that group is not `programs` (the Programs folder, which
// holds other programs' links). A link of that name that anything else put
// there (the user, another program, a line added to the record) is not the
// installation's. Paths are compared byte for byte: a different spelling
// keeps the link.
bool EarlierInstallationMadeLink(const uint8_t* record, uint64_t recordSize, const TrailerFields& trailer,
                                 const char* link, const char* programs);

// A CountedString: the byte length as uint32 little-endian, then the bytes.
void WriteCountedString(const char* s, OutputStream& out);

// The trailer as an installation writes it (the layout above): the link
// count as stored, one link path per entry (empty for a skipped entry).
struct UninstallTrailer {
  const char* productName = "";
  const char* version = "";
  int32_t linkCount = 0;
  const char* const* linkPaths = nullptr;  // linkCount strings
  const char* programGroup = "";

  void Write(OutputStream& out) const;
  uint32_t Size() const;
};

}  // namespace setupkit
