// A write-ahead log belongs to the file it was written for. A writer's disc
// is snapshotted while it still holds saves in its log (as a kill would leave
// it); then the file is replaced, restored or changed, and the log must never
// be applied to it: a read-write open moves the log aside and opens the file
// as it is, a read-only open ignores it, and neither changes the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;

OpenOptions Writable(std::uint64_t checkpoint_bytes = 0) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  if (checkpoint_bytes != 0) {
    options.log.checkpoint_bytes = checkpoint_bytes;
  }
  return options;
}

Status InsertRows(Database& db, int first, int count) {
  auto writer = TableWriter::Open(db, "Table");
  if (!writer.ok()) {
    return std::move(writer).failure();
  }
  for (int i = first; i < first + count; ++i) {
    auto row = (*writer)->MakeRow(
        {{"a", Value::String("запись " + std::to_string(i))}, {"b", Value::String("b")}});
    if (!row.ok()) {
      return std::move(row).failure();
    }
    if (auto at = (*writer)->Insert(*row); !at.ok()) {
      return std::move(at).failure();
    }
  }
  return Status::Ok();
}

// A copy that can be written, whatever the permissions of its source.
void CopyOver(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

void PatchByte(const fs::path& file, std::uint64_t offset) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5A);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(&c, 1);
}

class LogBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing::FixturePath("access/delTestV2003.mdb"))) {
      GTEST_SKIP() << "the shared fixtures are absent";
    }
    original_ = dir_.Copy("access/delTestV2003.mdb");
    base_ = testing::OurRows(original_.string(), "Table");
  }

  // A writer's disc with saves in the log: the file and its log copied
  // while the writer is open, as a kill would leave them. With a small log
  // the writer has checkpointed into the file before the last saves.
  // Returns the file's copy of the moment before the writer began.
  fs::path Snapshot(const fs::path& file, std::uint64_t checkpoint_bytes = 0) {
    const fs::path before = dir_.path() / (file.stem().string() + "-before.mdb");
    CopyOver(original_, file);
    CopyOver(original_, before);
    const fs::path work = dir_.path() / "writer.mdb";
    CopyOver(original_, work);
    auto db = Database::Open(work.string(), Writable(checkpoint_bytes));
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(InsertRows(**db, 0, 10).ok());
    CopyOver(work, file);
    CopyOver(LogPath(work.string()), LogPath(file.string()));
    (*db).reset();
    return before;
  }

  testing::TempDir dir_;
  fs::path original_;
  std::vector<std::string> base_;
};

TEST_F(LogBinding, TheLogOfTheFileAsItWasIsApplied) {
  const fs::path file = dir_.path() / "same.mdb";
  Snapshot(file, 1024);
  auto db = Database::Open(file.string(), Writable());
  ASSERT_TRUE(db.ok()) << db.failure().description;
  EXPECT_TRUE((*db)->set_aside_log().empty());
  db->reset();
  EXPECT_EQ(testing::OurRows(file.string(), "Table").size(), base_.size() + 10);
  EXPECT_FALSE(fs::exists(LogPath(file.string())));
}

TEST_F(LogBinding, ALogIsNeverAppliedToAFileThatChangedSince) {
  struct Case {
    const char* name;
    std::uint64_t checkpoint_bytes;  // a small log: checkpoints before the snapshot
    std::function<void(const fs::path& file, const fs::path& before)> change;
  };
  const Case cases[] = {
      {"replaced by another database", 0,
       [&](const fs::path& file, const fs::path&) {
         CopyOver(testing::FixturePath("access/testV2003.mdb"), file);
       }},
      {"restored from a backup of before the last checkpoints", 1024,
       [](const fs::path& file, const fs::path& before) { CopyOver(before, file); }},
      {"a page the log holds written by another program", 0,
       [&](const fs::path& file, const fs::path&) {
         auto db = Database::Open(file.string());
         ASSERT_TRUE(db.ok());
         auto table = (*db)->OpenTable("Table");
         ASSERT_TRUE(table.ok());
         const std::uint64_t tdef = table->def().tdef_page;
         db->reset();
         PatchByte(file, tdef * kJet4PageSize + kJet4PageSize - 1);
       }},
      {"grown by another program", 0,
       [](const fs::path& file, const fs::path&) {
         std::ofstream(file, std::ios::app | std::ios::binary) << std::string(kJet4PageSize, '\0');
       }},
      {"its header changed by another program", 0,
       [](const fs::path& file, const fs::path&) { PatchByte(file, 0x14); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.path() / "db.mdb";
    const fs::path before = Snapshot(file, c.checkpoint_bytes);
    c.change(file, before);
    const std::string database_bytes = testing::FileBytes(file.string());
    const std::string log_bytes = testing::FileBytes(LogPath(file.string()));

    // A reader ignores the log and changes nothing.
    {
      auto db = Database::Open(file.string());
      if (db.ok()) {
        EXPECT_TRUE((*db)->set_aside_log().empty());
      }
    }
    EXPECT_EQ(testing::FileBytes(file.string()), database_bytes);
    EXPECT_EQ(testing::FileBytes(LogPath(file.string())), log_bytes);

    // A writer moves it aside, whole, and opens the file as it is.
    auto db = Database::Open(file.string(), Writable());
    if (db.ok()) {
      EXPECT_EQ((*db)->set_aside_log(), file.string() + std::string(kForeignLogSuffix));
      db->reset();
      EXPECT_FALSE(fs::exists(LogPath(file.string())));
      EXPECT_EQ(testing::FileBytes(file.string() + std::string(kForeignLogSuffix)), log_bytes);
    } else {
      // A file changed where the engine reads it first may not open at all:
      // then neither file changes.
      EXPECT_EQ(testing::FileBytes(LogPath(file.string())), log_bytes);
    }
    EXPECT_EQ(testing::FileBytes(file.string()), database_bytes);
    fs::remove(file.string() + std::string(kForeignLogSuffix));
    fs::remove(LogPath(file.string()));
  }
}

// A second log of another file moved aside does not overwrite the first.
TEST_F(LogBinding, LogsSetAsideKeepTheirNames) {
  const fs::path file = dir_.path() / "twice.mdb";
  for (int round = 0; round < 2; ++round) {
    Snapshot(file);
    CopyOver(testing::FixturePath("access/testV2003.mdb"), file);
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    EXPECT_EQ((*db)->set_aside_log(),
              file.string() + std::string(kForeignLogSuffix) + (round == 0 ? "" : ".2"));
  }
}

}  // namespace
}  // namespace tarnlow::jet
