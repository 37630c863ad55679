// `mdbtool check` over files that other people made with Access and other
// programs: every index whose keys the engine can build must hold exactly the
// keys that the engine builds, and the summary must show that the indexes
// were really walked (a check that stopped early would also find nothing).
// Indexes in a sort order the engine does not encode are notes, not faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;

const fs::path kRealworld = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "realworld";

struct Case {
  const char* file;     // under fixtures/realworld/
  int tables;           // user tables checked
  int indexes;          // real indexes walked
  int entries;          // index entries read
  int unkeyed_indexes;  // notes: indexes in a sort order the engine cannot encode
};

// The Northwind sample holds keys for "NuNuCa Nuß-Nougat-Creme" and "Plutzer
// Lebensmittelgroßmärkte AG", where ß takes two positions.
const Case kCases[] = {
    {"Isivkova961__Cash__data_.mdb", 4, 3, 8, 0},
    {"Isivkova961__Cash__import.mdb", 1, 0, 0, 0},
    {"Planet-Source-Code__zani-how-to-put-any-file-img-video-sounds-etc-on-db__1-62291__data.mdb",
     1, 2, 0, 0},
    {"cmivan__asp_sample_cms__admin_system_models_email_2009_09_21.mdb", 2, 4, 4, 0},
    {"cmivan__asp_sample_cms__admin_system_plugins_pluckv_db_#db.mdb", 3, 5, 88, 0},
    {"egarim__docXRPivotGrid__nwind.mdb", 8, 28, 13171, 0},
    {"ekmsystems__JetToObjects__src_JetToObjects.Tests_database.mdb", 1, 2, 0, 0},
    {"kashirinv__Users_Password_Rights__database.mdb", 0, 0, 0, 0},
    {"misha6757__ais__WindowsFormsApp3_baza.mdb", 4, 8, 16, 0},
    {"naumovda__d-client__Backup_03_database.mdb", 18, 33, 372, 0},
    {"opensug__Private-outcome-source-ASP__database.mdb", 1, 2, 0, 1},
    {"romausnul__zakaz-database__db_test.mdb", 1, 1, 3, 0},
    {"romausnul__zakaz-database__test.mdb", 1, 1, 2, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_accessLike.mdb", 2, 2, 2, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_functionsV2003.mdb", 1, 0, 0, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_linked.mdb", 0, 0, 0, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_linkee1.mdb", 1, 1, 1, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_linkee2.mdb", 1, 1, 1, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_noRoman.mdb", 1, 1, 0, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_pivot.mdb", 1, 1, 4, 0},
    {"spannm__ucanaccess__src_test_resources_testdbs_reservedWordLeave.mdb", 1, 1, 0, 0},
    {"tangxuke__WiseMis-3.0__User.mdb", 17, 1, 0, 1},
    {"tangxuke__WiseMis-3.0__test.mdb", 0, 0, 0, 0},
    {"zhujiasheng12__BeiJingProcessFileManageSystem__test.mdb", 2, 2, 3, 0},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.file;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class RealworldCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(RealworldCheckTest, CheckIsClean) {
  const Case& c = GetParam();
  if (!fs::exists(kRealworld / c.file)) {
    GTEST_SKIP() << "no fixture " << kRealworld / c.file;
  }
  testing::TempDir dir;
  const std::string path = dir / "copy.mdb";
  fs::copy_file(kRealworld / c.file, path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const auto run = testing::RunProcess(std::string(TARNLOW_BINARY_DIR) + "/bin/mdbtool",
                                       {"check", path}, {{"TARNLOW_DATABASE_PASSWORD", ""}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string summary = "Проверено таблиц: " + std::to_string(c.tables) +
                              ", индексов: " + std::to_string(c.indexes) +
                              ", записей индексов: " + std::to_string(c.entries) + "; нарушений: 0";
  EXPECT_NE(run.output.find(summary), std::string::npos) << run.output;
  EXPECT_EQ(CountOf(run.output, "примечание:"), static_cast<std::size_t>(c.unkeyed_indexes))
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Files, RealworldCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.file;
                           name = name.substr(0, name.size() - 4);  // ".mdb"
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) {
                               ch = '_';
                             }
                           }
                           return name;
                         });

// A file added to the folder gets its line above rather than going unchecked.
TEST(RealworldFolderTest, EveryFileHasItsCase) {
  if (!fs::exists(kRealworld)) {
    GTEST_SKIP() << "no fixtures at " << kRealworld;
  }
  std::set<std::string> listed;
  for (const Case& c : kCases) {
    listed.insert(c.file);
  }
  for (const auto& entry : fs::directory_iterator(kRealworld)) {
    if (entry.path().extension() == ".mdb") {
      EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tarnlow::jet
