// The database header (page 0): format version, page size, code page, sort
// order, database key, creation date and the masked database password.
//
// Jet 4 header, offsets in page 0. Bytes [0x18, 0x18 + 128) are masked with RC4
// under a fixed key that every Jet file uses (kHeaderMaskKey); the fields inside
// that range are read after unmasking.
//
//   OFFSET  SIZE  DESCRIPTION
//   0x00    1     page type 0x00
//   0x01    3     0x01 0x00 0x00
//   0x04    16    "Standard Jet DB\0" ("Standard ACE DB\0" for .accdb)
//   0x14    4     version: 0 Jet 3, 1 Jet 4, 2+ ACE (Access 2007 on)
//   0x18    128   masked area (below)
//   0x3C    2     default code page
//   0x3E    4     database key: 0 = pages stored plain, else RC4 per page
//   0x42    40    database password, UCS-2, XOR a mask from the creation date
//   0x6E    4     default sort order: id (2 bytes) at 0x6E, version at 0x71
//   0x72    8     creation date (OLE automation double)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "jet/format/table_def.h"
#include "platform/status.h"

namespace tarnlow::jet {

inline constexpr std::size_t kHeaderMagicOffset = 0x04;
inline constexpr std::string_view kJetMagic{"Standard Jet DB", 15};
inline constexpr std::string_view kAceMagic{"Standard ACE DB", 15};
inline constexpr std::size_t kHeaderVersionOffset = 0x14;
inline constexpr std::size_t kHeaderMaskedOffset = 0x18;
inline constexpr std::size_t kHeaderMaskedSize = 128;
inline constexpr std::size_t kHeaderCodePageOffset = 0x3C;
inline constexpr std::size_t kHeaderDatabaseKeyOffset = 0x3E;
inline constexpr std::size_t kHeaderPasswordOffset = 0x42;
inline constexpr std::size_t kHeaderPasswordSize = 40;  // 20 UCS-2 characters
inline constexpr std::size_t kHeaderSortOrderOffset = 0x6E;
inline constexpr std::size_t kHeaderSortVersionOffset = 0x71;
inline constexpr std::size_t kHeaderCreationDateOffset = 0x72;
inline constexpr std::uint32_t kHeaderMaskKey = 0x6B39DAC7;  // fixed RC4 key of the header
static_assert(kHeaderCreationDateOffset + 8 <= kHeaderMaskedOffset + kHeaderMaskedSize);
static_assert(kHeaderPasswordOffset + kHeaderPasswordSize <= kHeaderSortOrderOffset);

inline constexpr std::uint32_t kVersionJet3 = 0;
inline constexpr std::uint32_t kVersionJet4 = 1;

struct DatabaseHeader {
  std::uint32_t version = kVersionJet4;
  std::size_t page_size = kJet4PageSize;
  std::uint16_t code_page = 0;
  SortOrder sort_order;  // default collation of new text columns
  std::uint32_t database_key = 0;
  double creation_date = 0;  // OLE automation date
  bool has_password = false;
};

// The start of page 0 that the mask leaves plain (page type, magic, version):
// enough to tell the format before the file's size is trusted, since Jet 3
// pages are 2048 bytes and an Access 97 file is no whole number of ours.
inline constexpr std::size_t kHeaderPrefixSize = kHeaderMaskedOffset;
static_assert(kHeaderVersionOffset + 4 <= kHeaderPrefixSize);

// Fails with kErrorUnsupportedVersion when `prefix` (the file's first bytes)
// is the header of a Jet 3 (Access 97), ACE or other non-Jet 4 file, naming
// the format. Bytes that are no Jet header at all pass: DecodeHeader and the
// size checks say what is wrong with them.
Status CheckFormatVersion(std::span<const std::byte> prefix, std::string_view file);

// Decodes page 0 as stored in the file (masked). Fails with kErrorNotJetFile
// when the magic is absent, kErrorUnsupportedVersion for Jet 3 and ACE files.
Result<DatabaseHeader> DecodeHeader(std::span<const std::byte> page0, std::string_view file);

// Checks `password` against the one stored in page 0. A file without a
// password accepts any. Fails with kErrorWrongPassword; the description names
// the file and never the password.
Status CheckPassword(std::span<const std::byte> page0, std::string_view password,
                     std::string_view file);

// Undoes (or applies: RC4 is symmetric) the fixed header mask in place.
void ToggleHeaderMask(std::span<std::byte> page0);

}  // namespace tarnlow::jet
