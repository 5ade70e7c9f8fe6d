// Binary input and output streams for packages and unpacked files.
//
// An input stream is failed once its open failed or a read came up short;
// from then on every read delivers nothing and leaves its destination as it
// was, so a damaged package can never feed stale bytes to the reader.
#pragma once

#include <cstdint>
#include <cstdio>

namespace setupkit {

class InputStream {
 public:
  virtual ~InputStream() = default;

  // Reads exactly n bytes or fails the stream; a failed stream reads nothing.
  bool Read(void* dst, uint32_t n);
  // Reads a little-endian uint32 into value; on failure value is unchanged.
  bool ReadU32(uint32_t& value);
  bool ReadI32(int32_t& value);
  // Absolute and relative seeks. Seeking past the end is allowed; the next
  // read then fails.
  bool Seek(int64_t pos);
  bool Skip(int64_t n);
  int64_t Tell() const { return pos_; }
  bool Failed() const { return failed_; }
  // Total size of the underlying data, or -1 when unknown.
  virtual int64_t Size() const = 0;
  // Fails the stream on purpose (for example after a read that was refused).
  void Fail() { failed_ = true; }

 protected:
  // Returns the number of bytes read at the current position (pos_).
  virtual uint32_t DoRead(void* dst, uint32_t n) = 0;
  virtual bool DoSeek(int64_t pos) = 0;

  int64_t pos_ = 0;
  bool failed_ = false;
};

// A stream over a byte range in memory (tests, fuzzing, the tools).
class MemoryInputStream final : public InputStream {
 public:
  MemoryInputStream(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  int64_t Size() const override { return static_cast<int64_t>(size_); }

 private:
  uint32_t DoRead(void* dst, uint32_t n) override;
  bool DoSeek(int64_t pos) override;
  const uint8_t* data_;
  uint64_t size_;
};

// A stream over a file opened for binary reading. It reads ahead in pieces
// of kReadAhead bytes: the package is read in small items with short hops
// forward (the loader steps over file contents, the extractor over file
// records), and reads and seeks inside the piece in hand cost no call to
// the system. Reads of a whole piece or more go straight to their
// destination.
class FileInputStream final : public InputStream {
 public:
  static constexpr uint32_t kReadAhead = 65536;

  FileInputStream() { failed_ = true; }
  explicit FileInputStream(const char* path) { Open(path); }
  ~FileInputStream() override;
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  // denyWriters: no one may open the file for writing while it is open
  // here (Windows; elsewhere the same as without). A path is UTF-8 on
  // Windows too (never the system's code page).
  bool Open(const char* path, bool denyWriters = false);
#if defined(_WIN32)
  bool Open(const wchar_t* path, bool denyWriters = false);
#endif
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  int64_t Size() const override { return size_; }

 private:
  uint32_t DoRead(void* dst, uint32_t n) override;
  bool DoSeek(int64_t pos) override;
  // Moves the file's own position to `at` when it is elsewhere.
  bool PlaceFile(int64_t at);
  std::FILE* file_ = nullptr;
  int64_t size_ = -1;
  int64_t fileAt_ = 0;           // the file's own position
  uint8_t* ahead_ = nullptr;     // kReadAhead bytes
  int64_t aheadStart_ = 0;       // file offset of ahead_[0]
  uint32_t aheadLength_ = 0;     // bytes of ahead_ that hold file content
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes n bytes; false when not all of them reached the output.
  virtual bool Write(const void* src, uint32_t n) = 0;
  // Bytes written so far through this stream.
  virtual int64_t Written() const = 0;
};

// An output file opened for binary writing, created or truncated.
class FileOutputStream final : public OutputStream {
 public:
  FileOutputStream() = default;
  explicit FileOutputStream(const char* path) { Open(path); }
  ~FileOutputStream() override { Close(); }
  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  // A path is UTF-8 on Windows too (never the system's code page).
  bool Open(const char* path);
  // Flushes and closes; false when anything written was lost.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  bool Write(const void* src, uint32_t n) override;
  int64_t Written() const override { return written_; }
  bool Failed() const { return failed_; }

 private:
  std::FILE* file_ = nullptr;
  int64_t written_ = 0;
  bool failed_ = false;
};

// Collects the output in a caller's buffer; refuses to write past its end.
class BufferOutputStream final : public OutputStream {
 public:
  BufferOutputStream(uint8_t* dst, uint64_t capacity) : dst_(dst), capacity_(capacity) {}
  bool Write(const void* src, uint32_t n) override;
  int64_t Written() const override { return static_cast<int64_t>(size_); }

 private:
  uint8_t* dst_;
  uint64_t capacity_;
  uint64_t size_ = 0;
};

// Counts bytes and drops them (used to test a stream without writing it).
class NullOutputStream final : public OutputStream {
 public:
  bool Write(const void*, uint32_t n) override {
    size_ += n;
    return true;
  }
  int64_t Written() const override { return size_; }

 private:
  int64_t size_ = 0;
};

// Little-endian helpers shared by readers and writers.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace setupkit
