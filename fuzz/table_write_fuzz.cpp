// libFuzzer target: the write path. The input is a small database (the seeds
// are files made by `mdbtool create` and `mdbtool import`); when it opens for
// writing and its indexes check clean, a fixed sequence of saves goes through
// the table writer into each of its tables: inserts (one refused as a
// duplicate, one of nulls), updates that grow and shrink rows and long values,
// deletes of new and old rows, a batch that commits and one that is
// abandoned, and enough long keys to split index pages. Every save may fail
// with a description; afterwards every row must read and every index must
// still check clean.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "jet/database.h"
#include "jet/index_check.h"
#include "jet/table_writer.h"

namespace {

using tarnlow::jet::ColumnDef;
using tarnlow::jet::ColumnType;
using tarnlow::jet::RowLocator;
using tarnlow::jet::RowValues;
using tarnlow::jet::TableWriter;
using tarnlow::jet::Value;

// Enough tables and rows to reach every kind of save; more only slows a run.
constexpr std::size_t kMaxTables = 3;
constexpr std::size_t kMaxOldRows = 8;
constexpr std::size_t kLongKeyRows = 12;
// Variants from here on fill text and binary to the column's size; those
// below kLongKeyVariant also make long values that need pages of their own.
constexpr int kBigVariant = 100;
constexpr int kLongKeyVariant = 200;

void Checked(const tarnlow::Status& status) {
  if (!status.ok()) {
    tarnlow::fuzz::Expect(!status.failure().description.empty(), "a failure without a description");
  }
}

std::string TextOf(std::size_t chars, int variant) {
  // Latin, Cyrillic, digits and punctuation, so that text keys mix the
  // General sort order's classes.
  static const std::u8string_view kAlphabet = u8"AbвГдЁёжZz09 -_.Юя";
  std::vector<std::string> letters;
  for (std::size_t i = 0; i < kAlphabet.size();) {
    const std::size_t n = (kAlphabet[i] & 0x80) == 0 ? 1 : 2;
    letters.emplace_back(reinterpret_cast<const char*>(kAlphabet.data() + i), n);
    i += n;
  }
  std::string out;
  for (std::size_t i = 0; i < chars; ++i) {
    out += letters[(i * 7 + static_cast<std::size_t>(variant)) % letters.size()];
  }
  return out;
}

tarnlow::jet::Bytes BytesOf(std::size_t n, int variant) {
  tarnlow::jet::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(variant));
  }
  return out;
}

Value ValueFor(const ColumnDef& column, int variant) {
  if (column.auto_number() || column.auto_guid()) {
    return Value::Null();
  }
  const bool big = variant >= kBigVariant;
  const bool big_long_values = big && variant < kLongKeyVariant;
  const auto v = static_cast<std::int64_t>(variant);
  switch (column.type) {
    case ColumnType::kBoolean:
      return Value::Boolean(variant % 2 == 1);
    case ColumnType::kByte:
      return Value::Byte(static_cast<std::uint8_t>(v * 37 % 256));
    case ColumnType::kInteger:
      return Value::Integer(static_cast<std::int16_t>(v * 1009 % 65536 - 32768));
    case ColumnType::kLong:
      return Value::Long(static_cast<std::int32_t>(v * 7919 - 50000));
    case ColumnType::kCurrency:
      return Value::Money(tarnlow::jet::Currency{v * 12345678 - 99});
    case ColumnType::kSingle:
      return Value::Single(static_cast<float>(variant) * 1.5f - 3.0f);
    case ColumnType::kDouble:
      return Value::Double(static_cast<double>(variant) * -2.25e10);
    case ColumnType::kDateTime:
      return Value::Date(tarnlow::jet::DateTime{36526.0 + static_cast<double>(variant) * 17.5});
    case ColumnType::kBinary: {
      const std::size_t room = column.length == 0 ? 1 : column.length;
      return Value::Binary(BytesOf(
          big ? room : std::min<std::size_t>(room, static_cast<std::size_t>(variant % 9) + 1),
          variant));
    }
    case ColumnType::kText: {
      const std::size_t room = column.length / 2 == 0 ? 1 : column.length / 2;
      return Value::String(TextOf(
          big ? room : std::min<std::size_t>(room, static_cast<std::size_t>(variant % 7) + 3),
          variant));
    }
    case ColumnType::kMemo:
      return Value::String(TextOf(big_long_values ? 5000 : variant % 3 == 0 ? 80 : 10, variant));
    case ColumnType::kOle:
      return Value::Binary(BytesOf(big_long_values ? 9000 : variant % 2 == 1 ? 70 : 5, variant));
    case ColumnType::kGuid: {
      tarnlow::jet::Guid g;
      for (std::size_t i = 0; i < g.bytes.size(); ++i) {
        g.bytes[i] = static_cast<std::uint8_t>(i * static_cast<std::size_t>(variant + 1));
      }
      return Value::Uuid(g);
    }
    case ColumnType::kNumeric: {
      tarnlow::jet::Decimal d;
      std::uint64_t limit = 1;
      for (int i = 0; i < std::min<int>(column.precision, 9); ++i) {
        limit *= 10;
      }
      d.negative = variant % 2 == 1;
      d.low = static_cast<std::uint64_t>(v * 4321) % limit;
      d.precision = column.precision;
      d.scale = column.scale;
      return Value::Numeric(d);
    }
    default:
      return Value::Null();
  }
}

RowValues RowFor(const TableWriter& writer, int variant) {
  RowValues row;
  for (const ColumnDef& column : writer.def().columns) {
    row.push_back(ValueFor(column, variant));
  }
  return row;
}

std::optional<RowLocator> Insert(TableWriter& writer, const RowValues& row) {
  auto at = writer.Insert(row);
  if (!at.ok()) {
    Checked(at.status());
    return std::nullopt;
  }
  return *at;
}

void Update(TableWriter& writer, const std::optional<RowLocator>& row, int variant) {
  if (row) {
    Checked(writer.Update(*row, RowFor(writer, variant)));
  }
}

void Delete(TableWriter& writer, const std::optional<RowLocator>& row) {
  if (row) {
    Checked(writer.Delete(*row));
  }
}

std::vector<std::optional<RowLocator>> OldRows(tarnlow::jet::Database& db,
                                               const std::string& name) {
  std::vector<std::optional<RowLocator>> rows(kMaxOldRows);
  auto table = db.OpenTable(name);
  if (!table.ok()) {
    return rows;
  }
  auto scan = table->Scan();
  for (std::size_t i = 0; scan.ok() && i < kMaxOldRows; ++i) {
    auto more = scan->Next();
    if (!more.ok() || !*more) {
      break;
    }
    rows[i] = scan->row().locator();
  }
  return rows;
}

void WriteTable(tarnlow::jet::Database& db, const std::string& name) {
  const std::vector<std::optional<RowLocator>> old = OldRows(db, name);
  auto opened = TableWriter::Open(db, name);
  if (!opened.ok()) {
    Checked(opened.status());
    return;
  }
  TableWriter& writer = **opened;
  std::vector<std::optional<RowLocator>> added;
  for (int variant = 0; variant < 6; ++variant) {
    // The sixth repeats the third: a unique index must refuse it.
    added.push_back(Insert(writer, RowFor(writer, variant == 5 ? 2 : variant)));
  }
  added.push_back(Insert(writer, RowValues(writer.def().columns.size())));
  Update(writer, added[0], kBigVariant);  // grows: the row moves, long values get pages
  Update(writer, added[0], 7);            // shrinks back, long values freed
  Update(writer, added[1], 3);            // takes the keys of another row
  Update(writer, old[0], kBigVariant + 1);
  Update(writer, old[1], 8);
  Delete(writer, added[2]);
  Delete(writer, added[2]);  // no longer there
  Delete(writer, old[2]);

  Checked(writer.BeginBatch());
  (void)Insert(writer, RowFor(writer, 20));
  (void)Insert(writer, RowFor(writer, 21));
  Update(writer, old[3], 22);
  Delete(writer, old[4]);
  Update(writer, added[3], 23);
  if (writer.in_batch()) {
    const tarnlow::Status committed = writer.CommitBatch();
    Checked(committed);
    if (writer.in_batch()) {
      writer.AbandonBatch();  // a batch with a refused save can only be abandoned
    }
  }

  Checked(writer.BeginBatch());
  (void)Insert(writer, RowFor(writer, 30));
  Delete(writer, old[5]);
  writer.AbandonBatch();

  for (std::size_t i = 0; i < kLongKeyRows; ++i) {
    (void)Insert(writer, RowFor(writer, kLongKeyVariant + static_cast<int>(i)));
  }
  Delete(writer, old[6]);
  Update(writer, old[7], 40);
}

// Reads every value of every row of the table; the first failure's
// description, or nothing when all read.
std::string ReadAll(tarnlow::jet::Database& db, const std::string& name) {
  auto table = db.OpenTable(name);
  if (!table.ok()) {
    return table.failure().description;
  }
  auto scan = table->Scan();
  if (!scan.ok()) {
    return scan.failure().description;
  }
  while (true) {
    auto more = scan->Next();
    if (!more.ok()) {
      return more.failure().description;
    }
    if (!*more) {
      return {};
    }
    for (std::size_t i = 0; i < scan->row().column_count(); ++i) {
      auto value = scan->row().Get(i);
      if (!value.ok()) {
        return value.failure().description;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  auto database = tarnlow::fuzz::OpenWritable(bytes);
  if (!database.ok()) {
    return 0;
  }
  tarnlow::jet::Database& db = **database;
  // Only a file that is whole to begin with must be whole afterwards; damage
  // the check already sees is the reader's fuzz target's business.
  auto before = tarnlow::jet::CheckIndexes(db);
  if (!before.ok() || !before->ok()) {
    return 0;
  }
  std::vector<std::string> names = db.TableNames();
  if (names.size() > kMaxTables) {
    names.resize(kMaxTables);
  }
  for (const std::string& name : names) {
    if (!ReadAll(db, name).empty()) {
      return 0;
    }
  }
  for (const std::string& name : names) {
    WriteTable(db, name);
  }
  for (const std::string& name : names) {
    const std::string failure = ReadAll(db, name);
    tarnlow::fuzz::Expect(failure.empty(), "a row does not read after the saves", failure);
  }
  auto after = tarnlow::jet::CheckIndexes(db);
  tarnlow::fuzz::Expect(after.ok(), "the check cannot read the written file",
                        after.ok() ? "" : after.failure().description);
  if (!after->ok()) {
    tarnlow::fuzz::Fail("the indexes do not check clean after the saves",
                        tarnlow::jet::FormatFault(after->faults.front()));
  }
  return 0;
}
