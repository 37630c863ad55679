// Connection::Run over a small file made by the engine, with answers worked
// out by hand: Jet's NULL logic and case-blind text, joins that keep unmatched
// rows, grouping, ordering, the columns' Jet types, reads through an index,
// parameters, the statements' counts, and failures that name what is wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "data/sql.h"
#include "jet/database_creator.h"
#include "support/connection_text.h"
#include "support/query_text.h"
#include "support/temp_dir.h"

namespace tarnlow::data {
namespace {

namespace fs = std::filesystem;
using jet::ColumnType;
using Rows = std::vector<std::string>;

// Each test starts from a new two-table database that SetUp builds in a temporary folder and fills
// through Connection::Run, so the statements under test also prepare the data. Several tests are
// tables of cases: Query runs a text and turns its rows into strings, which are compared with a
// list written beside the text. Others set Describe against the columns of Run, look in the text
// of Explain for the way a table was read, or change rows and read them back. The expected values
// follow from four people and four visits, so changing those rows changes the answers.
jet::ColumnSpec Col(std::string name, ColumnType type, std::uint16_t size = 0) {
  jet::ColumnSpec c;
  c.name = std::move(name);
  c.type = type;
  if (size != 0) {
    c.size = size;
  }
  return c;
}

// An index over one column. The keys that are not primary have to accept equal values: PersonID
// holds 1 twice, and City holds Москва in two spellings.
jet::IndexSpec Key(std::string name, std::string column, bool primary) {
  jet::IndexSpec index;
  index.name = std::move(name);
  index.columns = {{std::move(column), true}};
  index.primary = primary;
  return index;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jet::TableSpec people;
    people.name = "People";
    people.columns = {Col("ID", ColumnType::kLong),         Col("Name", ColumnType::kText, 30),
                      Col("City", ColumnType::kText, 20),   Col("Born", ColumnType::kDateTime),
                      Col("Salary", ColumnType::kCurrency), Col("Rating", ColumnType::kDouble),
                      Col("Active", ColumnType::kBoolean)};
    // columns[1] is Name. Describe calls it not nullable and an INSERT without it fails with
    // kErrorRequired because of this flag, so the position must follow if the columns are
    // reordered.
    people.columns[1].required = true;
    people.indexes = {Key("PrimaryKey", "ID", true), Key("Born", "Born", false),
                      Key("City", "City", false)};
    jet::TableSpec visits;
    visits.name = "Visits";
    visits.columns = {Col("VisitID", ColumnType::kLong), Col("PersonID", ColumnType::kLong),
                      Col("Amount", ColumnType::kCurrency)};
    visits.indexes = {Key("PrimaryKey", "VisitID", true), Key("PersonID", "PersonID", false)};
    file_ = dir_.path() / "people.mdb";
    const Status created = jet::CreateDatabase(file_.string(), {}, {people, visits});
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test queries a
    // file that was not made.
    ASSERT_TRUE(created.ok()) << created.failure().description;
    connection_.Open(testing::ConnectionText(file_), "", "");
    const std::string insert =
        "INSERT INTO People (ID, Name, City, Born, Salary, Rating, Active) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)";
    using V = jet::Value;
    const V null = V::Null();
    // Money takes ten-thousandths: 10005000 is 1000.5, 20000000 is 2000 and 15002500 is 1500.25,
    // which add up to the 4500.75 expected of SUM(Salary). City, Born, Salary and Rating are each
    // NULL in one row, so aggregates, comparisons and sorting all meet a NULL.
    const std::vector<std::vector<V>> people_rows = {
        {V::Long(1), V::String("Анна"), V::String("Москва"), Date(1980, 5, 1), V::Money({10005000}),
         V::Double(4.5), V::Boolean(true)},
        {V::Long(2), V::String("борис"), V::String("москва"), Date(1975, 12, 31),
         V::Money({20000000}), V::Double(3), V::Boolean(false)},
        {V::Long(3), V::String("Вера"), null, Date(1990, 1, 15), null, V::Double(5),
         V::Boolean(true)},
        {V::Long(4), V::String("Глеб"), V::String("Тверь"), null, V::Money({15002500}), null,
         V::Boolean(false)},
    };
    for (const auto& row : people_rows) {
      EXPECT_EQ(connection_.Run(insert, row).rows_affected, 1);
    }
    // Visit 4 belongs to person 9, who does not exist, and people 3 and 4 have no visit, so each
    // side of a join has rows without a partner.
    for (const char* row : {"(1, 1, 10)", "(2, 1, 20.5)", "(3, 2, 5.25)", "(4, 9, 1)"}) {
      connection_.Run(std::string("INSERT INTO Visits VALUES ") + row);
    }
  }

  static jet::Value Date(int year, int month, int day) {
    return jet::Value::Date(jet::DateTime{sql::DateToOleDays(year, month, day, 0, 0, 0)});
  }

  // For statements that return rows only, as rows is dereferenced at once. The outcome of Run
  // lives until the end of the full expression, long enough for ShowRows to turn the rows into
  // strings.
  Rows Query(const std::string& text, std::vector<jet::Value> parameters = {}) {
    return testing::ShowRows(*connection_.Run(text, parameters).rows);
  }

  // Members are destroyed in reverse order: the connection goes before the folder that holds its
  // file, so it has to stay declared after dir_.
  testing::TempDir dir_;
  fs::path file_;
  Connection connection_;
};

TEST_F(QueryTest, AnswersAsJetWould) {
  // One string stands for a row, with tabs between its values and the word NULL for a null. An
  // empty list means that the query succeeds and finds nothing; a query that fails is reported by
  // the catch below.
  struct Case {
    const char* query;
    Rows rows;
  };
  const Case cases[] = {
      // Text compares without regard to case, Cyrillic too.
      {"SELECT Name FROM People WHERE City = 'МОСКВА' ORDER BY ID", {"Анна", "борис"}},
      // A comparison with NULL is unknown, and so is its negation.
      {"SELECT ID FROM People WHERE City <> 'Москва'", {"4"}},
      {"SELECT ID FROM People WHERE NOT (City = 'Москва')", {"4"}},
      {"SELECT ID FROM People WHERE City = Null", {}},
      {"SELECT ID FROM People WHERE City IS NULL OR Salary IS NULL ORDER BY ID DESC", {"3"}},
      {"SELECT ID FROM People WHERE City IN ('тверь', Null)", {"4"}},
      {"SELECT ID FROM People WHERE City NOT IN ('тверь', Null)", {}},
      {"SELECT ID FROM People WHERE Rating BETWEEN 4 AND 5 ORDER BY 1", {"1", "3"}},
      {"SELECT ID FROM People WHERE ID NOT BETWEEN 2 AND 3 ORDER BY ID", {"1", "4"}},
      {"SELECT COUNT(*), COUNT(City), SUM(Salary), AVG(Rating), MIN(Born), MAX(Name) FROM People",
       {"4\t3\t4500.75\t4.1667\t1975-12-31 00:00:00\tГлеб"}},
      {"SELECT COUNT(*), SUM(Salary), MAX(Name) FROM People WHERE ID > 100", {"0\tNULL\tNULL"}},
      {"SELECT p.Name, COUNT(v.VisitID), SUM(v.Amount) FROM People p LEFT JOIN Visits v "
       "ON p.ID = v.PersonID GROUP BY p.Name ORDER BY p.Name",
       {"Анна\t2\t30.5", "борис\t1\t5.25", "Вера\t0\tNULL", "Глеб\t0\tNULL"}},
      {"SELECT v.VisitID, p.Name FROM People AS p RIGHT JOIN Visits AS v ON p.ID = v.PersonID "
       "ORDER BY v.VisitID",
       {"1\tАнна", "2\tАнна", "3\tборис", "4\tNULL"}},
      {"SELECT [p].[Name] FROM People p INNER JOIN Visits v ON v.PersonID = p.ID "
       "WHERE v.Amount > 6 GROUP BY p.Name HAVING SUM(v.Amount) > 20",
       {"Анна"}},
      {"SELECT DISTINCT Active FROM People ORDER BY Active", {"1", "0"}},
      {"SELECT DISTINCT UCase(City) FROM People ORDER BY 1", {"NULL", "МОСКВА", "ТВЕРЬ"}},
      // NULL sorts first, so last when descending.
      {"SELECT Name FROM People ORDER BY Salary", {"Вера", "Анна", "Глеб", "борис"}},
      {"SELECT TOP 2 Name, Salary AS s FROM People ORDER BY s DESC",
       {"борис\t2000", "Глеб\t1500.25"}},
      // Rows that tie with the last are kept, as Jet keeps them.
      {"SELECT TOP 1 Name FROM People ORDER BY City", {"Вера"}},
      {"SELECT TOP 2 Name FROM People ORDER BY UCase(City), ID", {"Вера", "Анна"}},
      {"SELECT TOP 2 Name FROM People ORDER BY UCase(City)", {"Вера", "Анна", "борис"}},
      {"SELECT Name, IIf(Active, 'да', 'нет') FROM People WHERE ID < 3 ORDER BY ID",
       {"Анна\tда", "борис\tнет"}},
      {"SELECT ID FROM People WHERE Born >= #1/1/1980# AND Born < #1990-01-15#", {"1"}},
      {"SELECT ID FROM People WHERE Born = #1/15/1990 0:00:00#", {"3"}},
      {"SELECT Year(Born), Month(Born), Day(Born) FROM People WHERE ID = 2", {"1975\t12\t31"}},
      {"SELECT Name FROM People WHERE Name LIKE '[ав]*' ORDER BY ID", {"Анна", "Вера"}},
      {"SELECT Name FROM People WHERE Name LIKE '*Р*' ORDER BY ID", {"борис", "Вера"}},
      {"SELECT Name FROM People WHERE Name LIKE '?\?\?\?' ORDER BY ID", {"Анна", "Вера", "Глеб"}},
      {"SELECT 7 \\ 2, 7 Mod 3, 2.5 \\ 1, -7 Mod 3, 1 + 2 * 3 FROM People WHERE ID = 1",
       {"3\t1\t2\t-1\t7"}},
      {"SELECT Name & City, Name + City, Nz(City, '?') FROM People WHERE ID = 3",
       {"Вера\tNULL\t?"}},
      {"SELECT Len(Name), Left(Name, 2), Right(Name, 2), Mid(Name, 2, 2), LCase(Name) "
       "FROM People WHERE ID = 1",
       {"4\tАн\tна\tнн\tанна"}},
      {"SELECT COUNT(*) FROM People, Visits", {"16"}},
      // A subquery of IN is run once; its values are the list.
      {"SELECT Name FROM People WHERE ID IN (SELECT PersonID FROM Visits WHERE Amount > 5) "
       "ORDER BY ID",
       {"Анна", "борис"}},
      {"SELECT Name FROM People WHERE ID NOT IN (SELECT PersonID FROM Visits) ORDER BY ID",
       {"Вера", "Глеб"}},
      {"SELECT COUNT(*) FROM People WHERE ID IN (SELECT PersonID FROM Visits WHERE 1 = 2)", {"0"}},
      {"SELECT 1 + 1, 'a' & 'b', Nz(Null, 3)", {"2\tab\t3"}},
      {"SELECT `p`.`Name` FROM `People` AS `p` WHERE [p].ID = 2", {"борис"}},
      // ODBC's escape clauses, as clients send them through the driver.
      {"SELECT {fn UCASE(Name)}, {fn LENGTH(Name)} FROM People WHERE Born = {d '1975-12-31'}",
       {"БОРИС\t5"}},
      {"SELECT ID FROM People WHERE Born < {ts '1980-05-01 00:00:01.5'} ORDER BY ID", {"1", "2"}},
      {"SELECT v.VisitID FROM {oj People p LEFT OUTER JOIN Visits v ON p.ID = v.PersonID} "
       "WHERE p.ID = 2",
       {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      EXPECT_EQ(Query(c.query), c.rows);
    } catch (const DataError& e) {
      ADD_FAILURE() << e.number() << " " << e.description();
    }
  }
}

TEST_F(QueryTest, EachColumnCarriesItsJetType) {
  // GROUP BY lists Salary because Salary * 2 stands outside an aggregate. ID is unique, so each
  // group is one person.
  const std::string query =
      "SELECT ID, Name, COUNT(*) AS n, AVG(Rating), SUM(Salary), SUM(Rating), MIN(Born), "
      "MAX(City), Salary * 2, Name & 'x', Len(Name), ID / 2, True FROM People "
      "GROUP BY ID, Name, Salary";
  const std::vector<QueryColumn> described = connection_.Describe(query);
  QueryOutcome outcome = connection_.Run(query);
  ASSERT_EQ(described.size(), outcome.rows->columns().size());
  struct Want {
    const char* name;
    ColumnType type;
    std::uint32_t size;
    const char* base;
  };
  // An expression without an alias is numbered from Expr1000 in the order of the select list; n
  // has a name and uses up no number, so AVG(Rating) after it is Expr1000. MAX(City) keeps the 20
  // of its column, while Name & 'x' is 255 and not 31. ID / 2 is a Double although both sides are
  // whole.
  const Want want[] = {
      {"ID", ColumnType::kLong, 4, "ID"},
      {"Name", ColumnType::kText, 30, "Name"},
      {"n", ColumnType::kLong, 4, ""},
      {"Expr1000", ColumnType::kDouble, 8, ""},
      {"Expr1001", ColumnType::kCurrency, 8, ""},
      {"Expr1002", ColumnType::kDouble, 8, ""},
      {"Expr1003", ColumnType::kDateTime, 8, ""},
      {"Expr1004", ColumnType::kText, 20, ""},
      {"Expr1005", ColumnType::kCurrency, 8, ""},
      {"Expr1006", ColumnType::kText, 255, ""},
      {"Expr1007", ColumnType::kLong, 4, ""},
      {"Expr1008", ColumnType::kDouble, 8, ""},
      {"Expr1009", ColumnType::kBoolean, 1, ""},
  };
  ASSERT_EQ(described.size(), std::size(want));
  for (std::size_t i = 0; i < described.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(described[i].name, want[i].name);
    EXPECT_EQ(described[i].type, want[i].type);
    EXPECT_EQ(described[i].size, want[i].size);
    EXPECT_EQ(described[i].base_column, want[i].base);
    EXPECT_EQ(outcome.rows->columns()[i].type, want[i].type);
  }
  EXPECT_EQ(described[0].table, "People");
  EXPECT_FALSE(described[1].nullable);  // Name is required
  EXPECT_TRUE(described[2].table.empty());
  // The values are of the declared types.
  ASSERT_TRUE(outcome.rows->Next());
  // The first group has to be that of person 1 or 2: person 3 has no Salary and person 4 no
  // Rating, so their values could not show the kinds checked here.
  const auto& row = outcome.rows->row();
  EXPECT_EQ(row[2].kind(), jet::ValueKind::kLong);
  EXPECT_EQ(row[3].kind(), jet::ValueKind::kDouble);
  EXPECT_EQ(row[4].kind(), jet::ValueKind::kCurrency);
  EXPECT_EQ(row[8].kind(), jet::ValueKind::kCurrency);
  EXPECT_EQ(row[11].kind(), jet::ValueKind::kDouble);
  // A column the right side of an outer join fills may be null.
  const auto joined = connection_.Describe(
      "SELECT v.VisitID, p.Name FROM Visits v LEFT JOIN People p ON p.ID = v.PersonID");
  // Name is required in People and was not nullable in the first query, so the flag here comes
  // from its place in the join.
  EXPECT_TRUE(joined[1].nullable);
  // A name that both tables of * have is told by its table.
  const auto star = connection_.Describe(
      "SELECT * FROM Visits AS v INNER JOIN Visits AS w ON v.VisitID = w.PersonID");
  // Three columns from each side. The table is joined to itself, so the prefix has to be the alias
  // v or w; Visits would not tell them apart.
  ASSERT_EQ(star.size(), 6u);
  EXPECT_EQ(star[0].name, "v.VisitID");
  EXPECT_EQ(star[5].name, "w.Amount");
}

TEST_F(QueryTest, ABoundedIndexedColumnIsReadThroughItsIndex) {
  // path is a piece of the text, not all of it. The number of rows read is the telling part: ID =
  // 3 must read 1 row, where a whole read with a filter would give the same answer after 4.
  struct Case {
    const char* query;
    const char* path;  // what Explain says of the table
    Rows rows;
  };
  // Worked over IDs 1 to 4: ID > 2 reads 3 and 4 but not 2 itself. In 3 >= ID AND ID >= 2 one
  // bound has the column on its right, and both together still leave a range of two rows. ID >=
  // 2.5 starts at 3, so the bound must not be rounded down to 2. Born < 1985 reads 1975 and 1980;
  // the NULL of person 4 is not counted.
  const Case cases[] = {
      {"SELECT Name FROM People WHERE ID = 3",
       "индекс «PrimaryKey» по полю «ID», прочитано строк: 1",
       {"Вера"}},
      {"SELECT ID FROM People WHERE ID > 2 ORDER BY ID", "прочитано строк: 2", {"3", "4"}},
      {"SELECT ID FROM People WHERE 3 >= ID AND ID >= 2 ORDER BY ID",
       "прочитано строк: 2",
       {"2", "3"}},
      {"SELECT ID FROM People WHERE ID BETWEEN 2 AND 2", "прочитано строк: 1", {"2"}},
      // No Long value equals 2.5: nothing to read.
      {"SELECT ID FROM People WHERE ID = 2.5", "прочитано строк: 0", {}},
      {"SELECT ID FROM People WHERE ID >= 2.5 ORDER BY ID", "прочитано строк: 2", {"3", "4"}},
      {"SELECT ID FROM People WHERE Born < #1/1/1985# ORDER BY ID",
       "индекс «Born» по полю «Born», прочитано строк: 2",
       {"1", "2"}},
      // Text keys ignore case as the comparison does; only an equality uses them.
      {"SELECT ID FROM People WHERE City = 'МОСКВА' ORDER BY ID",
       "индекс «City» по полю «City», прочитано строк: 2",
       {"1", "2"}},
      {"SELECT ID FROM People WHERE City > 'н'", "вся таблица", {"4"}},
      // A key the sort order cannot build: the table is read whole.
      {"SELECT ID FROM People WHERE City = '\U0001F600'", "вся таблица", {}},
      // True is -1, as Jet counts.
      {"SELECT ID FROM People WHERE Active = -1 AND Active < 0 ORDER BY ID",
       "вся таблица",
       {"1", "3"}},
      // An expression of the column is no bound: the whole table is read.
      {"SELECT ID FROM People WHERE ID + 0 = 3", "вся таблица, прочитано строк: 4", {"3"}},
      {"SELECT ID FROM People WHERE ID = 3 OR ID = 4 ORDER BY ID", "вся таблица", {"3", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Query(c.query), c.rows);
    const std::string explained = connection_.Explain(c.query);
    EXPECT_NE(explained.find(c.path), std::string::npos) << explained;
  }
  // A joined table with a bound, and a parameter as the bound.
  const std::string join =
      "SELECT p.Name, v.Amount FROM People p INNER JOIN Visits v ON p.ID = v.PersonID "
      "WHERE v.PersonID = ?";
  EXPECT_EQ(Query(join, {jet::Value::Long(1)}), (Rows{"Анна\t10", "Анна\t20.5"}));
  const std::string explained = connection_.Explain(join, std::vector{jet::Value::Long(1)});
  // The table name in front ties the index to Visits: visits 1 and 2 of person 1 are read, not all
  // four.
  EXPECT_NE(explained.find("Visits: индекс «PersonID» по полю «PersonID», прочитано строк: 2"),
            std::string::npos)
      << explained;
}

TEST_F(QueryTest, StatementsCountTheRowsTheyChange) {
  // The steps of this test build on each other. The SELECT reads the table that the INSERT fills:
  // visits 1 and 2 are copied, and the new rows 101 and 102, which also have PersonID 1, must not
  // be picked up in turn.
  EXPECT_EQ(connection_
                .Run("INSERT INTO Visits (VisitID, PersonID, Amount) SELECT VisitID + 100, "
                     "PersonID, Amount * 2 FROM Visits WHERE PersonID = ?",
                     std::vector{jet::Value::Long(1)})
                .rows_affected,
            2);
  EXPECT_EQ(Query("SELECT VisitID, Amount FROM Visits WHERE VisitID > 100 ORDER BY 1"),
            (Rows{"101\t20", "102\t41"}));
  // Parameters are taken in the order of the text, 0.5 for SET and 1 for WHERE. The four rows are
  // visits 1, 2, 101 and 102.
  EXPECT_EQ(connection_
                .Run("UPDATE Visits SET Amount = Amount + ? WHERE PersonID = ?",
                     std::vector{jet::Value::Double(0.5), jet::Value::Long(1)})
                .rows_affected,
            4);
  EXPECT_EQ(connection_.Run("UPDATE Visits SET Amount = 0 WHERE 1 = 2").rows_affected, 0);
  // БОРИС finds борис, person 2, who has visit 3 alone. The row counts as changed although Amount
  // gets the value it had.
  EXPECT_EQ(connection_
                .Run("UPDATE Visits SET Amount = Amount WHERE PersonID IN "
                     "(SELECT ID FROM People WHERE Name = ?)",
                     std::vector{jet::Value::String("БОРИС")})
                .rows_affected,
            1);
  EXPECT_EQ(
      connection_.Run("DELETE * FROM Visits WHERE VisitID > ?", std::vector{jet::Value::Long(100)})
          .rows_affected,
      2);
  // What is left is 10.5 + 21 + 5.25 + 1 = 37.75; the 0.5 added earlier is in the first two.
  EXPECT_EQ(Query("SELECT SUM(Amount) FROM Visits"), (Rows{"37.75"}));
  EXPECT_EQ(connection_.Run("DELETE FROM Visits").rows_affected, 4);
  // The installer's Execute takes the same texts.
  connection_.Execute("INSERT INTO Visits VALUES (7, 2, 3)");
  connection_.Execute("UPDATE People SET City = 'Тула' WHERE ID BETWEEN 2 AND 3");
  EXPECT_EQ(Query("SELECT * FROM Visits"), (Rows{"7\t2\t3"}));
  // mdbtools reads back what the statements wrote.
  connection_.Close();
  // The quotes keep the path one word for the shell. The connection is closed first, so the
  // outside program reads a finished file.
  const std::string command = "mdb-export '" + file_.string() + "' People 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string exported;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
    exported += buffer;
  }
  // pclose stands first in the condition so that it runs in any case: it waits for the program and
  // gives its status. popen itself starts a shell and succeeds even where mdb-export is missing,
  // so the absence shows only here.
  if (::pclose(p) != 0 || exported.empty()) {
    GTEST_SKIP() << "mdb-export is not installed";
  }
  EXPECT_NE(exported.find("2,\"борис\",\"Тула\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("3,\"Вера\",\"Тула\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("1,\"Анна\",\"Москва\""), std::string::npos) << exported;
}

TEST_F(QueryTest, StatementsRunInsideATransaction) {
  // Whole rows are kept for the comparison after the rollback; a count would not do, as it is 4 in
  // the changed table too.
  const Rows before = Query("SELECT * FROM Visits ORDER BY VisitID");
  connection_.BeginTrans();
  EXPECT_EQ(connection_.Run("DELETE FROM Visits WHERE PersonID = 1").rows_affected, 2);
  // The delete leaves visits 3 and 4, so two rows are copied, as 13 and 14. A SELECT blind to the
  // delete would copy four.
  EXPECT_EQ(
      connection_.Run("INSERT INTO Visits SELECT VisitID + 10, 2, 1 FROM Visits").rows_affected, 2);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Visits"), (Rows{"4"}));  // its own changes are seen
  connection_.RollbackTrans();
  EXPECT_EQ(Query("SELECT * FROM Visits ORDER BY VisitID"), before);
  connection_.BeginTrans();
  connection_.Run("UPDATE Visits SET Amount = 0 WHERE VisitID = 4");
  connection_.CommitTrans();
  EXPECT_EQ(Query("SELECT Amount FROM Visits WHERE VisitID = 4"), (Rows{"0"}));
}

TEST_F(QueryTest, FailuresNameWhatIsWrongAndChangeNothing) {
  // parameters is how many values are passed, whatever the text asks for. An empty names is found
  // in any description, so those cases rest on the number.
  struct Case {
    const char* text;
    std::size_t parameters;
    std::int32_t number;
    const char* names;
  };
  // Two cases can fail half way. Selecting 10 for each of four people repeats the key, so the
  // first row fits and the second does not; SET VisitID = 1 suits visit 1 and no other. Neither
  // may leave a changed row behind. For parameter counts the description has to carry the number:
  // 1 wanted with none passed, or 2 passed with one wanted.
  const Case cases[] = {
      {"SELECT * FROM Nowhere", 0, kErrorTableNotFound, "Nowhere"},
      {"SELECT p.Name FROM People p INNER JOIN Nowhere n ON p.ID = n.ID", 0, kErrorTableNotFound,
       "Nowhere"},
      {"SELECT Nope FROM People", 0, kErrorFieldNotFound, "Nope"},
      {"SELECT ID FROM People ORDER BY Nope", 0, kErrorFieldNotFound, "Nope"},
      {"SELECT x.Name FROM People", 0, kErrorFieldNotFound, "x"},
      {"SELECT VisitID FROM Visits a, Visits b", 0, kErrorArgument, "VisitID"},
      {"SELECT Name, COUNT(*) FROM People", 0, kErrorNotAllowed, "Name"},
      {"SELECT ID FROM People WHERE COUNT(*) > 1", 0, kErrorNotAllowed, "WHERE"},
      {"SELECT ID FROM People ORDER BY 5", 0, kErrorArgument, "5"},
      {"SELECT ID FROM People WHERE ID IN (SELECT VisitID, PersonID FROM Visits)", 0,
       kErrorNotAllowed, "одно поле"},
      {"SELECT ID FROM People WHERE ID IN (SELECT Nope FROM Visits)", 0, kErrorFieldNotFound,
       "Nope"},
      {"DELETE FROM Visits WHERE PersonID IN (SELECT ID FROM Nowhere)", 0, kErrorTableNotFound,
       "Nowhere"},
      {"SELEC * FROM People", 0, kErrorSqlSyntax, "SELEC"},
      {"SELECT Name FROM People WHERE", 0, kErrorSqlSyntax, "конец текста"},
      {"SELECT * FROM People WHERE ID = ?", 0, kErrorParameterCount, "1"},
      {"SELECT * FROM People WHERE ID = ?", 2, kErrorParameterCount, "2"},
      {"INSERT INTO Visits VALUES (1, 1, 1)", 0, kErrorDuplicateKey, ""},
      {"INSERT INTO Visits (VisitID, PersonID) SELECT 10, ID FROM People", 0, kErrorDuplicateKey,
       ""},
      {"INSERT INTO People (ID, City) VALUES (9, 'x')", 0, kErrorRequired, "Name"},
      {"UPDATE Visits SET VisitID = 1", 0, kErrorDuplicateKey, ""},
      {"UPDATE Visits SET Nope = 1", 0, kErrorFieldNotFound, "Nope"},
      {"DELETE FROM Nowhere", 0, kErrorTableNotFound, "Nowhere"},
  };
  const Rows before = Query("SELECT * FROM Visits ORDER BY VisitID");
  const Rows people = Query("SELECT * FROM People ORDER BY ID");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<jet::Value> parameters(c.parameters, jet::Value::Long(1));
    try {
      QueryOutcome outcome = connection_.Run(c.text, parameters);
      // A failure may come only while rows are fetched, so a rowset is read through inside the
      // try.
      if (outcome.rows) {
        testing::ShowRows(*outcome.rows);
      }
      ADD_FAILURE() << "no failure";
    } catch (const DataError& e) {
      EXPECT_EQ(e.number(), c.number) << e.description();
      EXPECT_NE(e.description().find(c.names), std::string::npos) << e.description();
      EXPECT_FALSE(e.description().empty());
    }
  }
  // Compared once after all cases: a row left by any failed statement shows here, though not which
  // statement left it.
  EXPECT_EQ(Query("SELECT * FROM Visits ORDER BY VisitID"), before);
  EXPECT_EQ(Query("SELECT * FROM People ORDER BY ID"), people);
  EXPECT_EQ(connection_.ParameterCount("SELECT ? FROM People WHERE ID IN (?, ?)"), 3u);
  // The quoted mark is text, so only two are counted.
  EXPECT_EQ(connection_.ParameterCount("INSERT INTO Visits VALUES (?, ?, '?')"), 2u);
  EXPECT_TRUE(connection_.Describe("INSERT INTO Visits VALUES (?, ?, ?)").empty());
}

}  // namespace
}  // namespace tarnlow::data
