// What a crash-safe writer needs beyond RandomAccessFile: making, removing
// and finding files, and making a directory entry durable.
#pragma once

#include <memory>
#include <string>

#include "platform/status.h"

namespace tarnlow::platform {

class RandomAccessFile;

// Creates an empty file at `path`. With `exclusive` an existing file is a
// failure (kFileErrorDenied when it exists); without, an existing file is cut
// to length 0.
Status CreateEmptyFile(const std::string& path, bool exclusive);

// Removes the file; a file that is already gone is no failure.
Status RemoveFile(const std::string& path);

// Removes the file at `path` and closes `file`, an open handle of it. Where a
// file may go while it is open, its name goes at once and the handle is
// closed on a thread of its own: the system gives a large file's space back
// when its last handle goes, and the caller need not wait for that.
Status RemoveOpenFile(const std::string& path, std::unique_ptr<RandomAccessFile> file);

// True when something exists at `path`. Never fails.
bool PathExists(const std::string& path);

// Makes the creation or removal of a file in the folder of `path` durable.
Status SyncDirectoryOf(const std::string& path);

}  // namespace tarnlow::platform
