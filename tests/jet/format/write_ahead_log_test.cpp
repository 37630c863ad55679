// The write-ahead log's frames give back exactly the pages that were saved:
// edits of every shape (bytes here and there, entries put in or taken out,
// moving the rest of the page, whole rewrites, nothing at all, pages new to
// the file), read back from the log, after a recovery from the log alone,
// and after a checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "jet/format/checksum.h"
#include "jet/format/page_io.h"
#include "jet/format/rc4.h"
#include "jet/format/write_ahead_log.h"
#include "platform/memory_file.h"

namespace tarnlow::jet {
namespace {

// A log left by an earlier build (a killed writer's saves) must still check:
// the checksum's values are part of the log's format, whatever the code
// that computes them. Lengths around the 32-byte blocks and the 8-byte words.
TEST(LogChecksum, KeepsTheValuesOfTheLogFormat) {
  std::vector<std::byte> bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::byte>(((i * 131 + 7) ^ (i >> 3)) & 0xFF);
  }
  const std::pair<std::size_t, std::uint64_t> expected[] = {
      {0, 0xab0fca3beba11c18ull},    {1, 0xb96e318ee456f388ull},  {31, 0xa752e1c073e46d75ull},
      {32, 0xfff5b7798b88693aull},   {33, 0x6f10d2ce61b43e69ull}, {100, 0xf0da5af7bfcce8e3ull},
      {4096, 0x9a9ee346cf1f26c2ull},
  };
  for (const auto& [length, sum] : expected) {
    EXPECT_EQ(Checksum(kChecksumSeed, std::span(bytes).first(length)), sum) << length << " bytes";
  }
}

constexpr PageNumber kPages = 12;
constexpr const char* kPath = "model.mdb";

using Image = std::vector<std::byte>;

Image RandomPage(std::mt19937& random) {
  Image page(kJet4PageSize);
  for (auto& b : page) {
    b = static_cast<std::byte>(random() % 7 == 0 ? random() : 0);
  }
  return page;
}

// One edit of a page, of the kinds saves make.
Image Edit(const Image& before, std::mt19937& random) {
  Image after = before;
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  switch (pick(6)) {
    case 0: {  // a few bytes here and there
      for (std::size_t k = pick(8) + 1; k > 0; --k) {
        after[pick(after.size())] = static_cast<std::byte>(random());
      }
      break;
    }
    case 1: {  // an entry put in: what follows moves up
      const std::size_t at = pick(3000);
      const std::size_t by = pick(300) + 1;
      const std::size_t end = std::min(after.size(), at + by + pick(1000) + 100);
      std::memmove(after.data() + at + by, before.data() + at, end - at - by);
      for (std::size_t k = at; k < at + by; ++k) {
        after[k] = static_cast<std::byte>(random());
      }
      after[pick(32)] = static_cast<std::byte>(random());  // the header's counts
      break;
    }
    case 2: {  // an entry taken out: what follows moves down
      const std::size_t at = pick(3000);
      const std::size_t by = pick(300) + 1;
      const std::size_t end = std::min(after.size(), at + by + pick(1000) + 100);
      std::memmove(after.data() + at, before.data() + at + by, end - at - by);
      std::fill(after.begin() + static_cast<std::ptrdiff_t>(end - by),
                after.begin() + static_cast<std::ptrdiff_t>(end), std::byte{0});
      break;
    }
    case 3:  // rewritten
      after = RandomPage(random);
      break;
    case 4: {  // the last bytes of the page
      after[after.size() - 1 - pick(3)] ^= std::byte{0x5A};
      break;
    }
    default:  // saved unchanged
      break;
  }
  return after;
}

std::unique_ptr<PageIo> OpenPages(const std::vector<std::byte>& bytes) {
  auto pages = PageIo::Open(
      platform::OpenMemoryFile(kPath, bytes, platform::FileAccess::kReadWriteExclusive),
      platform::FileAccess::kReadWriteExclusive);
  EXPECT_TRUE(pages.ok());
  return std::move(pages).value();
}

std::vector<std::byte> FileBytes(PageIo& pages) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(*pages.file().Size()));
  EXPECT_TRUE(pages.file().ReadAt(0, bytes).ok());
  return bytes;
}

// Every page of `model` is in `file` as the model has it.
void ExpectPagesIn(const std::vector<std::byte>& file, const std::map<PageNumber, Image>& model,
                   const std::string& when) {
  for (const auto& [p, image] : model) {
    EXPECT_TRUE(
        std::equal(image.begin(), image.end(), file.begin() + std::ptrdiff_t{p} * kJet4PageSize))
        << "page " << p << " " << when;
  }
}

TEST(WriteAheadLogFrames, EverySavedPageComesBackAsSaved) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::byte> file;
    std::map<PageNumber, Image> model;
    for (PageNumber p = 0; p < kPages; ++p) {
      model[p] = RandomPage(random);
      file.insert(file.end(), model[p].begin(), model[p].end());
    }
    const std::vector<std::byte> original = file;
    std::unique_ptr<LogFiles> files = MakeMemoryLogFiles();
    LogOptions options;
    options.checkpoint_bytes = std::uint64_t{1} << 40;  // none but the ones asked for
    std::unique_ptr<PageIo> pages = OpenPages(file);
    ASSERT_TRUE(pages->AttachLog(*files, options, nullptr).ok());
    auto log = pages->WritableLog();
    ASSERT_TRUE(log.ok());
    PageNumber count = kPages;
    for (int save = 0; save < 400; ++save) {
      // One to three pages a save, now and then one new to the file.
      std::vector<Image> afters;
      std::vector<LoggedPage> changed;
      std::vector<PageNumber> numbers;
      if (random() % 40 == 0) {
        numbers.push_back(count++);
        model[numbers.back()] = Image(kJet4PageSize);
      }
      for (int k = static_cast<int>(random() % 3); k >= 0; --k) {
        const PageNumber p = 1 + static_cast<PageNumber>(random() % (count - 1));
        if (std::find(numbers.begin(), numbers.end(), p) == numbers.end()) {
          numbers.push_back(p);
        }
      }
      std::sort(numbers.begin(), numbers.end());
      afters.reserve(numbers.size());
      for (const PageNumber p : numbers) {
        afters.push_back(Edit(model[p], random));
      }
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        const bool is_new = numbers[k] >= kPages && !(*log)->Holds(numbers[k]);
        changed.push_back(
            {numbers[k], is_new ? std::span<const std::byte>() : model[numbers[k]], afters[k]});
      }
      ASSERT_TRUE((*log)->Append(changed, count).ok());
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        model[numbers[k]] = afters[k];
      }
      if (save % 50 == 49) {
        for (const auto& [p, image] : model) {
          if ((*log)->Holds(p)) {
            Image read(kJet4PageSize);
            ASSERT_TRUE((*log)->ReadNewest(p, read).ok());
            ASSERT_EQ(read, image) << "page " << p << " after save " << save;
          }
        }
      }
    }
    EXPECT_EQ(FileBytes(*pages), original) << "nothing reaches the file before a checkpoint";

    // The disc as a kill leaves it: another open finds the log and applies it,
    // also when the log is longer than its last frame, by the zeros a writer
    // reserves ahead of its appends.
    if (seed % 2 == 0) {
      auto raw = files->Open((*log)->path(), platform::FileAccess::kReadWriteExclusive, false);
      ASSERT_TRUE(raw.ok());
      const std::uint64_t end = *(*raw)->Size();
      ASSERT_TRUE((*raw)->WriteAt(end, std::vector<std::byte>(std::size_t{3} << 20)).ok());
    }
    {
      std::unique_ptr<PageIo> recovered = OpenPages(FileBytes(*pages));
      ASSERT_TRUE(recovered->AttachLog(*files, options, nullptr).ok());
      ASSERT_NE(recovered->log(), nullptr) << "the log belongs to this file";
      const std::vector<std::byte> bytes = FileBytes(*recovered);
      ASSERT_EQ(bytes.size(), std::size_t{count} * kJet4PageSize);
      ExpectPagesIn(bytes, model, "after recovery");
    }
  }
}

// A checkpoint writes each logged page's newest image into the file, encoded
// as the database's pages are, and the pages between logged ones that it
// writes along with them keep the bytes they were stored as; pages the file
// grew by and no save wrote are zeros. Logged pages here lie with gaps from
// none to many pages between them, their images built from the log alone
// (nothing in the cache).
TEST(WriteAheadLogFrames, ACheckpointWritesTheLoggedPagesAndLeavesTheOthersAsStored) {
  constexpr PageNumber kFilePages = 200;
  const std::vector<PageNumber> logged = {3,  4,  6,  9,   13,  19,  20,  21,  40, 44,
                                          45, 50, 67, 130, 131, 135, 190, 199, 201};
  for (const std::uint32_t key : {0u, 0x5EC0DE11u}) {
    SCOPED_TRACE("key " + std::to_string(key));
    const auto stored = [&](PageNumber p, Image image) {
      if (key != 0 && p != 0) {
        Rc4Apply(key ^ p, image);
      }
      return image;
    };
    std::mt19937 random(key + 7);
    std::map<PageNumber, Image> model;
    std::vector<std::byte> file;
    for (PageNumber p = 0; p < kFilePages; ++p) {
      model[p] = RandomPage(random);
      const Image bytes = stored(p, model[p]);
      file.insert(file.end(), bytes.begin(), bytes.end());
    }
    std::unique_ptr<LogFiles> files = MakeMemoryLogFiles();
    LogOptions options;
    options.checkpoint_bytes = std::uint64_t{1} << 40;  // only the one asked for
    std::unique_ptr<PageIo> pages = OpenPages(file);
    pages->SetDatabaseKey(key);
    ASSERT_TRUE(pages->AttachLog(*files, options, nullptr).ok());
    auto log = pages->WritableLog();
    ASSERT_TRUE(log.ok());
    const PageNumber count = 202;  // page 200 allocated and never written
    model[200] = Image(kJet4PageSize);
    model[201] = Image(kJet4PageSize);
    for (int save = 0; save < 60; ++save) {
      const PageNumber p = logged[static_cast<std::size_t>(save) % logged.size()];
      const bool is_new = p >= kFilePages && !(*log)->Holds(p);
      const Image after = Edit(model[p], random);
      const LoggedPage changed{p, is_new ? std::span<const std::byte>() : model[p], after};
      ASSERT_TRUE((*log)->Append(std::span(&changed, 1), count).ok());
      model[p] = after;
    }
    ASSERT_TRUE((*log)->Checkpoint().ok());
    const std::vector<std::byte> bytes = FileBytes(*pages);
    ASSERT_EQ(bytes.size(), std::size_t{count} * kJet4PageSize);
    std::map<PageNumber, Image> expected;
    for (const auto& [p, image] : model) {
      expected[p] = p == 200 ? image : stored(p, image);
    }
    ExpectPagesIn(bytes, expected, "after the checkpoint");
  }
}

// A rolled back transaction over pages the log held and pages it did not,
// interleaved, gives back the log's pages as before it and forgets the
// others; the saves after it read, recover and checkpoint as saved.
TEST(WriteAheadLogFrames, ARollbackGivesBackWhatTheLogHeldOfEachPage) {
  // Enough pages that the rollback meets them in an order of its own.
  constexpr PageNumber kFilePages = 64;
  std::mt19937 random(7);
  std::vector<std::byte> file;
  std::map<PageNumber, Image> model;
  for (PageNumber p = 0; p < kFilePages; ++p) {
    model[p] = RandomPage(random);
    file.insert(file.end(), model[p].begin(), model[p].end());
  }
  std::unique_ptr<LogFiles> files = MakeMemoryLogFiles();
  LogOptions options;
  options.checkpoint_bytes = std::uint64_t{1} << 40;
  std::unique_ptr<PageIo> pages = OpenPages(file);
  ASSERT_TRUE(pages->AttachLog(*files, options, nullptr).ok());
  auto log = pages->WritableLog();
  ASSERT_TRUE(log.ok());
  // One save of new bytes for `numbers`, over their images in `to`.
  const auto save = [&](const std::vector<PageNumber>& numbers, std::map<PageNumber, Image>& to) {
    std::vector<Image> afters;
    std::generate_n(std::back_inserter(afters), numbers.size(), [&] { return RandomPage(random); });
    std::vector<LoggedPage> changed;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      changed.push_back({numbers[k], to[numbers[k]], afters[k]});
    }
    ASSERT_TRUE((*log)->Append(changed, kFilePages).ok());
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      to[numbers[k]] = afters[k];
    }
  };
  const auto expect_pages = [&](const std::map<PageNumber, Image>& expected, const char* when) {
    for (const auto& [p, image] : expected) {
      Image read(kJet4PageSize);
      ASSERT_TRUE((*log)->ReadNewest(p, read).ok());
      EXPECT_EQ(read, image) << "page " << p << " " << when;
    }
  };
  // Even pages logged before the transaction; inside it, every page up to
  // 48, a few at a time in a scattered order.
  std::vector<PageNumber> inside_numbers;
  for (PageNumber p = 1; p <= 48; ++p) {
    inside_numbers.push_back(p);
    if (p % 2 == 0 && p <= 24) {
      save({p}, model);
    }
  }
  std::shuffle(inside_numbers.begin(), inside_numbers.end(), random);
  std::map<PageNumber, Image> inside = model;
  ASSERT_TRUE((*log)->BeginTransaction().ok());
  for (std::size_t at = 0; at < inside_numbers.size(); at += 5) {
    const std::size_t end = std::min(inside_numbers.size(), at + 5);
    save({inside_numbers.begin() + static_cast<std::ptrdiff_t>(at),
          inside_numbers.begin() + static_cast<std::ptrdiff_t>(end)},
         inside);
  }
  expect_pages(inside, "inside the transaction");
  auto touched = (*log)->RollbackTransaction();
  ASSERT_TRUE(touched.ok());
  EXPECT_EQ(touched->size(), inside_numbers.size());
  expect_pages(model, "after the rollback");
  for (PageNumber p = 0; p < kFilePages; ++p) {
    EXPECT_EQ((*log)->Holds(p), p % 2 == 0 && p >= 2 && p <= 24) << "page " << p;
  }
  save({1, 4, 9, 30}, model);
  expect_pages(model, "after a save that follows");
  std::unique_ptr<PageIo> recovered = OpenPages(FileBytes(*pages));
  ASSERT_TRUE(recovered->AttachLog(*files, options, nullptr).ok());
  const std::vector<std::byte> bytes = FileBytes(*recovered);
  ExpectPagesIn(bytes, model, "after recovery");
}

// A page new to the file is logged as what the save wrote into its zeros (a
// few bytes, not a page), and reads back, recovers and checkpoints as the
// same bytes as when it was logged whole.
TEST(WriteAheadLogFrames, ANewPageIsLoggedAsWhatWasWrittenIntoItsZeros) {
  std::mt19937 random(7);
  std::vector<std::byte> file;
  for (PageNumber p = 0; p < kPages; ++p) {
    const Image page = RandomPage(random);
    file.insert(file.end(), page.begin(), page.end());
  }
  Image fresh(kJet4PageSize);
  for (std::size_t k = 100; k < 160; ++k) {
    fresh[k] = static_cast<std::byte>(k);
  }
  fresh[kJet4PageSize - 1] = std::byte{0x42};
  std::vector<std::vector<std::byte>> checkpointed;
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "logged whole" : "logged as ranges");
    std::unique_ptr<LogFiles> files = MakeMemoryLogFiles();
    LogOptions options;
    options.checkpoint_bytes = std::uint64_t{1} << 40;
    std::unique_ptr<PageIo> pages = OpenPages(file);
    ASSERT_TRUE(pages->AttachLog(*files, options, nullptr).ok());
    auto log = pages->WritableLog();
    ASSERT_TRUE(log.ok());
    const std::vector<LoggedPage> changed{{kPages, {}, fresh, whole}};
    ASSERT_TRUE((*log)->Append(changed, kPages + 1).ok());
    EXPECT_EQ((*log)->stats().whole_frames, whole ? 1u : 0u);
    if (!whole) {
      EXPECT_LT((*log)->stats().bytes_appended, 200u) << "the bytes written, not the page";
    }
    Image read(kJet4PageSize);
    ASSERT_TRUE((*log)->ReadNewest(kPages, read).ok());
    EXPECT_EQ(read, fresh);
    // Recovered from the log alone, as a kill leaves it.
    std::unique_ptr<PageIo> recovered = OpenPages(FileBytes(*pages));
    ASSERT_TRUE(recovered->AttachLog(*files, options, nullptr).ok());
    ASSERT_NE(recovered->log(), nullptr);
    checkpointed.push_back(FileBytes(*recovered));
    ASSERT_EQ(checkpointed.back().size(), std::size_t{kPages + 1} * kJet4PageSize);
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(),
                           checkpointed.back().begin() + std::ptrdiff_t{kPages} * kJet4PageSize));
  }
  EXPECT_EQ(checkpointed[0], checkpointed[1]);
}

// A page laid out as an index leaf: a header, entries packed from `from`,
// zeros after them.
Image LeafLikePage(std::mt19937& random, std::size_t from, std::size_t used) {
  Image page(kJet4PageSize);
  for (std::size_t k = 0; k < 32; ++k) {
    page[k] = static_cast<std::byte>(random());
  }
  for (std::size_t k = from; k < from + used; ++k) {
    page[k] = static_cast<std::byte>(random() % 3 == 0 ? 0 : random());
  }
  return page;
}

// The bytes from `at` move by `by` (up: an entry put in, down: one taken
// out), the `changed` bytes before `at` are new (the neighbour encoded
// anew), new bytes fill the gap an insertion opens and zeros the end a
// removal leaves.
void Shift(Image& page, std::size_t at, std::ptrdiff_t by, std::size_t changed,
           std::mt19937& random) {
  const Image was = page;
  if (by > 0) {
    const std::size_t up = std::min(static_cast<std::size_t>(by), page.size() - at);
    std::copy(was.begin() + static_cast<std::ptrdiff_t>(at),
              was.end() - static_cast<std::ptrdiff_t>(up),
              page.begin() + static_cast<std::ptrdiff_t>(at + up));
    for (std::size_t k = at; k < at + up; ++k) {
      page[k] = static_cast<std::byte>(random());
    }
  } else {
    const std::size_t down = std::min(static_cast<std::size_t>(-by), page.size() - at);
    std::copy(was.begin() + static_cast<std::ptrdiff_t>(at + down), was.end(),
              page.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill(page.end() - static_cast<std::ptrdiff_t>(down), page.end(), std::byte{0});
  }
  for (std::size_t k = at >= changed ? at - changed : 0; k < at; ++k) {
    page[k] = static_cast<std::byte>(random());
  }
}

// One save of a page, of the shapes that move bytes: an entry put in or
// taken out in the middle with its neighbour and the header changed,
// several of them, at the page's ends, pages zeroed or made of one
// repeated pattern (where many distances look alike).
Image EditMoving(const Image& before, std::mt19937& random) {
  Image after = before;
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto by = [&]() {
    const auto n = static_cast<std::ptrdiff_t>(pick(600) + 1);
    return pick(2) == 0 ? n : -n;
  };
  switch (pick(7)) {
    case 0:  // one entry in the middle, its neighbour and the header
      Shift(after, 600 + pick(2800), by(), pick(40), random);
      after[2 + pick(20)] = static_cast<std::byte>(random());
      break;
    case 1:  // several
      for (std::size_t k = pick(4) + 2; k > 0; --k) {
        Shift(after, 100 + pick(3800), by(), pick(3) == 0 ? 0 : pick(60), random);
      }
      break;
    case 2:  // at the page's start
      Shift(after, pick(16), by(), pick(8), random);
      break;
    case 3:  // near its end: what moves leaves the page
      Shift(after, kJet4PageSize - 1 - pick(700), by(), pick(30), random);
      break;
    case 4:  // zeroed (a page freed), or filled from zeros
      if (std::all_of(before.begin(), before.end(),
                      [](std::byte b) { return b == std::byte{0}; })) {
        after = LeafLikePage(random, 480, pick(3000));
      } else {
        std::fill(after.begin(), after.end(), std::byte{0});
      }
      break;
    case 5: {  // a short pattern repeated, then moved
      const std::size_t period = pick(12) + 1;
      for (std::size_t k = 0; k < after.size(); ++k) {
        after[k] = static_cast<std::byte>(k % period == 0 ? 0xA5 : k % period);
      }
      Shift(after, pick(4000), by(), pick(10), random);
      break;
    }
    default:  // a new layout
      after = LeafLikePage(random, 32 + pick(600), pick(3400));
      break;
  }
  return after;
}

// The log's frames give back exactly the page as saved, through chains of
// range frames that move bytes, whatever the shape of the edit, read from
// the log and recovered from it.
TEST(WriteAheadLogFrames, MovesAndNewBytesGiveBackThePageAsSaved) {
  for (const unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::byte> file;
    std::map<PageNumber, Image> model;
    for (PageNumber p = 0; p < kPages; ++p) {
      model[p] = p == 0 ? Image(kJet4PageSize) : LeafLikePage(random, 480, 500 + random() % 3000);
      file.insert(file.end(), model[p].begin(), model[p].end());
    }
    std::unique_ptr<LogFiles> files = MakeMemoryLogFiles();
    LogOptions options;
    options.checkpoint_bytes = std::uint64_t{1} << 40;
    std::unique_ptr<PageIo> pages = OpenPages(file);
    ASSERT_TRUE(pages->AttachLog(*files, options, nullptr).ok());
    auto log = pages->WritableLog();
    ASSERT_TRUE(log.ok());
    for (int save = 0; save < 1500; ++save) {
      const PageNumber p = 1 + static_cast<PageNumber>(random() % (kPages - 1));
      const Image after = EditMoving(model[p], random);
      const std::vector<LoggedPage> changed{{p, model[p], after}};
      ASSERT_TRUE((*log)->Append(changed, kPages).ok());
      model[p] = after;
      Image read(kJet4PageSize);
      ASSERT_TRUE((*log)->ReadNewest(p, read).ok());
      ASSERT_EQ(read, after) << "page " << p << " after save " << save;
    }
    EXPECT_LT((*log)->stats().whole_frames, (*log)->stats().frames / 2)
        << "most of these saves are moves and a few new bytes";
    std::unique_ptr<PageIo> recovered = OpenPages(FileBytes(*pages));
    ASSERT_TRUE(recovered->AttachLog(*files, options, nullptr).ok());
    ASSERT_NE(recovered->log(), nullptr);
    const std::vector<std::byte> bytes = FileBytes(*recovered);
    ExpectPagesIn(bytes, model, "after recovery");
  }
}

// An entry put in or taken out in the middle of a full leaf, the header's
// counts changed and, for one put in, the entry after it encoded anew: a
// move and the few new bytes, not the page.
TEST(WriteAheadLogFrames, AnEntryMovedWithItsNeighbourChangedIsLoggedAsAMove) {
  std::mt19937 random(5);
  const Image before = LeafLikePage(random, 480, 3400);
  struct Case {
    const char* what;
    std::size_t at;
    std::ptrdiff_t by;
    std::size_t changed;
  };
  const Case cases[] = {
      {"put in", 1200, 24, 5},
      {"put in, neighbour longer", 600, 40, 60},
      {"put in near the end", 3700, 30, 12},
      {"taken out", 1200, -24, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image after = before;
    Shift(after, c.at, c.by, c.changed, random);
    after[2] ^= std::byte{0x11};   // the free space
    after[40] ^= std::byte{0x22};  // the entries' bitmap
    std::vector<std::byte> file;
    for (PageNumber p = 0; p < kPages; ++p) {
      file.insert(file.end(), before.begin(), before.end());
    }
    std::unique_ptr<LogFiles> files = MakeMemoryLogFiles();
    LogOptions options;
    options.checkpoint_bytes = std::uint64_t{1} << 40;
    std::unique_ptr<PageIo> pages = OpenPages(file);
    ASSERT_TRUE(pages->AttachLog(*files, options, nullptr).ok());
    auto log = pages->WritableLog();
    ASSERT_TRUE(log.ok());
    const std::vector<LoggedPage> changed{{3, before, after}};
    ASSERT_TRUE((*log)->Append(changed, kPages).ok());
    EXPECT_EQ((*log)->stats().whole_frames, 0u);
    EXPECT_LT((*log)->stats().bytes_appended, 250u);
    Image read(kJet4PageSize);
    ASSERT_TRUE((*log)->ReadNewest(3, read).ok());
    EXPECT_EQ(read, after);
  }
}

}  // namespace
}  // namespace tarnlow::jet
