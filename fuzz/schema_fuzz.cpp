// libFuzzer target: mdbtool's schema text. A schema that parses is created,
// table by table, in an empty database held in memory; each table that the
// creator accepts must open with the columns asked for and check clean, and
// mdbtool's schema listing must read the result.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "jet/index_check.h"
#include "mdbtool/create_command.h"
#include "mdbtool/schema_text.h"

namespace {

const std::vector<std::byte>& EmptyDatabase() {
  static const std::vector<std::byte> bytes = tarnlow::fuzz::CreateDatabaseBytes({});
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)EmptyDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnlow::fuzz::Expect;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tables = tarnlow::mdbtool::ParseSchema(text, "fuzz.schema");
  if (!tables.ok()) {
    Expect(!tables.failure().description.empty(), "a failure without a description");
    return 0;
  }
  auto database = tarnlow::fuzz::OpenWritable(EmptyDatabase());
  Expect(database.ok(), "the empty database does not open");
  tarnlow::jet::Database& db = **database;
  for (const tarnlow::jet::TableSpec& spec : *tables) {
    const tarnlow::Status created = tarnlow::jet::CreateTable(db, spec);
    if (!created.ok()) {
      Expect(!created.failure().description.empty(), "a failure without a description");
      continue;
    }
    auto table = db.OpenTable(spec.name);
    Expect(table.ok(), "a created table does not open", spec.name);
    Expect(table->def().columns.size() == spec.columns.size(), "a created table has other columns",
           spec.name);
  }
  auto report = tarnlow::jet::CheckIndexes(db);
  Expect(report.ok(), "the check cannot read the new tables");
  if (!report->ok()) {
    tarnlow::fuzz::Fail("a new table does not check clean",
                        tarnlow::jet::FormatFault(report->faults.front()));
  }
  (void)tarnlow::mdbtool::SchemaText(db);
  return 0;
}
