// The whole update, end to end: the real program in a disc folder with an
// update database, an installation with its database, a registry file, the
// answers scripted, and the databases read back afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/connection.h"
#include "jet/database.h"
#include "platform/posix/file_system.h"
#include "support/connection_text.h"
#include "support/run_process.h"
#include "support/table_rows.h"
#include "support/temp_dir.h"
#include "update/update_disc.h"

namespace tarnlow {
namespace {

namespace fs = std::filesystem;
using testing::ByKey;
using testing::ReadFile;
using testing::ReadTable;
using testing::WriteFile;

struct KeyedTable {
  const char* table;
  const char* key;
};
constexpr KeyedTable kKeyedTables[] = {{"tblNDKinds", "KindID"},
                                       {"tblNDOrgans", "OrganID"},
                                       {"tblNormCatalog", "NormCatalogID"},
                                       {"tblNormDocuments", "NormDocumentID"}};

// The installed database after a good update: keyed tables hold the update's
// rows, the others kept theirs; documents are marked not indexed.
void ExpectMerged(const std::string& host_file, const std::string& update_file,
                  const std::string& merged_file, const std::string& password) {
  for (const KeyedTable& t : kKeyedTables) {
    SCOPED_TRACE(t.table);
    const auto host = ByKey(ReadTable(host_file, t.table, password), t.key);
    const auto update = ByKey(ReadTable(update_file, t.table, password), t.key);
    const auto merged = ByKey(ReadTable(merged_file, t.table, password), t.key);
    ASSERT_FALSE(update.empty());
    for (const auto& [id, row] : update) {
      ASSERT_EQ(merged.count(id), 1u) << id;
      for (const auto& [column, value] : merged.at(id)) {
        if (column == "Indexed") {
          EXPECT_EQ(value, jet::Value::Long(0)) << id;
        } else {
          EXPECT_EQ(value, row.at(column)) << id << " " << column;
        }
      }
    }
    for (const auto& [id, row] : host) {
      if (update.count(id) == 0) {
        EXPECT_EQ(merged.at(id), row) << id;
      }
    }
  }
}

TEST_F(InstallUpdateTest, ANormalUpdateThenTheSameAgain) {
  struct Case {
    const char* host;
    const char* update;
    std::string password;
  };
  const Case cases[] = {{"host-small.mdb", "update-small.mdb", ""},
                        {"host-1k-password.mdb", "update-1k-password.mdb", kFixturePassword}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Use(c.host, c.update);
    const std::string host_copy = root_ / "host-before.mdb";
    fs::copy_file(installed(), host_copy, fs::copy_options::overwrite_existing);
    const std::size_t links_before = ReadTable(host_copy, "tblLinks", c.password).size();
    const std::size_t update_links = ReadTable(update_db().string(), "tblLinks", c.password).size();
    const std::size_t update_documents =
        ReadTable(update_db().string(), "tblNormDocuments", c.password).size();

    EXPECT_EQ(Run("yes", c.password), (std::vector<std::string>{kQuestion, kSuccess}));
    ExpectMerged(host_copy, update_db().string(), installed().string(), c.password);
    // Every index holds exactly its table's rows.
    const auto check = testing::RunProcess(MDBTOOL_PATH, {"check", installed().string()},
                                           {{"TARNLOW_DATABASE_PASSWORD", c.password}});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    auto updates =
        ByKey(ReadTable(installed().string(), "tblUpdates", c.password), "CustomerUpdateID");
    ASSERT_EQ(updates.count(-1), 1u);
    const std::size_t journal_before =
        ReadTable(host_copy, "tblUpdateDocuments", c.password).size();
    EXPECT_EQ(ReadTable(installed().string(), "tblUpdateDocuments", c.password).size(),
              journal_before + update_documents);
    EXPECT_EQ(ReadTable(installed().string(), "tblLinks", c.password).size(),
              links_before + update_links);

    // Installed again: keyed tables as after one run, a second entry one lower.
    EXPECT_EQ(Run("yes", c.password), (std::vector<std::string>{kQuestion, kSuccess}));
    ExpectMerged(host_copy, update_db().string(), installed().string(), c.password);
    updates = ByKey(ReadTable(installed().string(), "tblUpdates", c.password), "CustomerUpdateID");
    EXPECT_EQ(updates.count(-2), 1u);
    EXPECT_EQ(ReadTable(installed().string(), "tblUpdateDocuments", c.password).size(),
              journal_before + 2 * update_documents);
  }
}

// Changes an update database before it goes on the disc.
void Prepare(const fs::path& file, const std::vector<std::string>& statements) {
  data::Connection connection;
  connection.Open(
      "driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=" + file.string() + ";\"",
      "", "");
  for (const std::string& statement : statements) {
    connection.Execute(statement);
  }
}

bool TablesEqual(const std::string& a, const std::string& b, const std::string& table) {
  return ReadTable(a, table) == ReadTable(b, table);
}

TEST_F(InstallUpdateTest, AFailureUnderEndsShowsTheErrorAndStopsThere) {
  struct Case {
    const char* name;
    std::vector<std::string> prepare;
    bool journal_row;  // the tblUpdates row was saved
  };
  const Case cases[] = {
      {"no update name", {"delete from tblFavorCatalog where FavorCatalogID<>0"}, false},
      {"a null update name",
       {"update tblFavorCatalog set Name_RU = Null where FavorCatalogID<>0"},
       false},
      {"an update without documents", {"delete from tblNormDocuments"}, true},
  };
  const std::string host = (kHostFixtures / "host-small.mdb").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use("host-small.mdb", "update-small.mdb");
    Prepare(update_db(), c.prepare);
    const auto boxes = Run("yes");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], kQuestion);
    EXPECT_NE(boxes[1].find("\"title\":\"Ошибка при установке обновления\""), std::string::npos)
        << boxes[1];
    EXPECT_NE(boxes[1].find("\"flags\":16"), std::string::npos) << boxes[1];
    // The first three tables are merged in every case.
    for (const char* table : {"tblNDKinds", "tblNDOrgans", "tblNormCatalog"}) {
      EXPECT_FALSE(TablesEqual(host, installed().string(), table)) << table;
    }
    // Not reached, or reached with nothing to merge.
    EXPECT_TRUE(TablesEqual(host, installed().string(), "tblNormDocuments"));
    const auto updates = ByKey(ReadTable(installed().string(), "tblUpdates"), "CustomerUpdateID");
    EXPECT_EQ(updates.count(-1), c.journal_row ? 1u : 0u);
    for (const auto& row : ReadTable(installed().string(), "tblUpdateDocuments")) {
      EXPECT_NE(row.at("CustomerUpdateID"), jet::Value::Long(-1));
    }
    // Nothing after the failure ran.
    EXPECT_TRUE(TablesEqual(host, installed().string(), "tblLinks"));
    EXPECT_TRUE(TablesEqual(host, installed().string(), "tblCatalogDocuments"));
  }
}

// A generated host and an update that lacks one table, as a broken disc might.
TEST_F(InstallUpdateTest, AnUpdateWithoutTheLastTables) {
  const fs::path host = root_ / "host.mdb";
  auto mdbtool = [](const std::vector<std::string>& args) {
    const auto result = testing::RunProcess(MDBTOOL_PATH, args, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  };
  mdbtool({"make-host", host.string(), "--docs", "60", "--seed", "5"});
  struct Case {
    const char* missing;
    bool success_box;
    bool links_appended;
  };
  const Case cases[] = {
      {"tblLinks", false, false},           // the error box after the journal
      {"tblCatalogDocuments", true, true},  // failures from 5c on are never shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    fs::copy_file(host, installed(), fs::copy_options::overwrite_existing);
    fs::remove(update_db());
    mdbtool({"make-update", update_db().string(), "--host-seed", "5", "--docs", "60", "--new", "5",
             "--changed", "5", "--without", c.missing});
    const auto boxes = Run("yes");
    ASSERT_EQ(boxes.size(), 2u);
    if (c.success_box) {
      EXPECT_EQ(boxes[1], kSuccess);
    } else {
      EXPECT_NE(boxes[1].find("Ошибка при установке обновления"), std::string::npos) << boxes[1];
    }
    // The journal was written in both cases: it comes before tblLinks.
    const auto updates = ByKey(ReadTable(installed().string(), "tblUpdates"), "CustomerUpdateID");
    EXPECT_EQ(updates.count(-1), 1u);
    EXPECT_EQ(ReadTable(installed().string(), "tblLinks").size() >
                  ReadTable(host.string(), "tblLinks").size(),
              c.links_appended);
    EXPECT_EQ(ReadTable(installed().string(), "tblCatalogDocuments"),
              ReadTable(host.string(), "tblCatalogDocuments"));
  }
}

TEST_F(InstallUpdateTest, ARefusedLastDocumentIsStillInTheJournal) {
  // A host whose documents must have a number, and an update whose last
  // document has none: its save, the installer's own Update, is refused.
  auto mdbtool = [](const std::vector<std::string>& args) {
    const auto result = testing::RunProcess(MDBTOOL_PATH, args, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  };
  mdbtool({"make-host", installed().string(), "--docs", "60", "--seed", "8", "--required",
           "tblNormDocuments.Number_RU"});
  const std::string host_copy = root_ / "host-before.mdb";
  fs::copy_file(installed(), host_copy);
  mdbtool({"make-update", update_db().string(), "--host-seed", "8", "--docs", "60", "--new", "4",
           "--changed", "4"});
  const auto documents = ReadTable(update_db().string(), "tblNormDocuments");
  ASSERT_FALSE(documents.empty());
  std::int64_t last = 0;
  ASSERT_TRUE(documents.back().at("NormDocumentID").AsInt64(last));
  Prepare(update_db(), {"update tblNormDocuments set Number_RU = Null where NormDocumentID = " +
                        std::to_string(last)});

  EXPECT_EQ(Run("yes"), (std::vector<std::string>{kQuestion, kSuccess}));
  const auto before = ByKey(ReadTable(host_copy, "tblNormDocuments"), "NormDocumentID");
  const auto after = ByKey(ReadTable(installed().string(), "tblNormDocuments"), "NormDocumentID");
  if (before.count(last) != 0) {
    EXPECT_EQ(after.at(last), before.at(last));  // the refused change did not land
  } else {
    EXPECT_EQ(after.count(last), 0u);  // the refused new row is not there
  }
  std::size_t listed = 0;
  for (const auto& row : ReadTable(installed().string(), "tblUpdateDocuments")) {
    listed += row.at("CustomerUpdateID") == jet::Value::Long(-1) &&
                      row.at("NormDocumentID") == jet::Value::Long(static_cast<std::int32_t>(last))
                  ? 1u
                  : 0u;
  }
  EXPECT_EQ(listed, 1u);  // the journal follows the update, not the installed database
}

TEST_F(InstallUpdateTest, WithoutAnInstalledDatabaseTheUpdateMayTakeItsPlace) {
  // A complete database whose word index holds the words' external numbers,
  // as an update database carries it.
  testing::CopyFixture(kHostFixtures / "host-small.mdb", update_db());
  {
    data::Connection update;
    update.Open("driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=" +
                    update_db().string() + ";\"",
                "", "");
    update.Execute(
        "UPDATE tblWordsIndex INNER JOIN tblWords ON tblWords.WordID=tblWordsIndex.WordID SET "
        "tblWordsIndex.WordID = tblWords.ExtID");
  }
  const auto local_index = ReadTable((kHostFixtures / "host-small.mdb").string(), "tblWordsIndex");
  platform::posix::PosixFileSystem files;
  ASSERT_TRUE(files.SetAttributes(update_db().string(), platform::kAttributeReadOnly).ok());
  const std::string& fallback = kFallbackQuestion;

  EXPECT_EQ(Run("yes,no"), (std::vector<std::string>{kQuestion, fallback + "\"no\"}"}));
  EXPECT_FALSE(fs::exists(installed()));

  EXPECT_EQ(Run("yes,yes"), (std::vector<std::string>{kQuestion, fallback + "\"yes\"}"}));
  ASSERT_TRUE(fs::exists(installed()));
  // Copied from a read-only disc file, yet writable, so that the host can use it.
  EXPECT_EQ(*files.GetAttributes(installed().string()), platform::kAttributeNormal);
  EXPECT_TRUE(ReadTable(installed().string(), "tblUpdates").empty() ||
              ByKey(ReadTable(installed().string(), "tblUpdates"), "CustomerUpdateID").count(-1) ==
                  0);
  // The word index rewritten: each entry's external number became the number
  // of the first word (in storage order) that carries it.
  std::map<std::int64_t, jet::Value> first_word_of_ext;
  for (const auto& word : ReadTable(update_db().string(), "tblWords")) {
    std::int64_t ext = 0;
    if (word.at("ExtID").AsInt64(ext)) {
      first_word_of_ext.emplace(ext, word.at("WordID"));
    }
  }
  const auto shipped = ReadTable(update_db().string(), "tblWordsIndex");
  const auto after = ReadTable(installed().string(), "tblWordsIndex");
  ASSERT_EQ(after.size(), shipped.size());
  ASSERT_EQ(after.size(), local_index.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::int64_t ext = 0;
    ASSERT_TRUE(shipped[i].at("WordID").AsInt64(ext));
    ASSERT_EQ(first_word_of_ext.count(ext), 1u);
    EXPECT_EQ(after[i].at("WordID"), first_word_of_ext.at(ext)) << i;
  }
}

// `mdbtool export` of a large table into a pipe that nobody reads: once the
// pipe is full the tool blocks with the database open for reading, as any
// reader that takes its time.
class BlockedReader {
 public:
  explicit BlockedReader(const fs::path& file) {
    started_ =
        testing::StartProcess(MDBTOOL_PATH, {"export", file.string(), "tblNormDocuments"}, {});
    char byte = 0;
    ready_ = started_.pid > 0 && ::read(started_.output_fd, &byte, 1) == 1;
  }
  ~BlockedReader() {
    if (started_.pid > 0) {
      ::kill(started_.pid, SIGKILL);
      testing::FinishProcess(started_);
    }
  }
  BlockedReader(const BlockedReader&) = delete;
  BlockedReader& operator=(const BlockedReader&) = delete;
  bool ready() const { return ready_; }

 private:
  testing::StartedProcess started_;
  bool ready_ = false;
};

TEST_F(InstallUpdateTest, ADatabaseInUseIsLeftAsItIs) {
  // Each holder keeps the installed database open until it is released; the
  // result is empty when it could not take hold.
  using Hold = std::function<std::shared_ptr<void>(const fs::path&)>;
  struct Case {
    const char* holder;
    Hold hold;
  };
  const Case cases[] = {
      {"a reader (mdbtool export)",
       [](const fs::path& file) -> std::shared_ptr<void> {
         auto reader = std::make_shared<BlockedReader>(file);
         return reader->ready() ? reader : nullptr;
       }},
      {"a writer (the engine, for writing)",
       [](const fs::path& file) -> std::shared_ptr<void> {
         jet::OpenOptions options;
         options.access = platform::FileAccess::kReadWriteExclusive;
         auto database = jet::Database::Open(file.string(), options);
         if (!database) {
           return nullptr;
         }
         return std::shared_ptr<jet::Database>(std::move(database).value());
       }},
      {"another installer (the installed connection as the installer opens it)",
       [](const fs::path& file) -> std::shared_ptr<void> {
         auto connection = std::make_shared<data::Connection>();
         connection->Open(testing::ConnectionText(file), "", "", data::adConnectUnspecified);
         return connection;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    Use("host-1k.mdb", "update-1k.mdb");
    const std::string before = ReadFile(installed());
    std::shared_ptr<void> held = c.hold(installed());
    ASSERT_NE(held, nullptr);
    // Yes to every question: a replacement offered would be taken.
    const auto boxes = Run("yes,yes,yes");
    held.reset();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], kQuestion);
    EXPECT_TRUE(IsErrorBox(boxes[1])) << boxes[1];
    EXPECT_NE(boxes[1].find("Kestova.mdb"), std::string::npos) << boxes[1];  // names the file
    EXPECT_TRUE(ReadFile(installed()) == before) << "the installed database changed";
  }
}

TEST_F(InstallUpdateTest, TwoInstallersAtOnceNeverReplaceTheDatabase) {
  const auto host_documents = ByKey(
      ReadTable((kHostFixtures / "host-1k.mdb").string(), "tblNormDocuments"), "NormDocumentID");
  const std::string logs[] = {root_ / "first.log", root_ / "second.log"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Use("host-1k.mdb", "update-1k.mdb");
    std::vector<testing::StartedProcess> started;
    for (const std::string& log : logs) {
      fs::remove(log);
      started.push_back(testing::StartProcess(program(), {}, Environment("yes,yes", "", log)));
    }
    int successes = 0;
    for (std::size_t i = 0; i < started.size(); ++i) {
      const auto result = testing::FinishProcess(started[i]);
      EXPECT_EQ(result.exit_code, 0) << result.output;
      // Whichever comes second finds the database in use, or installs again
      // after the first: never the replacement question.
      const auto boxes = Boxes(logs[i]);
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[0], kQuestion);
      EXPECT_TRUE(boxes[1] == kSuccess || IsErrorBox(boxes[1])) << boxes[1];
      successes += boxes[1] == kSuccess ? 1 : 0;
    }
    EXPECT_GE(successes, 1);
    // The host's documents are all still there: the update was merged, not
    // put in the database's place.
    const auto documents =
        ByKey(ReadTable(installed().string(), "tblNormDocuments"), "NormDocumentID");
    for (const auto& [id, row] : host_documents) {
      EXPECT_EQ(documents.count(id), 1u) << id;
    }
    EXPECT_EQ(ByKey(ReadTable(installed().string(), "tblUpdates"), "CustomerUpdateID").count(-1),
              1u);
  }
}

const std::string kFallbackQuestion =
    "{\"title\":\"Установка обновления\",\"text\":\"Невозможно присоединиться к базе данных. "
    "Установить обновление как новую базу?\",\"flags\":52,\"answer\":";

// A read-only installed database cannot be opened for the merge, as on
// Windows, also for root: the installer offers its fallback, whose copy over
// the read-only file fails too, and the file stays as it was.
TEST_F(InstallUpdateTest, AReadOnlyInstalledDatabaseIsNotMergedInto) {
  Use("host-small.mdb", "update-small.mdb");
  platform::posix::PosixFileSystem files;
  ASSERT_TRUE(files.SetAttributes(installed().string(), platform::kAttributeReadOnly).ok());
  const std::string before = ReadFile(installed());
  EXPECT_EQ(Run("yes,no"), (std::vector<std::string>{kQuestion, kFallbackQuestion + "\"no\"}"}));
  EXPECT_EQ(Run("yes,yes"), (std::vector<std::string>{kQuestion, kFallbackQuestion + "\"yes\"}"}));
  EXPECT_EQ(ReadFile(installed()), before);
  EXPECT_EQ(*files.GetAttributes(installed().string()), platform::kAttributeReadOnly);
}

// A page of the update that is damaged (here its first tblNDKinds page,
// zeroed) ends the run with the engine's description under the first table
// step: nothing is merged, and no success is claimed.
TEST_F(InstallUpdateTest, ADamagedUpdateEndsTheRunBeforeAnythingIsMerged) {
  Use("host-small.mdb", "update-small.mdb");
  jet::PageNumber page = 0;
  {
    auto db = jet::Database::Open(update_db().string());
    ASSERT_TRUE(db.ok());
    auto used = (*db)->OpenTable("tblNDKinds")->UsedPages();
    ASSERT_TRUE(used.ok() && used->size() == 1);
    page = used->front();
  }
  std::string bytes = ReadFile(update_db());
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page) * jet::kJet4PageSize,
              jet::kJet4PageSize, '\0');
  WriteFile(update_db(), bytes);
  const std::string before = ReadFile(installed());
  const auto boxes = Run("yes");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], kQuestion);
  EXPECT_NE(boxes[1].find("\"title\":\"Ошибка при установке обновления\""), std::string::npos)
      << boxes[1];
  EXPECT_NE(boxes[1].find("Повреждён файл базы данных"), std::string::npos) << boxes[1];
  EXPECT_NE(boxes[1].find(update_db().string()), std::string::npos) << boxes[1];
  EXPECT_NE(boxes[1].find("страница " + std::to_string(page)), std::string::npos) << boxes[1];
  EXPECT_EQ(ReadFile(installed()), before);
  EXPECT_EQ(ReadFile(update_db()), bytes);
}

// With standard output closed, the files that the run opens take the lowest
// free descriptors; what the dialogue prints must still never reach them.
TEST_F(InstallUpdateTest, AnUpdateWithStandardOutputClosedLeavesAWholeDatabase) {
  Use("host-small.mdb", "update-small.mdb");
  EXPECT_EQ(Run("yes,ok", "", {}, testing::StandardOutput::kClosed),
            (std::vector<std::string>{kQuestion, kSuccess}));
  EXPECT_EQ(ReadFile(installed()).find("Tarnlow"), std::string::npos) << "a box went into the file";
  ExpectMerged((kHostFixtures / "host-small.mdb").string(),
               (kHostFixtures / "update-small.mdb").string(), installed().string(), "");
}

}  // namespace
}  // namespace tarnlow
