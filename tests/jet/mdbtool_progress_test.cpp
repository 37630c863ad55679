// mdbtool's progress line for its long commands (make-host, make-update,
// import): rows and rate redrawn on one line of standard error when that is a
// terminal (here a pseudo-terminal, as CI has no terminal of its own), cleared
// and replaced by a final line at the end; nothing at all when standard error
// is a file; never anything on standard output. The files made are the same
// either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "mdbtool/progress.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tarnlow {
namespace {

using testing::SplitProcessResult;

// Most tests here run mdbtool as a separate process, with standard error on a pseudo-terminal or
// in a file, and check its exit code, its output and the database it made. ExpectProgress parses
// the terminal text and returns the final row count, which the tests compare with the count they
// expect or with what the tool itself reports through Rows. The last tests drive
// mdbtool::RowProgress directly, with Shown capturing its text in a temporary file.
constexpr bool kTerminal = true;
constexpr bool kFile = false;

SplitProcessResult Mdbtool(const std::vector<std::string>& args, bool err_on_terminal) {
  return testing::RunProcessSplit(MDBTOOL_PATH, args, err_on_terminal);
}

// Used right after the terminal run and before its other checks, which would otherwise fail on the
// code -2. GTEST_SKIP returns from the enclosing function, hence a macro.
#define SKIP_WITHOUT_PSEUDO_TERMINAL(result)                            \
  do {                                                                  \
    if ((result).exit_code == -2) {                                     \
      GTEST_SKIP() << "no pseudo-terminal could be opened (/dev/ptmx)"; \
    }                                                                   \
  } while (false)

// Drops the spaces between groups of digits: "1 234 567" gives 1234567.
std::uint64_t Digits(const std::string& grouped) {
  std::string digits;
  for (const char c : grouped) {
    if (c != ' ') {
      digits += c;
    }
  }
  return std::stoull(digits);
}

// Characters on the screen of UTF-8 text.
std::size_t Width(const std::string& text) {
  std::size_t width = 0;
  for (const char c : text) {
    // Bytes of the form 10xxxxxx continue a character and add nothing, so a Cyrillic letter of two
    // bytes counts once.
    width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return width;
}

// Checks what a command printed on a terminal: "\r"-redrawn lines
// "Записано строк: N (R строк/с)" with N growing, then the line cleared
// ("\r", spaces, "\r") and the final "Записано строк: N за S с (R строк/с)\n".
// Returns the final line's N.
std::uint64_t ExpectProgress(const std::string& err) {
  // The spaces allowed at the end let a shorter redraw cover what a longer one left behind.
  static const std::regex kRunning("Записано строк: ([0-9 ]+) \\([0-9 ]+ строк/с\\) *");
  static const std::regex kFinal(
      "Записано строк: ([0-9 ]+) за [0-9]+,[0-9]+ с \\([0-9 ]+ строк/с\\)\n");
  EXPECT_EQ(err.rfind("\rЗаписано строк: ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line in the end, and only one: " << err;
  std::vector<std::string> parts;  // between the carriage returns
  // Starts past the leading "\r" checked above. "\rA\rB\r  \rF\n" splits into "A", "B", "  " and
  // "F\n".
  std::size_t start = 1;
  for (std::size_t cr = err.find('\r', start); cr != std::string::npos;
       start = cr + 1, cr = err.find('\r', start)) {
    parts.push_back(err.substr(start, cr - start));
  }
  parts.push_back(err.substr(start));
  EXPECT_GE(parts.size(), 3u) << err;
  // EXPECT_GE does not stop the function, and the code below needs a running line, the clearing
  // spaces and the final line.
  if (parts.size() < 3) {
    return 0;
  }
  std::uint64_t before = 0;
  std::size_t widest = 0;
  // Leaves out the last two parts, the spaces and the final line. Adding to `i` avoids an unsigned
  // subtraction.
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(parts[i], m, kRunning)) << "«" << parts[i] << "»";
    if (!m.empty()) {
      // A redraw may repeat the count; only a drop fails.
      EXPECT_GE(Digits(m[1].str()), before);
      before = Digits(m[1].str());
    }
    // Measured with any padding, since the clearing has to cover that too.
    widest = std::max(widest, Width(parts[i]));
  }
  const std::string& clear = parts[parts.size() - 2];
  EXPECT_EQ(clear, std::string(widest, ' ')) << "the spaces cover the line, no more";
  std::smatch m;
  if (!std::regex_match(parts.back(), m, kFinal)) {
    // The fatal ASSERT_ macros compile only in functions returning void, so the failure is
    // recorded and the function returns by itself.
    ADD_FAILURE() << "final line «" << parts.back() << "»";
    return 0;
  }
  EXPECT_GE(Digits(m[1].str()), before);
  return Digits(m[1].str());
}

// Takes each line that `tables` prints as a table name, runs `count` on it and adds up the
// results. The total comes from the finished file, independently of the progress line.
std::uint64_t Rows(const std::string& file) {
  std::uint64_t total = 0;
  const SplitProcessResult tables = Mdbtool({"tables", file}, kFile);
  std::size_t start = 0;
  for (std::size_t end = tables.out.find('\n'); end != std::string::npos;
       start = end + 1, end = tables.out.find('\n', start)) {
    total +=
        std::stoull(Mdbtool({"count", file, tables.out.substr(start, end - start)}, kFile).out);
  }
  return total;
}

void ExpectCheckPasses(const std::string& file) {
  const SplitProcessResult check = Mdbtool({"check", file}, kFile);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// `head` is taken by value, so the caller's list is not changed.
std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(MdbtoolProgress, MakeHostShowsItsRowsOnATerminalAndNothingInAFile) {
  testing::TempDir dir;
  // Both runs share these options, the seed included, so that their files can be compared byte for
  // byte below.
  const std::vector<std::string> options = {"--docs",          "40", "--seed", "101",
                                            "--words-per-doc", "5"};
  const SplitProcessResult shown =
      Mdbtool(With({"make-host", dir / "shown.mdb"}, options), kTerminal);
  SKIP_WITHOUT_PSEUDO_TERMINAL(shown);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(ExpectProgress(shown.err), Rows(dir / "shown.mdb"));

  const SplitProcessResult quiet = Mdbtool(With({"make-host", dir / "quiet.mdb"}, options), kFile);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");

  // Where standard error goes must not change a single byte of the database.
  EXPECT_EQ(testing::ReadFile(dir / "shown.mdb"), testing::ReadFile(dir / "quiet.mdb"));
  ExpectCheckPasses(dir / "shown.mdb");
  ExpectCheckPasses(dir / "quiet.mdb");
}

// The same comparison for make-update: one set of options, two runs, equal files, and a final
// count equal to the rows stored.
TEST(MdbtoolProgress, MakeUpdateShowsItsRowsOnATerminalAndNothingInAFile) {
  testing::TempDir dir;
  const std::vector<std::string> options = {
      "--host-seed", "101", "--docs", "40", "--new", "6", "--changed", "9", "--words-per-doc", "5"};
  const SplitProcessResult shown =
      Mdbtool(With({"make-update", dir / "shown.mdb"}, options), kTerminal);
  SKIP_WITHOUT_PSEUDO_TERMINAL(shown);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(ExpectProgress(shown.err), Rows(dir / "shown.mdb"));

  const SplitProcessResult quiet =
      Mdbtool(With({"make-update", dir / "quiet.mdb"}, options), kFile);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(testing::ReadFile(dir / "shown.mdb"), testing::ReadFile(dir / "quiet.mdb"));
}

class ImportProgress : public ::testing::Test {
 protected:
  // ExpectProgress wants at least one running line, so the import must be long enough to reach the
  // first reading of the clock, after RowProgress::kRowsPerCheck rows.
  static constexpr int kRows = 300;

  void SetUp() override {
    testing::WriteFile(dir_ / "schema.txt",
                       "table tblItems\n"
                       "  column ItemID long autonumber required\n"
                       "  column Name text(50)\n"
                       "  column Price decimal(18,4)\n"
                       "  index PrimaryKey (ItemID) primary\n");
    // ItemID is left out of the header because the column is an autonumber. The first data line is
    // "Позиция 1,1.25".
    std::string csv = "Name,Price\n";
    for (int i = 1; i <= kRows; ++i) {
      csv += "Позиция " + std::to_string(i) + "," + std::to_string(i) + ".25\n";
    }
    testing::WriteFile(dir_ / "items.csv", csv);
  }
  // Creates an empty database from the schema. The path is returned even if that fails, with the
  // failure already recorded.
  std::string Created(const std::string& name) {
    std::string file = dir_ / name;
    const SplitProcessResult made = Mdbtool({"create", file, dir_ / "schema.txt"}, kFile);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return file;
  }

  testing::TempDir dir_;
};

TEST_F(ImportProgress, ShowsItsRowsOnATerminalAndNothingInAFileAndTheCountStaysOnStdout) {
  const std::string shown_file = Created("shown.mdb");
  const std::string quiet_file = Created("quiet.mdb");
  const SplitProcessResult shown =
      Mdbtool({"import", shown_file, "tblItems", dir_ / "items.csv"}, kTerminal);
  SKIP_WITHOUT_PSEUDO_TERMINAL(shown);
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // Unlike the make commands, import prints its row count on standard output, in both runs.
  EXPECT_EQ(shown.out, std::to_string(kRows) + "\n");
  EXPECT_EQ(ExpectProgress(shown.err), static_cast<std::uint64_t>(kRows));

  const SplitProcessResult quiet =
      Mdbtool({"import", quiet_file, "tblItems", dir_ / "items.csv"}, kFile);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, std::to_string(kRows) + "\n");
  EXPECT_EQ(quiet.err, "");

  const std::string rows = Mdbtool({"export", shown_file, "tblItems"}, kFile).out;
  // The header line makes it 301 newlines for 300 rows; no value written by SetUp contains a
  // newline.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), kRows + 1);
  EXPECT_EQ(rows, Mdbtool({"export", quiet_file, "tblItems"}, kFile).out);
  ExpectCheckPasses(shown_file);
  ExpectCheckPasses(quiet_file);
}

TEST_F(ImportProgress, AFailureClearsTheLineAndIsPrintedOnItsOwn) {
  std::string csv = "Name,Price\n";
  for (int i = 1; i <= 200; ++i) {
    csv += "Позиция " + std::to_string(i) + "," + (i == 150 ? std::string("много") : "1.5") + "\n";
  }
  testing::WriteFile(dir_ / "bad.csv", csv);
  const std::string file = Created("bad.mdb");
  const SplitProcessResult failed =
      Mdbtool({"import", file, "tblItems", dir_ / "bad.csv"}, kTerminal);
  SKIP_WITHOUT_PSEUDO_TERMINAL(failed);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  // "\rЗаписано строк: 64 (...)" ... then "\r" spaces "\r" and the failure.
  const std::size_t failure = failed.err.find("\rmdbtool: ");
  ASSERT_NE(failure, std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("строка 151"), std::string::npos) << failed.err;
  // Works backwards from the failure: `clear` is the "\r" before the spaces, and `line` the one
  // before the last drawn line. In "\rLINE\r    \rmdbtool: " the four spaces must match the width
  // of LINE.
  const std::size_t clear = failed.err.rfind('\r', failure - 1);
  ASSERT_NE(clear, std::string::npos);
  const std::string spaces = failed.err.substr(clear + 1, failure - clear - 1);
  const std::size_t line = failed.err.rfind('\r', clear - 1);
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(spaces, std::string(Width(failed.err.substr(line + 1, clear - line - 1)), ' '))
      << failed.err;
  EXPECT_EQ(failed.err.rfind("\rЗаписано строк: ", 0), 0u) << failed.err;
  // " за " appears in the final line but not in the running one.
  EXPECT_EQ(failed.err.find(" за "), std::string::npos) << "no final line: " << failed.err;
}

// The line itself, written to a file as it would be to a terminal.
std::string Shown(std::uint64_t rows, bool finish) {
  std::FILE* file = std::tmpfile();
  {
    // The inner scope destroys the object before the file is read, so what its destructor writes
    // is captured too.
    mdbtool::RowProgress progress(file);
    for (std::uint64_t i = 0; i < rows; ++i) {
      progress.Row();
    }
    EXPECT_EQ(progress.rows(), rows);
    if (finish) {
      progress.Finish();
    }
  }
  std::string text;
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // a stream and reading from it.
  std::rewind(file);
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

TEST(RowProgress, GroupsTheDigitsAndDrawsFirstAtTheFirstReadingOfTheClock) {
  // The text must open with a count of exactly kRowsPerCheck, so the first line is drawn at the
  // first check without waiting for time to pass.
  const std::string text = Shown(1234567, true);
  EXPECT_EQ(
      text.rfind("\rЗаписано строк: " + std::to_string(mdbtool::RowProgress::kRowsPerCheck) + " (",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("\rЗаписано строк: 1 234 567 за "), std::string::npos) << text;
  EXPECT_EQ(ExpectProgress(text), 1234567u);
}

TEST(RowProgress, WithoutFinishTheLineIsOnlyCleared) {
  // 100 rows must be enough for one line to be drawn, or there would be nothing to clear.
  const std::string text = Shown(100, false);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  const std::size_t last = text.rfind('\r');
  // The text ends with a "\r" after the spaces, which leaves the cursor at the start of an empty
  // line.
  EXPECT_EQ(last, text.size() - 1) << text;
  const std::size_t before = text.rfind('\r', last - 1);
  ASSERT_NE(before, std::string::npos);
  const std::string spaces = text.substr(before + 1, last - before - 1);
  // The last drawn line lies between this "\r" and `before`; the spaces must be exactly as wide.
  const std::size_t line = text.rfind('\r', before - 1);
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(spaces, std::string(Width(text.substr(line + 1, before - line - 1)), ' ')) << text;
}

// With a null stream the rows are still counted, and Finish does not reset the count.
TEST(RowProgress, ShowsNothingWithoutAStream) {
  mdbtool::RowProgress progress(nullptr);
  for (int i = 0; i < 1000; ++i) {
    progress.Row();
  }
  progress.Finish();
  EXPECT_EQ(progress.rows(), 1000u);
}

}  // namespace
}  // namespace tarnlow
