/*
 * Moves text between the application's buffers and the driver's UTF-8 strings, in an 8-bit and a
 * 16-bit form for each direction. Incoming text is measured by its length or terminator and
 * copied. Outgoing text reports its full length first, then writes what fits with a terminator,
 * and the result tells whether the whole text fitted.
 */
#include "odbc/text.h"

#include <cstring>

namespace tarnlow::odbc {

std::string InText(const SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) {
    return {};
  }
  const char* chars = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) {
    return std::string(chars);
  }
  // Another negative length gives an empty string; cast to size_t it would become a huge count.
  return std::string(chars, length < 0 ? 0 : static_cast<std::size_t>(length));
}

std::string InText(const SQLWCHAR* text, SQLINTEGER length) {
  if (text == nullptr) {
    return {};
  }
  std::size_t n = 0;
  if (length == SQL_NTS) {
    while (text[n] != 0) {
      ++n;
    }
  } else if (length > 0) {
    n = static_cast<std::size_t>(length);
  }
  std::u16string units(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) {
    units[i] = static_cast<char16_t>(text[i]);
  }
  return Utf16ToUtf8(units);
}

bool OutText(std::string_view utf8, SQLCHAR* out, SQLLEN capacity, SQLLEN* length) {
  if (length != nullptr) {
    *length = static_cast<SQLLEN>(utf8.size());
  }
  if (out == nullptr || capacity <= 0) {
    return utf8.empty() && out != nullptr;
  }
  std::size_t n = utf8.size();
  // The terminator needs a place too: five bytes fit a capacity of 6, but not of 5.
  const bool fits = n < static_cast<std::size_t>(capacity);
  if (!fits) {
    n = static_cast<std::size_t>(capacity) - 1;
    // Never half a character: step back over continuation bytes.
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) {
      --n;
    }
  }
  std::memcpy(out, utf8.data(), n);
  out[n] = 0;
  return fits;
}

bool OutText(std::string_view utf8, SQLWCHAR* out, SQLLEN capacity, SQLLEN* length, bool in_bytes) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  const SQLLEN unit = in_bytes ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 1;
  if (length != nullptr) {
    *length = static_cast<SQLLEN>(wide.size()) * unit;
  }
  // An odd byte count rounds down: 7 bytes hold 3 units, the terminator included.
  const SQLLEN room = capacity / unit;  // in SQLWCHARs
  if (out == nullptr || room <= 0) {
    return wide.empty() && out != nullptr;
  }
  std::size_t n = wide.size();
  const bool fits = n < static_cast<std::size_t>(room);
  if (!fits) {
    n = static_cast<std::size_t>(room) - 1;
    if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) {
      --n;  // never half a surrogate pair
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<SQLWCHAR>(wide[i]);
  }
  out[n] = 0;
  return fits;
}

}  // namespace tarnlow::odbc
