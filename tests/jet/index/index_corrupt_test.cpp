// Damaged index pages in a copy of a host fixture: the walk, the seek, the
// check and `mdbtool check` must each fail clearly, naming the page, never
// crash or hang, and leave the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "jet/database.h"
#include "jet/index.h"
#include "jet/index_check.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host" / "host-small.mdb";
// A table whose WordID index spans an intermediate root and several leaves.
constexpr const char* kTable = "tblWordsIndex";
constexpr const char* kIndex = "WordID";

// Where the damage goes, found by reading the intact copy.
struct Layout {
  PageNumber page_count = 0;
  PageNumber root = 0;
  IndexNode root_node;
  IndexNode first_leaf;
  IndexNode second_leaf;
};

Layout ReadLayout(const std::string& path) {
  Layout layout;
  auto db = Database::Open(path);
  EXPECT_TRUE(db.ok());
  auto table = (*db)->OpenTable(kTable);
  auto index = Index::Open(**db, *table, kIndex);
  EXPECT_TRUE(index.ok());
  layout.page_count = (*db)->pages().page_count();
  layout.root = index->real().first_page;
  const auto decode = [&](PageNumber page) {
    auto ref = (*db)->pages().ReadPage(page);
    EXPECT_TRUE(ref.ok());
    auto node = DecodeIndexPage((*ref)->span(), Where{path, kTable, page});
    EXPECT_TRUE(node.ok());
    return *node;
  };
  layout.root_node = decode(layout.root);
  EXPECT_FALSE(layout.root_node.leaf) << "the fixture's index is expected to have levels";
  EXPECT_GE(layout.root_node.entries.size(), 2u);
  layout.first_leaf = decode(layout.root_node.entries[0].child);
  layout.second_leaf = decode(layout.root_node.entries[1].child);
  return layout;
}

void Patch(const std::string& path, PageNumber page, std::size_t offset,
           const std::vector<std::uint8_t>& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(page * kJet4PageSize + offset));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> BigEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

std::vector<std::uint8_t> Little32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Offset of the child pointer of the root's first entry (stored whole).
std::size_t FirstChildOffset(const Layout& l) {
  return kIndexPageEntriesOffset + l.root_node.entries[0].key.size() + kIndexEntryRowSize;
}

struct Case {
  const char* name;
  // Damages the file; returns the page that the failure must name.
  std::function<PageNumber(const std::string& path, const Layout&)> damage;
};

const Case kCases[] = {
    {"child pointer past the end of the file",
     [](const std::string& path, const Layout& l) {
       Patch(path, l.root, FirstChildOffset(l), BigEndian32(l.page_count + 100));
       return l.root;
     }},
    {"child pointer back to the root",
     [](const std::string& path, const Layout& l) {
       Patch(path, l.root, FirstChildOffset(l), BigEndian32(l.root));
       return l.root;
     }},
    {"loop in the leaf chain",
     [](const std::string& path, const Layout& l) {
       // The second leaf's "next" points back at the first leaf.
       Patch(path, l.second_leaf.number, kIndexPageNextOffset, Little32(l.first_leaf.number));
       return l.second_leaf.number;
     }},
    {"previous link naming the wrong page",
     [](const std::string& path, const Layout& l) {
       Patch(path, l.second_leaf.number, kIndexPagePrevOffset, Little32(l.second_leaf.number));
       return l.second_leaf.number;
     }},
    {"parent entry not repeating its child's last entry",
     [](const std::string& path, const Layout& l) {
       // The row byte of the root's first entry (just before its child pointer).
       const std::uint8_t row = static_cast<std::uint8_t>(l.root_node.entries[0].row.row + 1);
       Patch(path, l.root, FirstChildOffset(l) - 1, {row});
       return l.root;
     }},
    {"entry too short for its row pointer",
     [](const std::string& path, const Layout& l) {
       // No shared prefix and the first entry ending after two bytes.
       Patch(path, l.first_leaf.number, kIndexPagePrefixOffset, {0, 0});
       Patch(path, l.first_leaf.number, kIndexPageBitmapOffset, {0x04});
       return l.first_leaf.number;
     }},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class IndexCorruptTest : public ::testing::TestWithParam<Case> {};

TEST_P(IndexCorruptTest, FailsNamingThePage) {
  if (!fs::exists(kFixture)) {
    GTEST_SKIP() << "no fixture " << kFixture;
  }
  testing::TempDir dir;
  const std::string path = dir / "damaged.mdb";
  fs::copy_file(kFixture, path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const Layout layout = ReadLayout(path);
  const PageNumber page = GetParam().damage(path, layout);
  const std::string damaged = testing::ReadFile(path);
  const std::string page_text = "страница " + std::to_string(page);

  auto db = Database::Open(path);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  auto table = (*db)->OpenTable(kTable);
  ASSERT_TRUE(table.ok());
  auto index = Index::Open(**db, *table, kIndex);
  ASSERT_TRUE(index.ok());

  // The walk.
  IndexCursor cursor = index->Cursor();
  Status walk;
  for (int guard = 0; guard < 1000000; ++guard) {
    auto more = cursor.Next();
    if (!more.ok()) {
      walk = more.status();
      break;
    }
    ASSERT_TRUE(*more) << "the walk ended without noticing the damage";
  }
  ASSERT_FALSE(walk.ok());
  EXPECT_EQ(walk.number(), kErrorCorrupt);
  EXPECT_NE(walk.description().find(page_text), std::string::npos) << walk.description();
  EXPECT_NE(walk.description().find(kIndex), std::string::npos) << walk.description();

  // The check reports it as a fault of this table and index.
  auto report = CheckIndexes(**db);
  ASSERT_TRUE(report.ok()) << report.failure().description;
  ASSERT_FALSE(report->ok());
  bool named = false;
  for (const IndexFault& fault : report->faults) {
    named = named || (fault.table == kTable && fault.index == kIndex &&
                      FormatFault(fault).find(page_text) != std::string::npos);
  }
  EXPECT_TRUE(named) << FormatFault(report->faults.front());
  db->reset();

  // So does the tool, with a non-zero exit.
  const auto run = testing::RunProcess(std::string(TARNLOW_BINARY_DIR) + "/bin/mdbtool",
                                       {"check", path}, {{"TARNLOW_DATABASE_PASSWORD", ""}});
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(page_text), std::string::npos) << run.output;

  EXPECT_EQ(testing::ReadFile(path), damaged) << "checking changed the file";
}

INSTANTIATE_TEST_SUITE_P(Damage, IndexCorruptTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               c = '_';
                             }
                           }
                           return name;
                         });

// A well-formed page whose entry names the wrong row: the walk has nothing to
// object to, the check must (the key no longer matches that row's values).
TEST(IndexCheckTest, FindsAnEntryPointingAtTheWrongRow) {
  if (!fs::exists(kFixture)) {
    GTEST_SKIP() << "no fixture " << kFixture;
  }
  testing::TempDir dir;
  const std::string path = dir / "misdirected.mdb";
  fs::copy_file(kFixture, path);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  const Layout layout = ReadLayout(path);
  // The first entry's row byte (never part of the shared prefix) set to the
  // row of an entry with another key.
  const IndexNode& leaf = layout.first_leaf;
  std::size_t other = 1;
  while (other < leaf.entries.size() && leaf.entries[other].key == leaf.entries[0].key) {
    ++other;
  }
  ASSERT_LT(other, leaf.entries.size());
  const std::size_t row_byte =
      kIndexPageEntriesOffset + leaf.entries[0].key.size() + kIndexEntryRowSize - 1;
  Patch(path, leaf.number, row_byte, {static_cast<std::uint8_t>(leaf.entries[other].row.row)});

  auto db = Database::Open(path);
  ASSERT_TRUE(db.ok());
  auto report = CheckIndexes(**db);
  ASSERT_TRUE(report.ok());
  ASSERT_FALSE(report->ok());
  const std::string page_text = "страница " + std::to_string(leaf.number);
  bool named = false;
  for (const IndexFault& fault : report->faults) {
    named = named || (fault.table == kTable && fault.index == kIndex &&
                      FormatFault(fault).find(page_text) != std::string::npos);
  }
  EXPECT_TRUE(named) << FormatFault(report->faults.front());
  const auto run = testing::RunProcess(std::string(TARNLOW_BINARY_DIR) + "/bin/mdbtool",
                                       {"check", path}, {{"TARNLOW_DATABASE_PASSWORD", ""}});
  EXPECT_NE(run.exit_code, 0) << run.output;
}

TEST(IndexCheckTest, IntactHostFixturePassesTheTool) {
  if (!fs::exists(kFixture)) {
    GTEST_SKIP() << "no fixture " << kFixture;
  }
  testing::TempDir dir;
  const std::string path = dir / "intact.mdb";
  fs::copy_file(kFixture, path);
  const auto run = testing::RunProcess(std::string(TARNLOW_BINARY_DIR) + "/bin/mdbtool",
                                       {"check", path}, {{"TARNLOW_DATABASE_PASSWORD", ""}});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("нарушений: 0"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tarnlow::jet
