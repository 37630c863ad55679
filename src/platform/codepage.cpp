/*
 * Converts text by way of UTF-16: UTF-8 is decoded to it or encoded from it, and single bytes
 * reach it through a 128-entry table for the upper half of a code page. Both supported pages agree
 * with ASCII below 0x80, so only the upper half is tabled. Going from UTF-8 to a code page takes
 * Utf8ToUtf16 and then EncodeCodePage; the way back takes DecodeCodePage and then Utf16ToUtf8.
 * U+FFFD marks what could not be decoded, in the tables as well as in the text.
 */
#include "platform/codepage.h"

#include <array>

namespace tarnlow::platform {
namespace {

constexpr char16_t kReplacementCharacter = 0xFFFD;

// Bytes 0x80..0xFF of Windows-1251; 0xFFFD where the code page defines none.
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// Bytes 0x80..0xFF of Windows-1252; 0xFFFD where the code page defines none.
constexpr std::array<char16_t, 128> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Ties a code page number to its table for the support check, the decoder and the encoder alike,
// so a new page needs its table and a case here. Null means unsupported.
const std::array<char16_t, 128>* HighHalf(int code_page) {
  switch (code_page) {
    case 1251:
      return &kCp1251High;
    case 1252:
      return &kCp1252High;
    default:
      return nullptr;
  }
}


}  // namespace

// Picks the length by the size of c and spreads its bits over six-bit continuation bytes: U+0416
// gives 0xC0 | 0x10 and 0x80 | 0x16, the bytes D0 96. Surrogates and values past U+10FFFF are not
// checked, so the caller must keep them out, as Utf16ToUtf8 does.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Takes the length from the lead byte and gathers six bits from each continuation byte: E2 82 AC
// goes from 0x2 to 0x82 to 0x20AC. On an ill-formed sequence it emits one U+FFFD and moves on by
// one byte, so a text ending in E2 82 yields two of them.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    int length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 are outside this range because they could only start overlong forms of ASCII, so
      // two-byte sequences need no check after the loop.
      length = 2;
      c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07u;
    } else {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    // Tested before the loop so that a sequence cut short by the end of the text is not read past
    // it.
    bool well_formed = i + static_cast<std::size_t>(length) <= utf8.size();
    for (int k = 1; well_formed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        well_formed = false;
      } else {
        c = (c << 6) | (next & 0x3Fu);
      }
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (well_formed && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                        (length == 4 && (c < 0x10000 || c > 0x10FFFF)))) {
      well_formed = false;
    }
    if (!well_formed) {
      out += kReplacementCharacter;
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper ten bits, 0x3D, make D83D and its lower ten, 0x200,
      // make DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementCharacter;
    }
    AppendUtf8(out, c);
  }
  return out;
}

bool IsSupportedCodePage(int code_page) {
  return HighHalf(code_page) != nullptr;
}

std::u16string DecodeCodePage(int code_page, std::string_view bytes) {
  const auto* high = HighHalf(code_page);
  std::u16string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // With no table, a byte from 0x80 up becomes the code point of the same value instead of
    // failing.
    out += b < 0x80 || high == nullptr ? static_cast<char16_t>(b) : (*high)[b - 0x80u];
  }
  return out;
}

std::optional<std::string> EncodeCodePage(int code_page, std::u16string_view text,
                                          std::optional<char> replacement) {
  const auto* high = HighHalf(code_page);
  if (high == nullptr) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    bool found = false;
    // The index of the match gives the byte: U+0416 stands at 70 in the 1251 table, so it becomes
    // 0x80 + 70 = 0xC6.
    for (std::size_t k = 0; k < high->size(); ++k) {
      // The second test keeps U+FFFD from matching an undefined entry, such as byte 0x98 of
      // Windows-1251, and being written as that byte.
      if ((*high)[k] == c && c != kReplacementCharacter) {
        out += static_cast<char>(0x80 + k);
        found = true;
        break;
      }
    }
    if (!found) {
      if (!replacement) {
        return std::nullopt;
      }
      out += *replacement;
    }
  }
  return out;
}

}  // namespace tarnlow::platform
