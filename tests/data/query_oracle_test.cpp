// The SQL executor's answers against SQLite's over the same rows: the tables
// of a real Northwind file, exported by mdbtools (an independent reader) into
// SQLite, and each query asked of both in its own dialect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "data/field_value.h"
#include "support/connection_text.h"
#include "support/query_text.h"
#include "support/temp_dir.h"

namespace tarnlow::data {
namespace {

namespace fs = std::filesystem;

// The database lies in the shared directory, which need not be present: without it the suite is
// skipped, not failed.
const fs::path kNorthwind =
    fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "realworld" / "egarim__docXRPivotGrid__nwind.mdb";
// The helper script is called in two ways: `build` turns the Access file into an SQLite file, and
// `query` answers a file of queries from it.
const fs::path kOracle = fs::path(TARNLOW_SOURCE_DIR) / "tests" / "data" / "sqlite_oracle.py";

// True when the command ends with exit status 0. Its output is thrown away, so a failing script
// leaves no message in the test log. The callers put paths in single quotes to keep spaces in them
// intact.
bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One question in two dialects. The row order counts only where `ordered` is set, because without
// an ORDER BY neither engine promises one. An ordered case therefore needs a sort in both texts.
struct Case {
  // Runs through Connection::Run. Jet compares text without regard to case, so 'alfki' finds
  // ALFKI. Its LIKE uses * and ? with # for a digit, and its backslash divides whole numbers.
  const char* jet;
  // Has to stay on one line, since the query file holds one query per line. It spells out what
  // differs in SQLite: exact case or NOCASE in comparisons, % and _ in LIKE, and 4.0 as a divisor,
  // because dividing by 4 would drop the fraction (10249 / 4 gives 2562, not 2562.25).
  const char* sqlite;
  bool ordered = false;  // compare the rows in order (else as a multiset)
};

// Jet's dialect on the left, SQLite's on the right.
const Case kCases[] = {
    {"SELECT COUNT(*) FROM Orders", "SELECT COUNT(*) FROM Orders"},
    {"SELECT CustomerID, COUNT(*) AS n, SUM(Freight) AS total FROM Orders GROUP BY CustomerID",
     "SELECT CustomerID, COUNT(*), SUM(Freight) FROM Orders GROUP BY CustomerID"},
    {"SELECT o.OrderID, c.CompanyName FROM Orders AS o INNER JOIN Customers AS c "
     "ON o.CustomerID = c.CustomerID WHERE o.OrderID < 10260",
     "SELECT o.OrderID, c.CompanyName FROM Orders o JOIN Customers c "
     "ON o.CustomerID = c.CustomerID WHERE o.OrderID < 10260"},
    {"SELECT c.CustomerID FROM Customers c LEFT JOIN Orders o ON c.CustomerID = o.CustomerID "
     "WHERE o.OrderID IS NULL",
     "SELECT c.CustomerID FROM Customers c LEFT JOIN Orders o ON c.CustomerID = o.CustomerID "
     "WHERE o.OrderID IS NULL"},
    {"SELECT c.CustomerID, o.OrderID FROM Orders o RIGHT JOIN Customers c "
     "ON o.CustomerID = c.CustomerID WHERE c.Country = 'Mexico'",
     "SELECT c.CustomerID, o.OrderID FROM Customers c LEFT JOIN Orders o "
     "ON o.CustomerID = c.CustomerID WHERE c.Country = 'Mexico'"},
    {"SELECT o.OrderID, p.ProductName, d.Quantity FROM (Orders AS o INNER JOIN [Order Details] "
     "AS d ON o.OrderID = d.OrderID) INNER JOIN Products AS p ON d.ProductID = p.ProductID "
     "WHERE o.OrderID BETWEEN 10248 AND 10252",
     "SELECT o.OrderID, p.ProductName, d.Quantity FROM Orders o JOIN `Order Details` d "
     "ON o.OrderID = d.OrderID JOIN Products p ON d.ProductID = p.ProductID "
     "WHERE o.OrderID BETWEEN 10248 AND 10252"},
    {"SELECT e.LastName, COUNT(o.OrderID) FROM (Employees e LEFT JOIN Orders o "
     "ON e.EmployeeID = o.EmployeeID) LEFT JOIN Shippers s ON o.ShipVia = s.ShipperID "
     "WHERE s.CompanyName LIKE 'speedy*' GROUP BY e.LastName",
     "SELECT e.LastName, COUNT(o.OrderID) FROM Employees e LEFT JOIN Orders o "
     "ON e.EmployeeID = o.EmployeeID LEFT JOIN Shippers s ON o.ShipVia = s.ShipperID "
     "WHERE s.CompanyName LIKE 'speedy%' GROUP BY e.LastName"},
    {"SELECT DISTINCT Country FROM Customers", "SELECT DISTINCT Country FROM Customers"},
    {"SELECT DISTINCT c.Country, o.ShipVia FROM Customers c INNER JOIN Orders o "
     "ON c.CustomerID = o.CustomerID",
     "SELECT DISTINCT c.Country, o.ShipVia FROM Customers c JOIN Orders o "
     "ON c.CustomerID = o.CustomerID"},
    {"SELECT TOP 5 OrderID, Freight FROM Orders ORDER BY Freight DESC, OrderID",
     "SELECT OrderID, Freight FROM Orders ORDER BY Freight DESC, OrderID LIMIT 5", true},
    {"SELECT ProductName, UnitPrice FROM Products ORDER BY 2, 1",
     "SELECT ProductName, UnitPrice FROM Products ORDER BY 2, 1", true},
    {"SELECT ProductID, UnitPrice * Quantity AS total FROM [Order Details] "
     "WHERE OrderID = 10250 ORDER BY total DESC",
     "SELECT ProductID, UnitPrice * Quantity AS total FROM `Order Details` "
     "WHERE OrderID = 10250 ORDER BY total DESC",
     true},
    {"SELECT EmployeeID, COUNT(*) FROM Orders GROUP BY EmployeeID HAVING COUNT(*) > 100",
     "SELECT EmployeeID, COUNT(*) FROM Orders GROUP BY EmployeeID HAVING COUNT(*) > 100"},
    {"SELECT ShipCountry, MIN(Freight), MAX(Freight), AVG(Freight) FROM Orders "
     "GROUP BY ShipCountry ORDER BY AVG(Freight) DESC",
     "SELECT ShipCountry, MIN(Freight), MAX(Freight), AVG(Freight) FROM Orders "
     "GROUP BY ShipCountry ORDER BY AVG(Freight) DESC",
     true},
    {"SELECT CompanyName FROM Customers WHERE CompanyName LIKE 'a*'",
     "SELECT CompanyName FROM Customers WHERE CompanyName LIKE 'a%'"},
    {"SELECT CompanyName FROM Customers WHERE CompanyName LIKE '?a*'",
     "SELECT CompanyName FROM Customers WHERE CompanyName LIKE '_a%'"},
    {"SELECT CompanyName FROM Customers WHERE CompanyName LIKE '[a-c]*'",
     "SELECT CompanyName FROM Customers WHERE lower(substr(CompanyName, 1, 1)) "
     "BETWEEN 'a' AND 'c'"},
    {"SELECT CompanyName FROM Customers WHERE CompanyName NOT LIKE '[!a-c]*'",
     "SELECT CompanyName FROM Customers WHERE lower(substr(CompanyName, 1, 1)) "
     "BETWEEN 'a' AND 'c'"},
    {"SELECT Address FROM Customers WHERE Address LIKE '*##*'",
     "SELECT Address FROM Customers WHERE Address GLOB '*[0-9][0-9]*'"},
    {"SELECT CustomerID FROM Customers WHERE Country IN ('Germany', 'france')",
     "SELECT CustomerID FROM Customers WHERE Country IN ('Germany', 'France')"},
    {"SELECT CustomerID FROM Customers WHERE Region NOT IN ('WA', 'OR')",
     "SELECT CustomerID FROM Customers WHERE Region NOT IN ('WA', 'OR')"},
    {"SELECT COUNT(*), COUNT(Region) FROM Customers WHERE Region IS NULL OR Country = 'USA'",
     "SELECT COUNT(*), COUNT(Region) FROM Customers WHERE Region IS NULL OR Country = 'USA'"},
    {"SELECT COUNT(*) FROM Customers WHERE Region = Null OR NOT (Region <> Null)",
     "SELECT COUNT(*) FROM Customers WHERE Region = NULL OR NOT (Region <> NULL)"},
    {"SELECT MIN(OrderDate), MAX(OrderDate), AVG(Freight), SUM(Freight) FROM Orders",
     "SELECT MIN(OrderDate), MAX(OrderDate), AVG(Freight), SUM(Freight) FROM Orders"},
    {"SELECT COUNT(*) FROM Orders WHERE OrderDate >= #1/1/1995# AND OrderDate < #1995-02-01#",
     "SELECT COUNT(*) FROM Orders WHERE OrderDate >= '1995-01-01' AND OrderDate < '1995-02-01'"},
    {"SELECT OrderID FROM Orders WHERE ShippedDate > #5/1/1996 12:00:00#",
     "SELECT OrderID FROM Orders WHERE ShippedDate > '1996-05-01 12:00:00'"},
    {"SELECT Year(OrderDate) AS y, Month(OrderDate), COUNT(*) FROM Orders "
     "GROUP BY Year(OrderDate), Month(OrderDate)",
     "SELECT CAST(strftime('%Y', OrderDate) AS INTEGER), "
     "CAST(strftime('%m', OrderDate) AS INTEGER), COUNT(*) FROM Orders "
     "GROUP BY strftime('%Y', OrderDate), strftime('%m', OrderDate)"},
    {"SELECT UCase(Left(CompanyName, 3)), LCase(Right(City, 2)), Len(CompanyName), "
     "Mid(CompanyName, 2, 4), Trim('  x  ') FROM Customers",
     "SELECT upper(substr(CompanyName, 1, 3)), lower(substr(City, -2)), length(CompanyName), "
     "substr(CompanyName, 2, 4), 'x' FROM Customers"},
    {"SELECT FirstName & ' ' & LastName, Title + '!' FROM Employees",
     "SELECT FirstName || ' ' || LastName, Title || '!' FROM Employees"},
    {"SELECT OrderID Mod 7, OrderID \\ 100, OrderID / 4, -OrderID + 2 * 3 FROM Orders "
     "WHERE OrderID < 10255",
     "SELECT OrderID % 7, OrderID / 100, OrderID / 4.0, -OrderID + 2 * 3 FROM Orders "
     "WHERE OrderID < 10255"},
    {"SELECT CustomerID, Nz(Region, '-'), IIf(Country = 'USA', 'us', 'other') FROM Customers",
     "SELECT CustomerID, coalesce(Region, '-'), "
     "CASE WHEN Country = 'USA' THEN 'us' ELSE 'other' END FROM Customers"},
    {"SELECT TOP 3 d.OrderID, SUM(d.UnitPrice * d.Quantity) AS revenue FROM [Order Details] d "
     "GROUP BY d.OrderID ORDER BY SUM(d.UnitPrice * d.Quantity) DESC",
     "SELECT d.OrderID, SUM(d.UnitPrice * d.Quantity) AS revenue FROM `Order Details` d "
     "GROUP BY d.OrderID ORDER BY revenue DESC LIMIT 3",
     true},
    {"SELECT * FROM Orders WHERE OrderID = 10300", "SELECT * FROM Orders WHERE OrderID = 10300"},
    {"SELECT OrderID, CustomerID FROM Orders WHERE OrderID >= 11070 AND 11075 > OrderID",
     "SELECT OrderID, CustomerID FROM Orders WHERE OrderID >= 11070 AND 11075 > OrderID"},
    {"SELECT COUNT(*) FROM Categories, Shippers", "SELECT COUNT(*) FROM Categories, Shippers"},
    {"SELECT o.OrderID, c.City FROM Orders o, Customers c "
     "WHERE o.CustomerID = c.CustomerID AND (o.ShipVia = 2 OR c.City = 'London')",
     "SELECT o.OrderID, c.City FROM Orders o, Customers c "
     "WHERE o.CustomerID = c.CustomerID AND (o.ShipVia = 2 OR c.City = 'London')"},
    {"SELECT CompanyName FROM Customers WHERE CustomerID IN "
     "(SELECT CustomerID FROM Orders WHERE Freight > 500)",
     "SELECT CompanyName FROM Customers WHERE CustomerID IN "
     "(SELECT CustomerID FROM Orders WHERE Freight > 500)"},
    {"SELECT ProductName FROM Products WHERE ProductID NOT IN "
     "(SELECT ProductID FROM [Order Details] WHERE Quantity < 10)",
     "SELECT ProductName FROM Products WHERE ProductID NOT IN "
     "(SELECT ProductID FROM `Order Details` WHERE Quantity < 10)"},
    {"SELECT * FROM Customers WHERE CustomerID = 'alfki'",
     "SELECT * FROM Customers WHERE CustomerID = 'ALFKI'"},
    {"SELECT OrderID FROM Orders WHERE CustomerID = 'vinet' AND OrderID > 10300",
     "SELECT OrderID FROM Orders WHERE CustomerID = 'VINET' AND OrderID > 10300"},
    {"SELECT ProductName FROM Products WHERE ProductName = 'nunuca nuß-nougat-creme'",
     "SELECT ProductName FROM Products WHERE ProductName = 'NuNuCa Nuß-Nougat-Creme'"},
    {"SELECT CustomerID FROM Customers WHERE Country = 'germany' AND City > 'm'",
     "SELECT CustomerID FROM Customers WHERE Country = 'Germany' COLLATE NOCASE "
     "AND City > 'm' COLLATE NOCASE"},
    {"SELECT c.CategoryName, p.* FROM Categories AS c INNER JOIN Products AS p "
     "ON c.CategoryID = p.CategoryID WHERE p.UnitsInStock = 0",
     "SELECT c.CategoryName, p.* FROM Categories c JOIN Products p "
     "ON c.CategoryID = p.CategoryID WHERE p.UnitsInStock = 0"},
};

// Prepares the SQLite copy once for the suite and keeps it in static members. SetUpTestSuite fills
// them, SetUp turns a missing copy into a skip, and OracleAnswers sends the SQLite half of kCases
// through the script. The test then runs the Jet half itself and compares the two as lines of
// text.
class QueryOracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves early when the database or one of the tools is absent. sqlite_ then stays empty, and
    // that is the sign SetUp looks for.
    if (!fs::exists(kNorthwind) || !Shell("command -v mdb-export") ||
        !Shell("command -v python3")) {
      return;
    }
    // Held by a pointer so that the directory outlives single tests and is removed at a known
    // moment, in TearDownTestSuite, not during the destruction of static objects.
    dir_ = new testing::TempDir();
    const fs::path sqlite = dir_->path() / "nwind.sqlite";
    // The path is stored only after the build succeeded. A failed build is thus handled like a
    // missing tool, and the test is skipped.
    if (Shell("python3 '" + kOracle.string() + "' build '" + kNorthwind.string() + "' '" +
              sqlite.string() + "'")) {
      sqlite_ = sqlite;
    }
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds when the setup left early.
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so OracleAnswers can count on dir_ and
    // sqlite_ being set.
    if (sqlite_.empty()) {
      GTEST_SKIP() << "needs " << kNorthwind << ", mdbtools and python3";
    }
  }

  // Asks SQLite the whole list in one run of the script and returns one list of row texts per
  // case, in the order of kCases. The script writes a row per line and a line with a single form
  // feed after the rows of a query.
  static std::vector<std::vector<std::string>> OracleAnswers() {
    const fs::path in = dir_->path() / "queries.txt";
    const fs::path out = dir_->path() / "answers.txt";
    {
      // The inner block closes the stream, and so flushes it, before the script opens the file.
      std::ofstream q(in);
      for (const Case& c : kCases) {
        q << c.sqlite << "\n";
      }
    }
    EXPECT_TRUE(Shell("python3 '" + kOracle.string() + "' query '" + sqlite_.string() + "' '" +
                      in.string() + "' '" + out.string() + "'"));
    std::ifstream answers(out);
    // Starts with one empty list for the first query, and each form feed opens the next. The lines
    // a, b, form feed, c, form feed give {a, b}, {c} and an empty list. A query without rows still
    // takes its place, so positions keep matching kCases.
    std::vector<std::vector<std::string>> all(1);
    std::string line;
    while (std::getline(answers, line)) {
      if (line == "\f") {
        all.emplace_back();
      } else {
        all.back().push_back(line);
      }
    }
    // Drops the list opened by the last form feed. If the script wrote nothing, this removes the
    // initial list, and the empty result fails the size check in the test.
    all.pop_back();
    return all;
  }

  static inline testing::TempDir* dir_ = nullptr;
  static inline fs::path sqlite_;
};

// Runs the Jet text of each case and compares the rows with the SQLite answer at the same
// position. A second part checks that two of the lookups go through an index.
TEST_F(QueryOracleTest, NorthwindAnswersAsSqliteAnswersOverTheSameRows) {
  auto expected = OracleAnswers();
  // The answers are matched by position alone, so a missing or extra one would shift the pairs
  // after it. It has to stop the test here.
  ASSERT_EQ(expected.size(), std::size(kCases));
  Connection connection;
  // Set before Open: the shared database is a fixture and is opened for reading only.
  connection.SetMode(adModeRead);
  connection.Open(testing::ConnectionText(kNorthwind), "", "");
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.jet);
    // Declared outside the try block because the comparison below needs the rows after the outcome
    // is gone.
    std::vector<std::string> rows;
    try {
      QueryOutcome outcome = connection.Run(c.jet);
      ASSERT_NE(outcome.rows, nullptr);
      // ShowRows has to write values in the same form as the script, since the comparison is
      // between plain strings.
      rows = testing::ShowRows(*outcome.rows);
    } catch (const DataError& e) {
      ADD_FAILURE() << e.number() << " " << e.description();
      // An engine error is recorded and the loop goes on, so one run shows the failures of the
      // other cases too.
      continue;
    }
    std::vector<std::string> want = expected[i];
    // Sorting both sides compares them as multisets: the order is ignored, but a row returned
    // twice by one engine and once by the other still fails.
    if (!c.ordered) {
      std::sort(rows.begin(), rows.end());
      std::sort(want.begin(), want.end());
    }
    // Two empty answers would agree without proving anything, so a case must be chosen to match at
    // least one row.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(rows, want);
  }
  // Access's own text keys (with its ß) find the row through the index.
  for (const char* query : {"SELECT * FROM Customers WHERE CustomerID = 'alfki'",
                            "SELECT ProductName FROM Products WHERE ProductName = "
                            "'nunuca nuß-nougat-creme'"}) {
    // The right rows could also come from reading the whole table, so the explanation is checked
    // too: it must mention an index and the count of rows read. The keys are in lower case here,
    // while the stored values are not, so the index lookup has to ignore case as well.
    const std::string explained = connection.Explain(query);
    EXPECT_NE(explained.find("индекс"), std::string::npos) << explained;
    EXPECT_NE(explained.find("прочитано строк: 1"), std::string::npos) << explained;
  }
}

}  // namespace
}  // namespace tarnlow::data
