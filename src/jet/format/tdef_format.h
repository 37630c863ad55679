// The layout of a table definition (TDEF) block, shared by the reader
// (table_def.cpp), the writer (table_writer.cpp) and the creator
// (database_creator.cpp); the OFFSET / SIZE / DESCRIPTION table is in
// table_def.h and doc/jet-format.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnlow::jet {

// TDEF page header and block offsets (see the table in table_def.h).
inline constexpr std::size_t kTdefNextPageOffset = 4;
inline constexpr std::size_t kTdefHeaderSize = 8;  // repeated on every page of the chain
inline constexpr std::size_t kTdefRowCountOffset = 16;
inline constexpr std::size_t kTdefAutoNumberOffset = 20;
inline constexpr std::size_t kTdefComplexAutoNumberOffset = 28;
inline constexpr std::size_t kTdefTableTypeOffset = 40;
inline constexpr std::size_t kTdefMaxColumnsOffset = 41;
inline constexpr std::size_t kTdefVarColumnsOffset = 43;
inline constexpr std::size_t kTdefColumnCountOffset = 45;
inline constexpr std::size_t kTdefLogicalIndexCountOffset = 47;
inline constexpr std::size_t kTdefRealIndexCountOffset = 51;
inline constexpr std::size_t kTdefUsedPagesOffset = 55;
inline constexpr std::size_t kTdefFreePagesOffset = 59;
inline constexpr std::size_t kTdefRealIndexCountsOffset = 63;
static_assert(kTdefRealIndexCountsOffset == kTdefFreePagesOffset + 4);

// Per real index, right after the block header: 4 unknown, entry count, 4 unknown.
inline constexpr std::size_t kRealIndexCountEntrySize = 12;
inline constexpr std::size_t kRealIndexCountEntryCountOffset = 4;

// Column descriptor, 25 bytes.
inline constexpr std::size_t kColumnEntrySize = 25;
inline constexpr std::size_t kColumnTypeOffset = 0;
inline constexpr std::size_t kColumnNumberOffset = 5;
inline constexpr std::size_t kColumnVarIndexOffset = 7;
inline constexpr std::size_t kColumnPrecisionOffset = 11;    // Numeric
inline constexpr std::size_t kColumnScaleOffset = 12;        // Numeric
inline constexpr std::size_t kColumnSortOrderOffset = 11;    // Text, Memo: 2 bytes
inline constexpr std::size_t kColumnSortVersionOffset = 14;  // Text, Memo
inline constexpr std::size_t kColumnComplexIdOffset = 11;    // Complex: 4 bytes
inline constexpr std::size_t kColumnFlagsOffset = 15;
inline constexpr std::size_t kColumnExtraFlagsOffset = 16;
inline constexpr std::size_t kColumnFixedOffsetOffset = 21;
inline constexpr std::size_t kColumnLengthOffset = 23;
static_assert(kColumnLengthOffset + 2 == kColumnEntrySize);

// Real index definition, 52 bytes: 4 unknown, 10 key columns of 3 bytes, the
// usage map, the first page, 4 unknown, flags, 5 unknown. (mdbtools' notes put
// the flags right after the first page; Jackcess reads them 4 bytes later,
// and the fixtures' primary keys carry Unique there.)
inline constexpr std::size_t kRealIndexEntrySize = 52;
inline constexpr std::size_t kRealIndexColumnsOffset = 4;
inline constexpr std::size_t kRealIndexColumnSlots = 10;
inline constexpr std::size_t kRealIndexColumnSlotSize = 3;
inline constexpr std::size_t kRealIndexUsedPagesOffset = 34;
inline constexpr std::size_t kRealIndexFirstPageOffset = 38;
inline constexpr std::size_t kRealIndexFlagsOffset = 46;
inline constexpr std::uint16_t kNoColumn = 0xFFFF;
inline constexpr std::uint8_t kIndexColumnAscending = 0x01;
static_assert(kRealIndexColumnsOffset + kRealIndexColumnSlots * kRealIndexColumnSlotSize ==
              kRealIndexUsedPagesOffset);

// Logical index definition, 28 bytes.
inline constexpr std::size_t kLogicalIndexEntrySize = 28;
inline constexpr std::size_t kLogicalIndexNumberOffset = 4;
inline constexpr std::size_t kLogicalIndexRealOffset = 8;
inline constexpr std::size_t kLogicalIndexRelTypeOffset = 12;
inline constexpr std::size_t kLogicalIndexRelIndexOffset = 13;
inline constexpr std::size_t kLogicalIndexRelTableOffset = 17;
inline constexpr std::size_t kLogicalIndexCascadeUpdatesOffset = 21;
inline constexpr std::size_t kLogicalIndexCascadeDeletesOffset = 22;
inline constexpr std::size_t kLogicalIndexKindOffset = 23;
// The cascade bytes of a foreign-key index: 1 cascades (updates, deletes);
// the deletes byte's 2 sets the referring keys to null instead.
inline constexpr std::uint8_t kLogicalIndexCascadeFlag = 0x01;
inline constexpr std::uint8_t kLogicalIndexCascadeNullFlag = 0x02;
// Which side of a relationship a foreign-key index stands on.
inline constexpr std::uint8_t kRelatedTableReferenced = 1;  // the table referred to
inline constexpr std::uint8_t kRelatedTableReferring = 2;   // the table whose rows refer

// Variable column usage maps: column number, used pages, free pages.
inline constexpr std::size_t kColumnMapEntrySize = 10;

// Written by the creator (the reader has no need of them).
inline constexpr std::size_t kTdefFreeSpaceOffset = 2;
inline constexpr std::size_t kTdefLengthOffset = 8;
inline constexpr std::size_t kTdefMagicOffset = 12;
inline constexpr std::size_t kTdefAutoNumberFlagOffset = 24;
inline constexpr std::size_t kTdefFixedSize = 63;
static_assert(kTdefFixedSize == kTdefRealIndexCountsOffset);
// The constant Jet writes in TDEFs, column descriptors and logical indexes,
// and the one it writes in real index definitions.
inline constexpr std::uint32_t kTableMagic = 0x0659;
inline constexpr std::uint32_t kIndexMagic = 0x0783;
// Offset 24: set in every TDEF Access writes (auto-numbering relies on it).
inline constexpr std::uint8_t kTdefAutoNumberFlag = 0x01;
inline constexpr std::size_t kColumnMagicOffset = 1;
inline constexpr std::size_t kColumnIndexOffset = 9;  // position among the columns
inline constexpr std::size_t kRealIndexMagicOffset = 0;
inline constexpr std::uint8_t kIndexColumnDescending = 0x02;
// Set on every index Access 2000 and later write.
inline constexpr std::uint8_t kIndexFlagAlways = 0x80;
inline constexpr std::size_t kLogicalIndexMagicOffset = 0;
inline constexpr std::uint32_t kNoRelatedIndex = 0xFFFFFFFFu;
inline constexpr std::uint16_t kColumnMapsEnd = 0xFFFF;

}  // namespace tarnlow::jet
