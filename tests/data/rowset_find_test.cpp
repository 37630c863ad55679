// Find compares the search value with the field's values as they are: a value
// the field cannot hold exactly matches no row instead of its rounded neighbour.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "jet/database_creator.h"
#include "support/connection_text.h"
#include "support/temp_dir.h"

namespace tarnlow::data {
namespace {

namespace fs = std::filesystem;

jet::ColumnSpec Col(std::string name, jet::ColumnType type, std::uint16_t size = 0) {
  jet::ColumnSpec c;
  c.name = std::move(name);
  c.type = type;
  if (size != 0) {
    c.size = size;
  }
  return c;
}

// A new row named `name` (added), or a stored row picked at random.
void StandOnARow(Recordset& keys, bool add, std::int32_t name, std::mt19937& random) {
  if (add) {
    keys.AddNew();
    keys.SetCollect("N", FieldValue::Long(name));
    return;
  }
  keys.MoveFirst();
  for (auto k = random() % static_cast<std::uint32_t>(keys.RecordCount()); k > 0; --k) {
    keys.MoveNext();
  }
}

class RowsetFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jet::TableSpec keys;
    keys.name = "Keys";
    keys.columns = {Col("N", jet::ColumnType::kLong),     Col("L", jet::ColumnType::kLong),
                    Col("I", jet::ColumnType::kInteger),  Col("D", jet::ColumnType::kDouble),
                    Col("C", jet::ColumnType::kCurrency), Col("T", jet::ColumnType::kText, 20)};
    file_ = dir_.path() / "keys.mdb";
    const Status created = jet::CreateDatabase(file_.string(), {}, {keys});
    ASSERT_TRUE(created.ok()) << created.failure().description;
    connection_.Open(testing::ConnectionText(file_), "", "");
    // N names the row. The neighbours of the fractional search values are
    // here: rounding 5.5 would land on the row with 6, 2.5 on the row with 2.
    for (const char* row :
         {"(0, 2, 2, 2.5, 2.5, '2.5')", "(1, 5, 5, 5, 5, '5')", "(2, 6, 6, 5.5, 5.5, 'FIVE')",
          "(3, 0, 0, 0, 0, '0')", "(4, 2147483647, 32767, 1e300, 2.5001, 'Пять')"}) {
      connection_.Execute(std::string("insert into Keys (N, L, I, D, C, T) values ") + row);
    }
  }

  testing::TempDir dir_;
  fs::path file_;
  Connection connection_;
};

TEST_F(RowsetFindTest, ASearchValueIsComparedAsItIsNeverRoundedIntoTheField) {
  constexpr int kNone = -1;   // no row: the rowset stands at its end
  constexpr int kFails = -2;  // Find fails: the criterion cannot apply
  struct Case {
    const char* criterion;
    int row;
  };
  const Case cases[] = {
      {"L=5", 1},
      {"L=5.0", 1},
      {"L=5.5", kNone},
      {"L=2.5", kNone},
      {"L=-0.0", 3},
      {"L=2147483647", 4},
      {"L=2147483648", kNone},
      {"L=-2147483649", kNone},
      {"L=1e300", kNone},
      {"L='5'", 1},
      {"L=' 5 '", 1},
      {"L='5.5'", kNone},
      {"L='пять'", kFails},
      {"L>5.5", 2},
      {"L<2.5", 0},
      {"I=5", 1},
      {"I=5.0", 1},
      {"I=5.5", kNone},
      {"I=2.5", kNone},
      {"I=-0.0", 3},
      {"I=32767", 4},
      {"I=32768", kNone},
      {"I=-32769", kNone},
      {"D=5", 1},
      {"D=5.0", 1},
      {"D=5.5", 2},
      {"D=2.5", 0},
      {"D=-0.0", 3},
      {"D=1e300", 4},
      {"D=1e301", kNone},
      {"D='5,5'", 2},
      {"C=5", 1},
      {"C=5.0", 1},
      {"C=5.5", 2},
      {"C=2.5", 0},
      {"C=-0.0", 3},
      {"C=2.5001", 4},
      {"C=2.50005", kNone},  // past the four decimal places a Currency field keeps
      {"C=1e16", kNone},
      {"C=-1e16", kNone},
      {"T='five'", 2},
      {"T='пЯТЬ'", 4},
      {"T='5'", 1},
      {"T=5", 1},
      {"T=5.0", 1},
      {"T=2.5", 0},
      {"T='5.5'", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criterion);
    Recordset keys;
    keys.Open("select * from Keys", connection_);
    try {
      keys.Find(c.criterion);
    } catch (const DataError& e) {
      EXPECT_EQ(c.row, kFails) << "поиск не удался: " << e.description();
      EXPECT_EQ(e.number(), kErrorCriterion) << e.description();
      continue;
    }
    EXPECT_NE(c.row, kFails) << "поиск должен был не удаться, а удался";
    std::int64_t found = kNone;
    if (!keys.Eof()) {
      EXPECT_TRUE(keys.GetFields().Item("N").Value().AsInt64(found));
    }
    EXPECT_EQ(found, c.row) << "найдена не та запись (-1: никакой)";
  }
}

// A search for a value that many rows hold, from every row on, lands on the
// row that a walk over the rows finds, while saves change the searched field
// of rows and add rows with it: the positions kept by value follow them.
TEST_F(RowsetFindTest, SearchesFollowTheSavesOfTheSearchedField) {
  Recordset keys;
  keys.Open("select * from Keys", connection_);
  const auto field = [&](const char* name) {
    std::int64_t v = 0;
    EXPECT_TRUE(keys.GetFields().Item(name).Value().AsInt64(v));
    return v;
  };
  std::mt19937 random(4);
  for (int step = 0; step < 40; ++step) {
    StandOnARow(keys, step % 3 == 0, 100 + step, random);
    keys.SetCollect("L", FieldValue::Long(static_cast<std::int32_t>(random() % 3)));
    keys.Update();
    const long count = keys.RecordCount();
    std::vector<std::int64_t> values;  // L and N of each row, walked in order
    std::vector<std::int64_t> names;
    for (keys.MoveFirst(); !keys.Eof(); keys.MoveNext()) {
      values.push_back(field("L"));
      names.push_back(field("N"));
    }
    ASSERT_EQ(values.size(), static_cast<std::size_t>(count));
    for (std::int64_t v = 0; v < 3; ++v) {
      for (long from = 0; from < count; ++from) {
        long expected = from;
        while (expected < count && values[static_cast<std::size_t>(expected)] != v) {
          ++expected;
        }
        keys.MoveFirst();
        for (long k = 0; k < from; ++k) {
          keys.MoveNext();
        }
        keys.Find("L=" + std::to_string(v));
        if (expected == count) {
          EXPECT_TRUE(keys.Eof()) << "L=" << v << " from " << from << ", step " << step;
        } else {
          ASSERT_FALSE(keys.Eof()) << "L=" << v << " from " << from << ", step " << step;
          EXPECT_EQ(field("N"), names[static_cast<std::size_t>(expected)])
              << "L=" << v << " from " << from << ", step " << step;
        }
      }
    }
  }
}

// As above for text and fractional keys, nulls and keys no row holds: text
// found without regard to letter case, whole and fractional numbers apart, a
// null never found, while saves write, clear and re-case the searched fields.
TEST_F(RowsetFindTest, SearchesOfTextAndFractionalKeysFollowTheSaves) {
  using V = FieldValue;
  const std::vector<V> texts = {V::String("ab"), V::String("AB"), V::String("ёж"),
                                V::String("ЁЖ"), V::String("5"),  V::Null()};
  const std::vector<V> numbers = {V::Double(2.5), V::Double(5),     V::Double(-0.0),
                                  V::Double(5.5), V::Double(1e300), V::Null()};
  struct Search {
    const char* field;
    const char* criterion;
    V value;  // as the walk compares it
  };
  const Search searches[] = {
      {"T", "T='aB'", V::String("ab")},   {"T", "T='ёЖ'", V::String("ёж")},
      {"T", "T='5'", V::String("5")},     {"T", "T='нет'", V::String("нет")},
      {"D", "D=5", V::Double(5)},         {"D", "D=2.5", V::Double(2.5)},
      {"D", "D=0", V::Double(0)},         {"D", "D=5.5", V::Double(5.5)},
      {"D", "D=1e300", V::Double(1e300)}, {"D", "D=7", V::Double(7)},
  };
  Recordset keys;
  keys.Open("select * from Keys", connection_);
  // Before the first search: a row the rowset adds, one it does not hold
  // (added beside it), and another it adds, so that the rows read for the
  // first search are no longer the rowset's rows in order.
  keys.AddNew();
  keys.SetCollect("N", V::Long(50));
  keys.SetCollect("T", V::String("Ab"));
  keys.SetCollect("D", V::Double(5.5));
  keys.Update();
  connection_.Execute("insert into Keys (N, T, D) values (51, 'ab', 5.5)");
  keys.AddNew();
  keys.SetCollect("N", V::Long(52));
  keys.SetCollect("T", V::String("ab"));
  keys.SetCollect("D", V::Double(5.5));
  keys.Update();
  // Each search made once before the saves: its positions are then kept up
  // to date by them, not built afresh after them.
  for (const Search& search : searches) {
    keys.MoveFirst();
    keys.Find(search.criterion);
  }
  std::mt19937 random(11);
  const auto pick = [&](const std::vector<V>& pool) {
    return pool[random() % static_cast<std::uint32_t>(pool.size())];
  };
  for (int step = 0; step < 30; ++step) {
    StandOnARow(keys, step % 4 == 0, 100 + step, random);
    if (step % 3 != 1) {
      keys.SetCollect("T", pick(texts));
    }
    if (step % 3 != 2) {
      keys.SetCollect("D", pick(numbers));
    }
    keys.Update();
    const long count = keys.RecordCount();
    std::vector<V> t_values;
    std::vector<V> d_values;
    std::vector<std::int64_t> names;
    for (keys.MoveFirst(); !keys.Eof(); keys.MoveNext()) {
      t_values.push_back(keys.GetFields().Item("T").Value());
      d_values.push_back(keys.GetFields().Item("D").Value());
      std::int64_t n = 0;
      EXPECT_TRUE(keys.GetFields().Item("N").Value().AsInt64(n));
      names.push_back(n);
    }
    ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
    for (const Search& search : searches) {
      const std::vector<V>& values = std::string(search.field) == "T" ? t_values : d_values;
      for (long from = 0; from < count; ++from) {
        SCOPED_TRACE(std::string(search.criterion) + " from " + std::to_string(from) + ", step " +
                     std::to_string(step));
        long expected = from;
        for (; expected < count; ++expected) {
          const auto c = Compare(values[static_cast<std::size_t>(expected)], search.value);
          ASSERT_TRUE(c.ok());
          if (c.value() == std::optional<int>(0)) {
            break;
          }
        }
        keys.MoveFirst();
        for (long k = 0; k < from; ++k) {
          keys.MoveNext();
        }
        keys.Find(search.criterion);
        if (expected == count) {
          EXPECT_TRUE(keys.Eof());
        } else {
          ASSERT_FALSE(keys.Eof());
          std::int64_t n = 0;
          EXPECT_TRUE(keys.GetFields().Item("N").Value().AsInt64(n));
          EXPECT_EQ(n, names[static_cast<std::size_t>(expected)]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnlow::data
