// The schema text of `mdbtool create`: what it describes, and the errors that
// name the line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jet/format/errors.h"
#include "mdbtool/create_command.h"

namespace tarnlow::mdbtool {
namespace {

using jet::ColumnType;

// Checks that schema text becomes the table, index and relationship specs it spells out, or fails
// with a useful message. The texts go as strings to ParseSchema or ParseSchemaWithRelationships.
// Good ones are compared field by field with the parsed specs; bad ones sit in case tables that
// pair a text with a fragment the failure's description must contain. Only the relationship
// refusals may go on to jet::CreateDatabase, because a text can parse and still fail there.
TEST(Schema, ParsesEveryTypeFlagAndIndexForm) {
  const auto tables = ParseSchema(
      "# two tables\n"
      "table tblLinks\n"
      "  column LinkID long autonumber required\n"
      "  column [Полное имя] text(100) required nocompress   # a comment\n"
      "  column Body memo\n"
      "  column B boolean\n  column Y byte\n  column I integer\n  column C currency\n"
      "  column S single\n  column D double\n  column T datetime\n  column O ole\n"
      "  column N binary(16)\n  column G guid\n  column Z decimal(18, 4)\n"
      "  index PrimaryKey (LinkID) primary\n"
      "  index Pair ([Полное имя], T desc, Y asc) unique ignorenulls\n"
      "\n"
      "TABLE Second\n"
      "  COLUMN X Long\n",
      "s.txt");
  ASSERT_TRUE(tables.ok()) << tables.failure().description;
  ASSERT_EQ(tables->size(), 2u);
  const jet::TableSpec& t = (*tables)[0];
  EXPECT_EQ(t.name, "tblLinks");
  // The loop below runs to t.columns.size() and indexes types, which holds 14 entries, so a wrong
  // count must stop here.
  ASSERT_EQ(t.columns.size(), 14u);
  EXPECT_TRUE(t.columns[0].auto_number && t.columns[0].required);
  // Brackets let a name hold a space and are not part of it.
  EXPECT_EQ(t.columns[1].name, "Полное имя");
  EXPECT_EQ(t.columns[1].size, 100);
  EXPECT_FALSE(t.columns[1].compressed_unicode);
  // Compression is on unless nocompress is given: Body carries no flag.
  EXPECT_TRUE(t.columns[2].compressed_unicode);
  // In the order of the column lines above; a column added there needs its type at the same place
  // here.
  const ColumnType types[] = {ColumnType::kLong,     ColumnType::kText,   ColumnType::kMemo,
                              ColumnType::kBoolean,  ColumnType::kByte,   ColumnType::kInteger,
                              ColumnType::kCurrency, ColumnType::kSingle, ColumnType::kDouble,
                              ColumnType::kDateTime, ColumnType::kOle,    ColumnType::kBinary,
                              ColumnType::kGuid,     ColumnType::kNumeric};
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    EXPECT_EQ(t.columns[i].type, types[i]) << i;
  }
  EXPECT_EQ(t.columns[11].size, 16);
  EXPECT_EQ(t.columns[13].precision, 18);
  EXPECT_EQ(t.columns[13].scale, 4);
  ASSERT_EQ(t.indexes.size(), 2u);
  EXPECT_TRUE(t.indexes[0].primary);
  const jet::IndexSpec& pair = t.indexes[1];
  EXPECT_TRUE(pair.unique && pair.ignore_nulls && !pair.primary);
  ASSERT_EQ(pair.columns.size(), 3u);
  EXPECT_EQ(pair.columns[0].column, "Полное имя");
  // Direction belongs to each column: no word means ascending, T has desc and Y a spelled-out asc.
  EXPECT_TRUE(pair.columns[0].ascending);
  EXPECT_FALSE(pair.columns[1].ascending);
  EXPECT_TRUE(pair.columns[2].ascending);
  // Keywords and type names are not tied to lower case, as TABLE, COLUMN and Long show.
  EXPECT_EQ((*tables)[1].columns[0].type, ColumnType::kLong);
}

// Defaults, rules, their texts and AllowZeroLength in braces, which keep a #
// of a date and nested braces; the table's own rule on a line of its own.
TEST(Schema, ParsesDefaultsAndRules) {
  const auto tables = ParseSchema(
      "table T\n"
      "  column A long default {=0} rule {>=0 Or Is Null} text {Не меньше {нуля}}  # note\n"
      "  column D datetime rule {>=#1/1/2000#} nozerolength\n"
      "  column S text(5) allowzerolength default {\"x\" & \"y\"}\n"
      "  rule {[A] < 10 Or [D] Is Null} text {Много}\n",
      "s.txt");
  ASSERT_TRUE(tables.ok()) << tables.failure().description;
  const jet::TableSpec& t = (*tables)[0];
  // The outer braces go and the rest is kept as written, so {=0} gives =0 with its equals sign.
  EXPECT_EQ(t.columns[0].default_value, "=0");
  EXPECT_EQ(t.columns[0].validation_rule, ">=0 Or Is Null");
  EXPECT_EQ(t.columns[0].validation_text, "Не меньше {нуля}");
  EXPECT_EQ(t.columns[1].validation_rule, ">=#1/1/2000#");
  EXPECT_EQ(t.columns[1].allow_zero_length, false);
  EXPECT_EQ(t.columns[2].allow_zero_length, true);
  EXPECT_EQ(t.columns[2].default_value, "\"x\" & \"y\"");
  // A column without a rule has no value at all, which differs from an empty rule.
  EXPECT_FALSE(t.columns[2].validation_rule.has_value());
  // A rule line on its own goes to the table, not to S, the column just before it.
  EXPECT_EQ(t.validation_rule, "[A] < 10 Or [D] Is Null");
  EXPECT_EQ(t.validation_text, "Много");
}

TEST(Schema, ErrorsNameTheFileAndLine) {
  struct Case {
    std::string text;
    // A fragment of the expected description: a line counted from 1, or other words where the
    // failure belongs to a table or to the whole text.
    const char* line;
  };
  const Case cases[] = {
      {"column X long\n", "строка 1"},
      {"table T\n  column X varchar\n", "строка 2"},
      {"table T\n  column X text\n", "строка 2"},
      {"table T\n  column X decimal(18)\n", "строка 2"},
      {"table T\n  column X long\n  column Y long shiny\n", "строка 3"},
      {"table T\n  column X long\n  index I X\n", "строка 3"},
      {"table T\n  column X long\n  index I (X sideways)\n", "строка 3"},
      {"table T\n  column X long\n  index I (X) clustered\n", "строка 3"},
      {"table T\n  view V\n", "строка 2"},
      {"table\n", "строка 1"},
      {"table T\n  column X long default 0\n", "строка 2"},
      {"table T\n  column X long rule {>0\n", "строка 2"},
      {"table T\n  column X long\n  rule [X] > 0\n", "строка 3"},
      {"table T\n  column X long\n  rule {[X] > 0} message {x}\n", "строка 3"},
      {"table T\n  column X long default {}\n", "«T»"},
      {"table T\n  column X long\n  rule {" + std::string(2049, 'x') + "}\n", "«T»"},
      {"# nothing\n", "ни одной таблицы"},
      // Checked as a whole once parsed: the failure names the table instead.
      {"table T\n  column X long\n  index I (Y)\n", "«T»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tables = ParseSchema(c.text, "bad.txt");
    ASSERT_FALSE(tables.ok());
    EXPECT_NE(tables.failure().description.find(c.line), std::string::npos)
        << tables.failure().description;
  }
}

TEST(Schema, ParsesRelationships) {
  const auto schema = ParseSchemaWithRelationships(
      "table P\n  column A long\n  column B text(5)\n  index PrimaryKey (A, B) primary\n"
      "table C\n  column X long\n  column [Y y] text(5)\n"
      "relationship PC C (X, [Y y]) references P (A, B) cascadeupdates cascadedeletes\n"
      "relationship Loose C (X) references P (A) notenforced\n",
      "s.txt");
  ASSERT_TRUE(schema.ok()) << schema.failure().description;
  ASSERT_EQ(schema->relationships.size(), 2u);
  const jet::Relationship& r = schema->relationships[0];
  EXPECT_EQ(r.name, "PC");
  EXPECT_EQ(r.table, "C");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"X", "Y y"}));
  EXPECT_EQ(r.referenced_table, "P");
  EXPECT_EQ(r.referenced_columns, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(r.enforced() && r.cascade_updates() && r.cascade_deletes() && !r.cascade_null());
  // Loose refers to A alone although the key of P is (A, B); the parser takes that for a
  // relationship marked notenforced.
  EXPECT_FALSE(schema->relationships[1].enforced());
}

// Wrong relationships fail with the line, or (checked against the tables)
// with the relationship's name, and no file is made.
TEST(Schema, WrongRelationshipsAreRefused) {
  struct Case {
    const char* text;
    const char* words;
  };
  const std::string tables =
      "table P\n  column A long\n  column B text(5)\n  column N long\n"
      "  index PrimaryKey (A) primary\n"
      "table C\n  column X long\n  column T text(5)\n  column Z long\n";
  // The case with R and r shows that relationship names are compared without regard to letter
  // case, and the last one that a table may not cascade deletes into itself.
  const Case cases[] = {
      {"relationship R C (X) refers P (A)\n", "строка 10"},
      {"relationship R C (X) references P (A) cascadesideways\n", "строка 10"},
      {"relationship R C (X references P (A)\n", "строка 10"},
      {"relationship R C (X) references Q (A)\n", "нет таблицы «Q»"},
      {"relationship R C (W) references P (A)\n", "не найдено"},
      {"relationship R C (T) references P (A)\n", "разного типа"},
      {"relationship R C (X) references P (N)\n", "уникального индекса"},
      {"relationship R C (X, Z) references P (A)\n", "поровну"},
      {"relationship R C (X) references P (A) notenforced cascadedeletes\n", "целостности"},
      {"relationship R C (X) references P (A) cascadedeletes cascadenull\n", "не то и другое"},
      {"relationship R C (X) references P (A)\nrelationship r C (Z) references P (A)\n",
       "уже есть"},
      {"relationship R P (N) references P (A) cascadedeletes\n", "возвращаются"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = tables + c.text;
    auto schema = ParseSchemaWithRelationships(text, "bad.txt");
    // Holds the parser's failure; when the text parses, the outcome of CreateDatabase takes its
    // place.
    Status status = schema.status();
    const std::string path = ::testing::TempDir() + "/relationships-refused.mdb";
    if (schema.ok()) {
      status = jet::CreateDatabase(path, {}, schema->tables, schema->relationships);
    }
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.description().find(c.words), std::string::npos) << status.description();
    // The path is the same for each case, so a file left by one would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace tarnlow::mdbtool
