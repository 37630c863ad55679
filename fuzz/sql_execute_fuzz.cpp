// libFuzzer target: SQL statements run through the data layer's Connection
// against a small database of two tables (as the update installer's
// statements run): queries with aggregates read to their end, inserts,
// updates (also over a join) and deletes save through the engine. Whatever
// the text, it runs or fails with DataError, and the file's indexes still
// check clean afterwards.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "data/connection.h"
#include "data/errors.h"
#include "data/recordset.h"
#include "fuzz_support.h"
#include "jet/index_check.h"
#include "jet/table_writer.h"

namespace {

namespace jet = tarnlow::jet;
using jet::ColumnSpec;
using jet::ColumnType;
using jet::Value;

// Leaving out `size` gives 255 for each type, so only the text columns that need another limit
// pass one.
ColumnSpec Column(std::string name, ColumnType type, std::uint16_t size = 255) {
  ColumnSpec column;
  column.name = std::move(name);
  column.type = type;
  column.size = size;
  return column;
}

// The two tables share the column names DocID and Title, so an input can join them on either one,
// and it has to qualify those names where both tables are in scope.
std::vector<jet::TableSpec> Tables() {
  jet::TableSpec docs;
  docs.name = "tblDocs";
  ColumnSpec id = Column("DocID", ColumnType::kLong);
  // The base rows are made without a DocID, which leaves the numbering to the engine.
  id.auto_number = true;
  docs.columns = {id,
                  Column("Title", ColumnType::kText, 50),
                  Column("Stamp", ColumnType::kDateTime),
                  Column("Flag", ColumnType::kBoolean),
                  Column("N", ColumnType::kDouble),
                  Column("Body", ColumnType::kMemo)};
  jet::IndexSpec primary;
  primary.name = "PrimaryKey";
  primary.columns = {{"DocID", true}};
  primary.primary = true;
  jet::IndexSpec title;
  title.name = "Title";
  title.columns = {{"Title", true}};
  title.unique = true;
  // Rows with a null Title stay out of the index, so several of them can exist although the index
  // is unique.
  title.ignore_nulls = true;
  docs.indexes = {primary, title};

  jet::TableSpec news;
  news.name = "tblNew";
  ColumnSpec required = Column("DocID", ColumnType::kLong);
  // Unlike tblDocs, this DocID is not numbered by the engine: an insert that leaves it null is to
  // be refused, which gives inputs a failing save to reach.
  required.required = true;
  news.columns = {required, Column("Title", ColumnType::kText, 50),
                  Column("X", ColumnType::kInteger), Column("C", ColumnType::kCurrency)};
  jet::IndexSpec by_doc;
  by_doc.name = "DocID";
  // A key of two columns with different flags, where the indexes of tblDocs have one column each.
  // It is marked neither primary nor unique.
  by_doc.columns = {{"DocID", false}, {"X", true}};
  news.indexes = {by_doc};
  return {docs, news};
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The base file, with a few rows in each table, as saved bytes.
const std::string& BaseFile() {
  // The static is filled on the first call and then only read, so each run starts from identical
  // bytes without repeating the inserts.
  static const std::string bytes = [] {
    const std::vector<std::byte> empty = tarnlow::fuzz::CreateDatabaseBytes(Tables());
    const std::filesystem::path path = tarnlow::fuzz::ScratchFolder() / "base.mdb";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(empty.data()),
                static_cast<std::streamsize>(empty.size()));
    }
    {
      // This block ends before the file is read back: the writers are destroyed first, then the
      // database they were opened on, so the bytes are taken from a closed file.
      jet::OpenOptions options;
      options.access = tarnlow::platform::FileAccess::kReadWriteExclusive;
      auto db = jet::Database::Open(path.string(), options);
      tarnlow::fuzz::Expect(db.ok(), "the base file does not open");
      auto docs = jet::TableWriter::Open(**db, "tblDocs");
      auto news = jet::TableWriter::Open(**db, "tblNew");
      tarnlow::fuzz::Expect(docs.ok() && news.ok(), "the base tables do not open");
      // For i = 6 the document gets the date 40006, Flag true, N 9.0 and a Body of 180 characters,
      // and the tblNew row gets DocID 6, X 6 and a raw currency value of 60000.
      for (int i = 1; i <= 6; ++i) {
        auto doc = (*docs)->MakeRow(
            {{"Title", Value::String("Документ " + std::to_string(i))},
             {"Stamp", Value::Date(jet::DateTime{40000.0 + i})},
             {"Flag", Value::Boolean(i % 2 == 0)},
             {"N", Value::Double(i * 1.5)},
             {"Body", Value::String(std::string(static_cast<std::size_t>(i) * 30, 'x'))}});
        auto item = (*news)->MakeRow({{"DocID", Value::Long(i)},
                                      {"Title", Value::String("New " + std::to_string(i))},
                                      {"X", Value::Integer(static_cast<std::int16_t>(i))},
                                      {"C", Value::Money(jet::Currency{i * 10000})}});
        // The order of the && chain matters: both rows are known to be good before they are
        // dereferenced. The inserts happen inside this argument, so it must stay an expression
        // that is evaluated in every build.
        tarnlow::fuzz::Expect(
            doc.ok() && item.ok() && (*docs)->Insert(*doc).ok() && (*news)->Insert(*item).ok(),
            "the base rows are refused");
      }
    }
    std::string saved = ReadFile(path);
    // Clearing comes after the read, because base.mdb itself lies in this folder.
    tarnlow::fuzz::ClearScratchFolder();
    return saved;
  }();
  return bytes;
}

}  // namespace

// libFuzzer calls this once before the first input, so a base file that cannot be built fails here
// and is not blamed on an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)BaseFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnlow::fuzz::Expect;
  // Whatever the previous run left beside its database, such as a log, must not be picked up with
  // the fresh copy.
  tarnlow::fuzz::ClearScratchFolder();
  const std::filesystem::path path = tarnlow::fuzz::ScratchFolder() / "run.mdb";
  {
    // The inner scope closes the stream, so the whole copy is written before the connection opens
    // it.
    std::ofstream out(path, std::ios::binary);
    out.write(BaseFile().data(), static_cast<std::streamsize>(BaseFile().size()));
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    // The connection's scope ends before the check below, so the check reads what the statement
    // left after the close. The rowset is local to the try block and goes before the connection.
    tarnlow::data::Connection connection;
    try {
      // No mode is set, so the file opens for reading and writing and statements can save.
      connection.Open("driver={Microsoft Access Driver (*.mdb)};Extended Properties=\"DBQ=" +
                          path.string() + "\"",
                      "", "");
    } catch (const tarnlow::data::DataError& error) {
      tarnlow::fuzz::Fail("the base file does not open", error.description());
    }
    // Only DataError is an accepted outcome; an exception of another type leaves the function and
    // ends the run as a crash.
    try {
      auto result = connection.Execute(text);
      if (result != nullptr && result->IsOpen()) {
        // Joins multiply rows: six rows combined four times over already make 1296, so the cap
        // bounds the time this loop takes.
        for (int row = 0; row < 1000 && !result->Eof(); ++row) {
          auto& fields = result->GetFields();
          for (std::size_t i = 0; i < fields.Count(); ++i) {
            (void)fields.Item(i).Value();
          }
          result->MoveNext();
        }
      }
    } catch (const tarnlow::data::DataError& error) {
      Expect(!error.description().empty(), "a failure without a description");
    }
  }
  auto db = jet::Database::Open(path.string());
  Expect(db.ok(), "the file does not open after the statement",
         db.ok() ? "" : db.failure().description);
  auto report = jet::CheckIndexes(**db);
  Expect(report.ok(), "the check cannot read the file after the statement",
         report.ok() ? "" : report.failure().description);
  // Two levels of result: report.ok() says the check could run, report->ok() that it found no
  // fault. The first fault is read only when the second is false.
  if (!report->ok()) {
    tarnlow::fuzz::Fail("the indexes do not check clean after the statement",
                        jet::FormatFault(report->faults.front()));
  }
  return 0;
}
