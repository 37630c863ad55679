// The mdbtool program itself: its command line, the password's sources, and
// failures on stderr with a non-zero exit status.
#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>

#include "jet/database.h"
#include "jet/version.h"
#include "jet_test_util.h"

namespace tarnlow::jet {
namespace {

using testing::Run;
using testing::ShellQuote;

// Runs the tool through the shell and returns stdout and stderr as one string, so a test can look
// for a message without knowing its stream. env goes in front unquoted: it may be a VAR=value
// assignment or a whole "env -u VAR" prefix.
std::string Tool(const std::string& args, int* code, const std::string& env = "") {
  return Run(env + " " + ShellQuote(MDBTOOL_PATH) + " " + args + " 2>&1", code).value_or("");
}

TEST(MdbtoolTest, ExportHeaderAndNoHeader) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  const std::string file = ShellQuote(temp.Copy("access/testV2003.mdb").string());
  int code = -1;
  const std::string with = Tool("export " + file + " Table1", &code);
  EXPECT_EQ(code, 0);
  // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
  EXPECT_EQ(with.rfind("A,B,C,D,E,F,G,H,I\n", 0), 0u) << with;
  const std::string without = Tool("export " + file + " Table1 --no-header", &code);
  EXPECT_EQ(code, 0);
  // The option may drop the header line and nothing else: the rows must be byte for byte the same
  // in both runs.
  EXPECT_EQ(with, "A,B,C,D,E,F,G,H,I\n" + without);
  // The row count is checked against the exported lines, which works because each row of this
  // table takes one line.
  EXPECT_EQ(Tool("count " + file + " Table1", &code),
            std::to_string(testing::Lines(without).size()) + "\n");
}

// Dates before 1899-12-30 (stored as negative days, the time counting
// forward) come out of export with their real time of day.
TEST(MdbtoolTest, ExportPrintsDatesBeforeTheEpoch) {
  testing::TempDir temp;
  // An ASSERT in a lambda returns from the lambda only, so a failed fopen is recorded but the test
  // body runs on to the next step.
  const auto write = [&](const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen((temp.path() / name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  write("schema.txt", "table T\ncolumn ID long required\ncolumn D datetime\n");
  // The second row shows the trap. It is stored as -1.75: day -1, then 0.75 of a day forward,
  // which is 18:00 on December 29. Plain addition to 1899-12-30 would give December 28, 06:00. The
  // 2020 row is the ordinary positive case.
  write("rows.csv",
        "ID,D\n1,1800-01-01 06:00:00\n2,1899-12-29 18:00:00\n3,1000-06-15 00:00:01\n"
        "4,2020-05-05 12:34:56\n");
  const std::string db = ShellQuote((temp.path() / "dates.mdb").string());
  int code = -1;
  Tool("create " + db + " " + ShellQuote((temp.path() / "schema.txt").string()), &code);
  // Import needs the file that create made, so a failure here ends the test instead of showing up
  // as a confusing export mismatch.
  ASSERT_EQ(code, 0);
  Tool("import " + db + " T " + ShellQuote((temp.path() / "rows.csv").string()), &code);
  ASSERT_EQ(code, 0);
  // The export writes two-digit years, so 1800 and 1000 both appear as 00. The comparison
  // therefore fixes the day, month and time of day, not the century.
  EXPECT_EQ(Tool("export " + db + " T", &code),
            "ID,D\n1,\"01/01/00 06:00:00\"\n2,\"12/29/99 18:00:00\"\n"
            "3,\"06/15/00 00:00:01\"\n4,\"05/05/20 12:34:56\"\n");
  EXPECT_EQ(code, 0);
}

TEST(MdbtoolTest, PasswordFromEnvironmentOrFileNeverEchoed) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  const std::string file = ShellQuote(temp.Copy("access/password-V2003.mdb").string());
  int code = -1;
  // An assignment in front of a command sets the variable for that one process, so it does not
  // reach the later runs.
  EXPECT_EQ(Tool("tables " + file, &code, "TARNLOW_DATABASE_PASSWORD=password"), "Table1\n");
  EXPECT_EQ(code, 0);
  const auto password_file = temp.path() / "pw.txt";
  // The file ends with a line break, which must not count as part of the password.
  testing::WriteAll(password_file, "password\n");
  // The variable may be set in the environment of the test run itself; env -u removes it, so the
  // file is the only source of the password.
  EXPECT_EQ(Tool("tables " + file + " --password-file " + ShellQuote(password_file.string()), &code,
                 "env -u TARNLOW_DATABASE_PASSWORD"),
            "Table1\n");
  EXPECT_EQ(code, 0);
  // The wrong password is a word that no message would hold by chance, so finding it in the output
  // can only mean it was echoed. Both streams are searched, as Tool joins them.
  const std::string wrong = Tool("tables " + file, &code, "TARNLOW_DATABASE_PASSWORD=secret123");
  EXPECT_EQ(code, 1);
  EXPECT_NE(wrong.find("Неверный пароль"), std::string::npos) << wrong;
  EXPECT_EQ(wrong.find("secret123"), std::string::npos) << wrong;
}

TEST(MdbtoolTest, FailuresGoToStderrWithNonZeroExit) {
  testing::TempDir temp;
  int code = -1;
  const std::string missing = (temp.path() / "missing.mdb").string();
  std::string out = Tool("tables " + ShellQuote(missing), &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("missing.mdb"), std::string::npos) << out;
  const auto junk = temp.path() / "junk.mdb";
  // Two pages of 4096 bytes: the file is long enough to have a first page, so it is the content
  // that gets it refused.
  testing::WriteAll(junk, std::string(8192, 'x'));
  out = Tool("tables " + ShellQuote(junk.string()), &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("не является базой данных"), std::string::npos) << out;
  // From here on the command line itself is wrong, which gives 2; the failures above had a correct
  // command line and a bad file, which gives 1.
  Tool("", &code);
  EXPECT_EQ(code, 2);
  Tool("frobnicate x", &code);
  EXPECT_EQ(code, 2);
  Tool("export onlyfile", &code);
  EXPECT_EQ(code, 2);
}

// What a command line prints where, and with which exit status: help and the
// version on standard output with 0, a wrong command line with its usage on
// standard error and 2.
TEST(MdbtoolTest, HelpVersionAndWrongUsage) {
  testing::TempDir temp;
  const auto err_file = temp.path() / "err.txt";
  struct Case {
    std::string args;
    int code;
    std::string out;  // standard output starts with this ("" : prints nothing)
    std::string err;  // standard error holds this ("" : prints nothing)
  };
  const std::string usage = "Использование: mdbtool КОМАНДА ФАЙЛ";
  // Help wins over other mistakes: "export some.mdb -h" lacks its table and still exits with 0.
  // The make-host case is complete but for its last option, so only that option can be the reason
  // for the refusal.
  const Case cases[] = {
      {"--help", 0, usage, ""},
      {"-h", 0, usage, ""},
      {"help", 0, usage, ""},
      {"--version", 0, std::string("mdbtool ") + TARNLOW_VERSION + "\n", ""},
      {"export --help", 0, "Использование: mdbtool export FILE TABLE [--no-header]\n", ""},
      {"help export", 0, "Использование: mdbtool export FILE TABLE [--no-header]\n", ""},
      {"export some.mdb -h", 0, "Использование: mdbtool export FILE", ""},
      {"", 2, "", usage},
      {"frobnicate x", 2, "", "неизвестная команда «frobnicate»\n" + usage},
      {"--frobnicate", 2, "", usage},
      {"export onlyfile", 2, "", "Использование: mdbtool export FILE TABLE"},
      {"tables a.mdb b.mdb", 2, "", "Использование: mdbtool tables FILE\n"},
      {"tables a.mdb --bogus", 2, "",
       "неизвестный параметр --bogus\nИспользование: mdbtool tables"},
      {"tables a.mdb --password-file", 2, "", "Использование: mdbtool tables FILE"},
      {"create only.mdb", 2, "", "Использование: mdbtool create FILE SCHEMA"},
      {"make-host x.mdb --docs 3 --seed 1 --colour red", 2, "", "--colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    int code = -1;
    // Tool is not used here because it joins the streams. The shell truncates err_file on each
    // run, so no text of an earlier case is left in it.
    const std::string out =
        testing::Run(
            ShellQuote(MDBTOOL_PATH) + " " + c.args + " 2>" + ShellQuote(err_file.string()), &code)
            .value_or("");
    const std::string err = testing::ReadAll(err_file);
    EXPECT_EQ(code, c.code) << err;
    // A prefix search for an empty string succeeds on any output, so "prints nothing" needs a
    // comparison of its own.
    if (c.out.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
  }
  // The refused make-host command named this file relative to the working directory; it must be
  // turned down before anything is created.
  EXPECT_FALSE(std::filesystem::exists("x.mdb"));
}

// Every command that the usage lists answers its own --help and has its
// entry in the manual page, which also gives the exit codes.
TEST(MdbtoolTest, EveryListedCommandHasHelpAndAManualEntry) {
  int code = -1;
  const std::string usage = Tool("--help", &code);
  ASSERT_EQ(code, 0);
  const std::string manual = testing::ReadAll(std::string(TARNLOW_SOURCE_DIR) + "/doc/mdbtool.1");
  std::size_t commands = 0;
  for (const std::string& line : testing::Lines(usage)) {
    const std::string prefix = "  mdbtool ";
    if (line.rfind(prefix, 0) != 0) {
      continue;
    }
    // The name ends at the next space: in "  mdbtool export FILE" the prefix takes 10 characters,
    // the space is at 16, and 6 characters remain. Without a space, substr stops at the end of the
    // line.
    const std::string name =
        line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
    SCOPED_TRACE(name);
    ++commands;
    const std::string help = Tool(name + " --help", &code);
    EXPECT_EQ(code, 0);
    // The space after the name keeps the help of a longer command with the same beginning from
    // matching.
    EXPECT_EQ(help.rfind("Использование: mdbtool " + name + " ", 0), 0u) << help;
    EXPECT_NE(help.find("Коды выхода"), std::string::npos) << help;
    std::string roff_name;  // roff writes a hyphen as \-
    for (char c : name) {
      // For example, make-host becomes make\-host.
      roff_name += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    EXPECT_NE(manual.find("\n.BI " + roff_name + " "), std::string::npos);
  }
  // If the layout of the usage changed, no line would match the prefix and the loop would pass
  // without checking anything; this lower bound catches that.
  EXPECT_GE(commands, 9u) << usage;
  const auto exit_status = manual.find("\n.SH EXIT STATUS\n");
  ASSERT_NE(exit_status, std::string::npos);
  for (const char* status : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n"}) {
    // The search starts at the section heading, so the same text earlier in the manual does not
    // count.
    EXPECT_NE(manual.find(status, exit_status), std::string::npos) << status;
  }
}

TEST(MdbtoolTest, MissingTableIsAnError) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  int code = -1;
  const std::string out =
      Tool("export " + ShellQuote(temp.Copy("access/testV2003.mdb").string()) + " Nope", &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("Nope"), std::string::npos);
}

// A zeroed page that a table's usage map names is damage for every command
// that reads the table, also for a table without indexes, whose check once
// had nothing to compare and passed.
TEST(MdbtoolTest, AZeroedDataPageIsReportedByEveryReadingCommand) {
  SKIP_WITHOUT_SHARED();
  for (const auto& [fixture, table] : {std::pair{"access/delTestV2003.mdb", "Table"},
                                       std::pair{"host/update-small.mdb", "tblNDKinds"}}) {
    SCOPED_TRACE(fixture);
    testing::TempDir temp;
    const auto path = temp.Copy(fixture);
    // The page number is found through the library in a scope of its own, so the database is
    // closed before its bytes are overwritten.
    PageNumber page = 0;
    {
      auto db = Database::Open(path.string());
      ASSERT_TRUE(db.ok());
      auto used = (*db)->OpenTable(table)->UsedPages();
      ASSERT_TRUE(used.ok() && !used->empty());
      page = used->front();
    }
    std::string bytes = testing::ReadAll(path);
    // Page n starts at byte n * 4096, so page 20 covers bytes 81920 to 86015. The file keeps its
    // length; only the content of that page is lost.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(page) * kJet4PageSize, kJet4PageSize,
                '\0');
    testing::WriteAll(path, bytes);
    const std::string file = ShellQuote(path.string());
    // check takes no table name: it has to find the damage while going through the whole file.
    for (const std::string& command :
         {"count " + file + " " + table, "export " + file + " " + table, "check " + file}) {
      SCOPED_TRACE(command);
      int code = -1;
      const std::string out = Tool(command, &code);
      EXPECT_EQ(code, 1) << out;
      EXPECT_NE(out.find("Повреждён файл базы данных"), std::string::npos) << out;
      EXPECT_NE(out.find(path.string()), std::string::npos) << out;
      EXPECT_NE(out.find("страница " + std::to_string(page)), std::string::npos) << out;
    }
    // Reading commands must report the damage without repairing or otherwise writing to the file.
    EXPECT_EQ(testing::ReadAll(path), bytes) << "the file changed";
  }
}

}  // namespace
}  // namespace tarnlow::jet
