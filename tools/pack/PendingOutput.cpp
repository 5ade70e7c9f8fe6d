#include "tools/pack/PendingOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace setupkit {

namespace {

// The one temporary file of the process, for the signal handler, which may
// only use async-signal-safe calls (unlink, sigaction, raise).
char g_temp[4096];
volatile sig_atomic_t g_armed = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void OnSignal(int sig) {
  if (g_armed) ::unlink(g_temp);
  g_armed = 0;
  // Then die of the signal, as without the handler.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void Arm(const std::string& temp) {
  if (temp.size() >= sizeof g_temp) return;  // mkstemp would not have made it either
  std::memcpy(g_temp, temp.c_str(), temp.size() + 1);
  g_armed = 1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
}

void Disarm() {
  if (!g_armed) return;
  g_armed = 0;
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace

PendingOutput::~PendingOutput() { Discard(); }

void PendingOutput::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    Disarm();
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool PendingOutput::Create(const std::string& path, std::string& why) {
  Discard();
  fs::path target(path);
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    why = "is a folder";
    return false;
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(dir, ec);
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // The signals wait while the file is made and the handler armed, so that
  // none falls between the two.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  const int fd = mkstemp(temp.data());
  const int err = errno;
  if (fd >= 0) Arm(temp);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    why = std::string("cannot be created: ") + std::strerror(err);
    return false;
  }
  fd_ = fd;
  temp_ = temp;
  path_ = path;
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0777 & ~mask);  // a program, like a linker's output
  return true;
}

bool PendingOutput::Commit(const Bytes& data, std::string& why) {
  if (fd_ < 0) {
    why = "was not created";
    return false;
  }
  const uint8_t* p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && fsync(fd_) != 0) ok = false;
  if (!ok) why = std::string("cannot be written: ") + std::strerror(errno);
  if (::close(fd_) != 0 && ok) {
    ok = false;
    why = std::string("cannot be written: ") + std::strerror(errno);
  }
  fd_ = -1;
  if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) {
    ok = false;
    why = std::string("cannot be put in place: ") + std::strerror(errno);
  }
  if (ok) {
    Disarm();
    temp_.clear();
  }
  return ok;  // on failure the destructor removes the temporary file
}

}  // namespace setupkit
