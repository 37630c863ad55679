/*
 * Turns column values into index key bytes that are meant to be compared byte by byte as unsigned
 * numbers. ForIndex resolves an index's columns against the table definition, and Encode then runs
 * AppendKeyColumn over the leading columns in index order. Each successful call adds a flag byte
 * and then any bytes of the value to one shared buffer, so a helper may touch only the bytes it
 * has added itself. Descending columns complement the value bytes, apart from a few marks that
 * keep their value. Text is brought to UTF-16 first and then encoded by the collation code.
 */
#include "jet/index/index_key.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "jet/format/byte_reader.h"
#include "jet/format/errors.h"

namespace tarnlow::jet {
namespace {

constexpr std::uint8_t kBooleanTrue = 0x00;  // ascending; true sorts first
constexpr std::uint8_t kBooleanFalse = 0xFF;
constexpr std::uint8_t kSignBit = 0x80;
// Binary values are cut into groups of this many bytes, each followed by a
// byte saying how many of its bytes count, or kMoreGroups when more follow.
constexpr std::size_t kBinaryGroup = 8;
constexpr std::uint8_t kMoreGroups = 9;
// The mark must be one above the largest count: a value that ends with a full group (8) then sorts
// before a longer one that shares those bytes and goes on (9).
static_assert(kMoreGroups == kBinaryGroup + 1);
constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kKeyReserve = 64;

// Keeps only the low `bytes` bytes of the value and drops the rest silently, so callers check the
// range first. With 2 bytes, -2 passed as a 64-bit pattern gives FF FE.
void AppendBigEndian(std::uint64_t value, int bytes, IndexKey& out) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Complementing bytes reverses their unsigned order, which is how a descending column is made.
// `from` protects the earlier columns and this column's flag byte, already in the buffer.
void InvertFrom(IndexKey& out, std::size_t from) {
  for (std::size_t i = from; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(~out[i]);
  }
}

// Two's complement integers of `bytes` bytes: flipping the sign bit makes the
// unsigned byte order the numeric order.
void AppendSigned(std::int64_t value, int bytes, bool ascending, IndexKey& out) {
  const std::size_t from = out.size();
  AppendBigEndian(static_cast<std::uint64_t>(value), bytes, out);
  // In two bytes, 1 goes from 00 01 to 80 01 and -1 from FF FF to 7F FF, so -1 now sorts below 1.
  out[from] ^= kSignBit;
  if (!ascending) {
    InvertFrom(out, from);
  }
}

// IEEE 754: non-negative numbers get their sign bit set, negative ones are
// inverted whole, so larger magnitudes of negatives sort first.
void AppendFloating(std::uint64_t bits, int bytes, bool ascending, IndexKey& out) {
  const std::size_t from = out.size();
  AppendBigEndian(bits, bytes, out);
  // Must be read before the sign bit is flipped below, since the later test needs the original
  // sign.
  const bool negative = (out[from] & kSignBit) != 0;
  if (!negative) {
    out[from] ^= kSignBit;
  }
  // Two inversions cancel out, so a descending negative stays as its raw bits. As a double, 1.0
  // (3F F0 then zeros) becomes BF F0 then zeros when ascending; -1.0 (BF F0 then zeros) becomes 40
  // 0F then FF bytes when ascending and is left unchanged when descending.
  if (negative == ascending) {
    InvertFrom(out, from);
  }
}

void AppendBinaryGroups(std::span<const std::uint8_t> data, bool ascending, IndexKey& out) {
  std::size_t pos = 0;
  // Strictly greater, so a value of exactly 8 bytes skips the loop and is written below as a last
  // group with count 8. Ten bytes give 8 bytes, 09, then 2 bytes, six zeros and 02.
  while (data.size() - pos > kBinaryGroup) {
    const std::size_t from = out.size();
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + kBinaryGroup));
    if (!ascending) {
      InvertFrom(out, from);  // the "more" mark itself stays as it is
    }
    out.push_back(kMoreGroups);
    pos += kBinaryGroup;
  }
  // False only for empty data, which adds nothing after the column's start flag.
  if (pos < data.size()) {
    const std::size_t from = out.size();
    const std::size_t rest = data.size() - pos;
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
    // Zero padding keeps each group at a fixed width; the count after it tells padding from real
    // zero bytes, so 01 and 01 00 get different keys.
    out.insert(out.end(), kBinaryGroup - rest, 0);
    out.push_back(static_cast<std::uint8_t>(rest));
    if (!ascending) {
      InvertFrom(out, from);  // the last group's length is inverted too
    }
  }
}

// Covers integers outside the column's range as well as values of the wrong kind.
Failure WrongKind(const KeyColumn& column) {
  return Failure{kErrorInvalidArgument,
                 "значение не подходит к типу поля «" + column.name + "» ключа индекса"};
}

// A Boolean column has no null form in the key: AppendKeyColumn writes a null there as false.
bool ColumnTakesNull(ColumnType type) {
  return type != ColumnType::kBoolean;
}

}  // namespace

Result<KeyEncoder> KeyEncoder::ForIndex(const TableDef& table, const RealIndexDef& index,
                                        SortOrder default_sort_order, std::string index_name) {
  KeyEncoder encoder;
  encoder.table_ = table.name;
  encoder.index_ = std::move(index_name);
  for (const IndexColumn& ic : index.columns) {
    const ColumnDef* def = table.FindColumnByNumber(ic.column_number);
    // A column number without a definition means the index and the table disagree, so the whole
    // encoder fails instead of skipping the column and shifting the later ones.
    if (def == nullptr) {
      return Failure{kErrorCorrupt, "Повреждён файл базы данных: индекс «" + encoder.index_ +
                                        "» таблицы «" + table.name + "» ссылается на поле " +
                                        std::to_string(ic.column_number) + ", которого нет"};
    }
    KeyColumn column;
    column.name = def->name;
    column.type = def->type;
    column.ordinal = def->ordinal;
    column.ascending = ic.ascending;
    if (def->is_textual()) {
      // A sort order id of 0 means the column names none of its own, so the caller's default
      // applies.
      column.sort_order = def->sort_order.id == 0 ? default_sort_order : def->sort_order;
      column.collation = CollationFromSortOrder(column.sort_order.id, column.sort_order.version);
      // An unsupported column does not fail here: the first reason found is kept and the encoder
      // is still returned. The failure comes later, when AppendKeyColumn meets a non-null value
      // for that column.
      if (!column.collation && encoder.unsupported_.empty()) {
        encoder.unsupported_ = "порядок сортировки " +
                               SortOrderName(column.sort_order.id, column.sort_order.version) +
                               " поля «" + column.name + "» не поддерживается";
      }
    }
    switch (def->type) {
      case ColumnType::kBoolean:
      case ColumnType::kByte:
      case ColumnType::kInteger:
      case ColumnType::kLong:
      case ColumnType::kCurrency:
      case ColumnType::kSingle:
      case ColumnType::kDouble:
      case ColumnType::kDateTime:
      case ColumnType::kBinary:
      case ColumnType::kGuid:
      case ColumnType::kText:
      case ColumnType::kMemo:
        break;
      default:
        if (encoder.unsupported_.empty()) {
          encoder.unsupported_ = "ключи по полю «" + column.name + "» этого типа не поддерживаются";
        }
        break;
    }
    // Unsupported columns are added too, because Encode pairs values with columns by position.
    encoder.columns_.push_back(std::move(column));
  }
  return encoder;
}

Result<IndexKey> KeyEncoder::Encode(std::span<const Value> values) const {
  // Fewer values than columns are allowed and give a key prefix, which compares below every longer
  // key that starts with it. No values at all give an empty key.
  if (values.size() > columns_.size()) {
    return Failure{kErrorInvalidArgument, "для ключа индекса «" + index_ + "» таблицы «" + table_ +
                                              "» дано больше значений, чем в нём полей"};
  }
  IndexKey key;
  // Room for the usual keys (numbers, short texts) at once, not by doubling.
  key.reserve(kKeyReserve);
  for (std::size_t i = 0; i < values.size(); ++i) {
    Status status = AppendKeyColumn(columns_[i], values[i], key);
    if (!status.ok()) {
      Failure failure = std::move(status).failure();
      failure.description += " (таблица «" + table_ + "», индекс «" + index_ + "»)";
      return failure;
    }
  }
  return key;
}

Status AppendKeyColumn(const KeyColumn& column, const Value& value, IndexKey& out) {
  const bool asc = column.ascending;
  // A null is the flag byte alone. It is handled before the type switch, so a null encodes even in
  // a column whose type or sort order is unsupported.
  if (value.is_null() && ColumnTakesNull(column.type)) {
    out.push_back(asc ? kKeyNullAscending : kKeyNullDescending);
    return Status::Ok();
  }
  // Written before the value is checked, so after a failure `out` may hold a flag without a value.
  // Encode discards its whole key in that case.
  out.push_back(asc ? kKeyStartAscending : kKeyStartDescending);
  std::int64_t integer = 0;
  switch (column.type) {
    case ColumnType::kBoolean: {
      bool truth = false;
      if (!value.is_null()) {
        if (!value.AsInt64(integer)) {
          return WrongKind(column);
        }
        truth = integer != 0;
      }
      // Ascending gives 00 for true and FF for false; descending swaps them, so the constants'
      // names fit the ascending case only.
      out.push_back((truth == asc) ? kBooleanTrue : kBooleanFalse);
      return Status::Ok();
    }
    case ColumnType::kByte:
      if (!value.AsInt64(integer) || integer < 0 || integer > 0xFF) {
        return WrongKind(column);
      }
      // The cast keeps the low byte of the complement: 5 is stored as 05 ascending and FA
      // descending.
      out.push_back(static_cast<std::uint8_t>(asc ? integer : ~integer));
      return Status::Ok();
    case ColumnType::kInteger:
      if (!value.AsInt64(integer) || integer < std::numeric_limits<std::int16_t>::min() ||
          integer > std::numeric_limits<std::int16_t>::max()) {
        return WrongKind(column);
      }
      AppendSigned(integer, 2, asc, out);
      return Status::Ok();
    case ColumnType::kLong:
      if (!value.AsInt64(integer) || integer < std::numeric_limits<std::int32_t>::min() ||
          integer > std::numeric_limits<std::int32_t>::max()) {
        return WrongKind(column);
      }
      AppendSigned(integer, 4, asc, out);
      return Status::Ok();
    case ColumnType::kCurrency:
      if (value.kind() == ValueKind::kCurrency) {
        integer = value.currency().units;
      } else if (value.AsInt64(integer)) {
        integer *= 10000;  // a whole number of currency units
      } else {
        return WrongKind(column);
      }
      AppendSigned(integer, 8, asc, out);
      return Status::Ok();
    case ColumnType::kSingle:
      // No other numeric kind is converted here, unlike in the Double case below.
      if (value.kind() != ValueKind::kSingle) {
        return WrongKind(column);
      }
      AppendFloating(std::bit_cast<std::uint32_t>(value.single()), 4, asc, out);
      return Status::Ok();
    case ColumnType::kDouble:
    case ColumnType::kDateTime: {
      double number = 0;
      if (value.kind() == ValueKind::kDouble) {
        number = value.double_value();
      } else if (value.kind() == ValueKind::kDateTime) {
        number = value.date_time().days;
      } else if (value.kind() == ValueKind::kSingle) {
        number = value.single();
      } else if (value.AsInt64(integer)) {
        number = static_cast<double>(integer);
      } else {
        return WrongKind(column);
      }
      AppendFloating(std::bit_cast<std::uint64_t>(number), 8, asc, out);
      return Status::Ok();
    }
    case ColumnType::kBinary:
      if (value.kind() != ValueKind::kBinary) {
        return WrongKind(column);
      }
      AppendBinaryGroups(value.binary(), asc, out);
      return Status::Ok();
    case ColumnType::kGuid: {
      if (value.kind() != ValueKind::kGuid) {
        return WrongKind(column);
      }
      // Keys hold the GUID in its canonical (big-endian) order: the stored
      // Data1, Data2 and Data3 are little-endian.
      std::array<std::uint8_t, kGuidSize> canonical = value.guid().bytes;
      // The swaps reverse a 4-byte field and two 2-byte fields in a local copy: leading bytes 00
      // 01 02 03 04 05 06 07 become 03 02 01 00 05 04 07 06, and the last eight stay put.
      std::swap(canonical[0], canonical[3]);
      std::swap(canonical[1], canonical[2]);
      std::swap(canonical[4], canonical[5]);
      std::swap(canonical[6], canonical[7]);
      // Sixteen bytes make two groups, 18 bytes in all, with marks 09 and 08 when ascending.
      AppendBinaryGroups(canonical, asc, out);
      return Status::Ok();
    }
    case ColumnType::kText:
    case ColumnType::kMemo: {
      if (value.kind() != ValueKind::kText) {
        return WrongKind(column);
      }
      if (!column.collation) {
        return Failure{kErrorUnsupportedFeature,
                       "порядок сортировки " +
                           SortOrderName(column.sort_order.id, column.sort_order.version) +
                           " поля «" + column.name + "» не поддерживается"};
      }
      // Text kept as read is its units already (and never bad UTF-16).
      std::u16string utf16;
      if (const std::vector<std::byte>* ucs2 = value.text_value().ucs2()) {
        utf16.resize(ucs2->size() / 2);
        for (std::size_t i = 0; i < utf16.size(); ++i) {
          utf16[i] = static_cast<char16_t>(LoadU16(*ucs2, 2 * i));
        }
      } else {
        JET_ASSIGN_OR_RETURN(utf16, Utf8ToUtf16(value.text()));
      }
      // The direction is applied inside, since the two collations differ in whether the final end
      // mark is inverted; these bytes must not be inverted again here.
      Status status = AppendTextKey(*column.collation, utf16, asc, out);
      if (!status.ok()) {
        // Replaces the collation's own error number with the general one for unsupported features
        // and adds the column name, which the collation code does not know.
        return Failure{kErrorUnsupportedFeature,
                       status.description() + " (поле «" + column.name + "»)"};
      }
      return Status::Ok();
    }
    default:
      return Failure{kErrorUnsupportedFeature,
                     "ключи по полю «" + column.name + "» этого типа не поддерживаются"};
  }
}

// Two upper-case digits per byte with single spaces between, so bytes 128 and 1 give "80 01"; an
// empty key gives an empty string.
std::string KeyToHex(std::span<const std::uint8_t> key) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(key[i]));
    if (i > 0) {
      out += ' ';
    }
    out += buf;
  }
  return out;
}

}  // namespace tarnlow::jet
