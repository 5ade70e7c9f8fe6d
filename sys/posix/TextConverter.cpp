/*
 * Converts text between encodings through iconv, holding one conversion descriptor for the
 * object's lifetime. Append pushes the input through a fixed buffer into the output string, and
 * the two helpers wrap it for code page 936 and UTF-8.
 */
#include "sys/posix/TextConverter.h"

#include <errno.h>
#include <iconv.h>

namespace setupkit {

namespace {
const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
}

TextConverter::TextConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

TextConverter::~TextConverter() {
  if (static_cast<iconv_t>(cd_) != kNone) iconv_close(static_cast<iconv_t>(cd_));
}

bool TextConverter::ok() const { return static_cast<iconv_t>(cd_) != kNone; }

// Appends to out without clearing it; text converted before a failure stays there, and stoppedAt
// gets the input offset reached.
bool TextConverter::Append(const char* in, size_t n, std::string& out, size_t* stoppedAt) {
  if (stoppedAt) *stoppedAt = 0;
  if (!ok()) return false;
  const iconv_t cd = static_cast<iconv_t>(cd_);
  // Returns the descriptor to its initial state, so an earlier failed call cannot affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[1024];
  char* src = const_cast<char*>(in);
  size_t left = n;
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    // E2BIG only means that buf is full; the loop goes on with the remaining input.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      if (stoppedAt) *stoppedAt = static_cast<size_t>(src - in);
      return false;
    }
  }
  // With no input, iconv writes out whatever it still holds back.
  char* dst = buf;
  size_t room = sizeof buf;
  const bool flushed = iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<size_t>(-1);
  out.append(buf, static_cast<size_t>(dst - buf));
  if (!flushed && stoppedAt) *stoppedAt = n;
  return flushed;
}

bool Cp936ToUtf8(const std::string& cp936, std::string& out) {
  out.clear();
  TextConverter c("UTF-8", "CP936");
  return c.Append(cp936.data(), cp936.size(), out);
}

bool Utf8ToCp936(const std::string& utf8, std::string& out) {
  out.clear();
  TextConverter c("CP936", "UTF-8");
  return c.Append(utf8.data(), utf8.size(), out);
}

}  // namespace setupkit
