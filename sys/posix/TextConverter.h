// Text between code page 936 and UTF-8 on Linux (the packer, the extractor,
// the POSIX engine backend, the test and benchmark package builders), over
// the C library's iconv.
#pragma once

#include <cstddef>
#include <string>

namespace setupkit {

class TextConverter {
 public:
  // Names as iconv takes them: "UTF-8", "CP936".
  TextConverter(const char* to, const char* from);
  ~TextConverter();
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // False when the system has no such conversion.
  bool ok() const;

  // Appends in[0, n) converted to out. False at the first bytes that are no
  // character of the source (or one the target cannot hold, or one cut off
  // at the end): what came before is appended, and *stoppedAt, when given,
  // is their offset in `in`. Each call starts afresh.
  bool Append(const char* in, size_t n, std::string& out, size_t* stoppedAt = nullptr);

 private:
  void* cd_;
};

// Whole texts, through a converter of their own: false (out holding what
// came before) when something cannot be converted.
bool Cp936ToUtf8(const std::string& cp936, std::string& out);
bool Utf8ToCp936(const std::string& utf8, std::string& out);

}  // namespace setupkit
