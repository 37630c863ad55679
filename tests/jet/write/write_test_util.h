// Helpers of the write tests: reading a table back through our reader and
// the two independent ones, as sorted lines of text that compare directly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/database_creator.h"
#include "jet/format/tdef_format.h"
#include "jet/jet_test_util.h"

namespace tarnlow::jet::testing {

// A value as the independent readers print it, for the tables the tests use
// (text, integers, doubles written as integers).
inline std::string CsvField(const Value& v) {
  std::int64_t n = 0;
  if (v.is_null()) {
    return "";
  }
  if (v.AsInt64(n)) {
    return std::to_string(n);
  }
  if (v.kind() == ValueKind::kText) {
    return "\"" + v.text() + "\"";
  }
  if (v.kind() == ValueKind::kDecimal) {
    return v.decimal().ToString();
  }
  if (v.kind() == ValueKind::kDouble) {
    return std::to_string(static_cast<std::int64_t>(v.double_value()));
  }
  if (v.kind() == ValueKind::kGuid) {
    return "\"" + v.guid().ToString() + "\"";
  }
  if (v.kind() == ValueKind::kCurrency) {
    // Four places, as mdb-export prints money.
    const std::int64_t units = v.currency().units;
    const std::uint64_t size =
        units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    std::string places = std::to_string(size % 10000);
    places.insert(0, 4 - places.size(), '0');
    return (units < 0 ? "-" : "") + std::to_string(size / 10000) + "." + places;
  }
  return "?";
}

inline std::string CsvLine(const std::vector<Value>& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    line += (i == 0 ? "" : ",") + CsvField(row[i]);
  }
  return line;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The rows of `table` of an open database through our reader, as CSV lines
// (sorted).
inline std::vector<std::string> TableRows(Database& db, const std::string& table) {
  std::vector<std::string> out;
  auto t = db.OpenTable(table);
  EXPECT_TRUE(t.ok());
  if (!t.ok()) {
    return out;
  }
  auto cursor = t->Scan();
  EXPECT_TRUE(cursor.ok());
  while (cursor.ok()) {
    auto more = cursor->Next();
    EXPECT_TRUE(more.ok()) << more.failure().description;
    if (!more.ok() || !*more) {
      break;
    }
    std::vector<Value> row;
    for (std::size_t i = 0; i < cursor->row().column_count(); ++i) {
      auto v = cursor->row().Get(i);
      EXPECT_TRUE(v.ok()) << v.failure().description;
      row.push_back(v.ok() ? *v : Value());
    }
    out.push_back(CsvLine(row));
  }
  return Sorted(out);
}

// The rows of `table` through our reader, as CSV lines (sorted).
inline std::vector<std::string> OurRows(const std::string& file, const std::string& table) {
  auto db = Database::Open(file);
  EXPECT_TRUE(db.ok()) << db.failure().description;
  if (!db.ok()) {
    return {};
  }
  return TableRows(**db, table);
}

// The rows through mdb-export (without its header line), sorted; nullopt when
// mdbtools is absent.
inline std::optional<std::vector<std::string>> MdbtoolsRows(const std::string& file,
                                                            const std::string& table) {
  if (!HaveProgram("mdb-export")) {
    return std::nullopt;
  }
  auto out = Run("mdb-export -H " + ShellQuote(file) + " " + ShellQuote(table));
  EXPECT_TRUE(out.has_value()) << "mdb-export failed on " << file;
  if (!out) {
    return std::vector<std::string>();
  }
  return Sorted(Lines(*out));
}

// The rows through npm's mdb-reader as CSV lines, sorted; nullopt when node or
// the package is absent (MDB_READER_DIR, else tests/readers where scripts/test
// installs it). With TARNLOW_REQUIRE_READERS set, as CI sets it, an absent
// reader is a failure rather than a skip.
inline std::optional<std::vector<std::string>> MdbReaderRows(const std::string& file,
                                                             const std::string& table) {
  static const std::string kInstalled = std::string(TARNLOW_SOURCE_DIR) + "/tests/readers";
  if (std::getenv("MDB_READER_DIR") == nullptr &&
      std::filesystem::exists(kInstalled + "/node_modules/mdb-reader")) {
    ::setenv("MDB_READER_DIR", kInstalled.c_str(), 0);
  }
  const char* dir = std::getenv("MDB_READER_DIR");
  if (dir == nullptr || !HaveProgram("node")) {
    if (std::getenv("TARNLOW_REQUIRE_READERS") != nullptr) {
      ADD_FAILURE() << "mdb-reader is required (TARNLOW_REQUIRE_READERS) but not installed: "
                       "run scripts/test, or npm install in tests/readers";
    }
    return std::nullopt;
  }
  auto out = Run("node " + ShellQuote(MDB_READER_SCRIPT) + " " + ShellQuote(file) + " " +
                 ShellQuote(table));
  EXPECT_TRUE(out.has_value()) << "mdb-reader failed on " << file;
  if (!out) {
    return std::vector<std::string>();
  }
  return Sorted(Lines(*out));
}

// "" when equal, else the first line that differs on each side (for messages
// that stay readable with hundreds of rows).
inline std::string FirstDifference(const std::vector<std::string>& ours,
                                   const std::vector<std::string>& theirs) {
  for (std::size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
    const std::string a = i < ours.size() ? ours[i] : "(нет строки)";
    const std::string b = i < theirs.size() ? theirs[i] : "(нет строки)";
    if (a != b) {
      return "line " + std::to_string(i) + " of " + std::to_string(ours.size()) + "/" +
             std::to_string(theirs.size()) + ":\n  expected " + a + "\n  read     " + b;
    }
  }
  return "";
}

// A column of a new table (`size`: Text characters or Binary bytes; 0 leaves
// the default).
inline ColumnSpec Col(std::string name, ColumnType type, std::uint16_t size = 0) {
  ColumnSpec c;
  c.name = std::move(name);
  c.type = type;
  if (size != 0) {
    c.size = size;
  }
  return c;
}

#ifdef MDBTOOL_PATH
// The lines of `mdbtool check` that name a violation.
inline std::vector<std::string> CheckViolations(const std::string& file) {
  int code = 0;
  const auto out = Run(std::string(MDBTOOL_PATH) + " check " + ShellQuote(file) + " 2>&1", &code);
  std::vector<std::string> violations;
  for (const std::string& line : Lines(out.value_or(""))) {
    if (line.rfind("НАРУШЕНИЕ", 0) == 0) {
      violations.push_back(line);
    }
  }
  EXPECT_TRUE(code == 0 || !violations.empty()) << out.value_or("");
  return violations;
}
#endif

inline std::string FileBytes(const std::string& file) {
  return ReadAll(file);
}

// Sets the stored counter of `table`, as a file that Access left stale holds it.
inline void PatchCounter(const std::string& file, const std::string& table, std::uint32_t counter) {
  PageNumber tdef = 0;
  {
    auto db = Database::Open(file);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    auto t = (*db)->OpenTable(table);
    ASSERT_TRUE(t.ok()) << t.failure().description;
    tdef = t->def().tdef_page;
  }
  std::string bytes = FileBytes(file);
  const std::size_t at = std::size_t{tdef} * kJet4PageSize + kTdefAutoNumberOffset;
  ASSERT_LT(at + 4, bytes.size());
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
  }
  WriteAll(file, bytes);
}

}  // namespace tarnlow::jet::testing
