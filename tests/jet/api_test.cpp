// The reading API over real fixtures: table definitions as a model (columns,
// indexes, usage maps), values by name and ordinal, fetching rows by locator.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "jet/database.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/table_writer.h"
#include "jet_test_util.h"

namespace tarnlow::jet {
namespace {

// Each test opens its own temporary copy of the fixture, so the shared file stays untouched and no
// test depends on another.
class HostSmallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHARED();
    auto db = Database::Open(temp_.Copy("host/host-small.mdb").string());
    ASSERT_TRUE(db.ok()) << db.failure().description;
    db_ = std::move(db).value();
  }
  testing::TempDir temp_;
  // Declared after the temporary folder and so destroyed first: the database is closed before the
  // folder under it is removed.
  std::unique_ptr<Database> db_;
};

TEST_F(HostSmallTest, HeaderAndDefinitionModel) {
  EXPECT_EQ(db_->header().version, kVersionJet4);
  EXPECT_EQ(db_->header().sort_order.id, 1033);
  EXPECT_FALSE(db_->header().has_password);

  auto table = db_->OpenTable("TBLNORMDOCUMENTS");  // names ignore case
  ASSERT_TRUE(table.ok()) << table.failure().description;
  const TableDef& def = table->def();
  EXPECT_EQ(def.name, "tblNormDocuments");
  const ColumnDef* number = def.FindColumn("number_ru");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(number->type, ColumnType::kText);
  EXPECT_EQ(number->length, 200);  // 100 characters of UCS-2
  EXPECT_TRUE(number->compressed_unicode());
  EXPECT_EQ(number->sort_order.id, 1033);
  const ColumnDef* text = def.FindColumn("Text_RU");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type, ColumnType::kMemo);

  // PrimaryKey on NormDocumentID, and an index on Number_RU.
  const LogicalIndexDef* primary = def.FindIndex("PrimaryKey");
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->kind, IndexKind::kPrimaryKey);
  // A logical index has the name and the kind; the columns, uniqueness and root page belong to the
  // real index it points to. Code that starts from an index name has to take this second step.
  const RealIndexDef* real = def.FindRealIndex(primary->real_index);
  ASSERT_NE(real, nullptr);
  EXPECT_TRUE(real->unique());
  ASSERT_EQ(real->columns.size(), 1u);
  // The real index stores a column's number, not its position in the definition. The two can
  // differ once a column has been deleted, so the lookup must go by number.
  EXPECT_EQ(def.FindColumnByNumber(real->columns[0].column_number)->name, "NormDocumentID");
  const LogicalIndexDef* by_number = def.FindIndex("Number_RU");
  ASSERT_NE(by_number, nullptr);
  // Every real index's root is an index page (leaf or node) inside the file.
  for (const RealIndexDef& index : def.real_indexes) {
    auto page = db_->pages().ReadPage(index.first_page);
    ASSERT_TRUE(page.ok()) << page.failure().description;
    const auto type = static_cast<std::uint8_t>(page.value()->bytes[kPageTypeOffset]);
    // The braces turn the byte into an int, so a failure prints a number and not a character.
    EXPECT_TRUE(type == kPageTypeIndexLeaf || type == kPageTypeIndexNode) << int{type};
  }
  // The composite unique index of tblCatalogDocuments keeps its column order.
  auto links = db_->OpenTable("tblCatalogDocuments");
  ASSERT_TRUE(links.ok());
  const LogicalIndexDef* both = links->def().FindIndex("CatalogDocument");
  ASSERT_NE(both, nullptr);
  const RealIndexDef* both_real = links->def().FindRealIndex(both->real_index);
  ASSERT_EQ(both_real->columns.size(), 2u);
  EXPECT_TRUE(both_real->unique());
}

TEST_F(HostSmallTest, FetchByLocatorReturnsTheScannedRow) {
  auto table = db_->OpenTable("tblNormDocuments");
  ASSERT_TRUE(table.ok());
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  // The locators are kept until the scan is over, so the fetches below depend on the locator alone
  // and not on where the cursor stands.
  std::vector<std::pair<RowLocator, std::int32_t>> seen;
  while (true) {
    auto more = cursor->Next();
    ASSERT_TRUE(more.ok()) << more.failure().description;
    if (!*more) {
      break;
    }
    auto id = cursor->row().Get("normdocumentid");
    ASSERT_TRUE(id.ok());
    seen.emplace_back(cursor->row().locator(), id->long_value());
  }
  // Without a fixed count, a scan that found nothing would let the loop below pass without
  // checking a single row.
  ASSERT_EQ(seen.size(), 200u);
  for (const auto& [locator, id] : seen) {
    auto row = table->FetchRow(locator);
    ASSERT_TRUE(row.ok()) << row.failure().description;
    // FetchRow has two layers: a failure when reading goes wrong, and an empty optional when the
    // slot holds no row. Both must be checked before the row is used.
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->Get("NormDocumentID")->long_value(), id);
  }
  // A slot past the page's rows is no row; a page of another table is an error.
  auto past = table->FetchRow(RowLocator{seen[0].first.page, 250});
  ASSERT_TRUE(past.ok());
  EXPECT_FALSE(past->has_value());
  // This page holds a table definition, not rows of tblNormDocuments, so it is refused rather than
  // treated as an empty slot.
  auto other = table->FetchRow(RowLocator{kCatalogTdefPage, 0});
  EXPECT_FALSE(other.ok());
}

TEST_F(HostSmallTest, MissingNamesAreClearFailures) {
  auto missing = db_->OpenTable("NoSuchTable");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().number, kErrorTableNotFound);
  EXPECT_NE(missing.failure().description.find("NoSuchTable"), std::string::npos);
  // FindTable reports a missing table with a null pointer, while OpenTable gives a failure with a
  // number and a description.
  EXPECT_EQ(db_->FindTable("NoSuchTable"), nullptr);
  auto table = db_->OpenTable("tblNDKinds");
  ASSERT_TRUE(table.ok());
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  // The cursor must stand on a row before values are asked for; otherwise the failures below could
  // have another cause than the wrong name.
  ASSERT_TRUE(cursor->Next().value());
  auto bad = cursor->row().Get("NoSuchColumn");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.failure().number, kErrorColumnNotFound);
  // An ordinal past the last column is a failure too, just like an unknown name.
  EXPECT_FALSE(cursor->row().Get(99).ok());
}

TEST(DeletedColumns, GapsInColumnNumbersReadRight) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  auto db = Database::Open(temp.Copy("access/delColTestV2003.mdb").string());
  ASSERT_TRUE(db.ok());
  bool found_gap = false;
  for (const std::string& name : (*db)->TableNames()) {
    auto table = (*db)->OpenTable(name);
    ASSERT_TRUE(table.ok());
    const auto& columns = table->def().columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(columns[i].ordinal, i);
      // Ordinals stay dense while numbers keep the gap. If column 1 of 0, 1, 2 is deleted, the
      // numbers left are 0 and 2 with ordinals 0 and 1, so at i = 1 the number 2 gives the gap
      // away.
      if (columns[i].number != i) {
        found_gap = true;
      }
    }
    EXPECT_LE(columns.size(), table->def().max_column_count);
  }
  // Guards the test itself: on a fixture without gaps the loop would pass and prove nothing.
  EXPECT_TRUE(found_gap) << "the fixture should hold a deleted column";
}

TEST(PageCache, StaysWithinItsBudget) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  OpenOptions options;
  // Room for 8 pages of 4096 bytes, 32768 bytes in all. The 20471 rows read below can't fit in
  // that, so the scan must drop pages as it goes.
  options.cache_bytes = 8 * kJet4PageSize;
  auto db = Database::Open(temp.Copy("host/host-1k.mdb").string(), options);
  ASSERT_TRUE(db.ok());
  auto table = (*db)->OpenTable("tblWordsIndex");
  ASSERT_TRUE(table.ok());
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  std::size_t rows = 0;
  while (cursor->Next().value()) {
    ++rows;
  }
  // The exact count shows that dropping pages loses no rows and repeats none.
  EXPECT_EQ(rows, 20471u);
  EXPECT_LE((*db)->pages().cached_pages(), 8u);
}

// One row of a scan as a test sees it: where the row is, and its column's
// value or the failure of reading it; a failed step ends the scan.
struct ColumnRead {
  std::uint32_t row = 0;
  std::optional<Value> value;
  std::string failure;
  bool operator==(const ColumnRead&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ColumnRead& read) {
  return out << "row " << read.row << (read.value ? " value" : " failed: ") << read.failure;
}

// Column `ordinal` of every row of `table`, from whole rows (Next) or from
// one column read alone (NextColumn).
std::vector<ColumnRead> ReadColumn(Table& table, std::size_t ordinal, bool whole) {
  std::vector<ColumnRead> reads;
  auto cursor = table.Scan();
  if (!cursor.ok()) {
    return {ColumnRead{0, std::nullopt, cursor.failure().description}};
  }
  while (true) {
    auto more = whole ? cursor->Next() : cursor->NextColumn(ordinal);
    if (!more.ok()) {
      reads.push_back(ColumnRead{0, std::nullopt, "step: " + more.failure().description});
      return reads;
    }
    if (!*more) {
      return reads;
    }
    auto value = whole ? cursor->row().Get(ordinal) : cursor->value();
    ColumnRead read{cursor->locator().Packed(), std::nullopt, ""};
    if (value.ok()) {
      read.value = std::move(value).value();
    } else {
      read.failure = value.failure().description;
    }
    reads.push_back(std::move(read));
  }
}

// The same, read in one pass to the end (RemainingColumn).
std::vector<ColumnRead> ReadColumnInOnePass(Table& table, std::size_t ordinal) {
  std::vector<ColumnRead> reads;
  auto cursor = table.Scan();
  if (!cursor.ok()) {
    return {ColumnRead{0, std::nullopt, cursor.failure().description}};
  }
  const Status passed = cursor->RemainingColumn(ordinal, [&]() -> Status {
    auto value = cursor->value();
    ColumnRead read{cursor->locator().Packed(), std::nullopt, ""};
    if (value.ok()) {
      read.value = std::move(value).value();
    } else {
      read.failure = value.failure().description;
    }
    reads.push_back(std::move(read));
    return Status::Ok();
  });
  if (!passed.ok()) {
    reads.push_back(ColumnRead{0, std::nullopt, "step: " + passed.failure().description});
  }
  return reads;
}

// Where the rows of `table` are, stepped to (NextLocator) or in one pass
// (RemainingLocators); a failure ends them with a locator of 0.
std::vector<std::uint32_t> ReadLocators(Table& table, bool one_pass) {
  std::vector<std::uint32_t> packed;
  auto cursor = table.Scan();
  if (!cursor.ok()) {
    return {0};
  }
  if (one_pass) {
    const Status passed = cursor->RemainingLocators([&](std::span<const RowLocator> rows) {
      for (const RowLocator& locator : rows) {
        packed.push_back(locator.Packed());
      }
    });
    if (!passed.ok()) {
      packed.push_back(0);
    }
    return packed;
  }
  while (true) {
    auto more = cursor->NextLocator();
    if (!more.ok()) {
      packed.push_back(0);
      return packed;
    }
    if (!*more) {
      return packed;
    }
    packed.push_back(cursor->locator().Packed());
  }
}

// Every column of `table` read alone, or in one pass, is what the whole
// rows hold; the rows' locators in one pass are those stepped to.
void ExpectColumnsReadAlikeWholeRows(Table& table) {
  EXPECT_EQ(ReadLocators(table, true), ReadLocators(table, false)) << table.name();
  for (std::size_t i = 0; i < table.def().columns.size(); ++i) {
    SCOPED_TRACE("table " + table.name() + ", column " + table.def().columns[i].name);
    const auto whole = ReadColumn(table, i, true);
    const auto alone = ReadColumn(table, i, false);
    const auto pass = ReadColumnInOnePass(table, i);
    ASSERT_EQ(alone.size(), whole.size());
    ASSERT_EQ(pass.size(), whole.size());
    for (std::size_t r = 0; r < whole.size(); ++r) {
      ASSERT_EQ(alone[r], whole[r]) << "at the scan's row " << r;
      ASSERT_EQ(pass[r], whole[r]) << "at the scan's row " << r << ", in one pass";
    }
  }
}

TEST(OneColumnRead, IsTheWholeRowsColumnInEveryFixture) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  // Every column type of the fixtures, nulls, long values inline and on
  // pages of their own, overflow rows, deleted columns, numeric and text
  // columns in the fixed area, and the catalog's own rows.
  for (const char* fixture :
       {"access/testV2003.mdb", "access/test2V2003.mdb", "access/adox_jet4.mdb",
        "access/overflowTestV2003.mdb", "access/delColTestV2003.mdb", "access/delTestV2003.mdb",
        "access/fixedNumericTestV2003.mdb", "access/fixedTextTestV2003.mdb",
        "access/testUnicodeCompV2003.mdb", "access/testPromotionV2003.mdb",
        "access/bigIndexTestV2003.mdb", "access/indexTestV2003.mdb", "access/queryTestV2003.mdb",
        "host/host-small.mdb", "host/update-small.mdb", "host/host-1k-v2003.mdb"}) {
    SCOPED_TRACE(fixture);
    auto db = Database::Open(temp.Copy(fixture).string());
    ASSERT_TRUE(db.ok()) << db.failure().description;
    std::vector<std::string> names = (*db)->TableNames();
    names.push_back("MSysObjects");
    for (const std::string& name : names) {
      auto table = (*db)->OpenTable(name);
      ASSERT_TRUE(table.ok()) << table.failure().description;
      ExpectColumnsReadAlikeWholeRows(*table);
    }
  }
}

TEST(OneColumnRead, BadOrdinalFailsClearly) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  auto db = Database::Open(temp.Copy("host/host-small.mdb").string());
  ASSERT_TRUE(db.ok());
  auto table = (*db)->OpenTable("tblNDKinds");
  ASSERT_TRUE(table.ok());
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  auto bad = cursor->NextColumn(table->def().columns.size());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.failure().number, kErrorColumnNotFound);
  // The cursor has not moved: the first row is still ahead.
  ASSERT_TRUE(cursor->NextColumn(0).value());
  auto first = table->Scan();
  ASSERT_TRUE(first.ok() && first->Next().value());
  EXPECT_EQ(cursor->locator(), first->locator());
}

TEST(OneColumnRead, RowsMovedByUpdatesReadFromWhereTheyWent) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  const std::string file = temp.Copy("access/overflowTestV2003.mdb").string();
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  auto db = Database::Open(file, options);
  ASSERT_TRUE(db.ok()) << db.failure().description;
  auto table = (*db)->OpenTable("Table1");
  ASSERT_TRUE(table.ok());
  std::vector<RowLocator> rows;
  {
    auto cursor = table->Scan();
    ASSERT_TRUE(cursor.ok());
    while (cursor->NextLocator().value()) {
      rows.push_back(cursor->locator());
    }
  }
  ASSERT_FALSE(rows.empty());
  {
    auto writer = TableWriter::Open(**db, "Table1");
    ASSERT_TRUE(writer.ok()) << writer.failure().description;
    // Every text grown to its longest, every other one left null: the
    // rows no longer fit where they were.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      RowValues values;
      for (const ColumnDef& column : table->def().columns) {
        const bool text = column.type == ColumnType::kText;
        values.push_back(
            text && (r + column.ordinal) % 2 == 0
                ? Value::String(std::string(column.length / 2, static_cast<char>('a' + r % 26)))
                : Value());
      }
      ASSERT_TRUE((*writer)->Update(rows[r], values).ok());
    }
  }
  std::size_t moved = 0;
  auto pages = table->UsedPages();
  ASSERT_TRUE(pages.ok());
  for (const PageNumber number : *pages) {
    auto page = (*db)->pages().ReadPage(number);
    ASSERT_TRUE(page.ok());
    auto data = DataPage::Parse(*page, file, "Table1");
    ASSERT_TRUE(data.ok());
    for (std::uint16_t slot = 0; slot < data->row_count(); ++slot) {
      auto where = data->Slot(slot);
      moved += where.ok() && !where->deleted && where->overflow ? 1u : 0u;
    }
  }
  ASSERT_GT(moved, 0u) << "the updates should have moved rows";
  ExpectColumnsReadAlikeWholeRows(*table);
}

// A copy of host-small with the bytes of the first row of tblNormDocuments
// changed by `patch` (given the row's bytes), open for reading.
class PatchedRowTest : public ::testing::Test {
 protected:
  void Patch(const std::function<void(std::string& row)>& patch) {
    file_ = temp_.Copy("host/host-small.mdb").string();
    RowSlot slot;
    PageNumber page = 0;
    {
      auto db = Database::Open(file_);
      ASSERT_TRUE(db.ok());
      auto table = (*db)->OpenTable(kTable);
      ASSERT_TRUE(table.ok());
      columns_ = table->def().columns;
      auto cursor = table->Scan();
      ASSERT_TRUE(cursor.ok() && cursor->NextLocator().value());
      page = cursor->locator().page;
      auto ref = (*db)->pages().ReadPage(page);
      ASSERT_TRUE(ref.ok());
      auto data = DataPage::Parse(*ref, file_, kTable);
      ASSERT_TRUE(data.ok());
      auto found = data->Slot(cursor->locator().row);
      ASSERT_TRUE(found.ok() && !found->overflow);
      slot = *found;
    }
    std::fstream out(file_, std::ios::in | std::ios::out | std::ios::binary);
    const auto at = static_cast<std::streamoff>(std::size_t{page} * kJet4PageSize + slot.start);
    std::string row(slot.end - slot.start, '\0');
    out.seekg(at);
    out.read(row.data(), static_cast<std::streamsize>(row.size()));
    patch(row);
    out.seekp(at);
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
    ASSERT_TRUE(out.good());
  }
  // The row's layout, read from its end: the null mask, the count of
  // variable columns, their offsets (entry i) and the end of their data.
  static std::size_t MaskStart(const std::string& row) {
    const auto columns = static_cast<std::size_t>(Get16(row, 0));
    return row.size() - (columns + 7) / 8;
  }
  static std::size_t VarCount(const std::string& row) { return Get16(row, MaskStart(row) - 2); }
  static std::size_t EntryAt(const std::string& row, std::size_t i) {
    return MaskStart(row) - 2 - 2 * (i + 1);
  }
  static std::uint16_t Get16(const std::string& row, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(row[at]) |
                                      (static_cast<unsigned char>(row[at + 1]) << 8));
  }
  static void Put16(std::string& row, std::size_t at, std::size_t v) {
    row[at] = static_cast<char>(v & 0xFF);
    row[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  void ExpectReadAlike() {
    auto db = Database::Open(file_);
    ASSERT_TRUE(db.ok());
    auto table = (*db)->OpenTable(kTable);
    ASSERT_TRUE(table.ok());
    ExpectColumnsReadAlikeWholeRows(*table);
  }
  // The first row's reads fail, whole or one column alone, alike.
  void ExpectFirstRowFails() {
    auto db = Database::Open(file_);
    ASSERT_TRUE(db.ok());
    auto table = (*db)->OpenTable(kTable);
    ASSERT_TRUE(table.ok());
    const auto whole = ReadColumn(*table, 0, true);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_NE(whole[0].failure.find("step: "), std::string::npos) << whole[0];
    for (std::size_t i = 0; i < table->def().columns.size(); ++i) {
      EXPECT_EQ(ReadColumn(*table, i, false), whole) << table->def().columns[i].name;
      EXPECT_EQ(ReadColumnInOnePass(*table, i), whole) << table->def().columns[i].name;
    }
    EXPECT_EQ(ReadLocators(*table, true), ReadLocators(*table, false));
  }
  static constexpr const char* kTable = "tblNormDocuments";
  testing::TempDir temp_;
  std::string file_;
  std::vector<ColumnDef> columns_;  // the table's, read before the patch
};

TEST_F(PatchedRowTest, DamagedOffsetsFailEveryColumnAsTheWholeRow) {
  SKIP_WITHOUT_SHARED();
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
  };
  const std::vector<Case> cases = {
      {"end of data past the offset table",
       [](std::string& row) { Put16(row, EntryAt(row, VarCount(row)), row.size()); }},
      {"more variable columns than the row has room for",
       [](std::string& row) { Put16(row, MaskStart(row) - 2, row.size()); }},
      {"a held column's start before the row's own bytes",
       [](std::string& row) {
         for (std::size_t i = 0; i < VarCount(row); ++i) {
           Put16(row, EntryAt(row, i), 1);
         }
       }},
      {"fewer bytes than the null mask", [](std::string& row) { Put16(row, 0, 0xFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Patch(c.patch);
    ExpectFirstRowFails();
  }
}

TEST_F(PatchedRowTest, OffsetsOutOfOrderUnderNullColumnsStillRead) {
  SKIP_WITHOUT_SHARED();
  // Only the offsets of the columns a row holds are checked: with its first
  // two variable columns made null, the second's offset may point anywhere,
  // and the row stays sound, its other columns as they were.
  bool patched = false;
  Patch([&](std::string& row) {
    if (VarCount(row) < 3) {
      return;
    }
    for (const ColumnDef& column : columns_) {
      if (!column.fixed_length() && column.var_index < 2) {
        const std::size_t mask_byte = MaskStart(row) + column.number / 8;
        row[mask_byte] = static_cast<char>(row[mask_byte] & ~(1 << (column.number % 8)));
      }
    }
    Put16(row, EntryAt(row, 1), 0xFFFF);
    patched = true;
  });
  ASSERT_TRUE(patched) << "the row should hold three variable columns";
  ExpectReadAlike();
  auto db = Database::Open(file_);
  ASSERT_TRUE(db.ok());
  auto table = (*db)->OpenTable(kTable);
  ASSERT_TRUE(table.ok());
  const auto number = ReadColumn(*table, table->def().FindColumn("Number_RU")->ordinal, false);
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(number[0].value, Value()) << "the column made null";
  const auto size = ReadColumn(*table, table->def().FindColumn("Size")->ordinal, false);
  ASSERT_FALSE(size.empty());
  EXPECT_EQ(size[0].value, Value::Long(0)) << "a column the patch left";
}

}  // namespace
}  // namespace tarnlow::jet
