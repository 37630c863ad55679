// A table definition (TDEF) as the bytes of its block, for the schema changes
// that add or remove index entries: the block is read through a write unit,
// cut into its sections (the layout of table_def.h), changed by inserting or
// erasing whole entries, and written back over its page chain. Every byte the
// engine does not interpret (unknown fields of column and index entries,
// what follows the logical index names) stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/row_locator.h"
#include "jet/write/write_unit.h"

namespace tarnlow::jet {

// Where the sections of a block start, from its counts.
struct TdefSections {
  std::uint32_t real_count = 0;
  std::uint32_t logical_count = 0;
  std::size_t real_counts = 0;    // 12-byte entries, one per real index
  std::size_t columns = 0;        // 25-byte column descriptors
  std::size_t real_defs = 0;      // 52-byte real index definitions
  std::size_t logical_defs = 0;   // 28-byte logical index definitions
  std::size_t logical_names = 0;  // their names, 2-byte length + UCS-2 each
  std::size_t rest = 0;           // after the names: column usage maps and the end mark
};

class TdefBlock {
 public:
  // Reads the chain that starts at `tdef_page` through `unit`. The block is
  // as long as its length field (offset 8) says; a length that does not
  // cover the sections, or a chain that is not one, is a Corruption failure.
  static Result<TdefBlock> Read(WriteUnit& unit, PageNumber tdef_page, std::string_view table);

  std::vector<std::byte>& bytes() { return bytes_; }
  const std::vector<std::byte>& bytes() const { return bytes_; }
  Result<TdefSections> Sections() const;

  // Inserts `data` at `offset` / erases `size` bytes there (the length field
  // follows; the counts are the caller's).
  void Insert(std::size_t offset, std::span<const std::byte> data);
  void Erase(std::size_t offset, std::size_t size);

  // Writes the block back: onto the pages of its chain in order, new pages
  // when it has grown past them, and the pages it no longer needs freed.
  Status Write(WriteUnit& unit);

  // Every page of the chain as read.
  const std::vector<PageNumber>& chain() const { return chain_; }

 private:
  TdefBlock() = default;
  std::string table_;
  std::vector<PageNumber> chain_;
  std::vector<std::byte> bytes_;
};

// A name as the TDEF (and the property blob) stores it: 2-byte byte
// length, then UCS-2.
std::vector<std::byte> TdefName(std::string_view name);

}  // namespace tarnlow::jet
