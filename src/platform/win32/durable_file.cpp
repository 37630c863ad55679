/*
 * Creates, removes and looks up files by path through Win32 calls, and checks and flushes the
 * folder that holds a file. Failures return as a Status numbered with a kFileError code, so
 * callers can branch on it; the Windows error itself survives only as words in the description.
 * GetLastError is read straight after the failed call, before building the message can overwrite
 * it.
 */
#include "platform/durable_file.h"

#include "platform/random_access_file.h"
#include "platform/win32/text.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform {
namespace {

using win32::ErrorReason;
using win32::Quoted;
using win32::Widen;

Failure Failed(std::int32_t number, const std::string& what, const std::string& path, DWORD error) {
  return Failure{number, what + " " + Quoted(path) + ": " + ErrorReason(error)};
}

// A name already taken counts as denied, so an exclusive CreateEmptyFile on an existing path gives
// kFileErrorDenied. Unlisted codes become kFileErrorIo.
std::int32_t NumberForError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
      return kFileErrorNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return kFileErrorDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return kFileErrorLocked;
    default:
      return kFileErrorIo;
  }
}

// The folder that holds path; a drive's root keeps its separator ("C:\").
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    return ".";
  }
  // For "C:\a.db" the slash is at 2 and the result is "C:\"; a bare "C:" would mean the current
  // folder of that drive. "C:\x\a.db" gives "C:\x".
  if (slash == 0 || (slash == 2 && path[1] == ':')) {
    return path.substr(0, slash + 1);
  }
  return path.substr(0, slash);
}

}  // namespace

Status CreateEmptyFile(const std::string& path, bool exclusive) {
  // CREATE_NEW fails if the file exists, while CREATE_ALWAYS empties it.
  HANDLE file =
      ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                    exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return Failed(NumberForError(error), "Не удалось создать файл", path, error);
  }
  ::CloseHandle(file);
  return Status::Ok();
}

Status RemoveFile(const std::string& path) {
  if (!::DeleteFileW(Widen(path).c_str())) {
    const DWORD error = ::GetLastError();
    // A file already gone is the wanted outcome, so removing twice succeeds.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return Status::Ok();
    }
    return Failed(NumberForError(error), "Не удалось удалить файл", path, error);
  }
  return Status::Ok();
}

Status RemoveOpenFile(const std::string& path, std::unique_ptr<RandomAccessFile> file) {
  file.reset();  // an open file cannot be removed here
  return RemoveFile(path);
}

// True for folders too; any failure to read the attributes gives false.
bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status SyncDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  const DWORD attributes = ::GetFileAttributesW(Widen(directory).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // When the path exists but is no folder, the call succeeded and left no error to read, so
    // ERROR_DIRECTORY is supplied.
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError()
                                                              : static_cast<DWORD>(ERROR_DIRECTORY);
    return Failed(kFileErrorIo, "Не удалось открыть папку", directory, error);
  }
  // NTFS journals its directory entries, so they are durable without this;
  // flushing the folder's handle as well is a courtesy that needs write access
  // to the folder, which a user may lack: its failure is no failure here.
  HANDLE folder = ::CreateFileW(Widen(directory).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder != INVALID_HANDLE_VALUE) {
    ::FlushFileBuffers(folder);
    ::CloseHandle(folder);
  }
  return Status::Ok();
}

}  // namespace tarnlow::platform
