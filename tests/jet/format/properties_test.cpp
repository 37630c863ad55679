// The property blob decoder over blobs built here, where every offset is known:
// what each property becomes in the model, and a damaged field at each level
// of the structure (signature, chunk, name pool, map name, property) failing
// with a description that names the file and table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "jet/format/properties.h"
#include "jet/format/table_def.h"
#include "jet/format/text_codec.h"

namespace tarnlow::jet {
namespace {

// Writes the low byte first. Both bytes must already exist in the string: the function overwrites
// in place and never grows it, so a patch leaves the recorded offsets valid.
void Put16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}
// Same rule as Put16 for four bytes: 0xFFFFFFF0 goes out as F0 FF FF FF.
void Put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}
std::string U16(std::uint16_t v) {
  std::string s(2, '\0');
  Put16(s, 0, v);
  return s;
}
std::string U32(std::uint32_t v) {
  std::string s(4, '\0');
  Put32(s, 0, v);
  return s;
}
// The prefix counts bytes, not characters: "docid" becomes 10 followed by 10 bytes of UCS-2, 12
// bytes in all. The count has to fit 16 bits, since the cast would cut a longer one.
std::string Name(std::string_view utf8) {
  const std::string ucs2 = Utf8ToUcs2(utf8);
  return U16(static_cast<std::uint16_t>(ucs2.size())) + ucs2;
}

// One property before framing. The data is already in its stored encoding, and neither the type
// nor the name index is checked, so a test can describe a property that contradicts the name pool.
struct RawProperty {
  std::uint8_t type;
  std::uint16_t name_index;
  std::string data;
};

// Writes a blob chunk by chunk and remembers where each part starts.
class BlobBuilder {
 public:
  // The explicit length takes in the literal's closing zero, which makes the signature four bytes
  // long.
  BlobBuilder() : bytes_("MR2", 4) {}

  BlobBuilder& Names(const std::vector<std::string>& names) {
    std::string body;
    for (const std::string& n : names) {
      body += Name(n);
    }
    // Taken before Chunk() appends, while the end of the blob is still where this chunk's header
    // will start. It is the position of the first name's length field.
    names_body_ = bytes_.size() + kPropertyChunkHeaderSize;
    return Chunk(kPropertyChunkNames, body);
  }
  // Builds the map body in full and hands it to Chunk(). The name indexes in the properties refer
  // to positions in the list given to Names(), which has to come first in the blob for the decoder
  // to accept a map with properties.
  BlobBuilder& Map(std::uint16_t type, std::string_view name,
                   const std::vector<RawProperty>& properties) {
    const std::string name_block = name.empty() ? std::string() : Name(name);
    // The block length counts its own four bytes. An object's own map has no name and stores just
    // 4, without a name length; "docid" gives 4 + 2 + 10 = 16.
    std::string body = U32(static_cast<std::uint32_t>(4 + name_block.size())) + name_block;
    map_bodies_.push_back(bytes_.size() + kPropertyChunkHeaderSize);
    for (const RawProperty& p : properties) {
      // The body is not in the blob yet, so the absolute position is the current end, plus the
      // chunk header to come, plus what the body holds so far.
      property_offsets_.push_back(bytes_.size() + kPropertyChunkHeaderSize + body.size());
      // The property length includes its header, while the second length, after the name index,
      // counts the data alone. A Boolean with one byte of data stores kPropertyHeaderSize + 1 and
      // then 1.
      body += U16(static_cast<std::uint16_t>(kPropertyHeaderSize + p.data.size()));
      body += '\0';
      body += static_cast<char>(p.type);
      body += U16(p.name_index) + U16(static_cast<std::uint16_t>(p.data.size())) + p.data;
    }
    return Chunk(type, body);
  }
  // Appends any body under any type, so tests can also write chunks that Map() cannot produce. The
  // stored length covers the header as well as the body, and a reader gets from one chunk to the
  // next by adding it.
  BlobBuilder& Chunk(std::uint16_t type, const std::string& body) {
    chunk_offsets_.push_back(bytes_.size());
    bytes_ +=
        U32(static_cast<std::uint32_t>(kPropertyChunkHeaderSize + body.size())) + U16(type) + body;
    return *this;
  }

  // Open to the tests, which patch it after building. The offsets below are absolute positions in
  // it and are not adjusted when bytes are erased or cut off.
  std::string bytes_;
  std::size_t names_body_ = 0;
  std::vector<std::size_t> chunk_offsets_;
  std::vector<std::size_t> map_bodies_;
  // Runs on across the maps in the order written, so an index counts properties of the whole blob
  // and does not restart with each map.
  std::vector<std::size_t> property_offsets_;
};

// A view without ownership: the string has to outlive it and must not be resized while it is in
// use.
std::span<const std::byte> Span(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

const Where kWhere{"props.mdb", "Документы", 7};

constexpr auto kBool = static_cast<std::uint8_t>(ColumnType::kBoolean);
constexpr auto kLong = static_cast<std::uint8_t>(ColumnType::kLong);
constexpr auto kText = static_cast<std::uint8_t>(ColumnType::kText);
constexpr auto kMemo = static_cast<std::uint8_t>(ColumnType::kMemo);
constexpr auto kBinary = static_cast<std::uint8_t>(ColumnType::kBinary);

// The position in this list is the name index that properties store: 0 is Required, 5 is
// DecimalPlaces. Reordering it changes the meaning of every index in TypicalBlob().
const std::vector<std::string> kNames = {
    "Required", "AllowZeroLength", "DefaultValue", "Description", "GUID", "DecimalPlaces"};

// A blob as Access writes one: the table's own map, then one per column.
BlobBuilder TypicalBlob() {
  // The damage cases address parts by number, so the order here matters. Chunks: 0 names, 1 the
  // table's map, 2 "docid", 3 "Title". Properties: 0 and 1 belong to the table, 2 and 3 to
  // "docid", 4 to 7 to "Title".
  BlobBuilder b;
  b.Names(kNames);
  b.Map(kPropertyChunkObjectMap, "",
        {{kMemo, 3, Utf8ToUcs2("Нормативные документы")},
         {kBinary, 4,
          std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16)}});
  // Names ignore case: the map "docid" belongs to the column DocID.
  b.Map(kPropertyChunkColumnMap, "docid",
        {{kBool, 0, std::string(1, '\xFF')}, {kText, 2, Utf8ToUcs2("=Now()")}});
  // Compressed text, as Access stores short Latin values.
  b.Map(kPropertyChunkColumnMap, "Title",
        {{kBool, 0, std::string(1, '\0')},
         {kBool, 1, std::string(1, '\0')},
         {kText, 2, std::string("\xFF\xFE\"x\"", 5)},
         {kLong, 5, U32(2)}});
  return b;
}

// Body has no map in TypicalBlob(), which lets the tests see the values a column gets without one.
TableDef ThreeColumns() {
  TableDef def;
  def.name = "Документы";
  for (const char* name : {"DocID", "Title", "Body"}) {
    ColumnDef column;
    column.name = name;
    // Read before push_back, so the ordinals run 0, 1, 2.
    column.ordinal = def.columns.size();
    def.columns.push_back(column);
  }
  return def;
}

TEST(PropertyBlob, DecodesIntoTheModel) {
  const std::string blob = TypicalBlob().bytes_;
  TableDef def = ThreeColumns();
  ApplyProperties(def, Span(blob), kWhere);
  ASSERT_TRUE(def.properties.status.ok()) << def.properties.status.description();

  const Property* description = def.properties.table.Find("description");
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->value, Value::String("Нормативные документы"));
  const Property* guid = def.properties.table.Find("GUID");
  ASSERT_NE(guid, nullptr);
  // Sixteen bytes of binary under the name GUID turn into a GUID value.
  ASSERT_EQ(guid->value.kind(), ValueKind::kGuid);
  EXPECT_EQ(guid->value.guid().bytes[0], 0x01);
  EXPECT_EQ(guid->type, kBinary);  // the stored type stays as it was

  const ColumnProperties& id = def.columns[0].properties;
  EXPECT_TRUE(id.required);
  EXPECT_TRUE(id.allow_zero_length);  // absent: no constraint
  EXPECT_EQ(id.default_value, "=Now()");
  // The map keeps the spelling stored in the blob even though it was matched to DocID.
  EXPECT_EQ(id.all.name, "docid");
  EXPECT_EQ(id.all.properties.size(), 2u);

  const ColumnProperties& title = def.columns[1].properties;
  EXPECT_FALSE(title.required);
  EXPECT_FALSE(title.allow_zero_length);
  EXPECT_EQ(title.default_value, "\"x\"");
  const Property* places = title.all.Find("DecimalPlaces");
  ASSERT_NE(places, nullptr);
  EXPECT_EQ(places->value, Value::Long(2));

  const ColumnProperties& body = def.columns[2].properties;  // no map of its own
  EXPECT_FALSE(body.required);
  EXPECT_TRUE(body.allow_zero_length);
  EXPECT_FALSE(body.default_value.has_value());
  EXPECT_TRUE(body.all.properties.empty());

  auto required = ColumnRequired(def, def.columns[0]);
  ASSERT_TRUE(required.ok());
  EXPECT_TRUE(*required);
}

// What the encoder writes, the decoder reads back: the object's own map (an
// empty name), column maps, Booleans and texts typed as Access types them;
// properties of other kinds are left out, and a blob without any is empty.
TEST(PropertyBlob, EncodesWhatItDecodes) {
  const auto text = [](const char* name, ColumnType type, const char* value) {
    return Property{name, static_cast<std::uint8_t>(type), 0, Value::String(value)};
  };
  PropertyBlob blob;
  blob.maps.push_back({"", {text("ValidationRule", ColumnType::kMemo, "[a] < [b]")}});
  blob.maps.push_back({"Цена",
                       {Property{"Required", 0x01, 0, Value::Boolean(true)},
                        text("DefaultValue", ColumnType::kMemo, "=0"),
                        text("ValidationText", ColumnType::kText, "Не меньше нуля"),
                        Property{"DecimalPlaces", 0x02, 0, Value::Byte(2)}}});
  blob.maps.push_back({"Пусто", {Property{"DecimalPlaces", 0x02, 0, Value::Byte(2)}}});
  const std::vector<std::byte> bytes = EncodeProperties(blob);
  auto decoded = DecodeProperties(bytes, Where{"x.mdb", "T"});
  ASSERT_TRUE(decoded.ok()) << decoded.failure().description;
  // Three maps went in. The last held just a byte value, which the encoder leaves out, and a map
  // left with no properties is not written.
  ASSERT_EQ(decoded->maps.size(), 2u);
  EXPECT_EQ(decoded->maps[0].name, "");
  ASSERT_EQ(decoded->maps[0].properties.size(), 1u);
  EXPECT_EQ(decoded->maps[0].properties[0].value, Value::String("[a] < [b]"));
  EXPECT_EQ(decoded->maps[0].properties[0].type, 0x0C);
  // Ignoring case has to work beyond Latin letters too.
  const PropertyMap* price = decoded->Find("цена");
  ASSERT_NE(price, nullptr);
  ASSERT_EQ(price->properties.size(), 3u);
  EXPECT_EQ(price->Find("Required")->value, Value::Boolean(true));
  EXPECT_EQ(price->Find("DefaultValue")->value, Value::String("=0"));
  EXPECT_EQ(price->Find("ValidationText")->value, Value::String("Не меньше нуля"));
  EXPECT_EQ(price->Find("ValidationText")->type, 0x0A);
  EXPECT_TRUE(EncodeProperties(PropertyBlob{{{"Пусто", {}}}}).empty());
}

TEST(PropertyBlob, EmptyUnknownAndRepeatedChunks) {
  auto empty = DecodeProperties({}, kWhere);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->maps.empty());

  // A chunk of a type no reader knows is passed over; a map name given twice
  // adds to the first map; a map chunk with an empty body is the object's own.
  BlobBuilder b;
  b.Names({"Required", "Format"});
  b.Chunk(0x33, "whatever");
  b.Map(kPropertyChunkColumnMap, "A", {{kBool, 0, std::string(1, '\x01')}});
  b.Map(kPropertyChunkColumnMap, "a", {{kText, 1, Utf8ToUcs2("Yes/No")}});
  // Chunk() is called directly because Map() writes at least the four-byte name block, even for an
  // empty name.
  b.Chunk(kPropertyChunkObjectMap, "");
  auto decoded = DecodeProperties(Span(b.bytes_), kWhere);
  ASSERT_TRUE(decoded.ok()) << decoded.failure().description;
  // Four chunks follow the names but give two maps: 0x33 adds none, and "A" and "a" share one.
  ASSERT_EQ(decoded->maps.size(), 2u);
  const PropertyMap* a = decoded->Find("A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->properties.size(), 2u);
  EXPECT_EQ(a->Find("format")->value, Value::String("Yes/No"));
  ASSERT_NE(decoded->Find(""), nullptr);
  EXPECT_TRUE(decoded->Find("")->properties.empty());
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The damage runs on a finished TypicalBlob().
struct DamageCase {
  const char* name;
  std::function<void(BlobBuilder&)> damage;
  const char* expected;  // part of the description
};

// Each case breaks one rule and keeps the fields read before it valid, so that the expected check
// is the one that fails. The map block of 5, for example, is more than the bare 4 yet too short
// for a two-byte name length after it.
const DamageCase kDamage[] = {
    {"signature", [](BlobBuilder& b) { b.bytes_[2] = '3'; }, "подписи MR2"},
    {"truncated_chunk_header", [](BlobBuilder& b) { b.bytes_.resize(kPropertySignatureSize + 3); },
     "заголовок фрагмента обрезан"},
    {"chunk_length_zero", [](BlobBuilder& b) { Put32(b.bytes_, b.chunk_offsets_[1], 0); },
     "длина фрагмента 0"},
    {"chunk_length_below_header",
     [](BlobBuilder& b) { Put32(b.bytes_, b.chunk_offsets_[1], kPropertyChunkHeaderSize - 1); },
     "длина фрагмента"},
    {"chunk_length_past_end",
     [](BlobBuilder& b) { Put32(b.bytes_, b.chunk_offsets_[2], 0xFFFFFFF0u); }, "длина фрагмента"},
    {"name_past_pool", [](BlobBuilder& b) { Put16(b.bytes_, b.names_body_, 0x7FFF); },
     "имя свойства длиной"},
    {"map_before_names",
     [](BlobBuilder& b) { Put16(b.bytes_, b.chunk_offsets_[0] + kPropertyChunkTypeOffset, 0x55); },
     "раньше списка имён"},
    {"map_name_block_past_chunk", [](BlobBuilder& b) { Put32(b.bytes_, b.map_bodies_[1], 5000); },
     "длина имени набора свойств"},
    {"map_name_block_of_five", [](BlobBuilder& b) { Put32(b.bytes_, b.map_bodies_[1], 5); },
     "длина имени набора свойств"},
    {"map_name_past_block",
     [](BlobBuilder& b) {
       // The block of "docid" has room for 10 bytes of name, so 40 runs out of it while the
       // block's own length stays valid.
       Put16(b.bytes_, b.map_bodies_[1] + kPropertyMapNameBlockLengthSize, 40);
     },
     "имя набора свойств выходит"},
    {"property_length_short",
     [](BlobBuilder& b) { Put16(b.bytes_, b.property_offsets_[2], kPropertyHeaderSize - 1); },
     "длина свойства"},
    {"property_length_past_chunk",
     [](BlobBuilder& b) { Put16(b.bytes_, b.property_offsets_[2], 0x7000); }, "длина свойства"},
    {"data_past_property",
     [](BlobBuilder& b) { Put16(b.bytes_, b.property_offsets_[2] + kPropertyDataSizeOffset, 9); },
     "не помещается"},
    {"name_index_past_pool",
     [](BlobBuilder& b) {
       // The first index outside the pool: six names make 5 the last valid one.
       Put16(b.bytes_, b.property_offsets_[3] + kPropertyNameIndexOffset,
             static_cast<std::uint16_t>(kNames.size()));
     },
     "номер имени свойства 6 вне списка из 6 имён"},
    {"boolean_without_value",
     [](BlobBuilder& b) {
       // Required of "docid" holds one byte; claim none and shorten the property.
       Put16(b.bytes_, b.property_offsets_[2], kPropertyHeaderSize);
       Put16(b.bytes_, b.property_offsets_[2] + kPropertyDataSizeOffset, 0);
       b.bytes_.erase(b.property_offsets_[2] + kPropertyHeaderSize, 1);
       const std::size_t chunk = b.chunk_offsets_[2];
       // The erase moved the next chunk back by one, but chunk_offsets_[3] still holds its old
       // position, hence the - 1. The length drops from 51 to 50 and the chunks stay aligned,
       // leaving the absent value as the only damage.
       Put32(b.bytes_, chunk, static_cast<std::uint32_t>(b.chunk_offsets_[3] - 1 - chunk));
     },
     "логическое свойство «Required» без значения"},
    {"long_too_short",
     [](BlobBuilder& b) {
       // DecimalPlaces, the last property of the blob, says it has 2 bytes.
       const std::size_t p = b.property_offsets_.back();
       Put16(b.bytes_, p, kPropertyHeaderSize + 2);
       Put16(b.bytes_, p + kPropertyDataSizeOffset, 2);
       b.bytes_.resize(p + kPropertyHeaderSize + 2);
       // Has to follow the resize, since it measures the new end of the blob. Property, data and
       // chunk lengths then agree (the chunk goes from 65 to 63), and the failure comes from
       // reading a four-byte Long out of two bytes.
       Put32(b.bytes_, b.chunk_offsets_.back(),
             static_cast<std::uint32_t>(b.bytes_.size() - b.chunk_offsets_.back()));
     },
     "выходит за пределы"},
};

class PropertyDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PropertyDamage, FailsNamingFileTableAndWhat) {
  BlobBuilder b = TypicalBlob();
  GetParam().damage(b);
  auto decoded = DecodeProperties(Span(b.bytes_), kWhere);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.failure().number, kErrorCorrupt);
  const std::string& text = decoded.failure().description;
  EXPECT_NE(text.find("props.mdb"), std::string::npos) << text;
  EXPECT_NE(text.find("Документы"), std::string::npos) << text;
  EXPECT_NE(text.find(GetParam().expected), std::string::npos) << text;

  // The definition keeps the failure and no half-read properties.
  TableDef def = ThreeColumns();
  // Some cases damage the last map, when the earlier ones have already been read; even then
  // nothing may reach the columns.
  ApplyProperties(def, Span(b.bytes_), kWhere);
  EXPECT_EQ(def.properties.status.number(), kErrorCorrupt);
  for (const ColumnDef& column : def.columns) {
    EXPECT_FALSE(column.properties.required);
    EXPECT_TRUE(column.properties.all.properties.empty());
  }
  // With unreadable properties the answer is a failure that names the column, not the field's
  // default of false, which would pass for a column that allows nulls.
  auto required = ColumnRequired(def, def.columns[0]);
  ASSERT_FALSE(required.ok());
  EXPECT_EQ(required.failure().number, kErrorCorrupt);
  EXPECT_NE(required.failure().description.find("«DocID»"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EachField, PropertyDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tarnlow::jet
