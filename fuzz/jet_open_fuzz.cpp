// libFuzzer target: opens the input as a database file held in memory and
// reads everything the engine can read from it: every table's rows and
// values, and a walk of every index with its integrity check. Any crash,
// sanitizer report or hang is a bug; failures are the expected outcome.
#include <cstddef>
#include <cstdint>
#include <span>

#include "jet/database.h"
#include "jet/index.h"
#include "jet/index_check.h"
#include "platform/memory_file.h"

namespace {

using tarnlow::jet::Database;

// A small cache keeps the memory of one run low; fuzz inputs are small.
constexpr std::size_t kFuzzCacheBytes = 1u << 20;

void ReadTable(Database& database, const std::string& name) {
  auto table = database.OpenTable(name);
  if (!table.ok()) {
    return;
  }
  auto scan = table->Scan();
  if (scan.ok()) {
    while (true) {
      auto more = scan->Next();
      if (!more.ok() || !*more) {
        break;
      }
      for (std::size_t i = 0; i < scan->row().column_count(); ++i) {
        (void)scan->row().Get(i);
      }
    }
  }
  for (const auto& logical : table->def().logical_indexes) {
    auto index = tarnlow::jet::Index::Open(database, *table, logical.name);
    if (!index.ok()) {
      continue;
    }
    auto cursor = index->Cursor();
    while (true) {
      auto more = cursor.Next();
      if (!more.ok() || !*more) {
        break;
      }
    }
  }
  tarnlow::jet::IndexCheckReport report;
  (void)tarnlow::jet::CheckTableIndexes(database, *table, report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  tarnlow::jet::OpenOptions options;
  options.cache_bytes = kFuzzCacheBytes;
  // The password of the one protected seed; files without one ignore it.
  options.password = "password";
  auto database =
      Database::Open(tarnlow::platform::OpenMemoryFile(
                         "fuzz.mdb", bytes, tarnlow::platform::FileAccess::kReadOnlyShared),
                     options);
  if (!database.ok()) {
    return 0;
  }
  for (const std::string& name : (*database)->TableNames()) {
    ReadTable(**database, name);
  }
  return 0;
}
