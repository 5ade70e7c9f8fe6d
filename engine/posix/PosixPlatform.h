// The POSIX backend of the installation engine, for the Linux extractor.
//
// The engine's paths (code page 936 byte strings under the installation
// directory, joined with backslashes) are mapped under one output folder:
// the installation directory itself becomes the folder, every component
// below it is converted to UTF-8 and opened relative to the folder without
// following links. Nothing is ever written outside the folder: a path that
// leaves it, a component that is a symbolic link (planted before or during
// the run), or a name that does not convert is refused.
//
// The special folders are not on this system: the desktop is "<Desktop>",
// the Programs folder "<Programs>" (names no Windows path can have), and
// shortcuts are recorded, not written, for the caller to show.
// Stored times become access and modification times; Linux file systems
// keep no settable creation time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Platform.h"
#include "sys/posix/TextConverter.h"

namespace setupkit {

class PosixPlatform : public InstallPlatform {
 public:
  static constexpr const char* kDesktopFolder = "<Desktop>";
  static constexpr const char* kProgramsFolder = "<Programs>";

  struct Shortcut {
    std::string link, target, workingDirectory, icon;  // code page 936 bytes
  };

  // installDir: the installation directory as the engine sees it (the
  // package's installDir); every path below it lands under outputDir.
  PosixPlatform(const char* installDir, const char* outputDir);
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // Creates the output folder (and its parents) when missing and opens it.
  // False with LastFailure() set when it cannot be used.
  bool Open();

  const std::vector<Shortcut>& shortcuts() const { return shortcuts_; }
  // Paths refused because they would leave the folder or pass a link.
  int32_t refusedCount() const { return refused_; }

  LeadByteTest LeadBytes() const override { return IsLeadByte936; }
  bool CreateDir(const char* path) override;
  OutputFile* CreateOutputFile(const char* path) override;
  bool SetFileTimes(const char* path, const StoredTime& created, const StoredTime& accessed,
                    const StoredTime& written) override;
  bool GetSpecialFolderPath(char* buffer, int csidl) override;
  int32_t CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath, bool* saved) override;
  bool CopyFileTo(const char* from, const char* to) override;
  PathKind Classify(const char* path) override;
  DirectorySearch* FindFiles(const char* dir) override;
  bool RemoveFile(const char* path) override;
  bool RemoveDir(const char* path) override;
  bool RemoveLink(const char* path) override;
  const char* LastFailure() const override { return failure_; }
  FailureKind LastFailureKind() const override { return failureKind_; }

  // Code page 936 to UTF-8 and back; false for bytes that do not convert.
  bool ToUtf8(const char* cp936, size_t n, std::string& out) const;
  bool FromUtf8(const char* utf8, std::string& out) const;

 private:
  enum class Where : uint8_t { kInside, kRoot, kAbove, kSpecial, kRefused };
  struct Mapped {
    Where where;
    std::vector<std::string> components;  // UTF-8, below the output folder
  };
  class File;
  class Search;

  Mapped Map(const char* path);
  // Opens the directory that holds the last component (the folder itself
  // for a single component); -1 with the failure noted. The descriptor is
  // owned by the platform's cache: do not close it.
  int OpenParent(const Mapped& m);
  // Opens the directory a path names (kRoot or kInside); caller closes.
  int OpenDirectory(const Mapped& m);
  bool Refused(const char* fmt, const char* arg);
  bool Errno(const char* what, int err);
  void ForgetCache();

  std::string installDir_;
  std::string outputDir_;
  int rootFd_ = -1;
  // The parent directory of the last path used: files of one group share it.
  std::vector<std::string> cachedParent_;
  int cachedFd_ = -1;
  // mutable: a conversion changes no state anyone sees.
  mutable TextConverter toUtf8_{"UTF-8", "CP936"};
  mutable TextConverter fromUtf8_{"CP936", "UTF-8"};
  File* file_;
  std::vector<Shortcut> shortcuts_;
  int32_t refused_ = 0;
  char failure_[320] = {};
  FailureKind failureKind_ = FailureKind::kNone;
};

}  // namespace setupkit
