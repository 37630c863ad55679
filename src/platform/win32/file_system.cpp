/*
 * Answers questions about files and folders, changes their attributes and copies them through
 * Win32 calls. CopyFolder settles the real destination, refuses a copy into the source itself and
 * creates missing parents, then hands over to CopyTree. That lists one folder at a time, calls
 * itself for subfolders and sends files to CopyOneFile, which also serves CopyFile. The file
 * system object keeps no state, so its calls need no order. Errors come back as Failure values,
 * and a copy that fails midway leaves in place what it had already written.
 */
#include "platform/file_system.h"

#include <memory>
#include <vector>

#include "platform/win32/native.h"
#include "platform/win32/text.h"
#include "platform/win32/windows_api.h"

namespace tarnlow::platform {

char PathSeparator() {
  return '\\';
}

// Plain concatenation that adds no separator: "D:" with "\Docs" gives "D:\Docs", but "D:" with
// "Docs" gives "D:Docs", which is relative to the drive's current folder.
std::string JoinPath(std::string_view directory, std::string_view fixed_name) {
  std::string path(directory);
  path += fixed_name;
  return path;
}

namespace win32 {
namespace {

// The attribute bits that a copy carries over and that callers may set.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// The bits that GetAttributes reports (the ones file_system.h names).
constexpr DWORD kReportedAttributes =
    kSettableAttributes | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL;

// GetAttributes and SetAttributes cast bits straight between the two sets of constants, which
// works only while the values are equal. A mismatch stops the build here.
static_assert(FILE_ATTRIBUTE_READONLY == kAttributeReadOnly);
static_assert(FILE_ATTRIBUTE_HIDDEN == kAttributeHidden);
static_assert(FILE_ATTRIBUTE_SYSTEM == kAttributeSystem);
static_assert(FILE_ATTRIBUTE_DIRECTORY == kAttributeDirectory);
static_assert(FILE_ATTRIBUTE_ARCHIVE == kAttributeArchive);
static_assert(FILE_ATTRIBUTE_NORMAL == kAttributeNormal);

// The one mapping from Win32 error codes to the Scripting Runtime's numbers.
std::int32_t NumberForError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return kPathNotFound;
    // Locked files share a number with refused access; only the message text from ErrorReason
    // still tells them apart.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return kPermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return kFileAlreadyExists;
    default:
      return kDeviceIoError;
  }
}

Failure ErrorFailure(DWORD error, const std::string& what) {
  return Failure{NumberForError(error), what + ": " + ErrorReason(error)};
}

// The failure for a path that names nothing, in the words the POSIX layer uses.
Failure MissingFailure(DWORD error, const std::string& path, const std::string& what) {
  // Just these two codes get fixed wording; what is used only for the rest, where the system's
  // reason is appended.
  if (error == ERROR_FILE_NOT_FOUND) {
    return Failure{kFileNotFound, "Файл не найден: " + Quoted(path)};
  }
  if (error == ERROR_PATH_NOT_FOUND) {
    return Failure{kPathNotFound, "Путь не найден: " + Quoted(path)};
  }
  return ErrorFailure(error, what);
}

std::string CopyFileWhat(const std::string& source, const std::string& destination) {
  return "Не удалось скопировать файл " + Quoted(source) + " в " + Quoted(destination);
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Adds a separator only when one is needed: "C:\" and "a" give "C:\a", as do "C:" and "a". An
// empty folder yields the bare name, so the result stays relative.
std::wstring Child(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  if (!path.empty() && !IsSeparator(path.back())) {
    path += L'\\';
  }
  path += name;
  return path;
}

std::string Child(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && !IsSeparator(path.back())) {
    path += '\\';
  }
  path += name;
  return path;
}

// The last component of a folder path that has no trailing separator.
std::string LastComponent(const std::string& path) {
  // The colon counts as a boundary too, so "C:docs" gives "docs" and "C:" gives an empty name.
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Search handles must be closed with FindClose; CloseHandle does not accept them.
struct FindCloser {
  void operator()(HANDLE handle) const { ::FindClose(handle); }
};

struct Entry {
  std::wstring name;
  bool is_folder = false;
};

// The entries of folder, files first (as the Scripting Runtime copies them),
// or the error code that listing it gave.
DWORD ListFolder(const std::wstring& folder, std::vector<Entry>* entries) {
  WIN32_FIND_DATAW data{};
  HANDLE found = ::FindFirstFileW(Child(folder, L"*").c_str(), &data);
  // Failure is INVALID_HANDLE_VALUE, not null, so it has to be ruled out before the unique_ptr
  // takes the handle, which would otherwise pass it to FindClose.
  if (found == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder with nothing in it (a drive's root has no "." entries).
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
  }
  std::unique_ptr<void, FindCloser> closer(found);
  // Folders wait here while files go straight into entries, which gives the files-first order in
  // one pass.
  std::vector<Entry> folders;
  do {
    const std::wstring name = data.cFileName;
    // Following these two would make CopyTree descend into the same folder again or climb to its
    // parent.
    if (name == L"." || name == L"..") {
      continue;
    }
    const bool is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    (is_folder ? folders : *entries).push_back(Entry{name, is_folder});
  } while (::FindNextFileW(found, &data));
  // FindNextFileW returns false both at the end and on an error, and only the last error separates
  // them. Read it before any other call can replace it.
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    return error;
  }
  // On the error return above, entries holds files only, so a caller must not use the list unless
  // it got ERROR_SUCCESS.
  entries->insert(entries->end(), folders.begin(), folders.end());
  return ERROR_SUCCESS;
}

// The full, lower-cased form of path, to compare paths as Windows does.
std::wstring Canonical(const std::string& path) {
  const std::wstring wide = Widen(path);
  // Asked with a zero size, the call returns the length including the terminating null; on success
  // the second call returns it without. For "C:\Docs" that is 8, then 7.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    return {};
  }
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // A length that is not below needed means the path no longer fitted, for example because the
  // current folder changed between the calls. The result is then empty, like any other failure.
  full.resize(length < needed ? length : 0);
  // Stops at three characters so that "C:\" keeps its separator, while "C:\Docs\" loses it and
  // compares equal to "C:\Docs".
  while (full.size() > 3 && IsSeparator(full.back())) {
    full.pop_back();
  }
  if (!full.empty()) {
    ::CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  }
  return full;
}

// Whether path is folder or lies somewhere inside it.
bool IsWithin(const std::string& path, const std::string& folder) {
  const std::wstring inner = Canonical(path);
  const std::wstring outer = Canonical(folder);
  if (inner.empty() || outer.empty()) {
    return false;
  }
  if (inner == outer) {
    return true;
  }
  // The separator makes the match end at a whole component: "c:\docs\a" lies in "c:\docs", but
  // "c:\docs2" does not. A drive's root already ends in one.
  const std::wstring prefix = IsSeparator(outer.back()) ? outer : outer + L'\\';
  return inner.compare(0, prefix.size(), prefix) == 0;
}

// Creates the folders above path that do not exist yet, top down.
Status MakeParentFolders(const std::string& path) {
  std::size_t end = path.find_last_of("\\/");
  if (end == std::string::npos || end == 0) {
    return Status::Ok();
  }
  const std::string parent = path.substr(0, end);
  // The recursion stops at the first ancestor that exists or at a drive. For "C:\a\b\c" with only
  // "C:\a" present, "C:\a\b" is missing, the inner call finds "C:\a" and returns, and then
  // "C:\a\b" is created. The last component, "c", is left to the caller.
  const DWORD attributes = ::GetFileAttributesW(Widen(parent).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES || parent.back() == ':' ||
      (parent.size() == 2 && IsSeparator(parent[0]) && IsSeparator(parent[1]))) {
    return Status::Ok();
  }
  if (Status made = MakeParentFolders(parent); !made.ok()) {
    return made;
  }
  // ERROR_ALREADY_EXISTS counts as success, since another process may have created the folder
  // after the check above.
  if (!::CreateDirectoryW(Widen(parent).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return ErrorFailure(::GetLastError(), "Не удалось создать папку " + Quoted(parent));
  }
  return Status::Ok();
}

class Win32FileSystem final : public FileSystem {
 public:
  bool FolderExists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  // Not the opposite of FolderExists: for a path that names nothing, both return false.
  bool FileExists(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  Status CopyFile(const std::string& source, const std::string& destination,
                  bool overwrite) override {
    return CopyOneFile(source, destination, overwrite);
  }

  Status CopyFolder(const std::string& source, const std::string& destination,
                    bool overwrite) override {
    std::string from = source;
    while (from.size() > 1 && IsSeparator(from.back())) {
      from.pop_back();
    }
    // Checked before anything is created, so a missing source leaves no empty folders at the
    // destination.
    if (!FolderExists(from)) {
      return Failure{kPathNotFound, "Путь не найден: " + Quoted(source)};
    }
    // A destination with a trailing separator receives the folder under its own
    // name; without one, it becomes the copy.
    const std::string to = !destination.empty() && IsSeparator(destination.back())
                               ? destination + LastComponent(from)
                               : destination;
    // Copying a folder into itself would never end.
    if (IsWithin(to, from)) {
      return Failure{kPermissionDenied,
                     "Нельзя скопировать папку " + Quoted(source) + " в саму себя"};
    }
    // Must follow the self-copy check, or a refused copy would still leave new folders behind.
    // Only the parents are made here; CopyTree creates the last folder itself.
    if (Status made = MakeParentFolders(to); !made.ok()) {
      return made;
    }
    return CopyTree(from, to, overwrite);
  }

  Status SetAttributesNormal(const std::string& path) override {
    return SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
  }

  Status SetAttributes(const std::string& path, std::uint32_t attributes) override {
    // Bits outside the settable set are dropped silently. FILE_ATTRIBUTE_NORMAL stands for no
    // attributes and is valid only alone, so it is used just when nothing is left: 0x11 (directory
    // and read-only) becomes 0x01, while 0x10 becomes normal.
    const DWORD bits = static_cast<DWORD>(attributes) & kSettableAttributes;
    return SetFileAttributes(path, bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits);
  }

  Result<std::uint32_t> GetAttributes(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      return MissingFailure(error, path, "Нет доступа к " + Quoted(path));
    }
    // Other bits, such as compressed or indexed, are masked out, so the result can be 0 for a file
    // that has only those.
    return static_cast<std::uint32_t>(attributes & kReportedAttributes);
  }

 private:
  static Status SetFileAttributes(const std::string& path, DWORD attributes) {
    if (!::SetFileAttributesW(Widen(path).c_str(), attributes)) {
      return ErrorFailure(::GetLastError(), "Не удалось изменить атрибуты " + Quoted(path));
    }
    return Status::Ok();
  }

  static Status CopyOneFile(const std::string& source, const std::string& destination,
                            bool overwrite) {
    const std::wstring from = Widen(source);
    const std::wstring to = Widen(destination);
    const DWORD source_attributes = ::GetFileAttributesW(from.c_str());
    if (source_attributes == INVALID_FILE_ATTRIBUTES) {
      return MissingFailure(::GetLastError(), source, CopyFileWhat(source, destination));
    }
    // CopyFileW does not copy folders, so this gives a clear reason before the destination is
    // looked at.
    if ((source_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Failure{kFileNotFound, "Файл не найден: " + Quoted(source) + " является папкой"};
    }

    // Windows refuses to replace a read-only or hidden file; Wine lets root do
    // it, so the rule is checked here rather than left to CopyFileW.
    const DWORD existing = ::GetFileAttributesW(to.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
      if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Failure{kPermissionDenied,
                       "Нет доступа: " + Quoted(destination) + " является папкой"};
      }
      // Tested before the read-only and hidden rules, so without overwrite an existing file is
      // reported as existing, whatever its attributes.
      if (!overwrite) {
        return Failure{kFileAlreadyExists, "Файл уже существует: " + Quoted(destination)};
      }
      if ((existing & FILE_ATTRIBUTE_READONLY) != 0) {
        return Failure{kPermissionDenied,
                       "Нет доступа: файл " + Quoted(destination) + " доступен только для чтения"};
      }
      if ((existing & FILE_ATTRIBUTE_HIDDEN) != 0) {
        return Failure{kPermissionDenied, "Нет доступа: файл " + Quoted(destination) + " скрыт"};
      }
    }

    // The last argument means "fail if it exists", the reverse of overwrite. It also catches a
    // file that appeared after the checks above.
    if (!::CopyFileW(from.c_str(), to.c_str(), overwrite ? FALSE : TRUE)) {
      return ErrorFailure(::GetLastError(), CopyFileWhat(source, destination));
    }

    // CopyFileW carries the attributes over on Windows; make sure of it where
    // the file system under Wine keeps them differently.
    const DWORD wanted = source_attributes & kSettableAttributes;
    const DWORD copied = ::GetFileAttributesW(to.c_str());
    // Compares the settable bits only, because others, such as compressed, can rightly differ
    // between the two places.
    if (copied == INVALID_FILE_ATTRIBUTES || (copied & kSettableAttributes) != wanted) {
      if (!::SetFileAttributesW(to.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
        return ErrorFailure(::GetLastError(),
                            "Не удалось изменить атрибуты " + Quoted(destination));
      }
    }
    return Status::Ok();
  }

  // Merges the folder from into the folder to, creating to when it is missing.
  static Status CopyTree(const std::string& from, const std::string& to, bool overwrite) {
    const std::wstring to_wide = Widen(to);
    const DWORD existing = ::GetFileAttributesW(to_wide.c_str());
    // A folder that already exists is merged into, even without overwrite; that flag decides only
    // about files.
    if (existing == INVALID_FILE_ATTRIBUTES) {
      if (!::CreateDirectoryW(to_wide.c_str(), nullptr)) {
        return ErrorFailure(::GetLastError(), "Не удалось создать папку " + Quoted(to));
      }
    } else if ((existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Failure{kFileAlreadyExists,
                     "Не удалось создать папку " + Quoted(to) + ": есть файл с этим именем"};
    }

    std::vector<Entry> entries;
    const DWORD error = ListFolder(Widen(from), &entries);
    if (error != ERROR_SUCCESS) {
      return ErrorFailure(error, "Не удалось прочитать папку " + Quoted(from));
    }
    // Depth first, with a folder's files copied before its subfolders are entered. The first
    // failure ends the whole copy and is passed up unchanged.
    for (const Entry& entry : entries) {
      const std::string name = Narrow(entry.name);
      const std::string source = Child(from, name);
      const std::string destination = Child(to, name);
      Status status = entry.is_folder ? CopyTree(source, destination, overwrite)
                                      : CopyOneFile(source, destination, overwrite);
      if (!status.ok()) {
        return status;
      }
    }
    return Status::Ok();
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeFileSystem() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace win32
}  // namespace tarnlow::platform
