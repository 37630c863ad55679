/*
 * Creates, removes and finds files through POSIX calls and turns their errno values into Failure
 * results that carry the path and the system's text. Paths from callers go through ResolvePathCase
 * before they reach the system. Removing an open file unlinks its name on the calling thread, then
 * passes ownership of the handle to one process-wide worker that closes queued files in order. The
 * mutex guards the queue and the stop flag that callers and the worker share.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/posix/path_lookup.h"
#include "platform/posix/system_error.h"
#include "platform/random_access_file.h"

namespace tarnlow::platform {
namespace {

Failure Failed(std::int32_t number, const std::string& what, const std::string& path, int error) {
  return Failure{number, what + " «" + path + "»: " + posix::SystemErrorText(error)};
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Closes the files handed to it, one after another, on a thread that starts
// with the first; at the program's end it closes what is left and stops.
class BackgroundCloser {
 public:
  static BackgroundCloser& Instance() {
    static BackgroundCloser closer;
    return closer;
  }
  BackgroundCloser(const BackgroundCloser&) = delete;
  BackgroundCloser& operator=(const BackgroundCloser&) = delete;
  ~BackgroundCloser() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    // Notifying and joining happen after the lock is released, since the worker needs the mutex to
    // wake and to drain the queue.
    wake_.notify_one();
    if (worker_.joinable()) {
      worker_.join();
    }
  }
  void Take(std::unique_ptr<RandomAccessFile> file) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(file));
    // Checked under the lock, so two first callers cannot both start a thread.
    if (!worker_.joinable()) {
      worker_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
  }

 private:
  BackgroundCloser() = default;
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // An empty queue here means stop_ is set; files still queued at shutdown are closed before
      // the thread ends.
      if (queue_.empty()) {
        return;
      }
      std::unique_ptr<RandomAccessFile> file = std::move(queue_.front());
      queue_.pop_front();
      // Closing can be slow, so it runs unlocked and Take never waits for it.
      lock.unlock();
      file.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<RandomAccessFile>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace

Status CreateEmptyFile(const std::string& given_path, bool exclusive) {
  const std::string path = posix::ResolvePathCase(given_path);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = -1;
  // A signal can interrupt open before it finishes, so EINTR means try again.
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    return Failed(error == ENOENT ? kFileErrorNotFound
                  : error == EEXIST || error == EACCES || error == EROFS || error == EPERM
                      ? kFileErrorDenied
                      : kFileErrorIo,
                  "Не удалось создать файл", path, error);
  }
  ::close(fd);
  return Status::Ok();
}

Status RemoveFile(const std::string& given_path) {
  const std::string path = posix::ResolvePathCase(given_path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    return Failed(
        error == EACCES || error == EPERM || error == EROFS ? kFileErrorDenied : kFileErrorIo,
        "Не удалось удалить файл", path, error);
  }
  return Status::Ok();
}

Status RemoveOpenFile(const std::string& path, std::unique_ptr<RandomAccessFile> file) {
  // On failure the handle is not queued; `file` is destroyed with the call.
  if (Status removed = RemoveFile(path); !removed.ok()) {
    return removed;
  }
  if (file != nullptr) {
    BackgroundCloser::Instance().Take(std::move(file));
  }
  return Status::Ok();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow a final symbolic link, so a dangling link counts as existing; any error
  // reads as absent.
  return ::lstat(posix::ResolvePathCase(path).c_str(), &st) == 0;
}

Status SyncDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(posix::ResolvePathCase(path));
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Failed(kFileErrorIo, "Не удалось открыть папку", directory, errno);
  }
  const int rc = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; their entries are durable anyway.
  if (rc != 0 && error != EINVAL && error != ENOTSUP) {
    return Failed(kFileErrorIo, "Не удалось сохранить на диск папку", directory, error);
  }
  return Status::Ok();
}

}  // namespace tarnlow::platform
