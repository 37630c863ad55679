/*
 * Turns an LvProp blob into property maps and back, and attaches the decoded maps to a table
 * definition. Decoding walks the chunks in stored order: a name pool must precede any map, because
 * a stored property holds an index into the pool, and ReadMap then adds to the shared
 * PropertyBlob. Encoding makes two passes, one to gather names and one to write maps that point at
 * them. ApplyProperties records a decoding failure in the definition instead of returning it, so
 * ColumnRequired consults that status before it answers.
 */
#include "jet/format/properties.h"

#include <algorithm>
#include <array>

#include "jet/format/row_codec.h"
#include "jet/format/table_def.h"
#include "jet/format/text_codec.h"

namespace tarnlow::jet {
namespace {

constexpr std::array<std::byte, kPropertySignatureSize> kJet4Signature = {
    std::byte{'M'}, std::byte{'R'}, std::byte{'2'}, std::byte{0}};
// A map-name block: its 4-byte length alone (no name), or that plus a 2-byte
// name length and the name.
constexpr std::size_t kMapNameBlockMinimum = kPropertyMapNameBlockLengthSize;
// With 4 and 2 bytes this is 6, so a block length of 5 fits neither form and ReadMap refuses it.
constexpr std::size_t kMapNameBlockWithName =
    kPropertyMapNameBlockLengthSize + kPropertyNameLengthSize;
constexpr std::size_t kGuidPropertySize = 16;
constexpr std::string_view kGuidPropertyName = "GUID";

// Every structural failure of the blob reads the same way, with the offset.
Failure BadBlob(const Where& where, std::size_t offset, std::string_view what) {
  return Corrupt(where, "блок свойств (LvProp), смещение " + std::to_string(offset) + ": " +
                            std::string(what));
}

// The names of a pool body: 2-byte byte length and UCS-2 each.
Result<std::vector<std::string>> ReadNamePool(const ByteReader& body, std::size_t body_offset) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  // A name of length 0 still takes a slot, since dropping it would shift the index of the names
  // after it.
  while (pos < body.size()) {
    JET_ASSIGN_OR_RETURN(const std::uint16_t size, body.U16(pos));
    if (body.size() - pos - kPropertyNameLengthSize < size) {
      return BadBlob(body.where(), body_offset + pos,
                     "имя свойства длиной " + std::to_string(size) + " байт выходит за фрагмент");
    }
    JET_ASSIGN_OR_RETURN(auto text, body.Bytes(pos + kPropertyNameLengthSize, size));
    names.push_back(Ucs2ToUtf8(text));
    pos += kPropertyNameLengthSize + size;
  }
  return names;
}

// Shares the row decoder's type codes but not all of its storage: Boolean, Memo and OLE must be
// settled here, because DecodeInRowValue returns an error for them. The default branch passes the
// rest on with a ColumnDef made up for the call.
Result<Value> DecodePropertyValue(std::uint8_t type, std::string_view name,
                                  std::span<const std::byte> data, const Where& where) {
  switch (static_cast<ColumnType>(type)) {
    case ColumnType::kBoolean:
      // Unlike a column, a Boolean property stores its value in a byte.
      if (data.empty()) {
        return Corrupt(where, "логическое свойство «" + std::string(name) + "» без значения");
      }
      return Value::Boolean(data[0] != std::byte{0});
    case ColumnType::kText:
    case ColumnType::kMemo:
      return Value::String(DecodeJetText(data));
    case ColumnType::kBinary:
    case ColumnType::kOle:
      // Access marks the object's GUID as Binary; it is a GUID all the same.
      if (data.size() == kGuidPropertySize && NamesEqual(name, kGuidPropertyName)) {
        // Only the decoded value changes: ReadMap still stores the original type code in
        // Property::type, so code and value kind differ here. A GUID property of another length
        // stays Binary.
        ColumnDef guid;
        guid.type = ColumnType::kGuid;
        return DecodeInRowValue(guid, data, where);
      }
      return Value::Binary(Bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                 reinterpret_cast<const std::uint8_t*>(data.data()) + data.size()));
    default: {
      // Numbers, dates and the rest are stored as in a row's fixed area;
      // unknown codes come back as raw bytes.
      ColumnDef column;
      column.type = static_cast<ColumnType>(type);
      column.name = std::string(name);
      return DecodeInRowValue(column, data, where);
    }
  }
}

// Finds or creates, keeping the spelling first seen. The reference points into blob.maps and holds
// only until another map is added; ReadMap adds none while it uses it.
PropertyMap& MapNamed(PropertyBlob& blob, const std::string& name) {
  for (PropertyMap& map : blob.maps) {
    if (NamesEqual(map.name, name)) {
      return map;
    }
  }
  blob.maps.push_back(PropertyMap{name, {}});
  return blob.maps.back();
}

// body_offset is the body's place in the whole blob and serves error messages alone, while pos
// counts from the start of the body. Properties go straight into `out`, so a failure halfway
// leaves the earlier ones there.
Status ReadMap(const ByteReader& body, std::size_t body_offset,
               const std::vector<std::string>& names, PropertyBlob& out) {
  const Where& where = body.where();
  std::string map_name;
  std::size_t pos = 0;
  if (body.size() > 0) {
    JET_ASSIGN_OR_RETURN(const std::uint32_t block, body.U32(0));
    if (block > body.size() || block < kMapNameBlockMinimum ||
        (block > kMapNameBlockMinimum && block < kMapNameBlockWithName)) {
      return BadBlob(where, body_offset,
                     "длина имени набора свойств " + std::to_string(block) + " неверна");
    }
    if (block >= kMapNameBlockWithName) {
      JET_ASSIGN_OR_RETURN(const std::uint16_t size, body.U16(kPropertyMapNameBlockLengthSize));
      if (size > block - kMapNameBlockWithName) {
        return BadBlob(where, body_offset, "имя набора свойств выходит за свой блок");
      }
      JET_ASSIGN_OR_RETURN(auto text, body.Bytes(kMapNameBlockWithName, size));
      map_name = Ucs2ToUtf8(text);
    }
    // Properties start at the end of the block rather than of the name, so spare bytes between the
    // two are stepped over.
    pos = block;
  }
  PropertyMap& map = MapNamed(out, map_name);
  while (pos < body.size()) {
    const std::size_t at = body_offset + pos;
    if (body.size() - pos < kPropertyHeaderSize) {
      return BadBlob(where, at, "заголовок свойства обрезан");
    }
    JET_ASSIGN_OR_RETURN(const std::uint16_t length, body.U16(pos + kPropertyLengthOffset));
    JET_ASSIGN_OR_RETURN(const std::uint8_t flags, body.U8(pos + kPropertyFlagsOffset));
    JET_ASSIGN_OR_RETURN(const std::uint8_t type, body.U8(pos + kPropertyTypeOffset));
    JET_ASSIGN_OR_RETURN(const std::uint16_t name_index, body.U16(pos + kPropertyNameIndexOffset));
    JET_ASSIGN_OR_RETURN(const std::uint16_t size, body.U16(pos + kPropertyDataSizeOffset));
    // The length must cover the 8-byte header, or pos could stall or land inside this property;
    // with 20 bytes left, 8 to 20 are accepted. The next test subtracts the header size and relies
    // on this one.
    if (length < kPropertyHeaderSize || length > body.size() - pos) {
      return BadBlob(where, at, "длина свойства " + std::to_string(length) + " неверна");
    }
    if (size > length - kPropertyHeaderSize) {
      return BadBlob(where, at,
                     "значение свойства длиной " + std::to_string(size) +
                         " байт не помещается в само свойство");
    }
    if (name_index >= names.size()) {
      return BadBlob(where, at,
                     "номер имени свойства " + std::to_string(name_index) + " вне списка из " +
                         std::to_string(names.size()) + " имён");
    }
    JET_ASSIGN_OR_RETURN(auto data, body.Bytes(pos + kPropertyHeaderSize, size));
    const std::string& name = names[name_index];
    JET_ASSIGN_OR_RETURN(Value value, DecodePropertyValue(type, name, data, where));
    map.properties.push_back(Property{name, type, flags, std::move(value)});
    // Advances by the declared length, not the value size: a property of length 12 with 1 data
    // byte has its value at 8, and its last 3 bytes are skipped.
    pos += length;
  }
  return Status::Ok();
}

// A Yes/No property's value: Boolean as Access writes it, and any integer as
// its truth; nullopt for other kinds (treated as absent).
std::optional<bool> AsFlag(const Value& value) {
  if (value.kind() == ValueKind::kBoolean) {
    return value.boolean();
  }
  std::int64_t number = 0;
  if (value.AsInt64(number)) {
    return number != 0;
  }
  return std::nullopt;
}

}  // namespace

// Returns the first match, so of two properties with one name the earlier wins. The pointer refers
// into `properties` and does not survive a reallocation of it.
const Property* PropertyMap::Find(std::string_view property) const {
  for (const Property& p : properties) {
    if (NamesEqual(p.name, property)) {
      return &p;
    }
  }
  return nullptr;
}

const PropertyMap* PropertyBlob::Find(std::string_view name) const {
  for (const PropertyMap& map : maps) {
    if (NamesEqual(map.name, name)) {
      return &map;
    }
  }
  return nullptr;
}

Result<PropertyBlob> DecodeProperties(std::span<const std::byte> blob, const Where& where) {
  PropertyBlob out;
  if (blob.empty()) {
    return out;
  }
  const ByteReader reader(blob, where);
  // The size test has to come first: std::equal reads four bytes from blob.begin() without
  // checking for the end.
  if (blob.size() < kPropertySignatureSize ||
      !std::equal(kJet4Signature.begin(), kJet4Signature.end(), blob.begin())) {
    return BadBlob(where, 0, "нет подписи MR2 формата Jet 4");
  }
  // Unset means no pool has been read, which differs from a pool without names. A later pool
  // replaces this one for the maps that follow it.
  std::optional<std::vector<std::string>> names;
  std::size_t pos = kPropertySignatureSize;
  while (pos < blob.size()) {
    if (blob.size() - pos < kPropertyChunkHeaderSize) {
      return BadBlob(where, pos, "заголовок фрагмента обрезан");
    }
    JET_ASSIGN_OR_RETURN(const std::uint32_t length, reader.U32(pos + kPropertyChunkLengthOffset));
    JET_ASSIGN_OR_RETURN(const std::uint16_t type, reader.U16(pos + kPropertyChunkTypeOffset));
    // A length below the header would not advance; one past the end leaves the blob.
    if (length < kPropertyChunkHeaderSize || length > blob.size() - pos) {
      return BadBlob(where, pos,
                     "длина фрагмента " + std::to_string(length) + " неверна (в блоке " +
                         std::to_string(blob.size()) + " байт)");
    }
    const std::size_t body_offset = pos + kPropertyChunkHeaderSize;
    JET_ASSIGN_OR_RETURN(const ByteReader body,
                         reader.Sub(body_offset, length - kPropertyChunkHeaderSize));
    if (type == kPropertyChunkNames) {
      JET_ASSIGN_OR_RETURN(names, ReadNamePool(body, body_offset));
    } else if (type == kPropertyChunkObjectMap || type == kPropertyChunkColumnMap ||
               type == kPropertyChunkOtherMap) {
      if (!names) {
        return BadBlob(where, pos, "набор свойств идёт раньше списка имён");
      }
      JET_RETURN_IF_ERROR(ReadMap(body, body_offset, *names, out));
    }
    pos += length;
  }
  return out;
}

namespace {

void AppendU16(std::vector<std::byte>& out, std::size_t v) {
  out.push_back(static_cast<std::byte>(v & 0xFF));
  out.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
}

// Overwrites four bytes that must already be in `out`, lowest first: 0x1A2 becomes A2 01 00 00.
void PutU32(std::vector<std::byte>& out, std::size_t at, std::size_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
  }
}

void AppendUcs2(std::vector<std::byte>& out, std::string_view utf8) {
  for (const char c : Utf8ToUcs2(utf8)) {
    out.push_back(static_cast<std::byte>(c));
  }
}

// A chunk: its length (filled in by EndChunk) and type.
std::size_t BeginChunk(std::vector<std::byte>& out, std::uint16_t type) {
  // The start is kept as an index because later appends may reallocate the vector.
  const std::size_t at = out.size();
  out.resize(at + kPropertyChunkHeaderSize);
  out[at + kPropertyChunkTypeOffset] = static_cast<std::byte>(type & 0xFF);
  out[at + kPropertyChunkTypeOffset + 1] = static_cast<std::byte>(type >> 8);
  return at;
}

// The length is known only once the body is appended, and it counts the header: a chunk begun at 4
// when `out` has grown to 30 gets 26.
void EndChunk(std::vector<std::byte>& out, std::size_t at) {
  PutU32(out, at, out.size() - at);
}

// Judges the value's kind, not the type code. Both passes of EncodeProperties must use this same
// test, or a property could be written whose name is missing from the pool.
bool Encodable(const Property& p) {
  return p.value.kind() == ValueKind::kBoolean || p.value.kind() == ValueKind::kText;
}

}  // namespace

std::vector<std::byte> EncodeProperties(const PropertyBlob& blob) {
  std::vector<std::string> names;
  // Returns the name's position, adding it if new. The comparison is exact, unlike
  // PropertyMap::Find, so "Format" and "format" take two slots and each property keeps its
  // spelling.
  const auto index_of = [&names](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    names.push_back(name);
    return names.size() - 1;
  };
  for (const PropertyMap& map : blob.maps) {
    for (const Property& p : map.properties) {
      if (Encodable(p)) {
        index_of(p.name);
      }
    }
  }
  if (names.empty()) {
    return {};
  }
  std::vector<std::byte> out(kJet4Signature.begin(), kJet4Signature.end());
  const std::size_t pool = BeginChunk(out, kPropertyChunkNames);
  for (const std::string& name : names) {
    AppendU16(out, Utf8ToUcs2(name).size());
    AppendUcs2(out, name);
  }
  EndChunk(out, pool);
  for (const PropertyMap& map : blob.maps) {
    if (std::none_of(map.properties.begin(), map.properties.end(), Encodable)) {
      continue;
    }
    // PropertyMap does not keep the chunk type it was read from, so the name decides: a named map
    // read from a type 0x02 chunk is written as 0x01.
    const std::size_t chunk =
        BeginChunk(out, map.name.empty() ? kPropertyChunkObjectMap : kPropertyChunkColumnMap);
    // The map-name block: the object's own map has a name of length 0.
    const std::string ucs2 = Utf8ToUcs2(map.name);
    // The length counts itself and the name's size field: "Id" takes 4 bytes in UCS-2, so block is
    // 4 + 2 + 4 = 10.
    const std::size_t block = kMapNameBlockWithName + ucs2.size();
    out.resize(out.size() + kPropertyMapNameBlockLengthSize);
    PutU32(out, out.size() - kPropertyMapNameBlockLengthSize, block);
    AppendU16(out, ucs2.size());
    AppendUcs2(out, map.name);
    for (const Property& p : map.properties) {
      if (!Encodable(p)) {
        continue;
      }
      // Built apart because the property length and the data size both precede the value. A
      // Boolean gives 1 byte, hence length 9 and data size 1.
      std::vector<std::byte> data;
      if (p.value.kind() == ValueKind::kBoolean) {
        data.push_back(p.value.boolean() ? std::byte{0xFF} : std::byte{0x00});
      } else {
        AppendUcs2(data, p.value.text());
      }
      AppendU16(out, kPropertyHeaderSize + data.size());
      out.push_back(static_cast<std::byte>(p.flags));
      out.push_back(static_cast<std::byte>(p.type));
      AppendU16(out, index_of(p.name));
      AppendU16(out, data.size());
      out.insert(out.end(), data.begin(), data.end());
    }
    EndChunk(out, chunk);
  }
  return out;
}

void ApplyProperties(TableDef& def, std::span<const std::byte> blob, const Where& where) {
  // Cleared first, so neither an earlier load nor a failed decode leaves old settings behind.
  def.properties = TableProperties{};
  for (ColumnDef& column : def.columns) {
    column.properties = ColumnProperties{};
  }
  auto decoded = DecodeProperties(blob, where);
  if (!decoded.ok()) {
    def.properties.status = decoded.status();
    return;
  }
  if (const PropertyMap* own = decoded->Find("")) {
    def.properties.table = *own;
  }
  // Columns find their maps by name; one without a map keeps the defaults, and a map that matches
  // no column is dropped.
  for (ColumnDef& column : def.columns) {
    const PropertyMap* map = decoded->Find(column.name);
    if (map == nullptr) {
      continue;
    }
    ColumnProperties& props = column.properties;
    props.all = *map;
    if (const Property* p = map->Find(kPropertyRequired)) {
      // A value AsFlag cannot read falls back to the same default as an absent property: false
      // here, true for AllowZeroLength.
      props.required = AsFlag(p->value).value_or(false);
    }
    if (const Property* p = map->Find(kPropertyAllowZeroLength)) {
      props.allow_zero_length = AsFlag(p->value).value_or(true);
    }
    if (const Property* p = map->Find(kPropertyDefaultValue);
        p != nullptr && p->value.kind() == ValueKind::kText) {
      props.default_value = p->value.text();
    }
  }
}

// The stored flag is false after a failed decode too, so it has meaning only once the status is
// good. The failure keeps its number and gains the column's name.
Result<bool> ColumnRequired(const TableDef& def, const ColumnDef& column) {
  if (!def.properties.status.ok()) {
    const Failure& failure = def.properties.status.failure();
    return Failure{failure.number, "Нельзя узнать, обязателен ли столбец «" + column.name +
                                       "»: " + failure.description};
  }
  return column.properties.required;
}

}  // namespace tarnlow::jet
