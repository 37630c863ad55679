// SQL statements as one change of the file: every row of an INSERT, UPDATE
// or DELETE lands, or none does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/connection.h"
#include "data/errors.h"
#include "data/field_value.h"
#include "support/temp_dir.h"

namespace tarnlow::data {
namespace {

namespace fs = std::filesystem;

const fs::path kHostFixtures = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host";

std::string ConnectionText(const fs::path& file) {
  return "driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=" + file.string() +
         ";DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;\"";
}

std::string Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rows of `table` as mdbtools counts them, or -1 without mdbtools.
long MdbCount(const fs::path& file, const std::string& table) {
  const std::string command = "mdb-count '" + file.string() + "' " + table + " 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    return -1;
  }
  long n = -1;
  if (std::fscanf(p, "%ld", &n) != 1) {
    n = -1;
  }
  ::pclose(p);
  return n;
}

long Count(Connection& connection, const std::string& from_where) {
  auto result = connection.Execute("select count(*) from " + from_where);
  const std::optional<double> n = ToNumber(result->GetFields().Item(std::size_t{0}).Value());
  return n ? static_cast<long>(*n) : -1;
}

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kHostFixtures / "host-1k.mdb")) {
      GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
    }
    file_ = dir_.path() / "host.mdb";
    testing::CopyFixture(kHostFixtures / "host-1k.mdb", file_);
    connection_.Open(ConnectionText(file_), "", "");
  }

  testing::TempDir dir_;
  fs::path file_;
  Connection connection_;
};

// The last of a thousand rows takes a key that a row inserted before holds:
// the 999 rows before it were checked and staged, and none may land.
TEST_F(StatementTest, AnUpdateThatFailsOnItsLastRowLeavesTheFileAsItWas) {
  connection_.Execute("insert into tblWords (WordID, ExtID, Word_RU) values (11000, 1, 'занято')");
  const std::string before = Bytes(file_);
  try {
    connection_.Execute("update tblWords set WordID = WordID + 10000 where WordID <= 1000");
    FAIL() << "the duplicate key was taken";
  } catch (const DataError& e) {
    EXPECT_EQ(e.number(), kErrorDuplicateKey) << e.what();
  }
  EXPECT_EQ(Bytes(file_), before);
  // The connection goes on: the same table takes the next statement.
  connection_.Execute("update tblWords set WordID = WordID + 20000 where WordID <= 100");
  EXPECT_EQ(Count(connection_, "tblWords where WordID > 20000"), 100);
  connection_.Close();
  if (const long theirs = MdbCount(file_, "tblWords"); theirs != -1) {
    EXPECT_EQ(theirs, 5001);
  }
}

// Rows of the same statement see each other's new keys.
TEST_F(StatementTest, TwoRowsOfOneUpdateCannotTakeTheSameUniqueKey) {
  const std::string before = Bytes(file_);
  EXPECT_THROW(connection_.Execute("update tblWords set WordID = 90000 where WordID >= 4000"),
               DataError);
  EXPECT_EQ(Bytes(file_), before);
}

TEST_F(StatementTest, ADeleteOfManyRowsLandsWhole) {
  connection_.Execute("delete from tblWordsIndex where NormDocumentID <= 40");
  const long left = Count(connection_, "tblWordsIndex");
  EXPECT_EQ(Count(connection_, "tblWordsIndex where NormDocumentID <= 40"), 0);
  connection_.Close();
  const long theirs = MdbCount(file_, "tblWordsIndex");
  if (theirs != -1) {
    EXPECT_EQ(theirs, left);
  }
  EXPECT_FALSE(fs::exists(file_.string() + "-wal"));
}

// Statements of several tables between BeginTrans and CommitTrans land
// together; rolled back, none of them does, and the connection's own queries
// saw them in between.
TEST_F(StatementTest, StatementsInATransactionLandTogetherOrNotAtAll) {
  const long words = Count(connection_, "tblWords");
  const long index = Count(connection_, "tblWordsIndex");
  const auto statements = [&] {
    connection_.Execute(
        "insert into tblWords (WordID, ExtID, Word_RU) values (12000, 1, 'транзакция')");
    connection_.Execute("update tblWords set Word_RU = 'изменено' where WordID <= 300");
    connection_.Execute("delete from tblWordsIndex where NormDocumentID <= 40");
  };
  const std::string before = Bytes(file_);
  connection_.BeginTrans();
  EXPECT_TRUE(connection_.InTransaction());
  statements();
  EXPECT_EQ(Count(connection_, "tblWords"), words + 1);
  EXPECT_EQ(Count(connection_, "tblWords where Word_RU = 'изменено'"), 300);
  const long index_left = Count(connection_, "tblWordsIndex");
  EXPECT_LT(index_left, index);
  connection_.RollbackTrans();
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_EQ(Count(connection_, "tblWords"), words);
  EXPECT_EQ(Count(connection_, "tblWords where Word_RU = 'изменено'"), 0);
  EXPECT_EQ(Count(connection_, "tblWordsIndex"), index);

  connection_.BeginTrans();
  statements();
  connection_.CommitTrans();
  connection_.Close();
  EXPECT_FALSE(fs::exists(file_.string() + "-wal"));
  if (const long theirs = MdbCount(file_, "tblWords"); theirs != -1) {
    EXPECT_EQ(theirs, words + 1);
    EXPECT_EQ(MdbCount(file_, "tblWordsIndex"), index_left);
  }

  // Rolled back and closed: the file is as it was, byte for byte.
  testing::CopyFixture(kHostFixtures / "host-1k.mdb", file_);
  Connection again;
  again.Open(ConnectionText(file_), "", "");
  again.BeginTrans();
  again.Execute("delete from tblWordsIndex where NormDocumentID <= 400");
  again.RollbackTrans();
  again.Close();
  EXPECT_EQ(Bytes(file_), before);
}

TEST_F(StatementTest, AConnectionForReadingCannotBeginATransaction) {
  Connection reader;
  reader.SetMode(adModeRead);
  connection_.Close();
  reader.Open(ConnectionText(file_), "", "");
  EXPECT_THROW(reader.BeginTrans(), DataError);
  EXPECT_FALSE(reader.InTransaction());
  EXPECT_THROW(reader.CommitTrans(), DataError);
}

}  // namespace
}  // namespace tarnlow::data
