// The version block of a Windows program (its RT_VERSION resource, what
// Explorer shows as the file's details): read from the setup program and
// written anew with the publisher's product name, versions and company.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "package/Writer.h"

namespace setupkit {

// A block's contents. Strings are UTF-16, as the block holds them.
struct VersionBlock {
  // VS_FIXEDFILEINFO: the numbers a.b.c.d of the file's and the product's
  // version, and the flags, system and file type as they were.
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  uint8_t fixed[52] = {};  // the whole structure, kept for its other fields
  std::u16string table;    // the string table's language and code page, "080404B0"
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // in order
  Bytes translation;       // VarFileInfo's Translation value
};

// Reads a version block; false when it is not one.
bool ReadVersionBlock(const Bytes& block, VersionBlock& out);

// Writes a version block (its string table as `table`).
Bytes WriteVersionBlock(const VersionBlock& block);

// Sets a string of the table (replaced in place, else appended); an empty
// value removes it.
void SetVersionString(VersionBlock& block, const std::u16string& key, const std::u16string& value);

// "1.2.3" as the numbers of a version, the missing ones 0: true when the
// text is 1 to 4 numbers of 0 to 65535 joined by dots.
bool ParseVersionNumbers(const std::string& text, uint16_t out[4]);
// The leading numbers of a version text as a person writes it ("V2.1 beta"
// -> 2.1.0.0); false when it has none.
bool LeadingVersionNumbers(const std::string& text, uint16_t out[4]);

}  // namespace setupkit
