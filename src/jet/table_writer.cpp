/*
 * Inserts, updates and deletes rows of one table, staging the page changes of a save in a write
 * unit so that they commit together. The public saves share one path: take the batch's unit or a
 * fresh local one, run the matching Stage method, then let EndSave commit the local unit or mark
 * the batch spoiled. A Stage method runs the checks that apply before it stages page changes, then
 * brings the row, its long values, the usage maps, the indexes and any cascades into step. The row
 * and auto-number counters kept in the definition must be loaded from the unit before a stage
 * writes them back. Old values come from the file rather than the unit, so a row can be changed
 * only once within a batch.
 */
#include "jet/table_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "jet/format/byte_reader.h"
#include "jet/format/byte_writer.h"
#include "jet/format/data_page.h"
#include "jet/format/long_value.h"
#include "jet/format/properties.h"
#include "jet/format/row_codec.h"
#include "jet/format/tdef_format.h"
#include "jet/format/text_codec.h"
#include "jet/format/usage_map.h"
#include "jet/index/index_tree.h"
#include "jet/write/index_maintenance.h"
#include "jet/write/index_store.h"
#include "jet/write/page_edit.h"

namespace tarnlow::jet {
namespace {

// TDEF counters that every save keeps current (table_def.h).

constexpr std::size_t kMaxInlineLongValue = 64;            // longer values leave the row
// Also the size of a full piece in a chain, where the pointer to the next piece takes its share of
// these bytes.
constexpr std::size_t kMaxLongValueRow = 4076;             // one LVAL row at most
constexpr std::size_t kOverflowPointerSize = 4;            // row byte, 3-byte page
// FinishRow pads shorter rows up to this. A table with a single yes/no column has a 2-byte column
// count and a 1-byte mask, 3 bytes in all, and gets one byte of padding; without it StageUpdate
// could not later overwrite the row with a 4-byte pointer.
constexpr std::size_t kMinRowSize = kOverflowPointerSize;  // room for a later pointer
constexpr std::uint32_t kMaxLongValueLength = kLongValueLengthMask;
constexpr std::uint16_t kMaxTextChars = 255;

Failure TextRefused(const ColumnDef& column, const std::string& table) {
  return Failure{kErrorValueRefused,
                 "Значение поля «" + column.name + "» таблицы «" + table +
                     "» начинается со знака U+FEFF и содержит знаки, с которыми такой текст "
                     "нельзя сохранить"};
}

// The bytes a row stores for the text `value` in `column`; nullopt when it
// cannot be stored. Text read as stored is written from those bytes, as
// EncodeJetText would write its UTF-8: kept as it was read (plain, or
// compressed as the column compresses it), it is the value's own bytes;
// otherwise the bytes are made in `made`.
std::optional<std::span<const std::byte>> TextBytes(const Value& value, const ColumnDef& column,
                                                    std::vector<std::byte>& made) {
  const Text& text = value.text_value();
  // The stored compressed bytes are reused only when the column itself compresses; for a column
  // that does not, the value goes on to the other forms. The span returned here points into the
  // value, so the value must outlive its use, and `made` stays empty, which EncodeRow takes as the
  // sign that it has to copy.
  if (const std::vector<std::byte>* compressed = text.compressed();
      compressed != nullptr && column.compressed_unicode() &&
      KeepsCompressedForm(*compressed, text.Utf16Units())) {
    return std::span<const std::byte>(*compressed);
  }
  if (const std::vector<std::byte>* ucs2 = text.ucs2()) {
    std::size_t size = 0;
    switch (ChooseTextForm(*ucs2, column.compressed_unicode(), size)) {
      case TextForm::kPlain:
        return std::span<const std::byte>(*ucs2);
      case TextForm::kCompressed:
        // ChooseTextForm has set `size` to the compressed length, so the buffer is sized before
        // CompressUcs2 fills it. From here on the span points into `made`, and the caller must
        // keep that vector alive as long as the span.
        made.resize(size);
        CompressUcs2(*ucs2, made);
        return std::span<const std::byte>(made);
      default:
        return std::nullopt;
    }
  }
  std::optional<std::vector<std::byte>> encoded =
      EncodeJetText(text.utf8(), column.compressed_unicode());
  if (!encoded) {
    return std::nullopt;
  }
  made = std::move(*encoded);
  return std::span<const std::byte>(made);
}

// A 128-bit decimal magnitude in four 32-bit limbs, most significant first.
struct Magnitude {
  std::array<std::uint32_t, 4> limbs{};
  static Magnitude Of(const Decimal& d) {
    // Splits the two 64-bit halves so that limbs[0] holds the top 32 bits and limbs[3] the lowest.
    // With this order the array's own lexicographic comparison is also the numeric one, which the
    // precision check in Normalize relies on.
    return Magnitude{{static_cast<std::uint32_t>(d.high >> 32), static_cast<std::uint32_t>(d.high),
                      static_cast<std::uint32_t>(d.low >> 32), static_cast<std::uint32_t>(d.low)}};
  }
  std::uint64_t High() const { return std::uint64_t{limbs[0]} << 32 | limbs[1]; }
  std::uint64_t Low() const { return std::uint64_t{limbs[2]} << 32 | limbs[3]; }
  // False (and the value unusable) on overflow.
  bool TimesTen() {
    // Long multiplication from the least significant limb up, each product held in 64 bits so that
    // the carry survives. With limbs[3] = 0x20000000 the product is 0x140000000: the limb becomes
    // 0x40000000 and 1 is carried into limbs[2]. A carry left after limbs[0] means the result
    // needs more than 128 bits.
    std::uint64_t carry = 0;
    for (std::size_t i = limbs.size(); i-- > 0;) {
      const std::uint64_t v = std::uint64_t{limbs[i]} * 10 + carry;
      limbs[i] = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    return carry == 0;
  }
};

}  // namespace

// ---------------------------------------------------------------- opening

Result<std::unique_ptr<TableWriter>> TableWriter::Open(Database& database, std::string_view table) {
  if (!database.pages().writable()) {
    return Failure{kErrorNotWritable,
                   "База данных «" + database.path() + "» открыта только для чтения"};
  }
  const CatalogEntry* entry = database.FindTable(table);
  if (entry == nullptr) {
    return Failure{kErrorTableNotFound, "В базе данных «" + database.path() + "» нет таблицы «" +
                                            std::string(table) + "»"};
  }
  // The definition as the database reads it, with the columns' properties:
  // whether a column is required lives there, not in the definition's pages.
  JET_ASSIGN_OR_RETURN(Table opened, database.OpenTable(*entry));
  // The other overload takes the definition by value, so the writer owns its copy and does not
  // depend on `opened`, which ends with this function.
  return Open(database, opened.def());
}

namespace {

// The layout a row is written in, checked before anything is: a damaged
// definition that still reads (columns over one another, a column number
// past the row's null mask) would have every new row written wrong, or past
// its buffers.
Status CheckRowLayout(const TableDef& def, const std::string& file) {
  const Where where{file, def.name, static_cast<std::int64_t>(def.tdef_page)};
  std::vector<std::pair<std::size_t, const ColumnDef*>> fixed;
  // Indexed by column number, which is also the column's bit in the null mask; `slots` below does
  // the same for places in the variable part. A repeated number or slot would make two columns
  // write the same bit or the same bytes.
  std::vector<bool> numbers(def.max_column_count, false);
  std::vector<bool> slots;
  for (const ColumnDef& column : def.columns) {
    // The range test must stand first: it keeps the lookup in `numbers` within the vector when a
    // damaged definition gives a number past the mask.
    if (column.number >= def.max_column_count || numbers[column.number]) {
      return Corrupt(where, "номер поля «" + column.name + "» (" + std::to_string(column.number) +
                                ") вне записи таблицы или занят другим полем");
    }
    numbers[column.number] = true;
    // A yes/no column has no bytes in the row, its value being its mask bit, so its offset and
    // variable slot are not looked at.
    if (column.type == ColumnType::kBoolean) {
      continue;
    }
    if (column.fixed_length()) {
      fixed.emplace_back(column.fixed_offset, &column);
    } else {
      if (column.var_index >= def.max_column_count) {
        return Corrupt(where, "поле «" + column.name + "» ссылается на место переменной части " +
                                  std::to_string(column.var_index) + " вне записи");
      }
      // The vector grows to the highest slot seen so far, so columns may come in any slot order.
      // The bound checked just above keeps a damaged index from growing it past the column count.
      if (slots.size() <= column.var_index) {
        slots.resize(column.var_index + 1u, false);
      }
      if (slots[column.var_index]) {
        return Corrupt(
            where, "поле «" + column.name + "» занимает место переменной части " + "другого поля");
      }
      slots[column.var_index] = true;
    }
  }
  std::sort(fixed.begin(), fixed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // After sorting by offset, comparing neighbours is enough: if two columns overlap, some adjacent
  // pair does too. A 4-byte column at offset 0 may be followed by one at offset 4 (0 + 4 > 4 is
  // false), but not by one at offset 2 (0 + 4 > 2).
  for (std::size_t i = 1; i < fixed.size(); ++i) {
    const ColumnDef& before = *fixed[i - 1].second;
    if (before.fixed_offset + FixedSizeOf(before) > fixed[i].first) {
      return Corrupt(where, "поля «" + before.name + "» и «" + fixed[i].second->name +
                                "» лежат в записи одно на другом");
    }
  }
  return Status::Ok();
}

}  // namespace

// Builds a writer straight from a definition. It repeats the writable check because callers can
// come here without going through the overload that takes a name. A feature that cannot be kept up
// does not fail the opening: the reason is stored, the writer is returned, and the saves are
// refused later.
Result<std::unique_ptr<TableWriter>> TableWriter::Open(Database& database, TableDef def) {
  if (!database.pages().writable()) {
    return Failure{kErrorNotWritable,
                   "База данных «" + database.path() + "» открыта только для чтения"};
  }
  JET_RETURN_IF_ERROR(CheckRowLayout(def, database.path()));
  std::unique_ptr<TableWriter> writer(new TableWriter(database, std::move(def)));
  for (const ColumnDef& column : writer->def_.columns) {
    // Properties that cannot be read leave the table unwritable: a required
    // column must never take a null because its flag was lost.
    JET_ASSIGN_OR_RETURN(const bool required, ColumnRequired(writer->def_, column));
    if (required) {
      writer->required_.insert(column.number);
    }
  }
  // A primary key, or an index that disallows nulls, refuses them too.
  writer->keyed_.assign(writer->def_.columns.size(), false);
  // The two sets are keyed differently: `required_` by column number, `keyed_` by the column's
  // place in the definition, as row values are. `keyed_` makes ReadValues fetch a column even when
  // its value is being replaced, since the old key is needed to find the old index entry.
  for (const RealIndexDef& real : writer->def_.real_indexes) {
    for (const IndexColumn& column : real.columns) {
      if (real.required()) {
        writer->required_.insert(column.column_number);
      }
      if (const ColumnDef* keyed = writer->def_.FindColumnByNumber(column.column_number)) {
        writer->keyed_[keyed->ordinal] = true;
      }
    }
  }
  JET_ASSIGN_OR_RETURN(IndexMaintainer indexes,
                       IndexMaintainer::ForTable(writer->def_, database.header().sort_order));
  // The first reason found is the one kept: indexes, then relationships, then the table's rules.
  // An empty string means the table can be written, so a later step sets it only while it is still
  // empty.
  writer->read_only_reason_ = indexes.unsupported_reason();
  writer->indexes_ = std::make_unique<IndexMaintainer>(std::move(indexes));
  // The relationship object keeps a reference to the writer, so the writer must stay at one
  // address. It is already on the heap here, and returning the unique_ptr moves only the pointer.
  JET_ASSIGN_OR_RETURN(writer->integrity_, ReferentialIntegrity::ForTable(database, *writer));
  if (writer->integrity_ != nullptr && writer->read_only_reason_.empty()) {
    writer->read_only_reason_ = writer->integrity_->unsupported_reason();
  }
  // When there are no rules, `rules_` stays null, and the stages test that pointer before asking
  // for defaults or checks.
  if (TableRules rules = TableRules::ForTable(writer->def_); !rules.empty()) {
    if (writer->read_only_reason_.empty()) {
      writer->read_only_reason_ = rules.unsupported_reason();
    }
    writer->rules_ = std::make_unique<const TableRules>(std::move(rules));
  }
  return writer;
}

Failure TableWriter::Refuse(std::int32_t number, std::string_view column,
                            std::string_view why) const {
  std::string text = "Значение поля «" + std::string(column) + "» таблицы «" + def_.name +
                     "» отклонено: " + std::string(why);
  return Failure{number, text};
}

// Lays named values out in the definition's column order. Columns not named keep a
// default-constructed Value, one unknown name fails the whole call, and when a name is given twice
// the later value replaces the earlier.
Result<RowValues> TableWriter::MakeRow(
    const std::vector<std::pair<std::string, Value>>& named) const {
  RowValues row(def_.columns.size());
  for (const auto& [name, value] : named) {
    const ColumnDef* column = def_.FindColumn(name);
    if (column == nullptr) {
      return Failure{kErrorColumnNotFound, "В таблице «" + def_.name + "» нет поля «" + name + "»"};
    }
    row[column->ordinal] = value;
  }
  return row;
}

// A row for the caller to start filling in: one Value per column, overlaid with the rules'
// defaults where the table has rules. The loop stops at the shorter of the two rows, so a defaults
// row of another length cannot write past the end.
Result<RowValues> TableWriter::NewRowValues() const {
  RowValues row(def_.columns.size());
  if (rules_ != nullptr) {
    JET_ASSIGN_OR_RETURN(RowValues defaults, rules_->DefaultRow());
    for (std::size_t i = 0; i < defaults.size() && i < row.size(); ++i) {
      row[i] = std::move(defaults[i]);
    }
  }
  return row;
}

// ---------------------------------------------------------------- checks

namespace {

// Text and binary values go into their columns as given: they are checked
// (CheckAsGiven), not copied.
bool StoredAsGiven(const ColumnDef& column, const Value& value) {
  switch (column.type) {
    case ColumnType::kText:
    case ColumnType::kMemo:
      return value.kind() == ValueKind::kText;
    case ColumnType::kBinary:
    case ColumnType::kOle:
      return value.kind() == ValueKind::kBinary;
    default:
      return false;
  }
}

// A number, date or GUID of the very kind its column stores: Normalize would
// hand it back unchanged, so it is neither checked nor copied again.
bool OfStoredKind(const ColumnDef& column, const Value& value) {
  switch (column.type) {
    case ColumnType::kBoolean:
      return value.kind() == ValueKind::kBoolean;
    case ColumnType::kByte:
      return value.kind() == ValueKind::kByte;
    case ColumnType::kInteger:
      return value.kind() == ValueKind::kInteger;
    case ColumnType::kLong:
      return value.kind() == ValueKind::kLong;
    case ColumnType::kCurrency:
      return value.kind() == ValueKind::kCurrency;
    case ColumnType::kSingle:
      return value.kind() == ValueKind::kSingle;
    case ColumnType::kDouble:
      return value.kind() == ValueKind::kDouble;
    case ColumnType::kDateTime:
      return value.kind() == ValueKind::kDateTime;
    case ColumnType::kGuid:
      return value.kind() == ValueKind::kGuid;
    // Numeric columns fall here on purpose: a decimal of the right kind may still need its scale
    // changed or its digits checked, so it has to pass through Normalize.
    default:
      return false;
  }
}

// Why a value that StoredAsGiven admits is too long for the column, if it is.
Status CheckAsGiven(const ColumnDef& column, const Value& value) {
  const auto refuse = [](std::string why) { return Failure{kErrorValueRefused, std::move(why)}; };
  switch (column.type) {
    // A UTF-8 byte gives at most one UTF-16 unit: text no longer in bytes
    // than the limit in units needs no count. Text kept as read is counted
    // without its UTF-8.
    case ColumnType::kText: {
      // The declared length is in bytes and a UTF-16 unit takes two, so a length of 100 admits 50
      // units; whatever the length, no more than 255 are admitted.
      const std::size_t limit = std::min<std::size_t>(column.length / 2, kMaxTextChars);
      const Text& text = value.text_value();
      // `units` is exact only when it was counted; otherwise the UTF-8 byte count stands in as an
      // upper bound. With a limit of 50, a 40-byte text passes uncounted, while a 60-byte Cyrillic
      // text is counted, comes to 30 units and passes as well.
      const std::size_t units = !text.read_as_stored() && text.utf8().size() <= limit
                                    ? text.utf8().size()
                                    : text.Utf16Units();
      if (units > limit) {
        return refuse("текст длиной " + std::to_string(units) + " знаков длиннее поля (не более " +
                      std::to_string(limit) + ")");
      }
      break;
    }
    case ColumnType::kMemo:
      // Same shortcut as for short text: the UTF-8 size, doubled, is an upper bound on the UCS-2
      // size, so the units are counted only when that bound exceeds the limit or the text is still
      // in its stored form.
      if ((value.text_value().read_as_stored() || value.text().size() * 2 > kMaxLongValueLength) &&
          value.text_value().Utf16Units() * 2 > kMaxLongValueLength) {
        return refuse("текст длиннее, чем вмещает поле MEMO");
      }
      break;
    case ColumnType::kBinary:
      if (value.binary().size() > column.length) {
        return refuse("двоичное значение длиной " + std::to_string(value.binary().size()) +
                      " байт длиннее поля (" + std::to_string(column.length) + ")");
      }
      break;
    case ColumnType::kOle:
      if (value.binary().size() > kMaxLongValueLength) {
        return refuse("двоичное значение длиннее, чем вмещает поле OLE");
      }
      break;
    default:
      break;
  }
  return Status::Ok();
}

// The value as the column stores it, or why the column cannot take it.
Result<Value> Normalize(const ColumnDef& column, const Value& value) {
  // The reason is returned without table or column; CheckValues wraps it through Refuse, which
  // adds both.
  const auto refuse = [](std::string why) { return Failure{kErrorValueRefused, std::move(why)}; };
  std::int64_t n = 0;
  const bool integral = value.AsInt64(n);
  const auto in_range = [&](std::int64_t lo, std::int64_t hi) { return n >= lo && n <= hi; };
  switch (column.type) {
    case ColumnType::kBoolean:
      if (integral) {
        return Value::Boolean(n != 0);
      }
      break;
    case ColumnType::kByte:
      if (integral) {
        if (!in_range(0, 255)) {
          return refuse("число " + std::to_string(n) + " вне диапазона байта (0..255)");
        }
        return Value::Byte(static_cast<std::uint8_t>(n));
      }
      break;
    case ColumnType::kInteger:
      if (integral) {
        if (!in_range(std::numeric_limits<std::int16_t>::min(),
                      std::numeric_limits<std::int16_t>::max())) {
          return refuse("число " + std::to_string(n) + " вне диапазона целого (-32768..32767)");
        }
        return Value::Integer(static_cast<std::int16_t>(n));
      }
      break;
    case ColumnType::kLong:
      if (integral) {
        return Value::Long(static_cast<std::int32_t>(n));  // every integer kind fits
      }
      break;
    case ColumnType::kCurrency:
      if (value.kind() == ValueKind::kCurrency) {
        return value;
      }
      if (integral) {
        // Currency counts ten-thousandths, so the integer 5 becomes 50000 units.
        return Value::Money(Currency{n * 10000});
      }
      break;
    case ColumnType::kSingle:
      if (value.kind() == ValueKind::kSingle) {
        return value;
      }
      if (value.kind() == ValueKind::kDouble) {
        const double d = value.double_value();
        // Converting a finite double beyond float's range is undefined in C++, so 1e39 is refused
        // before the cast. Infinities and NaN have float counterparts and go through; a value
        // within range may lose digits.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
          return refuse("число вне диапазона одинарной точности");
        }
        return Value::Single(static_cast<float>(d));
      }
      if (integral) {
        return Value::Single(static_cast<float>(n));
      }
      break;
    case ColumnType::kDouble:
      if (value.kind() == ValueKind::kDouble) {
        return value;
      }
      if (value.kind() == ValueKind::kSingle) {
        return Value::Double(value.single());
      }
      if (integral) {
        return Value::Double(static_cast<double>(n));
      }
      break;
    case ColumnType::kDateTime:
      if (value.kind() == ValueKind::kDateTime) {
        return value;
      }
      if (value.kind() == ValueKind::kDouble) {
        // A plain double is taken as the day count that a date column stores.
        return Value::Date(DateTime{value.double_value()});
      }
      break;
    case ColumnType::kText:
    case ColumnType::kMemo:
    case ColumnType::kBinary:
    case ColumnType::kOle:
      if (StoredAsGiven(column, value)) {
        JET_RETURN_IF_ERROR(CheckAsGiven(column, value));
        return value;
      }
      break;
    case ColumnType::kGuid:
      if (value.kind() == ValueKind::kGuid) {
        return value;
      }
      break;
    case ColumnType::kNumeric:
      if (value.kind() == ValueKind::kDecimal) {
        Decimal d = value.decimal();
        // Extra decimal places are refused rather than rounded, even when they are zeros: 1.50
        // with scale 2 does not go into a column of scale 1.
        if (d.scale > column.scale) {
          return refuse("у числа больше знаков после запятой (" + std::to_string(d.scale) +
                        "), чем у поля (" + std::to_string(column.scale) + ")");
        }
        // Rescale the 128-bit magnitude to the column's scale.
        Magnitude m = Magnitude::Of(d);
        // Each step adds one decimal place. 12.5 is magnitude 125 with scale 1; for a column of
        // scale 4 it is multiplied three times, giving 125000. Running out of 128 bits means the
        // value cannot be expressed at the column's scale.
        for (std::uint8_t s = d.scale; s < column.scale; ++s) {
          if (!m.TimesTen()) {
            return refuse("число не помещается в поле");
          }
        }
        d.high = m.High();
        d.low = m.Low();
        d.scale = column.scale;
        d.precision = column.precision;
        // The digits must fit the column's precision.
        Magnitude limit;
        // Builds 10 to the power of the precision, the first magnitude with too many digits. For
        // precision 5 it is 100000, so 99999 passes and the 125000 above is refused. If that power
        // needs more than 128 bits, no magnitude held here can reach it, and the test is skipped,
        // as it is for a precision of 0.
        limit.limbs[3] = 1;
        bool limit_fits = true;
        for (std::uint8_t p = 0; p < column.precision && limit_fits; ++p) {
          limit_fits = limit.TimesTen();
        }
        if (column.precision > 0 && limit_fits && !(m.limbs < limit.limbs)) {
          return refuse("в числе больше цифр, чем точность поля (" +
                        std::to_string(column.precision) + ")");
        }
        return Value::Numeric(d);
      }
      if (integral) {
        Decimal d;
        d.negative = n < 0;
        // Takes the absolute value without overflowing on the smallest 64-bit integer, whose
        // negation does not fit. For n = -5 it computes -(-4) = 4 and then 4 + 1 = 5; the final 1
        // is added in unsigned arithmetic.
        d.low = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
        // Calls itself once: the value is now a decimal and takes the branch above, so integers
        // get the same rescaling and precision check.
        return Normalize(column, Value::Numeric(d));
      }
      break;
    default:
      return refuse("тип поля не поддерживается для записи");
  }
  return refuse("значение не того типа");
}

}  // namespace

// Decides whether a row may be saved without changing it. The result of Normalize is thrown away
// here, and EncodeRow converts again, which is why EncodeRow may assume that text and binary
// lengths have been checked.
Status TableWriter::CheckValues(const RowValues& values, bool insert, const RowValues* old) const {
  if (values.size() != def_.columns.size()) {
    return Failure{kErrorInvalidArgument, "Для таблицы «" + def_.name + "» передано " +
                                              std::to_string(values.size()) + " значений вместо " +
                                              std::to_string(def_.columns.size())};
  }
  for (const ColumnDef& column : def_.columns) {
    const Value& value = values[column.ordinal];
    if (column.auto_number() || column.auto_guid()) {
      // On an update the old number or GUID may be passed back unchanged, so a caller can return a
      // whole row it has read. On an insert such a column must be null, because StageInsert fills
      // it after this check.
      const bool unchanged = !insert && old != nullptr && (*old)[column.ordinal] == value;
      if (!value.is_null() && !unchanged) {
        return Refuse(kErrorValueRefused, column.name, "поле заполняется автоматически");
      }
      continue;
    }
    if (value.is_null()) {
      // A null yes/no value is stored just like false, with its mask bit clear, so requiring one
      // would have no meaning in the row.
      if (required_.count(column.number) != 0 && column.type != ColumnType::kBoolean) {
        return Failure{kErrorRequired, "Поле «" + column.name + "» таблицы «" + def_.name +
                                           "» не может быть пустым"};
      }
      continue;
    }
    if (OfStoredKind(column, value)) {
      continue;
    }
    const Status admitted = StoredAsGiven(column, value) ? CheckAsGiven(column, value)
                                                         : Normalize(column, value).status();
    if (!admitted.ok()) {
      return Refuse(kErrorValueRefused, column.name, admitted.failure().description);
    }
  }
  // After the value checks, so that a refused value is named as such.
  if (!read_only_reason_.empty()) {
    return Failure{kErrorUnsupportedFeature,
                   "Таблица «" + def_.name + "» доступна только для чтения: " + read_only_reason_};
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- long values

Result<PageNumber> TableWriter::LongValuePage(WriteUnit& unit, const ColumnDef& column,
                                              std::size_t size) {
  // Finds room of `size` bytes for one long-value row and returns the page; the caller adds the
  // row. A column without usage maps has nowhere to look for free space, so each call for it
  // allocates a page.
  const ColumnUsageMaps* maps = nullptr;
  for (const ColumnUsageMaps& m : def_.column_usage_maps) {
    if (m.column_number == column.number) {
      maps = &m;
    }
  }
  const auto usable = [&](PageNumber page) -> Result<bool> {
    JET_ASSIGN_OR_RETURN(const auto bytes, unit.Read(page, def_.name));
    // Long-value pages are data pages whose owner field holds a marker instead of a table's
    // definition page. Checking both keeps a wrong bit in the map from sending a value onto a page
    // of table rows.
    const bool lval = bytes[kPageTypeOffset] == std::byte{kPageTypeData} &&
                      std::equal(kLongValueOwner.begin(), kLongValueOwner.end(),
                                 bytes.begin() + kDataPageOwnerOffset, [](char c, std::byte b) {
                                   return static_cast<std::byte>(c) == b;
                                 });
    return lval && RowFits(bytes, size);
  };
  if (maps != nullptr) {
    JET_ASSIGN_OR_RETURN(const auto last_free, LastMapPage(unit, maps->free_pages, def_.name));
    if (last_free && *last_free < unit.page_count()) {
      JET_ASSIGN_OR_RETURN(const bool ok, usable(*last_free));
      if (ok) {
        return *last_free;
      }
      // The page leaves the free map even if it was merely too small for this value. One candidate
      // is tried per call, so the search stays short, and the next call looks at the page before
      // it in the map.
      JET_RETURN_IF_ERROR(MapSet(unit, maps->free_pages, *last_free, false, def_.name));
    }
  }
  JET_ASSIGN_OR_RETURN(const PageNumber page, unit.Allocate());
  JET_ASSIGN_OR_RETURN(const auto bytes, unit.Modify(page, def_.name));
  // The fresh page must be formatted before a row is added: that gives it the long-value owner
  // that `usable` looks for when the page is offered again.
  FormatDataPage(bytes, OwnerOfLongValues());
  if (maps != nullptr) {
    JET_RETURN_IF_ERROR(MapSet(unit, maps->used_pages, page, true, def_.name));
    JET_RETURN_IF_ERROR(MapSet(unit, maps->free_pages, page, true, def_.name));
  }
  return page;
}

// Returns the field that goes into the row, a header either followed by the data or pointing to
// it. There are three forms: inline, one row on a long-value page, or a chain of rows. The last
// two stage pages in the unit, so if the save fails after this call, the unit must not be
// committed.
Result<std::vector<std::byte>> TableWriter::WriteLongValue(WriteUnit& unit, const ColumnDef& column,
                                                           std::span<const std::byte> data,
                                                           std::size_t room_in_row) {
  std::vector<std::byte> field(kLongValueHeaderSize);
  ByteWriter header(field, Where{unit.pages().path(), def_.name});
  const auto length = static_cast<std::uint32_t>(data.size());
  // Both limits count: a 60-byte value is short enough to stay, but still leaves the row when
  // header and data together exceed the room left there.
  if (data.size() <= kMaxInlineLongValue && kLongValueHeaderSize + data.size() <= room_in_row) {
    header.U32(kLongValueLengthOffset, length | kLongValueInline);
    JET_RETURN_IF_ERROR(header.status());
    field.insert(field.end(), data.begin(), data.end());
    return field;
  }
  if (data.size() <= kMaxLongValueRow) {
    JET_ASSIGN_OR_RETURN(const PageNumber page, LongValuePage(unit, column, data.size()));
    JET_ASSIGN_OR_RETURN(const auto bytes, unit.Modify(page, def_.name));
    const Where where{unit.pages().path(), def_.name, page};
    JET_ASSIGN_OR_RETURN(const std::uint16_t slot, AddRow(bytes, data, 0, where));
    // The storage form shares a 32-bit word with the length, using bits above the length mask.
    // CheckAsGiven has already held the value within that mask, so the two cannot mix.
    header.U32(kLongValueLengthOffset, length | kLongValueSinglePage);
    header.U32(kLongValuePointerOffset, RowLocator{page, slot}.Packed());
    JET_RETURN_IF_ERROR(header.status());
    return field;
  }
  // A chain, written from its last piece back so that each piece knows the next.
  constexpr std::size_t kPiece = kMaxLongValueRow - kLongValueChainPointerSize;
  std::vector<std::size_t> starts;
  // With a 4-byte pointer a piece carries 4072 bytes of data, so a value of 10000 bytes starts
  // pieces at 0, 4072 and 8144, and the last one carries 1856.
  for (std::size_t at = 0; at < data.size(); at += kPiece) {
    starts.push_back(at);
  }
  // Zero ends the chain. The piece holding the end of the value is written first and gets it; page
  // 0 is the file's header page, so 0 cannot be the address of a real piece.
  std::uint32_t next = 0;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    const auto piece = data.subspan(*it, std::min(kPiece, data.size() - *it));
    std::vector<std::byte> row(kLongValueChainPointerSize + piece.size());
    ByteWriter w(row, Where{unit.pages().path(), def_.name});
    w.U32(0, next);
    w.Bytes(kLongValueChainPointerSize, piece);
    JET_RETURN_IF_ERROR(w.status());
    JET_ASSIGN_OR_RETURN(const PageNumber page, LongValuePage(unit, column, row.size()));
    JET_ASSIGN_OR_RETURN(const auto bytes, unit.Modify(page, def_.name));
    const Where where{unit.pages().path(), def_.name, page};
    JET_ASSIGN_OR_RETURN(const std::uint16_t slot, AddRow(bytes, row, 0, where));
    next = RowLocator{page, slot}.Packed();
  }
  // A length with neither flag set marks a chain. After the loop `next` is the address of the
  // piece that begins the value, since that piece was written last.
  header.U32(kLongValueLengthOffset, length);
  header.U32(kLongValuePointerOffset, next);
  JET_RETURN_IF_ERROR(header.status());
  return field;
}

// Releases the long values that a stored row points to. It needs the row's old bytes, so it must
// run before they are overwritten, and on the bytes where the data lies, not on a moved row's
// header, which holds a mere pointer. Inline values go away with the row itself.
Status TableWriter::FreeLongValues(WriteUnit& unit, std::span<const std::byte> row_bytes) {
  JET_ASSIGN_OR_RETURN(const std::vector<RowLocator> rows, LongValueRows(unit, def_, row_bytes));
  std::vector<PageNumber> touched;
  touched.reserve(rows.size());
  for (const RowLocator at : rows) {
    JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(at.page, def_.name));
    JET_RETURN_IF_ERROR(SetSlotFlags(page, at.row, kRowFlagDeleted,
                                     Where{unit.pages().path(), def_.name, at.page}));
    touched.push_back(at.page);
  }
  // Several pieces may lie on one page; without duplicates a page is examined, and freed, once.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  // An LVAL page whose rows are all gone goes back to the free pages.
  for (const PageNumber number : touched) {
    JET_ASSIGN_OR_RETURN(const bool empty, HoldsNoRows(unit, number, kRowFlagDeleted, def_.name));
    if (!empty) {
      continue;
    }
    // The page is taken out of the maps of every column, because at this point it is not known
    // which column's value had been put on it. This happens before the page is freed, so no map
    // goes on naming a page that may be given to another owner.
    for (const ColumnUsageMaps& maps : def_.column_usage_maps) {
      JET_RETURN_IF_ERROR(MapSet(unit, maps.used_pages, number, false, def_.name));
      JET_RETURN_IF_ERROR(MapSet(unit, maps.free_pages, number, false, def_.name));
    }
    JET_RETURN_IF_ERROR(unit.Free(number));
  }
  return Status::Ok();
}

// Unlike long-value pages, a table page is asked about with both flags. The deleted flag alone
// marks the live bytes of a moved row, and the overflow flag alone marks the header pointing to
// them; only a row with both is gone. Callers must set the flags before calling.
Status TableWriter::ReleasePageIfEmpty(WriteUnit& unit, PageNumber page) {
  JET_ASSIGN_OR_RETURN(const bool empty,
                       HoldsNoRows(unit, page, kRowFlagDeleted | kRowFlagOverflow, def_.name));
  if (!empty) {
    return Status::Ok();
  }
  JET_RETURN_IF_ERROR(MapSet(unit, def_.used_pages, page, false, def_.name));
  JET_RETURN_IF_ERROR(MapSet(unit, def_.free_pages, page, false, def_.name));
  return unit.Free(page);
}

// ---------------------------------------------------------------- rows

Result<TableWriter::EncodedRow> TableWriter::EncodeRow(WriteUnit& unit, const RowValues& values) {
  const std::size_t column_count = def_.max_column_count;
  // One bit per column number, rounded up to whole bytes: 9 columns need 2 bytes. A set bit means
  // a value is present or, for a yes/no column, that it is true.
  const std::size_t mask_size = (column_count + 7) / 8;
  std::vector<std::byte> mask(mask_size);
  const auto set_bit = [&mask](std::size_t bit) {
    mask[bit / 8] |= static_cast<std::byte>(1u << (bit % 8));
  };
  std::size_t fixed_end = 0;
  // The larger of the definition's count and the highest slot in use, so that each variable column
  // has its entry in `var_data` even when the definition's count is too low.
  std::size_t var_slots = def_.variable_column_count;
  for (const ColumnDef& column : def_.columns) {
    if (column.type == ColumnType::kBoolean) {
      continue;
    }
    if (column.fixed_length()) {
      // Null columns count here as well: the fixed part keeps the same layout in each row, and a
      // null column's bytes stay zero with its mask bit clear.
      fixed_end = std::max<std::size_t>(fixed_end, column.fixed_offset + FixedSizeOf(column));
    } else {
      var_slots = std::max<std::size_t>(var_slots, column.var_index + 1u);
    }
  }
  std::vector<std::byte> row(kRowColumnCountSize + fixed_end);
  const Where where{unit.pages().path(), def_.name};
  {
    ByteWriter w(row, where);
    w.U16(0, static_cast<std::uint16_t>(column_count));
    JET_RETURN_IF_ERROR(w.status());
  }
  // Fixed columns, and the bytes of the variable ones by slot.
  std::vector<std::vector<std::byte>> var_data(var_slots);
  for (const ColumnDef& column : def_.columns) {
    const Value& raw = values[column.ordinal];
    if (raw.is_null()) {
      continue;
    }
    // CheckValues has admitted the row: text and binary values are as given.
    Value converted;
    const bool as_given = StoredAsGiven(column, raw) || OfStoredKind(column, raw);
    if (!as_given) {
      JET_ASSIGN_OR_RETURN(converted, Normalize(column, raw));
    }
    const Value& value = as_given ? raw : converted;
    if (column.type == ColumnType::kBoolean) {
      if (value.boolean()) {
        set_bit(column.number);
      }
      continue;
    }
    // Set for long values too, before they are skipped: their bytes come later, but the column is
    // already known not to be null.
    set_bit(column.number);
    if (column.is_long_value()) {
      continue;  // written last, below
    }
    // Numbers, dates and GUIDs are written where they stand in the row; text
    // and binary values are built apart (variable, or padded when fixed). A
    // type of one size takes it also where the table keeps the column among
    // the variable ones.
    const bool in_place = column.fixed_length() && column.type != ColumnType::kText &&
                          column.type != ColumnType::kBinary;
    std::vector<std::byte> bytes(!in_place && HasTypeSize(column.type) ? FixedSizeOf(column) : 0);
    const std::span<std::byte> target =
        in_place ? std::span<std::byte>(row).subspan(kRowColumnCountSize + column.fixed_offset,
                                                     FixedSizeOf(column))
                 : std::span<std::byte>(bytes);
    ByteWriter w(target, where);
    switch (column.type) {
      case ColumnType::kByte:
        w.U8(0, value.byte());
        break;
      case ColumnType::kInteger:
        w.I16(0, value.integer());
        break;
      case ColumnType::kLong:
      case ColumnType::kComplex:
        w.I32(0, value.long_value());
        break;
      case ColumnType::kCurrency:
        w.I64(0, value.currency().units);
        break;
      case ColumnType::kSingle:
        w.F32(0, value.single());
        break;
      case ColumnType::kDouble:
        w.F64(0, value.double_value());
        break;
      case ColumnType::kDateTime:
        w.F64(0, value.date_time().days);
        break;
      case ColumnType::kGuid:
        for (std::size_t i = 0; i < kSizeGuid; ++i) {
          w.U8(i, value.guid().bytes[i]);
        }
        break;
      case ColumnType::kNumeric: {
        const Decimal& d = value.decimal();
        // A sign byte, then the 128-bit magnitude as four words, the most significant first, 17
        // bytes in all. The scale is not written with the value, which is why Normalize had to
        // bring the number to the column's own scale.
        w.U8(0, d.negative ? 0x80 : 0x00);
        w.U32(1, static_cast<std::uint32_t>(d.high >> 32));
        w.U32(5, static_cast<std::uint32_t>(d.high));
        w.U32(9, static_cast<std::uint32_t>(d.low >> 32));
        w.U32(13, static_cast<std::uint32_t>(d.low));
        break;
      }
      case ColumnType::kText: {
        std::vector<std::byte> made;
        const std::optional<std::span<const std::byte>> text = TextBytes(value, column, made);
        if (!text) {
          return TextRefused(column, def_.name);
        }
        // An empty `made` means that TextBytes returned the value's own bytes, which have to be
        // copied; otherwise the buffer can be moved. Empty text also takes this branch and copies
        // nothing.
        if (made.empty()) {
          bytes.assign(text->begin(), text->end());  // the value's own bytes
        } else {
          bytes = std::move(made);
        }
        if (column.fixed_length()) {
          bytes.resize(FixedSizeOf(column));  // fixed text is padded
        }
        break;
      }
      case ColumnType::kBinary: {
        const auto* p = reinterpret_cast<const std::byte*>(value.binary().data());
        bytes.assign(p, p + value.binary().size());
        if (column.fixed_length()) {
          bytes.resize(FixedSizeOf(column));
        }
        break;
      }
      default:
        break;
    }
    JET_RETURN_IF_ERROR(w.status());
    if (in_place) {
      continue;
    }
    if (column.fixed_length()) {
      std::copy(bytes.begin(), bytes.end(),
                row.begin() + kRowColumnCountSize + column.fixed_offset);
    } else {
      var_data[column.var_index] = std::move(bytes);
    }
  }
  // Long values last: what fits inline depends on the rest of the row.
  std::size_t estimate =
      row.size() + mask_size + kRowEodSize + kRowVarCountSize + kRowVarEntrySize * var_slots;
  // Columns are then served in definition order, each field written adding to the estimate, so
  // earlier long values get the inline room first and later ones may be pushed out to pages.
  for (const auto& data : var_data) {
    estimate += data.size();
  }
  for (const ColumnDef& column : def_.columns) {
    const Value& value = values[column.ordinal];
    if (!column.is_long_value() || value.is_null()) {
      continue;
    }
    // A binary value, or text kept as it was read, is written from where it
    // lies, not copied first.
    std::vector<std::byte> made;
    std::span<const std::byte> data;
    if (column.type == ColumnType::kMemo) {
      const std::optional<std::span<const std::byte>> text = TextBytes(value, column, made);
      if (!text) {
        return TextRefused(column, def_.name);
      }
      data = *text;
    } else {
      data = {reinterpret_cast<const std::byte*>(value.binary().data()), value.binary().size()};
    }
    // The test before the subtraction matters because the sizes are unsigned: a row already over
    // the limit gives a room of 0, not a huge number. The value then goes to a page, and FinishRow
    // judges the final size.
    const std::size_t room = kMaxRowSize > estimate ? kMaxRowSize - estimate : 0;
    JET_ASSIGN_OR_RETURN(var_data[column.var_index], WriteLongValue(unit, column, data, room));
    estimate += var_data[column.var_index].size();
  }
  EncodedRow out;
  out.has_var_area = def_.variable_column_count > 0 || var_slots > 0;
  out.offsets.resize(var_slots);
  std::size_t var_bytes = 0;
  for (const auto& data : var_data) {
    var_bytes += data.size();
  }
  row.reserve(row.size() + var_bytes);
  for (std::size_t v = 0; v < var_slots; ++v) {
    // A null or empty slot gets the same offset as the one after it. If the fixed part ends at 10
    // and the slots hold 3, 0 and 5 bytes, the offsets are 10, 13 and 13, and the end of data is
    // 18. The mask, not the length, tells null from empty. Offsets of an oversized row may be cut
    // short by the cast, but FinishRow refuses such a row.
    out.offsets[v] = static_cast<std::uint16_t>(row.size());
    row.insert(row.end(), var_data[v].begin(), var_data[v].end());
  }
  out.eod = static_cast<std::uint16_t>(row.size());
  out.body = std::move(row);
  out.mask = std::move(mask);
  return out;
}

Result<std::vector<std::byte>> TableWriter::FinishRow(const EncodedRow& encoded,
                                                      std::size_t min_size) const {
  // Joins body, padding and trailer. It leaves `encoded` untouched, so StageUpdate can call it
  // twice: once to learn the natural size, once to pad to the size of the old row.
  const std::size_t var_slots = encoded.offsets.size();
  const std::size_t trailer =
      encoded.mask.size() +
      (encoded.has_var_area ? kRowEodSize + kRowVarEntrySize * var_slots + kRowVarCountSize : 0);
  const std::size_t wanted = std::max(min_size, kMinRowSize);
  // The whole row in one allocation: the body, its padding, the trailer.
  std::vector<std::byte> row;
  row.reserve(std::max(encoded.body.size() + trailer, wanted));
  row.assign(encoded.body.begin(), encoded.body.end());
  // Padding goes between body and trailer, because the trailer is read from the row's end, while
  // the end-of-data offset still names the true end of the body. With 18 body bytes, an 11-byte
  // trailer and 30 wanted, the body grows to 19 and the row is exactly 30.
  if (row.size() + trailer < wanted) {
    row.resize(wanted - trailer);
  }
  if (encoded.has_var_area) {
    const std::size_t at = row.size();
    row.resize(at + kRowEodSize + kRowVarEntrySize * var_slots + kRowVarCountSize);
    ByteWriter w(row, Where{database_.path(), def_.name});
    w.U16(at, encoded.eod);
    for (std::size_t i = 0; i < var_slots; ++i) {
      // Offsets are stored in reverse: with three slots, slot 2 comes first after the end-of-data
      // offset and slot 0 last, right before the count.
      w.U16(at + kRowEodSize + kRowVarEntrySize * (var_slots - 1 - i), encoded.offsets[i]);
    }
    w.U16(at + kRowEodSize + kRowVarEntrySize * var_slots, static_cast<std::uint16_t>(var_slots));
    JET_RETURN_IF_ERROR(w.status());
  }
  row.insert(row.end(), encoded.mask.begin(), encoded.mask.end());
  // Long values of this row may already be staged when this fails, so the failure has to reach
  // EndSave, which leaves the local unit uncommitted or spoils the batch.
  if (row.size() > kMaxRowSize) {
    return Failure{kErrorRowTooLarge, "Строка таблицы «" + def_.name + "» длиной " +
                                          std::to_string(row.size()) +
                                          " байт не помещается на страницу (не более " +
                                          std::to_string(kMaxRowSize) + ")"};
  }
  return row;
}

// Stores finished row bytes and returns where they went. `flags` is 0 for a new row and the
// deleted flag for the bytes of a row that moved, which are reached through its header.
Result<RowLocator> TableWriter::PlaceRow(WriteUnit& unit, std::span<const std::byte> row,
                                         std::uint16_t flags) {
  // Jet fills the table's last page with free space; an earlier one is left.
  JET_ASSIGN_OR_RETURN(const auto last_free, LastMapPage(unit, def_.free_pages, def_.name));
  if (last_free && *last_free < unit.page_count()) {
    const PageNumber candidate = *last_free;
    JET_ASSIGN_OR_RETURN(const auto bytes, unit.Read(candidate, def_.name));
    const ByteReader reader(bytes, Where{unit.pages().path(), def_.name, candidate});
    JET_ASSIGN_OR_RETURN(const std::uint32_t owner, reader.U32(kDataPageOwnerOffset));
    // The free map is not taken at its word: the page must be a data page, name this table as its
    // owner and have room, or the row could land among another table's rows.
    if (bytes[kPageTypeOffset] == std::byte{kPageTypeData} && owner == def_.tdef_page &&
        RowFits(bytes, row.size())) {
      JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(candidate, def_.name));
      JET_ASSIGN_OR_RETURN(
          const std::uint16_t slot,
          AddRow(page, row, flags, Where{unit.pages().path(), def_.name, candidate}));
      return RowLocator{candidate, slot};
    }
    // A candidate that fails leaves the map for good as far as this writer goes, since pages enter
    // the map here only when they are allocated. Smaller rows that follow will not use its
    // remaining space either.
    JET_RETURN_IF_ERROR(MapSet(unit, def_.free_pages, candidate, false, def_.name));
  }
  JET_ASSIGN_OR_RETURN(const PageNumber number, unit.Allocate());
  JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(number, def_.name));
  // The owner is written first, since both the check above and FindHome reject a page that does
  // not name this table's definition page.
  FormatDataPage(page, OwnerOfTable(def_.tdef_page));
  JET_RETURN_IF_ERROR(MapSet(unit, def_.used_pages, number, true, def_.name));
  JET_RETURN_IF_ERROR(MapSet(unit, def_.free_pages, number, true, def_.name));
  JET_ASSIGN_OR_RETURN(const auto fresh, unit.Modify(number, def_.name));
  JET_ASSIGN_OR_RETURN(const std::uint16_t slot,
                       AddRow(fresh, row, flags, Where{unit.pages().path(), def_.name, number}));
  return RowLocator{number, slot};
}

// Writes the counters from `def_` with `row_delta` applied, without changing the row count in
// `def_`. LoadTdefCounters must have run on the same unit during this save, or a stale count would
// be written back. A stored count of 0 stays 0 on a delete instead of wrapping round.
Status TableWriter::WriteTdefCounters(WriteUnit& unit, std::int64_t row_delta) {
  JET_ASSIGN_OR_RETURN(const auto page, unit.Modify(def_.tdef_page, def_.name));
  ByteWriter w(page, Where{unit.pages().path(), def_.name, def_.tdef_page});
  const std::int64_t rows = std::max<std::int64_t>(0, std::int64_t{def_.row_count} + row_delta);
  w.U32(kTdefRowCountOffset, static_cast<std::uint32_t>(rows));
  w.U32(kTdefAutoNumberOffset, def_.next_auto_number);
  return w.status();
}

// Resolves a locator to two places: the header, whose address indexes and callers keep, and the
// data, which differs from it once the row has moved. A locator that names no live row of this
// table is refused, whatever the page holds.
Result<TableWriter::RowHome> TableWriter::FindHome(WriteUnit& unit, RowLocator row) {
  const Where where{unit.pages().path(), def_.name, row.page};
  const auto missing = [&] {
    return Failure{kErrorInvalidArgument, "В таблице «" + def_.name + "» нет строки " +
                                              std::to_string(row.row) + " на странице " +
                                              std::to_string(row.page)};
  };
  if (row.page >= unit.page_count()) {
    return missing();
  }
  JET_ASSIGN_OR_RETURN(const auto page, unit.Read(row.page, def_.name));
  const ByteReader reader(page, where);
  JET_ASSIGN_OR_RETURN(const std::uint32_t owner, reader.U32(kDataPageOwnerOffset));
  JET_ASSIGN_OR_RETURN(const std::uint16_t rows, reader.U16(kDataPageRowCountOffset));
  if (page[kPageTypeOffset] != std::byte{kPageTypeData} || owner != def_.tdef_page ||
      row.row >= rows) {
    return missing();
  }
  JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, row.row, where));
  // This also refuses the address of a moved row's bytes, since they carry the deleted flag; such
  // a row can be reached only through its header.
  if ((range.word & kRowFlagDeleted) != 0) {
    return missing();
  }
  RowHome home{row, row};
  if ((range.word & kRowFlagOverflow) != 0) {
    // One hop is enough: StageUpdate rewrites the header to point at the newest bytes rather than
    // chaining from the previous ones.
    JET_ASSIGN_OR_RETURN(const std::uint32_t pointer, reader.U32(range.start));
    home.data = RowLocator::FromPacked(pointer);
    if (home.data.page >= unit.page_count()) {
      return Corrupt(where, "перенесённая строка указывает за конец файла");
    }
  }
  return home;
}

// Opens the table for reading on first use and keeps it for the writer's later saves. The pointer
// returned belongs to the writer.
Result<Table*> TableWriter::Reader() {
  if (!reader_) {
    JET_ASSIGN_OR_RETURN(Table table, database_.OpenTable(def_.name));
    reader_.emplace(std::move(table));
  }
  return &*reader_;
}

Result<RowValues> TableWriter::ReadValues(RowLocator locator,
                                          std::span<const std::optional<Value>> replaced) {
  JET_ASSIGN_OR_RETURN(Table* const table, Reader());
  JET_ASSIGN_OR_RETURN(const auto row, table->FetchRow(locator));
  if (!row.has_value()) {
    return Failure{kErrorInvalidArgument, "В таблице «" + def_.name + "» нет строки " +
                                              std::to_string(locator.row) + " на странице " +
                                              std::to_string(locator.page)};
  }
  RowValues values(def_.columns.size());
  // With an empty `replaced`, every column is read. Otherwise a column about to be replaced is
  // skipped, which can spare loading a long value, unless its old content is needed to find index
  // entries or to restore an automatic number or GUID.
  const auto needed = [&](std::size_t i) {
    const ColumnDef& column = def_.columns[i];
    return i >= replaced.size() || !replaced[i] || column.auto_number() || column.auto_guid() ||
           keyed_[i];
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (needed(i)) {
      JET_ASSIGN_OR_RETURN(values[i], row->Get(i));
    }
  }
  return values;
}

// ---------------------------------------------------------------- indexes

Status TableWriter::CheckIndexes(WriteUnit& unit, const RowValues& values, const RowValues* old) {
  return indexes_->CheckUnique(unit, values, old);
}

Status TableWriter::MaintainIndexes(WriteUnit& unit, const RowValues* old, const RowValues* now,
                                    RowLocator row) {
  return indexes_->Apply(unit, old, now, row);
}

// ---------------------------------------------------------------- batches

Status TableWriter::BeginBatch() {
  if (batch_ != nullptr) {  // before the unit is made: the one begun must stay
    return Failure{kErrorInvalidArgument, "Пакет изменений таблицы «" + def_.name + "» уже начат"};
  }
  own_batch_ = std::make_unique<WriteUnit>(database_.pages());
  return BeginBatch(*own_batch_);
}

// Joins a unit owned by the caller, so that several writers can stage into one save. `own_batch_`
// stays null in that case, and that is how CommitBatch tells the two kinds of batch apart.
Status TableWriter::BeginBatch(WriteUnit& unit) {
  if (batch_ != nullptr) {
    return Failure{kErrorInvalidArgument, "Пакет изменений таблицы «" + def_.name + "» уже начат"};
  }
  batch_ = &unit;
  batch_spoiled_ = false;
  batch_rows_.clear();
  return Status::Ok();
}

Status TableWriter::CommitBatch() {
  if (batch_ == nullptr) {
    return Failure{kErrorInvalidArgument, "Пакет изменений таблицы «" + def_.name + "» не начат"};
  }
  // A batch over a caller's unit is not committed here: the writer lets go of it and reports a
  // failure. Such a batch is ended with AbandonBatch, and its unit is left to the caller.
  if (batch_spoiled_ || own_batch_ == nullptr) {
    AbandonBatch();
    return Failure{kErrorInvalidArgument, "Пакет изменений таблицы «" + def_.name +
                                              "» не сохранён: одно из его изменений не удалось"};
  }
  // The batch state is cleared before the commit, so the writer can begin another batch whether
  // the commit succeeds or fails.
  const std::unique_ptr<WriteUnit> unit = std::move(own_batch_);
  batch_ = nullptr;
  batch_rows_.clear();
  return unit->Commit();  // a failed commit leaves the file as it was
}

// Destroys the writer's own unit along with what was staged in it. A unit that belongs to the
// caller is merely forgotten, and its staged pages remain in it.
void TableWriter::AbandonBatch() {
  own_batch_.reset();
  batch_ = nullptr;
  batch_spoiled_ = false;
  batch_rows_.clear();
}

// Within a batch `local` stays empty; outside one it holds the new unit, whose lifetime is then
// that of the calling save. EndSave makes the same choice by the same test, so the batch must not
// begin or end between the two calls.
WriteUnit& TableWriter::UnitFor(std::optional<WriteUnit>& local) {
  if (batch_ != nullptr) {
    return *batch_;
  }
  return local.emplace(database_.pages());
}

Status TableWriter::EndSave(std::optional<WriteUnit>& local, Status staged) {
  if (batch_ != nullptr) {
    // A failed stage may have left some of its pages in the shared unit, and they cannot be picked
    // out again. The whole batch is therefore marked, after which further saves and the commit are
    // refused.
    if (!staged.ok()) {
      batch_spoiled_ = true;
    }
    return staged;
  }
  JET_RETURN_IF_ERROR(staged);  // the local unit abandons what it staged
  return local->Commit();
}

Status TableWriter::RefuseSpoiledBatch() const {
  if (batch_ != nullptr && batch_spoiled_) {
    return Failure{kErrorInvalidArgument, "Пакет изменений таблицы «" + def_.name +
                                              "» уже не может быть сохранён: одно из его "
                                              "изменений не удалось"};
  }
  return Status::Ok();
}

// The rows a batch has saved are read from the file by ReadValues, which does
// not see the batch: a second change of them would start from stale values.
Status TableWriter::CheckRowFreeInBatch(RowLocator row) const {
  if (batch_ != nullptr && batch_rows_.count(row.Packed()) != 0) {
    return Failure{kErrorInvalidArgument, "Строка " + std::to_string(row.row) + " на странице " +
                                              std::to_string(row.page) + " таблицы «" + def_.name +
                                              "» уже изменена в этом пакете"};
  }
  return Status::Ok();
}

// The counters as the unit sees them: another writer of the table, or an
// earlier save of the batch, may have moved them since the definition was read.
Status TableWriter::LoadTdefCounters(WriteUnit& unit) {
  JET_ASSIGN_OR_RETURN(const auto page, unit.Read(def_.tdef_page, def_.name));
  const ByteReader reader(page, Where{unit.pages().path(), def_.name, def_.tdef_page});
  JET_ASSIGN_OR_RETURN(def_.row_count, reader.U32(kTdefRowCountOffset));
  JET_ASSIGN_OR_RETURN(def_.next_auto_number, reader.U32(kTdefAutoNumberOffset));
  return Status::Ok();
}

Result<std::int64_t> TableWriter::LargestAutoNumber(WriteUnit& unit, const ColumnDef& column) {
  // A rollback may bring back rows deleted when the largest was read.
  const std::uint64_t rollbacks = database_.pages().rollbacks();
  // The cached number is not raised by later inserts and need not be: StageInsert compares it with
  // the stored counter, which moves on with each number handed out.
  if (largest_auto_number_.has_value() && largest_auto_number_rollbacks_ == rollbacks) {
    return *largest_auto_number_;
  }
  JET_ASSIGN_OR_RETURN(Table* const table, Reader());
  std::optional<std::int64_t> largest;
  for (const RealIndexDef& real : def_.real_indexes) {
    // Only an index that begins with this column, in ascending order, has the largest number in
    // its last entry. A descending index, or one with the column further back, cannot answer and
    // is passed over.
    if (real.columns.empty() || real.columns.front().column_number != column.number ||
        !real.columns.front().ascending) {
      continue;
    }
    std::string name = "#";  // appended: see index_maintenance.cpp
    name += std::to_string(real.number);
    for (const LogicalIndexDef& logical : def_.logical_indexes) {
      if (logical.real_index == real.number) {
        name = logical.name;
        break;
      }
    }
    UnitIndexNodeStore store(unit, def_, real, name);
    JET_ASSIGN_OR_RETURN(const std::optional<IndexEntry> last,
                         IndexLastEntry(store, real.first_page));
    if (!last.has_value()) {
      largest = 0;  // no row: the index holds every row, nulls first
      break;
    }
    JET_ASSIGN_OR_RETURN(const std::optional<Row> row, table->FetchRow(last->row));
    if (row.has_value()) {
      JET_ASSIGN_OR_RETURN(const Value value, row->Get(column.ordinal));
      std::int64_t n = 0;
      if (value.AsInt64(n)) {
        // Negative numbers are treated as 0, as in the scan below, so numbering continues from
        // zero or above.
        largest = std::max<std::int64_t>(n, 0);
        break;
      }
    }
    // An entry without its row or number: the scan decides.
  }
  // The slow path reads the whole table, which happens when no index could answer. The result is
  // cached, so later inserts are spared the scan until a rollback.
  if (!largest.has_value()) {
    largest = 0;
    JET_ASSIGN_OR_RETURN(Cursor cursor, table->Scan());
    while (true) {
      JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
      if (!more) {
        break;
      }
      JET_ASSIGN_OR_RETURN(const Value value, cursor.row().Get(column.ordinal));
      std::int64_t n = 0;
      if (value.AsInt64(n)) {
        largest = std::max(*largest, n);
      }
    }
  }
  largest_auto_number_ = largest;
  largest_auto_number_rollbacks_ = rollbacks;
  return *largest;
}

// ---------------------------------------------------------------- saves

Result<RowLocator> TableWriter::Insert(const RowValues& input) {
  return Insert(RowValues(input));
}

Result<RowLocator> TableWriter::Insert(RowValues&& input) {
  return Insert(std::move(input), std::vector<bool>{});
}

Result<RowLocator> TableWriter::Insert(RowValues&& input, const std::vector<bool>& given) {
  JET_RETURN_IF_ERROR(RefuseSpoiledBatch());
  std::optional<WriteUnit> local;
  WriteUnit& unit = UnitFor(local);
  auto locator = StageInsert(unit, std::move(input), given);
  JET_RETURN_IF_ERROR(EndSave(local, locator.status()));
  // Recorded after the stage has succeeded: a new row cannot be updated or deleted in the same
  // batch, because the file does not hold it yet.
  if (batch_ != nullptr) {
    batch_rows_.insert(locator->Packed());
  }
  return locator;
}

Status TableWriter::Update(RowLocator locator, const RowValues& input) {
  JET_RETURN_IF_ERROR(RefuseSpoiledBatch());
  JET_RETURN_IF_ERROR(CheckRowFreeInBatch(locator));
  std::optional<WriteUnit> local;
  WriteUnit& unit = UnitFor(local);
  // A full row of values is given and no list of changes, so StageUpdate reads the whole old row
  // to compare against.
  JET_RETURN_IF_ERROR(EndSave(local, StageUpdate(unit, locator, &input, {})));
  if (batch_ != nullptr) {
    batch_rows_.insert(locator.Packed());
  }
  return Status::Ok();
}

Status TableWriter::UpdateChanged(RowLocator locator,
                                  std::span<const std::optional<Value>> changes) {
  JET_RETURN_IF_ERROR(RefuseSpoiledBatch());
  JET_RETURN_IF_ERROR(CheckRowFreeInBatch(locator));
  std::optional<WriteUnit> local;
  WriteUnit& unit = UnitFor(local);
  // The null row pointer tells StageUpdate to start from the stored values and lay the changes
  // over them; an empty optional leaves its column as it is.
  JET_RETURN_IF_ERROR(EndSave(local, StageUpdate(unit, locator, nullptr, changes)));
  if (batch_ != nullptr) {
    batch_rows_.insert(locator.Packed());
  }
  return Status::Ok();
}

Status TableWriter::Delete(RowLocator locator) {
  JET_RETURN_IF_ERROR(RefuseSpoiledBatch());
  JET_RETURN_IF_ERROR(CheckRowFreeInBatch(locator));
  std::optional<WriteUnit> local;
  WriteUnit& unit = UnitFor(local);
  JET_RETURN_IF_ERROR(EndSave(local, StageDelete(unit, locator)));
  if (batch_ != nullptr) {
    batch_rows_.insert(locator.Packed());
  }
  return Status::Ok();
}

Result<RowLocator> TableWriter::StageInsert(WriteUnit& unit, RowValues values,
                                            const std::vector<bool>& given) {
  // A read-only table skips the defaults and goes on to CheckValues, which reports a bad value
  // first and the read-only reason after it.
  if (rules_ != nullptr && read_only_reason_.empty()) {
    JET_RETURN_IF_ERROR(rules_->FillDefaults(values, given));
  }
  JET_RETURN_IF_ERROR(CheckValues(values, true, nullptr));
  if (rules_ != nullptr) {
    JET_RETURN_IF_ERROR(rules_->Check(values, nullptr));
  }
  // Has to come before numbering: in a batch the previous insert has moved the counter in the
  // unit, and a number taken from an older copy would be handed out twice.
  JET_RETURN_IF_ERROR(LoadTdefCounters(unit));
  std::int64_t auto_number = def_.next_auto_number;
  for (const ColumnDef& column : def_.columns) {
    if (column.auto_number() && column.type == ColumnType::kLong) {
      // The stored number is the last one handed out, unless a row holds a
      // larger one: the next number follows the larger.
      JET_ASSIGN_OR_RETURN(const std::int64_t largest, LargestAutoNumber(unit, column));
      // With 7 stored and 12 the largest in the rows, the new number is 13; with 20 stored and 12
      // in the rows it is 21, so numbers of deleted rows are not used again.
      auto_number = std::max(auto_number, largest) + 1;
      if (auto_number > std::numeric_limits<std::int32_t>::max()) {
        return Refuse(
            kErrorValueRefused, column.name,
            "счётчик исчерпан (последнее значение " + std::to_string(auto_number - 1) + ")");
      }
      values[column.ordinal] = Value::Long(static_cast<std::int32_t>(auto_number));
    } else if (column.auto_guid() && column.type == ColumnType::kGuid) {
      static std::mt19937_64 random(std::random_device{}());
      Guid guid;
      for (auto& b : guid.bytes) {
        b = static_cast<std::uint8_t>(random());
      }
      // The first three groups of a GUID are stored little-endian, so the version digit is in byte
      // 7 rather than byte 6. A random 0xAB becomes 0x4B. Byte 8 gets the variant bits: 0xFF
      // becomes 0xBF.
      guid.bytes[7] = static_cast<std::uint8_t>((guid.bytes[7] & 0x0F) | 0x40);  // version 4
      guid.bytes[8] = static_cast<std::uint8_t>((guid.bytes[8] & 0x3F) | 0x80);
      values[column.ordinal] = Value::Uuid(guid);
    }
  }
  // Unique keys and relationships are checked with the automatic values filled in but before
  // EncodeRow, the first step here that can stage row or long-value pages.
  JET_RETURN_IF_ERROR(CheckIndexes(unit, values, nullptr));
  if (integrity_ != nullptr) {
    JET_RETURN_IF_ERROR(integrity_->Check(unit, nullptr, &values, {}));
  }
  JET_ASSIGN_OR_RETURN(const EncodedRow encoded, EncodeRow(unit, values));
  JET_ASSIGN_OR_RETURN(const auto row, FinishRow(encoded, 0));
  JET_ASSIGN_OR_RETURN(const RowLocator locator, PlaceRow(unit, row, 0));
  // Without an auto-number column this puts back the value just loaded. If the save fails later,
  // the raised number in `def_` does no harm, as the next insert or delete loads the counters
  // again.
  def_.next_auto_number = static_cast<std::uint32_t>(auto_number);
  JET_RETURN_IF_ERROR(WriteTdefCounters(unit, +1));
  // The index entries need the row's address, so they can be made only after PlaceRow.
  JET_RETURN_IF_ERROR(MaintainIndexes(unit, nullptr, &values, locator));
  if (integrity_ != nullptr) {
    JET_RETURN_IF_ERROR(integrity_->Cascade(unit, nullptr, &values, locator));
  }
  return locator;
}

Status TableWriter::StageUpdate(WriteUnit& unit, RowLocator locator, const RowValues* input,
                                std::span<const std::optional<Value>> changes) {
  // A replaced value is not read: nothing below uses what it held, unless
  // it is a key or an auto-number, which ReadValues reads all the same.
  JET_ASSIGN_OR_RETURN(
      const RowValues old,
      ReadValues(locator, input == nullptr ? changes : std::span<const std::optional<Value>>{}));
  RowValues values;
  if (input != nullptr) {
    values = *input;
  } else {
    values = old;
    for (std::size_t i = 0; i < values.size() && i < changes.size(); ++i) {
      if (changes[i]) {
        values[i] = *changes[i];
      }
    }
  }
  // Must run before the automatic columns are restored below: it refuses an attempt to change one,
  // while a null is let through and replaced by the old number or GUID.
  JET_RETURN_IF_ERROR(CheckValues(values, false, &old));
  if (rules_ != nullptr) {
    JET_RETURN_IF_ERROR(rules_->Check(values, &old));
  }
  // An update moves neither TDEF counter: the page is neither read for them
  // nor staged, which spares its copy and its place in the commit.
  for (const ColumnDef& column : def_.columns) {
    if (column.auto_number() || column.auto_guid()) {
      values[column.ordinal] = old[column.ordinal];
    }
  }
  JET_RETURN_IF_ERROR(CheckIndexes(unit, values, &old));
  if (integrity_ != nullptr) {
    JET_RETURN_IF_ERROR(integrity_->Check(unit, &old, &values, locator));
  }
  JET_ASSIGN_OR_RETURN(const RowHome home, FindHome(unit, locator));
  {
    JET_ASSIGN_OR_RETURN(const auto page, unit.Read(home.data.page, def_.name));
    const Where where{unit.pages().path(), def_.name, home.data.page};
    JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, home.data.row, where));
    // A copy, because the steps that follow modify pages in the unit, and both the old long values
    // and the old length must still be known.
    const std::vector<std::byte> old_bytes(page.begin() + static_cast<std::ptrdiff_t>(range.start),
                                           page.begin() + static_cast<std::ptrdiff_t>(range.end));
    // An update releases all long values of the old row, including those whose content stays the
    // same, and EncodeRow writes them anew. Pages emptied here are given back before the new
    // values look for room.
    JET_RETURN_IF_ERROR(FreeLongValues(unit, old_bytes));
    JET_ASSIGN_OR_RETURN(const EncodedRow encoded, EncodeRow(unit, values));
    JET_ASSIGN_OR_RETURN(auto row, FinishRow(encoded, 0));
    // Example: an old row of 40 bytes and a new one of 33. The second FinishRow pads to 40, so the
    // slot keeps its bounds and no other row on the page moves. For a row that moved earlier, the
    // old size is that of its moved bytes, not of its header.
    if (row.size() <= old_bytes.size()) {
      // Fits where it was: rewrite in place, padded to the old size.
      JET_ASSIGN_OR_RETURN(row, FinishRow(encoded, old_bytes.size()));
      JET_ASSIGN_OR_RETURN(const auto target, unit.Modify(home.data.page, def_.name));
      std::copy(row.begin(), row.end(), target.begin() + static_cast<std::ptrdiff_t>(range.start));
    } else {
      // Moves: the new bytes elsewhere (flagged so scans pass them by), a
      // pointer left in the header row.
      JET_ASSIGN_OR_RETURN(const RowLocator moved, PlaceRow(unit, row, kRowFlagDeleted));
      JET_ASSIGN_OR_RETURN(const auto header_page, unit.Modify(home.header.page, def_.name));
      const Where header_where{unit.pages().path(), def_.name, home.header.page};
      JET_ASSIGN_OR_RETURN(const SlotRange header,
                           SlotOf(header_page, home.header.row, header_where));
      ByteWriter w(header_page.subspan(header.start, header.end - header.start), header_where);
      // The header keeps its old length and only its first four bytes matter now; the zeros clear
      // the old content that would otherwise remain behind the pointer.
      w.Fill(0, header.end - header.start, std::byte{0});
      w.U32(0, moved.Packed());
      JET_RETURN_IF_ERROR(w.status());
      JET_RETURN_IF_ERROR(
          SetSlotFlags(header_page, home.header.row, kRowFlagOverflow, header_where));
      if (home.data != home.header) {
        // Both flags, as for a deleted row: mdbtools reads a row flagged only
        // 0x8000 as live, so an abandoned target must carry 0x4000 too.
        JET_ASSIGN_OR_RETURN(const auto old_target, unit.Modify(home.data.page, def_.name));
        JET_RETURN_IF_ERROR(
            SetSlotFlags(old_target, home.data.row, kRowFlagDeleted | kRowFlagOverflow, where));
        JET_RETURN_IF_ERROR(ReleasePageIfEmpty(unit, home.data.page));
      }
    }
  }
  // The row's address is unchanged even if its bytes moved, so only entries whose keys differ are
  // affected by the update.
  JET_RETURN_IF_ERROR(MaintainIndexes(unit, &old, &values, locator));
  return integrity_ != nullptr ? integrity_->Cascade(unit, &old, &values, locator) : Status::Ok();
}

Status TableWriter::StageDelete(WriteUnit& unit, RowLocator locator) {
  // Deletes do not pass through CheckValues, where inserts and updates meet this refusal, so it is
  // made here.
  if (!read_only_reason_.empty()) {
    return Failure{kErrorUnsupportedFeature,
                   "Таблица «" + def_.name + "» доступна только для чтения: " + read_only_reason_};
  }
  // Reads every column, since the old keys are needed to remove the index entries and for the
  // relationship checks and cascades.
  JET_ASSIGN_OR_RETURN(const RowValues old, ReadValues(locator));
  if (integrity_ != nullptr) {
    JET_RETURN_IF_ERROR(integrity_->Check(unit, &old, nullptr, locator));
  }
  JET_RETURN_IF_ERROR(LoadTdefCounters(unit));
  JET_ASSIGN_OR_RETURN(const RowHome home, FindHome(unit, locator));
  {
    JET_ASSIGN_OR_RETURN(const auto page, unit.Read(home.data.page, def_.name));
    const Where where{unit.pages().path(), def_.name, home.data.page};
    JET_ASSIGN_OR_RETURN(const SlotRange range, SlotOf(page, home.data.row, where));
    const std::vector<std::byte> old_bytes(page.begin() + static_cast<std::ptrdiff_t>(range.start),
                                           page.begin() + static_cast<std::ptrdiff_t>(range.end));
    JET_RETURN_IF_ERROR(FreeLongValues(unit, old_bytes));
    // A moved row occupies two slots, and both must be flagged: left alone, the moved bytes would
    // keep their page from counting as empty after the header is gone.
    if (home.data != home.header) {
      JET_ASSIGN_OR_RETURN(const auto target, unit.Modify(home.data.page, def_.name));
      JET_RETURN_IF_ERROR(
          SetSlotFlags(target, home.data.row, kRowFlagDeleted | kRowFlagOverflow, where));
    }
  }
  JET_ASSIGN_OR_RETURN(const auto header_page, unit.Modify(home.header.page, def_.name));
  JET_RETURN_IF_ERROR(SetSlotFlags(header_page, home.header.row, kRowFlagDeleted | kRowFlagOverflow,
                                   Where{unit.pages().path(), def_.name, home.header.page}));
  // Pages left without rows go back to the database, as Access gives them back.
  JET_RETURN_IF_ERROR(ReleasePageIfEmpty(unit, home.header.page));
  // Header and data may share a page, which the call above has then possibly freed already; a
  // second release would act on a page that no longer belongs to the table.
  if (home.data.page != home.header.page) {
    JET_RETURN_IF_ERROR(ReleasePageIfEmpty(unit, home.data.page));
  }
  JET_RETURN_IF_ERROR(WriteTdefCounters(unit, -1));
  JET_RETURN_IF_ERROR(MaintainIndexes(unit, &old, nullptr, locator));
  return integrity_ != nullptr ? integrity_->Cascade(unit, &old, nullptr, locator) : Status::Ok();
}

}  // namespace tarnlow::jet
