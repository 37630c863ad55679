// Relationships with enforced integrity on every save: into a copy of the
// Access-made Northwind sample (cascading updates from Customers to Orders,
// cascading deletes from Orders to Order Details, the others restricting),
// and into small files that `mdbtool create` makes with declared
// relationships. A refused save leaves the file byte for byte as it was; a
// save with its cascades reads back the same through our reader, mdbtools and
// mdb-reader, and `mdbtool check` finds nothing new.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "jet/format/tdef_format.h"
#include "jet/relationships.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"

namespace tarnlow::jet {
namespace {

using testing::CheckViolations;
using testing::TempDir;

// Prepare takes a fixture name other than kLibrary for the path of a file to copy, so this value
// goes straight to TempDir::Copy.
const std::string kNorthwind = "realworld/egarim__docXRPivotGrid__nwind.mdb";

// The access is exclusive, so callers keep the result in an inner block or a function of its own:
// the database has to be destroyed before the file's bytes are read or another reader opens it.
Result<std::unique_ptr<Database>> OpenForWriting(const std::string& path) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return Database::Open(path, options);
}

// The field `column` (0-based, before any free text) of each line.
std::vector<std::string> Column(const std::vector<std::string>& lines, std::size_t column) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < column && start != std::string::npos; ++i) {
      start = line.find(',', start);
      start = start == std::string::npos ? start : start + 1;
    }
    if (start == std::string::npos) {
      // A line with too few fields still adds an entry, an empty one, so that the result has one
      // entry for each line. It then counts the same as a null field.
      out.emplace_back();
      continue;
    }
    // For the last field find gives npos, and npos - start is a very large length; substr cuts it
    // at the end of the line, so the field comes out whole.
    out.push_back(line.substr(start, line.find(',', start) - start));
  }
  return out;
}

// How many rows of `table` hold `field` (in the readers' CSV form) in
// `column`, by each reader that is there; all must agree.
std::size_t CountEverywhere(const std::string& file, const std::string& table, std::size_t column,
                            const std::string& field) {
  // The same counting is applied to the lines of the three readers, so a difference between the
  // numbers comes from the readers and not from the parsing here.
  const auto count = [&](const std::vector<std::string>& lines) {
    const auto fields = Column(lines, column);
    return static_cast<std::size_t>(std::count(fields.begin(), fields.end(), field));
  };
  const std::size_t ours = count(testing::OurRows(file, table));
  // A reader that gives no lines at all is passed over. One that gives an empty list is compared,
  // and must then agree with a count of 0.
  if (const auto lines = testing::MdbtoolsRows(file, table)) {
    EXPECT_EQ(count(*lines), ours) << "mdbtools, " << table;
  }
  if (const auto lines = testing::MdbReaderRows(file, table)) {
    EXPECT_EQ(count(*lines), ours) << "mdb-reader, " << table;
  }
  // Callers compare just our own count with the expected one. The checks above tie the other
  // readers to it, so a wrong count in one of them is reported here, under its name.
  return ours;
}

// The locator of the first row of `table` whose `column` holds `value`.
std::optional<RowLocator> FindRow(Database& db, const std::string& table, const std::string& column,
                                  const Value& value) {
  auto t = db.OpenTable(table);
  EXPECT_TRUE(t.ok());
  // The expectation above does not end the function, since gtest's ASSERT macros work only in
  // functions returning void. This return keeps a failed open from being dereferenced.
  if (!t.ok()) {
    return std::nullopt;
  }
  auto cursor = t->Scan();
  while (cursor.ok()) {
    auto more = cursor->Next();
    // A read error and the end of the table both end the search, so the caller sees "not found" in
    // either case.
    if (!more.ok() || !*more) {
      break;
    }
    auto v = cursor->row().Get(column);
    if (v.ok() && *v == value) {
      // The scan stops at the first match in table order. Cases therefore look rows up by a key
      // column, where one row can match.
      return cursor->row().locator();
    }
  }
  return std::nullopt;
}

enum class Op { kInsert, kUpdate, kDelete };

// One save, and what must hold afterwards.
struct Expectation {
  // The counted table need not be the one saved to: the cases of cascades save to the parent and
  // count in the children.
  std::string table;
  std::size_t column;  // in the readers' CSV lines
  // Text keeps its quotes, as in "\"ALFKI\"", numbers stand bare, as in "10248", and the empty
  // string counts the nulls.
  std::string field;
  // Zero is a useful expectation too: it shows that the old key, or the deleted row, is gone for
  // the readers that were asked.
  std::size_t rows;
};

struct SaveCase {
  // It becomes part of the gtest name, so it has to be unique within its instantiation and made of
  // letters, digits and underscores.
  const char* name;
  std::string fixture;  // under ../shared/fixtures, or a schema text for mdbtool create
  std::string table;
  Op op;
  // A column and the value it must hold; Save turns it into a locator through FindRow. Inserts
  // leave it empty.
  std::pair<std::string, Value> where;                // update, delete: the row
  std::vector<std::pair<std::string, Value>> values;  // insert, update
  // The exact error number is compared, so a save that fails for another reason does not pass for
  // a refusal. A value other than 0 also turns on the comparison of the file's bytes.
  std::int32_t refused;                               // 0: the save is made
  // Names of tables or relationships, written without the « » that the description puts around
  // them. The list is not looked at when the save is made.
  std::vector<std::string> named;                     // in the refusal's description
  // These are counted after a refused save as well, where they state that the rows are still as
  // they were.
  std::vector<Expectation> after;                     // rows counted after the save
};

// gtest finds this by argument-dependent lookup and prints the case by its name in messages;
// otherwise it would fall back to a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const SaveCase& c) {
  return out << c.name;
}

// A copy of the fixture, or a file made by mdbtool create from the schema
// text (with its rows inserted by `mdbtool import` files beside it).
std::string Prepare(const TempDir& dir, const std::string& fixture);

// Performs the one save of a case. Trouble in opening the table or making the row returns through
// the same Status as a refusal by the relationships, and the test tells them apart by the number.
Status Save(Database& db, const SaveCase& c) {
  JET_ASSIGN_OR_RETURN(auto writer, TableWriter::Open(db, c.table));
  // Inserts are handled first because they have no row to look up and `where` is empty for them.
  if (c.op == Op::kInsert) {
    JET_ASSIGN_OR_RETURN(const RowValues row, writer->MakeRow(c.values));
    return writer->Insert(row).status();
  }
  const auto row = FindRow(db, c.table, c.where.first, c.where.second);
  if (!row) {
    // A mistake in the case itself comes back as a failed save whose text begins with "test:",
    // which sets it apart from what the library reports.
    return Failure{kErrorInvalidArgument, "test: no row " + c.where.first};
  }
  if (c.op == Op::kDelete) {
    return writer->Delete(*row);
  }
  // There is one slot for each column of the table. Those the case does not name stay nullopt,
  // which is different from holding a null Value.
  std::vector<std::optional<Value>> changes(writer->def().columns.size());
  for (const auto& [name, value] : c.values) {
    const ColumnDef* column = writer->def().FindColumn(name);
    if (column == nullptr) {
      return Failure{kErrorColumnNotFound, "test: no column " + name};
    }
    // The slot is chosen by the column's ordinal and not by its place in the case, so `values` may
    // list the columns in any order.
    changes[column->ordinal] = value;
  }
  return writer->UpdateChanged(*row, changes);
}

// Has no state of its own. Both instantiations below, Northwind and Created, run the one test body
// over their own cases.
class Relationships : public ::testing::TestWithParam<SaveCase> {};

// The order of steps matters: note the violations and bytes of the prepared file, save in an inner
// block, let the database close, and then compare the file with what was noted and with the
// expected rows.
TEST_P(Relationships, SavesAreCheckedAndCascadesLandWithThem) {
  const SaveCase& c = GetParam();
  if (!std::filesystem::exists(testing::FixturePath("realworld"))) {
    GTEST_SKIP() << "the shared fixtures are absent: " TARNLOW_SHARED_DIR;
  }
  TempDir dir;
  const std::string file = Prepare(dir, c.fixture);
  ASSERT_FALSE(file.empty());
  // Taken before the save because a fixture may come with findings of its own. The end of the test
  // asks for the same list, not for an empty one.
  const std::vector<std::string> violations = CheckViolations(file);
  const std::string before = testing::FileBytes(file);
  {
    // The block ends the database's life before the checks below, which read the file by its path
    // and through other programs.
    auto db = OpenForWriting(file);
    // The message is evaluated only if the assertion fails, so failure() is not called on a good
    // result.
    ASSERT_TRUE(db.ok()) << db.failure().description;
    const Status saved = Save(**db, c);
    // Both outcomes are asserted: a save that ought to be refused but goes through fails the test
    // as surely as the reverse.
    if (c.refused == 0) {
      ASSERT_TRUE(saved.ok()) << saved.description();
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.number(), c.refused) << saved.description();
      for (const std::string& word : c.named) {
        // The marks on both sides make the match a whole name: looking for «Docs» is not satisfied
        // by «DocsLinks».
        EXPECT_NE(saved.description().find("«" + word + "»"), std::string::npos)
            << saved.description();
      }
    }
  }
  if (c.refused != 0) {
    // The comparison covers the whole file, so even pages that no reader would show must be
    // unchanged, and steps of a cascade made before the refusal must have left nothing behind.
    EXPECT_EQ(testing::FileBytes(file), before) << "a refused save changes nothing";
  }
  for (const Expectation& e : c.after) {
    EXPECT_EQ(CountEverywhere(file, e.table, e.column, e.field), e.rows)
        << e.table << " " << e.field;
  }
  // Equality works in both directions: a finding that disappears fails the test just as a new one
  // does.
  EXPECT_EQ(CheckViolations(file), violations);
}

// Each case gets a fresh copy, so the counts do not build on one another but do rest on the
// sample's data. Order 10248 has 3 details, hence 4 after the insert; ALFKI has 6 orders, so all 6
// follow its new key, and 5 remain when order 10643 moves to PARIS, which had none.
INSTANTIATE_TEST_SUITE_P(
    Northwind, Relationships,
    ::testing::Values(
        // Order 99999 does not exist.
        SaveCase{"DetailOfAMissingOrderIsRefused",
                 kNorthwind,
                 "Order Details",
                 Op::kInsert,
                 {},
                 {{"OrderID", Value::Long(99999)},
                  {"ProductID", Value::Long(11)},
                  {"UnitPrice", Value::Money(Currency{140000})},
                  {"Quantity", Value::Integer(1)},
                  {"Discount", Value::Single(0)}},
                 kErrorRelatedRowMissing,
                 {"Order Details", "Orders"},
                 {{"Order Details", 0, "99999", 0}}},
        SaveCase{"DetailOfAnOrderIsSaved",
                 kNorthwind,
                 "Order Details",
                 Op::kInsert,
                 {},
                 {{"OrderID", Value::Long(10248)},
                  {"ProductID", Value::Long(1)},
                  {"UnitPrice", Value::Money(Currency{140000})},
                  {"Quantity", Value::Integer(1)},
                  {"Discount", Value::Single(0)}},
                 0,
                 {},
                 {{"Order Details", 0, "10248", 4}}},
        // No customer, employee or shipper: nulls are not checked.
        SaveCase{"OrderWithNullForeignKeysIsSaved",
                 kNorthwind,
                 "Orders",
                 Op::kInsert,
                 {},
                 {{"ShipName", Value::String("Без заказчика")}},
                 0,
                 {},
                 {{"Orders", 1, "", 1}}},
        SaveCase{"OrderOfAnUnknownCustomerIsRefused",
                 kNorthwind,
                 "Orders",
                 Op::kInsert,
                 {},
                 {{"CustomerID", Value::String("ZZZZZ")}},
                 kErrorRelatedRowMissing,
                 {"Orders", "Customers"},
                 {}},
        // The index compares text without regard to case, as Jet does.
        SaveCase{"ForeignKeyMatchesWithoutRegardToCase",
                 kNorthwind,
                 "Orders",
                 Op::kInsert,
                 {},
                 {{"CustomerID", Value::String("alfki")}},
                 0,
                 {},
                 {{"Orders", 1, "\"alfki\"", 1}}},
        // CustomersOrders cascades updates only.
        SaveCase{"CustomerWithOrdersCannotBeDeleted",
                 kNorthwind,
                 "Customers",
                 Op::kDelete,
                 {"CustomerID", Value::String("ALFKI")},
                 {},
                 kErrorRelatedRowsExist,
                 {"Customers", "Orders"},
                 {}},
        SaveCase{"CustomerWithoutOrdersIsDeleted",
                 kNorthwind,
                 "Customers",
                 Op::kDelete,
                 {"CustomerID", Value::String("PARIS")},
                 {},
                 0,
                 {},
                 {{"Customers", 0, "\"PARIS\"", 0}}},
        SaveCase{"NewCustomerKeyCascadesToTheOrders",
                 kNorthwind,
                 "Customers",
                 Op::kUpdate,
                 {"CustomerID", Value::String("ALFKI")},
                 {{"CustomerID", Value::String("ALFKZ")}},
                 0,
                 {},
                 {{"Orders", 1, "\"ALFKI\"", 0}, {"Orders", 1, "\"ALFKZ\"", 6}}},
        // OrdersOrder Details cascades deletes.
        SaveCase{"DeletedOrderTakesItsDetails",
                 kNorthwind,
                 "Orders",
                 Op::kDelete,
                 {"OrderID", Value::Long(10248)},
                 {},
                 0,
                 {},
                 {{"Order Details", 0, "10248", 0}, {"Order Details", 0, "10643", 3}}},
        // Changing the order's customer to one that exists, then to none.
        SaveCase{"OrderMovesToAnotherCustomer",
                 kNorthwind,
                 "Orders",
                 Op::kUpdate,
                 {"OrderID", Value::Long(10643)},
                 {{"CustomerID", Value::String("PARIS")}},
                 0,
                 {},
                 {{"Orders", 1, "\"PARIS\"", 1}, {"Orders", 1, "\"ALFKI\"", 5}}},
        SaveCase{"OrderMovingToAnUnknownEmployeeIsRefused",
                 kNorthwind,
                 "Orders",
                 Op::kUpdate,
                 {"OrderID", Value::Long(10643)},
                 {{"EmployeeID", Value::Long(77)}},
                 kErrorRelatedRowMissing,
                 {"Orders", "Employees"},
                 {}}),
    [](const ::testing::TestParamInfo<SaveCase>& param_info) {
      // Gives a test the name of its case; without this function gtest would number the cases, and
      // adding one in the middle would rename those after it.
      return std::string(param_info.param.name);
    });

// A small library made by `mdbtool create`: kinds of documents, documents,
// their links and the words of the links, the marks on words, and notes and
// tags on documents. Kinds cascade key updates to documents but may not go
// while used; a document's links go with it, and their words with them
// (whose marks forbid it); tags lose the document (set to null); notes are
// related without integrity; a document with links keeps its key; pairs of
// documents follow the keys of both.
const std::string kLibrarySchema = R"(
table Kinds
  column KindID long required
  column Name text(50)
  index PrimaryKey (KindID) primary
table Docs
  column DocID long required
  column KindID long
  column Title text(50)
  index PrimaryKey (DocID) primary
  index KindID (KindID)
table Links
  column LinkID long autonumber
  column DocID long
  column Note text(20)
  index PrimaryKey (LinkID) primary
table Words
  column WordID long required
  column LinkID long
  index PrimaryKey (WordID) primary
table Marks
  column MarkID long
  column WordID long
table Notes
  column NoteID long
  column DocID long
table Tags
  column TagID long
  column DocID long
relationship KindsDocs Docs (KindID) references Kinds (KindID) cascadeupdates
relationship DocsLinks Links (DocID) references Docs (DocID) cascadedeletes
relationship LinksWords Words (LinkID) references Links (LinkID) cascadedeletes
relationship WordsMarks Marks (WordID) references Words (WordID)
relationship DocsNotes Notes (DocID) references Docs (DocID) notenforced
relationship DocsTags Tags (DocID) references Docs (DocID) cascadenull
table Pairs
  column PairID long
  column FromDoc long
  column ToDoc long
relationship PairsFrom Pairs (FromDoc) references Docs (DocID) cascadeupdates
relationship PairsTo Pairs (ToDoc) references Docs (DocID) cascadeupdates
)";

// A marker and not a path: Prepare compares the fixture with it and, on a match, builds the file
// from kLibrarySchema and kLibraryRows.
const std::string kLibrary = "library";

// The rows of one table, in the order they are inserted. A row gives its values by column name and
// may leave columns out, as the links do with their autonumber LinkID.
struct Rows {
  std::string table;
  std::vector<std::vector<std::pair<std::string, Value>>> rows;
};

// Links get LinkIDs 1 and 2 (document 10) and 3 (document 11).
const std::vector<Rows> kLibraryRows = {
    {"Kinds",
     {{{"KindID", Value::Long(1)}, {"Name", Value::String("Закон")}},
      {{"KindID", Value::Long(2)}, {"Name", Value::String("Приказ")}},
      {{"KindID", Value::Long(3)}, {"Name", Value::String("Без документов")}}}},
    {"Docs",
     {{{"DocID", Value::Long(10)}, {"KindID", Value::Long(1)}, {"Title", Value::String("A")}},
      {{"DocID", Value::Long(11)}, {"KindID", Value::Long(1)}, {"Title", Value::String("B")}},
      {{"DocID", Value::Long(12)}, {"KindID", Value::Long(2)}, {"Title", Value::String("C")}}}},
    {"Links",
     {{{"DocID", Value::Long(10)}, {"Note", Value::String("первая")}},
      {{"DocID", Value::Long(10)}, {"Note", Value::String("вторая")}},
      {{"DocID", Value::Long(11)}, {"Note", Value::String("третья")}}}},
    {"Words",
     {{{"WordID", Value::Long(100)}, {"LinkID", Value::Long(1)}},
      {{"WordID", Value::Long(101)}, {"LinkID", Value::Long(1)}},
      {{"WordID", Value::Long(102)}, {"LinkID", Value::Long(2)}},
      {{"WordID", Value::Long(103)}, {"LinkID", Value::Long(3)}}}},
    {"Marks", {{{"MarkID", Value::Long(900)}, {"WordID", Value::Long(103)}}}},
    {"Notes",
     {{{"NoteID", Value::Long(1000)}, {"DocID", Value::Long(10)}},
      {{"NoteID", Value::Long(1001)}, {"DocID", Value::Long(999)}}}},
    {"Tags",
     {{{"TagID", Value::Long(500)}, {"DocID", Value::Long(10)}},
      {{"TagID", Value::Long(501)}, {"DocID", Value::Long(11)}}}},
    {"Pairs",
     {{{"PairID", Value::Long(1)}, {"FromDoc", Value::Long(12)}, {"ToDoc", Value::Long(12)}},
      {{"PairID", Value::Long(2)}, {"ToDoc", Value::Long(12)}}}},
};

// Returns the path of a closed file in `dir`, ready to be opened exclusively, or an empty string
// if the library could not be created or opened. Callers assert that the path is not empty before
// using it.
std::string Prepare(const TempDir& dir, const std::string& fixture) {
  if (fixture != kLibrary) {
    // Tests write to the file, so they work on a copy and the shared fixture stays as it is for
    // the next case.
    return dir.Copy(fixture).string();
  }
  const std::string schema = (dir.path() / "library.txt").string();
  const std::string file = (dir.path() / "library.mdb").string();
  testing::WriteAll(schema, kLibrarySchema);
  int code = 0;
  // The 2>&1 brings the tool's error text into `out`, so the message below shows why the creation
  // failed and not just its exit code.
  const auto out = testing::Run(std::string(MDBTOOL_PATH) + " create " + testing::ShellQuote(file) +
                                    " " + testing::ShellQuote(schema) + " 2>&1",
                                &code);
  EXPECT_EQ(code, 0) << out.value_or("");
  auto db = OpenForWriting(file);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  // The expectations above record the failure but let the function go on, so it has to leave here
  // before the database is dereferenced.
  if (code != 0 || !db.ok()) {
    return {};
  }
  // Integrity is enforced on these inserts too, so the list names parents before children: Kinds,
  // Docs, Links, Words, Marks. Note 1001 may name the missing document 999 because DocsNotes is
  // not enforced, and pair 2 may leave FromDoc out because nulls are not checked.
  for (const Rows& table : kLibraryRows) {
    auto writer = TableWriter::Open(**db, table.table);
    EXPECT_TRUE(writer.ok()) << writer.failure().description;
    for (const auto& named : table.rows) {
      auto row = (*writer)->MakeRow(named);
      EXPECT_TRUE(row.ok());
      // The order within a table counts as well: the rows of Words name links 1 to 3, numbers
      // which the inserts into Links hand out.
      auto saved = (*writer)->Insert(*row);
      EXPECT_TRUE(saved.ok()) << table.table << ": " << saved.failure().description;
    }
  }
  // The database is destroyed on leaving the function, which releases the exclusive access before
  // the caller opens the file again.
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Created, Relationships,
    ::testing::Values(SaveCase{"DocOfAMissingKindIsRefused",
                               kLibrary,
                               "Docs",
                               Op::kInsert,
                               {},
                               {{"DocID", Value::Long(13)}, {"KindID", Value::Long(9)}},
                               kErrorRelatedRowMissing,
                               {"Docs", "Kinds", "KindsDocs"},
                               {{"Docs", 0, "13", 0}}},
                      SaveCase{"DocWithoutKindIsSaved",
                               kLibrary,
                               "Docs",
                               Op::kInsert,
                               {},
                               {{"DocID", Value::Long(13)}},
                               0,
                               {},
                               {{"Docs", 0, "13", 1}}},
                      SaveCase{"LinkToAMissingDocIsRefused",
                               kLibrary,
                               "Links",
                               Op::kInsert,
                               {},
                               {{"DocID", Value::Long(99)}},
                               kErrorRelatedRowMissing,
                               {"Links", "Docs"},
                               {}},
                      SaveCase{"KindInUseCannotBeDeleted",
                               kLibrary,
                               "Kinds",
                               Op::kDelete,
                               {"KindID", Value::Long(1)},
                               {},
                               kErrorRelatedRowsExist,
                               {"Kinds", "Docs"},
                               {{"Kinds", 0, "1", 1}}},
                      SaveCase{"UnusedKindIsDeleted",
                               kLibrary,
                               "Kinds",
                               Op::kDelete,
                               {"KindID", Value::Long(3)},
                               {},
                               0,
                               {},
                               {{"Kinds", 0, "3", 0}}},
                      SaveCase{"NewKindKeyCascadesToTheDocs",
                               kLibrary,
                               "Kinds",
                               Op::kUpdate,
                               {"KindID", Value::Long(1)},
                               {{"KindID", Value::Long(7)}},
                               0,
                               {},
                               {{"Docs", 1, "1", 0}, {"Docs", 1, "7", 2}, {"Docs", 1, "2", 1}}},
                      // Links, then their words, go; tags lose the document; notes keep it.
                      SaveCase{"DeletedDocTakesItsLinksAndTheirWords",
                               kLibrary,
                               "Docs",
                               Op::kDelete,
                               {"DocID", Value::Long(10)},
                               {},
                               0,
                               {},
                               {{"Links", 1, "10", 0},
                                {"Links", 1, "11", 1},
                                {"Words", 1, "1", 0},
                                {"Words", 1, "2", 0},
                                {"Words", 1, "3", 1},
                                {"Tags", 1, "", 1},
                                {"Tags", 1, "11", 1},
                                {"Notes", 1, "10", 1}}},
                      // Word 103 of document 11's link carries a mark: nothing goes.
                      SaveCase{"CascadeStoppedDeeperDownChangesNothing",
                               kLibrary,
                               "Docs",
                               Op::kDelete,
                               {"DocID", Value::Long(11)},
                               {},
                               kErrorRelatedRowsExist,
                               {"Words", "Marks"},
                               {{"Docs", 0, "11", 1}, {"Links", 1, "11", 1}, {"Words", 1, "3", 1}}},
                      SaveCase{"NewKeyOfADocWithLinksIsRefused",
                               kLibrary,
                               "Docs",
                               Op::kUpdate,
                               {"DocID", Value::Long(11)},
                               {{"DocID", Value::Long(20)}},
                               kErrorRelatedRowsExist,
                               {"Docs", "Links"},
                               {}},
                      SaveCase{"NewKeyOfADocWithoutLinksIsSaved",
                               kLibrary,
                               "Docs",
                               Op::kUpdate,
                               {"DocID", Value::Long(12)},
                               {{"DocID", Value::Long(21)}},
                               0,
                               {},
                               {{"Docs", 0, "21", 1},
                                {"Docs", 0, "12", 0},
                                // Both keys of the pair that names it twice, in one update.
                                {"Pairs", 1, "21", 1},
                                {"Pairs", 2, "21", 2},
                                {"Pairs", 2, "12", 0}}},
                      SaveCase{"UnenforcedRelationshipIsNotChecked",
                               kLibrary,
                               "Notes",
                               Op::kInsert,
                               {},
                               {{"NoteID", Value::Long(1002)}, {"DocID", Value::Long(998)}},
                               0,
                               {},
                               {{"Notes", 1, "998", 1}}}),
    [](const ::testing::TestParamInfo<SaveCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Finds an index by its exact name, or gives nullptr. The result points into `def`, so the opened
// table that holds the definition has to outlive it.
const LogicalIndexDef* Logical(const TableDef& def, const std::string& name) {
  for (const LogicalIndexDef& logical : def.logical_indexes) {
    if (logical.name == name) {
      return &logical;
    }
  }
  return nullptr;
}

// The created file holds each enforced relationship as Access holds one: a
// foreign-key index on either side naming the other (".rB" over the
// referenced table's primary key; the relationship's name over the referring
// table's index on the key, a new one where it had none), the cascade flags
// on both, MSysRelationships rows and a catalog row in the Relationships
// folder; mdbtools finds the enforced ones and their cascades.
TEST(CreatedRelationships, AreWrittenAsAccessWritesThem) {
  if (!std::filesystem::exists(testing::FixturePath("realworld"))) {
    GTEST_SKIP() << "the shared fixtures are absent: " TARNLOW_SHARED_DIR;
  }
  TempDir dir;
  const std::string file = Prepare(dir, kLibrary);
  ASSERT_FALSE(file.empty());
  {
    auto db = Database::Open(file);
    ASSERT_TRUE(db.ok());
    auto kinds = (*db)->OpenTable("Kinds");
    auto docs = (*db)->OpenTable("Docs");
    auto links = (*db)->OpenTable("Links");
    ASSERT_TRUE(kinds.ok() && docs.ok() && links.ok());
    const LogicalIndexDef* referenced = Logical(kinds->def(), ".rB");
    const LogicalIndexDef* referring = Logical(docs->def(), "KindsDocs");
    // These two must stop the test, since the checks below dereference both pointers.
    ASSERT_NE(referenced, nullptr);
    ASSERT_NE(referring, nullptr);
    EXPECT_EQ(referenced->kind, IndexKind::kForeignKey);
    EXPECT_EQ(referenced->related_table_type, kRelatedTableReferenced);
    // The links cross over: the index in Kinds holds the page of Docs and the index in Docs holds
    // the page of Kinds.
    EXPECT_EQ(referenced->related_table_page, docs->def().tdef_page);
    // This is the other side's logical number, not its real index. Several logical indexes can
    // share one real index, so real_index would not tell which one is meant.
    EXPECT_EQ(referenced->related_index, static_cast<std::int32_t>(referring->number));
    // The referenced side gets no stored index of its own: its logical index sits on the one that
    // already backs the primary key.
    EXPECT_EQ(referenced->real_index, kinds->def().FindIndex("PrimaryKey")->real_index);
    EXPECT_EQ(referring->related_table_type, kRelatedTableReferring);
    EXPECT_EQ(referring->related_table_page, kinds->def().tdef_page);
    EXPECT_EQ(referring->related_index, static_cast<std::int32_t>(referenced->number));
    // The schema declares an index on Docs.KindID, so the relationship reuses it and does not add
    // a second one over the same column.
    EXPECT_EQ(referring->real_index, docs->def().FindIndex("KindID")->real_index);
    EXPECT_TRUE(referenced->cascade_updates && referring->cascade_updates);
    // KindsDocs is declared with cascadeupdates alone. The || makes the check fail if either side
    // carries the flag for deletes.
    EXPECT_FALSE(referenced->cascade_deletes || referring->cascade_deletes);
    // Links had no index on DocID: one backs the foreign key alone.
    const LogicalIndexDef* links_docs = Logical(links->def(), "DocsLinks");
    ASSERT_NE(links_docs, nullptr);
    // One real index for the primary key and one for DocID.
    EXPECT_EQ(links->def().real_indexes.size(), 2u);
    // The three logical indexes are PrimaryKey, DocsLinks and the referenced side of LinksWords;
    // the last shares the primary key's real index, which is why there are three over two.
    EXPECT_EQ(links->def().logical_indexes.size(), 3u);  // and ".rB" for its words
    EXPECT_TRUE(links_docs->cascade_deletes);
    // It must allow duplicates, since a document can have several links: document 10 has two.
    EXPECT_FALSE(links->def().FindRealIndex(links_docs->real_index)->unique());
    // The unenforced relationship has no indexes.
    auto notes = (*db)->OpenTable("Notes");
    ASSERT_TRUE(notes.ok());
    EXPECT_TRUE(notes->def().logical_indexes.empty());
    std::size_t objects = 0;
    for (const CatalogEntry& entry : (*db)->catalog().entries) {
      // The && binds tighter than the conditional, so an entry adds 1 only when both its type and
      // its parent match.
      objects += entry.type == 8 && entry.parent_id == 0x0F000003 ? 1u : 0u;
    }
    // One for each relationship line of the schema, DocsNotes among them: a relationship without
    // integrity has its catalog row even though it has no indexes.
    EXPECT_EQ(objects, 8u);
    auto relationships = ReadRelationships(**db);
    ASSERT_TRUE(relationships.ok()) << relationships.failure().description;
    // Asserted and not just expected, because fixed positions are read next.
    ASSERT_EQ(relationships->size(), 8u);
    // The positions follow the order of declaration in the schema, counted from 0: 1 is DocsLinks,
    // 4 is DocsNotes and 5 is DocsTags. Equality means that no other flag is set beside the one
    // named.
    EXPECT_EQ((*relationships)[1].flags, kRelationshipCascadeDeletes);
    EXPECT_EQ((*relationships)[4].flags, kRelationshipNotEnforced);
    EXPECT_EQ((*relationships)[5].flags, kRelationshipCascadeNull);
  }
  const auto ours =
      testing::Run(std::string(MDBTOOL_PATH) + " schema " + testing::ShellQuote(file));
  ASSERT_TRUE(ours.has_value());
  for (const char* line : {
           "-- relationship [KindsDocs]: [Docs] ([KindID]) references [Kinds] ([KindID]) enforced "
           "cascade-updates",
           "-- relationship [DocsLinks]: [Links] ([DocID]) references [Docs] ([DocID]) enforced "
           "cascade-deletes",
           "-- relationship [DocsNotes]: [Notes] ([DocID]) references [Docs] ([DocID]) not "
           "enforced",
           "-- relationship [DocsTags]: [Tags] ([DocID]) references [Docs] ([DocID]) enforced "
           "cascade-null",
       }) {
    // Lines are looked for one by one, wherever they stand, so the rest of the output may change
    // freely. The whole output is printed if one is not found.
    EXPECT_NE(ours->find(line), std::string::npos) << *ours;
  }
  // Where the program is not installed this part is passed over without skipping the test, so the
  // checks through our own reader still count.
  if (testing::HaveProgram("mdb-schema")) {
    const auto theirs =
        testing::Run("mdb-schema --relations " + testing::ShellQuote(file) + " postgres");
    ASSERT_TRUE(theirs.has_value());
    std::size_t foreign = 0;
    for (const std::string& line : testing::Lines(*theirs)) {
      foreign += line.find("FOREIGN KEY") != std::string::npos ? 1u : 0u;
    }
    // Seven of the eight: DocsNotes is not enforced, so it is not written as a foreign key.
    EXPECT_EQ(foreign, 7u) << *theirs;
    // The expected text follows mdb-schema's postgres form, with column names in lower case and
    // table names as they were declared.
    EXPECT_NE(theirs->find("REFERENCES \"Docs\"(\"docid\") ON DELETE CASCADE"), std::string::npos)
        << *theirs;
    EXPECT_NE(theirs->find("REFERENCES \"Kinds\"(\"kindid\") ON UPDATE CASCADE"), std::string::npos)
        << *theirs;
  }
  // A file made from nothing has no findings to inherit, so here the list must be empty, unlike in
  // the cases on the Northwind copy.
  EXPECT_TRUE(CheckViolations(file).empty());
}

// A batch's saves cascade into the batch's own unit, and land with it.
TEST(CreatedRelationships, CascadesOfABatchLandWithIt) {
  if (!std::filesystem::exists(testing::FixturePath("realworld"))) {
    GTEST_SKIP() << "the shared fixtures are absent: " TARNLOW_SHARED_DIR;
  }
  TempDir dir;
  const std::string file = Prepare(dir, kLibrary);
  ASSERT_FALSE(file.empty());
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "Kinds");
    ASSERT_TRUE(writer.ok());
    // The updates below go through this one writer, between BeginBatch and CommitBatch, and the
    // counts after the block see them only through that commit.
    ASSERT_TRUE((*writer)->BeginBatch().ok());
    // The new keys 7 and 8 are not among the existing 1, 2 and 3, so neither update can collide
    // with a kind already there.
    for (const auto& [from, to] : {std::pair{1, 7}, std::pair{2, 8}}) {
      // The row is looked up while the batch is open, but by a key that the batch has not changed
      // yet, so the search does not depend on seeing its pending saves.
      const auto row = FindRow(**db, "Kinds", "KindID", Value::Long(from));
      ASSERT_TRUE(row.has_value());
      // Kinds has two columns: slot 0 is KindID, and the slot of Name stays nullopt.
      std::vector<std::optional<Value>> changes(2);
      changes[0] = Value::Long(to);
      const Status saved = (*writer)->UpdateChanged(*row, changes);
      ASSERT_TRUE(saved.ok()) << saved.description();
    }
    const Status committed = (*writer)->CommitBatch();
    ASSERT_TRUE(committed.ok()) << committed.description();
  }
  // Documents 10 and 11 were of kind 1 and document 12 of kind 2, so the two cascades leave two
  // rows with 7 and one with 8.
  EXPECT_EQ(CountEverywhere(file, "Docs", 1, "7"), 2u);
  EXPECT_EQ(CountEverywhere(file, "Docs", 1, "8"), 1u);
  EXPECT_TRUE(CheckViolations(file).empty());
}

// Inside a transaction each save sees the ones before it: a document may
// name a kind added just before, and a rollback takes both back.
TEST(CreatedRelationships, SavesOfATransactionSeeEachOther) {
  if (!std::filesystem::exists(testing::FixturePath("realworld"))) {
    GTEST_SKIP() << "the shared fixtures are absent: " TARNLOW_SHARED_DIR;
  }
  TempDir dir;
  const std::string file = Prepare(dir, kLibrary);
  ASSERT_FALSE(file.empty());
  // Read once Prepare has closed the file, so it holds the inserted rows and is the state the
  // rollback has to bring back.
  const std::string before = testing::FileBytes(file);
  {
    auto db = OpenForWriting(file);
    ASSERT_TRUE(db.ok());
    // Begun on the database and not on a writer, so that the saves of both writers below fall into
    // the same transaction.
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    auto kinds = TableWriter::Open(**db, "Kinds");
    auto docs = TableWriter::Open(**db, "Docs");
    ASSERT_TRUE(kinds.ok() && docs.ok());
    auto kind = (*kinds)->MakeRow({{"KindID", Value::Long(4)}});
    // This has to come before the document: kind 4 is not in the prepared file, and without it the
    // insert into Docs would be refused for a missing related row.
    ASSERT_TRUE((*kinds)->Insert(*kind).ok());
    auto doc = (*docs)->MakeRow({{"DocID", Value::Long(14)}, {"KindID", Value::Long(4)}});
    // Kept in a variable and checked with EXPECT, so that the rollback still runs if the insert is
    // refused.
    const auto saved = (*docs)->Insert(*doc);
    EXPECT_TRUE(saved.ok()) << saved.failure().description;
    ASSERT_TRUE((*db)->RollbackTransaction().ok());
  }
  // Compared after the block has closed the database. The bytes must match, not just the rows, so
  // the rolled back saves may leave no trace in the file.
  EXPECT_EQ(testing::FileBytes(file), before);
}

}  // namespace
}  // namespace tarnlow::jet
