// Transactions: the saves of several tables' writers reach the database
// together at the commit, or never; the same database reads them at once; a
// copy of the file and its log taken at any moment (what a crash leaves)
// opens as before the transaction or after its commit, nothing between.
#include <gtest/gtest.h>

#include "jet/database_creator.h"
#include "jet/index_check.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;
using testing::OurRows;
using testing::TableRows;

// A checkpoint_bytes of 0 keeps the log's own default size; another value replaces it, so a test
// can make checkpoints fall due early.
OpenOptions Writable(std::uint64_t checkpoint_bytes = 0) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  if (checkpoint_bytes != 0) {
    options.log.checkpoint_bytes = checkpoint_bytes;
  }
  return options;
}

// Orders and their lines, each with indexes, so that a transaction's saves
// add rows, split index pages and take new pages.
fs::path MakeShop(const testing::TempDir& dir, const std::string& name) {
  TableSpec orders;
  orders.name = "Orders";
  orders.columns = {{"id", ColumnType::kLong}, {"customer", ColumnType::kText}};
  // Customer() makes 74 characters for a three-digit id (11 + 3 + 60), which fits in 120. The long
  // names make long keys in the customer index, so its pages fill after fewer rows.
  orders.columns[1].size = 120;
  orders.indexes = {{"PrimaryKey", {{"id"}}, true}, {"customer", {{"customer"}}}};
  TableSpec lines;
  lines.name = "Lines";
  lines.columns = {
      {"order_id", ColumnType::kLong}, {"qty", ColumnType::kLong}, {"note", ColumnType::kMemo}};
  lines.indexes = {{"order_id", {{"order_id"}}}};
  const fs::path file = dir.path() / name;
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a path. A failed creation is reported here and the test runs on.
  EXPECT_TRUE(CreateDatabase(file.string(), {}, {orders, lines}).ok());
  return file;
}

std::string Customer(int i) {
  return "Покупатель " + std::to_string(i) + std::string(60, 'x');
}

// Adds `orders` orders with three lines each, ids from `first`.
void AddOrders(Database& db, int first, int orders) {
  // The writers are opened anew on each call and take no part in beginning or ending a
  // transaction: the rows belong to one only if the caller has begun it. A failed ASSERT leaves
  // this function alone, not the calling test.
  auto order_writer = TableWriter::Open(db, "Orders");
  auto line_writer = TableWriter::Open(db, "Lines");
  ASSERT_TRUE(order_writer.ok() && line_writer.ok());
  for (int i = first; i < first + orders; ++i) {
    auto order = (*order_writer)
                     ->MakeRow({{"id", Value::Long(i)}, {"customer", Value::String(Customer(i))}});
    ASSERT_TRUE(order.ok());
    ASSERT_TRUE((*order_writer)->Insert(*order).ok());
    for (int k = 0; k < 3; ++k) {
      // Quantities run 1, 2, 3, and the third line carries a note of 5000 characters where the
      // others have 10, so each order brings one long value besides its short rows.
      auto line = (*line_writer)
                      ->MakeRow({{"order_id", Value::Long(i)},
                                 {"qty", Value::Long(k + 1)},
                                 {"note", Value::String(std::string(k == 2 ? 5000 : 10, 'n'))}});
      ASSERT_TRUE(line.ok());
      ASSERT_TRUE((*line_writer)->Insert(*line).ok());
    }
  }
}

// Both tables as lines of text. Equality compares the two lists element by element, so a missing,
// extra or changed row in either table makes two snapshots differ.
struct Snapshot {
  std::vector<std::string> orders;
  std::vector<std::string> lines;
  bool operator==(const Snapshot&) const = default;
};

// Reads through the open database it is given, so saves of a transaction still open are included.
// OurRows, which takes a path, serves once the file is closed.
Snapshot Rows(Database& db) {
  return {TableRows(db, "Orders"), TableRows(db, "Lines")};
}

// What a crash now would leave: the file and its log copied aside, opened
// (the log recovered into the copy) and read.
Snapshot AfterACrashNow(const fs::path& file, const testing::TempDir& dir) {
  const fs::path copy = dir.path() / "crashed.mdb";
  // The copy has the same name on each call, so the leftovers of an earlier call go first:
  // copy_file fails on an existing target, and an old log beside a new copy would be taken for its
  // own when the source has none.
  fs::remove(copy);
  fs::remove(LogPath(copy.string()));
  fs::copy_file(file, copy);
  if (fs::exists(LogPath(file.string()))) {
    fs::copy_file(LogPath(file.string()), LogPath(copy.string()));
  }
  auto db = Database::Open(copy.string(), Writable());
  EXPECT_TRUE(db.ok()) << db.failure().description;
  if (!db.ok()) {
    // The failed open is already reported; the empty snapshot only lets the caller go on to its
    // comparison.
    return {};
  }
  EXPECT_TRUE((*db)->set_aside_log().empty());
  Snapshot rows = Rows(**db);
  // Equal rows do not prove that the indexes agree with them, so the recovered copy is checked for
  // that as well.
  auto report = CheckIndexes(**db);
  EXPECT_TRUE(report.ok() && report->ok()) << "the recovered copy fails the check";
  return rows;
}

// Call it only after the writing database is closed, since exclusive access keeps other readers
// out. The two outside readers return an optional, and one that gives no rows is passed over
// without failing the test.
void ExpectReadersAgree(const fs::path& file, const Snapshot& expected) {
  for (const char* table : {"Orders", "Lines"}) {
    // The name is compared as a std::string; comparing two char pointers would compare addresses.
    const auto& rows = std::string(table) == "Orders" ? expected.orders : expected.lines;
    EXPECT_EQ(testing::FirstDifference(rows, OurRows(file.string(), table)), "") << table;
    if (auto theirs = testing::MdbtoolsRows(file.string(), table)) {
      EXPECT_EQ(testing::FirstDifference(rows, *theirs), "") << "mdb-export " << table;
    }
    if (auto theirs = testing::MdbReaderRows(file.string(), table)) {
      EXPECT_EQ(testing::FirstDifference(rows, *theirs), "") << "mdb-reader " << table;
    }
  }
}

TEST(Transaction, TheSavesOfSeveralTablesLandTogetherAtTheCommit) {
  testing::TempDir dir;
  const fs::path file = MakeShop(dir, "shop.mdb");
  Snapshot before;
  Snapshot inside;
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    AddOrders(**db, 1, 20);  // saved before: stays whatever follows
    before = Rows(**db);
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    EXPECT_TRUE((*db)->in_transaction());
    AddOrders(**db, 100, 150);
    {
      auto orders = TableWriter::Open(**db, "Orders");
      ASSERT_TRUE(orders.ok());
      auto table = (*db)->OpenTable("Orders");
      ASSERT_TRUE(table.ok());
      auto cursor = table->Scan();
      ASSERT_TRUE(cursor.ok());
      int n = 0;
      // The rows to delete are gathered first and deleted after the scan, so the cursor never
      // walks over pages that are changing under it.
      std::vector<RowLocator> gone;
      while (*cursor->Next()) {
        // With 20 orders from before and 150 from inside, the scan meets 170 rows and picks the
        // 7th, 14th and so on up to the 168th: 24 deletions, leaving 146 orders. Their lines stay,
        // 510 in all.
        if (++n % 7 == 0) {
          gone.push_back(cursor->row().locator());
        }
      }
      for (const RowLocator& row : gone) {
        ASSERT_TRUE((*orders)->Delete(row).ok());
      }
    }
    inside = Rows(**db);
    // This also guards the crash checks below: if the two snapshots were equal, neither could tell
    // a lost transaction from a kept one.
    EXPECT_NE(inside, before) << "the database's own reads see the transaction";
    EXPECT_EQ(AfterACrashNow(file, dir), before) << "a crash inside loses all of it";
    ASSERT_TRUE((*db)->CommitTransaction().ok());
    EXPECT_FALSE((*db)->in_transaction());
    EXPECT_EQ(Rows(**db), inside);
    // Taken before Close, so the commit alone must have made the changes recoverable from the file
    // and its log.
    EXPECT_EQ(AfterACrashNow(file, dir), inside) << "a crash after the commit keeps all of it";
    ASSERT_TRUE((*db)->Close().ok());
  }
  ExpectReadersAgree(file, inside);
  int code = 0;
  auto check = testing::Run(
      std::string(MDBTOOL_PATH) + " check " + testing::ShellQuote(file.string()) + " 2>&1", &code);
  EXPECT_EQ(code, 0) << check.value_or("");
}

TEST(Transaction, ARollbackLeavesTheDatabaseAsItWas) {
  testing::TempDir dir;
  const fs::path file = MakeShop(dir, "shop.mdb");
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    AddOrders(**db, 1, 20);
    // The close brings the first 20 orders into the file and removes the log. The bytes read next
    // therefore hold those orders and can be compared after the rollback.
    ASSERT_TRUE((*db)->Close().ok());
  }
  const std::string original = testing::FileBytes(file.string());
  Snapshot before;
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    before = Rows(**db);
    const PageNumber pages = (*db)->pages().page_count();
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    AddOrders(**db, 100, 200);  // new pages, index splits, long values
    // The count has to grow here, or finding the old count after the rollback would prove nothing
    // about giving new pages back.
    EXPECT_GT((*db)->pages().page_count(), pages);
    ASSERT_TRUE((*db)->RollbackTransaction().ok());
    EXPECT_FALSE((*db)->in_transaction());
    EXPECT_EQ(Rows(**db), before);
    EXPECT_EQ((*db)->pages().page_count(), pages);
    auto report = CheckIndexes(**db);
    ASSERT_TRUE(report.ok());
    EXPECT_TRUE(report->ok()) << "the indexes after the rollback";
    EXPECT_EQ(AfterACrashNow(file, dir), before);
    ASSERT_TRUE((*db)->Close().ok());
  }
  EXPECT_EQ(testing::FileBytes(file.string()), original) << "nothing of it reached the file";
  EXPECT_FALSE(fs::exists(LogPath(file.string())));

  // The same database goes on taking saves and transactions after one.
  Snapshot after;
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    AddOrders(**db, 500, 30);
    ASSERT_TRUE((*db)->RollbackTransaction().ok());
    AddOrders(**db, 600, 10);
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    AddOrders(**db, 700, 10);
    ASSERT_TRUE((*db)->CommitTransaction().ok());
    after = Rows(**db);
    // The 30 orders rolled back do not count; the 10 saved outside a transaction and the 10
    // committed do, so 20 become 40.
    EXPECT_EQ(after.orders.size(), before.orders.size() + 20);
    ASSERT_TRUE((*db)->Close().ok());
  }
  ExpectReadersAgree(file, after);
}

TEST(Transaction, ARefusedSaveInsideLeavesTheOthersToCommit) {
  testing::TempDir dir;
  const fs::path file = MakeShop(dir, "shop.mdb");
  auto db = Database::Open(file.string(), Writable());
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE((*db)->BeginTransaction().ok());
  AddOrders(**db, 1, 5);
  auto orders = TableWriter::Open(**db, "Orders");
  ASSERT_TRUE(orders.ok());
  auto duplicate =
      (*orders)->MakeRow({{"id", Value::Long(3)}, {"customer", Value::String("другой")}});
  ASSERT_TRUE(duplicate.ok());
  // Id 3 is among the orders 1 to 5 saved in this same transaction, so the unique primary key must
  // be checked against uncommitted rows. Unlike a writer's batch, which one failed save spoils,
  // the transaction can still commit.
  const auto refused = (*orders)->Insert(*duplicate);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().number, kErrorDuplicateKey);
  ASSERT_TRUE((*db)->CommitTransaction().ok());
  ASSERT_TRUE((*db)->Close().ok());
  // No inner scope ends the database's life here, so it is destroyed by hand before the file is
  // opened again by its path.
  db->reset();
  EXPECT_EQ(OurRows(file.string(), "Orders").size(), 5u);
  EXPECT_EQ(OurRows(file.string(), "Lines").size(), 15u);
}

TEST(Transaction, NoCheckpointPutsAnUncommittedSaveIntoTheFile) {
  testing::TempDir dir;
  const fs::path file = MakeShop(dir, "shop.mdb");
  const std::string original = testing::FileBytes(file.string());
  // The checkpoint size is 65536 bytes, while the long notes of 300 orders alone come to 1.5
  // million characters, so a checkpoint falls due many times before the commit.
  auto db = Database::Open(file.string(), Writable(64 * 1024));
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE((*db)->BeginTransaction().ok());
  AddOrders(**db, 1, 300);  // several times the checkpoint size
  // Only the database file is compared; the log beside it may grow.
  EXPECT_EQ(testing::FileBytes(file.string()), original);
  const Snapshot inside = Rows(**db);
  ASSERT_TRUE((*db)->CommitTransaction().ok());
  EXPECT_NE(testing::FileBytes(file.string()), original) << "the due checkpoint follows it";
  EXPECT_EQ(AfterACrashNow(file, dir), inside);
  ASSERT_TRUE((*db)->Close().ok());
  db->reset();
  ExpectReadersAgree(file, inside);
}

TEST(Transaction, AClosedDatabaseForgetsAnOpenTransaction) {
  testing::TempDir dir;
  const fs::path file = MakeShop(dir, "shop.mdb");
  const std::string original = testing::FileBytes(file.string());
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    AddOrders(**db, 1, 50);
    ASSERT_TRUE((*db)->Close().ok());
  }
  // The original bytes were taken from the new, empty shop, so equality means that none of the 50
  // orders arrived.
  EXPECT_EQ(testing::FileBytes(file.string()), original);
  EXPECT_FALSE(fs::exists(LogPath(file.string())));
}

// The pages that saves before the transaction left in the log are changed
// again inside it: the close copies them into the file as those saves left
// them, not as the forgotten transaction did.
TEST(Transaction, AClosedDatabaseForgetsAnOpenTransactionOverEarlierSaves) {
  testing::TempDir dir;
  const fs::path file = MakeShop(dir, "shop.mdb");
  Snapshot before;
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    AddOrders(**db, 1, 20);
    before = Rows(**db);
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    // The ids continue from 20, so these rows and keys follow directly on the earlier ones. The
    // file must change at the close here, which is why rows and not bytes are compared.
    AddOrders(**db, 21, 20);
    ASSERT_TRUE((*db)->Close().ok());
  }
  ExpectReadersAgree(file, before);
}

// A file whose stored counter Access left behind its rows: the writer
// numbers from the largest row, which a rolled-back transaction had deleted
// when the writer first looked.
TEST(Transaction, AnAutoNumberAfterARollbackFollowsTheRowsItBroughtBack) {
  testing::TempDir dir;
  const std::string schema = (dir.path() / "numbered.txt").string();
  const std::string file = (dir.path() / "numbered.mdb").string();
  testing::WriteAll(schema, R"(table Numbered
  column ID long autonumber required
  column Name text(20)
  index PrimaryKey (ID) primary
)");
  int code = 0;
  const auto made =
      testing::Run(std::string(MDBTOOL_PATH) + " create " + testing::ShellQuote(file) + " " +
                       testing::ShellQuote(schema) + " 2>&1",
                   &code);
  ASSERT_EQ(code, 0) << made.value_or("");
  const auto insert = [](TableWriter& writer, const std::string& name) {
    auto row = writer.MakeRow({{"Name", Value::String(name)}});
    EXPECT_TRUE(row.ok());
    return writer.Insert(*row);
  };
  {
    auto db = Database::Open(file, Writable());
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "Numbered");
    ASSERT_TRUE(writer.ok());
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(insert(**writer, "row " + std::to_string(i)).ok());
    }
  }
  // The stored counter becomes 0 while the rows run to 5. The block above has ended by now, so no
  // open database holds the file while it is patched.
  testing::PatchCounter(file, "Numbered", 0);
  auto db = Database::Open(file, Writable());
  ASSERT_TRUE(db.ok());
  // This one writer lives through the transaction and the rollback. One opened afterwards could
  // not show whether a number remembered from inside survives.
  auto writer = TableWriter::Open(**db, "Numbered");
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE((*db)->BeginTransaction().ok());
  // Each pass scans afresh and deletes the last row found: first 5, then 4. The largest left is 3,
  // so the insert that follows takes 4.
  for (int pass = 0; pass < 2; ++pass) {
    auto table = (*db)->OpenTable("Numbered");
    ASSERT_TRUE(table.ok());
    auto cursor = table->Scan();
    ASSERT_TRUE(cursor.ok());
    std::optional<RowLocator> last;
    while (true) {
      auto more = cursor->Next();
      ASSERT_TRUE(more.ok());
      if (!*more) {
        break;
      }
      last = cursor->row().locator();
    }
    ASSERT_TRUE(last.has_value());
    ASSERT_TRUE((*writer)->Delete(*last).ok());
  }
  ASSERT_TRUE(insert(**writer, "rolled back").ok());
  ASSERT_TRUE((*db)->RollbackTransaction().ok());
  auto added = insert(**writer, "after");
  ASSERT_TRUE(added.ok()) << added.failure().description;
  auto table = (*db)->OpenTable("Numbered");
  ASSERT_TRUE(table.ok());
  auto row = table->FetchRow(*added);
  ASSERT_TRUE(row.ok() && row->has_value());
  // The rollback brought rows 4 and 5 back, so the next number is 6. Counting on from the 4 given
  // inside would yield 5, which the primary key already holds.
  EXPECT_EQ((*row)->Get(std::size_t{0}).value(), Value::Long(6));
}

// Keys in ascending order from two writers of one table, each keeping what
// it learnt of the index pages between saves: the last leaf splits under
// them, a rollback brings back pages they have edited since, and the other
// writer's saves change the pages they saw. Every save must still land
// where a fresh writer would put it: the indexes agree with the rows, a
// key taken by the other writer is refused, and the rolled back keys can be
// saved again.
TEST(Transaction, AscendingKeysFromTwoWritersAcrossSplitsAndARollback) {
  testing::TempDir dir;
  TableSpec spec;
  spec.name = "Events";
  spec.columns = {
      {"id", ColumnType::kLong}, {"batch", ColumnType::kLong}, {"spread", ColumnType::kLong}};
  spec.indexes = {{"PrimaryKey", {{"id"}}, true}, {"batch", {{"batch"}}}, {"spread", {{"spread"}}}};
  const fs::path file = dir.path() / "events.mdb";
  ASSERT_TRUE(CreateDatabase(file.string(), {}, {spec}).ok());
  auto db = Database::Open(file.string(), Writable());
  ASSERT_TRUE(db.ok());
  auto first = TableWriter::Open(**db, "Events");
  auto second = TableWriter::Open(**db, "Events");
  ASSERT_TRUE(first.ok() && second.ok());
  std::vector<std::string> expected;
  const auto add = [&](TableWriter& writer, int id) {
    auto row = writer.MakeRow({{"id", Value::Long(id)},
                               {"batch", Value::Long(id / 50)},
                               {"spread", Value::Long((id * 7919) % 1000)}});
    ASSERT_TRUE(row.ok());
    const auto saved = writer.Insert(*row);
    ASSERT_TRUE(saved.ok()) << "id " << id << ": " << saved.failure().description;
  };
  const auto expect = [&](int id) {
    expected.push_back(std::to_string(id) + "," + std::to_string(id / 50) + "," +
                       std::to_string((id * 7919) % 1000));
  };
  const auto check = [&](const std::string& when) {
    auto report = CheckIndexes(**db);
    ASSERT_TRUE(report.ok());
    EXPECT_TRUE(report->ok()) << when;
    EXPECT_EQ(testing::FirstDifference(testing::Sorted(expected), TableRows(**db, "Events")), "")
        << when;
  };
  // The writers in turn, runs of a few rows each: several leaves fill and
  // split at the end of every index.
  int id = 1;
  for (; id <= 1500; ++id) {
    ASSERT_NO_FATAL_FAILURE(add((id / 3) % 2 == 0 ? **first : **second, id));
    expect(id);
  }
  ASSERT_NO_FATAL_FAILURE(check("after the ascending saves"));
  // A key the other writer has just saved is taken.
  auto taken = (*first)->MakeRow(
      {{"id", Value::Long(id - 1)}, {"batch", Value::Long(0)}, {"spread", Value::Long(0)}});
  ASSERT_TRUE(taken.ok());
  const auto refused = (*first)->Insert(*taken);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().number, kErrorDuplicateKey);
  // Saves past a split, rolled back: the pages return to what they were.
  ASSERT_TRUE((*db)->BeginTransaction().ok());
  for (int k = id; k < id + 600; ++k) {
    ASSERT_NO_FATAL_FAILURE(add(k % 2 == 0 ? **first : **second, k));
  }
  ASSERT_TRUE((*db)->RollbackTransaction().ok());
  ASSERT_NO_FATAL_FAILURE(check("after the rollback"));
  // The same keys again, then the last rows removed and saved anew.
  for (int end = id + 700; id < end; ++id) {
    ASSERT_NO_FATAL_FAILURE(add(id % 5 == 0 ? **first : **second, id));
    expect(id);
  }
  auto table = (*db)->OpenTable("Events");
  ASSERT_TRUE(table.ok());
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  std::vector<RowLocator> last_rows;
  while (true) {
    auto more = cursor->Next();
    ASSERT_TRUE(more.ok());
    if (!*more) {
      break;
    }
    auto value = cursor->row().Get(0);
    ASSERT_TRUE(value.ok());
    std::int64_t n = 0;
    if (value->AsInt64(n) && n >= id - 30) {
      last_rows.push_back(cursor->locator());
    }
  }
  ASSERT_EQ(last_rows.size(), 30u);
  for (const RowLocator row : last_rows) {
    ASSERT_TRUE((*second)->Delete(row).ok());
  }
  expected.resize(expected.size() - 30);
  for (int k = id - 30; k < id + 100; ++k) {
    ASSERT_NO_FATAL_FAILURE(add(k % 3 == 0 ? **second : **first, k));
    expect(k);
  }
  ASSERT_NO_FATAL_FAILURE(check("after the removals and the saves that followed"));
  ASSERT_TRUE((*db)->Close().ok());
  db->reset();
  EXPECT_EQ(testing::FirstDifference(testing::Sorted(expected), OurRows(file.string(), "Events")),
            "");
}

TEST(Transaction, MisuseFailsAndChangesNothing) {
  testing::TempDir dir;
  const fs::path file = MakeShop(dir, "shop.mdb");
  const std::string original = testing::FileBytes(file.string());
  {
    // Without options the database opens for reading, and the refusal comes at BeginTransaction,
    // before any save is tried.
    auto db = Database::Open(file.string());  // for reading alone
    ASSERT_TRUE(db.ok());
    const Status begun = (*db)->BeginTransaction();
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.failure().number, kErrorNotWritable);
  }
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    EXPECT_FALSE((*db)->CommitTransaction().ok()) << "no transaction to commit";
    EXPECT_FALSE((*db)->RollbackTransaction().ok()) << "no transaction to roll back";
    ASSERT_TRUE((*db)->BeginTransaction().ok());
    EXPECT_FALSE((*db)->BeginTransaction().ok()) << "one at a time";
    // The refused second begin must leave the first transaction open, and the commit below shows
    // that it can still be ended normally.
    EXPECT_TRUE((*db)->in_transaction());
    ASSERT_TRUE((*db)->CommitTransaction().ok()) << "an empty one commits";
    ASSERT_TRUE((*db)->Close().ok());
  }
  EXPECT_EQ(testing::FileBytes(file.string()), original);
}

}  // namespace
}  // namespace tarnlow::jet
