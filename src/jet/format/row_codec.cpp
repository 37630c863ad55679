#include "jet/format/row_codec.h"

#include <bit>
#include <optional>

#include "jet/format/text_codec.h"

namespace tarnlow::jet {
namespace {

// Bits run from the lowest of each byte: bit 10 is bit 2 of mask[1]. The caller must keep `bit`
// below the row's column count, as nothing is checked here.
bool MaskBit(std::span<const std::byte> mask, std::size_t bit) {
  return ((static_cast<unsigned>(mask[bit / 8]) >> (bit % 8)) & 1u) != 0;
}

// The little-endian T that `bytes` start with, when they hold one: a column's
// value is read without a reader's checks, which only a damaged row fails.
template <typename T>
std::optional<T> Leading(std::span<const std::byte> bytes) {
  if (bytes.size() < sizeof(T)) {
    return std::nullopt;
  }
  if constexpr (sizeof(T) == 8) {
    return std::bit_cast<T>(LoadU64(bytes, 0));
  } else if constexpr (sizeof(T) == 4) {
    return std::bit_cast<T>(LoadU32(bytes, 0));
  } else {
    return std::bit_cast<T>(LoadU16(bytes, 0));
  }
}

}  // namespace

std::size_t FixedSizeOf(const ColumnDef& column) {
  switch (column.type) {
    case ColumnType::kByte:
      return kSizeByte;
    case ColumnType::kInteger:
      return kSizeInteger;
    case ColumnType::kLong:
      return kSizeLong;
    case ColumnType::kCurrency:
      return kSizeCurrency;
    case ColumnType::kSingle:
      return kSizeSingle;
    case ColumnType::kDouble:
      return kSizeDouble;
    case ColumnType::kDateTime:
      return kSizeDateTime;
    case ColumnType::kGuid:
      return kSizeGuid;
    case ColumnType::kNumeric:
      return kSizeNumeric;
    case ColumnType::kComplex:
      return kSizeComplex;
    default:
      return column.length;  // sized by the column definition
  }
}

// Lists the types that FixedSizeOf sizes without column.length. A type added to one switch belongs
// in the other too, or the two would disagree about it.
bool HasTypeSize(ColumnType type) {
  switch (type) {
    case ColumnType::kByte:
    case ColumnType::kInteger:
    case ColumnType::kLong:
    case ColumnType::kCurrency:
    case ColumnType::kSingle:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
    case ColumnType::kGuid:
    case ColumnType::kNumeric:
    case ColumnType::kComplex:
      return true;
    default:
      return false;
  }
}

Status CrackRow(const TableDef& def, std::span<const std::byte> row, const Where& where,
                CrackedRow& out) {
  // The copy is made before parsing because the slices hold offsets into out.bytes, and `reader`
  // looks at that copy.
  out.bytes.assign(row.begin(), row.end());
  out.columns.assign(def.columns.size(), ColumnSlice{});
  const ByteReader reader(out.bytes, where);
  JET_ASSIGN_OR_RETURN(const std::uint16_t row_columns, reader.U16(0));
  // Rounds up to whole bytes: 8 columns need 1 byte, 9 need 2.
  const std::size_t mask_size = (static_cast<std::size_t>(row_columns) + 7) / 8;
  if (kRowColumnCountSize + mask_size > reader.size()) {
    return Corrupt(where, "строка короче своей маски пустых значений (" +
                              std::to_string(reader.size()) + " байт, столбцов " +
                              std::to_string(row_columns) + ")");
  }
  const std::size_t mask_start = reader.size() - mask_size;
  JET_ASSIGN_OR_RETURN(auto mask, reader.Bytes(mask_start, mask_size));

  // The variable area: count, offset table and end of data, read backwards
  // from the null mask.
  std::uint16_t var_count = 0;
  // Stays at the mask when the table has no variable columns, and so also serves as the limit for
  // fixed values below.
  std::size_t var_table_start = mask_start;  // first byte of the offset table
  std::uint16_t eod = 0;
  if (def.variable_column_count > 0) {
    if (mask_start < kRowColumnCountSize + kRowVarCountSize) {
      return Corrupt(where, "в строке нет места для числа переменных столбцов");
    }
    JET_ASSIGN_OR_RETURN(var_count, reader.U16(mask_start - kRowVarCountSize));
    // For a 30-byte row of 9 columns the mask starts at 28 and the variable count lies at 26. A
    // count of 2 gives a 6-byte table at 20, with the end of data at 20, entry 1 at 22 and entry 0
    // at 24.
    const std::size_t table_size = kRowVarEntrySize * var_count + kRowEodSize;
    if (mask_start - kRowVarCountSize < kRowColumnCountSize + table_size) {
      return Corrupt(where, "таблица смещений переменных столбцов (" + std::to_string(var_count) +
                                " шт.) не помещается в строку");
    }
    var_table_start = mask_start - kRowVarCountSize - table_size;
    JET_ASSIGN_OR_RETURN(eod, reader.U16(var_table_start));
    if (eod > var_table_start) {
      return Corrupt(where, "конец переменных данных строки за таблицей смещений");
    }
  }
  // The entry past the last is the end of the data, so a column's end is the next entry's start
  // even for the last column.
  auto var_entry = [&](std::size_t i) -> Result<std::uint16_t> {
    if (i == var_count) {
      return eod;
    }
    return reader.U16(mask_start - kRowVarCountSize - kRowVarEntrySize * (i + 1));
  };

  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& column = def.columns[i];
    ColumnSlice& slice = out.columns[i];
    const bool present = column.number < row_columns && MaskBit(mask, column.number);
    // A Boolean is never null: its mask bit is the value, and a row written before the column
    // existed reads as false. This must precede the null test, which would take a clear bit for
    // null.
    if (column.type == ColumnType::kBoolean) {
      slice.is_null = false;
      slice.boolean = present;
      continue;
    }
    if (!present) {
      continue;
    }
    if (column.fixed_length()) {
      const std::size_t size = FixedSizeOf(column);
      const std::size_t start = kRowColumnCountSize + column.fixed_offset;
      // Fixed values may reach up to the offset table, or up to the null mask when there is no
      // table.
      if (start + size > var_table_start) {
        return Corrupt(where, "значение столбца «" + column.name + "» выходит за пределы строки");
      }
      slice = ColumnSlice{false, false, static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(size)};
      continue;
    }
    if (column.var_index >= var_count) {
      continue;  // the row predates this column
    }
    JET_ASSIGN_OR_RETURN(const std::uint16_t start, var_entry(column.var_index));
    JET_ASSIGN_OR_RETURN(const std::uint16_t end, var_entry(column.var_index + 1u));
    // Equal offsets are accepted and give an empty value that is not null. Offsets 12 and 15 give
    // 3 bytes at 12; a start below 2 would fall inside the column count.
    if (start > end || end > eod || start < kRowColumnCountSize) {
      return Corrupt(where, "смещения значения столбца «" + column.name +
                                "» в строке противоречат друг другу (" + std::to_string(start) +
                                ".." + std::to_string(end) + ")");
    }
    slice = ColumnSlice{false, false, start, static_cast<std::uint32_t>(end - start)};
  }
  return Status::Ok();
}

// Stored text shorter than this (in bytes) decodes to UTF-8 that a string
// holds without allocating (15 bytes in the common libraries).
constexpr std::size_t kShortText = 32;

Result<Value> DecodeInRowValue(const ColumnDef& column, std::span<const std::byte> bytes,
                               const Where& where) {
  const ByteReader reader(bytes, where);
  switch (column.type) {
    case ColumnType::kBoolean:
      return Corrupt(where, "логическое значение хранится не в строке");  // never reached
    case ColumnType::kByte: {
      JET_ASSIGN_OR_RETURN(const std::uint8_t v, reader.U8(0));
      return Value::Byte(v);
    }
    case ColumnType::kInteger: {
      if (const auto leading = Leading<std::int16_t>(bytes)) {
        const std::int16_t v = *leading;
        return Value::Integer(v);
      }
      JET_ASSIGN_OR_RETURN(const std::int16_t v, reader.I16(0));
      return Value::Integer(v);
    }
    case ColumnType::kLong:
    case ColumnType::kComplex: {
      if (const auto leading = Leading<std::int32_t>(bytes)) {
        const std::int32_t v = *leading;
        return Value::Long(v);
      }
      JET_ASSIGN_OR_RETURN(const std::int32_t v, reader.I32(0));
      return Value::Long(v);
    }
    case ColumnType::kCurrency: {
      if (const auto leading = Leading<std::int64_t>(bytes)) {
        const std::int64_t v = *leading;
        return Value::Money(Currency{v});
      }
      JET_ASSIGN_OR_RETURN(const std::int64_t v, reader.I64(0));
      return Value::Money(Currency{v});
    }
    case ColumnType::kSingle: {
      if (const auto leading = Leading<float>(bytes)) {
        const float v = *leading;
        return Value::Single(v);
      }
      JET_ASSIGN_OR_RETURN(const float v, reader.F32(0));
      return Value::Single(v);
    }
    case ColumnType::kDouble: {
      if (const auto leading = Leading<double>(bytes)) {
        const double v = *leading;
        return Value::Double(v);
      }
      JET_ASSIGN_OR_RETURN(const double v, reader.F64(0));
      return Value::Double(v);
    }
    case ColumnType::kDateTime: {
      if (const auto leading = Leading<double>(bytes)) {
        const double v = *leading;
        return Value::Date(DateTime{v});
      }
      JET_ASSIGN_OR_RETURN(const double v, reader.F64(0));
      return Value::Date(DateTime{v});
    }
    case ColumnType::kGuid: {
      JET_ASSIGN_OR_RETURN(auto raw, reader.Bytes(0, kSizeGuid));
      Guid guid;
      for (std::size_t i = 0; i < kSizeGuid; ++i) {
        guid.bytes[i] = static_cast<std::uint8_t>(raw[i]);
      }
      return Value::Uuid(guid);
    }
    case ColumnType::kNumeric: {
      // Sign byte, then the 128-bit magnitude as four little-endian 32-bit
      // words, most significant word first.
      JET_ASSIGN_OR_RETURN(const std::uint8_t sign, reader.U8(0));
      std::array<std::uint32_t, 4> words{};
      for (std::size_t w = 0; w < words.size(); ++w) {
        JET_ASSIGN_OR_RETURN(words[w], reader.U32(1 + 4 * w));
      }
      Decimal d;
      d.negative = (sign & 0x80u) != 0;
      d.high = (static_cast<std::uint64_t>(words[0]) << 32) | words[1];
      d.low = (static_cast<std::uint64_t>(words[2]) << 32) | words[3];
      d.precision = column.precision;
      d.scale = column.scale;
      return Value::Numeric(d);
    }
    case ColumnType::kText:
      // Short text is decoded at once: its UTF-8 fits in the string itself,
      // where keeping its units would cost two allocations.
      if (bytes.size() < kShortText) {
        return Value::String(DecodeJetText(bytes));
      }
      return DecodeTextValue(bytes);
    case ColumnType::kMemo:
    case ColumnType::kOle:
      return Corrupt(where, "длинное значение столбца «" + column.name +
                                "» требует чтения страниц LVAL");  // handled by the caller
    case ColumnType::kBinary:
    default:
      return Value::Binary(
          Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size()));
  }
}

Value DecodeTextValue(std::span<const std::byte> bytes, std::vector<std::byte>* owned) {
  const auto kept = [&] {
    return owned != nullptr ? std::move(*owned)
                            : std::vector<std::byte>(bytes.begin(), bytes.end());
  };
  if (IsExactUcs2(bytes)) {
    return Value::StoredString(kept());
  }
  if (const std::optional<std::size_t> units = CanonicalCompressedUnits(bytes)) {
    return Value::CompressedString(kept(), *units);
  }
  if (std::optional<std::vector<std::byte>> ucs2 = ExpandExactJetText(bytes)) {
    return Value::StoredString(std::move(*ucs2));
  }
  return Value::String(DecodeJetText(bytes));
}

}  // namespace tarnlow::jet
