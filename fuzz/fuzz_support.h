// Helpers shared by the fuzz targets: a hard check that stops the run with a
// message (a broken invariant is a finding, as a crash is), and databases
// built in memory by the engine's own creator.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/database.h"
#include "jet/database_creator.h"

namespace tarnlow::fuzz {

// Stops the run: libFuzzer keeps the input that got here as a crash.
[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %.*s %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void Expect(bool condition, std::string_view what, std::string_view detail = {}) {
  if (!condition) {
    Fail(what, detail);
  }
}

// The bytes of a new database with `tables`, made by CreateDatabase in a
// temporary folder (the creator writes to a path) and read back. Stops the
// run on failure: the targets cannot work without their base file.
std::vector<std::byte> CreateDatabaseBytes(const std::vector<jet::TableSpec>& tables);

// A folder of this process's own for files the targets need on a disc, in
// memory (/dev/shm) where there is one.
const std::filesystem::path& ScratchFolder();

// Removes everything in ScratchFolder(): what an earlier run left there
// belongs to another input.
void ClearScratchFolder();

// Opens `bytes` as a writable database held in memory.
Result<std::unique_ptr<jet::Database>> OpenWritable(std::span<const std::byte> bytes);

// A small page cache keeps each run's memory low; fuzz inputs are small.
inline constexpr std::size_t kFuzzCacheBytes = 1u << 20;

}  // namespace tarnlow::fuzz
