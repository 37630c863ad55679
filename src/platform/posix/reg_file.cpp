/*
 * Turns the bytes of an exported registry file into a map of keys and values, and looks keys up in
 * it. Parse decodes the bytes to UTF-16, joins physical lines into logical ones, then walks those
 * in order, so that values go to the key named last and later lines override earlier ones. Stored
 * paths are folded and begin with the root's full name; FindKey passes its argument through the
 * same normalisation, and the two must stay in step. Parsing stops at the first line it rejects
 * and returns no partial result.
 */
#include "platform/posix/reg_file.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/codepage.h"

namespace tarnlow::platform::posix {
namespace {

// Open and parse failures share this number, so only the description tells them apart.
constexpr std::int32_t kRegFileInvalid = 1;

// Both spellings must stay in lower case, because they are compared with a folded path. Stored
// paths begin with full, whichever spelling the file used.
struct RootAlias {
  std::u16string_view full;
  std::u16string_view brief;
};
constexpr RootAlias kRoots[] = {
    {u"hkey_classes_root", u"hkcr"},   {u"hkey_current_user", u"hkcu"},
    {u"hkey_local_machine", u"hklm"},  {u"hkey_users", u"hku"},
    {u"hkey_current_config", u"hkcc"},
};

// The two Cyrillic ranges need different offsets: U+0416 becomes U+0436 by adding 0x20, but U+0401
// becomes U+0451 by adding 0x50. Other characters come back unchanged.
char16_t FoldChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') {
    return static_cast<char16_t>(c + 0x20);
  }
  if (c >= 0x0410 && c <= 0x042F) {  // А..Я
    return static_cast<char16_t>(c + 0x20);
  }
  if (c >= 0x0400 && c <= 0x040F) {  // Ѐ..Џ
    return static_cast<char16_t>(c + 0x50);
  }
  return c;
}

// "ROOT\a\b\" -> "hkey_local_machine\a\b", or empty for an unknown root.
std::u16string NormaliseKeyPath(std::u16string_view path) {
  std::u16string folded = FoldRegistryName(path);
  while (!folded.empty() && folded.back() == u'\\') {
    folded.pop_back();
  }
  const std::size_t slash = folded.find(u'\\');
  // Without a backslash slash is npos, and substr takes the whole path as the root. For
  // "HKLM\Software\" the root is "hklm" and the result "hkey_local_machine\software".
  const std::u16string_view root = std::u16string_view(folded).substr(0, slash);
  for (const RootAlias& alias : kRoots) {
    if (root == alias.full || root == alias.brief) {
      std::u16string out(alias.full);
      if (slash != std::u16string::npos) {
        out += std::u16string_view(folded).substr(slash);
      }
      return out;
    }
  }
  return {};
}

Failure Invalid(std::size_t line, const std::string& what) {
  return Failure{kRegFileInvalid,
                 "Ошибка в файле реестра, строка " + std::to_string(line) + ": " + what};
}

// Writes the low byte first whatever the host's byte order: U+0416 becomes 16 04.
std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

// The byte order marks are tested before the REGEDIT4 signature, and text with none of the three
// is taken as UTF-8.
std::u16string DecodeFileText(std::string_view bytes, int ansi_code_page) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    // Starts after the two-byte mark; an odd byte at the end has no partner and is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return text;
  }
  // The mark is cut off here, as otherwise it would become the first character and the header line
  // would not compare equal.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return Utf8ToUtf16(bytes.substr(3));
  }
  if (bytes.substr(0, 8) == "REGEDIT4") {
    return DecodeCodePage(ansi_code_page, bytes);
  }
  return Utf8ToUtf16(bytes);
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) {
    s.remove_prefix(1);
  }
  // Lines are split at '\n' alone, so the '\r' of a CRLF ending is removed here.
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// Reads a quoted string at s[pos] == '"'; leaves pos after the closing quote.
std::optional<std::u16string> ReadQuoted(std::u16string_view s, std::size_t& pos) {
  std::u16string out;
  ++pos;
  while (pos < s.size()) {
    const char16_t c = s[pos++];
    if (c == u'"') {
      return out;
    }
    if (c == u'\\' && pos < s.size()) {
      out += s[pos++];
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// Collects digits until a separator or the end completes a byte, so "0d,a" gives 0D 0A. Empty
// input gives no bytes and is valid, as are repeated separators; a third digit in a row or a
// foreign character fails.
std::optional<std::string> ReadHexBytes(std::u16string_view s) {
  std::string out;
  int digits = 0;
  unsigned value = 0;
  for (const char16_t c : s) {
    unsigned nibble = 0;
    if (c >= u'0' && c <= u'9') {
      nibble = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      nibble = c - u'a' + 10u;
    } else if (c >= u'A' && c <= u'F') {
      nibble = c - u'A' + 10u;
    } else if (c == u',' || c == u' ' || c == u'\t') {
      if (digits != 0) {
        out += static_cast<char>(value);
        digits = 0;
        value = 0;
      }
      continue;
    } else {
      return std::nullopt;
    }
    if (++digits > 2) {
      return std::nullopt;
    }
    value = value * 16 + nibble;
  }
  // The last byte has no separator after it, so it is added here.
  if (digits != 0) {
    out += static_cast<char>(value);
  }
  return out;
}

std::optional<std::uint32_t> ParseHex32(std::u16string_view s) {
  // Eight hex digits fill 32 bits exactly; the limit keeps the shift by multiplication below from
  // overflowing.
  if (s.empty() || s.size() > 8) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (const char16_t c : s) {
    std::uint32_t nibble = 0;
    if (c >= u'0' && c <= u'9') {
      nibble = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      nibble = c - u'a' + 10u;
    } else if (c >= u'A' && c <= u'F') {
      nibble = c - u'A' + 10u;
    } else {
      return std::nullopt;
    }
    v = v * 16 + nibble;
  }
  return v;
}

bool IsStringType(std::uint32_t type) {
  return type == 1 || type == 2 || type == 7;
}

}  // namespace

std::u16string FoldRegistryName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    c = FoldChar(c);
  }
  return out;
}

// Works in two passes: the first builds logical lines, the second interprets them. The code page
// is used for the text of a REGEDIT4 file and again for string data given there as hex.
Result<RegFile> RegFile::Parse(std::string_view bytes, int ansi_code_page) {
  const std::u16string text = DecodeFileText(bytes, ansi_code_page);

  // Physical lines, then logical lines joined at a trailing backslash.
  std::vector<std::pair<std::size_t, std::u16string>> lines;
  std::size_t start = 0;
  std::size_t number = 0;
  bool continuing = false;
  // With <= the text after the last '\n' is handled even when empty; start then becomes size + 1
  // and the loop ends. Empty input thus gives one empty line.
  while (start <= text.size()) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) {
      end = text.size();
    }
    ++number;
    std::u16string_view line = Trim(std::u16string_view(text).substr(start, end - start));
    // Only hex data may continue on the next line. Continuation lines do not contain "=hex"
    // themselves, hence the second condition.
    const bool continues = !line.empty() && line.back() == u'\\' &&
                           (line.find(u"=hex") != std::u16string_view::npos || continuing);
    if (continues) {
      line.remove_suffix(1);
    }
    if (continuing) {
      // continuing is set only after a line has been stored, so back() exists. The entry keeps the
      // number of its first physical line, which is the one that errors report.
      lines.back().second += line;
    } else {
      lines.emplace_back(number, std::u16string(line));
    }
    continuing = continues;
    start = end + 1;
  }

  RegFile file;
  bool unicode = false;
  bool header_seen = false;
  std::u16string current;  // normalised path of the current key; empty: none
  bool in_deleted_key = false;
  for (const auto& [line_number, line] : lines) {
    if (line.empty() || line.front() == u';') {
      continue;
    }
    // Blank lines and comments may come before the header, but the first other line must be one.
    if (!header_seen) {
      if (line == u"Windows Registry Editor Version 5.00") {
        unicode = true;
      } else if (line != u"REGEDIT4") {
        return Invalid(line_number, "нет заголовка файла реестра");
      }
      header_seen = true;
      continue;
    }
    if (line.front() == u'[') {
      if (line.back() != u']') {
        return Invalid(line_number, "незакрытое имя раздела");
      }
      std::u16string_view name = std::u16string_view(line).substr(1, line.size() - 2);
      // "[-ROOT\key]" deletes the key. The minus must go before normalising, or the root would not
      // be recognised.
      in_deleted_key = !name.empty() && name.front() == u'-';
      if (in_deleted_key) {
        name.remove_prefix(1);
      }
      current = NormaliseKeyPath(name);
      if (current.empty()) {
        return Invalid(line_number, "неизвестный корневой раздел");
      }
      if (in_deleted_key) {
        // The trailing backslash limits the match to real subkeys: deleting "a\b" takes "a\b\c"
        // with it but leaves "a\bc".
        const std::u16string prefix = current + u'\\';
        for (auto it = file.keys_.begin(); it != file.keys_.end();) {
          it = it->first == current || it->first.starts_with(prefix) ? file.keys_.erase(it)
                                                                     : std::next(it);
        }
        continue;
      }
      // A key implies its ancestors, as an import creates them.
      for (std::size_t slash = current.find(u'\\'); slash != std::u16string::npos;
           slash = current.find(u'\\', slash + 1)) {
        file.keys_.try_emplace(current.substr(0, slash));
      }
      file.keys_.try_emplace(current);
      continue;
    }
    if (current.empty()) {
      return Invalid(line_number, "значение вне раздела");
    }
    // Lines under a deleted key are skipped without checking their syntax, until the next key
    // line.
    if (in_deleted_key) {
      continue;
    }
    std::size_t pos = 0;
    std::u16string name;
    // "@" names the default value; name stays empty for it.
    if (line.front() == u'@') {
      pos = 1;
    } else if (line.front() == u'"') {
      auto quoted = ReadQuoted(line, pos);
      if (!quoted) {
        return Invalid(line_number, "незакрытое имя значения");
      }
      name = std::move(*quoted);
    } else {
      return Invalid(line_number, "непонятная строка");
    }
    std::u16string_view rest = Trim(std::u16string_view(line).substr(pos));
    if (rest.empty() || rest.front() != u'=') {
      return Invalid(line_number, "нет знака «=»");
    }
    rest = Trim(rest.substr(1));
    // The key line has already created this entry, so the lookup finds it and adds no key.
    auto& values = file.keys_[current].values;
    const std::u16string folded = FoldRegistryName(name);
    if (rest == u"-") {
      // Removes a value set earlier in the file; a name not present is no error.
      values.erase(folded);
      continue;
    }
    RegValue value;
    if (!rest.empty() && rest.front() == u'"') {
      std::size_t p = 0;
      auto data = ReadQuoted(rest, p);
      // rest is already trimmed, so a position short of its end means text after the closing
      // quote.
      if (!data || p != rest.size()) {
        return Invalid(line_number, "неверная строка данных");
      }
      value.type = 1;
      // The terminating null is stored with the string, as part of its data: "A" becomes 41 00 00
      // 00.
      value.data = Utf16Bytes(*data + u'\0');
    } else if (rest.starts_with(u"dword:")) {
      auto v = ParseHex32(rest.substr(6));
      if (!v) {
        return Invalid(line_number, "неверное значение dword");
      }
      value.type = 4;
      // Least significant byte first: dword:0000000a is stored as 0A 00 00 00.
      for (int k = 0; k < 4; ++k) {
        value.data += static_cast<char>((*v >> (8 * k)) & 0xFF);
      }
    } else if (rest.starts_with(u"hex")) {
      std::u16string_view spec = rest.substr(3);
      value.type = 3;
      if (!spec.empty() && spec.front() == u'(') {
        const std::size_t close = spec.find(u')');
        // The type in parentheses is hexadecimal, so hex(b) means type 11; plain hex keeps type 3.
        auto type = close == std::u16string_view::npos ? std::nullopt
                                                       : ParseHex32(spec.substr(1, close - 1));
        if (!type) {
          return Invalid(line_number, "неверный тип значения");
        }
        value.type = *type;
        spec.remove_prefix(close + 1);
      }
      if (spec.empty() || spec.front() != u':') {
        return Invalid(line_number, "нет двоеточия после hex");
      }
      auto data = ReadHexBytes(spec.substr(1));
      if (!data) {
        return Invalid(line_number, "неверные шестнадцатеричные данные");
      }
      value.data = std::move(*data);
      // A REGEDIT4 file writes string data in the ANSI code page; the registry
      // keeps it in UTF-16 either way.
      if (!unicode && IsStringType(value.type)) {
        value.data = Utf16Bytes(DecodeCodePage(ansi_code_page, value.data));
      }
    } else {
      return Invalid(line_number, "неизвестный вид данных");
    }
    // A repeated name, in whatever letter case, replaces the earlier value.
    values[folded] = std::move(value);
  }
  if (!header_seen) {
    return Invalid(1, "нет заголовка файла реестра");
  }
  return file;
}

Result<RegFile> RegFile::Load(const std::string& path, int ansi_code_page) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Failure{kRegFileInvalid, "Не удалось открыть файл реестра «" + path + "»"};
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parse knows only the line, so its failure is rebuilt with the path in front.
  auto parsed = Parse(bytes, ansi_code_page);
  if (!parsed) {
    return Failure{kRegFileInvalid, "«" + path + "»: " + parsed.failure().description};
  }
  return parsed;
}

// The pointer refers into keys_ and is valid only while this RegFile lives. An unknown root and an
// absent key both give nullptr.
const RegKeyData* RegFile::FindKey(std::u16string_view path) const {
  const std::u16string normalised = NormaliseKeyPath(path);
  if (normalised.empty()) {
    return nullptr;
  }
  const auto it = keys_.find(normalised);
  return it == keys_.end() ? nullptr : &it->second;
}

}  // namespace tarnlow::platform::posix
