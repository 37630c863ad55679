// The engine's column types as ODBC names them, and the conversions between
// the engine's values and the C types that clients bind.
//
//   Jet type     SQL type                 type name    column size
//   Yes/No       SQL_BIT                  BIT          1
//   Byte         SQL_TINYINT (unsigned)   BYTE         3
//   Integer      SQL_SMALLINT             SMALLINT     5
//   Long         SQL_INTEGER              INTEGER      10 (COUNTER when auto-numbered)
//   Currency     SQL_DECIMAL(19,4)        CURRENCY     19
//   Single       SQL_REAL                 REAL         7
//   Double       SQL_DOUBLE               DOUBLE       15
//   Date/Time    SQL_TYPE_TIMESTAMP       DATETIME     19
//   Binary       SQL_VARBINARY            VARBINARY    its length in bytes
//   Text         SQL_WVARCHAR             VARCHAR      its length in characters
//   OLE          SQL_LONGVARBINARY        LONGBINARY   1073741823
//   Memo         SQL_WLONGVARCHAR         LONGCHAR     1073741823
//   GUID         SQL_GUID                 GUID         36
//   Decimal      SQL_NUMERIC(p,s)         NUMERIC      its precision
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "odbc/odbc_api.h"

namespace tarnlow::odbc {

// One column of a result, as SQLDescribeCol and SQLColAttribute tell it.
struct ResultColumn {
  std::string name;
  std::string table;        // the base table; empty for an expression
  std::string base_column;  // empty for an expression
  jet::ColumnType type = jet::ColumnType::kText;
  std::uint32_t size = 0;  // Text: characters; Binary: bytes; else unused
  bool nullable = true;
  bool auto_number = false;
  std::uint8_t precision = 0;  // Decimal only
  std::uint8_t scale = 0;      // Decimal only
};

struct SqlTypeInfo {
  SQLSMALLINT sql_type;        // the concise type (SQL_TYPE_TIMESTAMP, ...)
  const char* type_name;       // as CREATE TABLE names it
  SQLULEN column_size;         // characters, digits or bytes
  SQLSMALLINT decimal_digits;  // scale
  SQLLEN octet_length;         // bytes of the value in its default C type
  SQLLEN display_size;         // characters to show it
  bool is_unsigned;
  SQLSMALLINT radix;  // 10 for exact numbers, 2 for floating ones, 0 else
};

SqlTypeInfo TypeInfoOf(const ResultColumn& column);

// The C type a column converts to under SQL_C_DEFAULT.
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type);

// Per-column state of SQLGetData: the value's bytes in the requested C type,
// handed out in pieces. Reset when the cursor moves.
struct PieceState {
  bool started = false;
  SQLSMALLINT c_type = 0;
  std::string bytes;       // the whole converted value (text without its NUL)
  std::size_t offset = 0;  // bytes already handed out
};

struct ConvertOutcome {
  SQLRETURN code = SQL_SUCCESS;
  std::string sqlstate;  // for SQL_SUCCESS_WITH_INFO and SQL_ERROR
  std::string message;
};

// Writes `value` into the caller's buffer as `c_type` (SQL_C_DEFAULT already
// resolved): a fixed-size type whole, a text or binary value in pieces through
// `piece` (a null `piece` means one piece, as SQLFetch binds). NULL puts
// SQL_NULL_DATA into `*indicator` (22002 without one). Truncated text and
// binary give 01004, a lost fraction 01S07, a number out of range 22003, a
// value that does not convert 07006 or 22018. SQL_C_NUMERIC gives the value's
// own scale (4 for currency).
ConvertOutcome ValueToC(const jet::Value& value, SQLSMALLINT c_type, SQLPOINTER target,
                        SQLLEN buffer_length, SQLLEN* length, SQLLEN* indicator, PieceState* piece);

// A parameter's value from the caller's buffer: `c_type` at `data`, with
// `length` bytes for text and binary (SQL_NTS for a NUL-terminated text).
// nullopt (and `error` set) when the C type is not one the driver reads.
std::optional<jet::Value> ValueFromC(SQLSMALLINT c_type, SQLSMALLINT sql_type, const void* data,
                                     SQLLEN length, std::string& error);

// The value's text as SQL_C_CHAR gives it: numbers in C locale, dates as
// "YYYY-MM-DD HH:MM:SS", Yes/No as 1 or 0, binary as hexadecimal digits.
std::string ValueText(const jet::Value& value);

}  // namespace tarnlow::odbc
