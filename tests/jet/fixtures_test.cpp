// Every fixture read by the engine and by Debian's mdbtools, compared: the
// table list (mdb-tables -1), the columns with their types and sizes
// (mdb-schema), the row counts (mdb-count) and every table's CSV
// (mdb-export), byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "jet/database.h"
#include "jet_test_util.h"
#include "mdbtool/csv_export.h"
#include "mdbtool/schema_text.h"

namespace tarnlow::jet {
namespace {

using testing::Lines;
using testing::Run;
using testing::ShellQuote;

constexpr const char* kHostPassword = "Lt8!vR2#qW5zK9@pX";

struct FixtureCase {
  const char* file;      // under fixtures/
  const char* password;  // "" when the file has none
};

const FixtureCase kFixtures[] = {
    {"access/adox_jet4.mdb", ""},
    {"access/bigIndexTestV2003.mdb", ""},
    {"access/blank2000.mdb", ""},
    {"access/blank2003.mdb", ""},
    {"access/compIndexTestV2003.mdb", ""},
    {"access/delColTestV2003.mdb", ""},
    {"access/delTestV2003.mdb", ""},
    {"access/emptyJet4.mdb", ""},
    {"access/fixedNumericTestV2003.mdb", ""},
    {"access/fixedTextTestV2003.mdb", ""},
    {"access/indexCursorTestV2003.mdb", ""},
    {"access/indexTestV2003.mdb", ""},
    {"access/no-password-V2003.mdb", ""},
    {"access/overflowTestV2003.mdb", ""},
    {"access/password-V2003.mdb", "password"},
    {"access/queryTestV2003.mdb", ""},
    {"access/test2V2003.mdb", ""},
    {"access/testIndexPropertiesV2003.mdb", ""},
    {"access/testPromotionV2003.mdb", ""},
    {"access/testUnicodeCompV2003.mdb", ""},
    {"access/testV2003.mdb", ""},
    {"host/host-1k-password.mdb", kHostPassword},
    {"host/host-1k-v2003.mdb", ""},
    {"host/host-1k.mdb", ""},
    {"host/host-small.mdb", ""},
    {"host/update-1k-password.mdb", kHostPassword},
    {"host/update-1k.mdb", ""},
    {"host/update-small.mdb", ""},
};

// Tables whose rows mdbtools lists in another order than storage order: it
// reads an overflowed row where its bytes lie (on the overflow page), while
// the engine follows the pointer from the row's own slot, as Jackcess does.
// mdb-reader agrees with mdbtools here, so for these the rows are compared as
// sets and the order is checked against the data itself.
bool OrderDiffersInMdbtools(const std::string& file, const std::string& table) {
  return file == "access/overflowTestV2003.mdb" && table == "Table1";
}

std::string ExportToString(Database& db, const std::string& table) {
  std::FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  const Status status = mdbtool::ExportCsv(db, table, mdbtool::CsvOptions{}, out);
  EXPECT_TRUE(status.ok()) << status.description();
  std::string text;
  std::rewind(out);
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
    text.append(buffer, n);
  }
  std::fclose(out);
  return text;
}

// The CREATE TABLE blocks of mdb-schema or `mdbtool schema`, NOT NULL marks
// included, without index lines and comments.
std::string TableBlocks(const std::string& schema) {
  std::string out;
  for (const std::string& line : Lines(schema)) {
    if (line.empty() || line.rfind("--", 0) == 0 || line.rfind("CREATE INDEX", 0) == 0 ||
        line.rfind("CREATE UNIQUE INDEX", 0) == 0 || line.rfind("ALTER", 0) == 0 ||
        line.rfind("COMMENT", 0) == 0) {
      continue;
    }
    out += line + "\n";
  }
  return out;
}

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHARED();
    if (!testing::HaveProgram("mdb-export")) {
      GTEST_SKIP() << "mdbtools is not installed (apt-get install mdbtools)";
    }
    copy_ = temp_.Copy(GetParam().file);
    OpenOptions options;
    options.password = GetParam().password;
    auto db = Database::Open(copy_.string(), options);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    db_ = std::move(db).value();
  }

  std::string Tool(const std::string& tool, const std::string& args = "") {
    auto out = testing::Run(tool + " " + ShellQuote(copy_.string()) + " " + args + " 2>/dev/null");
    EXPECT_TRUE(out.has_value()) << tool << " failed on " << GetParam().file;
    return out.value_or("");
  }

  testing::TempDir temp_;
  std::filesystem::path copy_;
  std::unique_ptr<Database> db_;
};

TEST_P(FixtureTest, TablesAndSchemaMatchMdbtools) {
  std::string tables;
  for (const std::string& name : db_->TableNames()) {
    tables += name + "\n";
  }
  EXPECT_EQ(tables, Tool("mdb-tables", "-1"));
  auto schema = mdbtool::SchemaText(*db_);
  ASSERT_TRUE(schema.ok()) << schema.failure().description;
  EXPECT_EQ(TableBlocks(*schema), TableBlocks(Tool("mdb-schema")));
}

TEST_P(FixtureTest, RowsMatchMdbExport) {
  for (const std::string& name : db_->TableNames()) {
    SCOPED_TRACE("table " + name);
    auto table = db_->OpenTable(name);
    ASSERT_TRUE(table.ok()) << table.failure().description;
    const std::string mine = ExportToString(*db_, name);
    const std::string theirs = Tool("mdb-export", ShellQuote(name));
    const std::string count = Tool("mdb-count", ShellQuote(name));
    auto cursor = table->Scan();
    ASSERT_TRUE(cursor.ok()) << cursor.failure().description;
    std::size_t rows = 0;
    while (true) {
      auto more = cursor->Next();
      ASSERT_TRUE(more.ok()) << more.failure().description;
      if (!*more) {
        break;
      }
      ++rows;
    }
    EXPECT_EQ(std::to_string(rows) + "\n", count);
    EXPECT_EQ(rows, table->def().row_count) << "the definition's row count";
    if (OrderDiffersInMdbtools(GetParam().file, name)) {
      auto a = Lines(mine);
      auto b = Lines(theirs);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    } else {
      EXPECT_EQ(mine, theirs);
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
  std::string name = std::filesystem::path(info.param.file).stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllFixtures, FixtureTest, ::testing::ValuesIn(kFixtures), CaseName);

// The overflow fixture names its rows row1..row7 in the order they were
// written; storage order (slot order, overflow pointers followed) keeps it.
TEST(OverflowRows, FollowPointersInSlotOrder) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  auto db = Database::Open(temp.Copy("access/overflowTestV2003.mdb").string());
  ASSERT_TRUE(db.ok()) << db.failure().description;
  auto table = (*db)->OpenTable("Table1");
  ASSERT_TRUE(table.ok());
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  std::vector<std::string> order;
  while (true) {
    auto more = cursor->Next();
    ASSERT_TRUE(more.ok()) << more.failure().description;
    if (!*more) {
      break;
    }
    // The first non-null text names the row ("row3col3" -> "row3").
    for (std::size_t i = 0; i < cursor->row().column_count(); ++i) {
      auto value = cursor->row().Get(i);
      ASSERT_TRUE(value.ok());
      if (value->kind() == ValueKind::kText) {
        order.push_back(value->text().substr(0, 4));
        break;
      }
    }
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"row1", "row2", "row3", "row4", "row5", "row6", "row7"}));
}

}  // namespace
}  // namespace tarnlow::jet
