// Index maintenance against indexes that Access and an independent
// implementation wrote: their pages already keep every rule the engine keeps
// (carried last entries, tails, links), and after entries are removed and put
// back through IndexRemove/IndexInsert, the pages written into a copy of the
// file still pass the engine's index check, walk in the same order through
// the index cursor, `mdbtool check` passes, and mdbtools still reads the
// table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/index.h"
#include "jet/index/index_tree.h"
#include "jet/index/memory_index_store.h"
#include "jet/index/tree_walk.h"
#include "jet/index_check.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tarnlow::jet {
namespace {

using tarnlow::testing::RunProcess;
using tarnlow::testing::TempDir;
using testing::TreeWalk;
using testing::WalkTree;

const std::filesystem::path kShared = TARNLOW_SHARED_DIR;

std::string CopyFixture(const TempDir& dir, const std::string& relative, const std::string& name) {
  const std::filesystem::path from = kShared / "fixtures" / relative;
  const std::string to = dir / name;
  std::filesystem::copy_file(from, to);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return to;
}

// The pages of the index rooted at `root`, read from the file into a store
// whose fresh pages lie past the file's end. False when the root is no index
// page (a table too small for an index tree).
bool LoadIndex(PageIo& pages, PageNumber root, MemoryIndexNodeStore& store) {
  std::vector<PageNumber> pending{root};
  std::set<PageNumber> seen;
  while (!pending.empty()) {
    const PageNumber page = pending.back();
    pending.pop_back();
    if (!seen.insert(page).second) {
      continue;
    }
    auto ref = pages.ReadPage(page);
    EXPECT_TRUE(ref.ok());
    if (!ref.ok()) {
      return false;
    }
    const auto node = DecodeIndexPage((*ref)->span(), Where{pages.path(), {}, page});
    if (!node.ok()) {
      EXPECT_EQ(page, root) << node.failure().description;
      return false;
    }
    store.Put(page, {(*ref)->bytes.begin(), (*ref)->bytes.end()});
    if (!node->leaf) {
      for (const IndexEntry& entry : node->entries) {
        pending.push_back(entry.child);
      }
      if (node->child_tail != 0) {
        pending.push_back(node->child_tail);
      }
    }
  }
  return true;
}

// Writes every page the store holds into the file, which grows when new
// pages lie past its end.
void WritePages(const std::string& path, const MemoryIndexNodeStore& store) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  for (const auto& [number, image] : store.pages()) {
    file.seekp(static_cast<std::streamoff>(number) * static_cast<std::streamoff>(image.size()));
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  ASSERT_TRUE(file.good());
}

struct Target {
  const char* file;
  const char* table;
  const char* index;  // logical index name
  bool rebuild;       // also take every entry out and put them all back
};

void PrintTo(const Target& target, std::ostream* out) {
  *out << target.file << " " << target.table << "." << target.index;
}

const RealIndexDef& RealIndexOf(const TableDef& def, const char* name) {
  const LogicalIndexDef* logical = def.FindIndex(name);
  EXPECT_NE(logical, nullptr) << name;
  const RealIndexDef* real = def.FindRealIndex(logical->real_index);
  EXPECT_NE(real, nullptr);
  return *real;
}

// Every index page of every fixture (those without a database key) already
// has the shape the engine keeps; what Access itself wrote is the authority
// for that shape.
TEST(FixtureIndexTest, EveryFixtureIndexHasTheShapeTheEngineKeeps) {
  if (!std::filesystem::exists(kShared / "fixtures")) {
    GTEST_SKIP() << "no fixtures at " << kShared;
  }
  std::size_t checked = 0;
  std::size_t multi_level = 0;
  for (const char* folder : {"access", "host"}) {
    for (const auto& file : std::filesystem::directory_iterator(kShared / "fixtures" / folder)) {
      if (file.path().extension() != ".mdb") {
        continue;
      }
      SCOPED_TRACE(file.path().filename().string());
      auto database = Database::Open(file.path().string());
      if (!database.ok() || (*database)->pages().database_key() != 0) {
        continue;  // protected files: pages are RC4-encoded, read elsewhere
      }
      for (const std::string& name : (*database)->TableNames()) {
        auto table = (*database)->OpenTable(name);
        ASSERT_TRUE(table.ok()) << table.failure().description;
        for (const RealIndexDef& real : table->def().real_indexes) {
          SCOPED_TRACE(name + " #" + std::to_string(real.number));
          MemoryIndexNodeStore store((*database)->pages().page_count());
          if (!LoadIndex((*database)->pages(), real.first_page, store)) {
            continue;
          }
          const TreeWalk walk = WalkTree(store, real.first_page);
          EXPECT_TRUE(walk.ok()) << walk.Faults();
          ++checked;
          multi_level += walk.depth > 1 ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(checked, 50u);
  EXPECT_GT(multi_level, 5u);
}

class FixtureRoundTripTest : public ::testing::TestWithParam<Target> {};

// Half the entries out and back in, then (for the smaller indexes) all out
// and back in, the tree rebuilt from an empty root, both in random order;
// then the pages go into a copy of the file.
TEST_P(FixtureRoundTripTest, RemovedAndReinsertedEntriesGiveAValidFile) {
  const Target& target = GetParam();
  if (!std::filesystem::exists(kShared / "fixtures")) {
    GTEST_SKIP() << "no fixtures at " << kShared;
  }
  const std::uint32_t seed = 20261218;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir dir;
  const std::string path = CopyFixture(dir, target.file, "changed.mdb");
  const std::string pristine = CopyFixture(dir, target.file, "original.mdb");

  std::vector<IndexEntry> original;
  PageNumber root = 0;
  MemoryIndexNodeStore store(0);
  {
    auto database = Database::Open(path);
    ASSERT_TRUE(database.ok()) << database.failure().description;
    ASSERT_EQ((*database)->pages().database_key(), 0u);
    auto table = (*database)->OpenTable(target.table);
    ASSERT_TRUE(table.ok()) << table.failure().description;
    root = RealIndexOf(table->def(), target.index).first_page;
    store = MemoryIndexNodeStore((*database)->pages().page_count());
    store.set_context({path, target.table, target.index});
    ASSERT_TRUE(LoadIndex((*database)->pages(), root, store));
    const TreeWalk walk = WalkTree(store, root);
    ASSERT_TRUE(walk.ok()) << walk.Faults();
    original = walk.entries;
    ASSERT_GT(walk.leaves, 1u) << "the index should span several leaves";
  }

  const auto expect_tree = [&](const std::vector<IndexEntry>& expected) {
    store.DropCache();
    const TreeWalk walk = WalkTree(store, root);
    ASSERT_TRUE(walk.ok()) << walk.Faults();
    ASSERT_EQ(walk.entries, expected);
  };
  // Half out (every other, in random order), checked, and back.
  std::vector<IndexEntry> half;
  std::vector<IndexEntry> kept;
  for (std::size_t i = 0; i < original.size(); ++i) {
    (i % 2 == 0 ? half : kept).push_back(original[i]);
  }
  std::shuffle(half.begin(), half.end(), random);
  for (const IndexEntry& entry : half) {
    const Status status = IndexRemove(store, root, entry);
    ASSERT_TRUE(status.ok()) << status.description();
  }
  ASSERT_NO_FATAL_FAILURE(expect_tree(kept));
  for (const IndexEntry& entry : half) {
    const Status status = IndexInsert(store, root, entry);
    ASSERT_TRUE(status.ok()) << status.description();
  }
  ASSERT_NO_FATAL_FAILURE(expect_tree(original));
  // Everything out and back.
  std::vector<IndexEntry> all = target.rebuild ? original : std::vector<IndexEntry>{};
  std::shuffle(all.begin(), all.end(), random);
  for (const IndexEntry& entry : all) {
    const Status status = IndexRemove(store, root, entry);
    ASSERT_TRUE(status.ok()) << status.description();
  }
  if (target.rebuild) {
    ASSERT_NO_FATAL_FAILURE(expect_tree({}));
    EXPECT_TRUE(store.Read(root)->leaf);
  }
  std::shuffle(all.begin(), all.end(), random);
  for (const IndexEntry& entry : all) {
    const Status status = IndexInsert(store, root, entry);
    ASSERT_TRUE(status.ok()) << status.description();
  }
  ASSERT_NO_FATAL_FAILURE(expect_tree(original));
  // Unique check over the rebuilt tree: every key is there.
  for (std::size_t i = 0; i < original.size(); i += 17) {
    EXPECT_TRUE(*IndexHasKey(store, root, original[i].key));
  }

  // Into the copy; freed pages that were not used again keep their old
  // bytes, outside the tree.
  ASSERT_NO_FATAL_FAILURE(WritePages(path, store));
  auto database = Database::Open(path);
  ASSERT_TRUE(database.ok()) << database.failure().description;
  auto table = (*database)->OpenTable(target.table);
  ASSERT_TRUE(table.ok()) << table.failure().description;
  IndexCheckReport report;
  ASSERT_TRUE(CheckTableIndexes(**database, *table, report).ok());
  std::string faults;
  for (const IndexFault& fault : report.faults) {
    faults += FormatFault(fault) + "\n";
  }
  EXPECT_TRUE(report.ok()) << faults;
  auto index = Index::Open(**database, *table, target.index);
  ASSERT_TRUE(index.ok()) << index.failure().description;
  IndexCursor cursor = index->Cursor();
  std::vector<IndexEntry> walked;
  while (true) {
    const auto more = cursor.Next();
    ASSERT_TRUE(more.ok()) << more.failure().description;
    if (!*more) {
      break;
    }
    walked.push_back(cursor.entry());
  }
  EXPECT_EQ(walked, original);

  // The whole file through `mdbtool check`, as a user would run it.
  const auto check = RunProcess(MDBTOOL_PATH, {"check", path}, {});
  EXPECT_EQ(check.exit_code, 0) << check.output;

  // mdbtools reads the table as from the original file.
  if (!std::filesystem::exists("/usr/bin/mdb-export")) {
    GTEST_SKIP() << "mdbtools is not installed (apt-get install mdbtools)";
  }
  const auto exported = RunProcess("/usr/bin/mdb-export", {path, target.table}, {});
  const auto expected = RunProcess("/usr/bin/mdb-export", {pristine, target.table}, {});
  EXPECT_EQ(exported.exit_code, 0) << exported.output;
  EXPECT_EQ(exported.output, expected.output);
  const auto count = RunProcess("/usr/bin/mdb-count", {path, target.table}, {});
  EXPECT_EQ(count.exit_code, 0) << count.output;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureRoundTripTest,
    ::testing::Values(Target{"host/host-1k.mdb", "tblNormDocuments", "Number_RU", true},
                      Target{"host/host-small.mdb", "tblWordsIndex", "WordID", false},
                      Target{"access/compIndexTestV2003.mdb", "Table1", "CD_AGENTE", true}),
    [](const ::testing::TestParamInfo<Target>& param) {
      std::string name = std::filesystem::path(param.param.file).stem().string() + "_" +
                         param.param.table + "_" + param.param.index;
      std::replace_if(
          name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

}  // namespace
}  // namespace tarnlow::jet
