// libFuzzer target: mdbtool's CSV import, over a table with a column of every
// type and indexes on most of them, in a database held in memory. Whatever the
// text, the import ends with rows saved or a clear failure, and the table's
// indexes still check clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "jet/index_check.h"
#include "mdbtool/import_command.h"

namespace {

using tarnlow::jet::ColumnSpec;
using tarnlow::jet::ColumnType;
using tarnlow::jet::IndexSpec;

// The default size of 255 is handed over for every type; only the Name and Raw columns set their
// own.
ColumnSpec Column(std::string name, ColumnType type, std::uint16_t size = 255) {
  ColumnSpec column;
  column.name = std::move(name);
  column.type = type;
  column.size = size;
  return column;
}

IndexSpec Index(std::string name, std::vector<tarnlow::jet::IndexColumnSpec> columns) {
  IndexSpec index;
  index.name = std::move(name);
  index.columns = std::move(columns);
  return index;
}

// The seeds' header lines name these columns.
tarnlow::jet::TableSpec AllTypesTable() {
  tarnlow::jet::TableSpec t;
  t.name = "t";
  ColumnSpec id = Column("ID", ColumnType::kLong);
  id.auto_number = true;
  t.columns.push_back(id);
  t.columns.push_back(Column("Flag", ColumnType::kBoolean));
  t.columns.push_back(Column("B", ColumnType::kByte));
  t.columns.push_back(Column("I", ColumnType::kInteger));
  ColumnSpec l = Column("L", ColumnType::kLong);
  // L is the one column marked required, so rows without a value for it are among the cases an
  // input can reach.
  l.required = true;
  t.columns.push_back(l);
  t.columns.push_back(Column("C", ColumnType::kCurrency));
  t.columns.push_back(Column("S", ColumnType::kSingle));
  t.columns.push_back(Column("D", ColumnType::kDouble));
  t.columns.push_back(Column("When", ColumnType::kDateTime));
  t.columns.push_back(Column("Name", ColumnType::kText, 20));
  t.columns.push_back(Column("Notes", ColumnType::kMemo));
  t.columns.push_back(Column("Blob", ColumnType::kOle));
  t.columns.push_back(Column("Raw", ColumnType::kBinary, 8));
  t.columns.push_back(Column("G", ColumnType::kGuid));
  ColumnSpec n = Column("N", ColumnType::kNumeric);
  // Twelve digits with three after the point leave nine before it, so 999999999.999 is the largest
  // value that fits.
  n.precision = 12;
  n.scale = 3;
  t.columns.push_back(n);
  IndexSpec primary = Index("PrimaryKey", {{"ID", true}});
  primary.primary = true;
  t.indexes.push_back(primary);
  IndexSpec name = Index("NameUnique", {{"Name", true}});
  name.unique = true;
  // Uniqueness applies to the names present; rows with a null Name are left out of this index.
  name.ignore_nulls = true;
  t.indexes.push_back(name);
  t.indexes.push_back(Index("WhenL", {{"When", false}, {"L", true}}));
  // The indexes over several columns combine different types in one key. Notes, Blob and N are in
  // no index.
  t.indexes.push_back(Index("Numbers", {{"C", true}, {"S", false}, {"B", true}, {"I", true}}));
  t.indexes.push_back(Index("Others", {{"G", true}, {"D", false}, {"Flag", true}}));
  t.indexes.push_back(Index("Raw", {{"Raw", true}}));
  return t;
}

const std::vector<std::byte>& BaseDatabase() {
  // Creating the database goes through a temporary folder on disk, so it is done once and every
  // input opens the same bytes.
  static const std::vector<std::byte> bytes = tarnlow::fuzz::CreateDatabaseBytes({AllTypesTable()});
  return bytes;
}

std::FILE* NullReport() {
  // The import wants a stream for its report; this one discards it and stays open for all inputs.
  static std::FILE* const file = std::fopen("/dev/null", "w");
  return file;
}

}  // namespace

// Building the base here keeps its cost out of the first input, and a failure stops the run before
// any input is tried.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)BaseDatabase();
  tarnlow::fuzz::Expect(NullReport() != nullptr, "cannot open /dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnlow::fuzz::Expect;
  // Each input gets its own database opened from the base bytes, so rows imported by one input are
  // not there for the next.
  auto database = tarnlow::fuzz::OpenWritable(BaseDatabase());
  Expect(database.ok(), "the base database does not open");
  std::string text(reinterpret_cast<const char*>(data), size);
  const tarnlow::Status imported =
      tarnlow::mdbtool::ImportCsvText(**database, "t", std::move(text), "fuzz.csv", NullReport());
  if (!imported.ok()) {
    // A failed import does not end the run: the indexes are checked below in either case, since a
    // failure must not leave them damaged.
    Expect(!imported.failure().description.empty(), "a failure without a description");
  }
  auto report = tarnlow::jet::CheckIndexes(**database);
  Expect(report.ok(), "the table cannot be read after the import");
  // report.ok() above says that the check could run; report->ok() says that it found no fault.
  // Only the first fault is printed.
  if (!report->ok()) {
    tarnlow::fuzz::Fail("the indexes do not check clean after the import",
                        tarnlow::jet::FormatFault(report->faults.front()));
  }
  return 0;
}
