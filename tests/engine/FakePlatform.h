// A recording platform for the engine tests: an in-memory file system with
// Windows-like paths, and a log of every call in the order the engine made
// it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/Paths.h"
#include "engine/Platform.h"

namespace setupkit::test {

// Tests set up nodes and failure switches, let the engine call the overrides, then compare fs, log
// and the other records with what they expect. The file, folder, shortcut and registration calls
// log their entry before they check anything, so refused attempts appear in the log too; writes to
// an open output file, worker calls and ProfileSectionExists leave no entry.
class FakePlatform : public InstallPlatform {
 public:
  struct Node {
    PathKind kind = PathKind::kFile;
    std::string content;
    StoredTime times[3] = {};
    // Set by SetFileTimes, so a test can tell times that were stored from the zeros a new node
    // starts with.
    bool timed = false;
    bool readOnly = false;
  };
  struct Link {
    std::string link, target, workDir, icon;
  };

  // Keys are compared byte for byte, so two spellings or cases of a path are two nodes. A folder's
  // content is found by key prefix alone; nothing links a node to its parent.
  std::map<std::string, Node> fs;  // path -> node; "C:" always exists
  std::vector<std::string> log;
  std::vector<int32_t> progress;
  std::vector<Link> links;
  // The constructor adds nodes for these two default folders. A test that names another folder
  // must also add it with AddDir, or CreateShortcut reports links in it as not saved.
  std::string desktop = "C:\\Users\\u\\Desktop";
  std::string programs = "C:\\Users\\u\\Start Menu\\Programs";
  bool specialFails = false;
  bool shortcutFails = false;
  bool threads = false;  // a second thread for the run (StartWorker)
  std::string fullAfterFirstWrite;  // a file whose writes after its first fail (a full disk)
  int workersStarted = 0;
  int maxWorkers = kMaxWorkers;  // threads that can be had at once
  int mostWorkers = 0;           // the most there were at once

  // Each signal is a counter under one mutex: a Post that comes before its Wait is kept, and two
  // Posts release two Waits.
  class ThreadWorker final : public Worker {
   public:
    void Post(int signal) override {
      std::lock_guard<std::mutex> lock(mutex);
      ++count[signal];
      changed.notify_all();
    }
    void Wait(int signal) override {
      std::unique_lock<std::mutex> lock(mutex);
      // The condition is tested under the lock, so a wake-up meant for another signal, or a
      // spurious one, goes back to waiting.
      changed.wait(lock, [&] { return count[signal] > 0; });
      --count[signal];
    }
    std::mutex mutex;
    std::condition_variable changed;
    int32_t count[kWorkerSignals] = {0, 0, 0};
    std::thread thread;
  };
  Worker* StartWorker(WorkerMain fn, void* context, const int32_t initial[kWorkerSignals]) override {
    // Null means no thread is to be had. Workers count against maxWorkers until StopWorker removes
    // them, so with maxWorkers 1 a second start works only after the first worker was stopped.
    if (!threads || static_cast<int>(workers_.size()) >= maxWorkers) return nullptr;
    workers_.push_back(std::make_unique<ThreadWorker>());
    ThreadWorker* w = workers_.back().get();
    // The counters are filled before the thread exists, so its first Wait already sees the initial
    // values.
    for (int i = 0; i < kWorkerSignals; ++i) w->count[i] = initial[i];
    w->thread = std::thread([fn, context, w] { fn(context, w); });
    ++workersStarted;
    mostWorkers = std::max(mostWorkers, static_cast<int>(workers_.size()));
    return w;
  }
  // Blocks until the worker's function returns, so whatever signal it waits for must have been
  // posted before. The join has to come before the erase: destroying a std::thread that is still
  // joinable ends the process. A pointer not in the list is ignored.
  void StopWorker(Worker* w) override {
    for (auto it = workers_.begin(); it != workers_.end(); ++it)
      if (it->get() == w) {
        (*it)->thread.join();
        workers_.erase(it);
        return;
      }
  }
  // Held by pointer, because the running threads and the engine keep ThreadWorker addresses that
  // must survive the vector's growth.
  std::vector<std::unique_ptr<ThreadWorker>> workers_;

  FakePlatform() {
    for (const char* dir : {"C:", "C:\\Users", "C:\\Users\\u", "C:\\Users\\u\\Desktop", "C:\\Users\\u\\Start Menu",
                            "C:\\Users\\u\\Start Menu\\Programs"})
      AddDir(dir);
  }

  // The Add helpers write no log entry and don't check or create the parent, so a test adds each
  // folder on the way itself.
  void AddDir(const std::string& p) { fs[p].kind = PathKind::kDirectory; }
  void AddFile(const std::string& p, const std::string& content = "") {
    // On a path that already has a node only kind and content change; its times and read-only mark
    // stay.
    fs[p].kind = PathKind::kFile;
    fs[p].content = content;
  }
  void AddLink(const std::string& p) { fs[p].kind = PathKind::kLink; }
  bool Has(const std::string& p) const { return fs.count(p) != 0; }
  // The path must exist: at() throws std::out_of_range for a missing one.
  const std::string& Content(const std::string& p) { return fs.at(p).content; }
  // The log entries that start with prefix.
  std::vector<std::string> Calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : log)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
  // Finds the first entry equal to the whole text. A missing entry gives npos, the largest size_t,
  // so in an order check it compares as later than every real entry.
  size_t IndexOf(const std::string& entry) const {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i] == entry) return i;
    return std::string::npos;
  }

  LeadByteTest LeadBytes() const override { return IsLeadByte936; }

  bool CreateDir(const std::string& p) { return CreateDir(p.c_str()); }
  bool CreateDir(const char* path) override {
    log.push_back(std::string("mkdir ") + path);
    // An existing folder counts as success, while a file or link of that name does not.
    if (Has(path)) return fs[path].kind == PathKind::kDirectory;
    if (!ParentIsDir(path)) return Fail("no parent");
    AddDir(path);
    return true;
  }

  OutputFile* CreateOutputFile(const char* path) override {
    log.push_back(std::string("open ") + path);
    if (Has(path) && (fs[path].kind != PathKind::kFile || fs[path].readOnly)) return FailNull("access denied");
    if (!ParentIsDir(path)) return FailNull("no directory");
    // Replaces the whole node: content, times and the timed mark are gone, so SetFileTimes must
    // follow the open to have an effect that lasts.
    fs[path] = Node{};
    file_.path = path;
    file_.owner = this;
    file_.written = 0;
    // Every open hands out this one object, owned by the platform. A second open turns an earlier
    // pointer to the new path, so one output file is in use at a time.
    return &file_;
  }

  bool SetFileTimes(const char* path, const StoredTime& c, const StoredTime& a, const StoredTime& w) override {
    log.push_back(std::string("times ") + path);
    if (!Has(path) || fs[path].kind != PathKind::kFile || fs[path].readOnly) return Fail("cannot open");
    Node& n = fs[path];
    n.times[0] = c;
    n.times[1] = a;
    n.times[2] = w;
    n.timed = true;
    return true;
  }

  // The progress callback of a request the tests make (see Progress).
  static void Progress(void* fake, int32_t percent) { static_cast<FakePlatform*>(fake)->SetProgress(percent); }
  void SetProgress(int32_t percent) {
    log.push_back("progress " + std::to_string(percent));
    progress.push_back(percent);
  }

  bool GetSpecialFolderPath(char* buffer, int csidl) override {
    log.push_back("special " + std::to_string(csidl));
    if (specialFails) return Fail("no such folder");
    // Any code other than the desktop's gets the programs folder. The buffer must hold
    // kPathCapacity bytes.
    return CopyPath(buffer, kPathCapacity, (csidl == CSIDL_DESKTOP_CODE ? desktop : programs).c_str());
  }

  // Returns 1 whether or not the link was saved; the outcome is in *saved alone. With
  // shortcutFails set, nothing is added to links.
  int32_t CreateShortcut(const char* link, const char* target, const char* icon, bool* saved) override {
    log.push_back(std::string("link ") + link);
    if (shortcutFails) {
      *saved = false;
      Fail("cannot save");
      return 1;
    }
    char dir[kPathCapacity];
    ShortcutWorkingDirectory(dir, sizeof dir, target, IsLeadByte936);
    // Recorded even when the link's folder is missing and *saved becomes false, so links shows
    // what was asked for and fs what was stored.
    links.push_back({link, target, dir, icon});
    *saved = ParentIsDir(link);
    if (*saved) AddFile(link, "lnk");
    return 1;
  }

  bool CopyFileTo(const char* from, const char* to) override {
    log.push_back(std::string("copy ") + from + " > " + to);
    if (!Has(from) || fs[from].kind != PathKind::kFile) return Fail("no source");
    if (!ParentIsDir(to)) return Fail("no destination directory");
    // The copy takes over content only; times and the read-only mark of the source are not carried
    // along.
    fs[to].kind = PathKind::kFile;
    fs[to].content = fs[from].content;
    return true;
  }

  PathKind Classify(const char* path) override {
    log.push_back(std::string("classify ") + path);
    return Has(path) ? fs[path].kind : PathKind::kMissing;
  }

  DirectorySearch* FindFiles(const char* dir) override {
    log.push_back(std::string("find ") + dir);
    if (!Has(dir) || fs[dir].kind != PathKind::kDirectory) return nullptr;
    // A snapshot made with new and not kept here, so it is the caller's to delete. Entries are
    // copies, which lets the engine remove files while it walks them.
    auto* s = new Search;
    s->entries.push_back({".", PathKind::kDirectory});
    s->entries.push_back({"..", PathKind::kDirectory});
    const std::string prefix = std::string(dir) + "\\";
    for (const auto& [p, n] : fs)
      if (p.compare(0, prefix.size(), prefix) == 0 && LastBackslash(p.c_str(), IsLeadByte936) + 1 == long(prefix.size()))
        s->entries.push_back({p.substr(prefix.size()), n.kind});
    return s;
  }

  bool RemoveFile(const char* path) override {
    log.push_back(std::string("delete ") + path);
    if (!Has(path) || fs[path].kind != PathKind::kFile || fs[path].readOnly) return Fail("cannot delete");
    fs.erase(path);
    return true;
  }

  bool RemoveDir(const char* path) override {
    log.push_back(std::string("rmdir ") + path);
    if (!Has(path) || fs[path].kind != PathKind::kDirectory) return Fail("no directory");
    // The closing backslash keeps a sibling such as "C:\ab" from counting as content of "C:\a".
    const std::string prefix = std::string(path) + "\\";
    for (const auto& kv : fs)
      if (kv.first.compare(0, prefix.size(), prefix) == 0) return Fail("not empty");
    fs.erase(path);
    return true;
  }

  bool RemoveLink(const char* path) override {
    log.push_back(std::string("unlink ") + path);
    if (!Has(path) || fs[path].kind != PathKind::kLink) return Fail("no link");
    fs.erase(path);  // what it points to is elsewhere and stays
    return true;
  }

  // A missing file is created as long as its folder exists; content already there is kept.
  bool AppendToFile(const char* path, const void* data, uint32_t size) override {
    log.push_back(std::string("append ") + path);
    if (appendFails) return Fail("disk full");
    if (Has(path) && fs[path].kind != PathKind::kFile) return Fail("not a file");
    if (!ParentIsDir(path)) return Fail("no directory");
    fs[path].kind = PathKind::kFile;
    fs[path].content.append(static_cast<const char*>(data), size);
    return true;
  }
  bool appendFails = false;
  bool KeepsInstallRecord() const override { return true; }
  uint8_t* ReadWhole(const char* path, uint32_t limit, uint32_t* size) override {
    log.push_back(std::string("read ") + path);
    // A file of exactly limit bytes is still read; one byte more fails, and *size is then left
    // unset.
    if (!Has(path) || fs[path].kind != PathKind::kFile || fs[path].content.size() > limit) {
      Fail("cannot read");
      return nullptr;
    }
    const std::string& c = fs[path].content;
    *size = static_cast<uint32_t>(c.size());
    // Allocated with new[] and handed to the caller. The spare last byte is not set, so the length
    // is *size and not a terminator.
    auto* data = new uint8_t[c.size() + 1];
    std::memcpy(data, c.data(), c.size());
    return data;
  }

  // Registrations as "<entry name> <installation directory>".
  const char* RegisterProduct(const SetupPackage& pkg, const char* installDir, char* entry, size_t capacity,
                              bool* made) override {
    // Cut to capacity by snprintf; log and registered hold the entry as cut. The return value is
    // null on success, else the message.
    std::snprintf(entry, capacity, "Uninstall\\%s", pkg.productName);
    log.push_back(std::string("register ") + entry + " " + installDir);
    *made = !registrationFails;
    if (registrationFails) return "not registered in the installed-programs list";
    registered.push_back(std::string(entry) + " " + installDir);
    return nullptr;
  }
  bool registrationFails = false;
  std::vector<std::string> registered;

  // Settings files as lines "[section] key=value", in the order written.
  bool WriteProfileValue(const char* path, const char* section, const char* key, const char* value) override {
    log.push_back(std::string("profile ") + path);
    if (profileFails) return Fail("access denied");
    if (Has(path) && fs[path].kind != PathKind::kFile) return Fail("not a file");
    if (!ParentIsDir(path)) return Fail("no directory");
    fs[path].kind = PathKind::kFile;
    // Lines are only added: writing a key twice leaves both lines, so a test sees each write.
    fs[path].content += std::string("[") + section + "] " + key + "=" + value + "\n";
    return true;
  }
  bool profileFails = false;
  // A section is there when a line of the file starts with "[section]".
  bool ProfileSectionExists(const char* path, const char* section) override {
    if (!Has(path)) return false;
    const std::string head = std::string("[") + section + "]";
    const std::string& c = fs[path].content;
    // at stands on the start of a line each time round, so "[section]" inside a value is no match.
    // With "[s] k=v\n", looking for "[t]" fails at 0, finds the line end at 7, and at = 8 ends the
    // loop.
    for (size_t at = 0; at < c.size();) {
      if (c.compare(at, head.size(), head) == 0) return true;
      const size_t end = c.find('\n', at);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return false;
  }

  // Keeps the text of the latest Fail or FailNull; a later success does not clear it. The pointer
  // holds until the next failure replaces the text.
  const char* LastFailure() const override { return failure_.c_str(); }
  FailureKind LastFailureKind() const override { return failureKind; }
  // The kind every failure of this platform has (a platform of its own
  // rules refuses some paths itself).
  FailureKind failureKind = FailureKind::kSystem;

 private:
  struct File final : OutputFile {
    FakePlatform* owner = nullptr;
    std::string path;
    int64_t written = 0;
    bool Write(const void* src, uint32_t n) override {
      // Fails once bytes have gone in since the open: after a first write of 100 bytes the next
      // returns false and the content stays at 100. Opening again resets written, so one more
      // write gets through.
      if (path == owner->fullAfterFirstWrite && written > 0) return owner->Fail("disk full");
      owner->fs[path].content.append(static_cast<const char*>(src), n);
      written += n;
      return true;
    }
    int64_t Written() const override { return written; }
    bool Close() override { return true; }
  };
  struct Search final : DirectorySearch {
    std::vector<std::pair<std::string, PathKind>> entries;
    size_t next = 0;
    bool Next(DirEntry& e) override {
      if (next >= entries.size()) return false;
      std::snprintf(e.name, sizeof e.name, "%s", entries[next].first.c_str());
      // A link is reported with isLink alone, even if it stands for a folder, and a plain file has
      // both flags false.
      e.isDirectory = entries[next].second == PathKind::kDirectory;
      e.isLink = entries[next].second == PathKind::kLink;
      ++next;
      return true;
    }
  };

  bool ParentIsDir(const std::string& p) {
    const long cut = LastBackslash(p.c_str(), IsLeadByte936);  // a trail byte 0x5C is no separator
    if (cut < 0) return false;
    const std::string parent = p.substr(0, static_cast<size_t>(cut));
    return Has(parent) && fs[parent].kind == PathKind::kDirectory;
  }
  // Returns false, and FailNull null, so a refusal can store its reason and return in one
  // statement.
  bool Fail(const char* why) {
    failure_ = why;
    return false;
  }
  OutputFile* FailNull(const char* why) {
    failure_ = why;
    return nullptr;
  }

  File file_;
  std::string failure_;
};

}  // namespace setupkit::test
