// The database password: files made with one open only with it, the failure
// is clear and never shows a password, files without one open with anything.
#include <gtest/gtest.h>

#include "jet/database.h"
#include "jet/format/errors.h"
#include "jet_test_util.h"

namespace tarnlow::jet {
namespace {

// An empty password marks a file without one: the first test then expects has_password to be
// false, and the second test skips the file.
struct PasswordCase {
  const char* file;
  const char* password;  // the right one; "" for none
  const char* table;     // a table to read through
};

const PasswordCase kCases[] = {
    {"access/password-V2003.mdb", "password", "Table1"},
    {"host/host-1k-password.mdb", "Lt8!vR2#qW5zK9@pX", "tblNormDocuments"},
    {"host/update-1k-password.mdb", "Lt8!vR2#qW5zK9@pX", "tblUpdates"},
    {"access/no-password-V2003.mdb", "", "Table1"},
    {"host/host-small.mdb", "", "tblNDKinds"},
};

// Sets only the password and leaves the other options at their defaults.
Result<std::unique_ptr<Database>> OpenWith(const std::filesystem::path& path,
                                           const std::string& password) {
  OpenOptions options;
  options.password = password;
  return Database::Open(path.string(), options);
}

TEST(PasswordTest, RightPasswordOpensAndReads) {
  SKIP_WITHOUT_SHARED();
  for (const PasswordCase& c : kCases) {
    SCOPED_TRACE(c.file);
    testing::TempDir temp;
    auto db = OpenWith(temp.Copy(c.file), c.password);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    // The header flag must agree with the table above, so a file cannot pass by having its
    // password ignored.
    EXPECT_EQ((*db)->header().has_password, std::string(c.password) != "");
    auto table = (*db)->OpenTable(c.table);
    ASSERT_TRUE(table.ok()) << table.failure().description;
    auto cursor = table->Scan();
    ASSERT_TRUE(cursor.ok());
    // Opening alone touches little of the file; reading through a cursor shows that the table's
    // pages can be decoded too.
    auto first = cursor->Next();
    ASSERT_TRUE(first.ok()) << first.failure().description;
  }
}

TEST(PasswordTest, WrongOrMissingPasswordFailsWithoutShowingIt) {
  SKIP_WITHOUT_SHARED();
  for (const PasswordCase& c : kCases) {
    if (std::string(c.password).empty()) {
      continue;
    }
    SCOPED_TRACE(c.file);
    testing::TempDir temp;
    const auto path = temp.Copy(c.file);
    const std::string right = c.password;
    // Near misses: nothing, one character too many, one too few, other letter case, and a
    // different last character. A comparison that ignored case or stopped at the shorter length
    // would let one of them in.
    for (const std::string& wrong : {std::string(), right + "x", right.substr(0, right.size() - 1),
                                     std::string("PASSWORD"), std::string("Lt8!vR2#qW5zK9@pY")}) {
      auto db = OpenWith(path, wrong);
      ASSERT_FALSE(db.ok()) << "opened with «" << wrong << "»";
      EXPECT_EQ(db.failure().number, kErrorWrongPassword);
      EXPECT_NE(db.failure().description.find("Неверный пароль"), std::string::npos);
      EXPECT_NE(db.failure().description.find(path.string()), std::string::npos);
      // The file's own name may contain the word, so look at the rest.
      std::string rest = db.failure().description;
      // Needs the path to be in the text, as the line above expects, since erase throws when given
      // npos.
      rest.erase(rest.find(path.string()), path.string().size());
      EXPECT_EQ(rest.find(right), std::string::npos);
      // An empty string is found in every text, so the search would say nothing.
      if (!wrong.empty()) {
        EXPECT_EQ(rest.find(wrong), std::string::npos);
      }
    }
  }
}

TEST(PasswordTest, FileWithoutPasswordOpensWithAnyPassword) {
  SKIP_WITHOUT_SHARED();
  testing::TempDir temp;
  const auto path = temp.Copy("access/no-password-V2003.mdb");
  // The last value is not ASCII, so converting the given password must not fail either.
  for (const char* given : {"", "password", "Lt8!vR2#qW5zK9@pX", "пароль"}) {
    auto db = OpenWith(path, given);
    EXPECT_TRUE(db.ok()) << given;
  }
}

}  // namespace
}  // namespace tarnlow::jet
