// New databases and tables: what the independent readers (mdbtools,
// mdb-reader) and our own reader see in a file the engine created, rows
// written into it, and the refusals that leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include "jet/database_creator.h"
#include "jet/format/errors.h"
#include "jet/jet_test_util.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;
using testing::FirstDifference;
using testing::HaveProgram;
using testing::Lines;
using testing::MdbReaderRows;
using testing::MdbtoolsRows;
using testing::OurRows;
using testing::ReadAll;
// A shell command's output (gtest's Test::Run would hide the helper).
std::optional<std::string> Sh(const std::string& command, int* code = nullptr) {
  return testing::Run(command, code);
}
using testing::ShellQuote;
using testing::TempDir;

// The fraction .25 is a quarter of a day, hence 06:00, and a double holds it exactly, so the
// header's date can be compared with EXPECT_EQ. A fixed date is also what lets two files be
// compared byte for byte.
constexpr double kCreated = 46000.25;  // 2025-12-09 06:00

using testing::Col;

// The two flags are passed on as given: a primary index built here keeps unique false unless the
// caller sets it. The read-back test still expects such an index to come out unique.
IndexSpec Idx(std::string name, std::vector<IndexColumnSpec> columns, bool primary = false,
              bool unique = false) {
  IndexSpec i;
  i.name = std::move(name);
  i.columns = std::move(columns);
  i.primary = primary;
  i.unique = unique;
  return i;
}

// Every column type, an auto-number key, required columns, and indexes of
// each kind: primary, unique over two columns with one descending, a
// descending date, a plain text index.
TableSpec AllTypes() {
  TableSpec t;
  t.name = "Все типы";
  ColumnSpec id = Col("ID", ColumnType::kLong);
  id.auto_number = true;
  id.required = true;
  ColumnSpec title = Col("Заголовок", ColumnType::kText, 80);
  title.required = true;
  ColumnSpec plain = Col("Plain", ColumnType::kText, 20);
  // Plain is the one text column here with compression off, so both ways of storing text get
  // covered; it is also the nullable half of the unique pair in TitlePlain.
  plain.compressed_unicode = false;
  ColumnSpec amount = Col("Amount", ColumnType::kNumeric);
  amount.precision = 12;
  amount.scale = 3;
  t.columns = {id,
               Col("Flag", ColumnType::kBoolean),
               Col("Small", ColumnType::kByte),
               Col("Count", ColumnType::kInteger),
               Col("Price", ColumnType::kCurrency),
               Col("Ratio", ColumnType::kSingle),
               Col("Weight", ColumnType::kDouble),
               Col("Stamp", ColumnType::kDateTime),
               title,
               plain,
               Col("Body", ColumnType::kMemo),
               Col("Picture", ColumnType::kOle),
               Col("Raw", ColumnType::kBinary, 16),
               Col("Key", ColumnType::kGuid),
               amount};
  // The flag beside each column name is ascending, so {"Plain", false} sorts descending.
  // PrimaryKey passes primary only, TitlePlain passes unique only.
  t.indexes = {Idx("PrimaryKey", {{"ID", true}}, true),
               Idx("TitlePlain", {{"Заголовок", true}, {"Plain", false}}, false, true),
               Idx("Stamp", {{"Stamp", false}}), Idx("Plain", {{"Plain", true}})};
  return t;
}

// Columns whose values every reader prints alike, for row comparisons.
TableSpec Comparable() {
  // The order of columns and indexes matters: RefusalsLeaveNoFileBehind spoils them by position.
  // There columns[1] is Number, columns[2] Count, columns[4] Name_RU, columns[6] Text_RU, and
  // indexes[1] is the index on Number.
  TableSpec t;
  t.name = "tblDocs";
  ColumnSpec id = Col("DocID", ColumnType::kLong);
  id.auto_number = true;
  ColumnSpec number = Col("Number", ColumnType::kLong);
  number.required = true;
  ColumnSpec raw = Col("Raw", ColumnType::kText, 40);
  raw.compressed_unicode = false;
  t.columns = {id,
               number,
               Col("Count", ColumnType::kInteger),
               Col("Small", ColumnType::kByte),
               Col("Name_RU", ColumnType::kText, 100),
               raw,
               Col("Text_RU", ColumnType::kMemo)};
  t.indexes = {Idx("PrimaryKey", {{"DocID", true}}, true), Idx("Number", {{"Number", true}}),
               Idx("Name_RU", {{"Name_RU", true}})};
  return t;
}

// A failed open is recorded as a test failure and gives null, without stopping the test, so
// callers check the pointer before they use it. The access is exclusive: the tests let go of this
// handle before another reader opens the file.
std::unique_ptr<Database> OpenWritable(const std::string& path, const std::string& password = "") {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  options.password = password;
  auto db = Database::Open(path, options);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  return db.ok() ? std::move(db).value() : nullptr;
}

// The file name is fixed, so each call needs a TempDir of its own; CreateDatabase refuses a path
// that already exists. The path is returned even when creation failed, with the failure already
// recorded.
std::string Create(const TempDir& dir, const std::vector<TableSpec>& tables,
                   const std::string& password = "") {
  const std::string path = (dir.path() / "new.mdb").string();
  CreateOptions options;
  options.creation_date = kCreated;
  options.password = password;
  const Status status = CreateDatabase(path, options, tables);
  EXPECT_TRUE(status.ok()) << status.description();
  return path;
}

int MdbtoolCheck(const std::string& path) {
  // Starting at -1 makes the check fail if the command never reports an exit status. What the tool
  // printed goes into the failure message.
  int code = -1;
  const auto out = Sh(std::string(MDBTOOL_PATH) + " check " + ShellQuote(path), &code);
  EXPECT_EQ(code, 0) << (out ? *out : std::string());
  return code;
}

TEST(NewDatabase, HasTheCatalogOfABlankAccess2000File) {
  TempDir dir;
  const std::string path = Create(dir, {});
  // The order counts: the list is compared as a whole with the lines mdb-tables prints, not as a
  // set.
  const std::vector<std::string> kSystemTables = {"MSysObjects", "MSysACEs", "MSysQueries",
                                                  "MSysRelationships", "MSysAccessObjects"};

  auto db = Database::Open(path);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  EXPECT_EQ((*db)->header().version, kVersionJet4);
  EXPECT_EQ((*db)->header().sort_order, (SortOrder{1033, 0}));
  EXPECT_EQ((*db)->header().code_page, 1252);
  EXPECT_EQ((*db)->header().creation_date, kCreated);
  EXPECT_FALSE((*db)->header().has_password);
  // A new file has no user tables, so the list is empty, while FindTable still finds the system
  // tables by name.
  EXPECT_TRUE((*db)->TableNames().empty());
  for (const std::string& name : kSystemTables) {
    EXPECT_NE((*db)->FindTable(name), nullptr) << name;
  }
  MdbtoolCheck(path);

  // The outside programs are optional. Where one is not installed its checks are skipped, and the
  // checks through our own reader still run.
  if (HaveProgram("mdb-tables")) {
    EXPECT_EQ(Lines(Sh("mdb-tables -S -1 " + ShellQuote(path)).value_or("")), kSystemTables);
    EXPECT_EQ(Sh("mdb-ver " + ShellQuote(path)).value_or(""), "JET4\n");
    const fs::path blank = testing::FixturePath("access/blank2000.mdb");
    if (fs::exists(blank)) {
      EXPECT_EQ(Sh("mdb-tables -S -1 " + ShellQuote(path)),
                Sh("mdb-tables -S -1 " + ShellQuote(blank.string())));
      // The catalog names the same containers and tables as Access's own
      // blank file, less the rows that hold Access's document properties.
      const auto names = [](const std::string& file) {
        // A set, so neither the order of the catalog rows nor a repeated name affects the
        // comparison.
        std::set<std::string> out;
        for (const std::string& line :
             Lines(Sh("mdb-export -H " + ShellQuote(file) + " MSysObjects").value_or(""))) {
          // Takes the first quoted field that follows a comma. In 5,"Tables",1 the match is at a =
          // 1, the name starts at 3, the closing quote is at 9, and 9 - 1 - 2 = 6 characters give
          // Tables.
          const std::size_t a = line.find(",\"");
          if (a == std::string::npos) {
            continue;
          }
          // Lines that continue a binary value spread over several lines
          // carry no names.
          const std::string name = line.substr(a + 2, line.find('"', a + 2) - a - 2);
          // Only wholly alphanumeric names count. The cast is needed because isalnum is undefined
          // for a negative char, which a byte of non-ASCII text can be.
          if (!name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
                return std::isalnum(static_cast<unsigned char>(ch)) != 0;
              })) {
            out.insert(name);
          }
        }
        return out;
      };
      std::set<std::string> access = names(blank.string());
      // Removed from the expected side only, so a new file that did hold one of these rows would
      // fail the comparison.
      for (const char* property_row : {"AccessLayout", "SummaryInfo", "UserDefined"}) {
        access.erase(property_row);
      }
      EXPECT_EQ(names(path), access);
      // The system tables have Access's own columns and types.
      for (const std::string& table : kSystemTables) {
        const auto schema = [&](const std::string& file) {
          std::string out;
          for (const std::string& line :
               Lines(Sh("mdb-schema -T " + table + " " + ShellQuote(file)).value_or(""))) {
            // With a start position of 0, rfind can match only at the very beginning, so this
            // tests whether the line starts with "--". Such comment lines are dropped and the rest
            // is compared in order.
            if (line.rfind("--", 0) != 0) {
              out += line + "\n";
            }
          }
          return out;
        };
        EXPECT_EQ(schema(path), schema(blank.string())) << table;
      }
    }
  }
  // An empty result means that reader gave no rows to compare, and the check is skipped. Otherwise
  // the two readers must agree on the number of catalog rows.
  if (const auto rows = MdbReaderRows(path, "MSysObjects")) {
    EXPECT_EQ(rows->size(), OurRows(path, "MSysObjects").size());
  }
}

TEST(NewTable, EveryColumnTypeAndIndexKindReadsBackAsSpecified) {
  TempDir dir;
  // The same spec creates the table and serves as the expected answer, so a column or index added
  // to AllTypes is checked here without further changes, apart from the mdb-schema list below.
  const TableSpec spec = AllTypes();
  const std::string path = Create(dir, {spec});
  auto db = Database::Open(path);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  EXPECT_EQ((*db)->TableNames(), std::vector<std::string>{spec.name});
  auto table = (*db)->OpenTable(spec.name);
  ASSERT_TRUE(table.ok()) << table.failure().description;
  const TableDef& def = table->def();
  ASSERT_TRUE(def.properties.status.ok()) << def.properties.status.description();
  // Must hold before the loop, which pairs the two lists by position; it also shows that the
  // columns come back in the order they were specified.
  ASSERT_EQ(def.columns.size(), spec.columns.size());
  for (std::size_t i = 0; i < spec.columns.size(); ++i) {
    const ColumnSpec& want = spec.columns[i];
    const ColumnDef& got = def.columns[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.auto_number(), want.auto_number);
    auto required = ColumnRequired(def, got);
    ASSERT_TRUE(required.ok());
    EXPECT_EQ(*required, want.required);
    if (got.is_textual()) {
      EXPECT_EQ(got.compressed_unicode(), want.compressed_unicode);
      EXPECT_EQ(got.sort_order, (SortOrder{1033, 0}));
    }
    if (want.type == ColumnType::kText) {
      // The size in a spec counts characters, the stored length counts bytes at two per character:
      // Заголовок with 80 gives 160, Plain with 20 gives 40. Compression does not change it.
      EXPECT_EQ(got.length, want.size * 2);
    }
    if (want.type == ColumnType::kNumeric) {
      EXPECT_EQ(got.precision, want.precision);
      EXPECT_EQ(got.scale, want.scale);
    }
  }
  ASSERT_EQ(def.logical_indexes.size(), spec.indexes.size());
  for (std::size_t i = 0; i < spec.indexes.size(); ++i) {
    const IndexSpec& want = spec.indexes[i];
    // Found by name, since the order of indexes in the file need not follow the spec. The logical
    // index carries the name and kind and points to the real index, which holds the columns and
    // flags.
    const LogicalIndexDef* logical = def.FindIndex(want.name);
    ASSERT_NE(logical, nullptr) << want.name;
    const RealIndexDef* real = def.FindRealIndex(logical->real_index);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(logical->kind == IndexKind::kPrimaryKey, want.primary) << want.name;
    // A primary key is unique even though its spec leaves unique false. Only the primary key is
    // required: TitlePlain is unique yet accepts a null in Plain.
    EXPECT_EQ(real->unique(), want.unique || want.primary) << want.name;
    EXPECT_EQ(real->required(), want.primary) << want.name;
    ASSERT_EQ(real->columns.size(), want.columns.size());
    for (std::size_t k = 0; k < want.columns.size(); ++k) {
      EXPECT_EQ(def.FindColumnByNumber(real->columns[k].column_number)->name,
                want.columns[k].column);
      EXPECT_EQ(real->columns[k].ascending, want.columns[k].ascending);
    }
  }

  if (HaveProgram("mdb-schema")) {
    const std::string schema = Sh("mdb-schema " + ShellQuote(path)).value_or("");
    // Each entry is searched for as a substring of the whole output. The comma after Text (20) is
    // deliberate: it shows that nothing such as NOT NULL follows the type of a column that is not
    // required.
    const std::vector<std::string> expected = {"[ID]\t\t\tLong Integer NOT NULL",
                                               "[Small]\t\t\tByte",
                                               "[Count]\t\t\tInteger",
                                               "[Price]\t\t\tCurrency",
                                               "[Ratio]\t\t\tSingle",
                                               "[Weight]\t\t\tDouble",
                                               "[Stamp]\t\t\tDateTime",
                                               "[Заголовок]\t\t\tText (80) NOT NULL",
                                               "[Plain]\t\t\tText (20),",
                                               "[Body]\t\t\tMemo/Hyperlink",
                                               "[Picture]\t\t\tOLE",
                                               "[Raw]\t\t\tBinary",
                                               "[Key]\t\t\tReplication ID",
                                               "[Amount]\t\t\tNumeric (12, 3)"};
    for (const std::string& line : expected) {
      EXPECT_NE(schema.find(line), std::string::npos) << line << "\n" << schema;
    }
  }
  MdbtoolCheck(path);
}

// Values for a row of Comparable(): text with Cyrillic (compressed and not),
// memos inline, on one page and chained.
RowValues ComparableRow(const TableWriter& writer, std::mt19937& random, int n) {
  const std::string name = "Документ № " + std::to_string(n) + " «О порядке»";
  std::string memo;
  const int pieces = static_cast<int>(random() % 4);
  // The repeats set how long the memo gets. One piece is 10 characters; 40 make 10*10 + 30*11 =
  // 430; 400 make 4690, more than a 4096-byte Jet 4 page holds; 2000 make 24890, which needs a
  // chain of pages.
  const std::size_t repeat = pieces == 0 ? 1 : pieces == 1 ? 40 : pieces == 2 ? 400 : 2000;
  for (std::size_t i = 0; i < repeat; ++i) {
    memo += "Статья " + std::to_string(i) + ". ";
  }
  // DocID is not given, as it is the auto-number. Number may repeat among rows, which its index
  // allows since it is not unique. A braced list is evaluated left to right and the memo's draw
  // comes first, so one seed gives the same rows on every run.
  auto row = writer.MakeRow({{"Number", Value::Long(static_cast<std::int32_t>(random() % 5000))},
                             {"Count", Value::Integer(static_cast<std::int16_t>(n - 150))},
                             {"Small", Value::Byte(static_cast<std::uint8_t>(n % 256))},
                             {"Name_RU", n % 7 == 0 ? Value::Null() : Value::String(name)},
                             {"Raw", Value::String("plain " + std::to_string(n))},
                             {"Text_RU", Value::String(memo)}});
  EXPECT_TRUE(row.ok());
  return *row;
}

TEST(NewTable, RowsWrittenReadTheSameInEveryReader) {
  TempDir dir;
  const std::string path = Create(dir, {Comparable()});
  {
    // The block ends the writer and then the database before anything else reads the file. Until
    // the close, saved rows may still be in the log beside it, where the outside readers would not
    // look.
    auto db = OpenWritable(path);
    ASSERT_NE(db, nullptr);
    auto writer = TableWriter::Open(*db, "tblDocs");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    std::mt19937 random(7);
    for (int n = 1; n <= 200; ++n) {
      const auto row = (*writer)->Insert(ComparableRow(**writer, random, n));
      ASSERT_TRUE(row.ok()) << row.failure().description;
    }
  }
  const auto ours = OurRows(path, "tblDocs");
  ASSERT_EQ(ours.size(), 200u);
  if (const auto mdbtools = MdbtoolsRows(path, "tblDocs")) {
    // FirstDifference gives an empty string when the two sets of rows agree; otherwise its text
    // shows up in the failure message.
    EXPECT_EQ(FirstDifference(ours, *mdbtools), "");
  }
  if (const auto reader = MdbReaderRows(path, "tblDocs")) {
    EXPECT_EQ(FirstDifference(ours, *reader), "");
  }
  if (HaveProgram("mdb-count")) {
    EXPECT_EQ(Sh("mdb-count " + ShellQuote(path) + " tblDocs").value_or(""), "200\n");
  }
  MdbtoolCheck(path);
}

TEST(NewTable, RandomInsertsUpdatesAndDeletesKeepEveryIndexSound) {
  TempDir dir;
  const std::string path = Create(dir, {AllTypes()});
  auto db = OpenWritable(path);
  ASSERT_NE(db, nullptr);
  auto writer = TableWriter::Open(*db, "Все типы");
  ASSERT_TRUE(writer.ok()) << writer.failure().description;
  std::mt19937 random(11);
  // Where the rows now in the table are, kept in step with each insert and delete. An update
  // leaves its entry alone, so a locator has to stay valid after its row is rewritten, even with a
  // Body of another length.
  std::vector<RowLocator> live;
  const auto make = [&](int n) {
    Guid guid;
    for (std::size_t i = 0; i < guid.bytes.size(); ++i) {
      guid.bytes[i] = static_cast<std::uint8_t>(random());
    }
    Decimal amount;
    amount.low = random() % 1000000;
    amount.negative = random() % 2 == 0;
    amount.precision = 12;
    amount.scale = 3;
    // The unique pair cannot collide by chance, because Заголовок holds n: inserts pass 0 to 249
    // and updates 10000 to 10249. Plain repeats on purpose, being null or one of p0 to p36, which
    // gives its own index many equal keys.
    auto row = (*writer)->MakeRow(
        {{"Flag", Value::Boolean(n % 2 == 0)},
         {"Small", Value::Byte(static_cast<std::uint8_t>(random() % 256))},
         {"Count", Value::Integer(static_cast<std::int16_t>(random() % 2000))},
         {"Price", Value::Money(Currency{static_cast<std::int64_t>(random() % 100000000)})},
         {"Ratio", Value::Single(static_cast<float>(random() % 1000) / 7.0f)},
         {"Weight", Value::Double(static_cast<double>(random() % 100000) / 3.0)},
         {"Stamp", Value::Date(DateTime{36000.0 + static_cast<double>(random() % 10000)})},
         {"Заголовок", Value::String("Запись " + std::to_string(n))},
         {"Plain", random() % 5 == 0 ? Value::Null() : Value::String("p" + std::to_string(n % 37))},
         {"Body", Value::String(std::string(random() % 5000, 'x'))},
         {"Picture", Value::Binary(Bytes(random() % 300, 0xAB))},
         {"Raw", Value::Binary(Bytes{1, 2, 3, static_cast<std::uint8_t>(n)})},
         {"Key", Value::Uuid(guid)},
         {"Amount", Value::Numeric(amount)}});
    EXPECT_TRUE(row.ok());
    return *row;
  };
  for (int step = 0; step < 250; ++step) {
    // An empty table forces an insert, which also keeps the % live.size() below from dividing by
    // zero. Otherwise 0 and 1 insert, 2 updates and 3 deletes, so inserts come twice as often as
    // deletes and the table tends to grow.
    const unsigned op = live.empty() ? 0 : random() % 4;
    if (op <= 1) {
      auto row = (*writer)->Insert(make(step));
      ASSERT_TRUE(row.ok()) << row.failure().description;
      live.push_back(*row);
    } else if (op == 2) {
      const std::size_t i = random() % live.size();
      const Status status = (*writer)->Update(live[i], make(10000 + step));
      ASSERT_TRUE(status.ok()) << status.description();
    } else {
      const std::size_t i = random() % live.size();
      ASSERT_TRUE((*writer)->Delete(live[i]).ok());
      // The order of live does not matter, but its size does: it is the row count expected at the
      // end.
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // The refusals change nothing: a null in a required column, a duplicate
  // of the unique pair.
  writer->reset();
  // The writer is released before the database it was opened on. After the close the file can be
  // read on its own, without the log.
  db.reset();
  const std::string before = ReadAll(path);
  db = OpenWritable(path);
  writer = TableWriter::Open(*db, "Все типы");
  ASSERT_TRUE(writer.ok());
  auto without_title = (*writer)->MakeRow({{"Plain", Value::String("x")}});
  ASSERT_TRUE(without_title.ok());
  // Заголовок was never set, so it is null in a required column. The refusal comes from Insert;
  // MakeRow accepts the incomplete row.
  EXPECT_EQ((*writer)->Insert(*without_title).status().number(), kErrorRequired);
  auto first =
      (*writer)->MakeRow({{"Заголовок", Value::String("Дубль")}, {"Plain", Value::String("один")}});
  ASSERT_TRUE(first.ok());
  // Case differs: the General sort order makes the keys equal.
  auto twin =
      (*writer)->MakeRow({{"Заголовок", Value::String("ДУБЛЬ")}, {"Plain", Value::String("один")}});
  ASSERT_TRUE((*writer)->Insert(*first).ok());
  // The saved row is in the log beside the file until the close.
  const std::string with_first = ReadAll(path) + ReadAll(LogPath(path));
  EXPECT_EQ((*writer)->Insert(*twin).status().number(), kErrorDuplicateKey);
  // File and log are compared together, so a trace of the refused row in either of them would
  // show.
  EXPECT_EQ(ReadAll(path) + ReadAll(LogPath(path)), with_first);
  writer->reset();
  db.reset();
  // The one accepted row must have reached the file itself by the time it is closed.
  EXPECT_NE(before, ReadAll(path));

  MdbtoolCheck(path);
  if (HaveProgram("mdb-count")) {
    // The one extra row is Дубль, inserted after the random steps and not entered in live.
    EXPECT_EQ(Sh("mdb-count " + ShellQuote(path) + " " + ShellQuote("Все типы")).value_or(""),
              std::to_string(live.size() + 1) + "\n");
  }
  if (const auto reader = MdbReaderRows(path, "Все типы")) {
    EXPECT_EQ(reader->size(), live.size() + 1);
  }
}

TEST(NewTable, AddedToAFileThatAccessMade) {
  TempDir dir;
  if (!fs::exists(testing::FixturePath("access/blank2000.mdb"))) {
    GTEST_SKIP() << "the shared fixtures are not at " << testing::SharedDir();
  }
  // Works on a copy, so the shared fixture stays as it is for the other tests.
  const std::string path = dir.Copy("access/blank2000.mdb").string();
  {
    auto db = OpenWritable(path);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(CreateTable(*db, Comparable()).ok());
    // The refusal must also leave the table usable: the rows that follow go into the one created
    // by the first call.
    EXPECT_EQ(CreateTable(*db, Comparable()).number(), kErrorBadTableSpec);  // already there
    auto writer = TableWriter::Open(*db, "tblDocs");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    std::mt19937 random(3);
    for (int n = 1; n <= 40; ++n) {
      ASSERT_TRUE((*writer)->Insert(ComparableRow(**writer, random, n)).ok());
    }
  }
  const auto ours = OurRows(path, "tblDocs");
  ASSERT_EQ(ours.size(), 40u);
  if (const auto mdbtools = MdbtoolsRows(path, "tblDocs")) {
    EXPECT_EQ(FirstDifference(ours, *mdbtools), "");
    // Without -S the listing leaves out system tables, so the new table must be the only one seen
    // as a user's.
    EXPECT_EQ(Lines(Sh("mdb-tables -1 " + ShellQuote(path)).value_or("")),
              (std::vector<std::string>{"tblDocs"}));
  }
  if (const auto reader = MdbReaderRows(path, "tblDocs")) {
    EXPECT_EQ(FirstDifference(ours, *reader), "");
  }
  MdbtoolCheck(path);
}

TEST(NewDatabase, APasswordProtectedFileOpensOnlyWithItsPassword) {
  TempDir dir;
  const std::string password = "Lt8!vR2#qW5zK9@pX";
  const std::string path = Create(dir, {Comparable()}, password);
  // No password at all, and one that differs only in the case of its first letter: passwords are
  // compared with case.
  for (const std::string& wrong : {std::string(), std::string("lt8!vR2#qW5zK9@pX")}) {
    OpenOptions options;
    options.password = wrong;
    EXPECT_EQ(Database::Open(path, options).status().number(), kErrorWrongPassword);
  }
  {
    auto db = OpenWritable(path, password);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->header().has_password);
    auto writer = TableWriter::Open(*db, "tblDocs");
    ASSERT_TRUE(writer.ok());
    std::mt19937 random(5);
    ASSERT_TRUE((*writer)->Insert(ComparableRow(**writer, random, 1)).ok());
  }
  if (HaveProgram("node")) {
    // mdb-reader refuses the file without the password and reads it with it.
    ::setenv("TARNLOW_DATABASE_PASSWORD", password.c_str(), 1);
    // The variable has to be set while the reader runs, and is removed straight afterwards so that
    // later tests in this process do not inherit it.
    const auto rows = MdbReaderRows(path, "tblDocs");
    ::unsetenv("TARNLOW_DATABASE_PASSWORD");
    if (rows) {
      OpenOptions options;
      options.password = password;
      auto db = Database::Open(path, options);
      ASSERT_TRUE(db.ok());
      EXPECT_EQ(rows->size(), 1u);
    }
  }
}

TEST(NewDatabase, RefusalsLeaveNoFileBehind) {
  struct Case {
    // what names the case in failure messages; spoil makes one change to a fresh Comparable(),
    // which is valid by itself, so the refusal is due to that change.
    const char* what;
    std::function<void(TableSpec&)> spoil;
  };
  const Case cases[] = {
      {"a column named twice, ignoring case", [](TableSpec& t) { t.columns[1].name = "docid"; }},
      {"an index over an unknown column",
       [](TableSpec& t) { t.indexes[1].columns[0].column = "X"; }},
      {"a text of length 0", [](TableSpec& t) { t.columns[4].size = 0; }},
      {"a text longer than 255", [](TableSpec& t) { t.columns[4].size = 256; }},
      {"two primary keys", [](TableSpec& t) { t.indexes[1].primary = true; }},
      {"an auto-number that is not Long", [](TableSpec& t) { t.columns[2].auto_number = true; }},
      {"an index with eleven columns",
       [](TableSpec& t) {
         // One more than the ten columns Jet allows in an index.
         t.indexes[1].columns.assign(11, {"Number", true});
       }},
      {"an index over a memo's neighbour type OLE",
       [](TableSpec& t) {
         // Both changes are needed: Text_RU becomes an OLE column, and the index that was on
         // Number is pointed at it.
         t.columns[6].type = ColumnType::kOle;
         t.indexes[1].columns[0].column = "Text_RU";
       }},
      {"a table without columns", [](TableSpec& t) { t.columns.clear(), t.indexes.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so finding it empty at the end also rules out a leftover log
    // or temporary file, not just bad.mdb.
    TempDir dir;
    TableSpec spec = Comparable();
    c.spoil(spec);
    const std::string path = (dir.path() / "bad.mdb").string();
    const Status status = CreateDatabase(path, CreateOptions{}, {spec});
    EXPECT_EQ(status.number(), kErrorBadTableSpec) << status.description();
    // The message has to name the table at fault, as one call can create several.
    EXPECT_NE(status.description().find("tblDocs"), std::string::npos) << status.description();
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }

  // An existing file is left as it was.
  TempDir dir;
  const fs::path existing = dir.path() / "existing.mdb";
  testing::WriteAll(existing, "not a database");
  // The table list is empty, so the existing file is the only possible cause. The error is for a
  // bad argument, not for a bad table spec.
  EXPECT_EQ(CreateDatabase(existing.string(), CreateOptions{}, {}).number(), kErrorInvalidArgument);
  EXPECT_EQ(ReadAll(existing), "not a database");
  // A password longer than Jet keeps.
  CreateOptions long_password;
  // 21 characters, one over the limit of 20.
  long_password.password = std::string(21, 'a');
  EXPECT_EQ(CreateDatabase((dir.path() / "p.mdb").string(), long_password, {}).number(),
            kErrorInvalidArgument);
  EXPECT_FALSE(fs::exists(dir.path() / "p.mdb"));
}

TEST(NewDatabase, TheSameArgumentsGiveTheSameBytes) {
  TempDir a;
  TempDir b;
  // The creation date is the same fixed value in both calls and the directories differ, so neither
  // the clock nor the path may find its way into the bytes.
  EXPECT_EQ(ReadAll(Create(a, {AllTypes(), Comparable()})),
            ReadAll(Create(b, {AllTypes(), Comparable()})));
}

TEST(MdbtoolCreate, MakesTheSchemaFilesTablesWithThePasswordFromAFile) {
  TempDir dir;
  const fs::path schema = dir.path() / "schema.txt";
  testing::WriteAll(schema,
                    "table tblKinds\n"
                    "  column KindID long required\n"
                    "  column Name_RU text(255)\n"
                    "  index PrimaryKey (KindID) primary\n");
  const fs::path password = dir.path() / "password.txt";
  // The file ends in a newline, but the database must open with the password without it, so the
  // tool has to strip the line end. The Cyrillic letters check that the password survives the trip
  // through the file.
  testing::WriteAll(password, "Секрет-1\n");
  const std::string path = (dir.path() / "kinds.mdb").string();
  const std::string mdbtool = MDBTOOL_PATH;
  int code = -1;
  Sh(mdbtool + " create " + ShellQuote(path) + " " + ShellQuote(schema.string()) +
         " --password-file " + ShellQuote(password.string()),
     &code);
  ASSERT_EQ(code, 0);
  // Opening without a password must fail; this shows the tool did apply the one from the file.
  EXPECT_EQ(Database::Open(path).status().number(), kErrorWrongPassword);
  OpenOptions options;
  options.password = "Секрет-1";
  auto db = Database::Open(path, options);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  EXPECT_EQ((*db)->TableNames(), std::vector<std::string>{"tblKinds"});

  // A wrong schema: exit status 2, the line named, no file.
  testing::WriteAll(schema, "table T\n  column X lung\n");
  const std::string bad = (dir.path() / "bad.mdb").string();
  // 2>&1 adds the error stream to the captured output, where the message is looked for. The bad
  // type name lung is on the second line of the schema, hence "строка 2".
  const auto out = Sh(
      mdbtool + " create " + ShellQuote(bad) + " " + ShellQuote(schema.string()) + " 2>&1", &code);
  // code still holds 0 from the first run, so this passes only if the second run sets it.
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.value_or("").find("строка 2"), std::string::npos) << out.value_or("");
  EXPECT_FALSE(fs::exists(bad));
}

}  // namespace
}  // namespace tarnlow::jet
