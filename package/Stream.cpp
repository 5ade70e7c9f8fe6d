#include "package/Stream.h"

#include <cstring>
#include <new>

#if defined(_WIN32)
#include <share.h>
#endif

namespace setupkit {

namespace {

bool SeekFile(std::FILE* f, int64_t pos, int whence) {
#if defined(_WIN32)
  return fseeko64(f, pos, whence) == 0;
#else
  return fseeko(f, static_cast<off_t>(pos), whence) == 0;
#endif
}

int64_t TellFile(std::FILE* f) {
#if defined(_WIN32)
  return ftello64(f);
#else
  return static_cast<int64_t>(ftello(f));
#endif
}

#if defined(_WIN32)
// A UTF-8 path as UTF-16 for the C library's wide calls; false when it is no
// UTF-8 or too long. By hand: this library has no platform headers.
constexpr unsigned kWidePathChars = 1024;
bool WidePath(const char* utf8, wchar_t* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
  unsigned n = 0;
  while (*p) {
    uint32_t c = *p++;
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) return false;
    c &= more == 0 ? 0x7F : 0x3F >> more;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      c = (c << 6) | (*p & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (n + (c >= 0x10000 ? 2 : 1) >= kWidePathChars) return false;
    if (c >= 0x10000) {
      out[n++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<wchar_t>(c);
    }
  }
  out[n] = 0;
  return true;
}
#endif

}  // namespace

bool InputStream::Read(void* dst, uint32_t n) {
  if (failed_) return false;
  if (n == 0) return true;
  uint32_t got = DoRead(dst, n);
  pos_ += got;
  if (got != n) {
    failed_ = true;
    return false;
  }
  return true;
}

bool InputStream::ReadU32(uint32_t& value) {
  uint8_t b[4];
  if (!Read(b, 4)) return false;
  value = LoadU32(b);
  return true;
}

bool InputStream::ReadI32(int32_t& value) {
  uint32_t v;
  if (!ReadU32(v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool InputStream::Seek(int64_t pos) {
  if (failed_) return false;
  if (pos < 0 || !DoSeek(pos)) {
    failed_ = true;
    return false;
  }
  pos_ = pos;
  return true;
}

bool InputStream::Skip(int64_t n) { return Seek(pos_ + n); }

uint32_t MemoryInputStream::DoRead(void* dst, uint32_t n) {
  uint64_t pos = static_cast<uint64_t>(pos_);
  if (pos >= size_) return 0;
  uint64_t avail = size_ - pos;
  uint32_t take = avail < n ? static_cast<uint32_t>(avail) : n;
  std::memcpy(dst, data_ + pos, take);
  return take;
}

bool MemoryInputStream::DoSeek(int64_t) { return true; }

FileInputStream::~FileInputStream() {
  Close();
  delete[] ahead_;
}

#if defined(_WIN32)
bool FileInputStream::Open(const char* path, bool denyWriters) {
  wchar_t wide[kWidePathChars];
  if (path && WidePath(path, wide)) return Open(wide, denyWriters);
  Close();
  failed_ = true;
  return false;
}

bool FileInputStream::Open(const wchar_t* path, bool denyWriters) {
#else
bool FileInputStream::Open(const char* path, bool denyWriters) {
#endif
  Close();
  failed_ = true;
  pos_ = 0;
  size_ = -1;
  fileAt_ = 0;
  aheadLength_ = 0;
  if (!path) return false;
  if (!ahead_) ahead_ = new (std::nothrow) uint8_t[kReadAhead];
  if (!ahead_) return false;
#if defined(_WIN32)
  file_ = denyWriters ? _wfsopen(path, L"rb", _SH_DENYWR) : _wfopen(path, L"rb");
#else
  (void)denyWriters;
  file_ = std::fopen(path, "rb");
#endif
  if (!file_) return false;
  // The read-ahead is ours; a second buffer in the C library would only copy.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  if (SeekFile(file_, 0, SEEK_END)) size_ = TellFile(file_);
  if (!SeekFile(file_, 0, SEEK_SET)) {
    Close();
    return false;
  }
  failed_ = false;
  return true;
}

void FileInputStream::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  aheadLength_ = 0;
}

bool FileInputStream::PlaceFile(int64_t at) {
  if (fileAt_ == at) return true;
  if (!SeekFile(file_, at, SEEK_SET)) return false;
  fileAt_ = at;
  return true;
}

uint32_t FileInputStream::DoRead(void* dst, uint32_t n) {
  if (!file_) return 0;
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint32_t done = 0;
  int64_t at = pos_;
  while (done < n) {
    if (at >= aheadStart_ && at < aheadStart_ + aheadLength_) {
      const uint32_t in = static_cast<uint32_t>(aheadStart_ + aheadLength_ - at);
      const uint32_t take = n - done < in ? n - done : in;
      std::memcpy(out + done, ahead_ + (at - aheadStart_), take);
      done += take;
      at += take;
      continue;
    }
    if (!PlaceFile(at)) break;
    if (n - done >= kReadAhead) {
      const size_t got = std::fread(out + done, 1, n - done, file_);
      fileAt_ += static_cast<int64_t>(got);
      done += static_cast<uint32_t>(got);
      break;
    }
    const size_t got = std::fread(ahead_, 1, kReadAhead, file_);
    fileAt_ += static_cast<int64_t>(got);
    aheadStart_ = at;
    aheadLength_ = static_cast<uint32_t>(got);
    if (got == 0) break;
  }
  return done;
}

// The file itself is moved only when a read needs bytes outside the piece
// in hand.
bool FileInputStream::DoSeek(int64_t) { return file_ != nullptr; }

bool FileOutputStream::Open(const char* path) {
  Close();
  written_ = 0;
  failed_ = false;
#if defined(_WIN32)
  wchar_t wide[kWidePathChars];
  file_ = path && WidePath(path, wide) ? _wfopen(wide, L"wb") : nullptr;
#else
  file_ = path ? std::fopen(path, "wb") : nullptr;
#endif
  if (!file_) failed_ = true;
  return file_ != nullptr;
}

bool FileOutputStream::Close() {
  if (!file_) return !failed_;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

bool FileOutputStream::Write(const void* src, uint32_t n) {
  if (!file_) {
    failed_ = true;
    return false;
  }
  size_t put = std::fwrite(src, 1, n, file_);
  written_ += static_cast<int64_t>(put);
  if (put != n) {
    failed_ = true;
    return false;
  }
  return true;
}

bool BufferOutputStream::Write(const void* src, uint32_t n) {
  if (n > capacity_ - size_) return false;
  std::memcpy(dst_ + size_, src, n);
  size_ += n;
  return true;
}

}  // namespace setupkit
