// Text at the driver's edge: UTF-8 inside (as in the data layer), UTF-8 in
// the ANSI entry points, UTF-16 (SQLWCHAR) in the wide ones; and the ODBC
// rules for handing a text out into a caller's buffer (NUL-terminated, cut to
// the buffer, the whole length reported, truncation told to the caller).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "odbc/odbc_api.h"
#include "platform/codepage.h"

namespace tarnlow::odbc {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// An input text: `length` characters (bytes for the ANSI form, SQLWCHARs for
// the wide one), or SQL_NTS for a NUL-terminated one. A null pointer is empty.
std::string InText(const SQLCHAR* text, SQLINTEGER length);
std::string InText(const SQLWCHAR* text, SQLINTEGER length);

// Copies `utf8` into `out` (capacity `capacity` in bytes for the ANSI form),
// NUL-terminated and cut on a character boundary when it does not fit;
// `*length` (when given) receives the whole length. Returns false when cut.
bool OutText(std::string_view utf8, SQLCHAR* out, SQLLEN capacity, SQLLEN* length);
// The wide form. `capacity` and `*length` count bytes when `in_bytes`,
// SQLWCHARs otherwise (the API is not consistent about it).
bool OutText(std::string_view utf8, SQLWCHAR* out, SQLLEN capacity, SQLLEN* length, bool in_bytes);

// OutText for a SQLSMALLINT length, as most entry points report it.
template <typename Char>
bool OutTextShort(std::string_view utf8, Char* out, SQLLEN capacity, SQLSMALLINT* length,
                  bool in_bytes = false) {
  SQLLEN whole = 0;
  bool fits;
  if constexpr (sizeof(Char) == 1) {
    fits = OutText(utf8, out, capacity, &whole);
  } else {
    fits = OutText(utf8, out, capacity, &whole, in_bytes);
  }
  if (length != nullptr) {
    *length = static_cast<SQLSMALLINT>(whole > 32767 ? 32767 : whole);
  }
  return fits;
}

// A fixed-size value (a number, a pointer) into the caller's buffer, and its
// size into `*length` when asked for.
template <typename T, typename Length>
SQLRETURN OutValue(T value, SQLPOINTER out, Length* length) {
  if (out != nullptr) {
    std::memcpy(out, &value, sizeof value);
  }
  if (length != nullptr) {
    *length = static_cast<Length>(sizeof value);
  }
  return SQL_SUCCESS;
}

}  // namespace tarnlow::odbc
