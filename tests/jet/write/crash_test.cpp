// A writer killed (SIGKILL) inside its saves and its checkpoints: each time
// the database holds exactly the rows whose save had returned (and perhaps
// the one in flight), in every reader; and the database file on its own,
// without its log, is always a whole database of an earlier moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "jet/index_check.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

constexpr int kRowsPerChild = 12;

int g_kill_at = 0;  // log steps before the child kills itself; 0: never
int g_hook_calls = 0;

void KillAtStep(WriteAheadLog::Step) {
  if (++g_hook_calls == g_kill_at) {
    ::raise(SIGKILL);
  }
}

std::string RowText(int i) {
  std::string tail;
  for (int k = 0; k < 40; ++k) {
    tail += "ю";
  }
  return "строка " + std::to_string(i) + tail;
}

// In the child: insert rows, reporting each save that returned on `report`;
// grouped in one batch or one transaction, all reported when it commits.
enum class Grouping { kNone, kBatch, kTransaction };
[[noreturn]] void Writer(const std::string& file, int report, int kill_at, Grouping grouping,
                         std::uint64_t checkpoint_bytes) {
  g_kill_at = kill_at;
  g_hook_calls = 0;
  WriteAheadLog::SetStepHookForTesting(&KillAtStep);
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  if (checkpoint_bytes != 0) {
    options.log.checkpoint_bytes = checkpoint_bytes;
  }
  auto db = Database::Open(file, options);
  if (!db.ok()) {
    ::_exit(2);
  }
  auto writer = TableWriter::Open(**db, "Table");
  if (!writer.ok()) {
    ::_exit(3);
  }
  const bool batch = grouping != Grouping::kNone;
  if (grouping == Grouping::kBatch && !(*writer)->BeginBatch().ok()) {
    ::_exit(6);
  }
  if (grouping == Grouping::kTransaction && !(*db)->BeginTransaction().ok()) {
    ::_exit(6);
  }
  for (int i = 0; i < kRowsPerChild; ++i) {
    auto row = (*writer)->MakeRow({{"a", Value::String(RowText(i))}, {"b", Value::String("b")}});
    if (!row.ok() || !(*writer)->Insert(*row).ok()) {
      ::_exit(4);
    }
    const char byte = static_cast<char>(i);
    if (!batch && ::write(report, &byte, 1) != 1) {
      ::_exit(5);
    }
  }
  if (batch) {
    if (!(grouping == Grouping::kBatch ? (*writer)->CommitBatch() : (*db)->CommitTransaction())
             .ok()) {
      ::_exit(7);
    }
    const std::string all(kRowsPerChild, 'x');
    if (::write(report, all.data(), all.size()) != static_cast<ssize_t>(all.size())) {
      ::_exit(5);
    }
  }
  writer->reset();
  if (!(*db)->Close().ok()) {
    ::_exit(8);
  }
  ::_exit(0);
}

struct ChildOutcome {
  int reported = 0;  // rows whose save returned
  bool killed = false;
};

ChildOutcome RunChild(const std::string& file, int kill_at, int kill_after_us,
                      Grouping grouping = Grouping::kNone, std::uint64_t checkpoint_bytes = 0) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Writer(file, fds[1], kill_at, grouping, checkpoint_bytes);
  }
  ::close(fds[1]);
  if (kill_after_us > 0) {
    ::usleep(static_cast<useconds_t>(kill_after_us));
    ::kill(pid, SIGKILL);
  }
  ChildOutcome outcome;
  char byte = 0;
  while (::read(fds[0], &byte, 1) == 1) {
    ++outcome.reported;
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.killed = WIFSIGNALED(status);
  if (!outcome.killed) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  return outcome;
}

std::vector<std::string> ExpectedRows(const std::vector<std::string>& base, int rows) {
  std::vector<std::string> out = base;
  for (int i = 0; i < rows; ++i) {
    out.push_back("\"" + RowText(i) + "\",\"b\"");
  }
  return testing::Sorted(out);
}

// Opens the file for writing once and closes it: what a killed writer left
// in the log goes into the file, and the log goes away.
void Recover(const std::string& file) {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  auto db = Database::Open(file, options);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  EXPECT_TRUE((*db)->set_aside_log().empty());
  ASSERT_TRUE((*db)->Close().ok());
  EXPECT_FALSE(std::filesystem::exists(LogPath(file)));
}

// The rows of `file` alone, as a copy without its log sees them: our reader,
// mdbtools and the index check agree on them.
std::vector<std::string> RowsOfTheFileAlone(const std::string& file, const std::string& copy) {
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  const std::vector<std::string> ours = testing::OurRows(copy, "Table");
  if (auto theirs = testing::MdbtoolsRows(copy, "Table")) {
    EXPECT_EQ(*theirs, ours) << "mdbtools reads the file alone differently";
  }
  auto db = Database::Open(copy);
  EXPECT_TRUE(db.ok());
  if (db.ok()) {
    auto report = CheckIndexes(**db);
    EXPECT_TRUE(report.ok() && report->ok()) << "the file alone fails the check";
  }
  return ours;
}

TEST(KilledWriter, EveryStepOfSavesAndTheCloseKeepsEveryReturnedSave) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir dir;
  const std::string original = dir.Copy("access/delTestV2003.mdb").string();
  const std::vector<std::string> base = testing::OurRows(original, "Table");
  // One clean run counts the hook's calls, so that every point is tried:
  // one per save, then the checkpoint of the close.
  g_hook_calls = 0;
  WriteAheadLog::SetStepHookForTesting([](WriteAheadLog::Step) { ++g_hook_calls; });
  const std::string probe = (dir.path() / "probe.mdb").string();
  std::filesystem::copy_file(original, probe);
  ASSERT_EQ(RunChild(probe, 0, 0).reported, kRowsPerChild);
  WriteAheadLog::SetStepHookForTesting(nullptr);
  const int steps = kRowsPerChild + 3;  // saves, log synced, pages copied, file synced
  for (int kill_at = 1; kill_at <= steps; ++kill_at) {
    SCOPED_TRACE("killed at log step " + std::to_string(kill_at));
    const std::string file = (dir.path() / ("k" + std::to_string(kill_at) + ".mdb")).string();
    std::filesystem::copy_file(original, file);
    const ChildOutcome outcome = RunChild(file, kill_at, 0);
    ASSERT_TRUE(outcome.killed);
    // A kill right after a save's frames were written keeps that save too.
    const int landed = kill_at <= kRowsPerChild ? kill_at : kRowsPerChild;
    EXPECT_GE(landed, outcome.reported);
    if (kill_at <= kRowsPerChild) {
      // No checkpoint yet: the file alone is the file as it was.
      EXPECT_EQ(RowsOfTheFileAlone(file, (dir.path() / "alone.mdb").string()), base);
    }
    // A reader sees the saves through the log, before anyone writes.
    EXPECT_EQ(testing::OurRows(file, "Table"), ExpectedRows(base, landed));
    Recover(file);
    const auto expected = ExpectedRows(base, landed);
    EXPECT_EQ(testing::OurRows(file, "Table"), expected);
    if (auto theirs = testing::MdbtoolsRows(file, "Table")) {
      EXPECT_EQ(*theirs, expected);
    }
  }
}

// A batch is one commit, and so is a transaction of single saves: killed at
// any step, the file holds all of their rows or none, and all of them once
// the commit returned.
TEST(KilledWriter, ABatchOrATransactionLandsWholeOrNotAtAll) {
  SKIP_WITHOUT_SHARED();
  struct Case {
    const char* name;
    Grouping grouping;
    int min_steps;  // log steps there are to kill at, at least
  };
  const Case cases[] = {
      {"batch", Grouping::kBatch, 3},
      {"transaction", Grouping::kTransaction, kRowsPerChild + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string original = dir.Copy("access/delTestV2003.mdb").string();
    const std::vector<std::string> base = testing::OurRows(original, "Table");
    const auto all = ExpectedRows(base, kRowsPerChild);
    constexpr int kMaxSteps = 40;
    int kill_at = 1;
    for (; kill_at <= kMaxSteps; ++kill_at) {
      SCOPED_TRACE("killed at log step " + std::to_string(kill_at));
      const std::string file = (dir.path() / ("b" + std::to_string(kill_at) + ".mdb")).string();
      std::filesystem::copy_file(original, file);
      const ChildOutcome outcome = RunChild(file, kill_at, 0, c.grouping);
      Recover(file);
      const auto rows = testing::OurRows(file, "Table");
      if (!outcome.killed) {
        EXPECT_EQ(outcome.reported, kRowsPerChild);
        EXPECT_EQ(rows, all);
        break;
      }
      EXPECT_TRUE(rows == base || rows == all) << "rows: " << rows.size();
      if (outcome.reported == kRowsPerChild) {
        EXPECT_EQ(rows, all);
      }
      if (auto theirs = testing::MdbtoolsRows(file, "Table")) {
        EXPECT_EQ(*theirs, rows);
      }
    }
    EXPECT_GT(kill_at, c.min_steps) << "its saves, commit and checkpoint to kill";
    EXPECT_LE(kill_at, kMaxSteps);
  }
}

TEST(KilledWriter, AtRandomMomentsHoldsEveryReturnedSave) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir dir;
  const std::string original = dir.Copy("access/delTestV2003.mdb").string();
  const std::vector<std::string> base = testing::OurRows(original, "Table");
  std::mt19937 random(std::random_device{}());
  for (int run = 0; run < 8; ++run) {
    const int delay = std::uniform_int_distribution<int>(200, 20000)(random);
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    const std::string file = (dir.path() / ("r" + std::to_string(run) + ".mdb")).string();
    std::filesystem::copy_file(original, file);
    const ChildOutcome outcome = RunChild(file, 0, delay);
    Recover(file);
    const auto rows = testing::OurRows(file, "Table");
    // The save in flight when the kill came may have landed whole, or not at all.
    const auto without = ExpectedRows(base, outcome.reported);
    const auto with = ExpectedRows(base, std::min(outcome.reported + 1, kRowsPerChild));
    EXPECT_TRUE(rows == without || rows == with) << "rows: " << rows.size();
  }
}

// Checkpoints every few saves: killed at any step outside a checkpoint, the
// file on its own, as Access, mdbtools or a backup see it, is a whole
// database holding the rows of its last checkpoint.
TEST(KilledWriter, TheFileAloneIsTheLastCheckpointAtEveryKill) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir dir;
  const std::string original = dir.Copy("access/delTestV2003.mdb").string();
  const std::vector<std::string> base = testing::OurRows(original, "Table");
  constexpr std::uint64_t kSmallLog = 512;  // a checkpoint every few saves
  static std::vector<WriteAheadLog::Step> steps;
  steps.clear();
  const std::string probe = (dir.path() / "probe.mdb").string();
  // The same saves in this process, to learn the steps the child will take.
  {
    std::filesystem::copy_file(original, probe);
    WriteAheadLog::SetStepHookForTesting([](WriteAheadLog::Step step) { steps.push_back(step); });
    OpenOptions options;
    options.access = platform::FileAccess::kReadWriteExclusive;
    options.log.checkpoint_bytes = kSmallLog;
    auto db = Database::Open(probe, options);
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "Table");
    ASSERT_TRUE(writer.ok());
    for (int i = 0; i < kRowsPerChild; ++i) {
      auto row = (*writer)->MakeRow({{"a", Value::String(RowText(i))}, {"b", Value::String("b")}});
      ASSERT_TRUE(row.ok() && (*writer)->Insert(*row).ok());
    }
    writer->reset();
    ASSERT_TRUE((*db)->Close().ok());
    WriteAheadLog::SetStepHookForTesting(nullptr);
  }
  const std::size_t restarts = static_cast<std::size_t>(
      std::count(steps.begin(), steps.end(), WriteAheadLog::Step::kRestarted));
  ASSERT_GE(restarts, 2u) << "the small log made checkpoints during the saves: " << steps.size();
  int saves = 0;
  int checkpointed = 0;  // saves in the file itself
  bool inside_checkpoint = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const WriteAheadLog::Step step = steps[i];
    if (step == WriteAheadLog::Step::kAppended) {
      ++saves;
    }
    if (step == WriteAheadLog::Step::kLogSynced) {
      inside_checkpoint = true;
    }
    if (step == WriteAheadLog::Step::kDatabaseSynced) {
      inside_checkpoint = false;
      checkpointed = saves;
    }
    if (inside_checkpoint) {
      continue;
    }
    const int kill_at = static_cast<int>(i) + 1;
    SCOPED_TRACE("killed at log step " + std::to_string(kill_at));
    const std::string file = (dir.path() / ("c" + std::to_string(kill_at) + ".mdb")).string();
    std::filesystem::copy_file(original, file);
    const ChildOutcome outcome = RunChild(file, kill_at, 0, Grouping::kNone, kSmallLog);
    ASSERT_TRUE(outcome.killed);
    EXPECT_EQ(RowsOfTheFileAlone(file, (dir.path() / "alone.mdb").string()),
              ExpectedRows(base, checkpointed));
    Recover(file);
    EXPECT_EQ(testing::OurRows(file, "Table"), ExpectedRows(base, saves));
  }
}

// A read-only open of a file a killed writer left with its log reads the
// saves through the log and changes neither file, even where it could.
TEST(KilledWriter, AReaderSeesTheSavesOfAKilledWriterAndChangesNothing) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir dir;
  const std::string file = dir.Copy("access/delTestV2003.mdb").string();
  const std::vector<std::string> base = testing::OurRows(file, "Table");
  const ChildOutcome outcome = RunChild(file, 5, 0);  // the fifth save's frames written
  ASSERT_TRUE(outcome.killed);
  ASSERT_TRUE(std::filesystem::exists(LogPath(file)));
  const std::string database_bytes = testing::FileBytes(file);
  const std::string log_bytes = testing::FileBytes(LogPath(file));
  ::chmod(file.c_str(), 0444);
  EXPECT_EQ(testing::OurRows(file, "Table"), ExpectedRows(base, 5));
  EXPECT_EQ(testing::FileBytes(file), database_bytes);
  EXPECT_EQ(testing::FileBytes(LogPath(file)), log_bytes);
  ::chmod(file.c_str(), 0644);
  Recover(file);
  EXPECT_EQ(testing::OurRows(file, "Table"), ExpectedRows(base, 5));
}

}  // namespace
}  // namespace tarnlow::jet
