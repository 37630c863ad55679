/*
 * Builds a new Jet 4 database file from table and relationship descriptions, and adds single
 * tables to a database that is already open. CreateDatabase checks the input, lets
 * PlanRelationships turn the relationships into extra indexes, and has BuildDatabase fill a
 * temporary file that is renamed at the end. BuildDatabase writes the first three pages by hand,
 * then the system tables, and from there works on the file as an open Database. System and user
 * tables share WriteTablePages, which allocates the pages, records them in a TableLayout and has
 * EncodeTdefBlock refer to them. CreateTable enters at CreateTableAt, which commits a table's
 * pages and its catalog row together.
 */
#include "jet/database_creator.h"

#include "jet/format/tdef_format.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "jet/expr/table_rules.h"
#include "jet/format/byte_writer.h"
#include "jet/format/catalog.h"
#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/header.h"
#include "jet/format/properties.h"
#include "jet/format/text_codec.h"
#include "jet/format/usage_map.h"
#include "jet/index/index_page.h"
#include "jet/relationships.h"
#include "jet/system_tables.h"
#include "jet/table_writer.h"
#include "jet/write/page_edit.h"
#include "jet/write/tdef_edit.h"
#include "jet/write/usage_map_edit.h"
#include "jet/write/write_unit.h"
#include "platform/durable_file.h"

namespace tarnlow::jet {
namespace {

// ---------------------------------------------------------------- header
//
// Fields of page 0 that the reader does not need but every Jet 4 file we have
// carries (Access, ADOX and the independent writer alike), meaning unknown:
//   OFFSET  SIZE  DESCRIPTION
//   0x00    4     00 01 00 00
//   0x18    24    00 01 00 00, 01 01 00 00, then 2, 3, 4, 5 as 32-bit numbers
//                 (inside the masked area)
//   0x98    2     0x0654
//   0x9C    4     "4.0\0" (the engine version)
//   0xE00   1     0x01
//   0xE01   512   0x01 at every even distance (256 times)
constexpr std::array<std::uint8_t, 4> kHeaderLead = {0x00, 0x01, 0x00, 0x00};
constexpr std::size_t kHeaderUnknownWordsOffset = 0x18;
constexpr std::array<std::uint32_t, 6> kHeaderUnknownWords = {0x0100, 0x0101, 2, 3, 4, 5};
constexpr std::size_t kHeaderUnknown98Offset = 0x98;
constexpr std::uint16_t kHeaderUnknown98 = 0x0654;
constexpr std::size_t kHeaderEngineVersionOffset = 0x9C;
// Three bytes without the terminator: the zero that ends the string in the file comes from the
// page being zero-filled before EncodeHeader writes to it.
constexpr std::string_view kHeaderEngineVersion{"4.0", 3};
constexpr std::size_t kHeaderUnknownRunOffset = 0xE00;
constexpr std::size_t kHeaderUnknownRunCount = 256;
constexpr std::uint16_t kSortGeneral = 1033;
constexpr std::uint8_t kSortGeneralLegacyVersion = 0;
// The password field is UCS-2, two bytes a character.
constexpr std::size_t kPasswordChars = kHeaderPasswordSize / 2;

// ---------------------------------------------------------------- TDEF
//
// The block's layout is tdef_format.h's, shared with the reader.

constexpr PageNumber kUsageMapWindow = kInlineUsageMapBitmapBytes * 8;

// Largest sizes a column may take.
constexpr std::uint16_t kMaxTextChars = 255;
// In bytes, and equal to what the longest text column stores: 255 characters of two bytes.
constexpr std::uint16_t kMaxBinaryBytes = 510;
constexpr std::uint8_t kMaxNumericPrecision = 28;
constexpr std::size_t kMaxColumns = 255;
constexpr std::size_t kMaxIndexes = 32;

// Stored in the Owner column of each row that InsertCatalogRows adds.
constexpr std::array<std::uint8_t, 2> kDefaultOwnerSid = {0xA6, 0x33};

Failure BadSpec(const TableSpec& spec, const std::string& why) {
  return Failure{kErrorBadTableSpec, "Описание таблицы «" + spec.name + "» неверно: " + why};
}

// Gives both the length recorded in a fixed column's entry and the step to the next fixed column's
// offset. Boolean is the exception to the second use: its recorded length is 1, but
// EncodeTdefBlock does not advance the offset for it.
std::size_t FixedLength(const ColumnSpec& c) {
  switch (c.type) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
      return 1;
    case ColumnType::kInteger:
      return 2;
    case ColumnType::kLong:
    case ColumnType::kSingle:
      return 4;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
      return 8;
    case ColumnType::kGuid:
      return 16;
    case ColumnType::kNumeric:
      return 17;
    default:
      return c.size;  // system tables' fixed columns of other types
  }
}

// Decides three things that must agree in a definition: the count of variable columns, the
// fixed-length flag, and whether a column gets a variable index or a fixed offset. Text and Binary
// count as variable although they have a declared maximum.
bool IsVariable(const ColumnSpec& c) {
  return c.type == ColumnType::kText || c.type == ColumnType::kBinary ||
         c.type == ColumnType::kMemo || c.type == ColumnType::kOle;
}

// The length field of a column entry, in bytes. ColumnSpec counts text in characters, so Text(50)
// is recorded as 100 and the longest, 255, as 510, which still fits 16 bits. Memo and OLE have no
// declared maximum and record 0.
std::uint16_t StoredLength(const ColumnSpec& c) {
  switch (c.type) {
    case ColumnType::kText:
      return static_cast<std::uint16_t>(c.size * 2u);
    case ColumnType::kBinary:
      return c.size;
    case ColumnType::kMemo:
    case ColumnType::kOle:
      return 0;
    default:
      return static_cast<std::uint16_t>(FixedLength(c));
  }
}

// What a new table's definition holds beyond its spec: the foreign-key
// logical indexes of its relationships (related table page and index number
// resolved), and which of its indexes exist only to back one of them.
struct TableExtras {
  // May be shorter than the list of indexes, as it is when CreateTable passes empty extras: an
  // index past the end counts as one of the table's own.
  std::vector<bool> foreign_key_only;         // by position in TableSpec::indexes
  std::vector<LogicalIndexDef> foreign_keys;  // number and kind are set on writing
};

// Where the pieces of a new table live.
struct TableLayout {
  PageNumber tdef_page = 0;
  std::vector<PageNumber> extra_tdef_pages;  // the chain after the first
  PageNumber map_page = 0;                   // data page of the usage-map rows
  // In the order of TableSpec::indexes, since EncodeTdefBlock looks a root up by the index's
  // position.
  std::vector<PageNumber> index_roots;       // per index of the table spec
  // In ascending order; the place in this list, not the column number, selects the pair of map
  // rows that belong to the column.
  std::vector<std::uint16_t> long_columns;   // column numbers of Memo and OLE
};

// Row slots on the map page: 0 used pages, 1 free pages, 2.. one per index,
// then two per long-value column (used, free).
RowLocator MapRow(const TableLayout& layout, std::size_t slot) {
  // The slot is computed and not looked up, so WriteTablePages must add the rows in exactly this
  // order. With two indexes, the first long-value column has slots 4 and 5.
  return RowLocator{layout.map_page, static_cast<std::uint8_t>(slot)};
}

// The form in which a definition points at a usage-map row: the row in the low byte, the page in
// the 24 bits above it. Row 2 of page 5 becomes 0x502.
std::uint32_t Packed(RowLocator row) {
  return (row.page << 8) | row.row;
}

// The logical indexes of a new table: one over each of its indexes (but
// those that only back a foreign key), then its foreign-key indexes.
std::vector<LogicalIndexDef> LogicalIndexesOf(const TableSpec& spec, const TableExtras& extras) {
  std::vector<LogicalIndexDef> out;
  for (std::size_t i = 0; i < spec.indexes.size(); ++i) {
    if (i < extras.foreign_key_only.size() && extras.foreign_key_only[i]) {
      continue;
    }
    LogicalIndexDef logical;
    logical.name = spec.indexes[i].name;
    // The logical number counts the entries kept, while real_index stays the position in the spec.
    // When the second of three indexes backs only a foreign key, the other two get numbers 0 and 1
    // but real indexes 0 and 2.
    logical.number = static_cast<std::uint32_t>(out.size());
    logical.real_index = static_cast<std::uint32_t>(i);
    logical.kind = spec.indexes[i].primary ? IndexKind::kPrimaryKey : IndexKind::kNormal;
    out.push_back(std::move(logical));
  }
  // PlanRelationships has worked out these numbers in advance and stored them as related_index on
  // the opposite side. Changing the order or the numbering here without changing number_of there
  // would make relationships point at the wrong index.
  for (LogicalIndexDef logical : extras.foreign_keys) {
    logical.number = static_cast<std::uint32_t>(out.size());
    logical.kind = IndexKind::kForeignKey;
    out.push_back(std::move(logical));
  }
  return out;
}

// The TDEF block of `spec` (one byte string, before it is cut into pages).
Result<std::vector<std::byte>> EncodeTdefBlock(const TableSpec& spec, const TableExtras& extras,
                                               const TableLayout& layout, const std::string& file) {
  const std::size_t columns = spec.columns.size();
  const std::size_t indexes = spec.indexes.size();
  const std::vector<LogicalIndexDef> logicals = LogicalIndexesOf(spec, extras);
  std::vector<std::vector<std::byte>> column_names;
  // Names are encoded before anything is written because their lengths are part of the block size,
  // and the buffer is allocated once.
  std::vector<std::vector<std::byte>> index_names;
  std::size_t names_size = 0;
  for (const ColumnSpec& c : spec.columns) {
    column_names.push_back(TdefName(c.name));
    names_size += column_names.back().size();
  }
  for (const LogicalIndexDef& logical : logicals) {
    index_names.push_back(TdefName(logical.name));
    names_size += index_names.back().size();
  }
  // The terms cover the sections in file order: fixed part, row-count entries of the indexes,
  // column entries, column names, index entries, logical index entries, their names and the
  // long-value column maps. The last 2 bytes hold the end mark of the maps. A section added below
  // needs a term here, or the writes run past the buffer.
  const std::size_t size = kTdefFixedSize + indexes * kRealIndexCountEntrySize +
                           columns * kColumnEntrySize + names_size + indexes * kRealIndexEntrySize +
                           logicals.size() * kLogicalIndexEntrySize +
                           layout.long_columns.size() * kColumnMapEntrySize + 2;
  std::vector<std::byte> block(size);
  ByteWriter w(block, Where{file, spec.name, layout.tdef_page});
  w.U8(kPageTypeOffset, kPageTypeTdef);
  w.U8(kPageTypeOffset + 1, 0x01);
  // Counts the whole block with the header of its first page, but not the headers that
  // WriteTablePages puts on continuation pages.
  w.U32(kTdefLengthOffset, static_cast<std::uint32_t>(size));
  w.U32(kTdefMagicOffset, kTableMagic);
  w.U8(kTdefAutoNumberFlagOffset, kTdefAutoNumberFlag);
  w.U8(kTdefTableTypeOffset, spec.system ? kTableTypeSystem : kTableTypeUser);
  std::uint16_t variable = 0;
  for (const ColumnSpec& c : spec.columns) {
    variable = static_cast<std::uint16_t>(variable + (IsVariable(c) ? 1 : 0));
  }
  w.U16(kTdefMaxColumnsOffset, static_cast<std::uint16_t>(columns));
  w.U16(kTdefVarColumnsOffset, variable);
  w.U16(kTdefColumnCountOffset, static_cast<std::uint16_t>(columns));
  w.U32(kTdefLogicalIndexCountOffset, static_cast<std::uint32_t>(logicals.size()));
  w.U32(kTdefRealIndexCountOffset, static_cast<std::uint32_t>(indexes));
  w.U32(kTdefUsedPagesOffset, Packed(MapRow(layout, 0)));
  w.U32(kTdefFreePagesOffset, Packed(MapRow(layout, 1)));
  // The row-count entries of the indexes are stepped over and stay zero, as a new table has no
  // rows.
  std::size_t pos = kTdefFixedSize + indexes * kRealIndexCountEntrySize;

  // Fixed and variable columns are numbered independently. For Long, Text, Double, Text the fixed
  // offsets are 0 and 4 and the variable indexes 0 and 1.
  std::uint16_t fixed_offset = 0;
  std::uint16_t var_index = 0;
  for (std::size_t n = 0; n < columns; ++n) {
    const ColumnSpec& c = spec.columns[n];
    w.U8(pos + kColumnTypeOffset, static_cast<std::uint8_t>(c.type));
    w.U32(pos + kColumnMagicOffset, kTableMagic);
    w.U16(pos + kColumnNumberOffset, static_cast<std::uint16_t>(n));
    w.U16(pos + kColumnIndexOffset, static_cast<std::uint16_t>(n));
    const bool var = IsVariable(c);
    std::uint8_t flags = kColumnFlagNullable;
    if (!var) {
      flags |= kColumnFlagFixedLength;
    }
    if (c.auto_number) {
      flags |= kColumnFlagAutoNumber;
    }
    // An override replaces the whole byte, including the fixed-length and autonumber bits set
    // above; 0 means there is none.
    if (c.flags_override != 0) {
      flags = c.flags_override;
    }
    w.U8(pos + kColumnFlagsOffset, flags);
    if (c.type == ColumnType::kText || c.type == ColumnType::kMemo) {
      w.U16(pos + kColumnSortOrderOffset, kSortGeneral);
      w.U8(pos + kColumnSortVersionOffset, kSortGeneralLegacyVersion);
      if (c.compressed_unicode) {
        w.U8(pos + kColumnExtraFlagsOffset, kColumnExtraCompressedUnicode);
      }
    } else if (c.type == ColumnType::kNumeric) {
      w.U8(pos + kColumnPrecisionOffset, c.precision);
      w.U8(pos + kColumnScaleOffset, c.scale);
    }
    if (var) {
      w.U16(pos + kColumnVarIndexOffset, var_index++);
    } else {
      w.U16(pos + kColumnFixedOffsetOffset, fixed_offset);
      // Boolean values live in the null mask and take no bytes in the row.
      if (c.type != ColumnType::kBoolean) {
        fixed_offset = static_cast<std::uint16_t>(fixed_offset + FixedLength(c));
      }
    }
    w.U16(pos + kColumnLengthOffset, StoredLength(c));
    pos += kColumnEntrySize;
  }
  for (const auto& name : column_names) {
    w.Bytes(pos, name);
    pos += name.size();
  }

  for (std::size_t i = 0; i < indexes; ++i) {
    const IndexSpec& index = spec.indexes[i];
    w.U32(pos + kRealIndexMagicOffset, kIndexMagic);
    // All slots of an entry are written. An unused one needs kNoColumn explicitly, because the
    // zero already in the buffer would name column 0.
    for (std::size_t slot = 0; slot < kRealIndexColumnSlots; ++slot) {
      const std::size_t at = pos + kRealIndexColumnsOffset + slot * kRealIndexColumnSlotSize;
      if (slot < index.columns.size()) {
        // A name that matches no column would leave 0 here and index the first column.
        // CheckTableSpec has refused such indexes for tables that come through CreateTableAt; the
        // system table specs do not pass that check and must be right by themselves.
        std::uint16_t number = 0;
        for (std::size_t n = 0; n < columns; ++n) {
          if (NamesEqual(spec.columns[n].name, index.columns[slot].column)) {
            number = static_cast<std::uint16_t>(n);
          }
        }
        w.U16(at, number);
        w.U8(at + 2,
             index.columns[slot].ascending ? kIndexColumnAscending : kIndexColumnDescending);
      } else {
        w.U16(at, kNoColumn);
      }
    }
    // Slots 0 and 1 belong to the table itself, so the map of index i is row 2 + i.
    w.U32(pos + kRealIndexUsedPagesOffset, Packed(MapRow(layout, 2 + i)));
    w.U32(pos + kRealIndexFirstPageOffset, layout.index_roots[i]);
    std::uint8_t flags = kIndexFlagAlways;
    if (index.unique || index.primary) {
      flags |= kIndexFlagUnique;
    }
    if (index.ignore_nulls) {
      flags |= kIndexFlagIgnoreNulls;
    }
    // A primary key refuses nulls in a user table. In a system table the key alone does not set
    // this flag; the spec has to ask for it with `required`.
    if ((index.primary && !spec.system) || index.required) {
      flags |= kIndexFlagRequired;
    }
    w.U8(pos + kRealIndexFlagsOffset, flags);
    pos += kRealIndexEntrySize;
  }
  for (const LogicalIndexDef& logical : logicals) {
    w.U32(pos + kLogicalIndexMagicOffset, kTableMagic);
    w.U32(pos + kLogicalIndexNumberOffset, logical.number);
    w.U32(pos + kLogicalIndexRealOffset, logical.real_index);
    // A foreign-key entry names its counterpart by the logical index number and the TDEF page of
    // the other table, so both must be known before this block is encoded. Other entries carry the
    // mark for no related index.
    if (logical.kind == IndexKind::kForeignKey) {
      w.U8(pos + kLogicalIndexRelTypeOffset, logical.related_table_type);
      w.U32(pos + kLogicalIndexRelIndexOffset, static_cast<std::uint32_t>(logical.related_index));
      w.U32(pos + kLogicalIndexRelTableOffset, logical.related_table_page);
      w.U8(pos + kLogicalIndexCascadeUpdatesOffset,
           logical.cascade_updates ? kLogicalIndexCascadeFlag : 0);
      // One field serves both cascade kinds, and deleting would win over setting to null.
      // PlanRelationships refuses a relationship that asks for both.
      w.U8(pos + kLogicalIndexCascadeDeletesOffset,
           logical.cascade_deletes ? kLogicalIndexCascadeFlag
           : logical.cascade_null  ? kLogicalIndexCascadeNullFlag
                                   : 0);
    } else {
      w.U32(pos + kLogicalIndexRelIndexOffset, kNoRelatedIndex);
    }
    w.U8(pos + kLogicalIndexKindOffset, static_cast<std::uint8_t>(logical.kind));
    pos += kLogicalIndexEntrySize;
  }
  for (const auto& name : index_names) {
    w.Bytes(pos, name);
    pos += name.size();
  }
  // An entry is the column number in 2 bytes, then the packed locators of its used and free maps,
  // 4 bytes each. With one index, the second long column (k = 1) has its maps in rows 5 and 6.
  for (std::size_t k = 0; k < layout.long_columns.size(); ++k) {
    w.U16(pos, layout.long_columns[k]);
    w.U32(pos + 2, Packed(MapRow(layout, 2 + indexes + 2 * k)));
    w.U32(pos + 6, Packed(MapRow(layout, 2 + indexes + 2 * k + 1)));
    pos += kColumnMapEntrySize;
  }
  w.U16(pos, kColumnMapsEnd);
  // The writes above are not checked one by one; the writer's status is asked once, before the
  // block is handed out.
  JET_RETURN_IF_ERROR(w.status());
  return block;
}

// The LvProp blob of the table's properties (empty when it has none): the
// table's own map with its rule, then a map per column with Required,
// AllowZeroLength, DefaultValue, ValidationRule and ValidationText, each
// typed as Access types it.
std::vector<std::byte> TableProperties(const TableSpec& spec) {
  // The recorded type comes from the caller while the value is a string in both cases, so Memo and
  // Text properties differ in the type byte alone.
  const auto text = [](std::string_view name, ColumnType type, const std::string& value) {
    return Property{std::string(name), static_cast<std::uint8_t>(type), 0, Value::String(value)};
  };
  const auto flag = [](std::string_view name, bool value) {
    return Property{std::string(name), static_cast<std::uint8_t>(ColumnType::kBoolean), 0,
                    Value::Boolean(value)};
  };
  PropertyBlob blob;
  PropertyMap own;
  if (spec.validation_rule) {
    own.properties.push_back(
        text(kPropertyValidationRule, ColumnType::kMemo, *spec.validation_rule));
  }
  if (spec.validation_text) {
    own.properties.push_back(
        text(kPropertyValidationText, ColumnType::kText, *spec.validation_text));
  }
  // The table's own map has no name and goes first; the column maps follow in column order. Maps
  // are added even when they hold no properties.
  blob.maps.push_back(std::move(own));
  for (const ColumnSpec& c : spec.columns) {
    PropertyMap map{c.name, {}};
    if (c.required) {
      map.properties.push_back(flag(kPropertyRequired, true));
    }
    // Three states: unset writes nothing, while set writes the property whether it is true or
    // false. Required, above, is written when true and otherwise left out.
    if (c.allow_zero_length) {
      map.properties.push_back(flag(kPropertyAllowZeroLength, *c.allow_zero_length));
    }
    if (c.default_value) {
      map.properties.push_back(text(kPropertyDefaultValue, ColumnType::kMemo, *c.default_value));
    }
    if (c.validation_rule) {
      map.properties.push_back(
          text(kPropertyValidationRule, ColumnType::kMemo, *c.validation_rule));
    }
    if (c.validation_text) {
      map.properties.push_back(
          text(kPropertyValidationText, ColumnType::kText, *c.validation_text));
    }
    blob.maps.push_back(std::move(map));
  }
  return EncodeProperties(blob);
}

double Now() {
  // OLE automation date: days since 1899-12-30, in UTC here.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // The day number of 1970-01-01 in that count. 43200 seconds after the Unix epoch gives 25569.5,
  // noon of that day; fractions of a second have been dropped before.
  constexpr double kUnixEpochDays = 25569.0;
  return kUnixEpochDays + static_cast<double>(seconds) / 86400.0;
}

// Fills page 0 in plain form and masks it as the last step. `created` is used twice, as the stored
// creation date and as the key over the password, so both uses must see the same value or the
// password cannot be recovered from the page.
std::vector<std::byte> EncodeHeader(const CreateOptions& options, double created,
                                    std::size_t page_size) {
  std::vector<std::byte> page(page_size);
  ByteWriter w(page, Where{});
  for (std::size_t i = 0; i < kHeaderLead.size(); ++i) {
    w.U8(i, kHeaderLead[i]);
  }
  w.Bytes(kHeaderMagicOffset, std::as_bytes(std::span(kJetMagic.data(), kJetMagic.size())));
  w.U32(kHeaderVersionOffset, kVersionJet4);
  for (std::size_t i = 0; i < kHeaderUnknownWords.size(); ++i) {
    w.U32(kHeaderUnknownWordsOffset + 4 * i, kHeaderUnknownWords[i]);
  }
  w.U16(kHeaderCodePageOffset, options.code_page);
  w.U32(kHeaderDatabaseKeyOffset, 0);
  // The password, UCS-2, XOR the creation date's whole days repeated.
  std::string ucs2 = Utf8ToUcs2(options.password);
  // A shorter password is padded with zeros to the full field, and the padding is masked along
  // with it. resize would also cut a longer one, which is why CreateDatabase checks the length
  // first.
  ucs2.resize(kHeaderPasswordSize, '\0');
  // The cast goes through a signed integer because converting a negative double, a date before
  // 1899-12-30, straight to unsigned is undefined. For 45000.75 the day is 45000, or 0xAFC8, and
  // the repeated mask bytes are C8 AF 00 00; a leading "A" (41 00) is then stored as 89 AF.
  const auto mask = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(created)));
  for (std::size_t i = 0; i < kHeaderPasswordSize; ++i) {
    const auto mask_byte = static_cast<std::uint8_t>(mask >> (8 * (i % 4)));
    w.U8(kHeaderPasswordOffset + i,
         static_cast<std::uint8_t>(static_cast<std::uint8_t>(ucs2[i]) ^ mask_byte));
  }
  w.U16(kHeaderSortOrderOffset, kSortGeneral);
  w.U8(kHeaderSortVersionOffset, kSortGeneralLegacyVersion);
  w.F64(kHeaderCreationDateOffset, created);
  w.U16(kHeaderUnknown98Offset, kHeaderUnknown98);
  w.Bytes(kHeaderEngineVersionOffset,
          std::as_bytes(std::span(kHeaderEngineVersion.data(), kHeaderEngineVersion.size())));
  w.U8(kHeaderUnknownRunOffset, 0x01);
  // Sets every second byte from 0xE01 on; the last one, at 0xE01 + 510 = 0xFFF, is the final byte
  // of a 4096-byte page.
  for (std::size_t i = 0; i < kHeaderUnknownRunCount; ++i) {
    w.U8(kHeaderUnknownRunOffset + 1 + 2 * i, 0x01);
  }
  // Has to come after all the writes above: a field put into the masked area later would stay in
  // plain form and be garbled when a reader lifts the mask.
  ToggleHeaderMask(page);
  return page;
}

// Page 1: the global usage map (row 0), every page from `first_free` on free.
std::vector<std::byte> EncodeGlobalMapPage(std::size_t page_size, PageNumber first_free) {
  std::vector<std::byte> page(page_size);
  // Access keeps page 1's owner field at 1.
  const std::array<std::byte, kDataPageOwnerSize> owner = {std::byte{1}, std::byte{0}, std::byte{0},
                                                           std::byte{0}};
  FormatDataPage(page, owner);
  std::vector<std::byte> row = InlineUsageMapRow(std::nullopt);
  // Bit p stands for page p, and a set bit means the page is free. With first_free = 3, pages 0 to
  // 2 stay clear; page 3 is bit 3 of byte 0, page 10 bit 2 of byte 1. The loop ends where the
  // inline bitmap does.
  for (PageNumber p = first_free; p < kUsageMapWindow; ++p) {
    row[kUsageMapInlineBitmapOffset + p / 8] |= static_cast<std::byte>(1u << (p % 8));
  }
  (void)AddRow(page, row, 0, Where{});
  // Access writes a second, empty map row beside it.
  (void)AddRow(page, InlineUsageMapRow(std::nullopt), 0, Where{});
  return page;
}

// Writes the pages of `spec` in `unit`: the TDEF at `tdef_page` (0: a new
// page), the map page and the empty index roots. Returns the TDEF page.
Result<PageNumber> WriteTablePages(WriteUnit& unit, const TableSpec& spec, PageNumber tdef_page,
                                   const std::string& file, const TableExtras& extras = {}) {
  // Filled step by step below. The definition comes last because it holds the numbers of the map
  // page and the index roots.
  TableLayout layout;
  if (tdef_page == 0) {
    JET_ASSIGN_OR_RETURN(tdef_page, unit.Allocate());
  }
  layout.tdef_page = tdef_page;
  JET_ASSIGN_OR_RETURN(layout.map_page, unit.Allocate());
  for (std::size_t i = 0; i < spec.indexes.size(); ++i) {
    JET_ASSIGN_OR_RETURN(const PageNumber root, unit.Allocate());
    layout.index_roots.push_back(root);
    // An index starts as a single empty leaf that is also its root. The encoded node then replaces
    // the contents of the page just allocated.
    IndexNode node;
    node.number = root;
    node.leaf = true;
    node.tdef_page = tdef_page;
    JET_ASSIGN_OR_RETURN(const std::vector<std::byte> bytes,
                         EncodeIndexPage(node, unit.page_size()));
    JET_ASSIGN_OR_RETURN(auto staged, unit.Modify(root, spec.name));
    std::copy(bytes.begin(), bytes.end(), staged.begin());
  }
  for (std::size_t n = 0; n < spec.columns.size(); ++n) {
    const ColumnType type = spec.columns[n].type;
    if (type == ColumnType::kMemo || type == ColumnType::kOle) {
      layout.long_columns.push_back(static_cast<std::uint16_t>(n));
    }
  }

  // The usage-map rows: table used/free, one per index, two per long column.
  {
    JET_ASSIGN_OR_RETURN(auto page, unit.Modify(layout.map_page, spec.name));
    FormatDataPage(page, OwnerOfTable(0));
    const Where where{file, spec.name, layout.map_page};
    // The order of these pushes is the slot numbering of MapRow; rows are found by number alone,
    // so a row added in the middle would shift the maps of all that follow.
    std::vector<std::vector<std::byte>> rows;
    rows.push_back(InlineUsageMapRow(std::nullopt));
    rows.push_back(InlineUsageMapRow(std::nullopt));
    // An index's map is built around its root, a page the index owns from the start. The other
    // maps begin with no page.
    for (const PageNumber root : layout.index_roots) {
      rows.push_back(InlineUsageMapRow(root));
    }
    for (std::size_t k = 0; k < 2 * layout.long_columns.size(); ++k) {
      rows.push_back(InlineUsageMapRow(std::nullopt));
    }
    for (const auto& row : rows) {
      // The locators in the definition all use the one map page, so the rows cannot spill over to
      // another. Failing here leaves the unit uncommitted.
      if (!RowFits(page, row.size())) {
        return Failure{kErrorBadTableSpec,
                       "Таблица «" + spec.name + "»: слишком много индексов и длинных полей"};
      }
      JET_RETURN_IF_ERROR(AddRow(page, row, 0, where).status());
    }
  }

  JET_ASSIGN_OR_RETURN(const std::vector<std::byte> block,
                       EncodeTdefBlock(spec, extras, layout, file));
  // Cut the block into pages; later pages repeat the 8-byte page header.
  const std::size_t page_size = unit.page_size();
  // The first piece brings its own header as part of the block and can use the full page.
  std::size_t done = std::min(block.size(), page_size);
  std::vector<std::pair<PageNumber, std::vector<std::byte>>> pieces;
  pieces.emplace_back(
      tdef_page,
      std::vector<std::byte>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(done)));
  while (done < block.size()) {
    // Later pieces lose the header's 8 bytes. On 4096-byte pages, a block of 10000 bytes is cut
    // into 4096, 4088 and 1816.
    const std::size_t take = std::min(block.size() - done, page_size - kTdefHeaderSize);
    JET_ASSIGN_OR_RETURN(const PageNumber next, unit.Allocate());
    std::vector<std::byte> piece(kTdefHeaderSize);
    piece[kPageTypeOffset] = static_cast<std::byte>(kPageTypeTdef);
    piece[kPageTypeOffset + 1] = std::byte{0x01};
    piece.insert(piece.end(), block.begin() + static_cast<std::ptrdiff_t>(done),
                 block.begin() + static_cast<std::ptrdiff_t>(done + take));
    pieces.emplace_back(next, std::move(piece));
    done += take;
  }
  // A second pass, because a page stores the number of the next one, which is known only after the
  // cutting loop has allocated it.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    JET_ASSIGN_OR_RETURN(auto page, unit.Modify(pieces[i].first, spec.name));
    // A piece may be shorter than the page, and the rest must not keep what was there before.
    std::fill(page.begin(), page.end(), std::byte{0});
    std::copy(pieces[i].second.begin(), pieces[i].second.end(), page.begin());
    ByteWriter w(page, Where{file, spec.name, pieces[i].first});
    // The piece length includes its header: the 1816 bytes of the example become a piece of 1824
    // and leave 2272 free. The link is 0 on the last page.
    w.U16(kTdefFreeSpaceOffset, static_cast<std::uint16_t>(page_size - pieces[i].second.size()));
    w.U32(kTdefNextPageOffset, i + 1 < pieces.size() ? pieces[i + 1].first : 0);
    JET_RETURN_IF_ERROR(w.status());
  }
  return tdef_page;
}

// A catalog row.
struct CatalogRow {
  // For a table this is the number of its TDEF page; folders and relationships have ids of their
  // own.
  std::int32_t id = 0;
  std::int32_t parent_id = 0;
  std::string name;
  std::int16_t type = 0;
  std::uint32_t flags = 0;
  std::vector<std::byte> properties;
};

// Each row a save of its own, or all of them staged into `unit` when given.
Status InsertCatalogRows(Database& database, const std::vector<CatalogRow>& rows, double date,
                         WriteUnit* unit = nullptr) {
  // The catalog is read through its fixed page and not looked up by name: in a new file it is
  // still empty and has no row even for itself.
  JET_ASSIGN_OR_RETURN(TableDef def,
                       ReadTableDef(database.pages(), kCatalogTdefPage, kCatalogTableName));
  JET_ASSIGN_OR_RETURN(auto writer, TableWriter::Open(database, std::move(def)));
  // With a unit the inserts wait for the caller's Commit, so CreateTableAt can save a table's
  // pages and its catalog row together or not at all.
  if (unit != nullptr) {
    JET_RETURN_IF_ERROR(writer->BeginBatch(*unit));
  }
  for (const CatalogRow& row : rows) {
    std::vector<std::pair<std::string, Value>> named = {
        {"Id", Value::Long(row.id)},
        {"ParentId", Value::Long(row.parent_id)},
        {"Name", Value::String(row.name)},
        {"Type", Value::Integer(row.type)},
        {"DateCreate", Value::Date(DateTime{date})},
        {"DateUpdate", Value::Date(DateTime{date})},
        {"Owner", Value::Binary(Bytes(kDefaultOwnerSid.begin(), kDefaultOwnerSid.end()))},
        {"Flags", Value::Long(static_cast<std::int32_t>(row.flags))},
    };
    // Without properties LvProp is left out of the named values altogether instead of being passed
    // as an empty binary.
    if (!row.properties.empty()) {
      Bytes blob;
      for (std::byte b : row.properties) {
        blob.push_back(static_cast<std::uint8_t>(b));
      }
      named.emplace_back("LvProp", Value::Binary(std::move(blob)));
    }
    JET_ASSIGN_OR_RETURN(const RowValues values, writer->MakeRow(named));
    JET_RETURN_IF_ERROR(writer->Insert(values).status());
  }
  return Status::Ok();
}

CatalogRow TableRow(const TableSpec& spec, PageNumber tdef_page) {
  CatalogRow row;
  // The id doubles as the pointer to the definition, so the row can be built only when
  // WriteTablePages has returned the page.
  row.id = static_cast<std::int32_t>(tdef_page);
  row.parent_id = kObjectIdTables;
  row.name = spec.name;
  row.type = kObjectTypeTable;
  if (spec.system) {
    row.flags = kObjectFlagSystem;
  } else if (spec.name == "MSysAccessObjects") {
    row.flags = kObjectFlagAccessTable;
  }
  row.properties = TableProperties(spec);
  return row;
}

// CreateTable with its TDEF at `tdef` (0: a new page) and `extras`.
Status CreateTableAt(Database& database, const TableSpec& spec, PageNumber tdef,
                     const TableExtras& extras) {
  // The spec, the name and write access are checked before anything is staged. The spec is checked
  // here even if the caller did so, because PlanRelationships may have added indexes, and those
  // count towards the limits too.
  JET_RETURN_IF_ERROR(CheckTableSpec(spec));
  if (database.FindTable(spec.name) != nullptr) {
    return BadSpec(spec, "таблица с таким именем уже есть в базе данных");
  }
  if (!database.pages().writable()) {
    return Failure{kErrorNotWritable,
                   "База данных «" + database.path() + "» открыта только для чтения"};
  }
  // The table's pages and its catalog row in one save.
  WriteUnit unit(database.pages());
  // `tdef` goes in as 0 or a reserved page and comes back as the page really used, which the
  // catalog row below needs as its id.
  JET_ASSIGN_OR_RETURN(tdef, WriteTablePages(unit, spec, tdef, database.path(), extras));
  // The row is dated with the creation date of the database and not with the current time.
  JET_RETURN_IF_ERROR(
      InsertCatalogRows(database, {TableRow(spec, tdef)}, database.header().creation_date, &unit));
  JET_RETURN_IF_ERROR(unit.Commit());
  // Reads the committed row back in, so that the FindTable check of the next call sees this table.
  return database.ReloadCatalog();
}

// ---------------------------------------------------------------- relationships

Failure BadRelationship(const Relationship& r, const std::string& why) {
  return Failure{kErrorBadTableSpec, "Описание связи «" + r.name + "» неверно: " + why};
}

// Returns tables.size() when no table has the name; callers must compare with it before using the
// result as a position.
std::size_t TablePosition(const std::vector<TableSpec>& tables, std::string_view name) {
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (NamesEqual(tables[i].name, name)) {
      return i;
    }
  }
  return tables.size();
}

// The column numbers (positions in the spec) of `names`; nullopt when one is missing.
std::optional<std::vector<std::size_t>> ColumnPositions(const TableSpec& spec,
                                                        const std::vector<std::string>& names) {
  std::vector<std::size_t> out;
  for (const std::string& name : names) {
    // One past the last column stands for "not found". The positions returned follow the order of
    // `names`, so the two sides of a relationship can be compared pair by pair.
    std::size_t at = spec.columns.size();
    for (std::size_t n = 0; n < spec.columns.size(); ++n) {
      if (NamesEqual(spec.columns[n].name, name)) {
        at = n;
      }
    }
    if (at == spec.columns.size()) {
      return std::nullopt;
    }
    out.push_back(at);
  }
  return out;
}

// The index of `spec` over exactly `columns` (in any order when `any_order`),
// unique when asked; nullopt when there is none.
std::optional<std::size_t> IndexOver(const TableSpec& spec, const std::vector<std::string>& columns,
                                     bool unique, bool any_order) {
  for (std::size_t i = 0; i < spec.indexes.size(); ++i) {
    const IndexSpec& index = spec.indexes[i];
    // A primary key counts as unique even when its `unique` flag is not set. The sizes must be
    // equal, so an index that merely begins with the wanted columns does not match.
    if (index.columns.size() != columns.size() || (unique && !index.unique && !index.primary)) {
      continue;
    }
    bool same = true;
    // In the any-order case one direction of comparison is enough: the caller's names are distinct
    // and the counts equal, so finding each of them means the sets are the same. In the
    // fixed-order case every column must also be ascending.
    for (std::size_t k = 0; k < columns.size() && same; ++k) {
      if (any_order) {
        same =
            std::any_of(index.columns.begin(), index.columns.end(),
                        [&](const IndexColumnSpec& c) { return NamesEqual(c.column, columns[k]); });
      } else {
        same = NamesEqual(index.columns[k].column, columns[k]) && index.columns[k].ascending;
      }
    }
    if (same) {
      return i;
    }
  }
  return std::nullopt;
}

// The tables with what their relationships add to them, and the
// relationships with the grbit that Access gives them.
struct RelationshipPlan {
  // `tables`, `extras` and `related` are parallel, with one element per table in the caller's
  // order. Indexes are appended to these tables and not inserted, so the positions of a table's
  // own indexes remain valid.
  std::vector<TableSpec> tables;
  std::vector<TableExtras> extras;
  // Per foreign key of extras[t]: the position of the other table, whose TDEF
  // page goes into related_table_page once it is known.
  std::vector<std::vector<std::size_t>> related;
  std::vector<Relationship> relationships;
};

// Works on the descriptions alone and touches no file, so a bad relationship is refused before
// anything is created. Each enforced one adds a foreign-key entry to both tables and, where
// needed, an index to the referring one. Relationships are taken in order, and later ones see what
// earlier ones added.
Result<RelationshipPlan> PlanRelationships(const std::vector<TableSpec>& tables,
                                           const std::vector<Relationship>& relationships) {
  RelationshipPlan plan;
  plan.tables = tables;
  plan.extras.resize(tables.size());
  plan.related.resize(tables.size());
  // The number of indexes a table had before this plan; number_of uses it to leave out the ones
  // added for foreign keys.
  std::vector<std::size_t> normal(tables.size());
  for (std::size_t t = 0; t < tables.size(); ++t) {
    normal[t] = tables[t].indexes.size();
    plan.extras[t].foreign_key_only.assign(tables[t].indexes.size(), false);
  }
  // Edges of the cascading relationships, referenced to referring table.
  std::vector<std::pair<std::size_t, std::size_t>> cascades;
  for (Relationship r : relationships) {
    if (r.name.empty()) {
      return BadRelationship(r, "у связи нет имени");
    }
    for (const Relationship& other : plan.relationships) {
      if (NamesEqual(other.name, r.name)) {
        return BadRelationship(r, "связь с таким именем уже есть");
      }
    }
    // `c` is the referring table and `p` the referenced one. They are the same for a table that
    // refers to itself, which matters for the numbering further down.
    const std::size_t c = TablePosition(tables, r.table);
    const std::size_t p = TablePosition(tables, r.referenced_table);
    if (c == tables.size() || p == tables.size()) {
      return BadRelationship(
          r, "нет таблицы «" + (c == tables.size() ? r.table : r.referenced_table) + "»");
    }
    // The columns may have to become an index, so their number is bound by the slots of an index
    // entry.
    if (r.columns.empty() || r.columns.size() > kRealIndexColumnSlots ||
        r.columns.size() != r.referenced_columns.size()) {
      return BadRelationship(r, "полей связи должно быть поровну с обеих сторон, от 1 до 10");
    }
    const auto a = ColumnPositions(tables[c], r.columns);
    const auto b = ColumnPositions(tables[p], r.referenced_columns);
    if (!a || !b) {
      return BadRelationship(r, "поле связи не найдено в таблице");
    }
    // Columns are paired by position and must have the same type. The inner loop compares with the
    // earlier pairs, so a column repeated on either side is refused; IndexOver relies on that.
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (tables[c].columns[(*a)[i]].type != tables[p].columns[(*b)[i]].type) {
        return BadRelationship(
            r, "поля «" + r.columns[i] + "» и «" + r.referenced_columns[i] + "» разного типа");
      }
      for (std::size_t k = 0; k < i; ++k) {
        if ((*a)[k] == (*a)[i] || (*b)[k] == (*b)[i]) {
          return BadRelationship(r, "поле названо в связи дважды");
        }
      }
    }
    const std::uint32_t cascade_flags =
        kRelationshipCascadeUpdates | kRelationshipCascadeDeletes | kRelationshipCascadeNull;
    // Of the caller's flags only enforcement and the cascades are kept. The one-to-one bit is
    // worked out below from the indexes, so a value passed in for it has no effect.
    r.flags &= cascade_flags | kRelationshipNotEnforced;
    if (!r.enforced()) {
      if ((r.flags & cascade_flags) != 0) {
        return BadRelationship(r,
                               "каскадные изменения возможны только при обеспечении "
                               "целостности данных");
      }
      // A relationship that is not enforced is recorded in the system tables and gets no index
      // entries, so it needs no unique index on the referenced side either.
      plan.relationships.push_back(std::move(r));
      continue;
    }
    if (r.cascade_deletes() && r.cascade_null()) {
      return BadRelationship(r, "удаление может каскадно удалять или обнулять, но не то и другое");
    }
    // A referring row must lead to at most one referenced row, hence the unique index. Its columns
    // may stand in another order than in the relationship. The search uses the original spec,
    // whose positions are also valid in the plan.
    const auto referenced_index = IndexOver(tables[p], r.referenced_columns, true, true);
    if (!referenced_index) {
      return BadRelationship(
          r, "у таблицы «" + tables[p].name + "» нет уникального индекса по полям связи");
    }
    // The referring table gets a logical index with the relationship's name, so that name must be
    // free there. This looks in the plan's copy to include indexes added by earlier relationships.
    for (const IndexSpec& index : plan.tables[c].indexes) {
      if (NamesEqual(index.name, r.name)) {
        return BadRelationship(r,
                               "у таблицы «" + tables[c].name + "» уже есть индекс с именем связи");
      }
    }
    // When the referring columns are unique as well, at most one row can refer to a given row,
    // which makes the relationship one to one.
    if (IndexOver(tables[c], r.columns, true, true)) {
      r.flags |= kRelationshipOneToOne;
    }
    if ((r.flags & cascade_flags) != 0) {
      cascades.emplace_back(p, c);
    }
    // The referring side's index: one over the foreign key as it stands, or
    // a new one that backs only the foreign key.
    std::optional<std::size_t> referring_index = IndexOver(plan.tables[c], r.columns, false, false);
    if (!referring_index) {
      IndexSpec index;
      index.name = r.name;
      for (const std::string& column : r.columns) {
        index.columns.push_back(IndexColumnSpec{column, true});
      }
      // The two vectors grow together to keep foreign_key_only aligned with the positions of the
      // indexes. The flag later keeps this index from getting a plain logical entry besides its
      // foreign-key one.
      plan.tables[c].indexes.push_back(std::move(index));
      plan.extras[c].foreign_key_only.push_back(true);
      referring_index = plan.tables[c].indexes.size() - 1;
    }
    // The referenced side's index is named ".rB", ".rC", ...: the first
    // letter no index of the table takes.
    std::string referenced_name;
    // Real indexes and foreign-key entries already planned are both searched, so a second
    // relationship to the same table moves on from ".rB" to ".rC". After "Z" comes "[" in ASCII,
    // from where the search jumps to "a".
    for (char letter = 'B'; referenced_name.empty(); ++letter) {
      if (letter == '[') {
        letter = 'a';
      }
      const std::string name = std::string(".r") + letter;
      const bool taken =
          std::any_of(plan.tables[p].indexes.begin(), plan.tables[p].indexes.end(),
                      [&](const IndexSpec& i) { return NamesEqual(i.name, name); }) ||
          std::any_of(plan.extras[p].foreign_keys.begin(), plan.extras[p].foreign_keys.end(),
                      [&](const LogicalIndexDef& i) { return NamesEqual(i.name, name); });
      if (!taken || letter == 'z') {
        referenced_name = name;
      }
    }
    // The two halves of the link. Both carry the same cascade settings; they differ in name, in
    // real index and in which side they say the related table is.
    LogicalIndexDef referenced;
    referenced.name = referenced_name;
    referenced.real_index = static_cast<std::uint32_t>(*referenced_index);
    referenced.related_table_type = kRelatedTableReferenced;
    referenced.cascade_updates = r.cascade_updates();
    referenced.cascade_deletes = r.cascade_deletes();
    referenced.cascade_null = r.cascade_null();
    LogicalIndexDef referring = referenced;
    referring.name = r.name;
    referring.real_index = static_cast<std::uint32_t>(*referring_index);
    referring.related_table_type = kRelatedTableReferring;
    // Numbers follow the table's own logical indexes, in the order added.
    const auto number_of = [&](std::size_t t, std::size_t extra) {
      // Counts the table's indexes that get a plain logical entry, then the foreign keys planned
      // so far. This must give what LogicalIndexesOf will assign when the table is written.
      std::size_t own = 0;
      for (std::size_t i = 0; i < normal[t]; ++i) {
        own += plan.extras[t].foreign_key_only[i] ? 0u : 1u;
      }
      return static_cast<std::int32_t>(own + plan.extras[t].foreign_keys.size() + extra);
    };
    // Both numbers are taken before either entry is added, as an added entry changes the count. In
    // a table that refers to itself the referring entry comes second, hence the extra 1: with two
    // indexes of its own and no earlier foreign key, the numbers are 2 and 3.
    const std::int32_t referenced_number = number_of(p, 0);
    const std::int32_t referring_number = number_of(c, p == c ? 1 : 0);
    referenced.related_index = referring_number;
    referring.related_index = referenced_number;
    // The referenced entry goes first to match the numbers above. `related` gets one element for
    // each foreign key, so that the same position finds the table whose page is to be filled in.
    plan.extras[p].foreign_keys.push_back(std::move(referenced));
    plan.related[p].push_back(c);
    plan.extras[c].foreign_keys.push_back(std::move(referring));
    plan.related[c].push_back(p);
    plan.relationships.push_back(std::move(r));
  }
  // Jet carries a cascade on from table to table: a chain of cascading
  // relationships that comes back to where it started would not end.
  for (const auto& [start, first] : cascades) {
    // Follows the cascades from the far end of this one. For A to B, B to C and C to A, the walk
    // from B reaches C and then A, the start. A cascade from a table to itself is caught at the
    // first step.
    std::vector<std::size_t> todo = {first};
    std::vector<bool> seen(tables.size(), false);
    while (!todo.empty()) {
      const std::size_t t = todo.back();
      todo.pop_back();
      if (t == start) {
        return Failure{kErrorBadTableSpec, "Каскадные связи от таблицы «" + tables[start].name +
                                               "» возвращаются к ней же"};
      }
      // Keeps the walk finite when it enters a loop that does not pass through `start`; that loop
      // is reported when one of its own cascades is the starting one.
      if (seen[t]) {
        continue;
      }
      seen[t] = true;
      for (const auto& [from, to] : cascades) {
        if (from == t) {
          todo.push_back(to);
        }
      }
    }
  }
  return plan;
}

// The rows that describe the relationships: MSysRelationships, one a column
// pair, and MSysObjects, one a relationship (in the Relationships folder,
// numbered after Access's own folders), as Access writes them.
Status WriteRelationshipRows(Database& database, const std::vector<Relationship>& relationships,
                             double date) {
  // Unlike the catalog, this table is opened by name, which works because BuildDatabase has filled
  // and reloaded the catalog by now.
  JET_ASSIGN_OR_RETURN(auto writer, TableWriter::Open(database, kRelationshipsTableName));
  std::vector<CatalogRow> catalog;
  std::uint32_t id = kObjectIdAccessFolders + kAccessFolderCount;
  for (const Relationship& r : relationships) {
    // The rows of one relationship repeat its name, flags and column count and differ in the pair
    // they hold. A relationship over two columns gives two rows with ccolumn 2 and icolumn 0 and
    // 1.
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
      JET_ASSIGN_OR_RETURN(
          const RowValues row,
          writer->MakeRow({{"szRelationship", Value::String(r.name)},
                           {"grbit", Value::Long(static_cast<std::int32_t>(r.flags))},
                           {"ccolumn", Value::Long(static_cast<std::int32_t>(r.columns.size()))},
                           {"icolumn", Value::Long(static_cast<std::int32_t>(i))},
                           {"szObject", Value::String(r.table)},
                           {"szColumn", Value::String(r.columns[i])},
                           {"szReferencedObject", Value::String(r.referenced_table)},
                           {"szReferencedColumn", Value::String(r.referenced_columns[i])}}));
      JET_RETURN_IF_ERROR(writer->Insert(row).status());
    }
    CatalogRow object;
    object.id = static_cast<std::int32_t>(id++);
    object.parent_id = kObjectIdRelationships;
    object.name = r.name;
    object.type = kObjectTypeRelationship;
    catalog.push_back(std::move(object));
  }
  // No unit is passed, so these rows are saved one at a time. The caller discards the whole file
  // if one fails.
  JET_RETURN_IF_ERROR(InsertCatalogRows(database, catalog, date));
  return database.ReloadCatalog();
}

// The order is forced by what each stage needs: a page allocator needs the global map,
// Database::Open needs the catalog's definition, and user tables need a catalog with its rows. The
// stages are saved separately and a failure leaves the file half built, so `path` must be one the
// caller can throw away.
Status BuildDatabase(const std::string& path, const CreateOptions& options, double created,
                     const RelationshipPlan& plan) {
  const std::vector<TableSpec>& tables = plan.tables;
  const std::size_t page_size = kJet4PageSize;
  {
    // Pages 0 to 2 by hand: the header, the global map, and page 2 reserved
    // for the catalog's definition (the allocator never hands out 0 to 2).
    JET_RETURN_IF_ERROR(platform::CreateEmptyFile(path, true));
    // The handle is exclusive, so it has to be gone at the end of this block, before PageIo opens
    // the same path.
    JET_ASSIGN_OR_RETURN(
        auto file, platform::OpenRandomAccessFile(path, platform::FileAccess::kReadWriteExclusive));
    std::vector<std::byte> start = EncodeHeader(options, created, page_size);
    const std::vector<std::byte> map = EncodeGlobalMapPage(page_size, 3);
    start.insert(start.end(), map.begin(), map.end());
    // Page 2 gets just its type byte for now; WriteTablePages overwrites it with the real
    // definition.
    std::vector<std::byte> reserved(page_size);
    reserved[kPageTypeOffset] = static_cast<std::byte>(kPageTypeTdef);
    start.insert(start.end(), reserved.begin(), reserved.end());
    JET_RETURN_IF_ERROR(file->WriteAt(0, start));
    JET_RETURN_IF_ERROR(file->Sync());
  }
  // The system tables are written before the catalog can take rows, so their rows are collected
  // here and inserted once the database is open.
  std::vector<CatalogRow> rows;
  {
    JET_ASSIGN_OR_RETURN(auto pages, PageIo::Open(path, platform::FileAccess::kReadWriteExclusive));
    WriteUnit unit(*pages);
    // The first system table must be the catalog itself, since it is the one placed on this fixed
    // page. Setting `tdef` to 0 after it gives the others newly allocated pages.
    PageNumber tdef = kCatalogTdefPage;
    for (const TableSpec& spec : SystemTableSpecs()) {
      JET_ASSIGN_OR_RETURN(const PageNumber page, WriteTablePages(unit, spec, tdef, path));
      rows.push_back(TableRow(spec, page));
      tdef = 0;
    }
    JET_RETURN_IF_ERROR(unit.Commit());
    JET_RETURN_IF_ERROR(pages->Close());
  }
  // The header written above already carries the password, so opening the file needs it too.
  OpenOptions open;
  open.access = platform::FileAccess::kReadWriteExclusive;
  open.password = options.password;
  JET_ASSIGN_OR_RETURN(auto database, Database::Open(path, open));
  // The folders go in first, then the system tables, all dated with the creation date stored in
  // the header.
  std::vector<CatalogRow> all;
  for (const FolderRow& folder : SystemFolderRows()) {
    all.push_back({folder.id, folder.parent_id, folder.name, folder.type, folder.flags, {}});
  }
  all.insert(all.end(), rows.begin(), rows.end());
  JET_RETURN_IF_ERROR(InsertCatalogRows(*database, all, created));
  // From here on the system tables can be found by name: a user table that takes one of their
  // names is refused, and WriteRelationshipRows can open its table.
  JET_RETURN_IF_ERROR(database->ReloadCatalog());
  // A relationship's indexes name the other table's TDEF page: every table
  // that takes part gets its page first.
  std::vector<PageNumber> tdef_pages(tables.size(), 0);
  {
    WriteUnit unit(database->pages());
    for (std::size_t t = 0; t < tables.size(); ++t) {
      if (!plan.extras[t].foreign_keys.empty()) {
        JET_ASSIGN_OR_RETURN(tdef_pages[t], unit.Allocate());
      }
    }
    JET_RETURN_IF_ERROR(unit.Commit());
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    TableExtras extras = plan.extras[t];
    for (std::size_t k = 0; k < extras.foreign_keys.size(); ++k) {
      // The page is never 0 here: a planned relationship adds a foreign key to both of its tables,
      // and the loop above has reserved a page for each table that has one.
      extras.foreign_keys[k].related_table_page = tdef_pages[plan.related[t][k]];
    }
    JET_RETURN_IF_ERROR(CreateTableAt(*database, tables[t], tdef_pages[t], extras));
  }
  if (!plan.relationships.empty()) {
    JET_RETURN_IF_ERROR(WriteRelationshipRows(*database, plan.relationships, created));
  }
  // Everything into the file itself before it takes its name.
  return database->Close();
}

}  // namespace

namespace {

// Access's own limits: a default and a message of 255 characters, a rule of 2048.
constexpr std::size_t kMaxDefaultChars = 255;
// These limits are compared with the UTF-16 length, so a character outside the basic plane counts
// as two.
constexpr std::size_t kMaxRuleChars = 2048;
constexpr std::size_t kMaxValidationTextChars = 255;

// Checks the three optional texts that a table and a column have in common; `where` is put before
// the message to say which of them is meant. A text that is not set passes.
Status CheckRuleTexts(const TableSpec& spec, const std::string& where,
                      const std::optional<std::string>& default_value,
                      const std::optional<std::string>& rule,
                      const std::optional<std::string>& text) {
  // Also true for a text that is set but empty: "no rule" must be expressed by leaving it unset.
  const auto too_long = [](const std::optional<std::string>& s, std::size_t limit) {
    return s && (s->empty() || Utf16Length(*s) > limit);
  };
  if (too_long(default_value, kMaxDefaultChars)) {
    return BadSpec(spec, where + "значение по умолчанию пусто или длиннее 255 знаков");
  }
  if (too_long(rule, kMaxRuleChars)) {
    return BadSpec(spec, where + "условие на значение пусто или длиннее 2048 знаков");
  }
  if (too_long(text, kMaxValidationTextChars)) {
    return BadSpec(spec, where + "сообщение об ошибке пусто или длиннее 255 знаков");
  }
  return Status::Ok();
}

}  // namespace

// Reports the first problem found and changes nothing. CreateDatabase runs it on the caller's
// tables before a file exists, and CreateTableAt runs it again on what is really written. The
// encoding code relies on it for sizes, column counts and index columns that exist.
Status CheckTableSpec(const TableSpec& spec) {
  if (spec.name.empty() || spec.name.size() > 64 * 3) {
    return BadSpec(spec, "имя таблицы пусто или длиннее 64 символов");
  }
  // A table has no default value, so that text is passed as unset.
  JET_RETURN_IF_ERROR(
      CheckRuleTexts(spec, "таблица: ", std::nullopt, spec.validation_rule, spec.validation_text));
  if (spec.columns.empty() || spec.columns.size() > kMaxColumns) {
    return BadSpec(spec, "у таблицы должно быть от 1 до 255 полей");
  }
  if (spec.indexes.size() > kMaxIndexes) {
    return BadSpec(spec, "больше 32 индексов");
  }
  std::vector<std::string> seen;
  for (const ColumnSpec& c : spec.columns) {
    if (c.name.empty()) {
      return BadSpec(spec, "у поля нет имени");
    }
    for (const std::string& other : seen) {
      if (NamesEqual(other, c.name)) {
        return BadSpec(spec, "поле «" + c.name + "» названо дважды");
      }
    }
    seen.push_back(c.name);
    const std::string where = "поле «" + c.name + "»: ";
    JET_RETURN_IF_ERROR(
        CheckRuleTexts(spec, where, c.default_value, c.validation_rule, c.validation_text));
    switch (c.type) {
      case ColumnType::kText:
        if (c.size < 1 || c.size > kMaxTextChars) {
          return BadSpec(spec, where + "длина текста должна быть от 1 до 255");
        }
        break;
      case ColumnType::kBinary:
        if (c.size < 1 || c.size > kMaxBinaryBytes) {
          return BadSpec(spec, where + "длина двоичного поля должна быть от 1 до 510");
        }
        break;
      case ColumnType::kNumeric:
        // The scale may equal the precision, which leaves no digits before the decimal point.
        if (c.precision < 1 || c.precision > kMaxNumericPrecision || c.scale > c.precision) {
          return BadSpec(spec, where + "точность должна быть от 1 до 28, масштаб не больше её");
        }
        break;
      case ColumnType::kBoolean:
      case ColumnType::kByte:
      case ColumnType::kInteger:
      case ColumnType::kLong:
      case ColumnType::kCurrency:
      case ColumnType::kSingle:
      case ColumnType::kDouble:
      case ColumnType::kDateTime:
      case ColumnType::kMemo:
      case ColumnType::kOle:
      case ColumnType::kGuid:
        break;
      default:
        // Other types are let through for system tables, for columns with explicit flags and for
        // MSysAccessObjects. Their length is then taken from `size` by FixedLength.
        if (!spec.system && c.flags_override == 0 && spec.name != "MSysAccessObjects") {
          return BadSpec(spec, where + "тип не поддерживается");
        }
    }
    if (c.auto_number && c.type != ColumnType::kLong) {
      return BadSpec(spec, where + "счётчиком может быть только поле типа Long");
    }
  }
  bool primary = false;
  std::vector<std::string> index_names;
  for (const IndexSpec& index : spec.indexes) {
    if (index.name.empty()) {
      return BadSpec(spec, "у индекса нет имени");
    }
    for (const std::string& other : index_names) {
      if (NamesEqual(other, index.name)) {
        return BadSpec(spec, "индекс «" + index.name + "» назван дважды");
      }
    }
    index_names.push_back(index.name);
    if (index.primary) {
      if (primary) {
        return BadSpec(spec, "больше одного первичного ключа");
      }
      primary = true;
    }
    if (index.columns.empty() || index.columns.size() > kRealIndexColumnSlots) {
      return BadSpec(spec, "индекс «" + index.name + "» должен иметь от 1 до 10 полей");
    }
    for (const IndexColumnSpec& column : index.columns) {
      // The column must exist, because EncodeTdefBlock turns names into numbers without reporting
      // a miss.
      const ColumnSpec* found = nullptr;
      for (const ColumnSpec& c : spec.columns) {
        if (NamesEqual(c.name, column.column)) {
          found = &c;
        }
      }
      if (found == nullptr) {
        return BadSpec(spec, "индекс «" + index.name + "» ссылается на неизвестное поле «" +
                                 column.column + "»");
      }
      // Memo columns pass this test; among the types accepted above, OLE and Numeric are the two
      // refused in an index.
      if (found->type == ColumnType::kOle || found->type == ColumnType::kNumeric) {
        return BadSpec(spec, "индекс «" + index.name + "»: по полю «" + column.column +
                                 "» этого типа индекс не строится");
      }
    }
  }
  return Status::Ok();
}

// Page 0 asks for a new TDEF page, and the empty extras mean that the table has no foreign keys.
Status CreateTable(Database& database, const TableSpec& spec) {
  return CreateTableAt(database, spec, 0, {});
}

// Does all checks first, then builds under a temporary name, so `path` appears only when the
// database is complete. An existing file is refused and not replaced.
Status CreateDatabase(const std::string& path, const CreateOptions& options,
                      const std::vector<TableSpec>& tables,
                      const std::vector<Relationship>& relationships) {
  if (platform::PathExists(path)) {
    return Failure{kErrorInvalidArgument, "Файл «" + path + "» уже существует"};
  }
  // UTF-8 takes at most 4 bytes a character, so anything beyond 80 bytes is too long for 20
  // characters and is refused without being converted. The exact test then compares the converted
  // size with the 40 bytes of the field.
  if (options.password.size() > kPasswordChars * 4 ||
      Utf8ToUcs2(options.password).size() > kHeaderPasswordSize) {
    return Failure{kErrorInvalidArgument, "Пароль базы данных длиннее 20 символов"};
  }
  for (const TableSpec& spec : tables) {
    JET_RETURN_IF_ERROR(CheckTableSpec(spec));
  }
  JET_ASSIGN_OR_RETURN(const RelationshipPlan plan, PlanRelationships(tables, relationships));
  // 0 stands for the current time. The value is fixed once here, so the header, the password mask
  // and the catalog rows agree.
  const double created = options.creation_date != 0 ? options.creation_date : Now();
  // In the same directory as the target, so the rename does not cross file systems. Remains of an
  // earlier attempt, the file and its log, are removed first; whether there were any does not
  // matter.
  const std::string temporary = path + ".creating";
  (void)platform::RemoveFile(temporary);
  (void)platform::RemoveFile(LogPath(temporary));
  Status status = BuildDatabase(temporary, options, created, plan);
  if (status.ok()) {
    std::error_code error;
    // BuildDatabase has closed the database by now, so the finished contents are in the file when
    // it takes its final name.
    std::filesystem::rename(temporary, path, error);
    if (error) {
      status = Failure{kErrorInvalidArgument, "Не удалось переименовать «" + temporary + "» в «" +
                                                  path + "»: " + error.message()};
    }
  }
  // Reached after a failed build as well as a failed rename; both leave the temporary name to
  // clean up, and the first error is the one returned.
  if (!status.ok()) {
    (void)platform::RemoveFile(temporary);
    (void)platform::RemoveFile(LogPath(temporary));
    return status;
  }
  // Makes the rename itself durable, as the new name lives in the directory and not in the file.
  // If this fails, the error is returned although the database already stands under `path`.
  return platform::SyncDirectoryOf(path);
}

}  // namespace tarnlow::jet
