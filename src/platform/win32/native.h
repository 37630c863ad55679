// The Win32 implementations of the platform's facilities, for the native
// Platform object to hand out. (Make*, since Create* names are macros of <windows.h>.)
#pragma once

#include <memory>
#include <string>

#include "platform/dialog.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace tarnlow::platform::win32 {

std::unique_ptr<Registry> MakeRegistry();
std::unique_ptr<FileSystem> MakeFileSystem();
std::unique_ptr<Dialog> MakeDialog(std::string default_title);
std::unique_ptr<Process> MakeProcess();

}  // namespace tarnlow::platform::win32
