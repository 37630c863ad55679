// The record merge over real rowsets: a copy of a host database as the
// target, a copy of its update as the source.
#include "update/merge_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "jet/database_creator.h"
#include "support/connection_text.h"
#include "support/table_rows.h"
#include "support/temp_dir.h"

namespace tarnlow::update {
namespace {

namespace fs = std::filesystem;
const fs::path kHostFixtures = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host";

using testing::ConnectionText;

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kHostFixtures / "host-small.mdb")) {
      GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
    }
    target_file_ = dir_.path() / "Kestova.mdb";
    testing::CopyFixture(kHostFixtures / "host-small.mdb", target_file_);
    testing::CopyFixture(kHostFixtures / "update-small.mdb", dir_.path() / "VrelUpdate.dat");
    installed_.Open(ConnectionText(target_file_), "", "");
    update_.SetMode(data::adModeRead);
    update_.Open(ConnectionText(dir_.path() / "VrelUpdate.dat"), "", "");
  }

  // Merges `table` as a table step does: source, target, merge, Update, Close.
  void Merge(const std::string& table, const std::string& key, bool keyed) {
    auto source = update_.Execute("select * from " + table);
    data::Recordset target;
    target.Open("select * from " + table, installed_);
    MergeRecords(target, *source, key, keyed);
    EXPECT_TRUE(source->Eof());
    try {
      target.Update();
    } catch (const data::DataError&) {
    }
    target.Close();
  }

  std::vector<testing::TableRow> Rows(const std::string& table) {
    installed_.Close();
    auto rows = testing::ReadTable(target_file_.string(), table);
    installed_.Open(ConnectionText(target_file_), "", "");
    return rows;
  }

  testing::TempDir dir_;
  fs::path target_file_;
  data::Connection installed_;
  data::Connection update_;
};

TEST_F(MergeTest, KeyedRowsChangeInPlaceOrAreAddedAndDocumentsAreMarkedNotIndexed) {
  const auto host = testing::ByKey(
      testing::ReadTable((kHostFixtures / "host-small.mdb").string(), "tblNormDocuments"),
      "NormDocumentID");
  const auto update = testing::ByKey(
      testing::ReadTable((dir_.path() / "VrelUpdate.dat").string(), "tblNormDocuments"),
      "NormDocumentID");
  Merge("tblNormDocuments", "NormDocumentID", true);
  const auto merged = testing::ByKey(Rows("tblNormDocuments"), "NormDocumentID");

  std::size_t added = 0;
  for (const auto& [id, row] : update) {
    SCOPED_TRACE(id);
    ASSERT_EQ(merged.count(id), 1u);
    added += host.count(id) == 0 ? 1u : 0u;
    for (const auto& [column, value] : merged.at(id)) {
      if (column == "Indexed") {
        EXPECT_EQ(value, jet::Value::Long(0));
      } else {
        EXPECT_EQ(value, row.at(column)) << column;  // "Size", which the host lacks, is ignored
      }
    }
  }
  EXPECT_EQ(added, 20u);
  EXPECT_EQ(merged.size(), host.size() + added);
  for (const auto& [id, row] : host) {
    if (update.count(id) == 0) {
      EXPECT_EQ(merged.at(id), row) << id;  // rows the update does not hold keep their values
    }
  }
}

TEST_F(MergeTest, TheIndexedRuleTakesExactlyThatKeyName) {
  installed_.Execute("update tblNormDocuments set Indexed = 1");
  // The key name's letter case differs: Indexed is copied like any other field.
  Merge("tblNormDocuments", "normdocumentid", true);
  const auto update = testing::ByKey(
      testing::ReadTable((dir_.path() / "VrelUpdate.dat").string(), "tblNormDocuments"),
      "NormDocumentID");
  const auto merged = testing::ByKey(Rows("tblNormDocuments"), "NormDocumentID");
  for (const auto& [id, row] : update) {
    EXPECT_EQ(merged.at(id).at("Indexed"), row.at("Indexed")) << id;
  }
}

TEST_F(MergeTest, AppendingGoesOnPastRefusedRows) {
  // The unique index refuses the pairs the host holds already; the others are added.
  std::set<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const fs::path& file :
       {kHostFixtures / "host-small.mdb", kHostFixtures / "update-small.mdb"}) {
    for (const auto& row : testing::ReadTable(file.string(), "tblCatalogDocuments")) {
      std::int64_t catalog = 0, document = 0;
      row.at("NormCatalogID").AsInt64(catalog);
      row.at("NormDocumentID").AsInt64(document);
      pairs.emplace(catalog, document);
    }
  }
  Merge("tblCatalogDocuments", "", false);
  const std::size_t once = Rows("tblCatalogDocuments").size();
  EXPECT_EQ(once, pairs.size());
  // Again: every row is now a duplicate in the unique index and is refused.
  Merge("tblCatalogDocuments", "", false);
  EXPECT_EQ(Rows("tblCatalogDocuments").size(), once);
}

TEST_F(MergeTest, ARowWhoseKeySearchCannotBeMadeIsNeverWrittenIntoAnotherRow) {
  const std::string before = testing::ReadFile(target_file_);
  auto source = update_.Execute("select * from tblNDKinds");
  data::Recordset target;
  target.Open("select * from tblNDKinds", installed_);
  MergeRecords(target, *source, "NoSuchKey", true);
  EXPECT_TRUE(source->Eof());
  target.Update();  // nothing was written, nothing is pending
  target.Close();
  installed_.Close();
  EXPECT_EQ(testing::ReadFile(target_file_), before);
}

TEST_F(MergeTest, AnEmptyOrClosedSourceMergesNothing) {
  const std::string before = testing::ReadFile(target_file_);
  data::Recordset target;
  target.Open("select * from tblNDKinds", installed_);
  auto empty = update_.Execute("select * from tblNDKinds where 1=2");
  MergeRecords(target, *empty, "KindID", true);
  data::Recordset closed;
  MergeRecords(target, closed, "KindID", true);  // cannot tell its end: the merge ends
  EXPECT_FALSE(target.Eof());                    // not moved
  target.Update();
  target.Close();
  installed_.Close();
  EXPECT_EQ(testing::ReadFile(target_file_), before);
}

TEST_F(MergeTest, ASaveThatTheFileCannotTakeEndsTheMergeAndReachesTheCaller) {
  // Unlike a refusal, a save the engine cannot write (here: a file opened for
  // reading only) is not passed over: the merge would go on losing rows.
  installed_.Close();
  const std::string before = testing::ReadFile(target_file_);
  data::Connection read_only;
  read_only.SetMode(data::adModeRead);
  read_only.Open(ConnectionText(target_file_), "", "");
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed);
    auto source = update_.Execute("select * from tblNDKinds");
    data::Recordset target;
    target.Open("select * from tblNDKinds", read_only);
    try {
      MergeRecords(target, *source, keyed ? "KindID" : "", keyed);
      ADD_FAILURE() << "the merge passed over a failed save";
    } catch (const data::DataError& e) {
      EXPECT_EQ(e.kind(), data::FailureKind::kStorage) << e.number() << " " << e.description();
    }
    EXPECT_FALSE(source->Eof());  // it stopped at the first save
  }
  read_only.Close();
  EXPECT_EQ(testing::ReadFile(target_file_), before);
  installed_.Open(ConnectionText(target_file_), "", "");
}

// Writes the rows into new files of the two tables, then merges the source's
// tblParts into the target's as a table step does, keyed by PartID.
void MergeParts(const fs::path& dir, const jet::TableSpec& target_table,
                const std::string& target_insert, const std::vector<const char*>& target_rows,
                const jet::TableSpec& source_table, const std::string& source_insert,
                const std::vector<const char*>& source_rows, bool keyed) {
  const fs::path target_file = dir / "Kestova.mdb";
  const fs::path source_file = dir / "VrelUpdate.dat";
  ASSERT_TRUE(jet::CreateDatabase(target_file.string(), {}, {target_table}).ok());
  ASSERT_TRUE(jet::CreateDatabase(source_file.string(), {}, {source_table}).ok());
  data::Connection installed;
  installed.Open(ConnectionText(target_file), "", "");
  for (const char* row : target_rows) {
    installed.Execute(target_insert + row);
  }
  data::Connection update;
  update.Open(ConnectionText(source_file), "", "");
  for (const char* row : source_rows) {
    update.Execute(source_insert + row);
  }
  update.Close();
  update.SetMode(data::adModeRead);
  update.Open(ConnectionText(source_file), "", "");
  auto source = update.Execute("select * from tblParts");
  data::Recordset target;
  target.Open("select * from tblParts", installed);
  MergeRecords(target, *source, "PartID", keyed);
  EXPECT_TRUE(source->Eof());
  target.Update();
}

TEST(MergeByKey, AKeyTheTargetFieldCannotHoldFindsNoRowAndIsAddedAsNew) {
  // The target's key is a Long field without a unique index, so that a row
  // added for a key that was not found stays to be seen.
  auto table = [](jet::ColumnType key_type) {
    jet::ColumnSpec key;
    key.name = "PartID";
    key.type = key_type;
    jet::ColumnSpec name;
    name.name = "Name_RU";
    name.type = jet::ColumnType::kText;
    name.size = 50;
    jet::TableSpec spec;
    spec.name = "tblParts";
    spec.columns = {key, name};
    return spec;
  };
  testing::TempDir dir;
  const fs::path target_file = dir.path() / "Kestova.mdb";
  const std::string insert = "insert into tblParts (PartID, Name_RU) values ";
  MergeParts(dir.path(), table(jet::ColumnType::kLong), insert,
             {"(2, 'два')", "(5, 'пять')", "(6, 'шесть')"}, table(jet::ColumnType::kDouble), insert,
             {"(5.5, 'пять с половиной')", "(2.5, 'два с половиной')", "(5, 'пять, заново')"},
             true);
  std::multiset<std::pair<std::int64_t, std::string>> rows;
  for (const auto& row : testing::ReadTable(target_file.string(), "tblParts")) {
    std::int64_t key = 0;
    EXPECT_TRUE(row.at("PartID").AsInt64(key));
    rows.emplace(key, row.at("Name_RU").text());
  }
  // 5.5 and 2.5 found neither 6 nor 2, which keep their values; the new rows
  // take the keys as the Long field takes 5.5 and 2.5. A Double 5 still finds
  // the Long 5 and changes it in place.
  const std::multiset<std::pair<std::int64_t, std::string>> expected = {{2, "два"},
                                                                        {2, "два с половиной"},
                                                                        {5, "пять, заново"},
                                                                        {6, "шесть"},
                                                                        {6, "пять с половиной"}};
  EXPECT_EQ(rows, expected) << "ключ, которого поле не может хранить, записан поверх другой записи";
}

// Fields are paired by name without regard to letter case; a target field
// the source lacks keeps its value (a new row: none), and the target's
// auto-number field numbers its new rows itself, never taking the source's.
TEST(MergeByKey, FieldsTheSourceLacksKeepTheirValuesAndAutoNumbersAreTheTargets) {
  auto column = [](const char* name, jet::ColumnType type, bool auto_number = false) {
    jet::ColumnSpec c;
    c.name = name;
    c.type = type;
    c.size = 50;
    c.auto_number = auto_number;
    return c;
  };
  jet::TableSpec target_table;
  target_table.name = "tblParts";
  target_table.columns = {
      column("ID", jet::ColumnType::kLong, true), column("PartID", jet::ColumnType::kLong),
      column("Name_RU", jet::ColumnType::kText), column("Note", jet::ColumnType::kText)};
  jet::TableSpec source_table;
  source_table.name = "tblParts";
  source_table.columns = {
      column("id", jet::ColumnType::kLong), column("NAME_RU", jet::ColumnType::kText),
      column("partid", jet::ColumnType::kLong), column("Extra", jet::ColumnType::kText)};
  for (const bool keyed : {true, false}) {
    SCOPED_TRACE(keyed ? "keyed" : "appending");
    testing::TempDir dir;
    const fs::path target_file = dir.path() / "Kestova.mdb";
    MergeParts(
        dir.path(), target_table, "insert into tblParts (PartID, Name_RU, Note) values ",
        {"(1, 'один', 'n1')", "(2, 'два', 'n2')", "(3, 'три', 'n3')"}, source_table,
        "insert into tblParts (id, NAME_RU, partid, Extra) values ",
        {"(100, 'два, заново', 2, 'x')", "(101, 'семь', 7, 'y')", "(102, 'три, заново', 3, 'z')"},
        keyed);
    using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;
    std::set<Row> rows;
    for (const auto& row : testing::ReadTable(target_file.string(), "tblParts")) {
      std::int64_t id = 0;
      std::int64_t part = 0;
      EXPECT_TRUE(row.at("ID").AsInt64(id));
      EXPECT_TRUE(row.at("PartID").AsInt64(part));
      const jet::Value& note = row.at("Note");
      rows.emplace(id, part, row.at("Name_RU").text(), note.is_null() ? "null" : note.text());
    }
    const std::set<Row> expected =
        keyed ? std::set<Row>{{1, 1, "один", "n1"},
                              {2, 2, "два, заново", "n2"},
                              {3, 3, "три, заново", "n3"},
                              {4, 7, "семь", "null"}}
              : std::set<Row>{{1, 1, "один", "n1"},   {2, 2, "два", "n2"},
                              {3, 3, "три", "n3"},    {4, 2, "два, заново", "null"},
                              {5, 7, "семь", "null"}, {6, 3, "три, заново", "null"}};
    EXPECT_EQ(rows, expected);
  }
}

}  // namespace
}  // namespace tarnlow::update
