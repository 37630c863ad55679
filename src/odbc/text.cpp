#include "odbc/text.h"

#include <cstring>

namespace tarnlow::odbc {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The next code point of `s` from `i`; a malformed sequence reads as U+FFFD.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) {
    return lead;
  }
  int extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07u;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string InText(const SQLCHAR* text, SQLINTEGER length) {
  if (text == nullptr) {
    return {};
  }
  const char* chars = reinterpret_cast<const char*>(text);
  if (length == SQL_NTS) {
    return std::string(chars);
  }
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
