// File operations with the semantics of the Scripting Runtime's FileSystemObject
// and of Windows' file attributes. Paths are UTF-8 text in the platform's form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tarnlow::platform {

// FILE_ATTRIBUTE_* values.
inline constexpr std::uint32_t kAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kAttributeHidden = 0x02;
inline constexpr std::uint32_t kAttributeSystem = 0x04;
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeArchive = 0x20;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// Error numbers that the file operations report (the Scripting Runtime's).
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kFileAlreadyExists = 58;
inline constexpr std::int32_t kPermissionDenied = 70;
inline constexpr std::int32_t kPathNotFound = 76;
inline constexpr std::int32_t kDeviceIoError = 57;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True only when path names an existing folder (a file) respectively. Never fail.
  virtual bool FolderExists(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;

  // Copies one file to the full destination name. An existing destination is
  // replaced when overwrite is true, unless it is read-only or hidden: then the
  // copy fails and the file stays as it was. The destination's folder is not
  // created. The copy keeps the source's attributes.
  virtual Status CopyFile(const std::string& source, const std::string& destination,
                          bool overwrite) = 0;

  // Copies a folder. When destination does not end with a path separator, it
  // becomes the copy of source (its files and subfolders land directly in it);
  // when it does, source is copied into it under its own name. Folders are
  // created as needed, existing ones used as they are; files are replaced as
  // CopyFile replaces them; items the source lacks stay. Stops at the first item
  // that cannot be copied, keeping what was copied before.
  virtual Status CopyFolder(const std::string& source, const std::string& destination,
                            bool overwrite) = 0;

  // Sets the file's attributes to FILE_ATTRIBUTE_NORMAL. Fails when it does not exist.
  virtual Status SetAttributesNormal(const std::string& path) = 0;

  // Sets the given FILE_ATTRIBUTE_* bits (read-only, hidden, system, archive).
  virtual Status SetAttributes(const std::string& path, std::uint32_t attributes) = 0;

  // The FILE_ATTRIBUTE_* bits of the file or folder.
  virtual Result<std::uint32_t> GetAttributes(const std::string& path) = 0;
};

// The path separator that fixed names are written with ("\"): the same on
// Windows, "/" on POSIX.
char PathSeparator();

// Joins a directory and a fixed name that begins with "\" with nothing between
// them, writing the platform's separator for each "\" of the name.
std::string JoinPath(std::string_view directory, std::string_view fixed_name);

}  // namespace tarnlow::platform
