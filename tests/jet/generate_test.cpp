// mdbtool make-host and make-update, through the command line: the same
// arguments give the same file, the tables are the host fixtures' own, the
// update's content follows its host, the failure-case switches do what they
// say, and the real program installs a generated update.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jet/jet_test_util.h"
#include "support/run_process.h"
#include "support/table_rows.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

namespace fs = std::filesystem;
using testing::ByKey;
using testing::ReadTable;
using testing::TableRow;

// MakeUpdate passes the same document count and seed that MakeHost used, so both constants tie an
// update to its host. Assertions derive from them too: an id up to 40 is a host document, and 40
// hosts plus 6 new ones make 46 after a merge.
constexpr std::uint32_t kHostDocs = 40;
constexpr std::uint64_t kSeed = 101;

// Returns the fallback when AsInt64 cannot give a number, so the loops can carry on with a lookup
// instead of stopping at an odd value.
std::int64_t Int(const jet::Value& v, std::int64_t otherwise) {
  std::int64_t n = 0;
  return v.AsInt64(n) ? n : otherwise;
}

// A wrong exit code is reported with the tool's output but does not stop the caller: the fatal
// ASSERT macros cannot be used in a function that returns a value. Refusals are tested by passing
// 2 as the expected code.
std::string Mdbtool(const std::vector<std::string>& args, int expected_exit = 0) {
  const auto result = testing::RunProcess(MDBTOOL_PATH, args, {});
  EXPECT_EQ(result.exit_code, expected_exit) << result.output;
  return result.output;
}

// Only the seed varies between calls. Returns the path as a string, so a call can stand directly
// inside ReadFile or ReadTable.
std::string MakeHost(const fs::path& path, std::uint64_t seed = kSeed) {
  Mdbtool({"make-host", path.string(), "--docs", std::to_string(kHostDocs), "--seed",
           std::to_string(seed), "--words-per-doc", "5"});
  return path.string();
}

// The command line names no host file. The update is tied to its host by --host-seed and --docs
// alone, so these must match what MakeHost was given, or documents counted as changed would not be
// the host's. The extra switches go after the common ones.
std::string MakeUpdate(const fs::path& path, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"make-update",     path.string(),
                                   "--host-seed",     std::to_string(kSeed),
                                   "--docs",          std::to_string(kHostDocs),
                                   "--new",           "6",
                                   "--changed",       "9",
                                   "--words-per-doc", "5"};
  args.insert(args.end(), extra.begin(), extra.end());
  Mdbtool(args);
  return path.string();
}

// The result is a set, so its size counts distinct keys, not rows.
std::set<std::int64_t> Keys(const std::string& file, const std::string& table,
                            const std::string& key) {
  std::set<std::int64_t> out;
  for (const auto& [id, row] : ByKey(ReadTable(file, table), key)) {
    out.insert(id);
  }
  return out;
}

TEST(MakeHost, TheSameSeedGivesTheSameFileAndAnotherSeedOtherRows) {
  testing::TempDir dir;
  const std::string a = MakeHost(dir / "a.mdb");
  const std::string b = MakeHost(dir / "b.mdb");
  const std::string c = MakeHost(dir / "c.mdb", kSeed + 1);
  // The same seed must repeat the file byte for byte. For another seed the rows are compared
  // instead, because differing bytes alone would not prove differing content.
  EXPECT_EQ(testing::ReadFile(a), testing::ReadFile(b));
  EXPECT_NE(ReadTable(a, "tblNormDocuments"), ReadTable(c, "tblNormDocuments"));
  // An existing file is refused and left alone.
  const std::string before = testing::ReadFile(a);
  // Three documents from seed 1 would give other content than the forty in place, so an overwrite
  // would show in the byte comparison that follows.
  Mdbtool({"make-host", a, "--docs", "3", "--seed", "1"}, 2);
  EXPECT_EQ(testing::ReadFile(a), before);
  Mdbtool({"check", a});
}

TEST(MakeHost, TablesColumnsAndIndexesAreTheHostFixtures) {
  const fs::path fixture = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host" / "host-small.mdb";
  if (!fs::exists(fixture)) {
    GTEST_SKIP() << "the shared fixtures are not at " << fixture;
  }
  testing::TempDir dir;
  const std::string host = MakeHost(dir / "host.mdb");
  const std::string update = MakeUpdate(dir / "update.mdb");
  // Copies: the fixtures themselves are never opened.
  fs::copy_file(fixture, dir / "fixture.mdb");
  // The schema is compared as printed text, so any difference the tool prints fails the test. Host
  // and update are both held to the one fixture.
  const std::string expected = Mdbtool({"schema", (dir / "fixture.mdb")});
  EXPECT_EQ(Mdbtool({"schema", host}), expected);
  EXPECT_EQ(Mdbtool({"schema", update}), expected);
  // A second reading by an independent program, made only where it is installed; without it the
  // test still passes on the comparisons above.
  if (jet::testing::HaveProgram("mdb-schema")) {
    EXPECT_EQ(jet::testing::Run("mdb-schema " + jet::testing::ShellQuote(host)),
              jet::testing::Run("mdb-schema " + jet::testing::ShellQuote((dir / "fixture.mdb"))));
  }
}

TEST(MakeUpdate, ItsContentFollowsItsHost) {
  testing::TempDir dir;
  const std::string host = MakeHost(dir / "host.mdb");
  const std::string update = MakeUpdate(dir / "update.mdb");
  // The second update is made from identical arguments under another name, so equal bytes also
  // show that the path does not leak into the content.
  EXPECT_EQ(testing::ReadFile(update), testing::ReadFile(MakeUpdate(dir / "again.mdb")));
  Mdbtool({"check", update});

  const auto host_docs = ByKey(ReadTable(host, "tblNormDocuments"), "NormDocumentID");
  const auto docs = ByKey(ReadTable(update, "tblNormDocuments"), "NormDocumentID");
  // 9 changed host documents plus 6 new ones.
  ASSERT_EQ(docs.size(), 15u);
  std::size_t changed = 0;
  for (const auto& [id, row] : docs) {
    // Ids above 40 are the new documents. They have no host row to compare with, so they are only
    // counted: 15 in all less the 9 counted here leaves 6.
    if (id <= kHostDocs) {
      ++changed;
      // A host document with new text, its number and date kept.
      ASSERT_EQ(host_docs.count(id), 1u);
      EXPECT_EQ(row.at("Number_RU"), host_docs.at(id).at("Number_RU"));
      EXPECT_EQ(row.at("DocDate"), host_docs.at(id).at("DocDate"));
      EXPECT_NE(row.at("Name_RU"), host_docs.at(id).at("Name_RU"));
      EXPECT_NE(row.at("Text_RU"), host_docs.at(id).at("Text_RU"));
    }
  }
  EXPECT_EQ(changed, 9u);
  // Links and catalog documents for the update's documents.
  for (const auto& row : ReadTable(update, "tblLinks")) {
    // Only the source end of a link must be a document of the update; the target end is not
    // checked here.
    EXPECT_EQ(docs.count(Int(row.at("FromDocumentID"), 0)), 1u);
  }
  for (const auto& row : ReadTable(update, "tblCatalogDocuments")) {
    EXPECT_EQ(docs.count(Int(row.at("NormDocumentID"), 0)), 1u);
  }
  EXPECT_EQ(Keys(update, "tblNDKinds", "KindID").size(), 5u);
  EXPECT_EQ(Keys(update, "tblNDOrgans", "OrganID").size(), 5u);
  // The word index names words by their external numbers.
  std::set<std::int64_t> external;
  // WordID in the index is matched against ExtID, not against the word table's own key, so the
  // external numbers are gathered first.
  for (const auto& row : ReadTable(update, "tblWords")) {
    external.insert(Int(row.at("ExtID"), -1));
  }
  const auto index = ReadTable(update, "tblWordsIndex");
  // Without this an empty index would pass the loop below without checking anything.
  ASSERT_FALSE(index.empty());
  for (const auto& row : index) {
    EXPECT_EQ(external.count(Int(row.at("WordID"), -1)), 1u);
  }
  const auto favor = ByKey(ReadTable(update, "tblFavorCatalog"), "FavorCatalogID");
  ASSERT_EQ(favor.size(), 2u);
  // The key follows the year and month in the name: 2026-12 gives 202612. No --name was passed, so
  // this is the tool's default name.
  EXPECT_EQ(favor.at(202612).at("Name_RU"), jet::Value::String("Обновление 2026-12"));
}

TEST(MakeUpdate, SwitchesForTheInstallersFailureCases) {
  testing::TempDir dir;
  // The args are added to MakeUpdate's usual ones, and check receives the path of the finished
  // file.
  struct Case {
    std::vector<std::string> args;
    std::function<void(const std::string&)> check;
  };
  const Case cases[] = {
      {{"--without", "tblNDOrgans", "--without", "tblLinks"},
       [](const std::string& file) {
         const std::string tables = Mdbtool({"tables", file});
         EXPECT_EQ(tables.find("tblNDOrgans"), std::string::npos);
         EXPECT_EQ(tables.find("tblLinks"), std::string::npos);
         // A table that was not left out must still be listed, so empty output cannot pass for
         // success.
         EXPECT_NE(tables.find("tblNDKinds"), std::string::npos);
       }},
      {{"--no-favor-row"},
       [](const std::string& file) {
         // Leaving out the update's own row keeps the row with key 0, so the table is not empty.
         EXPECT_EQ(Keys(file, "tblFavorCatalog", "FavorCatalogID"), std::set<std::int64_t>{0});
       }},
      {{"--null-favor-name", "--name", "Обновление 2027-03"},
       [](const std::string& file) {
         const auto favor = ByKey(ReadTable(file, "tblFavorCatalog"), "FavorCatalogID");
         // The row must exist before its name is examined: this case is about a null name, not a
         // missing row. The key 202703 comes from the --name given above.
         ASSERT_EQ(favor.count(202703), 1u);
         EXPECT_TRUE(favor.at(202703).at("Name_RU").is_null());
       }},
      {{"--empty-documents"},
       [](const std::string& file) {
         EXPECT_TRUE(ReadTable(file, "tblNormDocuments").empty());
         // Only the documents are dropped. The links stay, although the documents they start from
         // are absent.
         EXPECT_FALSE(ReadTable(file, "tblLinks").empty());
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Each case writes its own file, u0.mdb to u3.mdb. A fatal failure inside a check leaves only
    // that lambda, so the remaining cases still run.
    c.check(MakeUpdate(dir / ("u" + std::to_string(n++) + ".mdb"), c.args));
  }
  // Unknown tables and options are refused without a file.
  Mdbtool(
      {"make-update", (dir / "x.mdb"), "--host-seed", "1", "--docs", "5", "--without", "tblNope"},
      2);
  Mdbtool({"make-host", (dir / "x.mdb"), "--docs", "5", "--seed", "1", "--colour", "red"}, 2);
  // Both refused commands name x.mdb, so this one test covers them both.
  EXPECT_FALSE(fs::exists(dir / "x.mdb"));
}

// The real program installs a generated update into a generated host.
class GeneratedPairInstall : public ::testing::Test {
 protected:
  // Lays out a disc with the program at its root and a DB folder for the update, beside an empty
  // install folder. The registry text holds the install path, which is how the program learns of
  // it, since Run passes no arguments. Each test must put the host and update in place before
  // calling Run.
  void SetUp() override {
    fs::create_directories(disc_ / "DB");
    fs::create_directories(install_);
    fs::copy_file(TARNLOW_PROGRAM, disc_ / "tarnlow");
    testing::WriteFile(root_ / "machine.reg",
                       "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestova]\r\n\"InstallPath\"=\"" +
                           install_.string() + "\"\r\n");
  }
  // Answers come from the environment, so no dialog waits for a person. The returned lines are the
  // dialog log's.
  std::vector<std::string> Run() {
    const auto result = testing::RunProcess((disc_ / "tarnlow").string(), {},
                                            {{"TARNLOW_REGISTRY", root_ / "machine.reg"},
                                             {"TARNLOW_DIALOG_LOG", log_},
                                             {"TARNLOW_ANSWERS", "yes"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return jet::testing::Lines(testing::ReadFile(log_));
  }
  // Members are initialised in this order and the paths are built from earlier ones, so root_ must
  // stay first, disc_ before update_, and install_ before installed_.
  testing::TempDir root_;
  fs::path disc_ = root_.path() / "disc";
  fs::path install_ = root_.path() / "Kestova";
  fs::path installed_ = install_ / "Kestova.mdb";
  fs::path update_ = disc_ / "DB" / "VrelUpdate.dat";
  std::string log_ = root_ / "dialog.log";
};

TEST_F(GeneratedPairInstall, MergesTheUpdateAndJournalsIt) {
  // This copy stays outside the install folder, so it keeps the rows from before the merge for
  // comparison.
  const std::string host = MakeHost(root_ / "host.mdb");
  fs::copy_file(host, installed_);
  MakeUpdate(update_);
  const auto boxes = Run();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[1].find("Обновление успешно установлено."), std::string::npos) << boxes[1];

  const auto merged = ByKey(ReadTable(installed_.string(), "tblNormDocuments"), "NormDocumentID");
  const auto update = ByKey(ReadTable(update_.string(), "tblNormDocuments"), "NormDocumentID");
  // The 9 changed documents replace their host rows and only the 6 new ones add to the count: 46,
  // not 55.
  EXPECT_EQ(merged.size(), kHostDocs + 6);
  for (const auto& [id, row] : update) {
    ASSERT_EQ(merged.count(id), 1u) << id;
    EXPECT_EQ(merged.at(id).at("Name_RU"), row.at("Name_RU")) << id;
    // Every document that came from the update, changed or new, ends with Indexed at 0.
    EXPECT_EQ(merged.at(id).at("Indexed"), jet::Value::Long(0)) << id;
  }
  // Links are added, not replaced: the merged count is the plain sum of both tables, even though
  // some links belong to documents the host already had.
  EXPECT_EQ(ReadTable(installed_.string(), "tblLinks").size(),
            ReadTable(host, "tblLinks").size() + ReadTable(update_.string(), "tblLinks").size());
  const auto journal = ByKey(ReadTable(installed_.string(), "tblUpdates"), "CustomerUpdateID");
  // The journal row is found under the key -1 and carries the name from the update's favor row.
  ASSERT_EQ(journal.count(-1), 1u);
  EXPECT_EQ(journal.at(-1).at("Name_RU"), jet::Value::String("Обновление 2026-12"));
  Mdbtool({"check", installed_.string()});
}

TEST_F(GeneratedPairInstall, AnUpdateWithoutATableLeavesThatTableAsItWas) {
  const std::string host = MakeHost(root_ / "host.mdb");
  fs::copy_file(host, installed_);
  MakeUpdate(update_, {"--without", "tblNDOrgans"});
  Run();
  EXPECT_EQ(ReadTable(installed_.string(), "tblNDOrgans"), ReadTable(host, "tblNDOrgans"));
  // A table the update does carry must differ from the host's, which shows that the install really
  // ran and the equality above is not just an untouched file.
  EXPECT_NE(ReadTable(installed_.string(), "tblNDKinds"), ReadTable(host, "tblNDKinds"));
}

}  // namespace
}  // namespace tarnlow
