// Damaged files: copies of fixtures with bytes patched at offsets computed
// from the file's own structures. Each must fail with a clear description
// naming the file (and the page where there is one), never crash or hang, and
// leave the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "jet/database.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/header.h"
#include "jet/format/long_value.h"
#include "jet/format/row_codec.h"
#include "jet/format/usage_map.h"
#include "jet_test_util.h"

namespace tarnlow::jet {
namespace {

constexpr std::size_t kPage = kJet4PageSize;

void Put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}
void Put16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

// Opens the file and reads every row and value of `only` (every table when
// empty); the first failure.
Status ReadEverything(const std::string& path, const std::string& only = "") {
  JET_ASSIGN_OR_RETURN(auto db, Database::Open(path));
  for (const std::string& name : db->TableNames()) {
    if (!only.empty() && name != only) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(Table table, db->OpenTable(name));
    JET_ASSIGN_OR_RETURN(Cursor cursor, table.Scan());
    while (true) {
      JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
      if (!more) {
        break;
      }
      for (std::size_t i = 0; i < cursor.row().column_count(); ++i) {
        JET_RETURN_IF_ERROR(cursor.row().Get(i));
      }
    }
  }
  return Status::Ok();
}

// A place in the file found through the engine: a row of a table.
struct RowPlace {
  RowLocator locator;
  std::size_t file_offset = 0;  // first byte of the row
  CrackedRow cracked;
};

// Calls `visit` for every live row of `table` with its place, until it returns true.
bool FindRow(Database& db, const std::string& table_name,
             const std::function<bool(const TableDef&, const RowPlace&, const RowSlot&)>& visit) {
  auto table = db.OpenTable(table_name);
  if (!table.ok()) {
    return false;
  }
  auto pages = table->UsedPages();
  if (!pages.ok()) {
    return false;
  }
  for (PageNumber number : *pages) {
    auto page = db.pages().ReadPage(number);
    auto data = DataPage::Parse(*page, db.path(), table_name);
    if (!data.ok() || data->owner() != table->def().tdef_page) {
      continue;
    }
    for (std::uint16_t slot = 0; slot < data->row_count(); ++slot) {
      auto row_slot = data->Slot(slot);
      if (!row_slot.ok() || row_slot->deleted) {
        continue;
      }
      RowPlace place;
      place.locator = RowLocator{number, slot};
      place.file_offset = number * kPage + row_slot->start;
      if (!row_slot->overflow &&
          !CrackRow(table->def(), data->Bytes(*row_slot), Where{db.path()}, place.cracked).ok()) {
        continue;
      }
      if (visit(table->def(), place, *row_slot)) {
        return true;
      }
    }
  }
  return false;
}

// Finds a Memo/OLE value of the given kind (kLongValueInline, ...SinglePage or 0
// for chained): the file offset of its 12-byte reference.
std::optional<std::size_t> FindLongValue(Database& db, std::uint32_t kind) {
  std::optional<std::size_t> found;
  for (const std::string& name : db.TableNames()) {
    FindRow(db, name, [&](const TableDef& def, const RowPlace& place, const RowSlot& slot) {
      if (slot.overflow) {
        return false;
      }
      for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnSlice& s = place.cracked.columns[i];
        if (!def.columns[i].is_long_value() || s.is_null || s.size < kLongValueHeaderSize) {
          continue;
        }
        const auto bytes = place.cracked.Of(s);
        const std::uint32_t header = LoadU32(bytes, 0);
        if ((header & kLongValueKindMask) == kind && (header & kLongValueLengthMask) > 0) {
          found = place.file_offset + s.offset;
          return true;
        }
      }
      return false;
    });
    if (found) {
      break;
    }
  }
  return found;
}

struct CorruptionCase {
  const char* name;
  const char* fixture;
  // Patches `bytes` (the whole file); `db` is the unpatched copy, for finding
  // structures. Returns false when the fixture lacks the structure.
  std::function<bool(std::string& bytes, Database& db)> patch;
  std::int32_t number;     // expected failure number
  const char* needle;      // expected part of the description
  bool names_page = true;  // the description names a page
};

std::uint32_t TdefPage(Database& db, const std::string& table) {
  return db.FindTable(table)->tdef_page();
}

// The first page that the usage map of `table` names, and the file offset of
// the map's row.
PageNumber FirstUsedPage(Database& db, const std::string& table) {
  return db.OpenTable(table)->UsedPages()->front();
}
std::size_t UsageMapRowOffset(Database& db, const std::string& table) {
  const RowLocator map = db.OpenTable(table)->def().used_pages;
  auto page = db.pages().ReadPage(map.page);
  auto data = DataPage::Parse(*page, db.path(), "");
  return map.page * kPage + data->Slot(map.row)->start;
}

const CorruptionCase kCases[] = {
    {"BadMagic", "access/testV2003.mdb",
     [](std::string& b, Database&) {
       b[kHeaderMagicOffset] = 'X';
       return true;
     },
     kErrorNotJetFile, "не является базой данных", false},
    {"Jet3Version", "access/testV2003.mdb",
     [](std::string& b, Database&) {
       Put32(b, kHeaderVersionOffset, kVersionJet3);
       return true;
     },
     kErrorUnsupportedVersion, "Jet 3", false},
    {"AceMagic", "access/testV2003.mdb",
     [](std::string& b, Database&) {
       b.replace(kHeaderMagicOffset, kAceMagic.size(), kAceMagic);
       return true;
     },
     kErrorUnsupportedVersion, "ACE", false},
    {"CutMidPage", "access/testV2003.mdb",
     [](std::string& b, Database&) {
       b.resize(b.size() - 100);
       return true;
     },
     kErrorCorrupt, "обрезан", false},
    {"CutToPages", "host/host-small.mdb",
     [](std::string& b, Database&) {
       b.resize(b.size() / 2 / kPage * kPage);
       return true;
     },
     kErrorCorrupt, "за концом файла"},
    {"CatalogPageType", "access/testV2003.mdb",
     [](std::string& b, Database&) {
       b[kCatalogTdefPage * kPage] = static_cast<char>(kPageTypeData);
       return true;
     },
     kErrorCorrupt, "страница 2"},
    {"TdefChainLoop", "access/testV2003.mdb",
     [](std::string& b, Database& db) {
       const std::uint32_t page = TdefPage(db, "Table1");
       Put32(b, page * kPage + 4, page);
       return true;
     },
     kErrorCorrupt, "зациклена"},
    {"TdefNextOutOfRange", "access/testV2003.mdb",
     [](std::string& b, Database& db) {
       Put32(b, TdefPage(db, "Table2") * kPage + 4, 0x00FFFFF0);
       return true;
     },
     kErrorCorrupt, "за концом файла"},
    {"UsageMapPointerOutOfRange", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       Put32(b, TdefPage(db, "tblLinks") * kPage + 55, RowLocator{0x00FFFFF0, 0}.Packed());
       return true;
     },
     kErrorCorrupt, "за концом файла"},
    {"UsageMapPageTwice", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       auto table = db.OpenTable("tblLinks");
       const RowLocator map = table->def().used_pages;
       auto page = db.pages().ReadPage(map.page);
       auto data = DataPage::Parse(*page, db.path(), "");
       auto slot = data->Slot(map.row);
       const std::size_t at = map.page * kPage + slot->start;
       b[at] = static_cast<char>(0x01);  // a reference map naming page 1 twice
       Put32(b, at + 1, 1);
       Put32(b, at + 5, 1);
       return true;
     },
     kErrorCorrupt, "дважды"},
    // A page that the table's usage map names must be one of its data pages:
    // anything else would read as a page without rows and lose them quietly.
    {"UsedPageZeroed", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       const PageNumber page = FirstUsedPage(db, "tblNDKinds");
       std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(page * kPage), kPage, '\0');
       return true;
     },
     kErrorCorrupt, "обнулённую"},
    {"UsedPageOfAnotherType", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       b[FirstUsedPage(db, "tblNDOrgans") * kPage + kPageTypeOffset] =
           static_cast<char>(kPageTypeIndexLeaf);
       return true;
     },
     kErrorCorrupt, "типа 4"},
    {"UsedPageOfAnotherTable", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       Put32(b, FirstUsedPage(db, "tblNormCatalog") * kPage + kDataPageOwnerOffset,
             TdefPage(db, "tblNDKinds"));
       return true;
     },
     kErrorCorrupt, "другой таблицы"},
    {"UsedPageOfLongValues", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       b.replace(FirstUsedPage(db, "tblNDKinds") * kPage + kDataPageOwnerOffset,
                 kLongValueOwner.size(), kLongValueOwner);
       return true;
     },
     kErrorCorrupt, "длинных значений"},
    {"UsageMapPastTheEnd", "access/testV2003.mdb",
     [](std::string& b, Database& db) {
       // An inline map whose window starts at the file's last page: its
       // second bit names a page that does not exist.
       for (const std::string& name : db.TableNames()) {
         const std::size_t at = UsageMapRowOffset(db, name);
         if (b[at] == static_cast<char>(kUsageMapInline)) {
           Put32(b, at + kUsageMapStartOffset, static_cast<std::uint32_t>(b.size() / kPage - 1));
           b[at + kUsageMapInlineBitmapOffset] = static_cast<char>(0x03);
           return true;
         }
       }
       return false;
     },
     kErrorCorrupt, "за концом файла"},
    {"RowOffsetIntoHeader", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       return FindRow(
           db, "tblNDKinds", [&](const TableDef&, const RowPlace& place, const RowSlot&) {
             Put16(b, place.locator.page * kPage + kDataPageRowTableOffset + 2u * place.locator.row,
                   0x0005);
             return true;
           });
     },
     kErrorCorrupt, "не помещается"},
    {"RowCountTooLarge", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       return FindRow(db, "tblNDOrgans",
                      [&](const TableDef&, const RowPlace& place, const RowSlot&) {
                        Put16(b, place.locator.page * kPage + kDataPageRowCountOffset, 0x7FFF);
                        return true;
                      });
     },
     kErrorCorrupt, "не помещается"},
    {"LongValueChainLoop", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       auto at = FindLongValue(db, 0);
       if (!at) {
         return false;
       }
       // The first LVAL row's next pointer points back at itself.
       const std::uint32_t first =
           LoadU32(std::as_bytes(std::span<const char>(b.data() + *at, kLongValueHeaderSize)), 4);
       const RowLocator lval = RowLocator::FromPacked(first);
       auto page = db.pages().ReadPage(lval.page);
       auto data = DataPage::Parse(*page, db.path(), "");
       auto slot = data->Slot(lval.row);
       Put32(b, lval.page * kPage + slot->start, first);
       return true;
     },
     kErrorCorrupt, "зациклена"},
    {"LongValuePageType", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       auto at = FindLongValue(db, kLongValueSinglePage);
       if (!at) {
         return false;
       }
       const std::uint32_t pointer =
           LoadU32(std::as_bytes(std::span<const char>(b.data() + *at, kLongValueHeaderSize)), 4);
       b[(pointer >> 8) * kPage] = static_cast<char>(kPageTypeIndexLeaf);
       return true;
     },
     kErrorCorrupt, "ожидалась страница данных"},
    {"LongValueTooLong", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       auto at = FindLongValue(db, kLongValueSinglePage);
       if (!at) {
         return false;
       }
       Put32(b, *at, kLongValueSinglePage | 0x00FFFFFF);
       return true;
     },
     kErrorCorrupt, "не помещается"},
    {"InlineLongValueTooLong", "host/host-small.mdb",
     [](std::string& b, Database& db) {
       // A reference turned inline, claiming more bytes than the row holds.
       auto at = FindLongValue(db, kLongValueSinglePage);
       if (!at) {
         return false;
       }
       Put32(b, *at, kLongValueInline | 0x0000FFFF);
       return true;
     },
     kErrorCorrupt, "за пределы"},
    {"OverflowLoop", "access/overflowTestV2003.mdb",
     [](std::string& b, Database& db) {
       return FindRow(db, "Table1",
                      [&](const TableDef&, const RowPlace& place, const RowSlot& slot) {
                        if (!slot.overflow) {
                          return false;
                        }
                        Put32(b, place.file_offset, place.locator.Packed());
                        return true;
                      });
     },
     kErrorCorrupt, "зациклена"},
};

class CorruptionTest : public ::testing::TestWithParam<CorruptionCase> {};

TEST_P(CorruptionTest, FailsClearlyAndLeavesTheFileAlone) {
  SKIP_WITHOUT_SHARED();
  const CorruptionCase& c = GetParam();
  testing::TempDir temp;
  const auto path = temp.Copy(c.fixture);
  std::string bytes = testing::ReadAll(path);
  {
    auto db = Database::Open(path.string());
    ASSERT_TRUE(db.ok()) << db.failure().description;
    ASSERT_TRUE(c.patch(bytes, **db)) << "the fixture lacks the structure to damage";
  }
  testing::WriteAll(path, bytes);
  const Status status = ReadEverything(path.string());
  ASSERT_FALSE(status.ok()) << "damage went unnoticed";
  EXPECT_EQ(status.number(), c.number) << status.description();
  EXPECT_NE(status.description().find(c.needle), std::string::npos) << status.description();
  EXPECT_NE(status.description().find(path.string()), std::string::npos) << status.description();
  if (c.names_page) {
    // "страница N" where the damage is, or "страницу N" for a pointer past the end.
    EXPECT_NE(status.description().find("страниц"), std::string::npos) << status.description();
  }
  EXPECT_EQ(testing::ReadAll(path), bytes) << "the file changed";
}

INSTANTIATE_TEST_SUITE_P(Damage, CorruptionTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CorruptionTest, EmptyAndMissingFiles) {
  testing::TempDir temp;
  const auto empty = temp.path() / "empty.mdb";
  testing::WriteAll(empty, "");
  auto db = Database::Open(empty.string());
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.failure().number, kErrorNotJetFile);
  auto missing = Database::Open((temp.path() / "missing.mdb").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().number, platform::kFileErrorNotFound);
  EXPECT_NE(missing.failure().description.find("missing.mdb"), std::string::npos);
}

// Files of other formats are named as such whatever their size: an Access 97
// file has 2048-byte pages, so it is rarely a whole number of Jet 4 pages and
// must not read as a truncated one. Each file here is just a header: page
// type 0, the magic text and the version, then zeros.
TEST(CorruptionTest, OtherFormatsAreNamedWhateverTheirSize) {
  constexpr std::size_t kJet3Page = 2048;
  struct Case {
    std::string_view magic;
    std::uint32_t version;
    std::size_t size;
    int number;
    const char* said;
  };
  const Case cases[] = {
      {kJetMagic, kVersionJet3, 3 * kJet3Page, kErrorUnsupportedVersion, "Jet 3 (Access 97)"},
      {kJetMagic, kVersionJet3, kJet3Page, kErrorUnsupportedVersion, "Jet 3 (Access 97)"},
      {kJetMagic, kVersionJet3, 4 * kJet3Page, kErrorUnsupportedVersion, "Jet 3 (Access 97)"},
      {kJetMagic, kVersionJet3, kHeaderPrefixSize, kErrorUnsupportedVersion, "Access 97"},
      {kAceMagic, 2, 3 * kJet3Page, kErrorUnsupportedVersion, "ACE"},
      {kJetMagic, 7, 3 * kJet3Page, kErrorUnsupportedVersion, "версии формата (7)"},
      // A Jet 4 header on a cut file is still a cut Jet 4 file.
      {kJetMagic, kVersionJet4, 3 * kJet3Page, kErrorCorrupt, "обрезан"},
      {kJetMagic, kVersionJet4, kJet3Page, kErrorCorrupt, "короче одной страницы"},
  };
  testing::TempDir temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.magic) + " version " + std::to_string(c.version) + ", " +
                 std::to_string(c.size) + " bytes");
    std::string bytes(c.size, '\0');
    bytes.replace(kHeaderMagicOffset, c.magic.size(), c.magic);
    Put32(bytes, kHeaderVersionOffset, c.version);
    bytes[0] = '\0';  // the header page's type
    const auto path = temp.path() / "other.mdb";
    testing::WriteAll(path, bytes);
    for (const auto access :
         {platform::FileAccess::kReadOnlyShared, platform::FileAccess::kReadWriteExclusive}) {
      OpenOptions options;
      options.access = access;
      auto db = Database::Open(path.string(), options);
      ASSERT_FALSE(db.ok());
      EXPECT_EQ(db.failure().number, c.number) << db.failure().description;
      EXPECT_NE(db.failure().description.find(c.said), std::string::npos)
          << db.failure().description;
      EXPECT_NE(db.failure().description.find(path.string()), std::string::npos)
          << db.failure().description;
      EXPECT_EQ(testing::ReadAll(path), bytes) << "the file was changed";
    }
  }
}

}  // namespace
}  // namespace tarnlow::jet

namespace tarnlow::jet {
namespace {

// Bytes flipped one at a time across the catalog's and a table's definition
// and one of its data pages: whatever the damage, reading ends (with success
// or a failure naming the file), never with a crash (the sanitizer build runs
// this too).
TEST(CorruptionTest, FlippedBytesNeverCrash) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  const auto path = temp.Copy("host/host-small.mdb");
  const std::string original = testing::ReadAll(path);
  std::vector<std::size_t> pages;
  {
    auto db = Database::Open(path.string());
    ASSERT_TRUE(db.ok());
    auto table = (*db)->OpenTable("tblNormDocuments");
    ASSERT_TRUE(table.ok());
    auto used = table->UsedPages();
    ASSERT_TRUE(used.ok() && !used->empty());
    pages = {kCatalogTdefPage, table->def().tdef_page, used->front()};
  }
  constexpr std::size_t kStride = 53;  // spreads the flips over every field kind
  for (std::size_t page : pages) {
    for (std::size_t at = 0; at < 768; at += kStride) {
      std::string bytes = original;
      bytes[page * kPage + at] = static_cast<char>(~bytes[page * kPage + at]);
      testing::WriteAll(path, bytes);
      const Status status = ReadEverything(path.string(), "tblNormDocuments");
      if (!status.ok()) {
        EXPECT_NE(status.description().find(path.string()), std::string::npos)
            << "page " << page << " byte " << at << ": " << status.description();
      }
    }
  }
}

}  // namespace
}  // namespace tarnlow::jet
