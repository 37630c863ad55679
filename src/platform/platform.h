// One object per run that hands out the platform's facilities. The native one
// is made by CreateNativePlatform (win32/ or posix/, chosen at build time);
// tests make their own.
#pragma once

#include <memory>
#include <string>

#include "platform/dialog.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/status.h"

namespace tarnlow::platform {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Registry& registry() = 0;
  virtual Dialog& dialog() = 0;
  virtual Process& process() = 0;
  // Creates a file-system object, which its owner releases; fails when the
  // platform cannot give one.
  virtual Result<std::unique_ptr<FileSystem>> CreateFileSystemObject() = 0;
};

// default_title is the title of message boxes shown without one of their own.
std::unique_ptr<Platform> CreateNativePlatform(std::string default_title);

}  // namespace tarnlow::platform
