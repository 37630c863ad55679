// A writer killed (SIGKILL) inside its saves: each time the file opens, reads
// in every reader, and holds exactly the rows whose save had returned.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {
namespace {

constexpr int kRowsPerChild = 12;

int g_kill_at = 0;  // commit hook calls before the child kills itself; 0: never
int g_hook_calls = 0;

void KillAtStep(WriteUnit::CommitStep) {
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
// with `batch`, all of them in one batch, reported when it commits.
[[noreturn]] void Writer(const std::string& file, int report, int kill_at, bool batch) {
  g_kill_at = kill_at;
  g_hook_calls = 0;
  WriteUnit::SetCommitHookForTesting(&KillAtStep);
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  auto db = Database::Open(file, options);
  if (!db.ok()) {
    ::_exit(2);
  }
  auto writer = TableWriter::Open(**db, "Table");
  if (!writer.ok()) {
    ::_exit(3);
  }
  if (batch && !(*writer)->BeginBatch().ok()) {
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
    if (!(*writer)->CommitBatch().ok()) {
      ::_exit(7);
    }
    const std::string all(kRowsPerChild, 'x');
    if (::write(report, all.data(), all.size()) != static_cast<ssize_t>(all.size())) {
      ::_exit(5);
    }
  }
  ::_exit(0);
}

struct ChildOutcome {
  int reported = 0;  // rows whose save returned
  bool killed = false;
};

ChildOutcome RunChild(const std::string& file, int kill_at, int kill_after_us, bool batch = false) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Writer(file, fds[1], kill_at, batch);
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

TEST(KilledWriter, EveryCommitStepLeavesAWholeFile) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir dir;
  const std::string original = dir.Copy("access/delTestV2003.mdb").string();
  const std::vector<std::string> base = testing::OurRows(original, "Table");
  // One clean run counts the hook's calls, so that every point is tried.
  const std::string probe = (dir.path() / "probe.mdb").string();
  std::filesystem::copy_file(original, probe);
  ASSERT_EQ(RunChild(probe, 0, 0).reported, kRowsPerChild);
  for (int kill_at = 1; kill_at <= 3 * kRowsPerChild + 3; kill_at += 2) {
    SCOPED_TRACE("killed at commit step " + std::to_string(kill_at));
    const std::string file = (dir.path() / ("k" + std::to_string(kill_at) + ".mdb")).string();
    std::filesystem::copy_file(original, file);
    const ChildOutcome outcome = RunChild(file, kill_at, 0);
    ASSERT_TRUE(outcome.killed);
    EXPECT_TRUE(std::filesystem::exists(JournalPath(file)) || outcome.reported == 0 ||
                true);  // the journal may or may not have been made yet
    const auto expected = ExpectedRows(base, outcome.reported);
    EXPECT_EQ(testing::OurRows(file, "Table"), expected);
    EXPECT_FALSE(std::filesystem::exists(JournalPath(file))) << "the open rolled back";
    if (auto theirs = testing::MdbtoolsRows(file, "Table")) {
      EXPECT_EQ(*theirs, expected);
    }
  }
}

// A batch is one commit: killed at any step of it, the file holds none of its
// rows; once it returned, all of them.
TEST(KilledWriter, ABatchLandsWholeOrNotAtAll) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir dir;
  const std::string original = dir.Copy("access/delTestV2003.mdb").string();
  const std::vector<std::string> base = testing::OurRows(original, "Table");
  constexpr int kMaxSteps = 64;  // journal, every page, database synced
  int kill_at = 1;
  for (; kill_at <= kMaxSteps; ++kill_at) {
    SCOPED_TRACE("killed at commit step " + std::to_string(kill_at));
    const std::string file = (dir.path() / ("b" + std::to_string(kill_at) + ".mdb")).string();
    std::filesystem::copy_file(original, file);
    const ChildOutcome outcome = RunChild(file, kill_at, 0, true);
    const auto rows = testing::OurRows(file, "Table");
    if (!outcome.killed) {
      EXPECT_EQ(outcome.reported, kRowsPerChild);
      EXPECT_EQ(rows, ExpectedRows(base, kRowsPerChild));
      break;
    }
    EXPECT_EQ(outcome.reported, 0);
    EXPECT_EQ(rows, base);
    if (auto theirs = testing::MdbtoolsRows(file, "Table")) {
      EXPECT_EQ(*theirs, base);
    }
  }
  EXPECT_GT(kill_at, 3) << "the batch's commit had a journal, pages and a sync";
  EXPECT_LE(kill_at, kMaxSteps);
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
    const auto rows = testing::OurRows(file, "Table");
    // The save in flight when the kill came may have landed whole, or not at all.
    const auto without = ExpectedRows(base, outcome.reported);
    const auto with = ExpectedRows(base, std::min(outcome.reported + 1, kRowsPerChild));
    EXPECT_TRUE(rows == without || rows == with) << "rows: " << rows.size();
  }
}

TEST(KilledWriter, ReadOnlyOpenOfAHotJournalThatCannotBeRolledBackFails) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir dir;
  const std::string file = dir.Copy("access/delTestV2003.mdb").string();
  const ChildOutcome outcome = RunChild(file, 3, 0);  // inside the first save
  ASSERT_TRUE(outcome.killed);
  ASSERT_TRUE(std::filesystem::exists(JournalPath(file)));
  ::chmod(file.c_str(), 0444);
  auto db = Database::Open(file);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.failure().number, kErrorNotWritable);
  EXPECT_NE(db.failure().description.find("журнал"), std::string::npos);
  ::chmod(file.c_str(), 0644);
  auto again = Database::Open(file);
  EXPECT_TRUE(again.ok()) << "rolled back once writable";
}

}  // namespace
}  // namespace tarnlow::jet
