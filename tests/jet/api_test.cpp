// The reading API over real fixtures: table definitions as a model (columns,
// indexes, usage maps), values by name and ordinal, fetching rows by locator.
#include <gtest/gtest.h>

#include "jet/database.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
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

}  // namespace
}  // namespace tarnlow::jet
