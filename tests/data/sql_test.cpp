/*
 * Feeds SQL texts, single comparisons and calendar dates to the parser and checks what comes back.
 * Accepted texts are opened as a variant of statement kinds, down to tables, assignments and
 * literal values. Refused ones are judged by their error number and by a fragment of the
 * description. Each test builds its own input and shares no state with the others, so they can run
 * in any order and need no database file.
 */
#include "data/sql.h"

#include <gtest/gtest.h>

namespace tarnlow::data::sql {
namespace {

TEST(Sql, ParsesTheProgramsOwnTexts) {
  for (const char* text : {
           "select * from tblNDKinds",
           "select * from tblUpdates where 1=2",
           "select * from tblFavorCatalog where FavorCatalogID<>0",
           "select min(CustomerUpdateID) from tblUpdates",
           "UPDATE tblWordsIndex INNER JOIN tblWords ON tblWords.ExtID=tblWordsIndex.WordID SET "
           "tblWordsIndex.WordID = tblWords.WordID ",
       }) {
    SCOPED_TRACE(text);
    auto parsed = Parse(text);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.failure().description);
  }
  auto join = Parse(
      "UPDATE tblWordsIndex INNER JOIN tblWords ON tblWords.ExtID=tblWordsIndex.WordID SET "
      "tblWordsIndex.WordID = tblWords.WordID ");
  const auto& update = std::get<Update>(*join);
  EXPECT_EQ(update.table, "tblWordsIndex");
  // The assertion stops the test here, because the next check dereferences the join.
  ASSERT_TRUE(update.join.has_value());
  EXPECT_EQ(update.join->table, "tblWords");
  ASSERT_EQ(update.assignments.size(), 1u);
  EXPECT_EQ(update.assignments[0].target.table, "tblWordsIndex");
  EXPECT_EQ(update.assignments[0].target.column, "WordID");

  auto min = Parse("select min(CustomerUpdateID) from tblUpdates");
  const auto& select = std::get<Select>(*min);
  ASSERT_EQ(select.items.size(), 1u);
  // An expression without an AS gets a generated name, while a plain column keeps its own, as
  // KindID does in the next test.
  EXPECT_EQ(select.items[0].name, "Expr1000");
  EXPECT_TRUE(std::holds_alternative<Aggregate>(select.items[0].expr->node));
}

TEST(Sql, ReadsTheGeneralForms) {
  auto parsed = Parse(
      "SELECT [Name_RU] AS n, KindID, count(*) FROM [tbl Kinds] WHERE NOT (a = 'it''s' OR b IS "
      "NOT NULL) AND c >= -5.5 AND d < #2026-12-18 10:30:00# AND e = True;");
  ASSERT_TRUE(parsed.ok()) << parsed.failure().description;
  const auto& select = std::get<Select>(*parsed);
  // The brackets only delimit the name: they let it hold a space and are not part of it.
  EXPECT_EQ(select.table, "tbl Kinds");
  ASSERT_EQ(select.items.size(), 3u);
  EXPECT_EQ(select.items[0].name, "n");
  EXPECT_EQ(select.items[1].name, "KindID");
  // Only the presence of a condition is checked; the shape of its tree is not.
  ASSERT_NE(select.where, nullptr);

  for (const char* text : {"insert into T (a, b) values (1, 'x')", "insert into T values (Null)",
                           "delete from T where a = 1", "delete * from T",
                           "update T set a = a + 1, b = \"q\" where c <> 0"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Parse(text).ok());
  }
}

TEST(Sql, ReadsJetsDateLiterals) {
  struct Case {
    const char* literal;
    int year, month, day, hour, minute, second;
  };
  // A dash form puts the year first, a slash form the month, so 1/2/2026 is 2 January. Two-digit
  // years fall in either century: 99 gives 1999 and 29 gives 2029. With PM, 3 becomes 15 but 12
  // stays 12; 12 am becomes 0.
  const Case cases[] = {
      {"#2026-12-18#", 2026, 12, 18, 0, 0, 0},
      {"#2026-12-18 10:30:05#", 2026, 12, 18, 10, 30, 5},
      {"#12/18/2026#", 2026, 12, 18, 0, 0, 0},
      {"#1/2/2026 3:04#", 2026, 1, 2, 3, 4, 0},
      {"#1/2/99 3:04:05 PM#", 1999, 1, 2, 15, 4, 5},
      {"#1/2/29 12:00 am#", 2029, 1, 2, 0, 0, 0},
      {"#2/29/2024 12:30 PM#", 2024, 2, 29, 12, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    auto parsed = Parse(std::string("SELECT ") + c.literal + " FROM T");
    ASSERT_TRUE(parsed.ok()) << parsed.failure().description;
    // The reference points into the parsed statement, which has to outlive it.
    const jet::Value& v = std::get<Literal>(std::get<Select>(*parsed).items[0].expr->node).value;
    // Times such as 10:30:05 have no exact binary fraction of a day, hence the comparison with a
    // tolerance.
    EXPECT_DOUBLE_EQ(v.date_time().days,
                     DateToOleDays(c.year, c.month, c.day, c.hour, c.minute, c.second));
  }
  // A month of 13 is not retried as a day, 2025 has no 29 February, and PM needs a time with an
  // hour that fits a 12-hour clock.
  for (const char* wrong : {"#13/1/2026#", "#2/29/2025#", "#1/2/2026 13:00 PM#", "#1/2/2026 PM#"}) {
    SCOPED_TRACE(wrong);
    EXPECT_FALSE(Parse(std::string("SELECT ") + wrong + " FROM T").ok());
  }
}

TEST(Sql, DataDefinitionGoesWholeToItsOwnParser) {
  for (const char* text : {"drop table T", "  CrEaTe INDEX [x!] ON T (a) WITH PRIMARY",
                           "\nCREATE TABLE T (a TEXT(10), b MEMO) ; "}) {
    SCOPED_TRACE(text);
    auto parsed = Parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.failure().description;
    const auto* definition = std::get_if<Definition>(&*parsed);
    ASSERT_NE(definition, nullptr);
    // The text must come through unchanged, with its leading blanks, mixed case and trailing
    // semicolon, since nothing is trimmed or normalised on the way.
    EXPECT_EQ(definition->text, text);
  }
}

TEST(Sql, RefusesWhatItDoesNotSpeakWithAClearDescription) {
  struct Case {
    const char* text;
    std::int32_t number;
    const char* names;
  };
  // Recognised SQL that is not supported and malformed SQL carry different numbers: upper(a) is
  // unsupported, while left(a) is a syntax error over its argument count. The last field must
  // occur in the description byte for byte, so rewording a message or changing its letter case
  // fails the test.
  const Case cases[] = {
      {"select * from T union select * from U", kErrorUnsupported, "UNION"},
      {"select * from T where a in (select b from U union select c from V)", kErrorUnsupported,
       "UNION"},
      {"select * from (select a from T)", kErrorUnsupported, "вложенный"},
      {"select top 5 percent * from T", kErrorUnsupported, "PERCENT"},
      {"select upper(a) from T", kErrorUnsupported, "upper"},
      {"delete from A, B", kErrorUnsupported, "нескольких таблиц"},
      {"select a from T join U on T.x = U.x", kErrorSyntax, "INNER, LEFT или RIGHT"},
      {"select left(a) from T", kErrorSyntax, "аргументов"},
      {"select * from T where a between 1", kErrorSyntax, "AND"},
      {"select {escape '\\'} from T", kErrorSyntax, "ESCAPE"},
      {"select * from T where d = {d 2020-01-01}", kErrorSyntax, "кавычках"},
      {"select * from T where a = 'open", kErrorSyntax, "незакрытая"},
      {"select * from", kErrorSyntax, "имя таблицы"},
      {"select * from T; delete from T", kErrorSyntax, "конец инструкции"},
      {"", kErrorSyntax, "пустая"},
      {"select * from T where d = #2026-02-30#", kErrorSyntax, "дата"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Parse(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.failure().number, c.number);
    EXPECT_NE(parsed.failure().description.find(c.names), std::string::npos)
        << parsed.failure().description;
  }
}

TEST(Sql, ACriterionIsOneComparisonAndNothingMore) {
  auto plain = ParseCriterion("NormDocumentID=-42");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->column, "NormDocumentID");
  EXPECT_EQ(plain->op, BinaryOp::kEqual);
  // The minus sign is folded into the literal, giving a Long of -42.
  EXPECT_EQ(plain->value, jet::Value::Long(-42));

  auto text = ParseCriterion("[Name RU] <> 'x'' or 1=1'");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->value, jet::Value::String("x' or 1=1"));  // the quote stays inside the value

  // Besides incomplete comparisons, this covers a second condition, a bare word as the value, a
  // second statement and a parenthesised number.
  for (const char* bad : {"KindID=", "KindID", "=5", "KindID=5 or 1=1", "KindID=abc",
                          "KindID=5; delete from T", "KindID=(5)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseCriterion(bad).ok());
  }
}

// A key criterion without spaces is read as the same one with spaces is.
TEST(Sql, AKeyCriterionReadsAsWithSpaces) {
  // The names include a leading underscore, non-ASCII letters, a trailing digit and words that SQL
  // reserves.
  for (const std::string key : {"NormDocumentID", "_x1", "Поле", "Select", "null", "Id2"}) {
    // The numbers straddle the 32-bit limit: 2147483647 is the largest Long, and 4294967296 would
    // wrap to 0 if it were cut to 32 bits.
    for (const std::string number :
         {"0", "42", "007", "2147483647", "2147483648", "99999999999", "4294967296"}) {
      SCOPED_TRACE(key + "=" + number);
      auto tight = ParseCriterion(key + "=" + number);
      auto spaced = ParseCriterion(key + " = " + number);
      // Both spellings may be refused, but then with the same error number; the values are
      // compared only when both were read.
      ASSERT_EQ(tight.ok(), spaced.ok());
      if (!tight.ok()) {
        EXPECT_EQ(tight.failure().number, spaced.failure().number);
        continue;
      }
      EXPECT_EQ(tight->column, spaced->column);
      EXPECT_EQ(tight->op, spaced->op);
      EXPECT_EQ(tight->value, spaced->value);
      // The kind is compared separately, so the check does not rely on equality telling a Long
      // from a Double of the same number.
      EXPECT_EQ(tight->value.kind(), spaced->value.kind());
    }
  }
  // The loop only shows that the two spellings agree. These two lines pin the outcome itself: one
  // past the Long range becomes a Double, and an unbracketed reserved word is no column name.
  EXPECT_EQ(ParseCriterion("Id=2147483648")->value.kind(), jet::ValueKind::kDouble);
  EXPECT_FALSE(ParseCriterion("Select=5").ok());
}

TEST(Sql, DatesCountDaysFromTheEpoch) {
  EXPECT_EQ(DateToOleDays(1899, 12, 30, 0, 0, 0), 0.0);
  // Two days after 30 December 1899, plus half a day for noon. Halves and quarters are exact in
  // binary, so plain equality works here.
  EXPECT_EQ(DateToOleDays(1900, 1, 1, 12, 0, 0), 2.5);
  EXPECT_EQ(DateToOleDays(2026, 12, 18, 0, 0, 0), 46374.0);
  // Day -1 with 6 hours, a quarter of a day, is -1.25 and not the plain sum -0.75: before the
  // epoch the fraction is subtracted from the day number.
  EXPECT_EQ(DateToOleDays(1899, 12, 29, 6, 0, 0), -1.25);  // the time counts forward
}

}  // namespace
}  // namespace tarnlow::data::sql
