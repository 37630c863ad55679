// What the driver tells of itself and of the data source through SQLGetInfo
// and SQLGetFunctions.
#include <cstring>
#include <variant>

#include "odbc/driver.h"
#include "odbc/text.h"

namespace tarnlow::odbc {
namespace {

using InfoValue = std::variant<std::string, SQLUSMALLINT, SQLUINTEGER>;

// Answers one SQLGetInfo question as text, a 16-bit or a 32-bit number, and GetInfo below turns
// that answer into bytes in the caller's buffer. The alternative chosen here matters as much as
// the value, since it decides how the answer is written, so each case has to use the width ODBC
// defines for that information type. Nearly every answer is a constant; those taken from the
// connection are the data source name, the database path and the read-only flag. An empty optional
// means the type is unknown here, which differs from a known type whose answer is 0 or "".
std::optional<InfoValue> Lookup(const Connection& dbc, SQLUSMALLINT type) {
  auto yes_no = [](bool v) { return InfoValue(std::string(v ? "Y" : "N")); };
  auto u16 = [](unsigned v) { return InfoValue(static_cast<SQLUSMALLINT>(v)); };
  auto u32 = [](unsigned long v) { return InfoValue(static_cast<SQLUINTEGER>(v)); };
  auto text = [](std::string v) { return InfoValue(std::move(v)); };
  switch (type) {
    case SQL_DRIVER_NAME:
      return text("libtarnlowodbc.so");
    case SQL_DRIVER_VER:
      return text("01.00.0000");
    case SQL_DRIVER_ODBC_VER:
      return text("03.51");
    case SQL_DBMS_NAME:
      return text("ACCESS");
    case SQL_DBMS_VER:
      return text("04.00.0000");
    case SQL_SERVER_NAME:
      return text("ACCESS");
    case SQL_DATA_SOURCE_NAME:
      return text(dbc.dsn);
    case SQL_DATABASE_NAME:
      return text(dbc.database_path);
    case SQL_USER_NAME:
      return text("admin");
    case SQL_DATA_SOURCE_READ_ONLY:
      // Follows read_only, which the access mode attribute can set, and not opened_read_only,
      // which tells how the file was opened.
      return yes_no(dbc.read_only);
    case SQL_ACCESSIBLE_TABLES:
      return yes_no(true);
    // "N" is not always a restriction: for SQL_ORDER_BY_COLUMNS_IN_SELECT it says that ORDER BY
    // may name columns missing from the select list. The "N" for SQL_CATALOG_NAME goes with the
    // empty catalog term and separator and the zero SQL_CATALOG_USAGE below, so these should
    // change together.
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURES:
    case SQL_MULT_RESULT_SETS:
    case SQL_MULTIPLE_ACTIVE_TXN:
    case SQL_NEED_LONG_DATA_LEN:
    case SQL_DESCRIBE_PARAMETER:
    case SQL_ROW_UPDATES:
    case SQL_INTEGRITY:
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG:
    case SQL_LIKE_ESCAPE_CLAUSE:
    case SQL_ORDER_BY_COLUMNS_IN_SELECT:
    case SQL_CATALOG_NAME:
      return yes_no(false);
    case SQL_COLUMN_ALIAS:
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_OUTER_JOINS:
      return yes_no(true);
    case SQL_IDENTIFIER_QUOTE_CHAR:
      return text("`");  // and [brackets], which ODBC cannot express
    // This escapes the wildcards _ and % in catalog function arguments, so the pattern A\_B
    // matches the name A_B only. It is separate from the LIKE escape clause, which is answered "N"
    // above.
    case SQL_SEARCH_PATTERN_ESCAPE:
      return text("\\");
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_SCHEMA_TERM:
    case SQL_PROCEDURE_TERM:
    case SQL_SPECIAL_CHARACTERS:
    case SQL_KEYWORDS:
      return text("");
    case SQL_TABLE_TERM:
      return text("TABLE");
    case SQL_COLLATION_SEQ:
      return text("General");
    case SQL_XOPEN_CLI_YEAR:
      return text("1995");
    // For the limits here, zero means no limit or an unknown one, not that none are allowed.
    case SQL_MAX_DRIVER_CONNECTIONS:
    case SQL_MAX_CONCURRENT_ACTIVITIES:
    case SQL_MAX_SCHEMA_NAME_LEN:
    case SQL_MAX_CATALOG_NAME_LEN:
    case SQL_MAX_PROCEDURE_NAME_LEN:
    case SQL_ACTIVE_ENVIRONMENTS:
      return u16(0);
    case SQL_MAX_COLUMN_NAME_LEN:
    case SQL_MAX_TABLE_NAME_LEN:
    case SQL_MAX_IDENTIFIER_LEN:
    case SQL_MAX_CURSOR_NAME_LEN:
      return u16(64);
    case SQL_MAX_COLUMNS_IN_TABLE:
    case SQL_MAX_COLUMNS_IN_SELECT:
      return u16(255);
    case SQL_MAX_COLUMNS_IN_INDEX:
    case SQL_MAX_COLUMNS_IN_GROUP_BY:
    case SQL_MAX_COLUMNS_IN_ORDER_BY:
      return u16(10);
    case SQL_MAX_TABLES_IN_SELECT:
      return u16(16);
    case SQL_MAX_USER_NAME_LEN:
      return u16(20);
    // Transactions cover data statements only; under SQL_TC_DML an application must expect an
    // error from DDL inside one.
    case SQL_TXN_CAPABLE:
      return u16(SQL_TC_DML);
    // Ending a transaction closes open cursors but keeps prepared statements, so an application
    // may call SQLExecute again without another SQLPrepare.
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
      return u16(SQL_CB_CLOSE);
    case SQL_IDENTIFIER_CASE:
    case SQL_QUOTED_IDENTIFIER_CASE:
      return u16(SQL_IC_MIXED);
    case SQL_NULL_COLLATION:
      return u16(SQL_NC_LOW);
    // A NULL operand counts as an empty string: 'a' joined to NULL gives 'a', not NULL.
    case SQL_CONCAT_NULL_BEHAVIOR:
      return u16(SQL_CB_NON_NULL);
    case SQL_CORRELATION_NAME:
      return u16(SQL_CN_ANY);
    case SQL_NON_NULLABLE_COLUMNS:
      return u16(SQL_NNC_NON_NULL);
    case SQL_FILE_USAGE:
      return u16(SQL_FILE_NOT_SUPPORTED);
    case SQL_GROUP_BY:
      return u16(SQL_GB_GROUP_BY_CONTAINS_SELECT);
    case SQL_ODBC_API_CONFORMANCE:
      return u16(SQL_OAC_LEVEL1);
    case SQL_ODBC_SQL_CONFORMANCE:
      return u16(SQL_OSC_MINIMUM);
    case SQL_TXN_ISOLATION_OPTION:
    case SQL_DEFAULT_TXN_ISOLATION:
      return u32(SQL_TXN_READ_COMMITTED);
    // The mask lets SQLGetData read columns in any order, including bound ones and those before
    // the last bound column. SQL_GD_BLOCK is left out, so block cursors are not offered for it.
    case SQL_GETDATA_EXTENSIONS:
      return u32(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER | SQL_GD_BOUND);
    case SQL_SCROLL_OPTIONS:
      return u32(SQL_SO_FORWARD_ONLY);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
      return u32(SQL_CA1_NEXT);
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2:
      return u32(SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT);
    // Zero reads differently by type: an empty mask for capabilities such as scalar functions and
    // conversions, an unknown or absent limit for the sizes, and "unspecified" for cursor
    // sensitivity. Listing these types keeps the question a success; dropping one would send it to
    // the default branch and make GetInfo fail.
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
    case SQL_KEYSET_CURSOR_ATTRIBUTES2:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2:
    case SQL_CURSOR_SENSITIVITY:
    case SQL_CONVERT_FUNCTIONS:
    case SQL_NUMERIC_FUNCTIONS:
    case SQL_STRING_FUNCTIONS:
    case SQL_SYSTEM_FUNCTIONS:
    case SQL_TIMEDATE_FUNCTIONS:
    case SQL_TIMEDATE_ADD_INTERVALS:
    case SQL_TIMEDATE_DIFF_INTERVALS:
    case SQL_BATCH_SUPPORT:
    case SQL_BATCH_ROW_COUNT:
    case SQL_POS_OPERATIONS:
    case SQL_POSITIONED_STATEMENTS:
    case SQL_BOOKMARK_PERSISTENCE:
    case SQL_LOCK_TYPES:
    case SQL_STATIC_SENSITIVITY:
    case SQL_ALTER_TABLE:
    case SQL_DATETIME_LITERALS:
    case SQL_INFO_SCHEMA_VIEWS:
    case SQL_SCHEMA_USAGE:
    case SQL_CATALOG_USAGE:
    case SQL_SUBQUERIES:
    case SQL_UNION:
    case SQL_MAX_ASYNC_CONCURRENT_STATEMENTS:
    case SQL_ASYNC_MODE:
    case SQL_MAX_STATEMENT_LEN:
    case SQL_MAX_ROW_SIZE:
    case SQL_MAX_INDEX_SIZE:
    case SQL_DTC_TRANSITION_COST:
    case SQL_CONVERT_BIGINT:
    case SQL_CONVERT_BINARY:
    case SQL_CONVERT_BIT:
    case SQL_CONVERT_CHAR:
    case SQL_CONVERT_DATE:
    case SQL_CONVERT_DECIMAL:
    case SQL_CONVERT_DOUBLE:
    case SQL_CONVERT_FLOAT:
    case SQL_CONVERT_INTEGER:
    case SQL_CONVERT_LONGVARCHAR:
    case SQL_CONVERT_NUMERIC:
    case SQL_CONVERT_REAL:
    case SQL_CONVERT_SMALLINT:
    case SQL_CONVERT_TIME:
    case SQL_CONVERT_TIMESTAMP:
    case SQL_CONVERT_TINYINT:
    case SQL_CONVERT_VARBINARY:
    case SQL_CONVERT_VARCHAR:
    case SQL_CONVERT_LONGVARBINARY:
    case SQL_CONVERT_WCHAR:
    case SQL_CONVERT_WVARCHAR:
    case SQL_CONVERT_WLONGVARCHAR:
    case SQL_CONVERT_GUID:
      return u32(0);
    case SQL_MAX_CHAR_LITERAL_LEN:
    case SQL_MAX_BINARY_LITERAL_LEN:
      return u32(255);
    case SQL_OJ_CAPABILITIES:
      // Left and right joins are claimed, full and nested ones are not. The bits are 0x01, 0x02,
      // 0x10 and 0x40, giving 0x53.
      return u32(SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_NOT_ORDERED | SQL_OJ_ALL_COMPARISON_OPS);
    case SQL_SQL_CONFORMANCE:
      return u32(SQL_SC_SQL92_ENTRY);
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      return u32(SQL_OIC_CORE);
    case SQL_PARAM_ARRAY_ROW_COUNTS:
      return u32(SQL_PARC_NO_BATCH);
    case SQL_PARAM_ARRAY_SELECTS:
      return u32(SQL_PAS_NO_SELECT);
    case SQL_CREATE_TABLE:
      return u32(SQL_CT_CREATE_TABLE | SQL_CT_COLUMN_CONSTRAINT);
    case SQL_DROP_TABLE:
      return u32(SQL_DT_DROP_TABLE);
    case SQL_INDEX_KEYWORDS:
      return u32(SQL_IK_ASC | SQL_IK_DESC);
    case SQL_DDL_INDEX:
      return u32(SQL_DI_CREATE_INDEX | SQL_DI_DROP_INDEX);
    case SQL_INSERT_STATEMENT:
      return u32(SQL_IS_INSERT_LITERALS | SQL_IS_INSERT_SEARCHED);
    case SQL_AGGREGATE_FUNCTIONS:
      return u32(SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM |
                 SQL_AF_DISTINCT);
    case SQL_SQL92_PREDICATES:
      return u32(SQL_SP_COMPARISON | SQL_SP_ISNULL | SQL_SP_ISNOTNULL);
    case SQL_SQL92_RELATIONAL_JOIN_OPERATORS:
      return u32(SQL_SRJO_INNER_JOIN | SQL_SRJO_LEFT_OUTER_JOIN | SQL_SRJO_RIGHT_OUTER_JOIN);
    default:
      return std::nullopt;
  }
}

// Every function the driver exports, for SQLGetFunctions.
constexpr SQLUSMALLINT kFunctions[] = {
    SQL_API_SQLALLOCHANDLE,    SQL_API_SQLFREEHANDLE,     SQL_API_SQLSETENVATTR,
    SQL_API_SQLGETENVATTR,     SQL_API_SQLCONNECT,        SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLDISCONNECT,     SQL_API_SQLGETINFO,        SQL_API_SQLGETFUNCTIONS,
    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLGETCONNECTATTR, SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLGETSTMTATTR,    SQL_API_SQLEXECDIRECT,     SQL_API_SQLPREPARE,
    SQL_API_SQLEXECUTE,        SQL_API_SQLBINDPARAMETER,  SQL_API_SQLNUMPARAMS,
    SQL_API_SQLPARAMDATA,      SQL_API_SQLPUTDATA,        SQL_API_SQLNUMRESULTCOLS,
    SQL_API_SQLDESCRIBECOL,    SQL_API_SQLCOLATTRIBUTE,   SQL_API_SQLBINDCOL,
    SQL_API_SQLFETCH,          SQL_API_SQLFETCHSCROLL,    SQL_API_SQLGETDATA,
    SQL_API_SQLROWCOUNT,       SQL_API_SQLMORERESULTS,    SQL_API_SQLCLOSECURSOR,
    SQL_API_SQLFREESTMT,       SQL_API_SQLCANCEL,         SQL_API_SQLTABLES,
    SQL_API_SQLCOLUMNS,        SQL_API_SQLPRIMARYKEYS,    SQL_API_SQLSTATISTICS,
    SQL_API_SQLFOREIGNKEYS,    SQL_API_SQLGETTYPEINFO,    SQL_API_SQLENDTRAN,
    SQL_API_SQLGETDIAGREC,     SQL_API_SQLGETDIAGFIELD,
};

}  // namespace

SQLRETURN GetInfo(Connection& dbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT capacity,
                  SQLSMALLINT* length, bool wide) {
  const auto info = Lookup(dbc, type);
  // Fail has to leave by an exception, because the lines below dereference info without another
  // check.
  if (!info) {
    Fail("HY096", "Сведения вида " + std::to_string(type) + " не поддерживаются");
  }
  if (const auto* s = std::get_if<std::string>(&*info)) {
    // Text lengths count bytes in both forms here.
    const bool fits = wide ? OutTextShort(*s, static_cast<SQLWCHAR*>(value), capacity, length, true)
                           : OutTextShort(*s, static_cast<SQLCHAR*>(value), capacity, length);
    // A null value pointer is a request for the length alone, so text that was not copied then
    // counts as plain success. With a real buffer, the same result adds the 01004 warning.
    if (!fits && value != nullptr) {
      dbc.diag.Add("01004", "Данные усечены");
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  }
  // Capacity is not passed on for numbers: their size is fixed by the information type, and the
  // caller's buffer must hold it.
  if (const auto* v16 = std::get_if<SQLUSMALLINT>(&*info)) {
    return OutValue(*v16, value, length);
  }
  return OutValue(std::get<SQLUINTEGER>(*info), value, length);
}

// Answers in one of three shapes chosen by function: a bitmap, an array of flags or a single flag.
// No size comes with the pointer, so the caller must supply room for the whole shape it asks for.
SQLRETURN GetFunctions(SQLUSMALLINT function, SQLUSMALLINT* supported) {
  if (supported == nullptr) {
    return SQL_SUCCESS;
  }
  if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    // Clearing comes first because the loop only ORs bits in, and leftover bits would report
    // functions that are not exported.
    std::memset(supported, 0, sizeof(SQLUSMALLINT) * SQL_API_ODBC3_ALL_FUNCTIONS_SIZE);
    for (SQLUSMALLINT f : kFunctions) {
      // The high bits of the number pick the 16-bit word and the low four pick the bit. SQLGetInfo
      // is 45, so it sets bit 13 of word 2; SQLAllocHandle is 1001 and sets bit 9 of word 62.
      supported[f >> 4] = static_cast<SQLUSMALLINT>(supported[f >> 4] | (1u << (f & 0xF)));
    }
    return SQL_SUCCESS;
  }
  if (function == SQL_API_ALL_FUNCTIONS) {
    std::memset(supported, 0, sizeof(SQLUSMALLINT) * 100);
    for (SQLUSMALLINT f : kFunctions) {
      // The older form has 100 elements indexed by function number. Numbers from 100 up, such as
      // 1001 for SQLAllocHandle, would land past its end and are skipped; the bitmap or a single
      // query reports them.
      if (f < 100) {
        supported[f] = SQL_TRUE;
      }
    }
    return SQL_SUCCESS;
  }
  *supported = SQL_FALSE;
  // A number not in the table leaves SQL_FALSE in place and still returns success, since "not
  // supported" is a valid answer.
  for (SQLUSMALLINT f : kFunctions) {
    if (f == function) {
      *supported = SQL_TRUE;
    }
  }
  return SQL_SUCCESS;
}

}  // namespace tarnlow::odbc
