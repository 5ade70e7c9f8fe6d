// The source folder: its files in sorted order with their times, and the
// contents of every file the package installs, read before any packing.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "tools/pack/ManifestReader.h"

namespace setupkit {
namespace manifest {

namespace {

bool Excluded(const std::vector<std::string>& patterns, const std::string& relative, const std::string& name) {
  for (const std::string& p : patterns) {
    if (p.find('/') != std::string::npos) {
      if (fnmatch(p.c_str(), relative.c_str(), FNM_PATHNAME) == 0) return true;
    } else if (fnmatch(p.c_str(), name.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ManifestReader::TimesOf(const fs::path& p, FileTimes& times, std::string& why) const {
  struct statx sx {};
  if (statx(AT_FDCWD, p.c_str(), 0, STATX_MTIME | STATX_BTIME | STATX_SIZE, &sx) != 0) {
    why = std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  const auto at = [](const struct statx_timestamp& ts, StoredTime& out) {
    return UnixToStoredTime(ts.tv_sec, ts.tv_nsec / 1000000, &out);
  };
  // The access time is not used: reading the file for this build changes
  // it, so two builds of the same files would differ. The last-write time
  // stands in for it, and for the creation time where the file system does
  // not record one.
  times.size = static_cast<int64_t>(sx.stx_size);
  times.mtime.tv_sec = static_cast<time_t>(sx.stx_mtime.tv_sec);
  times.mtime.tv_nsec = static_cast<long>(sx.stx_mtime.tv_nsec);
  bool ok = at(sx.stx_mtime, times.written);
  times.accessed = times.written;
  if (sx.stx_mask & STATX_BTIME)
    ok = ok && at(sx.stx_btime, times.created);
  else
    times.created = times.written;
  if (!ok) {
    why = "has a time outside the years 1601 to 30827 that a Windows file time can hold";
    return false;
  }
  if (fixedCreated_) times.created = *fixedCreated_;
  if (fixedAccessed_) times.accessed = *fixedAccessed_;
  if (fixedWritten_) times.written = *fixedWritten_;
  return true;
}

PlannedGroup& ManifestReader::GroupFor(const std::string& dirUtf8, const toml::node* node, const std::string& entry) {
  // Groups are told apart by their folder as Windows sees it (case-blind),
  // so files of "Data" and "data" land in one group.
  const std::string key = Lower(dirUtf8);
  auto it = groupIndex_.find(key);
  if (it != groupIndex_.end()) return groups_[it->second];
  Cp936Result r = ToCodePage936(dirUtf8);
  if (!r.ok) {
    Error(node, entry, "folder " + Quote(dirUtf8) + ": " + r.problem);
  } else if (r.bytes.size() > kNameField - 1) {
    Error(node, entry,
          "folder " + Quote(dirUtf8) + " is " + std::to_string(r.bytes.size()) +
              " bytes in code page 936; a group's folder may have at most " + std::to_string(kNameField - 1));
  }
  groupIndex_[key] = groups_.size();
  groups_.push_back({dirUtf8, r.bytes, Where(node, entry), {}});
  return groups_.back();
}

void ManifestReader::ScanFolder(const fs::path& folder, const std::string& dirUtf8, const toml::node* node,
                                const std::vector<std::string>& excludes, const fs::path& root, int depth) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  const std::string shownFolder = folder.lexically_normal().string();
  if (ec) {
    Error(node, "files.source", "cannot list " + Quote(shownFolder) + ": " + ec.message());
    return;
  }
  // Sorted by bytes, so that the package does not depend on the order in
  // which the file system lists a folder.
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  std::vector<fs::path> files, folders;
  for (const fs::directory_entry& e : entries) {
    const std::string name = e.path().filename().string();
    const std::string relative = e.path().lexically_relative(root).generic_string();
    if (Excluded(excludes, relative, name)) continue;
    // Links are not followed, to files no more than to folders: a link in
    // the source folder would put whatever it points at (anywhere on the
    // building machine) into the setup.
    if (e.is_symlink(ec)) {
      Error(node, "files.source",
            Quote(e.path().string()) + " is a symbolic link to " + (e.is_directory(ec) ? "a folder" : "a file") +
                "; links in the source folder are not followed (copy the file there, or name it in [[files.add]])");
      continue;
    }
    if (e.is_directory(ec)) {
      folders.push_back(e.path());
    } else if (e.is_regular_file(ec)) {
      files.push_back(e.path());
    } else {
      Error(node, "files.source", Quote(e.path().string()) + " is neither a file nor a folder");
    }
  }
  if (!files.empty() || (folders.empty() && !dirUtf8.empty())) AddScannedFiles(files, dirUtf8, node);
  for (const fs::path& sub : folders) {
    const std::string name = sub.filename().string();
    const std::string problem = WindowsNameProblem(name);
    if (!problem.empty()) {
      Error(node, "files.source", "folder " + Quote(sub.string()) + ": its name " + problem);
      continue;
    }
    if (depth > 64) {
      Error(node, "files.source", "folder " + Quote(sub.string()) + " lies too deep");
      continue;
    }
    ScanFolder(sub, dirUtf8.empty() ? name : dirUtf8 + "\\" + name, node, excludes, root, depth + 1);
  }
}

// The files of one folder into its group (made even when the folder holds
// only an empty group, so that empty folders are installed too).
void ManifestReader::AddScannedFiles(const std::vector<fs::path>& files, const std::string& dirUtf8,
                                     const toml::node* node) {
  PlannedGroup* group = &GroupFor(dirUtf8, node, "files.source");
  for (const fs::path& f : files) {
    PlannedFile file;
    file.name = f.filename().string();
    file.from = f;
    file.shown = f.lexically_normal().string();
    file.where = "files.source";
    file.followLinks = false;
    std::string why;
    if (!TimesOf(f, file.times, why)) {
      Error(node, "files.source", Quote(file.shown) + " " + why);
      continue;
    }
    AddFile(*group, std::move(file), node);
  }
}

bool ManifestReader::ReadContents() {
  // Reading is mostly the system's work and the first touches of fresh
  // memory, and it comes before any packing: with several readers the files
  // are read at once, each into its place. What is reported, and in which
  // order, does not depend on the readers.
  struct Read {
    const PlannedFile* file;
    Bytes content;
    std::string why;
    bool ok = false;
  };
  std::vector<Read> reads;
  for (const PlannedGroup& g : groups_)
    for (const PlannedFile& f : g.files) reads.push_back({&f, {}, {}, false});
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < reads.size();) {
      Read& r = reads[k];
      ReadOptions how;
      how.followLinks = r.file->followLinks;
      how.listedSize = r.file->times.size;
      how.listedMtime = r.file->times.mtime;
      r.ok = ReadWholeFile(fs::path(r.file->from).string(), r.content, r.why, how);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < readers_ && t < reads.size(); ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer readers: slower, the same input
    }
  }
  work();
  for (std::thread& t : pool) t.join();

  size_t k = 0;
  for (const PlannedGroup& g : groups_) {
    SourceGroup sg;
    sg.dirName = g.dir936;
    for (const PlannedFile& f : g.files) {
      Read& r = reads[k++];
      if (sg.files.size() == static_cast<size_t>(kMaxFilesPerGroup)) {
        in_.source.groups.push_back(std::move(sg));
        sg = SourceGroup{};
        sg.dirName = g.dir936;
      }
      if (!r.ok) {
        diag_.Error(f.shown, r.why);
        continue;
      }
      SourceFile sf;
      sf.name = f.name936;
      sf.created = f.times.created;
      sf.accessed = f.times.accessed;
      sf.written = f.times.written;
      sf.content = std::move(r.content);
      in_.fileBytes += sf.content.size();
      ++in_.fileCount;
      sg.files.push_back(std::move(sf));
    }
    in_.source.groups.push_back(std::move(sg));
  }
  return !diag_.failed();
}

}  // namespace manifest

bool ReadWholeFile(const std::string& p, Bytes& out, std::string& why, const ReadOptions& options) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | (options.followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (err == ENOENT)
      why = "does not exist";
    else if (err == ELOOP && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      why = "is a symbolic link; links in the source folder are not followed";
    else
      why = std::string("cannot be opened: ") + std::strerror(err);
    return false;
  }
  struct stat before, after;
  bool ok = ::fstat(fd, &before) == 0;
  if (ok && !S_ISREG(before.st_mode)) {
    ::close(fd);
    why = "is not a regular file";
    return false;
  }
  // Read in large pieces straight into a buffer of the file's size (one
  // byte more, so that its end is seen without growing it): reading runs
  // before any packing starts, so its speed is part of every build.
  out.assign(ok && before.st_size > 0 ? static_cast<size_t>(before.st_size) + 1 : 65536, 0);
  size_t used = 0;
  while (ok) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      ::close(fd);
      out.clear();
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  ok = ok && ::fstat(fd, &after) == 0;
  ::close(fd);
  if (!ok) {
    why = std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  // A file that is being written while it is read would go into the setup
  // torn, with times that belong to neither version.
  const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  const bool changed = before.st_size != after.st_size || !same(before.st_mtim, after.st_mtim) ||
                       static_cast<uint64_t>(after.st_size) != out.size() ||
                       (options.listedSize >= 0 && (options.listedSize != after.st_size ||
                                                   options.listedMtime.tv_sec != after.st_mtim.tv_sec ||
                                                   options.listedMtime.tv_nsec != after.st_mtim.tv_nsec));
  if (changed) {
    why = "changed while the build read it (its size or modification time is not what it was); build again "
          "when nothing writes to it";
    return false;
  }
  return true;
}

}  // namespace setupkit
