/*
 * Converts the property blob of a catalog row to and from PropertyBlock lists, and finds a table's
 * required columns through it. The blob is a row of chunks that carry their own length; property
 * names sit once in a pool chunk, and the records of the later chunks refer to them by index.
 * ParseProperties walks the chunks and resolves the indexes, while BuildProperties collects the
 * names first and then writes pool and blocks. ReadRequiredColumns scans the catalog for the
 * table's row and passes its blob to the parser.
 */
#include "jet/table_properties.h"

#include <algorithm>

#include "jet/byte_reader.h"
#include "jet/byte_writer.h"
#include "jet/text_codec.h"

namespace tarnlow::jet {
namespace {

constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kChunkHeaderSize = 6;
constexpr std::uint16_t kChunkNamePool = 0x80;
constexpr std::uint16_t kChunkLastBlockType = 0x02;
constexpr std::size_t kBlockHeaderSize = 6;
constexpr std::size_t kRecordHeaderSize = 8;
constexpr std::uint8_t kPropertyTypeBoolean = 0x01;

// Little-endian, low byte first: 0x1234 is written as 34 12.
void PutU16(std::vector<std::byte>& out, std::size_t v) {
  out.push_back(static_cast<std::byte>(v & 0xFFu));
  out.push_back(static_cast<std::byte>((v >> 8) & 0xFFu));
}
void PutU32(std::vector<std::byte>& out, std::size_t v) {
  PutU16(out, v & 0xFFFFu);
  PutU16(out, (v >> 16) & 0xFFFFu);
}
// Overwrites four bytes already in the buffer; BuildProperties uses it to fill in a length once
// the chunk or block it measures is complete. The caller must have put the placeholder there
// before.
void SetU32(std::vector<std::byte>& out, std::size_t at, std::size_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFFu);
  }
}

}  // namespace

// A blob shorter than the magic yields no blocks and no failure, so an object without properties
// reads as an empty list. Lengths that run past the blob, and records with a bad length or name
// index, fail as corruption.
Result<std::vector<PropertyBlock>> ParseProperties(std::span<const std::byte> blob,
                                                   const Where& where) {
  std::vector<PropertyBlock> blocks;
  if (blob.size() < kMagicSize) {
    return blocks;
  }
  const ByteReader reader(blob, where);
  std::vector<std::string> names;
  std::size_t pos = kMagicSize;
  // Fewer than six bytes left over cannot hold a chunk header, so such a tail is ignored.
  while (pos + kChunkHeaderSize <= blob.size()) {
    JET_ASSIGN_OR_RETURN(const std::uint32_t length, reader.U32(pos));
    JET_ASSIGN_OR_RETURN(const std::uint16_t type, reader.U16(pos + 4));
    // A length below the header size would leave the loop standing still, or moving into the
    // middle of a header. The upper bound is written as a subtraction, which cannot wrap because
    // pos is within the blob.
    if (length < kChunkHeaderSize || length > blob.size() - pos) {
      return Corrupt(where, "свойства объекта: длина блока " + std::to_string(length) +
                                " выходит за их пределы");
    }
    const std::size_t end = pos + length;
    std::size_t at = pos + kChunkHeaderSize;
    if (type == kChunkNamePool) {
      // A further pool replaces the one before it, so a record's index refers to the nearest pool
      // ahead of its block.
      names.clear();
      while (at + 2 <= end) {
        JET_ASSIGN_OR_RETURN(const std::uint16_t size, reader.U16(at));
        JET_ASSIGN_OR_RETURN(const auto text, reader.Bytes(at + 2, size));
        names.push_back(Ucs2ToUtf8(text));
        at += 2 + size;
      }
    } else if (type <= kChunkLastBlockType) {
      // The block's own length in the first four bytes is not used; the end of the chunk bounds
      // the records.
      PropertyBlock block;
      JET_ASSIGN_OR_RETURN(const std::uint16_t name_size, reader.U16(at + 4));
      JET_ASSIGN_OR_RETURN(const auto name, reader.Bytes(at + kBlockHeaderSize, name_size));
      block.object = Ucs2ToUtf8(name);
      at += kBlockHeaderSize + name_size;
      while (at + kRecordHeaderSize <= end) {
        JET_ASSIGN_OR_RETURN(const std::uint16_t record, reader.U16(at));
        JET_ASSIGN_OR_RETURN(const std::uint8_t value_type, reader.U8(at + 3));
        JET_ASSIGN_OR_RETURN(const std::uint16_t name_index, reader.U16(at + 4));
        JET_ASSIGN_OR_RETURN(const std::uint16_t value_size, reader.U16(at + 6));
        // Eight bytes are the least a record takes, so at moves on each time round. With no pool
        // before the block, names is empty and any index is refused.
        if (record < kRecordHeaderSize || name_index >= names.size()) {
          return Corrupt(where, "свойства объекта: неверная запись свойства");
        }
        JET_ASSIGN_OR_RETURN(const auto value, reader.Bytes(at + kRecordHeaderSize, value_size));
        block.properties.push_back(Property{names[name_index], value_type,
                                            std::vector<std::byte>(value.begin(), value.end())});
        // Steps by the record length, not the value length, so bytes after the value are passed
        // over.
        at += record;
      }
      blocks.push_back(std::move(block));
    }
    // Chunks of other types fall through to here and are skipped whole.
    pos = end;
  }
  return blocks;
}

std::vector<std::byte> BuildProperties(const std::vector<PropertyBlock>& blocks) {
  std::vector<std::string> names;
  const auto index_of = [&names](const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
      names.push_back(name);
      return names.size() - 1;
    }
    return static_cast<std::size_t>(it - names.begin());
  };
  // A first pass over the blocks fills the pool, because the pool is written ahead of the records
  // that hold its indexes. The second use of index_of below then finds each name already there.
  for (const auto& block : blocks) {
    for (const auto& property : block.properties) {
      index_of(property.name);
    }
  }
  std::vector<std::byte> out;
  for (const char c : kPropertiesMagicJet4) {
    out.push_back(static_cast<std::byte>(c));
  }
  const std::size_t pool_at = out.size();
  PutU32(out, 0);
  PutU16(out, kChunkNamePool);
  for (const std::string& name : names) {
    const std::string ucs2 = Utf8ToUcs2(name);
    PutU16(out, ucs2.size());
    for (const char c : ucs2) {
      out.push_back(static_cast<std::byte>(c));
    }
  }
  // The length counts from its own first byte. A pool holding just "Required" takes 6 + 2 + 16 =
  // 24 bytes.
  SetU32(out, pool_at, out.size() - pool_at);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::size_t chunk_at = out.size();
    PutU32(out, 0);
    PutU16(out, b == 0 ? 0x00 : 0x01);  // the table's own block first, then columns
    const std::size_t block_at = out.size();
    PutU32(out, 0);
    const std::string object = Utf8ToUcs2(blocks[b].object);
    PutU16(out, object.size());
    for (const char c : object) {
      out.push_back(static_cast<std::byte>(c));
    }
    for (const Property& property : blocks[b].properties) {
      PutU16(out, kRecordHeaderSize + property.value.size());
      out.push_back(std::byte{0});  // DDL flag
      out.push_back(static_cast<std::byte>(property.type));
      PutU16(out, index_of(property.name));
      PutU16(out, property.value.size());
      out.insert(out.end(), property.value.begin(), property.value.end());
    }
    // The block starts after the six-byte chunk header, so its length is six less than the
    // chunk's. For a column "ID" with one Boolean property the block is 4 + 2 + 4 + 9 = 19 bytes
    // and the chunk 25.
    SetU32(out, block_at, out.size() - block_at);
    SetU32(out, chunk_at, out.size() - chunk_at);
  }
  return out;
}

// Returns an empty list when the catalog lacks either column, when no row has the table's id, or
// when that row holds no binary value. A blob that does not parse is a failure instead, so lost
// flags are not taken for absent ones.
Result<std::vector<std::string>> ReadRequiredColumns(Database& database,
                                                     const CatalogEntry& table) {
  std::vector<std::string> out;
  JET_ASSIGN_OR_RETURN(Table catalog, database.OpenTable(kCatalogTableName));
  const ColumnDef* id = catalog.def().FindColumn("Id");
  const ColumnDef* props = catalog.def().FindColumn("LvProp");
  if (id == nullptr || props == nullptr) {
    return out;
  }
  JET_ASSIGN_OR_RETURN(Cursor cursor, catalog.Scan());
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
    if (!more) {
      break;
    }
    JET_ASSIGN_OR_RETURN(const Value row_id, cursor.row().Get(id->ordinal));
    if (row_id.kind() != ValueKind::kLong || row_id.long_value() != table.id) {
      continue;
    }
    JET_ASSIGN_OR_RETURN(const Value blob, cursor.row().Get(props->ordinal));
    if (blob.kind() != ValueKind::kBinary) {
      break;
    }
    const auto bytes = std::as_bytes(std::span(blob.binary()));
    JET_ASSIGN_OR_RETURN(const auto blocks,
                         ParseProperties(bytes, Where{database.path(), table.name}));
    for (const PropertyBlock& block : blocks) {
      for (const Property& property : block.properties) {
        // The name must match exactly and the type must be Boolean; any nonzero first byte counts
        // as true.
        if (property.name == kRequiredProperty && property.type == kPropertyTypeBoolean &&
            !property.value.empty() && property.value[0] != std::byte{0}) {
          out.push_back(block.object);
        }
      }
    }
    break;
  }
  return out;
}

}  // namespace tarnlow::jet
