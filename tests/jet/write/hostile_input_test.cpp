// What the fuzzers found the writer taking on trust: a table definition that
// still reads but whose row layout is damaged is refused before anything is
// written, and text that begins with a byte order mark reads back as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "jet/database_creator.h"
#include "jet/format/tdef_format.h"
#include "jet/index_check.h"
#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"

namespace tarnlow::jet {
namespace {

namespace fs = std::filesystem;

// The tests pass these options where they open a TableWriter; the opens that only read back use
// the defaults.
OpenOptions Writable() {
  OpenOptions options;
  options.access = platform::FileAccess::kReadWriteExclusive;
  return options;
}

// A table of two fixed columns and a text one, without indexes, so that its
// column entries follow the definition's header directly.
TableSpec Plain() {
  TableSpec spec;
  spec.name = "T";
  spec.columns = {{"a", ColumnType::kLong}, {"b", ColumnType::kLong}, {"c", ColumnType::kText}};
  spec.columns[2].size = 40;
  return spec;
}

// Overwrites two bytes in place, low byte first, at an absolute file offset: 0x0102 goes out as 02
// 01. Opening with both in and out keeps the rest of the file, and the stream closes on return, so
// the next open sees the change.
void Patch(const fs::path& file, std::uint64_t offset, std::uint16_t value) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  f.write(bytes, 2);
}

TEST(HostileInput, ADamagedRowLayoutIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::size_t field;  // offset within a column entry
    // Gets the value now stored, so a case can shift it instead of replacing it.
    std::function<std::uint16_t(std::uint16_t)> value;
    std::size_t column;  // which entry
  };
  // In the first case a stored offset of 4 becomes 2, which puts the start of b inside the four
  // bytes of a. The test for 0 keeps the subtraction from wrapping round to 65534.
  const Case cases[] = {
      {"a fixed column moved over its neighbour", kColumnFixedOffsetOffset,
       [](std::uint16_t v) { return static_cast<std::uint16_t>(v == 0 ? 0 : v - 2); }, 1},
      {"a column number past the null mask", kColumnNumberOffset,
       [](std::uint16_t) { return std::uint16_t{1799}; }, 0},
      {"two columns with one number", kColumnNumberOffset,
       [](std::uint16_t) { return std::uint16_t{0}; }, 1},
  };
  // Each case builds its own database, so one kind of damage never hides another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path file = dir.path() / "t.mdb";
    ASSERT_TRUE(CreateDatabase(file.string(), {}, {Plain()}).ok());
    PageNumber tdef = 0;
    {
      auto db = Database::Open(file.string());
      ASSERT_TRUE(db.ok());
      auto table = (*db)->OpenTable("T");
      ASSERT_TRUE(table.ok());
      // Index entries would stand between the header and the column entries, and the offset
      // computed below would then miss its field.
      ASSERT_TRUE(table->def().real_indexes.empty());
      tdef = table->def().tdef_page;
    }
    // Start of the definition's page, then its header, then the entries of the columns before this
    // one, then the field. For column 1 that skips one whole entry.
    const std::uint64_t entry = std::uint64_t{tdef} * kJet4PageSize + kTdefRealIndexCountsOffset +
                                c.column * kColumnEntrySize + c.field;
    const std::string original = testing::FileBytes(file.string());
    // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended and spoiling
    // the other half of the value.
    const auto old = static_cast<std::uint16_t>(
        static_cast<unsigned char>(original[entry]) |
        static_cast<unsigned>(static_cast<unsigned char>(original[entry + 1])) << 8);
    Patch(file, entry, c.value(old));
    // Taken after the patch, since the damaged file is what must stay unchanged.
    const std::string damaged = testing::FileBytes(file.string());
    {
      auto db = Database::Open(file.string(), Writable());
      // The database itself still opens; the refusal has to come from opening the writer on the
      // table.
      ASSERT_TRUE(db.ok()) << db.failure().description;
      auto writer = TableWriter::Open(**db, "T");
      ASSERT_FALSE(writer.ok());
      EXPECT_EQ(writer.failure().number, kErrorCorrupt) << writer.failure().description;
      EXPECT_NE(writer.failure().description.find("«T»"), std::string::npos);
    }
    // Compared once the database is closed, so a write made during the close would show up too.
    EXPECT_EQ(testing::FileBytes(file.string()), damaged);
    EXPECT_FALSE(fs::exists(LogPath(file.string())));
  }
}

TEST(HostileInput, TextThatBeginsWithAByteOrderMarkReadsBackAsWritten) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "bom.mdb";
  TableSpec spec;
  spec.name = "T";
  // The two text columns differ in compressed_unicode alone, so each value is stored both ways;
  // both are indexed, which brings their keys into the index check at the end.
  spec.columns = {{"id", ColumnType::kLong},
                  {"packed", ColumnType::kText},
                  {"plain", ColumnType::kText},
                  {"memo", ColumnType::kMemo}};
  spec.columns[1].size = 100;
  spec.columns[2].size = 100;
  spec.columns[2].compressed_unicode = false;
  spec.indexes = {{"packed", {{"packed"}}}, {"plain", {{"plain"}}}};
  ASSERT_TRUE(CreateDatabase(file.string(), {}, {spec}).ok());
  // The literals are split because a hex escape takes in every hex digit that follows: unsplit,
  // the a, b and c would become part of \xBF.
  const std::string values[] = {"\xEF\xBB\xBF",
                                "\xEF\xBB\xBF"
                                "abc",
                                "\xEF\xBB\xBF"
                                "Привет",
                                "\xEF\xBB\xBF\xEF\xBB\xBF"};
  {
    auto db = Database::Open(file.string(), Writable());
    ASSERT_TRUE(db.ok());
    auto writer = TableWriter::Open(**db, "T");
    ASSERT_TRUE(writer.ok());
    int id = 0;
    for (const std::string& v : values) {
      // The id is the value's position in the array, which is how the read-back loop finds the
      // text to expect.
      auto row = (*writer)->MakeRow({{"id", Value::Long(id++)},
                                     {"packed", Value::String(v)},
                                     {"plain", Value::String(v)},
                                     {"memo", Value::String(v)}});
      ASSERT_TRUE(row.ok());
      ASSERT_TRUE((*writer)->Insert(*row).ok());
    }
    // A mark followed by a letter whose low byte is 0 has no form a reader
    // would take back: refused, not stored wrong.
    auto bad = (*writer)->MakeRow(
        {{"id", Value::Long(99)}, {"packed", Value::String("\xEF\xBB\xBF\xD0\x80")}});
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ((*writer)->Insert(*bad).status().number(), kErrorValueRefused);
  }
  auto db = Database::Open(file.string());
  ASSERT_TRUE(db.ok());
  auto table = (*db)->OpenTable("T");
  ASSERT_TRUE(table.ok());
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  std::size_t n = 0;
  while (*cursor->Next()) {
    const std::int32_t id = cursor->row().Get("id")->long_value();
    for (const char* column : {"packed", "plain", "memo"}) {
      EXPECT_EQ(cursor->row().Get(column)->text(), values[static_cast<std::size_t>(id)])
          << column << " of row " << id;
    }
    ++n;
  }
  // The loop compares only the rows it meets, so the count is what reveals a lost row or a refused
  // one that was stored after all.
  EXPECT_EQ(n, std::size(values));
  auto report = CheckIndexes(**db);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->ok()) << report->faults.front().what;
}

}  // namespace
}  // namespace tarnlow::jet
