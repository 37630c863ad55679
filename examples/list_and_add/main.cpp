// Opens an Access database, lists its tables and adds one row to one of them.
//
//   list_and_add FILE TABLE COLUMN TEXT
//
// The new row has TEXT in the text column COLUMN and nulls elsewhere (an
// auto-number column gets its next number). Prints the table names, one a
// line, then the table's row count after the insert.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "jet/database.h"
#include "jet/table_writer.h"
#include "jet/version.h"

namespace jet = tarnlow::jet;

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "list_and_add: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: list_and_add FILE TABLE COLUMN TEXT\n");
    return 2;
  }
  std::fprintf(stderr, "engine %s (built against %s)\n", jet::LibraryVersion(), TARNLOW_VERSION);

  jet::OpenOptions options;
  options.access = tarnlow::platform::FileAccess::kReadWriteExclusive;
  auto db = jet::Database::Open(argv[1], options);
  if (!db.ok()) {
    return Fail(db.failure().description);
  }
  for (const std::string& name : (*db)->TableNames()) {
    std::printf("%s\n", name.c_str());
  }

  auto writer = jet::TableWriter::Open(**db, argv[2]);
  if (!writer.ok()) {
    return Fail(writer.failure().description);
  }
  auto row = (*writer)->MakeRow({{argv[3], jet::Value::String(argv[4])}});
  if (!row.ok()) {
    return Fail(row.failure().description);
  }
  if (auto added = (*writer)->Insert(std::move(row).value()); !added.ok()) {
    return Fail(added.failure().description);
  }

  auto table = (*db)->OpenTable(argv[2]);
  if (!table.ok()) {
    return Fail(table.failure().description);
  }
  auto cursor = table->Scan();
  if (!cursor.ok()) {
    return Fail(cursor.failure().description);
  }
  unsigned long rows = 0;
  while (true) {
    auto more = cursor->Next();
    if (!more.ok()) {
      return Fail(more.failure().description);
    }
    if (!*more) {
      break;
    }
    ++rows;
  }
  std::printf("%lu\n", rows);
  // Close puts the save into the file itself and removes the log.
  if (auto closed = (*db)->Close(); !closed.ok()) {
    return Fail(closed.description());
  }
  return 0;
}
