// Text keys in the General orders: exact bytes where the code tables give them,
// and the order they must produce.
#include "jet/index/collation.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "jet/index/index_key.h"

namespace tarnlow::jet {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes TextKey(TextCollation collation, std::string_view utf8, bool ascending = true) {
  Result<std::u16string> text = Utf8ToUtf16(utf8);
  EXPECT_TRUE(text.ok()) << utf8;
  Bytes out;
  const Status status = AppendTextKey(collation, text.ok() ? *text : u"", ascending, out);
  EXPECT_TRUE(status.ok()) << utf8 << ": " << status.description();
  return out;
}

struct ExactCase {
  TextCollation collation;
  const char* text;
  bool ascending;
  Bytes key;
};

class CollationExactTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(CollationExactTest, GivesTheTableBytes) {
  const ExactCase& c = GetParam();
  EXPECT_EQ(KeyToHex(TextKey(c.collation, c.text, c.ascending)), KeyToHex(c.key)) << c.text;
}

constexpr auto kLegacy = TextCollation::kGeneralLegacy;
constexpr auto k97 = TextCollation::kGeneral97;

void PrintTo(const ExactCase& c, std::ostream* os) {
  *os << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollationExactTest,
    ::testing::Values(
        // Latin letters share a code whatever their case; the key ends 01 00.
        ExactCase{kLegacy, "A", true, {0x4A, 0x01, 0x00}},
        ExactCase{kLegacy, "a", true, {0x4A, 0x01, 0x00}},
        ExactCase{kLegacy, "", true, {0x01, 0x00}},
        // Trailing spaces do not count.
        ExactCase{kLegacy, "a  ", true, {0x4A, 0x01, 0x00}},
        // Descending: inverted, with one more end mark inside the inversion.
        ExactCase{kLegacy, "A", false, {0xB5, 0xFE, 0xFF, 0x00}},
        // Cyrillic: two-byte codes, case-blind; Ё is Е with an accent code.
        ExactCase{kLegacy, "а", true, {0x79, 0x2F, 0x01, 0x00}},
        ExactCase{kLegacy, "Я", true, {0x79, 0x5C, 0x01, 0x00}},
        ExactCase{kLegacy, "ё", true, {0x79, 0x36, 0x01, 0x13, 0x00}},
        ExactCase{kLegacy, "её", true, {0x79, 0x36, 0x79, 0x36, 0x01, 0x02, 0x13, 0x00}},
        // An accented Latin letter: base code, accent after the end mark.
        ExactCase{kLegacy, "é", true, {0x51, 0x01, 0x0E, 0x00}},
        // An apostrophe is "unprintable": no inline code, a record at the end.
        ExactCase{kLegacy,
                  "a'b",
                  true,
                  {0x4A, 0x4C, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0B, 0x06, 0x80, 0x00}},
        // General 97: one-byte codes, accents as nibbles.
        ExactCase{k97, "A", true, {0x60, 0x00}}, ExactCase{k97, "b", true, {0x61, 0x00}},
        ExactCase{k97, "é", true, {0x66, 0x04, 0x00}},
        // A "significant" letter before an accented one takes a placeholder
        // nibble; a plain simple one does not.
        ExactCase{k97, "Aé", true, {0x60, 0x66, 0x02, 0x40}},
        ExactCase{k97, "bé", true, {0x61, 0x66, 0x04, 0x00}},
        ExactCase{k97, "A", false, {0x9F, 0xFF}},
        // Letters that sort as two (ß as "ss", æ as "ae", the ligature "ffi"
        // as three) take a position per letter in the trailing parts: the
        // accent placeholders, the unprintables' positions, the 97 order's
        // placeholder nibbles.
        ExactCase{kLegacy, "ß", true, {0x6B, 0x6B, 0x01, 0x00}},
        ExactCase{kLegacy, "ßé", true, {0x6B, 0x6B, 0x51, 0x01, 0x02, 0x02, 0x0E, 0x00}},
        ExactCase{kLegacy,
                  "ß-",
                  true,
                  {0x6B, 0x6B, 0x01, 0x01, 0x01, 0x01, 0x80, 0x0F, 0x06, 0x82, 0x00}},
        ExactCase{kLegacy,
                  "éß-",
                  true,
                  {0x51, 0x6B, 0x6B, 0x01, 0x0E, 0x01, 0x01, 0x01, 0x80, 0x13, 0x06, 0x82, 0x00}},
        ExactCase{kLegacy,
                  "ß-",
                  false,
                  {0x94, 0x94, 0xFE, 0xFE, 0xFE, 0xFE, 0x7F, 0xF0, 0xF9, 0x7D, 0xFF, 0x00}},
        ExactCase{kLegacy, "æé", true, {0x4A, 0x51, 0x51, 0x01, 0x02, 0x02, 0x0E, 0x00}},
        ExactCase{
            kLegacy, "ﬃé", true, {0x53, 0x53, 0x59, 0x51, 0x01, 0x02, 0x02, 0x02, 0x0E, 0x00}},
        // An accented digraph's accent code already has a byte per letter.
        ExactCase{kLegacy, "ǆé", true, {0x4F, 0x78, 0x51, 0x01, 0x02, 0x14, 0x0E, 0x00}},
        ExactCase{
            kLegacy,
            "ǆa-",
            true,
            {0x4F, 0x78, 0x4A, 0x01, 0x02, 0x14, 0x01, 0x01, 0x01, 0x80, 0x13, 0x06, 0x82, 0x00}},
        ExactCase{k97, "ßé", true, {0x76, 0x76, 0x66, 0x02, 0x24, 0x00}},
        ExactCase{k97, "æé", true, {0x60, 0x66, 0x66, 0x02, 0x24, 0x00}}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// Texts listed in the order Access sorts them in the General orders.
TEST(CollationOrderTest, KeysSortLikeTheTexts) {
  const std::vector<std::string> legacy = {"",  "0", "9",  "A", "Ab", "b", "Z",
                                           "а", "Б", "ба", "е", "ё",  "ж", "Я"};
  const std::vector<std::string> g97 = {"", "0", "9", "A", "Ab", "b", "e", "é", "Z"};
  for (const auto& [collation, texts] : {std::pair{kLegacy, legacy}, std::pair{k97, g97}}) {
    for (std::size_t i = 1; i < texts.size(); ++i) {
      const Bytes lo = TextKey(collation, texts[i - 1]);
      const Bytes hi = TextKey(collation, texts[i]);
      EXPECT_LT(lo, hi) << texts[i - 1] << " < " << texts[i];
      EXPECT_GT(TextKey(collation, texts[i - 1], false), TextKey(collation, texts[i], false))
          << "descending " << texts[i - 1] << " > " << texts[i];
    }
  }
}

TEST(CollationOrderTest, MixedCaseGivesOneKey) {
  for (const auto collation : {kLegacy, k97}) {
    EXPECT_EQ(TextKey(collation, "HeLLo"), TextKey(collation, "hello"));
  }
  EXPECT_EQ(TextKey(kLegacy, "ПрИвЕт"), TextKey(kLegacy, "привет"));
}

// A letter that sorts as several gives the key of those letters, whatever
// follows it (an accented letter, an unprintable hyphen).
TEST(CollationOrderTest, ExpandingLettersKeyAsTheirLetters) {
  using Pairs = std::span<const std::pair<const char*, const char*>>;
  const std::pair<const char*, const char*> legacy[] = {
      {"ß", "ss"}, {"æ", "ae"}, {"Æ", "AE"}, {"œ", "oe"},  {"þ", "th"},
      {"ĳ", "ij"}, {"ǉ", "lj"}, {"ﬁ", "fi"}, {"ﬃ", "ffi"}, {"ﬆ", "st"},
  };
  const std::pair<const char*, const char*> g97[] = {{"ß", "ss"}, {"æ", "ae"}, {"œ", "oe"}};
  for (const auto& [collation, pairs] :
       {std::pair{kLegacy, Pairs(legacy)}, std::pair{k97, Pairs(g97)}}) {
    for (const auto& [letter, letters] : pairs) {
      for (const std::string after : {"", "é", "-x", "a'é-b"}) {
        for (const bool ascending : {true, false}) {
          EXPECT_EQ(KeyToHex(TextKey(collation, std::string(letter) + after, ascending)),
                    KeyToHex(TextKey(collation, std::string(letters) + after, ascending)))
              << letter << after << (collation == k97 ? " (97)" : "");
        }
      }
    }
  }
}

TEST(CollationOrderTest, OnlyTheFirst255CharactersCount) {
  const std::string long_a(300, 'a');
  EXPECT_EQ(TextKey(kLegacy, long_a), TextKey(kLegacy, long_a.substr(0, 255) + "zzz"));
}

// What the tables cannot encode fails; it never yields a key.
TEST(CollationUnsupportedTest, FailsClearly) {
  struct Case {
    TextCollation collation;
    std::u16string text;
  };
  const Case cases[] = {
      {k97, u"Номер"},                                      // Cyrillic has no General 97 code
      {kLegacy, std::u16string(1, u'\xD83D') + u'\xDE00'},  // surrogates
  };
  for (const Case& c : cases) {
    Bytes out;
    const Status status = AppendTextKey(c.collation, c.text, true, out);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.number(), kCollationErrorUnsupported);
    EXPECT_NE(status.description().find("не поддерживается"), std::string::npos);
    EXPECT_NE(status.description().find("U+"), std::string::npos);
  }
}

TEST(CollationSortOrderTest, KnowsOnlyTheGeneralOrders) {
  EXPECT_EQ(CollationFromSortOrder(1033, 0), TextCollation::kGeneralLegacy);
  EXPECT_EQ(CollationFromSortOrder(1033, 0xFF), TextCollation::kGeneral97);
  EXPECT_EQ(CollationFromSortOrder(1033, 1), std::nullopt);  // Access 2010 "General"
  EXPECT_EQ(CollationFromSortOrder(1049, 0), std::nullopt);  // Cyrillic order
}

TEST(Utf8ToUtf16Test, DecodesAndRejects) {
  EXPECT_EQ(*Utf8ToUtf16("Aё€😀"), std::u16string(u"Aё€\xD83D\xDE00"));
  for (const std::string bad : {"\xC0\x80", "\xD0", "\xED\xA0\x80", "\xFF"}) {
    const auto result = Utf8ToUtf16(bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().number(), kCollationErrorBadText);
  }
}

}  // namespace
}  // namespace tarnlow::jet
