/*
 * Carries out the engine's file operations on a POSIX system, confined to one output folder. Open
 * must succeed first, because later lookups start from the root descriptor it opens. Map turns a
 * code page 936 path into a verdict and a list of UTF-8 names. OpenParent then walks those names
 * from the root without following links and keeps the last parent open, and the operation acts on
 * the final name relative to that descriptor. Refused and Errno store the latest failure for the
 * caller to read. Output goes through a single reused File object, so only one output file is open
 * at a time.
 */
#include "engine/posix/PosixPlatform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <cstring>

#include "engine/Paths.h"
#include "rules/Times.h"

namespace setupkit {

namespace {

// O_NOFOLLOW makes opening a link fail instead of leading out of the folder. The error alone does
// not say that a link was the cause, so callers check with fstatat afterwards.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool Convert(TextConverter& converter, const char* in, size_t n, std::string& out) {
  out.clear();
  return converter.Append(in, n, out);
}

// The folder must end at a separator or at the end of the path: for a folder "X", both "X" and
// "X\a" match, but "XY" does not.
bool StartsWithFolder(const char* path, const char* folder) {
  const size_t n = std::strlen(folder);
  return std::strncmp(path, folder, n) == 0 && (path[n] == 0 || path[n] == '\\');
}

}  // namespace

// The output file: written straight to its descriptor in the decoder's
// block-sized pieces.
class PosixPlatform::File final : public OutputFile {
 public:
  explicit File(PosixPlatform& owner) : owner_(owner) {}
  // Takes ownership of fd and clears the state of the previous file. The previous descriptor must
  // already be closed, since it is overwritten here.
  void Attach(int fd) {
    fd_ = fd;
    written_ = 0;
    failed_ = false;
  }
  // Loops because write may take only part of the data: if 4096 of 65536 bytes go out, the next
  // round offers the remaining 61440. A call interrupted by a signal is repeated.
  bool Write(const void* src, uint32_t n) override {
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
      const ssize_t put = ::write(fd_, p, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        failed_ = true;
        // A write that takes nothing leaves no errno of its own, so it is reported as a full disk
        // rather than retried forever.
        owner_.Errno("write", put < 0 ? errno : ENOSPC);
        return false;
      }
      written_ += put;
      p += put;
      n -= static_cast<uint32_t>(put);
    }
    return true;
  }
  int64_t Written() const override { return written_; }
  // pwrite neither uses nor moves the file position, so several threads can fill separate ranges
  // of one file. These bytes are not added to written_, which counts Write alone.
  bool WriteAt(const void* src, uint32_t n, int64_t offset) override {
    const char* p = static_cast<const char*>(src);
    while (n > 0) {
      const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const int err = put < 0 ? errno : ENOSPC;
        std::lock_guard<std::mutex> lock(failing_);  // writers of other ranges may fail too
        failed_ = true;
        owner_.Errno("write", err);
        return false;
      }
      p += put;
      offset += put;
      n -= static_cast<uint32_t>(put);
    }
    return true;
  }
  // Returns whether the whole file succeeded, earlier writes included, so a failed write still
  // shows here. Calling it again is harmless and gives the same answer.
  bool Close() override {
    if (fd_ < 0) return !failed_;
    if (::close(fd_) != 0) {
      failed_ = true;
      owner_.Errno("close", errno);
    }
    // The descriptor is given up even when close failed, so it cannot be closed a second time
    // after its number has been reused.
    fd_ = -1;
    return !failed_;
  }

 private:
  PosixPlatform& owner_;
  int fd_ = -1;
  int64_t written_ = 0;
  bool failed_ = false;
  // Guards failed_ and the owner's failure text when several WriteAt calls fail together.
  std::mutex failing_;
};

// Lists one directory for the engine. It owns the DIR stream, and with it the descriptor given to
// fdopendir; the platform must outlive it because names are converted through owner_.
class PosixPlatform::Search final : public DirectorySearch {
 public:
  Search(PosixPlatform& owner, DIR* dir) : owner_(owner), dir_(dir) {}
  ~Search() override { closedir(dir_); }
  bool Next(DirEntry& entry) override {
    for (;;) {
      errno = 0;
      const dirent* d = readdir(dir_);
      if (!d) return false;
      // Names are handed to the engine in its code page; a name that has no
      // code page 936 form cannot be named by it and is passed over.
      std::string name;
      // The extra byte is the terminating zero; a name that would not fit whole is passed over
      // rather than cut, since a cut name would point at another file.
      if (!owner_.FromUtf8(d->d_name, name) || name.size() + 1 > sizeof entry.name) continue;
      std::memcpy(entry.name, name.c_str(), name.size() + 1);
      unsigned char type = d->d_type;
      // Some file systems leave the type out of the listing, so it is looked up. The lookup does
      // not follow links, so a link to a directory is reported as a link.
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirfd(dir_), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
      entry.isLink = type == DT_LNK;
      entry.isDirectory = type == DT_DIR;
      return true;
    }
  }

 private:
  PosixPlatform& owner_;
  DIR* dir_;
};

PosixPlatform::PosixPlatform(const char* installDir, const char* outputDir)
    : installDir_(installDir),
      outputDir_(outputDir),
      file_(new File(*this)) {}

// The cache goes before the root: ForgetCache compares against rootFd_ to avoid closing it, as the
// cached parent can be the root itself.
PosixPlatform::~PosixPlatform() {
  file_->Close();
  delete file_;
  ForgetCache();
  if (rootFd_ >= 0) ::close(rootFd_);
}

bool PosixPlatform::ToUtf8(const char* cp936, size_t n, std::string& out) const { return Convert(toUtf8_, cp936, n, out); }
bool PosixPlatform::FromUtf8(const char* utf8, std::string& out) const {
  return Convert(fromUtf8_, utf8, std::strlen(utf8), out);
}

// Checks the converters, creates the output folder with its missing parents and opens it as the
// root for later lookups.
bool PosixPlatform::Open() {
  if (!toUtf8_.ok() || !fromUtf8_.ok())
    return Errno("code page 936 conversion", EINVAL);
  // The folder and its parents come from the person running the tool: they
  // are created as asked, links included.
  std::string prefix;
  // Creates one level at each slash and the full path at the end: "/a/b" gives "/a", then "/a/b".
  // The leading slash is skipped. EEXIST is accepted, and the O_DIRECTORY open below catches a
  // plain file in place of the last level.
  for (size_t i = 0; i <= outputDir_.size(); ++i) {
    if (i == outputDir_.size() || (outputDir_[i] == '/' && i > 0)) {
      prefix.assign(outputDir_, 0, i);
      if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return Errno(prefix.c_str(), errno);
    }
  }
  rootFd_ = ::open(outputDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd_ < 0) return Errno(outputDir_.c_str(), errno);
  return true;
}

// Records a refusal by the folder rules, as opposed to a system error, and counts it. fmt must
// take exactly one string, which is why fixed messages start with "%s" and pass "". Returns false
// so that callers can return it directly.
bool PosixPlatform::Refused(const char* fmt, const char* arg) {
  char why[256];
  std::snprintf(why, sizeof why, fmt, arg);
  std::snprintf(failure_, sizeof failure_, "refused: %s", why);
  failureKind_ = FailureKind::kRefused;
  ++refused_;
  return false;
}

// Takes the error number as an argument so that callers can save errno before cleanup calls change
// it. Does not add to refused_.
bool PosixPlatform::Errno(const char* what, int err) {
  std::snprintf(failure_, sizeof failure_, "%s: %s", what, std::strerror(err));
  failureKind_ = FailureKind::kSystem;
  return false;
}

// The cached descriptor is closed unless it is the root, which stays open for the life of the
// object.
void PosixPlatform::ForgetCache() {
  if (cachedFd_ >= 0 && cachedFd_ != rootFd_) ::close(cachedFd_);
  cachedFd_ = -1;
  cachedParent_.clear();
}

// Decides where a path lies before anything touches the disk. With the installation directory
// "C:\App", "C:\App\bin\.\x.dll" gives kInside with {"bin", "x.dll"}, "C:\App" gives kRoot, "C:"
// gives kAbove, and "C:\Apple" is refused because the byte after the prefix is not a separator.
// Only kInside guarantees at least one component; a refusal has already been recorded on return.
PosixPlatform::Mapped PosixPlatform::Map(const char* path) {
  Mapped m{Where::kRefused, {}};
  if (StartsWithFolder(path, kDesktopFolder) || StartsWithFolder(path, kProgramsFolder)) {
    m.where = Where::kSpecial;
    return m;
  }
  const size_t base = installDir_.size();
  if (std::strncmp(path, installDir_.c_str(), base) != 0 || (path[base] != 0 && path[base] != '\\')) {
    // MakeDirectoryPath also names the levels above the installation
    // directory; they stand for the output folder's own parents.
    const size_t n = std::strlen(path);
    // Reading installDir_[n] is within bounds because n < base was tested first.
    if (n < base && std::strncmp(path, installDir_.c_str(), n) == 0 && installDir_[n] == '\\') {
      m.where = Where::kAbove;
      return m;
    }
    Refused("%soutside the installation directory", "");
    return m;
  }
  // Below the installation directory: components split at either separator
  // (the system takes both), double-byte characters kept whole, empty and
  // "." components dropped as the system does.
  PathComponents parts(path + base, IsLeadByte936);
  const char* comp;
  size_t n;
  while (parts.Next(&comp, &n)) {
    if (n == 0 || (n == 1 && comp[0] == '.')) continue;
    if (IsParentLike(comp, n)) {
      Refused("%sa '..' component leaves the installation directory", "");
      return m;
    }
    std::string utf8;
    if (!ToUtf8(comp, n, utf8)) {
      Refused("%sa name that is not code page 936 text", "");
      return m;
    }
    m.components.push_back(std::move(utf8));
  }
  m.where = m.components.empty() ? Where::kRoot : Where::kInside;
  return m;
}

// Needs at least one component, so callers check for kInside (or rule out kRoot) first. The result
// belongs to the cache: callers must not close it, and it stays valid only until another parent is
// opened or ForgetCache runs.
int PosixPlatform::OpenParent(const Mapped& m) {
  const size_t depth = m.components.size() - 1;
  // Files of one folder usually come in a row: after "bin/a", "bin/b" has the same parent {"bin"}
  // and needs no new walk.
  if (cachedFd_ >= 0 && cachedParent_.size() == depth &&
      std::equal(cachedParent_.begin(), cachedParent_.end(), m.components.begin()))
    return cachedFd_;
  ForgetCache();
  int fd = rootFd_;
  // Opens one level at a time, each relative to the one before, so that O_NOFOLLOW applies to
  // every level; in a single openat of the whole path it would cover only the last name.
  for (size_t k = 0; k < depth; ++k) {
    const char* name = m.components[k].c_str();
    const int next = ::openat(fd, name, kDirFlags);
    if (next < 0) {
      // Saved before fstatat, which may overwrite errno.
      const int err = errno;
      struct stat st;
      const bool link = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      if (fd != rootFd_) ::close(fd);
      std::string shown;
      for (size_t j = 0; j <= k; ++j) shown += (j ? "/" : "") + m.components[j];
      if (link) Refused("'%.100s' is a symbolic link; it is not followed", shown.c_str());
      else Errno(shown.c_str(), err);
      return -1;
    }
    if (fd != rootFd_) ::close(fd);
    fd = next;
  }
  cachedParent_.assign(m.components.begin(), m.components.begin() + static_cast<long>(depth));
  cachedFd_ = fd;
  return fd;
}

// The caller owns the returned descriptor, unlike that of OpenParent. The root is therefore
// duplicated, so that closing the result leaves rootFd_ open.
int PosixPlatform::OpenDirectory(const Mapped& m) {
  if (m.where == Where::kRoot) return ::dup(rootFd_);
  const int parent = OpenParent(m);
  if (parent < 0) return -1;
  const char* name = m.components.back().c_str();
  const int fd = ::openat(parent, name, kDirFlags);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      Refused("'%.100s' is a symbolic link; it is not followed", name);
    else
      Errno(name, err);
  }
  return fd;
}

bool PosixPlatform::CreateDir(const char* path) {
  const Mapped m = Map(path);
  switch (m.where) {
    case Where::kRoot:
    case Where::kAbove:
    case Where::kSpecial:
      return true;  // the folder exists; special folders are not on this system
    case Where::kRefused:
      return false;
    case Where::kInside:
      break;
  }
  const int parent = OpenParent(m);
  if (parent < 0) return false;
  const char* leaf = m.components.back().c_str();
  // Creates first and looks only on failure. An existing directory counts as success, a link is
  // refused, and a plain file in the way is reported as EEXIST.
  if (::mkdirat(parent, leaf, 0777) == 0) return true;
  const int err = errno;
  struct stat st;
  if (err == EEXIST && fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (S_ISLNK(st.st_mode)) return Refused("'%.100s' is a symbolic link; it is not followed", leaf);
  }
  return Errno(leaf, err);
}

OutputFile* PosixPlatform::CreateOutputFile(const char* path) {
  // The File object is shared, so a pointer returned earlier now stands for the new file; the old
  // descriptor must be closed before Attach replaces it.
  file_->Close();
  const Mapped m = Map(path);
  if (m.where == Where::kSpecial) {
    Errno("special folder", ENOTSUP);
    return nullptr;
  }
  if (m.where != Where::kInside) {
    // For kRefused, Map has already stored its reason and counted it; refusing again would count
    // the path twice.
    if (m.where != Where::kRefused) Refused("%snames no file inside the output folder", "");
    return nullptr;
  }
  const int parent = OpenParent(m);
  if (parent < 0) return nullptr;
  const char* leaf = m.components.back().c_str();
  // Made new where nothing is: one call in the common case. O_EXCL fails
  // on anything in the way, a symbolic link included.
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent, leaf, kCreate, 0666);
  if (fd < 0 && errno == EEXIST) {
    // An existing file is replaced, not truncated: a hard link to a file
    // elsewhere must not carry the new content out of the folder. A
    // symbolic link is never written through.
    struct stat st;
    if (fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        Refused("'%.100s' is a symbolic link; it is not written through", leaf);
        return nullptr;
      }
      if (S_ISDIR(st.st_mode)) {
        Errno(leaf, EISDIR);
        return nullptr;
      }
      if (::unlinkat(parent, leaf, 0) != 0) {
        Errno(leaf, errno);
        return nullptr;
      }
    }
    // Still exclusive: if something new appeared under the name after the unlink, this fails
    // instead of writing into it.
    fd = ::openat(parent, leaf, kCreate, 0666);
  }
  if (fd < 0) {
    Errno(leaf, errno);
    return nullptr;
  }
  file_->Attach(fd);
  return file_;
}

// The first time is ignored because utimensat sets only the access and modification times, in that
// order.
bool PosixPlatform::SetFileTimes(const char* path, const StoredTime&, const StoredTime& accessed,
                                 const StoredTime& written) {
  const Mapped m = Map(path);
  if (m.where != Where::kInside) return false;
  const int parent = OpenParent(m);
  if (parent < 0) return false;
  timespec times[2];
  const StoredTime* stored[2] = {&accessed, &written};
  for (int k = 0; k < 2; ++k) {
    int64_t s = 0;
    int32_t ns = 0;
    // For example, 1970-01-02 00:00:00.250 gives 86400 seconds and 250000000 nanoseconds.
    if (StoredTimeToUnix(*stored[k], &s, &ns)) {
      times[k].tv_sec = static_cast<time_t>(s);
      times[k].tv_nsec = ns;
    } else {
      times[k].tv_sec = 0;
      times[k].tv_nsec = UTIME_OMIT;  // a time the system does not accept stays as it is
    }
  }
  if (::utimensat(parent, m.components.back().c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return Errno(m.components.back().c_str(), errno);
  return true;
}

// Returns a marker folder rather than a real one. Map recognizes paths below it as kSpecial, so
// CreateDir accepts them without creating anything and CreateOutputFile reports ENOTSUP.
bool PosixPlatform::GetSpecialFolderPath(char* buffer, int csidl) {
  const char* folder = csidl == CSIDL_DESKTOP_CODE    ? kDesktopFolder
                       : csidl == CSIDL_PROGRAMS_CODE ? kProgramsFolder
                                                      : nullptr;
  if (!folder) return Errno("special folder", ENOENT);  // no other folder is asked for
  return CopyPath(buffer, kPathCapacity, folder);
}

// Writes nothing to disk: the shortcut is only added to shortcuts_, so this reports success each
// time. saved may be null.
int32_t PosixPlatform::CreateShortcut(const char* linkPath, const char* targetPath, const char* iconPath,
                                      bool* saved) {
  Shortcut s;
  s.link = linkPath;
  s.target = targetPath;
  char dir[kPathCapacity];
  if (ShortcutWorkingDirectory(dir, sizeof dir, targetPath, IsLeadByte936)) s.workingDirectory = dir;
  s.icon = iconPath;
  shortcuts_.push_back(std::move(s));
  if (saved) *saved = true;
  return 1;
}

// Opens the source before creating the target, because CreateOutputFile may replace the cached
// parent that srcParent refers to. The open descriptor also keeps the old content readable if
// creating the target unlinks that same file.
bool PosixPlatform::CopyFileTo(const char* from, const char* to) {
  file_->Close();
  const Mapped src = Map(from);
  if (src.where == Where::kRefused) return false;
  if (src.where != Where::kInside) return Errno("copy source", EISDIR);
  const int srcParent = OpenParent(src);
  if (srcParent < 0) return false;
  const int in = ::openat(srcParent, src.components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    if (errno == ELOOP) return Refused("'%.100s' is a symbolic link; it is not followed", src.components.back().c_str());
    return Errno(src.components.back().c_str(), errno);
  }
  struct stat st;
  // A directory can be opened for reading too, so the type is checked before the target is
  // touched. st is kept for the time stamp at the end.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return Errno(src.components.back().c_str(), EINVAL);
  }
  OutputFile* out = CreateOutputFile(to);
  if (!out) {
    ::close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = Errno("read", errno);
    if (got <= 0) break;
    if (!out->Write(buf, static_cast<uint32_t>(got))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // Closed even after a failed copy, and checked because some write errors surface only at close.
  if (!out->Close()) ok = false;
  if (!ok) return false;
  // A copy keeps the last-write time of its source.
  const Mapped dst = Map(to);
  // CreateOutputFile may have moved the cache, so the parent is asked for again; srcParent must
  // not be used here.
  const int dstParent = OpenParent(dst);
  if (dstParent < 0) return false;
  // Set after the close, so that no later write changes it. The access time is left alone, and a
  // failure to set the time does not fail the copy.
  timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ::utimensat(dstParent, dst.components.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
  return true;
}

// Reports anything it cannot reach, refused paths included, as missing. kFile covers whatever is
// neither a link nor a directory.
PathKind PosixPlatform::Classify(const char* path) {
  const Mapped m = Map(path);
  if (m.where == Where::kRoot) return PathKind::kDirectory;
  if (m.where != Where::kInside) return PathKind::kMissing;
  const int parent = OpenParent(m);
  if (parent < 0) return PathKind::kMissing;
  struct stat st;
  if (fstatat(parent, m.components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PathKind::kMissing;
  if (S_ISLNK(st.st_mode)) return PathKind::kLink;
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
}

// The caller owns the search returned; null means the directory could not be listed. Once
// fdopendir succeeds, the descriptor belongs to the stream and closedir releases it.
DirectorySearch* PosixPlatform::FindFiles(const char* dir) {
  const Mapped m = Map(dir);
  if (m.where != Where::kInside && m.where != Where::kRoot) return nullptr;
  const int fd = OpenDirectory(m);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return nullptr;
  }
  return new Search(*this, d);
}

bool PosixPlatform::RemoveFile(const char* path) {
  const Mapped m = Map(path);
  if (m.where != Where::kInside) return false;
  const int parent = OpenParent(m);
  if (parent < 0) return false;
  // Without AT_REMOVEDIR this does not remove directories, and for a link it removes the link, not
  // its target.
  if (::unlinkat(parent, m.components.back().c_str(), 0) != 0) return Errno(m.components.back().c_str(), errno);
  return true;
}

bool PosixPlatform::RemoveDir(const char* path) {
  // The output folder itself stays: it belongs to the person running the tool.
  const Mapped m = Map(path);
  if (m.where != Where::kInside) return false;
  const int parent = OpenParent(m);
  if (parent < 0) return false;
  // Removes only an empty directory, so its contents must be deleted first.
  const bool ok = ::unlinkat(parent, m.components.back().c_str(), AT_REMOVEDIR) == 0;
  // Saved because the close in ForgetCache may change errno.
  const int err = errno;
  ForgetCache();  // the cached directory may be the one just removed
  return ok || Errno(m.components.back().c_str(), err);
}

// The link goes through RemoveFile, which acts on the name itself. The cache is dropped so that
// the next lookup walks the folders afresh.
bool PosixPlatform::RemoveLink(const char* path) {
  const bool ok = RemoveFile(path);
  ForgetCache();
  return ok;
}

}  // namespace setupkit
