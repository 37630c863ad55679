// Properties of every fixture as the engine reads them, against independent
// readings: the Required flags of the dumps that came with the host files,
// and every property that mdbtools' mdb-prop prints. Then damage in real
// blobs: every byte of them patched, and one patched inside a file, where the
// table must stay readable and the file unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "jet/database.h"
#include "jet/format/errors.h"
#include "jet/format/properties.h"
#include "jet/format/text_codec.h"
#include "jet/jet_test_util.h"
#include "mdbtool/schema_text.h"

namespace tarnlow::jet {
namespace {

using testing::Lines;
using testing::ShellQuote;

constexpr const char* kHostPassword = "Lt8!vR2#qW5zK9@pX";

// Every .mdb under fixtures/access and fixtures/host, relative to fixtures/.
std::vector<std::string> AllFixtures() {
  std::vector<std::string> files;
  for (const char* folder : {"access", "host"}) {
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(testing::FixturePath(folder), ignored)) {
      if (entry.path().extension() == ".mdb") {
        files.push_back(std::string(folder) + "/" + entry.path().filename().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Opens a copy, trying the fixtures' known passwords when one is needed.
std::unique_ptr<Database> OpenFixture(const std::filesystem::path& copy) {
  for (const char* password : {"", "password", kHostPassword}) {
    OpenOptions options;
    options.password = password;
    auto db = Database::Open(copy.string(), options);
    if (db.ok()) {
      return std::move(db).value();
    }
    if (db.failure().number != kErrorWrongPassword) {
      ADD_FAILURE() << db.failure().description;
      return nullptr;
    }
  }
  ADD_FAILURE() << "no known password opens " << copy;
  return nullptr;
}

// A value as mdb-prop prints it, for the kinds whose text it prints exactly
// (integers, floats via %.8g / %.16g, text, Yes/No); nullopt for the others
// (binary, GUID, dates), which are left out of the comparison.
std::optional<std::string> AsMdbPropText(const Property& p) {
  const Value& v = p.value;
  char buffer[64];
  switch (v.kind()) {
    case ValueKind::kBoolean:
      return std::string(v.boolean() ? "yes" : "no");
    case ValueKind::kText:
      return v.text();
    case ValueKind::kByte:
    case ValueKind::kInteger:
    case ValueKind::kLong: {
      std::int64_t n = 0;
      v.AsInt64(n);
      return std::to_string(n);
    }
    case ValueKind::kSingle:
      std::snprintf(buffer, sizeof buffer, "%.8g", static_cast<double>(v.single()));
      return std::string(buffer);
    case ValueKind::kDouble:
      std::snprintf(buffer, sizeof buffer, "%.16g", v.double_value());
      return std::string(buffer);
    default:
      return std::nullopt;
  }
}

// "object\tname\tvalue" lines, sorted: the engine's reading of one table.
std::vector<std::string> EngineProperties(const TableDef& def) {
  std::vector<std::string> lines;
  auto add = [&](const std::string& object, const PropertyMap& map) {
    for (const Property& p : map.properties) {
      if (auto text = AsMdbPropText(p)) {
        lines.push_back(object + "\t" + p.name + "\t" + *text);
      }
    }
  };
  add("(none)", def.properties.table);
  for (const ColumnDef& column : def.columns) {
    add(column.name, column.properties.all);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The same lines from mdb-prop's output ("name: X", then "\tKey: value"),
// keeping only the properties that the engine's side also prints.
std::vector<std::string> MdbPropProperties(const std::string& output,
                                           const std::set<std::string>& keys) {
  std::vector<std::string> lines;
  std::string object;
  for (const std::string& line : Lines(output)) {
    if (line.rfind("name: ", 0) == 0) {
      object = line.substr(6);
    } else if (!line.empty() && line[0] == '\t') {
      const auto colon = line.find(": ");
      if (colon == std::string::npos) {
        continue;
      }
      std::string entry = object + "\t" + line.substr(1, colon - 1);
      if (keys.count(entry) != 0) {
        lines.push_back(entry + "\t" + line.substr(colon + 2));
      }
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class EveryFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_SHARED();
    copy_ = temp_.Copy(GetParam());
    db_ = OpenFixture(copy_);
    ASSERT_NE(db_, nullptr);
  }
  testing::TempDir temp_;
  std::filesystem::path copy_;
  std::unique_ptr<Database> db_;
};

TEST_P(EveryFixture, PropertiesMatchMdbProp) {
  if (!testing::HaveProgram("mdb-prop")) {
    GTEST_SKIP() << "mdbtools is not installed (apt-get install mdbtools)";
  }
  std::size_t compared = 0;
  for (const std::string& name : db_->TableNames()) {
    SCOPED_TRACE("table " + name);
    auto table = db_->OpenTable(name);
    ASSERT_TRUE(table.ok()) << table.failure().description;
    const TableDef& def = table->def();
    ASSERT_TRUE(def.properties.status.ok()) << def.properties.status.description();
    const std::vector<std::string> mine = EngineProperties(def);
    std::set<std::string> keys;
    for (const std::string& line : mine) {
      keys.insert(line.substr(0, line.rfind('\t')));
    }
    auto output = testing::Run("mdb-prop " + ShellQuote(copy_.string()) + " " + ShellQuote(name) +
                               " 2>/dev/null");
    ASSERT_TRUE(output.has_value()) << "mdb-prop failed";
    EXPECT_EQ(mine, MdbPropProperties(*output, keys));
    // mdb-prop must not list a Required the engine missed (a map not matched
    // to its column, say).
    std::size_t required_lines = 0;
    for (const std::string& line : Lines(*output)) {
      if (line.rfind("\tRequired: ", 0) == 0) {
        ++required_lines;
      }
    }
    std::size_t required_mine = 0;
    for (const std::string& line : mine) {
      if (line.find("\tRequired\t") != std::string::npos) {
        ++required_mine;
      }
    }
    EXPECT_EQ(required_mine, required_lines);
    compared += mine.size();
  }
  // Blank databases hold no user tables; every other fixture has properties.
  if (!db_->TableNames().empty()) {
    EXPECT_GT(compared, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(AccessAndHost, EveryFixture, ::testing::ValuesIn(AllFixtures()),
                         [](const auto& test) {
                           std::string name = std::filesystem::path(test.param).stem().string();
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

// The dumps list every column as "COLUMN name ... required=true|false" under
// its "TABLE name".
class DumpRequired : public ::testing::TestWithParam<const char*> {};

TEST_P(DumpRequired, RequiredFlagsMatchTheDump) {
  SKIP_WITHOUT_SHARED();
  const std::string file = GetParam();
  testing::TempDir temp;
  auto db = OpenFixture(temp.Copy("host/" + file + ".mdb"));
  ASSERT_NE(db, nullptr);
  const std::string dump = testing::ReadAll(testing::FixturePath("host/" + file + ".dump.txt"));
  std::string table_name;
  std::size_t columns = 0;
  std::size_t required = 0;
  for (const std::string& line : Lines(dump)) {
    std::istringstream words(line);
    std::string kind;
    std::string name;
    words >> kind >> name;
    if (kind == "TABLE") {
      table_name = name;
      continue;
    }
    if (kind != "COLUMN") {
      continue;
    }
    const auto at = line.find(" required=");
    ASSERT_NE(at, std::string::npos) << line;
    const bool expected =
        line.compare(at, 15, " required=true ") == 0 || line.substr(at) == " required=true";
    SCOPED_TRACE(table_name + "." + name);
    auto table = db->OpenTable(table_name);
    ASSERT_TRUE(table.ok()) << table.failure().description;
    const ColumnDef* column = table->def().FindColumn(name);
    ASSERT_NE(column, nullptr);
    auto is_required = ColumnRequired(table->def(), *column);
    ASSERT_TRUE(is_required.ok()) << is_required.failure().description;
    EXPECT_EQ(*is_required, expected);
    ++columns;
    if (expected) {
      ++required;
    }
  }
  EXPECT_GT(columns, 30u);
  EXPECT_GT(required, 10u);  // every key of the host tables
}

INSTANTIATE_TEST_SUITE_P(HostDumps, DumpRequired, ::testing::Values("host-small", "update-small"),
                         [](const auto& test) {
                           std::string name = test.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// What the model's own fields hold for properties that Access wrote.
TEST(AccessProperties, RequiredZeroLengthAndDefaults) {
  SKIP_WITHOUT_SHARED();
  struct Case {
    const char* file;
    const char* table;
    const char* column;
    bool required;
    bool allow_zero_length;
    std::optional<std::string> default_value;
  };
  const Case cases[] = {
      {"access/testV2003.mdb", "Table1", "A", false, false, std::nullopt},
      {"access/testV2003.mdb", "Table1", "C", false, true, "0"},
      {"access/test2V2003.mdb", "MSP_PROJECTS", "PROJ_ID", false, true, std::nullopt},
      {"access/fixedTextTestV2003.mdb", "users", "c_user_login", true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.table + "." + c.column);
    testing::TempDir temp;
    auto db = OpenFixture(temp.Copy(c.file));
    ASSERT_NE(db, nullptr);
    auto table = db->OpenTable(c.table);
    ASSERT_TRUE(table.ok()) << table.failure().description;
    const ColumnDef* column = table->def().FindColumn(c.column);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->properties.required, c.required);
    EXPECT_EQ(column->properties.allow_zero_length, c.allow_zero_length);
    EXPECT_EQ(column->properties.default_value, c.default_value);
  }
}

// Every object's LvProp blob of a file, read through the catalog table.
std::vector<std::pair<std::string, Bytes>> Blobs(Database& db) {
  std::vector<std::pair<std::string, Bytes>> blobs;
  auto catalog = db.OpenTable(kCatalogTableName);
  EXPECT_TRUE(catalog.ok());
  if (!catalog.ok()) {
    return blobs;
  }
  auto cursor = catalog->Scan();
  EXPECT_TRUE(cursor.ok());
  while (cursor.ok()) {
    auto more = cursor->Next();
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) {
      break;
    }
    auto name = cursor->row().Get("Name");
    auto blob = cursor->row().Get(kCatalogPropertiesColumn);
    if (name.ok() && blob.ok() && blob->kind() == ValueKind::kBinary && !blob->binary().empty()) {
      blobs.emplace_back(name->text(), blob->binary());
    }
  }
  return blobs;
}

std::uint32_t Load(const Bytes& b, std::size_t at, std::size_t size) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size && at + i < b.size(); ++i) {
    v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  }
  return v;
}

// The offsets of an intact blob's structural fields: signature, chunk headers,
// name lengths, map-name blocks, property headers and each value's first byte.
std::vector<std::size_t> FieldOffsets(const Bytes& blob) {
  std::vector<std::size_t> at;
  auto span = [&](std::size_t from, std::size_t size) {
    for (std::size_t i = from; i < from + size && i < blob.size(); ++i) {
      at.push_back(i);
    }
  };
  span(0, kPropertySignatureSize);
  for (std::size_t chunk = kPropertySignatureSize; chunk < blob.size();) {
    const std::size_t length = Load(blob, chunk, 4);
    const std::size_t end = chunk + length;
    span(chunk, kPropertyChunkHeaderSize);
    std::size_t pos = chunk + kPropertyChunkHeaderSize;
    if (Load(blob, chunk + kPropertyChunkTypeOffset, 2) == kPropertyChunkNames) {
      for (; pos < end; pos += kPropertyNameLengthSize + Load(blob, pos, 2)) {
        span(pos, kPropertyNameLengthSize);
      }
    } else if (pos < end) {
      span(pos, kPropertyMapNameBlockLengthSize + kPropertyNameLengthSize);
      for (pos += Load(blob, pos, 4); pos < end; pos += Load(blob, pos, 2)) {
        span(pos, kPropertyHeaderSize + 1);
      }
    }
    chunk = end;
  }
  return at;
}

// Real blobs with a field set to 0x00, 0xFF and its own value with the top bit
// flipped (every byte of the small blobs, the structural fields of the larger
// ones, whose bulk is opaque values): a decoded blob or a Corruption failure
// naming the file, never a crash (the sanitizer build runs this too). Blobs
// past a few KiB repeat the same structure and only cost time.
TEST(RealBlobs, PatchedFieldsFailCleanlyOrDecode) {
  SKIP_WITHOUT_SHARED();
  constexpr std::size_t kEveryByteUpTo = 256;
  constexpr std::size_t kFieldsUpTo = 4096;
  std::size_t patched = 0;
  for (const char* file : {"access/testV2003.mdb", "host/host-small.mdb"}) {
    testing::TempDir temp;
    auto db = OpenFixture(temp.Copy(file));
    ASSERT_NE(db, nullptr);
    const auto blobs = Blobs(*db);
    ASSERT_FALSE(blobs.empty());
    for (const auto& [object, original] : blobs) {
      if (original.size() > kFieldsUpTo) {
        continue;
      }
      const Where where{"blob.mdb", object};
      auto intact = DecodeProperties(std::as_bytes(std::span(original)), where);
      ASSERT_TRUE(intact.ok()) << intact.failure().description;
      std::vector<std::size_t> offsets = FieldOffsets(original);
      if (original.size() <= kEveryByteUpTo) {
        offsets.resize(original.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
          offsets[i] = i;
        }
      }
      Bytes bytes = original;
      for (const std::size_t i : offsets) {
        for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0xFF},
                                         static_cast<std::uint8_t>(original[i] ^ 0x80u)}) {
          bytes[i] = value;
          auto decoded = DecodeProperties(std::as_bytes(std::span(bytes)), where);
          if (!decoded.ok()) {
            ASSERT_EQ(decoded.failure().number, kErrorCorrupt);
            ASSERT_NE(decoded.failure().description.find("«blob.mdb»"), std::string::npos);
          }
          ++patched;
        }
        bytes[i] = original[i];
      }
    }
  }
  EXPECT_GT(patched, 1000u);
}

// A blob patched inside the file itself: the name index of tblLinks' first
// property points past the name pool.
TEST(DamagedFile, TableStaysReadableAndPropertiesReportTheDamage) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  const auto copy = temp.Copy("host/host-small.mdb");
  Bytes blob;
  std::size_t rows_before = 0;
  {
    auto db = OpenFixture(copy);
    ASSERT_NE(db, nullptr);
    for (auto& [object, bytes] : Blobs(*db)) {
      if (object == "tblLinks") {
        blob = bytes;
      }
    }
    auto table = db->OpenTable("tblLinks");
    ASSERT_TRUE(table.ok());
    rows_before = table->def().row_count;
  }
  ASSERT_FALSE(blob.empty());
  // Its layout, from the blob: signature, the name pool chunk, then the first
  // map chunk with its map-name block, then the first property.
  const std::size_t names_chunk = kPropertySignatureSize;
  const std::size_t map_chunk = names_chunk + Load(blob, names_chunk, 4);
  const std::size_t map_body = map_chunk + kPropertyChunkHeaderSize;
  const std::size_t first_property = map_body + Load(blob, map_body, 4);
  const std::size_t name_index_at = first_property + kPropertyNameIndexOffset;
  ASSERT_LT(name_index_at + 1, blob.size());

  // Where the blob lies in the file: it is short enough to sit in one piece.
  std::string file = testing::ReadAll(copy);
  const std::string needle(reinterpret_cast<const char*>(blob.data()), blob.size());
  const auto found = file.find(needle);
  ASSERT_NE(found, std::string::npos);
  ASSERT_EQ(file.find(needle, found + 1), std::string::npos) << "the blob is not unique";
  file[found + name_index_at] = '\x7F';
  file[found + name_index_at + 1] = '\x7F';
  testing::WriteAll(copy, file);

  auto db = OpenFixture(copy);
  ASSERT_NE(db, nullptr);
  auto table = db->OpenTable("tblLinks");
  ASSERT_TRUE(table.ok()) << table.failure().description;
  const TableDef& def = table->def();
  EXPECT_EQ(def.properties.status.number(), kErrorCorrupt);
  const std::string& text = def.properties.status.description();
  EXPECT_NE(text.find(copy.filename().string()), std::string::npos) << text;
  EXPECT_NE(text.find("«tblLinks»"), std::string::npos) << text;
  EXPECT_NE(text.find("страница "), std::string::npos) << text;
  EXPECT_NE(text.find("номер имени свойства 32639"), std::string::npos) << text;

  auto required = ColumnRequired(def, *def.FindColumn("LinkID"));
  ASSERT_FALSE(required.ok());
  EXPECT_NE(required.failure().description.find("«LinkID»"), std::string::npos);

  // The rows read as before, and the other tables' properties are untouched.
  auto cursor = table->Scan();
  ASSERT_TRUE(cursor.ok());
  std::size_t rows = 0;
  while (true) {
    auto more = cursor->Next();
    ASSERT_TRUE(more.ok()) << more.failure().description;
    if (!*more) {
      break;
    }
    ASSERT_TRUE(cursor->row().Get("LinkID").ok());
    ++rows;
  }
  EXPECT_EQ(rows, rows_before);
  auto kinds = db->OpenTable("tblNDKinds");
  ASSERT_TRUE(kinds.ok());
  EXPECT_TRUE(kinds->def().FindColumn("KindID")->properties.required);

  // mdbtool schema shows the table with the failure as a comment.
  auto schema = mdbtool::SchemaText(*db);
  ASSERT_TRUE(schema.ok()) << schema.failure().description;
  EXPECT_NE(schema->find("-- Повреждён файл базы данных: блок свойств"), std::string::npos);
  EXPECT_NE(schema->find("[LinkID]\t\t\tLong Integer,"), std::string::npos);

  db.reset();
  EXPECT_EQ(testing::ReadAll(copy), file) << "reading changed the file";
}

}  // namespace
}  // namespace tarnlow::jet
