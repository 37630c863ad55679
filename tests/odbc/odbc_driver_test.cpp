// The driver through unixODBC's driver manager, from C++: what pyodbc and
// isql exercise from outside (tests/odbc/*.py, *.sh), here also under the
// sanitizers, with the calls and buffers a C client passes: pieces of a long
// value, C types of every kind, NULL indicators, truncation, parameters,
// transactions and the SQLSTATE of each failure.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "support/temp_dir.h"

namespace {

using tarnlow::testing::CopyFixture;
using tarnlow::testing::ReadFile;
using tarnlow::testing::TempDir;
using tarnlow::testing::WriteFile;

// Every test copies a file out of this folder before it connects, so the originals keep their
// bytes whatever the driver writes.
const std::filesystem::path kFixtures = std::filesystem::path(TARNLOW_SHARED_DIR) / "fixtures";

// The driver registered in a folder of the test's own, never /etc.
class Registry {
 public:
  // unixODBC takes the folder of odbcinst.ini from ODBCSYSINI and the DSN file from ODBCINI, so
  // both must be set before a client connects. The section name [Tarnlow] is what DRIVER={Tarnlow}
  // in the connection texts refers to. The variables outlive the object; the next Registry
  // overwrites them with its own folder.
  Registry() {
    WriteFile(dir_ / "odbcinst.ini",
              std::string("[Tarnlow]\nDriver=") + TARNLOW_ODBC_DRIVER + "\nFileUsage=2\n");
    WriteFile(dir_ / "odbc.ini", "");
    ::setenv("ODBCSYSINI", dir_.path().c_str(), 1);
    ::setenv("ODBCINI", (dir_ / "odbc.ini").c_str(), 1);
  }
  // Rewrites odbc.ini as its old text plus one section, so sources added earlier stay. The name is
  // not checked for duplicates.
  void AddDsn(const std::string& name, const std::string& path) {
    WriteFile(dir_ / "odbc.ini",
              ReadFile(dir_ / "odbc.ini") + "[" + name + "]\nDriver=Tarnlow\nDBQ=" + path + "\n");
  }

 private:
  TempDir dir_;
};

// Reads the first diagnostic record of the handle. Call it straight after the failing call,
// because the next ODBC function on the same handle clears its records.
std::string State(SQLSMALLINT type, SQLHANDLE handle) {
  // Five characters of SQLSTATE and the terminating zero.
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[1024] = {0};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(
          SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length))) {
    return "(no diagnostic)";
  }
  return reinterpret_cast<char*>(state);
}

// Like State, but the result is ignored: with no record the zeroed buffer gives an empty string.
std::string Message(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLCHAR message[1024] = {0};
  SQLSMALLINT length = 0;
  (void)SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  return reinterpret_cast<char*>(message);
}

// ODBC declares its input text as non-const. The pointer lives only as long as the string, so a
// temporary is good for a call that reads it at once, but not for a buffer that is bound and read
// later.
SQLCHAR* Text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// Owns one environment, one connection and one statement handle. The statement exists only after a
// successful connect, and Exec and Scalar share it, so a cursor left open by one is closed by the
// next Exec. Copying is deleted because two destructors would free the same handles.
class Client {
 public:
  Client() {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    // The version has to be declared before a connection handle is allocated from the environment;
    // the driver manager refuses the allocation otherwise.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  }
  // Frees from the inside out: statement, connection, environment. The rollback comes before the
  // disconnect because a disconnect with an open transaction fails with 25000, so whatever a test
  // left uncommitted is discarded here.
  ~Client() {
    if (stmt_ != SQL_NULL_HSTMT) {
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
    if (connected_) {
      SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // SQLDriverConnect with `text`; the SQLSTATE on failure, "" on success.
  std::string Connect(const std::string& text) {
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    // NOPROMPT makes incomplete text an error instead of a request for a dialog.
    const SQLRETURN r = SQLDriverConnect(dbc_, nullptr, Text(text), SQL_NTS, out, sizeof out,
                                         &out_length, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(r)) {
      return State(SQL_HANDLE_DBC, dbc_);
    }
    completed_ = reinterpret_cast<char*>(out);
    Connected();
    return "";
  }
  // Connects through a source registered with Registry::AddDsn, with an empty user name. Unlike
  // Connect it leaves completed_ alone, since SQLConnect returns no completed text.
  std::string ConnectDsn(const std::string& dsn, const std::string& password) {
    const SQLRETURN r =
        SQLConnect(dbc_, Text(dsn), SQL_NTS, Text(""), SQL_NTS, Text(password), SQL_NTS);
    if (!SQL_SUCCEEDED(r)) {
      return State(SQL_HANDLE_DBC, dbc_);
    }
    Connected();
    return "";
  }
  // From here on statements gather in one transaction until SQLEndTran commits it or rolls it
  // back.
  void AutocommitOff() {
    SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      SQL_IS_UINTEGER);
  }
  SQLHDBC dbc() const { return dbc_; }
  SQLHSTMT stmt() const { return stmt_; }
  const std::string& completed() const { return completed_; }

  // Runs `sql`; the SQLSTATE on failure, "" on success.
  std::string Exec(const std::string& sql) {
    // Executing on a statement whose cursor is still open is a sequence error, so the old cursor
    // goes first. SQL_CLOSE keeps column bindings and statement attributes, which lets a test bind
    // first and call Exec afterwards.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    if (!SQL_SUCCEEDED(SQLExecDirect(stmt_, Text(sql), SQL_NTS))) {
      return State(SQL_HANDLE_STMT, stmt_);
    }
    return "";
  }
  // The first column of the first row as text.
  std::string Scalar(const std::string& sql) {
    // Failures here are EXPECTs, so the function runs on and returns whatever the buffer holds,
    // which is an empty string if nothing was read.
    EXPECT_EQ(Exec(sql), "") << sql << ": " << Message(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
    char buffer[256] = {0};
    SQLLEN indicator = 0;
    SQLGetData(stmt_, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
    // Closes the cursor so that the shared statement does not keep a result open after the value
    // is read.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return indicator == SQL_NULL_DATA ? "NULL" : buffer;
  }

 private:
  // A statement can be allocated only on a connected handle, and SQLDisconnect frees the
  // statements of its connection. Each successful connect therefore needs a new one.
  void Connected() {
    connected_ = true;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  }
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool connected_ = false;
  std::string completed_;
};

// Gives each test its own driver registration and its own copy of the small host file, so tests
// may write freely and run in any order. The registration is a member and thus in place before a
// test body creates its first Client.
class OdbcDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kFixtures / "host" / "host-small.mdb")) {
      // A skip in SetUp also keeps the test body from running.
      GTEST_SKIP() << "no fixtures at " << kFixtures;
    }
    CopyFixture(kFixtures / "host" / "host-small.mdb", path_);
  }
  std::string ConnectionText() const { return "DRIVER={Tarnlow};DBQ=" + path_ + ";"; }

  Registry registry_;
  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in order of
  // declaration.
  std::string path_ = dir_ / "host.mdb";
};

TEST_F(OdbcDriverTest, ConnectsByTextAndByDsnAndTellsWhatItIs) {
  Client by_text;
  // The braces keep the semicolon inside the value. Without them the password would end at
  // "secret" and "x" would be read as a separate piece of the text.
  ASSERT_EQ(by_text.Connect(ConnectionText() + "PWD={secret;x}"), "");
  // The completed text names the file, never the password.
  EXPECT_NE(by_text.completed().find("DBQ=" + path_), std::string::npos);
  EXPECT_EQ(by_text.completed().find("secret"), std::string::npos);
  char name[64] = {0};
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetInfo(by_text.dbc(), SQL_DBMS_NAME, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "ACCESS");
  SQLUSMALLINT supported = SQL_FALSE;
  SQLGetFunctions(by_text.dbc(), SQL_API_SQLFOREIGNKEYS, &supported);
  EXPECT_EQ(supported, SQL_TRUE);
  SQLGetFunctions(by_text.dbc(), SQL_API_SQLSETPOS, &supported);
  EXPECT_EQ(supported, SQL_FALSE);
  const std::string kinds = by_text.Scalar("SELECT COUNT(*) FROM tblNDKinds");
  EXPECT_NE(kinds, "0");
  // This also frees the statement that by_text remembers; the Connect below replaces it with a new
  // one.
  EXPECT_EQ(SQLDisconnect(by_text.dbc()), SQL_SUCCESS);
  EXPECT_EQ(by_text.Connect(ConnectionText()), "");  // the handle connects again

  registry_.AddDsn("host", path_);
  Client by_dsn;
  // Exec does not fetch or close, so by_text still has an open cursor on the file when by_dsn
  // tries to connect.
  EXPECT_EQ(by_text.Exec("SELECT 1 FROM tblNDKinds"), "");
  EXPECT_EQ(by_dsn.ConnectDsn("host", ""), "08004");  // the first holds the file
  SQLFreeStmt(by_text.stmt(), SQL_CLOSE);
}

TEST_F(OdbcDriverTest, ParametersBindAndTheirCountIsChecked) {
  Client c;
  ASSERT_EQ(c.Connect(ConnectionText()), "");
  // Two markers. The first is bound as an integer, the second as text that the driver has to
  // compare with a number.
  const char* sql = "SELECT Name_RU FROM tblNDKinds WHERE KindID = ? AND SortOrder > ?";
  ASSERT_EQ(SQLPrepare(c.stmt(), Text(sql), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  SQLNumParams(c.stmt(), &count);
  EXPECT_EQ(count, 2);
  SQLINTEGER kind = 1;
  SQLLEN kind_length = 0;
  // Binding stores the addresses of kind and kind_length, and the values are read at SQLExecute.
  // Both variables must therefore live until the last execution, and a changed value needs no new
  // binding.
  SQLBindParameter(c.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &kind, 0,
                   &kind_length);
  // Marker 2 has no binding yet, so the execution fails with 07002 instead of running with a
  // missing value.
  EXPECT_EQ(SQLExecute(c.stmt()), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, c.stmt()), "07002");
  char text[8] = "0";
  SQLLEN text_length = SQL_NTS;
  SQLBindParameter(c.stmt(), 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text, 0,
                   &text_length);
  ASSERT_EQ(SQLExecute(c.stmt()), SQL_SUCCESS) << Message(SQL_HANDLE_STMT, c.stmt());
  EXPECT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  // Closes the cursor only; the prepared text and both bindings stay for the next execution.
  SQLFreeStmt(c.stmt(), SQL_CLOSE);
  // The same prepared statement runs again with another value.
  kind = -5;
  ASSERT_EQ(SQLExecute(c.stmt()), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(c.stmt()), SQL_NO_DATA);
}

TEST_F(OdbcDriverTest, LongValuesComeInPiecesInBothTextForms) {
  Client c;
  ASSERT_EQ(c.Connect(ConnectionText()), "");
  const std::string sql =
      "SELECT TOP 1 Name_RU FROM tblNormDocuments WHERE Name_RU IS NOT NULL ORDER BY "
      "NormDocumentID";
  // The whole value first, into a buffer that holds it.
  ASSERT_EQ(c.Exec(sql), "");
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  std::vector<char> whole(1 << 20);
  SQLLEN length = 0;
  ASSERT_EQ(
      SQLGetData(c.stmt(), 1, SQL_C_CHAR, whole.data(), static_cast<SQLLEN>(whole.size()), &length),
      SQL_SUCCESS);
  // The returned length counts bytes without the terminating zero.
  const std::string expected(whole.data(), static_cast<std::size_t>(length));
  // Long enough to need several pieces below: a 16-byte character buffer carries 15 bytes a call,
  // so 41 bytes already take three calls.
  ASSERT_GT(expected.size(), 40u);
  // The value was delivered whole, so a further read of the same column finds nothing left.
  EXPECT_EQ(SQLGetData(c.stmt(), 1, SQL_C_CHAR, whole.data(), 10, &length), SQL_NO_DATA);

  struct Case {
    SQLSMALLINT c_type;
    SQLLEN buffer;
  };
  // The 7-byte wide buffer is not a multiple of the character size, so its last byte can't be
  // used.
  for (const Case& k : {Case{SQL_C_CHAR, 16}, Case{SQL_C_WCHAR, 16}, Case{SQL_C_WCHAR, 7}}) {
    SCOPED_TRACE(k.c_type);
    ASSERT_EQ(c.Exec(sql), "");
    ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
    std::string bytes;
    std::vector<char> piece(static_cast<std::size_t>(k.buffer));
    SQLRETURN r;
    int pieces = 0;
    while ((r = SQLGetData(c.stmt(), 1, k.c_type, piece.data(), k.buffer, &length)) !=
           SQL_NO_DATA) {
      ASSERT_TRUE(SQL_SUCCEEDED(r));
      const std::size_t unit = k.c_type == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1;
      // Bytes of text in a full piece, less the terminator. With two-byte SQLWCHAR, 16 bytes give
      // (8 - 1) * 2 = 14 and 7 bytes give (3 - 1) * 2 = 4; SQL_C_CHAR with 16 bytes gives 15.
      const std::size_t room = (static_cast<std::size_t>(k.buffer) / unit - 1) * unit;
      // On truncation the indicator tells how much was left before the call, not how much was
      // written, so the piece is taken as room bytes. This holds only if the driver fills each
      // truncated piece to the end, even when that splits a UTF-8 character.
      if (r == SQL_SUCCESS_WITH_INFO) {
        EXPECT_EQ(State(SQL_HANDLE_STMT, c.stmt()), "01004");
        bytes.append(piece.data(), room);
      } else {
        // The last piece fits, so here the indicator is the number of bytes written.
        bytes.append(piece.data(), static_cast<std::size_t>(length));
      }
      ++pieces;
    }
    EXPECT_GT(pieces, 2);
    if (k.c_type == SQL_C_CHAR) {
      EXPECT_EQ(bytes, expected);
    } else {
      // Every UTF-16 unit of the text, none lost at the piece boundaries.
      std::u16string units(bytes.size() / 2, u'\0');
      // The pieces were gathered as raw bytes; copying them into char16_t units avoids reading a
      // char buffer through a wider type.
      std::memcpy(units.data(), bytes.data(), bytes.size());
      EXPECT_EQ(tarnlow::platform::Utf16ToUtf8(units), expected);
    }
  }
}

TEST_F(OdbcDriverTest, ValuesConvertToTheCTypesClientsBind) {
  const std::filesystem::path types = kFixtures / "access" / "testV2003.mdb";
  const std::string path = dir_ / "types.mdb";
  CopyFixture(types, path);
  Client c;
  ASSERT_EQ(c.Connect("DRIVER={Tarnlow};DBQ=" + path + ";ReadOnly=1"), "");
  // Table1's first row: "abcdefg", "hijklmnop", 2, 222, 333333333, 444.555,
  // 1974-09-21, 3.5 (currency), Yes.
  ASSERT_EQ(c.Exec("SELECT * FROM Table1 WHERE A = 'abcdefg'"), "");
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  // Column 8 is the currency column, described as a decimal of 19 digits with 4 after the point.
  SQLDescribeCol(c.stmt(), 8, nullptr, 0, nullptr, &type, &size, &digits, nullptr);
  EXPECT_EQ(type, SQL_DECIMAL);
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(digits, 4);
  SQLDescribeCol(c.stmt(), 7, nullptr, 0, nullptr, &type, &size, &digits, nullptr);
  EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);

  char text[4] = {0};
  SQLLEN text_length = 0;
  // The 4-byte buffer takes "abc" and the terminator, while the indicator still reports the full
  // length of 7. Truncation in a bound column turns the result of the whole fetch into
  // SQL_SUCCESS_WITH_INFO.
  SQLBindCol(c.stmt(), 1, SQL_C_CHAR, text, sizeof text, &text_length);  // truncated
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(SQL_HANDLE_STMT, c.stmt()), "01004");
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(text_length, 7);

  SQLLEN ind = 0;
  SQLCHAR byte = 0;
  // The buffer length is 0 here and below because ODBC ignores it for C types of fixed size.
  // Columns 6, 7 and 8 are each read twice in different types, and column 3 again after column 9,
  // so the driver must allow repeated and backward reads.
  EXPECT_EQ(SQLGetData(c.stmt(), 3, SQL_C_UTINYINT, &byte, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(byte, 2);
  SQLSMALLINT small = 0;
  EXPECT_EQ(SQLGetData(c.stmt(), 4, SQL_C_SSHORT, &small, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(small, 222);
  SQLBIGINT big = 0;
  EXPECT_EQ(SQLGetData(c.stmt(), 5, SQL_C_SBIGINT, &big, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(big, 333333333);
  SQLINTEGER whole = 0;
  EXPECT_EQ(SQLGetData(c.stmt(), 6, SQL_C_SLONG, &whole, 0, &ind), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(SQL_HANDLE_STMT, c.stmt()), "01S07");  // the fraction is dropped
  EXPECT_EQ(whole, 444);
  double real = 0;
  EXPECT_EQ(SQLGetData(c.stmt(), 6, SQL_C_DOUBLE, &real, 0, &ind), SQL_SUCCESS);
  EXPECT_DOUBLE_EQ(real, 444.555);
  SQL_TIMESTAMP_STRUCT ts{};
  EXPECT_EQ(SQLGetData(c.stmt(), 7, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind), SQL_SUCCESS);
  // Packs the date into one number: 1974 * 10000 + 9 * 100 + 21 = 19740921.
  EXPECT_EQ(ts.year * 10000 + ts.month * 100 + ts.day, 19740921);
  SQL_DATE_STRUCT date{};
  EXPECT_EQ(SQLGetData(c.stmt(), 7, SQL_C_TYPE_DATE, &date, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(date.day, 21);
  char money[32] = {0};
  EXPECT_EQ(SQLGetData(c.stmt(), 8, SQL_C_CHAR, money, sizeof money, &ind), SQL_SUCCESS);
  EXPECT_STREQ(money, "3.5000");
  SQL_NUMERIC_STRUCT numeric{};
  EXPECT_EQ(SQLGetData(c.stmt(), 8, SQL_C_NUMERIC, &numeric, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(numeric.scale, 4);
  EXPECT_EQ(numeric.sign, 1);
  // The digits are stored with the low byte first: 184 + 136 * 256 = 35000.
  EXPECT_EQ(numeric.val[0] | numeric.val[1] << 8, 35000);  // 3.5 in units of 1/10000
  // Starts at neither 0 nor 1, so a call that writes nothing is noticed.
  SQLCHAR bit = 9;
  EXPECT_EQ(SQLGetData(c.stmt(), 9, SQL_C_BIT, &bit, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(bit, 1);
  SQLGUID guid{};
  // An integer has no conversion to a GUID, which is 07006 and not a data error.
  EXPECT_EQ(SQLGetData(c.stmt(), 3, SQL_C_GUID, &guid, 0, &ind), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, c.stmt()), "07006");
  // Column 1 is still bound to text; without this the next query would write its first column
  // there as well.
  SQLFreeStmt(c.stmt(), SQL_UNBIND);

  // NULL: the indicator says so; without one it is an error.
  ASSERT_EQ(c.Exec("SELECT NULL FROM Table1"), "");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(c.stmt())));
  ind = 0;
  EXPECT_EQ(SQLGetData(c.stmt(), 1, SQL_C_SLONG, &whole, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  // Runs the query again so that the NULL is unread when it is asked for without an indicator.
  ASSERT_EQ(c.Exec("SELECT NULL FROM Table1"), "");
  ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(c.stmt())));
  EXPECT_EQ(SQLGetData(c.stmt(), 1, SQL_C_SLONG, &whole, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, c.stmt()), "22002");
}

TEST_F(OdbcDriverTest, BlocksOfRowsBindByColumnAndByRow) {
  Client c;
  ASSERT_EQ(c.Connect(ConnectionText() + "ReadOnly=1"), "");
  // Counted while the statement still fetches one row at a time, since Scalar reads its single row
  // with SQLGetData.
  const std::string expected = c.Scalar("SELECT COUNT(*) FROM tblNDKinds");
  const std::string sql = "SELECT KindID, ShortName_RU FROM tblNDKinds ORDER BY KindID";
  constexpr SQLULEN kBlock = 8;
  SQLULEN fetched = 0;
  SQLUSMALLINT status[kBlock];
  // These attributes belong to the statement and survive Exec, so they serve both halves of the
  // test.
  SQLSetStmtAttr(c.stmt(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
  SQLSetStmtAttr(c.stmt(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLSetStmtAttr(c.stmt(), SQL_ATTR_ROW_STATUS_PTR, status, 0);

  // Column-wise: one array a column.
  SQLINTEGER ids[kBlock];
  SQLLEN id_ind[kBlock];
  char names[kBlock][128];
  SQLLEN name_ind[kBlock];
  // In column-wise binding the driver steps through each array by the element size: names[i]
  // starts 128 bytes after names[i - 1], and 128 is also the limit for one value.
  SQLBindCol(c.stmt(), 1, SQL_C_SLONG, ids, sizeof ids[0], id_ind);
  SQLBindCol(c.stmt(), 2, SQL_C_CHAR, names, sizeof names[0], name_ind);
  ASSERT_EQ(c.Exec(sql), "");
  std::vector<SQLINTEGER> by_column;
  SQLRETURN r;
  // The last block may be short. With 20 rows the fetches give 8, 8 and 4, and in the third the
  // status of slots 4 to 7 is SQL_ROW_NOROW.
  while ((r = SQLFetch(c.stmt())) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(r));
    ASSERT_GT(fetched, 0u);
    for (SQLULEN i = 0; i < fetched; ++i) {
      EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
      by_column.push_back(ids[i]);
    }
    for (SQLULEN i = fetched; i < kBlock; ++i) {
      EXPECT_EQ(status[i], SQL_ROW_NOROW);
    }
  }
  EXPECT_EQ(std::to_string(by_column.size()), expected);
  EXPECT_TRUE(std::is_sorted(by_column.begin(), by_column.end()));

  // Row-wise: one structure a row.
  struct Row {
    SQLINTEGER id;
    SQLLEN id_ind;
    char name[128];
    SQLLEN name_ind;
  } rows[kBlock];
  // Drops the column-wise addresses, which would otherwise be stepped by the size of Row.
  SQLFreeStmt(c.stmt(), SQL_UNBIND);
  // With a row size set, the driver adds i * sizeof(Row) to every bound address, values and
  // indicators alike. Binding the members of rows[0] is thus enough to fill rows[3].name and
  // rows[3].name_ind.
  SQLSetStmtAttr(c.stmt(), SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
  SQLBindCol(c.stmt(), 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind);
  SQLBindCol(c.stmt(), 2, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].name_ind);
  ASSERT_EQ(c.Exec(sql), "");
  std::vector<SQLINTEGER> by_row;
  while ((r = SQLFetch(c.stmt())) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(r));
    for (SQLULEN i = 0; i < fetched; ++i) {
      by_row.push_back(rows[i].id);
      // The indicator must equal the length of the terminated text; a NULL name counts as 0 on
      // both sides.
      EXPECT_EQ(
          rows[i].name_ind == SQL_NULL_DATA ? 0 : std::strlen(rows[i].name),
          rows[i].name_ind == SQL_NULL_DATA ? 0u : static_cast<std::size_t>(rows[i].name_ind));
    }
  }
  EXPECT_EQ(by_row, by_column);
}

TEST_F(OdbcDriverTest, TransactionsCommitOrRollBackAsOneUnit) {
  const std::string before = ReadFile(path_);
  {
    Client c;
    ASSERT_EQ(c.Connect(ConnectionText()), "");
    c.AutocommitOff();
    ASSERT_EQ(c.Exec("INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (501, 'a')"), "");
    ASSERT_EQ(c.Exec("INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (502, 'b')"), "");
    // The connection sees its own uncommitted rows.
    EXPECT_EQ(c.Scalar("SELECT COUNT(*) FROM tblNDKinds WHERE KindID > 500"), "2");
    // An open transaction is not dropped by a disconnect.
    EXPECT_EQ(SQLDisconnect(c.dbc()), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, c.dbc()), "25000");
    // Ends the transaction that blocked the disconnect; the connection itself is still usable, as
    // the count below shows.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(c.Scalar("SELECT COUNT(*) FROM tblNDKinds WHERE KindID > 500"), "0");
  }
  // Compared after the block, when the client has rolled back and disconnected. The file must
  // match byte for byte, not just in its rows.
  EXPECT_EQ(ReadFile(path_), before);
  {
    Client c;
    ASSERT_EQ(c.Connect(ConnectionText()), "");
    c.AutocommitOff();
    ASSERT_EQ(c.Exec("INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (501, 'a')"), "");
    // A key given as SQL_C_NUMERIC: 5010 at scale 1.
    SQL_NUMERIC_STRUCT key{};
    // The value is the integer in val divided by 10 to the scale: 5010 / 10 = 501.0, the key just
    // inserted. In bytes, low first, 5010 is 146 and 19, as 19 * 256 + 146 = 5010.
    key.precision = 4;
    key.scale = 1;
    key.sign = 1;
    key.val[0] = 5010 & 0xFF;
    key.val[1] = 5010 >> 8;
    SQLLEN key_length = sizeof key;
    SQLFreeStmt(c.stmt(), SQL_CLOSE);
    ASSERT_EQ(
        SQLPrepare(c.stmt(), Text("UPDATE tblNDKinds SET Name_RU = 'c' WHERE KindID = ?"), SQL_NTS),
        SQL_SUCCESS);
    SQLBindParameter(c.stmt(), 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 4, 1, &key, 0,
                     &key_length);
    ASSERT_EQ(SQLExecute(c.stmt()), SQL_SUCCESS) << Message(SQL_HANDLE_STMT, c.stmt());
    SQLLEN rows = 0;
    SQLRowCount(c.stmt(), &rows);
    // The update finds the row inserted earlier in the same transaction, so the commit covers
    // both.
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c.dbc(), SQL_COMMIT), SQL_SUCCESS);
  }
  Client c;
  ASSERT_EQ(c.Connect(ConnectionText()), "");
  // A new connection reads "c" and not "a", so both the insert and the later update reached the
  // file.
  EXPECT_EQ(c.Scalar("SELECT Name_RU FROM tblNDKinds WHERE KindID = 501"), "c");
}

TEST_F(OdbcDriverTest, FailuresGiveTheirStateAndChangeNothing) {
  const std::string before = ReadFile(path_);
  struct Case {
    const char* sql;
    const char* state;
  };
  {
    Client c;
    ASSERT_EQ(c.Connect(ConnectionText()), "");
    // The statements run one after another on the same handle, so each failure must also leave the
    // connection fit for the next. The insert fails because KindID 1 is already taken.
    for (const Case& k : {
             Case{"SELECT * FROM tblMissing", "42S02"},
             Case{"SELECT Missing FROM tblNDKinds", "42S22"},
             Case{"SELECT FROM WHERE", "42000"},
             Case{"INSERT INTO tblNDKinds (KindID, Name_RU) VALUES (1, 'x')", "23000"},
             Case{"DELETE FROM tblMissing", "42S02"},
         }) {
      EXPECT_EQ(c.Exec(k.sql), k.state) << k.sql;
      EXPECT_NE(Message(SQL_HANDLE_STMT, c.stmt()).find("[Tarnlow][ODBC]"), std::string::npos);
    }
    SQLCHAR name[4];
    // 65000 is no information type the driver knows, so the state is HY096.
    EXPECT_EQ(SQLGetInfo(c.dbc(), 65000, name, sizeof name, nullptr), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_DBC, c.dbc()), "HY096");
  }
  // Read once the client is gone, so anything written at disconnect would show too.
  EXPECT_EQ(ReadFile(path_), before);

  const std::filesystem::path protected_file = kFixtures / "host" / "host-1k-password.mdb";
  const std::string copy = dir_ / "protected.mdb";
  CopyFixture(protected_file, copy);
  const std::string protected_bytes = ReadFile(copy);
  Client c;
  // A refused connect leaves connected_ false, so the same handle can try again below and the
  // destructor skips the disconnect.
  EXPECT_EQ(c.Connect("DRIVER={Tarnlow};DBQ=" + copy + ";PWD={not it}"), "28000");
  // The message must not repeat the password that was tried.
  EXPECT_EQ(Message(SQL_HANDLE_DBC, c.dbc()).find("not it"), std::string::npos);
  EXPECT_EQ(c.Connect("DRIVER={Tarnlow};DBQ=" + (dir_ / "missing.mdb")), "08001");
  EXPECT_EQ(ReadFile(copy), protected_bytes);
}

TEST_F(OdbcDriverTest, CatalogFunctionsReadTheEngineCatalog) {
  Client c;
  ASSERT_EQ(c.Connect(ConnectionText() + "ReadOnly=1"), "");
  // The table name is a search pattern in which % also matches nothing, so both tblWords and
  // tblWordsIndex fit.
  ASSERT_EQ(SQLTables(c.stmt(), nullptr, 0, nullptr, 0, Text("tbl%Words%"), SQL_NTS, Text("TABLE"),
                      SQL_NTS),
            SQL_SUCCESS);
  std::vector<std::string> names;
  char name[128];
  SQLLEN ind = 0;
  while (SQL_SUCCEEDED(SQLFetch(c.stmt()))) {
    // Column 3 of the SQLTables result is the table name.
    SQLGetData(c.stmt(), 3, SQL_C_CHAR, name, sizeof name, &ind);
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"tblWords", "tblWordsIndex"}));
  SQLFreeStmt(c.stmt(), SQL_CLOSE);
  ASSERT_EQ(SQLPrimaryKeys(c.stmt(), nullptr, 0, nullptr, 0, Text("tblLinks"), SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  // Column 4 of the SQLPrimaryKeys result is the column name. The key has a single column, so the
  // next fetch ends the result.
  SQLGetData(c.stmt(), 4, SQL_C_CHAR, name, sizeof name, &ind);
  EXPECT_STREQ(name, "LinkID");
  EXPECT_EQ(SQLFetch(c.stmt()), SQL_NO_DATA);
  SQLFreeStmt(c.stmt(), SQL_CLOSE);
  ASSERT_EQ(SQLGetTypeInfo(c.stmt(), SQL_WVARCHAR), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(c.stmt()), SQL_SUCCESS);
  SQLINTEGER column_size = 0;
  // Column 3 of the SQLGetTypeInfo result is the greatest column size, for this type in
  // characters.
  SQLGetData(c.stmt(), 3, SQL_C_SLONG, &column_size, 0, &ind);
  EXPECT_EQ(column_size, 255);
}

}  // namespace
