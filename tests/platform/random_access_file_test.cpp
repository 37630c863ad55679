// A file told that it grows at its end (as the log is) reads back exactly as
// written, whatever its writes go through: appends across the mapped
// windows, a header rewritten behind them, cuts back into an earlier window,
// write-back hints and syncs between; and once closed it is no longer than
// its last byte written.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnlow::platform
