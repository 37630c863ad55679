/*
 * Turns a connection text into a map of attributes and, from that map, the driver name and the
 * database path. SplitPairs cuts the text at the top level, ParseConnectionAttributes then unpacks
 * the value of Extended Properties by a simpler rule of its own, and ParseConnectionString checks
 * the driver before it looks for the path. Bad input comes back as a Failure, and the first one
 * found ends the parse. Nothing is kept between calls.
 */
#include "data/connection_string.h"

#include <vector>

#include "data/errors.h"

namespace tarnlow::data {
namespace {

// Maps ASCII letters alone and leaves other bytes as they are, so a UTF-8 name passes through
// unbroken whatever the locale.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

Failure Malformed(const std::string& what) {
  return Failure{kErrorCannotOpen, "Неверная строка подключения: " + what};
}

// Splits "a=b;c={x;y};d="p;q"" at the semicolons outside braces and quotes.
Result<std::vector<std::pair<std::string, std::string>>> SplitPairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t i = 0;
  while (i < text.size()) {
    // Empty segments are skipped here, so ";;a=1;" gives one pair.
    if (text[i] == ';' || text[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) {
      return Malformed("нет знака «=» после «" + std::string(text.substr(i)) + "»");
    }
    std::string key = Trim(text.substr(i, eq - i));
    std::size_t j = eq + 1;
    while (j < text.size() && text[j] == ' ') {
      ++j;
    }
    std::string value;
    if (j < text.size() && (text[j] == '"' || text[j] == '{' || text[j] == '\'')) {
      const char close = text[j] == '{' ? '}' : text[j];
      std::size_t end = j + 1;
      // For {a}}b} the first pass appends "a}" and moves j to the second brace of the pair; the
      // next search finds the last brace, and "b" is appended after the loop, giving a}b. Quotes
      // have no such doubling: the next matching quote ends the value.
      while (true) {
        end = text.find(close, end);
        if (end == std::string_view::npos) {
          return Malformed("не закрыто значение «" + key + "»");
        }
        // A doubled closing brace is one brace of the value.
        if (close == '}' && end + 1 < text.size() && text[end + 1] == '}') {
          value.append(text.substr(j + 1, end + 1 - (j + 1)));
          j = end + 1;
          end += 2;
          continue;
        }
        break;
      }
      value.append(text.substr(j + 1, end - j - 1));
      j = end + 1;
      while (j < text.size() && text[j] == ' ') {
        ++j;
      }
      // Without this test, text between the closing mark and the semicolon would be taken for the
      // start of the next key.
      if (j < text.size() && text[j] != ';') {
        return Malformed("лишний текст после значения «" + key + "»");
      }
    } else {
      // An unquoted value loses the blanks at both ends; a quoted or braced one keeps them.
      const std::size_t end = text.find(';', j);
      value =
          Trim(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
      j = end == std::string_view::npos ? text.size() : end;
    }
    pairs.emplace_back(std::move(key), std::move(value));
    i = j;
  }
  return pairs;
}

}  // namespace

Result<std::map<std::string, std::string>> ParseConnectionAttributes(std::string_view text) {
  auto pairs = SplitPairs(text);
  if (!pairs) {
    return pairs.failure();
  }
  std::map<std::string, std::string> attributes;
  // Unpacked after the loop has stored the top-level pairs, so its attributes win wherever
  // Extended Properties stands in the text.
  std::string extended;
  for (auto& [key, value] : *pairs) {
    const std::string name = Upper(key);
    if (name == "EXTENDED PROPERTIES") {
      extended = value;
    }
    attributes[name] = value;
  }
  // Inside Extended Properties every value runs to the next semicolon, as the
  // driver reads it: a path keeps its spaces and anything else it holds.
  std::size_t i = 0;
  while (i < extended.size()) {
    // npos is the largest size_t, so min turns "no more semicolons" into the end of the text.
    const std::size_t end = std::min(extended.find(';', i), extended.size());
    const std::string_view item = std::string_view(extended).substr(i, end - i);
    i = end + 1;
    if (Trim(item).empty()) {
      continue;
    }
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return Malformed("нет знака «=» в «" + std::string(item) + "»");
    }
    attributes[Upper(Trim(item.substr(0, eq)))] = std::string(item.substr(eq + 1));
  }
  return attributes;
}

Result<ConnectionSettings> ParseConnectionString(std::string_view text) {
  auto attributes = ParseConnectionAttributes(text);
  if (!attributes) {
    return attributes.failure();
  }
  ConnectionSettings settings;
  settings.attributes = std::move(attributes).value();
  if (const auto driver = settings.attributes.find("DRIVER"); driver != settings.attributes.end()) {
    settings.driver = driver->second;
  }
  // A missing driver and an empty one end in the same failure.
  if (settings.driver.empty()) {
    return Failure{kErrorDriver, "В строке подключения не указан драйвер"};
  }
  if (Upper(settings.driver) != Upper(kAccessDriver)) {
    return Failure{kErrorDriver, "Драйвер «" + settings.driver + "» не поддерживается"};
  }
  const auto dbq = settings.attributes.find("DBQ");
  if (dbq == settings.attributes.end() || dbq->second.empty()) {
    return Malformed("не указан файл базы данных (DBQ)");
  }
  settings.database_path = dbq->second;
  return settings;
}

}  // namespace tarnlow::data
