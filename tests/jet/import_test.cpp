// mdbtool import over CSV text: values at the limits of their column types
// land as the column's own kind, so indexed columns take them too.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "jet/database_creator.h"
#include "jet/index_check.h"
#include "mdbtool/create_command.h"
#include "mdbtool/import_command.h"
#include "support/temp_dir.h"

namespace tarnlow::mdbtool {
namespace {

using tarnlow::testing::TempDir;

class ImportText : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both columns are indexed, and C in descending order, so every imported value must also be
    // encoded as an index key, once in each direction.
    auto tables = ParseSchema(
        "table t\n"
        "  column S single\n"
        "  column C currency\n"
        "  index S (S)\n"
        "  index C (C desc)\n",
        "test.schema");
    ASSERT_TRUE(tables.ok()) << tables.failure().description;
    path_ = dir_ / "import.mdb";
    const Status created = jet::CreateDatabase(path_, jet::CreateOptions{}, *tables);
    ASSERT_TRUE(created.ok()) << created.failure().description;
    jet::OpenOptions options;
    options.access = platform::FileAccess::kReadWriteExclusive;
    auto db = jet::Database::Open(path_, options);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    db_ = std::move(db).value();
    // The import's report goes to the null device; the tests judge by the returned Status and the
    // stored rows.
    report_ = std::fopen("/dev/null", "w");
    ASSERT_NE(report_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the report may never have been
    // opened.
    if (report_ != nullptr) {
      std::fclose(report_);
    }
  }

  Status Import(const std::string& csv) { return ImportCsvText(*db_, "t", csv, "t.csv", report_); }

  // The (S, C) values of the table's rows in storage order.
  std::vector<std::pair<jet::Value, jet::Value>> Rows() {
    std::vector<std::pair<jet::Value, jet::Value>> rows;
    auto table = db_->OpenTable("t");
    EXPECT_TRUE(table.ok());
    auto scan = table->Scan();
    EXPECT_TRUE(scan.ok());
    while (true) {
      auto more = scan->Next();
      EXPECT_TRUE(more.ok());
      // EXPECT only records a failure, so the loop must leave on a failed step as well as at the
      // end; reading the result of a failed step would be invalid.
      if (!more.ok() || !*more) {
        return rows;
      }
      rows.emplace_back(scan->row().Get(0).value(), scan->row().Get(1).value());
    }
  }

  // Declared before db_ so that it is destroyed after it: the database closes before its directory
  // goes.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<jet::Database> db_;
  std::FILE* report_ = nullptr;
};

TEST_F(ImportText, IndexedSingleAndCurrencyTakeTheirWholeRange) {
  // Currency is a 64-bit count of ten-thousandths, so 922337203685477.5807 is exactly the largest
  // int64 and -922337203685477.5808 the smallest. -3.4e38 lies just inside the single range, which
  // ends near 3.4028e38.
  const Status imported = Import(
      "S,C\n"
      "1.25,922337203685477.5807\n"
      "-3.4e38,-922337203685477.5808\n"
      "0,92233720368547.758\n");
  ASSERT_TRUE(imported.ok()) << imported.failure().description;
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].first, jet::Value::Single(1.25f));
  EXPECT_EQ(rows[0].second,
            jet::Value::Money(jet::Currency{std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(rows[1].first, jet::Value::Single(-3.4e38f));
  EXPECT_EQ(rows[1].second,
            jet::Value::Money(jet::Currency{std::numeric_limits<std::int64_t>::min()}));
  // Three decimals are scaled to four: 92233720368547.758 becomes 922337203685477580.
  EXPECT_EQ(rows[2].second, jet::Value::Money(jet::Currency{922337203685477580}));
  auto report = jet::CheckIndexes(*db_);
  // The first test asks whether the check could run, the second whether it found the indexes in
  // order.
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok());
}

TEST_F(ImportText, ValuesPastTheRangeAreRefusedWithTheirLine) {
  // The first two are one ten-thousandth past either limit. 9223372036854775807 fits an int64 only
  // before scaling, 1.23456 has a fifth decimal, and the last two exceed a single.
  for (const char* csv :
       {"S,C\n0,922337203685477.5808\n", "S,C\n0,-922337203685477.5809\n",
        "S,C\n0,9223372036854775807\n", "S,C\n0,1.23456\n", "S,C\n3.5e38,0\n", "S,C\n-1e39,0\n"}) {
    const Status imported = Import(csv);
    ASSERT_FALSE(imported.ok()) << csv;
    EXPECT_NE(imported.failure().description.find("строка 2"), std::string::npos)
        << imported.failure().description;
  }
  // All six attempts share one database, so a row left behind by any of them would show here.
  EXPECT_TRUE(Rows().empty());
}

}  // namespace
}  // namespace tarnlow::mdbtool
