// The update journal's numbers and rows, over copies of a host database.
#include "update/update_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "data/errors.h"
#include "support/connection_text.h"
#include "support/table_rows.h"
#include "support/temp_dir.h"

namespace tarnlow::update {
namespace {

namespace fs = std::filesystem;
// The fixtures themselves are only copied: each test works on its own copies in a temporary
// directory, so it may delete and insert rows freely.
const fs::path kHostFixtures = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host";

using testing::ConnectionText;

// Counts the message pumps, so that a test can tell how often the journal code lets the window
// breathe. The other calls succeed at once with a fixed answer and show nothing.
class Pumps final : public platform::Dialog {
 public:
  int pumps = 0;
  Status ShowWaitWindow(const platform::WaitWindowDefinition&) override { return Status::Ok(); }
  void CloseWaitWindow() override {}
  void ProcessPendingMessages() override { ++pumps; }
  int MessageBox(std::string_view, std::optional<std::string_view>, std::uint32_t) override {
    return platform::kIdOk;
  }
};

// Holds the local time at 18 December 2026, 10:30, so that the Date written to a journal row can
// be compared exactly.
class Clock final : public platform::Process {
 public:
  Result<std::string> ExecutableDirectory() override { return std::string("/"); }
  platform::LocalDateTime LocalNow() override { return {2026, 12, 18, 10, 30, 0}; }
  // Must not return, so a call to it aborts the test program.
  [[noreturn]] void EndProcess() override { std::abort(); }
};

TEST(NextCustomerUpdateNumber, CountsDownFromMinusOne) {
  using data::FieldValue;
  EXPECT_EQ(NextCustomerUpdateNumber(FieldValue::Null()), -1);
  EXPECT_EQ(NextCustomerUpdateNumber(FieldValue::Long(12)), -1);
  EXPECT_EQ(NextCustomerUpdateNumber(FieldValue::Long(0)), -1);
  EXPECT_EQ(NextCustomerUpdateNumber(FieldValue::Long(-3)), -4);
  // One below the smallest 32-bit number does not fit the field, so this must throw rather than
  // wrap round to a positive number.
  EXPECT_THROW(NextCustomerUpdateNumber(FieldValue::Long(std::numeric_limits<std::int32_t>::min())),
               data::DataError);
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, so no test meets a missing database.
    if (!fs::exists(kHostFixtures / "host-small.mdb")) {
      GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
    }
    installed_file_ = dir_.path() / "Kestova.mdb";
    update_file_ = dir_.path() / "VrelUpdate.dat";
    testing::CopyFixture(kHostFixtures / "host-small.mdb", installed_file_);
    testing::CopyFixture(kHostFixtures / "update-small.mdb", update_file_);
  }

  // Installs one journal entry with the update's documents; returns its number.
  void Write(data::Connection& installed) {
    data::Connection update;
    update.SetMode(data::adModeRead);
    update.Open(ConnectionText(update_file_), "", "");
    const std::string name = ReadUpdateName(update);
    // Declared after `update`, so the recordset is destroyed before the connection it reads from.
    auto documents = update.Execute("select * from tblNormDocuments");
    while (!documents->Eof()) {
      // With the recordset handed over at its end, WriteUpdateJournal has to go back to the first
      // row itself; otherwise the count of 50 rows below would fail.
      documents->MoveNext();  // read to its end, as the merge leaves it
    }
    WriteUpdateJournal(installed, name, *documents, dialog_, clock_);
  }

  testing::TempDir dir_;
  fs::path installed_file_;
  fs::path update_file_;
  Pumps dialog_;
  Clock clock_;
};

TEST_F(JournalTest, NumbersFollowTheSmallestNumberInTheJournal) {
  struct Case {
    const char* name;
    std::vector<int> existing;  // tblUpdates before
    std::vector<int> expected;  // the numbers written, one per update installed
  };
  const Case cases[] = {
      {"empty journal", {}, {-1, -2}},
      {"only positive numbers", {1, 2, 12}, {-1}},
      {"smallest is 0", {0, 5}, {-1}},
      {"smallest is -3 with positives", {7, -3, -1, 4}, {-4}},
  };
  // The update file stays the same through all the cases, so its document ids are read once.
  std::set<std::int64_t> update_documents;
  for (const auto& row : testing::ReadTable(update_file_.string(), "tblNormDocuments")) {
    std::int64_t id = 0;
    EXPECT_TRUE(row.at("NormDocumentID").AsInt64(id));
    update_documents.insert(id);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that numbers written by the one before can't shift the next.
    fs::remove(installed_file_);
    testing::CopyFixture(kHostFixtures / "host-small.mdb", installed_file_);
    data::Connection installed;
    installed.Open(ConnectionText(installed_file_), "", "");
    // The fixture's own journal goes, leaving the numbers in `existing` as the only ones that
    // count.
    installed.Execute("delete from tblUpdateDocuments");
    installed.Execute("delete from tblUpdates");
    for (const int n : c.existing) {
      installed.Execute("insert into tblUpdates (CustomerUpdateID, Name_RU) values (" +
                        std::to_string(n) + ", 'old')");
    }
    // The second pass of the first case finds -1 already in the table, and so must write -2.
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      Write(installed);
    }
    installed.Close();

    const auto updates = testing::ByKey(testing::ReadTable(installed_file_.string(), "tblUpdates"),
                                        "CustomerUpdateID");
    const auto documents = testing::ReadTable(installed_file_.string(), "tblUpdateDocuments");
    for (const int n : c.expected) {
      ASSERT_EQ(updates.count(n), 1u) << n;
      EXPECT_EQ(updates.at(n).at("Name_RU"), jet::Value::String("Обновление 2026-12"));
      // Days since 30 December 1899: 46374 is 18 December 2026, and 10:30 is 10.5 / 24 = 0.4375 of
      // a day.
      EXPECT_EQ(updates.at(n).at("Date"), jet::Value::Date({46374.4375}));
      std::size_t rows = 0;
      std::set<std::int64_t> written;
      for (const auto& row : documents) {
        if (row.at("CustomerUpdateID") == jet::Value::Long(n)) {
          ++rows;
          std::int64_t id = 0;
          EXPECT_TRUE(row.at("NormDocumentID").AsInt64(id));
          written.insert(id);
        }
      }
      // The count and the set work together: a document written twice in place of another would
      // still give 50 rows, but the set would come out short.
      EXPECT_EQ(rows, 50u);                  // one per document of the update
      EXPECT_EQ(written, update_documents);  // each its own
    }
    // No old entry is lost and no extra one added: the last case ends with 4 + 1 = 5.
    EXPECT_EQ(updates.size(), c.existing.size() + c.expected.size());
  }
  // The dialog is shared by all the cases, which write 2 + 1 + 1 + 1 entries, so the pumps don't
  // grow with the documents.
  EXPECT_EQ(dialog_.pumps, 5);  // once per journal entry
}

TEST_F(JournalTest, AnUpdateWithoutDocumentsLeavesTheUpdatesRowAlone) {
  data::Connection installed;
  installed.Open(ConnectionText(installed_file_), "", "");
  // A condition that is never true gives an open recordset with no rows.
  auto documents = installed.Execute("select * from tblNormDocuments where 1=2");
  EXPECT_THROW(WriteUpdateJournal(installed, "Пустое", *documents, dialog_, clock_),
               data::DataError);
  // The recordset belongs to `installed`, so it is let go before the connection closes.
  documents.reset();
  installed.Close();
  const auto updates = testing::ByKey(testing::ReadTable(installed_file_.string(), "tblUpdates"),
                                      "CustomerUpdateID");
  // The tblUpdates row is written before the missing documents raise the error, and it isn't taken
  // back. The number is -1 because the fixture's journal holds no negative ones.
  EXPECT_EQ(updates.count(-1), 1u);
  for (const auto& row : testing::ReadTable(installed_file_.string(), "tblUpdateDocuments")) {
    EXPECT_NE(row.at("CustomerUpdateID"), jet::Value::Long(-1));
  }
}

TEST_F(JournalTest, TheUpdateNameComesFromTheFirstRowOtherThanZero) {
  data::Connection update;
  update.SetMode(data::adModeRead);
  update.Open(ConnectionText(update_file_), "", "");
  EXPECT_EQ(ReadUpdateName(update), "Обновление 2026-12");

  data::Connection installed;  // its tblFavorCatalog: see what it holds
  installed.Open(ConnectionText(installed_file_), "", "");
  // ReadUpdateName takes any connection, so the error cases use the installed copy, which is open
  // for writing. An empty table and a row whose name is Null must both throw.
  installed.Execute("delete from tblFavorCatalog");
  EXPECT_THROW(ReadUpdateName(installed), data::DataError);
  installed.Execute("insert into tblFavorCatalog (FavorCatalogID, Name_RU) values (7, Null)");
  EXPECT_THROW(ReadUpdateName(installed), data::DataError);
}

}  // namespace
}  // namespace tarnlow::update
