// The services an installation needs from the system it runs on. The engine
// builds every path itself (byte strings in the package's code page, joined
// with one backslash) and hands them to the platform whole; a backend maps
// them to its own file system and shell.
//
// Backends: win32/Win32Platform (the setup program and the test driver),
// posix/PosixPlatform (the Linux extractor), and the recording fakes of the
// engine tests.
//
// Method names avoid the Windows API's own names (CreateDirectory, CopyFile,
// DeleteFile, RemoveDirectory are macros in <windows.h>).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/Format.h"
#include "engine/Paths.h"
#include "package/Stream.h"
#include "rules/RecordFormat.h"

namespace setupkit {

// What kind of failure a failed step was. The exit codes of the programs
// are chosen from it (each program has one table for that); the words of a
// message are for people only.
enum class FailureKind : uint8_t {
  kNone,     // nothing failed
  kSystem,   // the system could not do it: rights, space, a missing source
  kRefused,  // a name or path the package may not use, or a link in its way
  kDamaged,  // packed data damaged or cut short
};

// Special-folder codes, as the shell numbers them.
constexpr int CSIDL_DESKTOP_CODE = 0;
constexpr int CSIDL_PROGRAMS_CODE = 2;

// One entry of a directory search.
struct DirEntry {
  char name[260];
  bool isDirectory;
  // A directory link, junction or symbolic link: removed itself, never
  // entered (its target may lie anywhere).
  bool isLink;
};

// An open directory search (FindFirstFile / FindNextFile / FindClose).
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;
  // Fills the next entry ("." and ".." included, as the system yields them);
  // false when there is none left.
  virtual bool Next(DirEntry& entry) = 0;
};

// What a path names right now, without following a link at its end.
enum class PathKind : uint8_t { kMissing, kFile, kDirectory, kLink };

// The output file that receives one unpacked file; at most one is open.
class OutputFile : public OutputStream {
 public:
  // Flushes and closes; false when written data did not reach the disk.
  virtual bool Close() = 0;
  // Writes n bytes at an absolute offset of the file, leaving the position
  // of Write alone; several threads may call it at once for different
  // ranges. False when the platform offers no positioned writes or the
  // write failed.
  virtual bool WriteAt(const void* src, uint32_t n, int64_t offset) {
    (void)src, (void)n, (void)offset;
    return false;
  }
};

class InstallPlatform {
 public:
  virtual ~InstallPlatform() = default;

  // The path code page's lead-byte test: the byte after a lead byte belongs
  // to the same character and is never a separator.
  virtual LeadByteTest LeadBytes() const = 0;

  // Called once before the installation directory is made: the levels of dir
  // that exist must be where the path says (no link, junction or mount point
  // on the way), and every later write and delete stays below it. False, with
  // LastFailure, when it may not be used; platforms that write where they are
  // told (the extractor) accept any.
  virtual bool HoldInstallDir(const char* /*dir*/) { return true; }

  // CreateDirectoryA: one directory, default security. False when it does
  // not exist afterwards for a reason other than "already there".
  virtual bool CreateDir(const char* path) = 0;

  // Opens path for writing in binary mode, created or truncated. nullptr when
  // it cannot be opened. The file stays owned by the platform; the caller
  // ends it with Close() before opening the next one.
  virtual OutputFile* CreateOutputFile(const char* path) = 0;

  // Sets the three stored times on a closed file (SystemTimeToFileTime, then
  // SetFileTime). A time the system cannot represent is left as it was.
  // False when the file could not be opened or the times not set.
  virtual bool SetFileTimes(const char* path, const StoredTime& created, const StoredTime& accessed,
                            const StoredTime& written) = 0;

  // Writes the special folder's path (no trailing backslash) into buffer,
  // which holds kPathField bytes. False, buffer untouched, when the folder is
  // unknown or its path would not fit.
  virtual bool GetSpecialFolderPath(char* buffer, int csidl) = 0;
  // Why a program-group folder (a whole path below the Programs folder) may
  // not be made on this system: one the uninstaller would never remove, such
  // as the Startup folder (links there would run at every logon and stay).
  // Null when it may; the default knows no such folders.
  virtual const char* ProgramGroupRefusal(const char* /*folder*/) { return nullptr; }

  // Writes one shell link. Returns 1 when the link object could be made
  // (whatever happened afterwards) and 0 when not; *saved tells whether the
  // link file was written.
  virtual int32_t CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath,
                                 bool* saved) = 0;

  // CopyFileA with fail-if-exists FALSE: replaces an existing destination.
  virtual bool CopyFileTo(const char* from, const char* to) = 0;

  virtual PathKind Classify(const char* path) = 0;
  // Starts a search of the entries of directory `dir`; nullptr when it is no
  // directory or cannot be read. The caller deletes the search.
  virtual DirectorySearch* FindFiles(const char* dir) = 0;
  virtual bool RemoveFile(const char* path) = 0;
  virtual bool RemoveDir(const char* path) = 0;
  // Removes a link itself (to a directory or a file), never its target.
  virtual bool RemoveLink(const char* path) = 0;

  // Appends data to the file at path (created when missing) and closes it
  // again, so the data is on disk at once. The install record uses it;
  // platforms that keep no record (the extractor) do nothing.
  virtual bool AppendToFile(const char* /*path*/, const void* /*data*/, uint32_t /*size*/) { return false; }
  // True when the installation keeps an install record on this platform.
  virtual bool KeepsInstallRecord() const { return false; }
  // The whole file at path below the installation directory (read as it
  // stands, never through a link), at most `limit` bytes; the caller
  // deletes the block (delete[]). nullptr when it is missing, larger, or
  // cannot be read. For what an earlier installation into the folder left (its
  // record, its uninstaller); platforms that keep no record read nothing.
  virtual uint8_t* ReadWhole(const char* /*path*/, uint32_t /*limit*/, uint32_t* /*size*/) { return nullptr; }

  // Lists the installation in installDir among the system's installed
  // programs; called once its uninstaller is there. entry receives the
  // entry's name (capacity bytes), *made whether the entry now exists (it
  // goes on the install record then, also when incomplete). Null when done,
  // else the reason. Systems without such a list (the extractor's) have
  // nothing to do.
  virtual const char* RegisterProduct(const SetupPackage& /*pkg*/, const char* /*installDir*/, char* entry,
                                      size_t /*capacity*/, bool* made) {
    entry[0] = 0;
    *made = false;
    return nullptr;
  }

  // Sets key=value in section of the settings (INI) file at path, keeping
  // whatever else it holds; the file is made when missing. False when it
  // could not be written (the extractor writes no settings).
  virtual bool WriteProfileValue(const char* /*path*/, const char* /*section*/, const char* /*key*/,
                                 const char* /*value*/) {
    return false;
  }

  // Whether the settings (INI) file at path has a section of that name
  // (compared as the system compares them). False when it has none or
  // cannot be read.
  virtual bool ProfileSectionExists(const char* /*path*/, const char* /*section*/) { return false; }

  // Tells the install record of something the installation found and left
  // as it was (a link of a package's name) or of the folder its links went
  // into; platforms that keep no record let it pass.
  virtual void NoteOnRecord(RecordTag /*tag*/, const char* /*path*/) {}
  // Memory for a run's large work areas (a solid package's dictionary),
  // taken when the run starts and given back when it ends; nullptr when
  // there is not that much.
  virtual void* AllocateWork(size_t size) { return std::malloc(size); }
  virtual void ReleaseWork(void* block, size_t /*size*/) { std::free(block); }

  // Threads for a run (a solid stream decoded ahead of the writes, up to
  // kMaxWorkers at once), each with kWorkerSignals counting signals to hand
  // buffers over by. StartWorker makes the signals, starting at initial[0],
  // [1] and [2], then runs fn(context, worker) on the thread; nullptr when
  // there is no such thread, and the run does the work itself. StopWorker
  // waits for fn to return and gives everything back.
  static constexpr int kMaxWorkers = 2;
  static constexpr int kWorkerSignals = 3;
  class Worker {
   public:
    virtual void Post(int signal) = 0;  // signal 0, 1 or 2 up by one
    virtual void Wait(int signal) = 0;  // until it is above 0, then down by one
   protected:
    ~Worker() = default;
  };
  using WorkerMain = void (*)(void* context, Worker* worker);
  virtual Worker* StartWorker(WorkerMain /*fn*/, void* /*context*/, const int32_t /*initial*/[kWorkerSignals]) {
    return nullptr;
  }
  virtual void StopWorker(Worker* /*worker*/) {}

  // A short reason for the last failed call, for the install report.
  virtual const char* LastFailure() const = 0;
  // The kind of the last failed call: the system's, unless the platform
  // itself refused the path.
  virtual FailureKind LastFailureKind() const { return FailureKind::kSystem; }
};

}  // namespace setupkit
