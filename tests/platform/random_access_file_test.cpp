// A file told that it grows at its end (as the log is) reads back exactly as
// written, whatever its writes go through: appends across the mapped
// windows, a header rewritten behind them, cuts back into an earlier window,
// write-back hints and syncs between; and once closed it is no longer than
// its last byte written. A file that cannot grow fails the write that needs
// the room, as a full disc would, and keeps every byte written before it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/durable_file.h"
#include "platform/random_access_file.h"
#include "support/temp_dir.h"

namespace tarnlow::platform {
namespace {

using tarnlow::testing::TempDir;

std::vector<std::byte> RandomBytes(std::mt19937& random, std::size_t n) {
  std::vector<std::byte> bytes(n);
  for (std::byte& b : bytes) {
    b = static_cast<std::byte>(random());
  }
  return bytes;
}

void ExpectReadsAs(RandomAccessFile& file, const std::vector<std::byte>& model) {
  std::vector<std::byte> read(model.size());
  ASSERT_TRUE(file.ReadAt(0, read).ok());
  EXPECT_TRUE(read == model) << "the file differs from what was written";
}

TEST(AppendedFile, ReadsBackAsWrittenAndClosesAtItsLastByte) {
  TempDir dir;
  const std::string path = dir / "log";
  std::mt19937 random(11);
  std::vector<std::byte> model;
  {
    ASSERT_TRUE(CreateEmptyFile(path, false).ok());
    auto opened = OpenRandomAccessFile(path, FileAccess::kReadWriteExclusive);
    ASSERT_TRUE(opened.ok());
    RandomAccessFile& file = **opened;
    file.ExpectAppends();
    const auto write = [&](std::uint64_t at, const std::vector<std::byte>& bytes) {
      ASSERT_TRUE(file.WriteAt(at, bytes).ok());
      if (model.size() < at + bytes.size()) {
        model.resize(at + bytes.size());
      }
      std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
    };
    const auto append = [&](std::size_t total) {
      while (total != 0) {
        // From a few bytes to more than a window at once.
        const std::size_t n = std::min<std::size_t>(
            total, random() % 8 == 0 ? (std::size_t{9} << 20) : 1 + random() % 20000);
        write(model.size(), RandomBytes(random, n));
        total -= n;
        if (random() % 50 == 0) {
          file.StartWriteBack(0, model.size());
        }
      }
    };
    write(0, RandomBytes(random, 64));
    append(std::size_t{20} << 20);
    ExpectReadsAs(file, model);
    write(0, RandomBytes(random, 64));  // behind the window
    ASSERT_TRUE(file.Sync().ok());
    ExpectReadsAs(file, model);
    // Cut back into an earlier window (a failed save, a new start), then on.
    for (const std::size_t cut : {std::size_t{11} << 20, std::size_t{3} << 20, std::size_t{64}}) {
      ASSERT_TRUE(file.Truncate(cut).ok());
      model.resize(cut);
      EXPECT_EQ(*file.Size(), cut);
      append(std::size_t{5} << 20);
      ExpectReadsAs(file, model);
    }
    // Sizes larger than the last write are only zeros reserved ahead.
    EXPECT_GE(*file.Size(), model.size());
  }
  EXPECT_EQ(std::filesystem::file_size(path), model.size());
  auto reopened = OpenRandomAccessFile(path, FileAccess::kReadOnlyShared);
  ASSERT_TRUE(reopened.ok());
  ExpectReadsAs(**reopened, model);
}

#if !defined(_WIN32)
// A size limit stands in for a full disc: the write past it fails with EFBIG
// where a full disc gives ENOSPC, at the same place in the file layer.
TEST(AppendedFile, AWriteWithNoRoomFailsAndKeepsWhatWasWritten) {
  TempDir dir;
  const std::string path = dir / "log";
  constexpr std::uint64_t kLimit = (std::uint64_t{9} << 20) + 12345;  // inside the second window
  std::mt19937 random(5);
  std::vector<std::byte> model;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto restore_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  bool failed = false;
  {
    ASSERT_TRUE(CreateEmptyFile(path, false).ok());
    auto opened = OpenRandomAccessFile(path, FileAccess::kReadWriteExclusive);
    ASSERT_TRUE(opened.ok());
    RandomAccessFile& file = **opened;
    file.ExpectAppends();
    while (model.size() < kLimit + 100000) {
      const std::vector<std::byte> bytes = RandomBytes(random, 1 + random() % 30000);
      if (!file.WriteAt(model.size(), bytes).ok()) {
        failed = true;
        break;
      }
      model.insert(model.end(), bytes.begin(), bytes.end());
    }
    // The bytes before the failed write are whole; what the failed one got
    // in before the limit is no part of the model, so compare the model's part.
    std::vector<std::byte> read(model.size());
    ASSERT_TRUE(file.ReadAt(0, read).ok());
    EXPECT_TRUE(read == model) << "the file differs from what was written";
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, restore_signal);
  EXPECT_TRUE(failed) << "a write past the limit did not fail";
  EXPECT_LE(model.size(), kLimit);
  EXPECT_GE(std::filesystem::file_size(path), model.size());
  EXPECT_LE(std::filesystem::file_size(path), kLimit);
}
#endif

}  // namespace
}  // namespace tarnlow::platform
