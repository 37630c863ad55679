// The mdbtool program itself: its command line, the password's sources, and
// failures on stderr with a non-zero exit status.
#include <gtest/gtest.h>

#include "jet_test_util.h"

namespace tarnlow::jet {
namespace {

using testing::Run;
using testing::ShellQuote;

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
  EXPECT_EQ(with.rfind("A,B,C,D,E,F,G,H,I\n", 0), 0u) << with;
  const std::string without = Tool("export " + file + " Table1 --no-header", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(with, "A,B,C,D,E,F,G,H,I\n" + without);
  EXPECT_EQ(Tool("count " + file + " Table1", &code),
            std::to_string(testing::Lines(without).size()) + "\n");
}

TEST(MdbtoolTest, PasswordFromEnvironmentOrFileNeverEchoed) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  const std::string file = ShellQuote(temp.Copy("access/password-V2003.mdb").string());
  int code = -1;
  EXPECT_EQ(Tool("tables " + file, &code, "TARNLOW_DATABASE_PASSWORD=password"), "Table1\n");
  EXPECT_EQ(code, 0);
  const auto password_file = temp.path() / "pw.txt";
  testing::WriteAll(password_file, "password\n");
  EXPECT_EQ(Tool("tables " + file + " --password-file " + ShellQuote(password_file.string()), &code,
                 "env -u TARNLOW_DATABASE_PASSWORD"),
            "Table1\n");
  EXPECT_EQ(code, 0);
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
  testing::WriteAll(junk, std::string(8192, 'x'));
  out = Tool("tables " + ShellQuote(junk.string()), &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("не является базой данных"), std::string::npos) << out;
  Tool("", &code);
  EXPECT_EQ(code, 2);
  Tool("frobnicate x", &code);
  EXPECT_EQ(code, 2);
  Tool("export onlyfile", &code);
  EXPECT_EQ(code, 2);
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

}  // namespace
}  // namespace tarnlow::jet
