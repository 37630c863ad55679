#include "platform/posix/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "platform/posix/path_lookup.h"
#include "platform/posix/system_error.h"

namespace tarnlow::platform {

char PathSeparator() {
  return '/';
}

std::string JoinPath(std::string_view directory, std::string_view fixed_name) {
  std::string path(directory);
  for (const char c : fixed_name) {
    path += c == '\\' ? PathSeparator() : c;
  }
  return path;
}

namespace posix {
namespace {

constexpr const char* kDosAttributeName = "user.DOSATTRIB";
// The attributes that the extended attribute carries; read-only is the mode's.
constexpr std::uint32_t kExtendedAttributes =
    kAttributeHidden | kAttributeSystem | kAttributeArchive;
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string Quote(const std::string& path) {
  return "«" + path + "»";
}

std::string SystemReason(int error) {
  return SystemErrorText(error);
}

Failure PathNotFound(const std::string& path) {
  return Failure{kPathNotFound, "Путь не найден: " + Quote(path)};
}

Failure FileNotFound(const std::string& path) {
  return Failure{kFileNotFound, "Файл не найден: " + Quote(path)};
}

Failure FromErrno(int error, const std::string& what, const std::string& path) {
  std::int32_t number = kDeviceIoError;
  if (error == ENOENT || error == ENOTDIR) {
    number = kPathNotFound;
  } else if (error == EACCES || error == EPERM || error == EROFS) {
    number = kPermissionDenied;
  }
  return Failure{number, what + " " + Quote(path) + ": " + SystemReason(error)};
}

// The extended attributes' bits; 0 when there are none or the file system keeps none.
std::uint32_t ReadDosAttributes(const std::string& path) {
  char buffer[32] = {};
  const ssize_t n = ::getxattr(path.c_str(), kDosAttributeName, buffer, sizeof buffer - 1);
  if (n <= 0) {
    return 0;
  }
  buffer[n] = '\0';
  char* end = nullptr;
  const unsigned long value = std::strtoul(buffer, &end, 0);
  return static_cast<std::uint32_t>(value) & kExtendedAttributes;
}

Status WriteDosAttributes(const std::string& path, std::uint32_t bits) {
  bits &= kExtendedAttributes;
  if (bits == 0) {
    if (::removexattr(path.c_str(), kDosAttributeName) != 0 && errno != ENODATA &&
        errno != ENOTSUP && errno != ENOENT) {
      return FromErrno(errno, "Не удалось изменить атрибуты", path);
    }
    return Status::Ok();
  }
  char text[16];
  const int length = std::snprintf(text, sizeof text, "0x%x", bits);
  if (::setxattr(path.c_str(), kDosAttributeName, text, static_cast<std::size_t>(length), 0) != 0) {
    return FromErrno(errno, "Не удалось изменить атрибуты", path);
  }
  return Status::Ok();
}

Result<std::uint32_t> AttributesOf(const std::string& path, const struct stat& st) {
  std::uint32_t attributes = ReadDosAttributes(path);
  if ((st.st_mode & kWriteBits) == 0) {
    attributes |= kAttributeReadOnly;
  }
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttributeDirectory;
  }
  return attributes == 0 ? kAttributeNormal : attributes;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

Status CopyBytes(int from, int to, const std::string& source, const std::string& destination) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return FromErrno(errno, "Ошибка чтения файла", source);
    }
    if (n == 0) {
      return Status::Ok();
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        return FromErrno(errno, "Ошибка записи файла", destination);
      }
      done += w;
    }
  }
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The mode of a copy of a file of mode `source`: the bits a new file gets, and
// read-only exactly when the source is. A umask that takes the owner's write
// bit would otherwise make the copy of a writable file read-only.
mode_t CopyMode(mode_t source) {
  mode_t mode = static_cast<mode_t>(0666 & ~CurrentUmask()) | S_IRUSR;
  if ((source & kWriteBits) == 0) {
    return mode & static_cast<mode_t>(~kWriteBits);
  }
  return mode | S_IWUSR;
}

Failure InUse(int error, const std::string& path) {
  if (error != EWOULDBLOCK) {
    return FromErrno(error, "Не удалось заблокировать файл", path);
  }
  return Failure{kPermissionDenied,
                 "Нет доступа: файл " + Quote(path) + " занят: " + SystemErrorText(EWOULDBLOCK)};
}

// Makes a folder that its owner can fill, whatever the umask.
Status MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    return FromErrno(errno, "Не удалось создать папку", path);
  }
  struct stat st {};
  constexpr mode_t kOwnerAll = S_IRWXU;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & kOwnerAll) != kOwnerAll &&
      ::chmod(path.c_str(), (st.st_mode & 07777) | kOwnerAll) != 0) {
    return FromErrno(errno, "Не удалось создать папку", path);
  }
  return Status::Ok();
}

using DirectoryIdentity = std::pair<dev_t, ino_t>;

Status CopyFolderInto(PosixFileSystem& fs, const std::string& source, const std::string& target,
                      bool overwrite, std::set<DirectoryIdentity>& ancestors);

}  // namespace

bool PosixFileSystem::FolderExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(ResolvePathCase(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFileSystem::FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(ResolvePathCase(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::uint32_t> PosixFileSystem::GetAttributes(const std::string& given_path) {
  const std::string path = ResolvePathCase(given_path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? FileNotFound(path) : FromErrno(errno, "Нет доступа к", path);
  }
  return AttributesOf(path, st);
}

Status PosixFileSystem::SetAttributes(const std::string& given_path, std::uint32_t attributes) {
  const std::string path = ResolvePathCase(given_path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? FileNotFound(path) : FromErrno(errno, "Нет доступа к", path);
  }
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kAttributeReadOnly) != 0) {
    mode &= static_cast<mode_t>(~kWriteBits);
  } else if ((mode & kWriteBits) == 0) {
    // Clearing read-only gives back the write bits a new file would have.
    mode |= static_cast<mode_t>(kWriteBits & ~CurrentUmask()) | S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0) {
    return FromErrno(errno, "Не удалось изменить атрибуты", path);
  }
  return WriteDosAttributes(path, attributes);
}

Status PosixFileSystem::SetAttributesNormal(const std::string& path) {
  return SetAttributes(path, 0);
}

Status PosixFileSystem::CopyFile(const std::string& given_source,
                                 const std::string& given_destination, bool overwrite) {
  const std::string source = ResolvePathCase(given_source);
  const std::string destination = ResolvePathCase(given_destination);
  struct stat src {};
  if (::stat(source.c_str(), &src) != 0 || !S_ISREG(src.st_mode)) {
    return FileNotFound(source);
  }
  struct stat dir {};
  const std::string parent = ParentOf(destination);
  if (destination.empty() || destination.back() == '/' || ::stat(parent.c_str(), &dir) != 0 ||
      !S_ISDIR(dir.st_mode)) {
    return PathNotFound(destination);
  }
  // Held until the copy has replaced the destination: no engine opens the old
  // file meanwhile, as none could while Windows' copy has it open.
  UniqueFd held(-1);
  struct stat dst {};
  if (::stat(destination.c_str(), &dst) == 0) {
    if (S_ISDIR(dst.st_mode)) {
      return Failure{kPermissionDenied, "Нет доступа: " + Quote(destination) + " является папкой"};
    }
    if (!overwrite) {
      return Failure{kFileAlreadyExists, "Файл уже существует: " + Quote(destination)};
    }
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
      return Failure{kPermissionDenied,
                     "Нет доступа: файл нельзя скопировать сам в себя: " + Quote(destination)};
    }
    // Windows refuses to replace these, whoever asks; root included.
    const auto attributes = AttributesOf(destination, dst);
    if ((*attributes & kAttributeReadOnly) != 0) {
      return Failure{kPermissionDenied,
                     "Нет доступа: файл " + Quote(destination) + " доступен только для чтения"};
    }
    if ((*attributes & kAttributeHidden) != 0) {
      return Failure{kPermissionDenied, "Нет доступа: файл " + Quote(destination) + " скрыт"};
    }
    // A file that a process holds open (the engine locks what it opens) is in
    // use: Windows' copy fails on it with a sharing violation.
    held.reset(::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (held.get() >= 0 && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
      return InUse(errno, destination);
    }
  }

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    return FromErrno(errno, "Не удалось открыть файл", source);
  }
  // Readers share the source; a writer that holds it keeps the copy out.
  if (::flock(in.get(), LOCK_SH | LOCK_NB) != 0) {
    return InUse(errno, source);
  }
  // The data goes to a temporary file beside the destination, which replaces
  // the destination only once it is complete: a failed copy leaves the old file.
  std::string temporary = parent + "/.tarnlow-copy-XXXXXX";
  UniqueFd out(::mkstemp(temporary.data()));
  if (out.get() < 0) {
    return FromErrno(errno, "Не удалось создать файл в папке", parent);
  }
  auto fail = [&](Failure failure) -> Status {
    ::unlink(temporary.c_str());
    return failure;
  };
  if (Status copied = CopyBytes(in.get(), out.get(), source, destination); !copied) {
    return fail(std::move(copied).failure());
  }
  // The copy keeps the source's attributes and time of last change, as on
  // Windows: read-only exactly when the source is, whatever the umask.
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  if (::fchmod(out.get(), CopyMode(src.st_mode)) != 0 || ::futimens(out.get(), times) != 0 ||
      ::fsync(out.get()) != 0) {
    return fail(FromErrno(errno, "Ошибка записи файла", destination));
  }
  if (::close(out.release()) != 0) {
    return fail(FromErrno(errno, "Ошибка записи файла", destination));
  }
  if (Status attributes = WriteDosAttributes(temporary, ReadDosAttributes(source)); !attributes) {
    return fail(std::move(attributes).failure());
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    return fail(FromErrno(errno, "Не удалось записать файл", destination));
  }
  return Status::Ok();
}

namespace {

Status CopyFolderInto(PosixFileSystem& fs, const std::string& source, const std::string& target,
                      bool overwrite, std::set<DirectoryIdentity>& ancestors) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return PathNotFound(source);
  }
  // A folder that contains itself through a link would never end.
  if (!ancestors.insert({st.st_dev, st.st_ino}).second) {
    return Failure{kPermissionDenied, "Папка содержит саму себя: " + Quote(source)};
  }
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (!S_ISDIR(existing.st_mode)) {
      return Failure{kFileAlreadyExists,
                     "Не удалось создать папку " + Quote(target) + ": есть файл с этим именем"};
    }
  } else if (Status made = MakeFolder(target); !made) {
    return made;
  }

  // Only the names are taken here: each entry is looked at when its turn
  // comes, so one that cannot be read stops the copy there, after everything
  // before it has been copied. (One that cannot even be told a file or a
  // folder is taken for a file, whose copy then fails.)
  std::vector<std::string> files;
  std::vector<std::string> folders;
  {
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr) {
      return FromErrno(errno, "Не удалось прочитать папку", source);
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") {
        continue;
      }
      struct stat item {};
      const bool folder =
          ::stat((source + "/" + name).c_str(), &item) == 0 && S_ISDIR(item.st_mode);
      (folder ? folders : files).push_back(name);
    }
    ::closedir(dir);
  }
  // Files first, then folders, each in the order of names as Windows lists
  // them (letter case aside): a fixed order, so a failure always stops at the
  // same item.
  const auto by_name = [](const std::string& a, const std::string& b) {
    const std::u16string fa = FoldFileName(a);
    const std::u16string fb = FoldFileName(b);
    return fa != fb ? fa < fb : a < b;
  };
  std::sort(files.begin(), files.end(), by_name);
  std::sort(folders.begin(), folders.end(), by_name);
  for (const std::string& name : files) {
    if (Status s = fs.CopyFile(source + "/" + name, target + "/" + name, overwrite); !s) {
      return s;
    }
  }
  for (const std::string& name : folders) {
    // A folder that is there under another letter case is the same folder.
    if (Status s = CopyFolderInto(fs, source + "/" + name, ResolvePathCase(target + "/" + name),
                                  overwrite, ancestors);
        !s) {
      return s;
    }
  }
  ancestors.erase({st.st_dev, st.st_ino});
  return Status::Ok();
}

bool PathExistsExactly(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status MakeDirectories(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) == 0) {
    return Status::Ok();
  }
  const std::string parent = ParentOf(path);
  if (parent != path) {
    if (Status s = MakeDirectories(parent); !s) {
      return s;
    }
  }
  if (Status made = MakeFolder(path); !made && !PathExistsExactly(path)) {
    return made;
  }
  return Status::Ok();
}

}  // namespace

Status PosixFileSystem::CopyFolder(const std::string& given_source, const std::string& destination,
                                   bool overwrite) {
  const std::string source = ResolvePathCase(given_source);
  if (!FolderExists(source)) {
    return PathNotFound(source);
  }
  std::string target = destination;
  if (!target.empty() && target.back() == '/') {
    target += BaseName(source);
  }
  while (target.size() > 1 && target.back() == '/') {
    target.pop_back();
  }
  if (target.empty()) {
    return PathNotFound(destination);
  }
  target = ResolvePathCase(target);
  // Copying a folder into itself would copy its own copy again, without end.
  char* real_source = ::realpath(source.c_str(), nullptr);
  if (real_source != nullptr) {
    const std::string src(real_source);
    std::free(real_source);
    std::string probe = target;
    char* real = nullptr;
    while ((real = ::realpath(probe.c_str(), nullptr)) == nullptr && probe != ParentOf(probe)) {
      probe = ParentOf(probe);
    }
    if (real != nullptr) {
      const std::string existing(real);
      std::free(real);
      if (existing == src || existing.starts_with(src + "/")) {
        return Failure{kPermissionDenied,
                       "Нельзя скопировать папку " + Quote(source) + " в саму себя"};
      }
    }
  }
  if (Status s = MakeDirectories(ParentOf(target)); !s) {
    return s;
  }
  std::set<DirectoryIdentity> ancestors;
  return CopyFolderInto(*this, source, target, overwrite, ancestors);
}

}  // namespace posix
}  // namespace tarnlow::platform
