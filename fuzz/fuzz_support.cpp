#include "fuzz_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/memory_file.h"

namespace tarnlow::fuzz {

std::vector<std::byte> CreateDatabaseBytes(const std::vector<jet::TableSpec>& tables) {
  std::string folder = (std::filesystem::temp_directory_path() / "tarnlow-fuzz-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    Fail("cannot make a temporary folder", folder);
  }
  const std::string path = folder + "/base.mdb";
  jet::CreateOptions options;
  // A fixed date keeps the base file the same from run to run.
  options.creation_date = 45000.5;
  const Status created = jet::CreateDatabase(path, options, tables);
  if (!created.ok()) {
    std::filesystem::remove_all(folder);
    Fail("cannot create the base database", created.failure().description);
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(folder);
  const auto* first = reinterpret_cast<const std::byte*>(text.data());
  return std::vector<std::byte>(first, first + text.size());
}

// Files the targets need on a disc go here: one folder per process, so that
// targets fuzzed at once never share one, and in memory when /dev/shm is
// there.
const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code error;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, error)) {
      base = std::filesystem::temp_directory_path();
    }
    std::filesystem::path made = base / ("tarnlow-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(made, error);
    if (error) {
      Fail("cannot make the scratch folder", made.string());
    }
    std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
    return made;
  }();
  return folder;
}

void ClearScratchFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder(), error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

Result<std::unique_ptr<jet::Database>> OpenWritable(std::span<const std::byte> bytes) {
  // A database handed over as a file in memory keeps its write-ahead log in
  // memory too: nothing of one input reaches the next.
  jet::OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  options.cache_bytes = kFuzzCacheBytes;
  return jet::Database::Open(
      platform::OpenMemoryFile((ScratchFolder() / "fuzz.mdb").string(), bytes,
                               platform::FileAccess::kReadWriteExclusive),
      options);
}

}  // namespace tarnlow::fuzz
