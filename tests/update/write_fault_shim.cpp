// A preloaded library for tests that makes one write to chosen files fail,
// as a full or failing disc would, under the program's own file layer.
//
//   TARNLOW_FAULT_PATH     only files whose path begins with this are watched
//   TARNLOW_FAULT_AT       the watched call (1-based, counted over pwrite,
//                          write, fsync and fdatasync) that fails; 0 or unset:
//                          none fails
//   TARNLOW_FAULT_ERROR    "ENOSPC" (the default) or "EIO"
//   TARNLOW_FAULT_PERSIST  "1": every watched call from that one on fails too,
//                          as a disc that stays full
//   TARNLOW_FAULT_COUNT    a file that holds, after every watched call, how
//                          many there have been (the program may end at once,
//                          with no chance to write it at exit)
//
// Watched files refuse writable shared mappings, as a file system without
// them does: the program then writes them by the calls above
// (not into a mapping, whose stores no call could fail), and every write of
// a save is a call that can fail.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using SyncFn = int (*)(int);

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

struct Config {
  std::string prefix;
  long fail_at = 0;
  int error = ENOSPC;
  bool persist = false;
  int count_fd = -1;
};

const Config& Settings() {
  static const Config config = [] {
    Config c;
    if (const char* p = std::getenv("TARNLOW_FAULT_PATH")) {
      c.prefix = p;
    }
    if (const char* at = std::getenv("TARNLOW_FAULT_AT")) {
      c.fail_at = std::strtol(at, nullptr, 10);
    }
    if (const char* e = std::getenv("TARNLOW_FAULT_ERROR");
        e != nullptr && std::strcmp(e, "EIO") == 0) {
      c.error = EIO;
    }
    if (const char* p = std::getenv("TARNLOW_FAULT_PERSIST")) {
      c.persist = std::strcmp(p, "1") == 0;
    }
    if (const char* f = std::getenv("TARNLOW_FAULT_COUNT")) {
      c.count_fd = ::open(f, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    return c;
  }();
  return config;
}

std::atomic<long> watched_calls{0};

bool Watched(int fd, const Config& config) {
  if (config.prefix.empty() || fd == config.count_fd) {
    return false;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) {
    return false;
  }
  return std::string(target, static_cast<std::size_t>(n)).rfind(config.prefix, 0) == 0;
}

// Counts a watched call; true when it is to fail (errno is then set).
bool Fails(int fd) {
  const Config& config = Settings();
  if (!Watched(fd, config)) {
    return false;
  }
  const long call = ++watched_calls;
  if (config.count_fd >= 0) {
    static const PwriteFn real_pwrite = Next<PwriteFn>("pwrite");
    const std::string text = std::to_string(call) + "\n";
    static_cast<void>(real_pwrite(config.count_fd, text.data(), text.size(), 0));
  }
  if (config.fail_at > 0 && (call == config.fail_at || (config.persist && call > config.fail_at))) {
    errno = config.error;
    return true;
  }
  return false;
}

// True (errno set) for a writable shared mapping of a watched file.
bool RefusesMapping(int fd, int protection, int flags) {
  if (fd < 0 || (protection & PROT_WRITE) == 0 || (flags & MAP_SHARED) == 0 ||
      !Watched(fd, Settings())) {
    return false;
  }
  errno = ENODEV;
  return true;
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const PwriteFn real = Next<PwriteFn>("pwrite");
  return Fails(fd) ? -1 : real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static const Pwrite64Fn real = Next<Pwrite64Fn>("pwrite64");
  return Fails(fd) ? -1 : real(fd, data, size, offset);
}

ssize_t write(int fd, const void* data, size_t size) {
  static const WriteFn real = Next<WriteFn>("write");
  return Fails(fd) ? -1 : real(fd, data, size);
}

int fsync(int fd) {
  static const SyncFn real = Next<SyncFn>("fsync");
  return Fails(fd) ? -1 : real(fd);
}

int fdatasync(int fd) {
  static const SyncFn real = Next<SyncFn>("fdatasync");
  return Fails(fd) ? -1 : real(fd);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
  using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
  static const MmapFn real = Next<MmapFn>("mmap");
  return RefusesMapping(fd, protection, flags) ? MAP_FAILED
                                               : real(address, size, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t size, int protection, int flags, int fd, off64_t offset) {
  using Mmap64Fn = void* (*)(void*, size_t, int, int, int, off64_t);
  static const Mmap64Fn real = Next<Mmap64Fn>("mmap64");
  return RefusesMapping(fd, protection, flags) ? MAP_FAILED
                                               : real(address, size, protection, flags, fd, offset);
}

}  // extern "C"
