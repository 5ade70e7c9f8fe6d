// An install record's text read into (tag, path) pairs, in order: what the
// record tests compare against.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rules/RecordFormat.h"

namespace setupkit {

using RecordEntries = std::vector<std::pair<char, std::string>>;

inline RecordStatus ParseRecordEntries(const std::string& text, RecordEntries* out) {
  out->clear();
  return ParseInstallRecord(
      reinterpret_cast<const uint8_t*>(text.data()), text.size(),
      [](void* c, RecordTag tag, const char* p, size_t n) {
        static_cast<RecordEntries*>(c)->push_back({static_cast<char>(tag), std::string(p, n)});
      },
      out);
}

}  // namespace setupkit
