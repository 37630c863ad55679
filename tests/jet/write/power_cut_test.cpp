// Simulated power cuts. A disc for tests keeps what was written since each
// file's last sync apart; a cut at a chosen point of a run throws all of it
// away, or a random part of it page by page (discs reorder their writes).
// The database is then opened as it stands and must pass the index check and
// hold exactly the rows of a moment that existed: at least every save synced
// before the cut, at most the saves returned (and the one in flight).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "jet/index_check.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"

namespace tarnlow::jet {
namespace {

constexpr std::size_t kChunk = 4096;  // what a disc writes as one piece

// Every change to the disc, in order: what the cut is replayed from.
struct DiscOp {
  enum Kind { kCreate, kRemove, kWrite, kTruncate, kSync } kind;
  std::string file;
  std::uint64_t offset = 0;  // kWrite: where; kTruncate: the new size
  std::vector<std::byte> data;
};

class SimulatedDisc;

class DiscFile final : public platform::RandomAccessFile {
 public:
  DiscFile(SimulatedDisc& disc, std::string path) : disc_(disc), path_(std::move(path)) {}
  Result<std::uint64_t> Size() override;
  Status ReadAt(std::uint64_t offset, std::span<std::byte> out) override;
  Status WriteAt(std::uint64_t offset, std::span<const std::byte> data) override;
  Status Truncate(std::uint64_t size) override;
  Status Sync() override;
  const std::string& path() const override { return path_; }

 private:
  SimulatedDisc& disc_;
  std::string path_;
};

// Files as the running program sees them (every write at once), and the
// record of operations that a cut replays.
class SimulatedDisc final : public LogFiles {
 public:
  explicit SimulatedDisc(std::map<std::string, std::vector<std::byte>> files = {})
      : live_(std::move(files)) {}

  std::vector<std::byte>& Live(const std::string& path) { return live_[path]; }
  const std::map<std::string, std::vector<std::byte>>& live() const { return live_; }
  // Writes to this file fail, as on a full disc, after `writes_before_failing`
  // more have gone through (empty: none fail).
  std::string failing;
  int writes_before_failing = 0;
  void Record(DiscOp op) { ops_.push_back(std::move(op)); }
  const std::vector<DiscOp>& ops() const { return ops_; }

  bool Exists(const std::string& path) override { return live_.count(path) != 0; }
  Result<std::unique_ptr<platform::RandomAccessFile>> Open(const std::string& path,
                                                           platform::FileAccess,
                                                           bool create) override {
    if (create) {
      live_[path].clear();
      Record({DiscOp::kCreate, path, 0, {}});
    } else if (!Exists(path)) {
      return Failure{platform::kFileErrorNotFound, "нет файла " + path};
    }
    return std::unique_ptr<platform::RandomAccessFile>(std::make_unique<DiscFile>(*this, path));
  }
  Status Remove(const std::string& path) override {
    live_.erase(path);
    Record({DiscOp::kRemove, path, 0, {}});
    return Status::Ok();
  }
  Status Rename(const std::string& from, const std::string& to) override {
    live_[to] = live_[from];
    live_.erase(from);
    return Status::Ok();
  }
  Status SyncDirectoryOf(const std::string&) override { return Status::Ok(); }

  // The files as the power cut after the first `count` operations leaves
  // them: each file's synced bytes and, with `random`, a random part of what
  // it had not synced yet, a page at a time.
  std::map<std::string, std::vector<std::byte>> CutAfter(
      std::size_t count, const std::map<std::string, std::vector<std::byte>>& start,
      std::mt19937* random) const {
    struct State {
      std::vector<std::byte> durable;
      std::vector<const DiscOp*> pending;
    };
    std::map<std::string, State> files;
    for (const auto& [path, bytes] : start) {
      files[path].durable = bytes;
    }
    const auto apply = [](std::vector<std::byte>& bytes, const DiscOp& op, std::size_t from,
                          std::size_t to) {
      if (op.kind == DiscOp::kTruncate) {
        bytes.resize(op.offset);
        return;
      }
      if (bytes.size() < op.offset + to) {
        bytes.resize(op.offset + to);
      }
      std::copy(op.data.begin() + static_cast<std::ptrdiff_t>(from),
                op.data.begin() + static_cast<std::ptrdiff_t>(to),
                bytes.begin() + static_cast<std::ptrdiff_t>(op.offset + from));
    };
    for (std::size_t i = 0; i < count; ++i) {
      const DiscOp& op = ops_[i];
      switch (op.kind) {
        case DiscOp::kCreate:
          files[op.file] = State{};
          break;
        case DiscOp::kRemove:
          files.erase(op.file);
          break;
        case DiscOp::kWrite:
        case DiscOp::kTruncate:
          files[op.file].pending.push_back(&op);
          break;
        case DiscOp::kSync: {
          State& state = files[op.file];
          for (const DiscOp* p : state.pending) {
            apply(state.durable, *p, 0, p->data.size());
          }
          state.pending.clear();
          break;
        }
      }
    }
    std::map<std::string, std::vector<std::byte>> out;
    for (auto& [path, state] : files) {
      if (random != nullptr) {
        for (const DiscOp* p : state.pending) {
          if (p->kind == DiscOp::kTruncate) {
            if ((*random)() % 2 == 0) {
              apply(state.durable, *p, 0, 0);
            }
            continue;
          }
          // Pieces along the file's own page boundaries.
          std::size_t from = 0;
          while (from < p->data.size()) {
            const std::size_t to = std::min<std::size_t>(
                p->data.size(), static_cast<std::size_t>((p->offset + from) / kChunk + 1) * kChunk -
                                    static_cast<std::size_t>(p->offset));
            if ((*random)() % 2 == 0) {
              apply(state.durable, *p, from, to);
            }
            from = to;
          }
        }
      }
      out[path] = std::move(state.durable);
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<std::byte>> live_;
  std::vector<DiscOp> ops_;
};

Result<std::uint64_t> DiscFile::Size() {
  return std::uint64_t{disc_.Live(path_).size()};
}
Status DiscFile::ReadAt(std::uint64_t offset, std::span<std::byte> out) {
  const std::vector<std::byte>& bytes = disc_.Live(path_);
  if (offset > bytes.size() || bytes.size() - offset < out.size()) {
    return Failure{platform::kFileErrorIo, "короткое чтение " + path_};
  }
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return Status::Ok();
}
Status DiscFile::WriteAt(std::uint64_t offset, std::span<const std::byte> data) {
  if (disc_.failing == path_ && disc_.writes_before_failing-- <= 0) {
    return Failure{platform::kFileErrorIo, "нет места на диске для " + path_};
  }
  std::vector<std::byte>& bytes = disc_.Live(path_);
  if (bytes.size() < offset + data.size()) {
    bytes.resize(offset + data.size());
  }
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  disc_.Record({DiscOp::kWrite, path_, offset, {data.begin(), data.end()}});
  return Status::Ok();
}
Status DiscFile::Truncate(std::uint64_t size) {
  disc_.Live(path_).resize(size);
  disc_.Record({DiscOp::kTruncate, path_, size, {}});
  return Status::Ok();
}
Status DiscFile::Sync() {
  disc_.Record({DiscOp::kSync, path_, 0, {}});
  return Status::Ok();
}

constexpr const char* kDatabase = "host.mdb";
constexpr const char* kTable = "tblNDKinds";
constexpr int kSaves = 60;

OpenOptions Options(SimulatedDisc& disc) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  options.log_files = &disc;
  // Checkpoints every few saves, and no sync between them: the cut then has
  // unsynced saves to lose, and checkpoints to stop half way.
  options.log.checkpoint_bytes = 4096;
  options.log.sync_interval = std::chrono::hours(1);
  return options;
}

// The rows of the table, sorted, as text.
std::vector<std::string> Rows(Database& db) {
  return testing::TableRows(db, kTable);
}

struct RecordedRun {
  std::map<std::string, std::vector<std::byte>> start;
  SimulatedDisc disc;
  std::vector<std::size_t> save_end;             // ops recorded when each save had returned
  std::vector<std::vector<std::string>> states;  // rows after 0, 1, ... saves
};

// Inserts, updates and deletes, each its own save, then the close.
void Write(RecordedRun& run) {
  run.disc = SimulatedDisc(run.start);
  auto file = run.disc.Open(kDatabase, platform::FileAccess::kReadWriteExclusive, false);
  ASSERT_TRUE(file.ok());
  auto db = Database::Open(std::move(file).value(), Options(run.disc));
  ASSERT_TRUE(db.ok()) << db.failure().description;
  run.states.push_back(Rows(**db));
  auto writer = TableWriter::Open(**db, kTable);
  ASSERT_TRUE(writer.ok()) << writer.failure().description;
  std::vector<RowLocator> added;
  for (int i = 0; i < kSaves; ++i) {
    if (i % 10 == 7 && !added.empty()) {
      ASSERT_TRUE((*writer)->Delete(added.front()).ok());
      added.erase(added.begin());
    } else if (i % 10 == 4 && !added.empty()) {
      auto row = (*writer)->MakeRow({{"KindID", Value::Long(5000 + i)},
                                     {"Name_RU", Value::String("изменён " + std::to_string(i))}});
      ASSERT_TRUE(row.ok());
      ASSERT_TRUE((*writer)->Update(added.back(), *row).ok());
    } else {
      auto row = (*writer)->MakeRow(
          {{"KindID", Value::Long(1000 + i)},
           {"Name_RU", Value::String("вид " + std::to_string(i) + std::string(60, 'z'))}});
      ASSERT_TRUE(row.ok());
      auto at = (*writer)->Insert(*row);
      ASSERT_TRUE(at.ok()) << at.failure().description;
      added.push_back(*at);
    }
    run.save_end.push_back(run.disc.ops().size());
    run.states.push_back(Rows(**db));
  }
  writer->reset();
  ASSERT_TRUE((*db)->Close().ok());
}

// Opens what a cut left, as the next run of the program would.
void CheckAfterCut(const RecordedRun& run, std::size_t cut,
                   std::map<std::string, std::vector<std::byte>> files) {
  SimulatedDisc after(std::move(files));
  auto file = after.Open(kDatabase, platform::FileAccess::kReadWriteExclusive, false);
  ASSERT_TRUE(file.ok());
  auto db = Database::Open(std::move(file).value(), Options(after));
  ASSERT_TRUE(db.ok()) << db.failure().description;
  EXPECT_TRUE((*db)->set_aside_log().empty()) << "its own log was refused";
  auto report = CheckIndexes(**db);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok()) << report->faults.front().what;
  const std::vector<std::string> rows = Rows(**db);

  // Saves returned before the cut, and those the log had synced by then.
  std::size_t returned = 0;
  while (returned < run.save_end.size() && run.save_end[returned] <= cut) {
    ++returned;
  }
  std::size_t last_sync = 0;
  for (std::size_t i = 0; i < cut; ++i) {
    const DiscOp& op = run.disc.ops()[i];
    if (op.kind == DiscOp::kSync && op.file == LogPath(kDatabase)) {
      last_sync = i + 1;
    }
  }
  std::size_t synced = 0;
  while (synced < run.save_end.size() && run.save_end[synced] <= last_sync) {
    ++synced;
  }
  bool matched = false;
  for (std::size_t n = synced; n <= std::min(returned + 1, run.states.size() - 1); ++n) {
    matched = matched || rows == run.states[n];
  }
  EXPECT_TRUE(matched) << "rows after the cut are no state between save " << synced << " and "
                       << returned + 1;
  // And they stay when the recovered file is closed and opened again.
  ASSERT_TRUE((*db)->Close().ok());
  db->reset();
  if (cut % 25 == 0) {
    // An independent reader reads the recovered file alike.
    testing::TempDir dir;
    const std::string path = (dir.path() / "recovered.mdb").string();
    const std::vector<std::byte>& bytes = after.Live(kDatabase);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (auto theirs = testing::MdbtoolsRows(path, kTable)) {
      EXPECT_EQ(*theirs, rows) << "mdbtools reads the recovered file differently";
    }
  }
  auto again_file = after.Open(kDatabase, platform::FileAccess::kReadOnlyShared, false);
  ASSERT_TRUE(again_file.ok());
  OpenOptions read;
  read.log_files = &after;
  auto again = Database::Open(std::move(again_file).value(), read);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Rows(**again), rows);
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = testing::FixturePath("host/host-small.mdb");
    if (!std::filesystem::exists(path)) {
      GTEST_SKIP() << "the shared fixtures are absent";
    }
    const std::string bytes = testing::FileBytes(path.string());
    run_.start[kDatabase] =
        std::vector<std::byte>(reinterpret_cast<const std::byte*>(bytes.data()),
                               reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
    Write(run_);
    std::size_t checkpoints = 0;
    for (const DiscOp& op : run_.disc.ops()) {
      checkpoints += op.kind == DiscOp::kSync && op.file == kDatabase;
    }
    ASSERT_GE(checkpoints, 3u) << "the run made checkpoints to cut into";
  }
  RecordedRun run_;
};

TEST_F(PowerCut, LosingEverythingUnsyncedLeavesAStateThatExisted) {
  for (std::size_t cut = 0; cut <= run_.disc.ops().size(); ++cut) {
    SCOPED_TRACE("cut after operation " + std::to_string(cut));
    CheckAfterCut(run_, cut, run_.disc.CutAfter(cut, run_.start, nullptr));
    if (HasFatalFailure()) {
      return;
    }
  }
}

TEST_F(PowerCut, LosingARandomPartOfWhatWasUnsyncedLeavesAStateThatExisted) {
  std::mt19937 random(20261218);
  for (std::size_t cut = 0; cut <= run_.disc.ops().size(); ++cut) {
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE("cut after operation " + std::to_string(cut) + ", trial " +
                   std::to_string(trial));
      CheckAfterCut(run_, cut, run_.disc.CutAfter(cut, run_.start, &random));
      if (HasFatalFailure()) {
        return;
      }
    }
  }
}

// A checkpoint that fails half way (the file cannot be written) loses no
// save: the saves after it are refused, and the next open finishes the
// checkpoint from the log.
TEST(CheckpointFailure, TheSavesAfterItAreRefusedAndNoneIsLost) {
  const auto path = testing::FixturePath("host/host-small.mdb");
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "the shared fixtures are absent";
  }
  const std::string bytes = testing::FileBytes(path.string());
  SimulatedDisc disc(
      {{kDatabase,
        std::vector<std::byte>(reinterpret_cast<const std::byte*>(bytes.data()),
                               reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size())}});
  std::vector<std::string> saved;
  {
    auto file = disc.Open(kDatabase, platform::FileAccess::kReadWriteExclusive, false);
    ASSERT_TRUE(file.ok());
    OpenOptions options = Options(disc);
    options.log.checkpoint_bytes = std::uint64_t{1} << 40;
    auto db = Database::Open(std::move(file).value(), options);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, kTable);
    ASSERT_TRUE(writer.ok());
    const auto insert = [&](int i) {
      auto row = (*writer)->MakeRow({{"KindID", Value::Long(2000 + i)},
                                     {"Name_RU", Value::String("вид " + std::to_string(i))}});
      return (*writer)->Insert(*row).status();
    };
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(insert(i).ok());
    }
    saved = Rows(**db);
    // The database file's second write fails: the checkpoint stops with
    // part of its pages in the file.
    disc.failing = kDatabase;
    disc.writes_before_failing = 1;
    EXPECT_FALSE((*db)->pages().log()->Checkpoint().ok());
    disc.failing.clear();
    const Status after = insert(99);
    EXPECT_FALSE(after.ok()) << "a save after a checkpoint that stopped";
    EXPECT_EQ(after.number(), kErrorLog);
    // The disc as a kill now leaves it: the next open finishes the checkpoint.
    {
      SimulatedDisc killed(disc.live());
      auto killed_file = killed.Open(kDatabase, platform::FileAccess::kReadWriteExclusive, false);
      ASSERT_TRUE(killed_file.ok());
      auto again = Database::Open(std::move(killed_file).value(), Options(killed));
      ASSERT_TRUE(again.ok()) << again.failure().description;
      EXPECT_TRUE((*again)->set_aside_log().empty());
      EXPECT_EQ(Rows(**again), saved);
    }
    writer->reset();
    EXPECT_FALSE((*db)->Close().ok()) << "the close cannot finish what the log holds";
  }
  // And as the close left it.
  SimulatedDisc after(disc.live());
  auto file = after.Open(kDatabase, platform::FileAccess::kReadWriteExclusive, false);
  ASSERT_TRUE(file.ok());
  auto db = Database::Open(std::move(file).value(), Options(after));
  ASSERT_TRUE(db.ok()) << db.failure().description;
  EXPECT_TRUE((*db)->set_aside_log().empty());
  EXPECT_EQ(Rows(**db), saved);
  auto report = CheckIndexes(**db);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok());
}

}  // namespace
}  // namespace tarnlow::jet
