/*
 * Pins the conversions between UTF-8, UTF-16 and Windows code pages: a round trip, characters a
 * code page lacks, and ill-formed UTF-8, which is replaced rather than refused.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace tarnlow::platform {
namespace {

TEST(CodePage, Windows1251RoundTripsCyrillic) {
  const std::string utf8 = "Привет, Ёлка № 5";
  const auto ansi = EncodeCodePage(1251, Utf8ToUtf16(utf8));
  ASSERT_TRUE(ansi.has_value());
  EXPECT_EQ(*ansi, "\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xEB\xEA\xE0 \xB9 5");
  EXPECT_EQ(Utf16ToUtf8(DecodeCodePage(1251, *ansi)), utf8);
}

TEST(CodePage, CharactersTheCodePageLacksFailOrAreReplaced) {
  EXPECT_FALSE(EncodeCodePage(1251, u"日本").has_value());
  EXPECT_EQ(EncodeCodePage(1251, u"a日", '?'), "a?");
  EXPECT_FALSE(EncodeCodePage(1252, u"Ж").has_value());
  EXPECT_EQ(EncodeCodePage(1252, u"é"), "\xE9");
}

TEST(CodePage, IllFormedUtf8BecomesReplacementCharacters) {
  // The literal is split because b is a hex digit and would otherwise join the escape before it.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");                      // truncated sequence
  // E0 cannot be followed by 80, so the three bytes are replaced one by one.
  EXPECT_EQ(Utf8ToUtf16("\xE0\x80\xAF"), u"\uFFFD\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("😀")), "😀");                  // surrogate pair
}

}  // namespace
}  // namespace tarnlow::platform
