// Codecs on cases the fixtures do not all show: Jet's Unicode compression,
// the row layout (added and deleted columns, empty variable values), decimals,
// names, and mdb-export's value formats.
#include <gtest/gtest.h>

#include <array>
#include <iomanip>
#include <limits>
#include <optional>
#include <random>

#include "jet/format/row_codec.h"
#include "jet/format/text_codec.h"
#include "jet/format/value.h"
#include "mdbtool/csv_export.h"

namespace tarnlow::jet {
namespace {

// Takes ints so that character literals and values above 0x7F can stand in one list; the cast to
// std::byte keeps the low eight bits.
std::vector<std::byte> B(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) {
    out.push_back(static_cast<std::byte>(v));
  }
  return out;
}

TEST(TextCodec, DecodesPlainAndCompressedText) {
  struct Case {
    const char* name;
    std::vector<std::byte> stored;
    std::string utf8;
  };
  // In the two-byte run case, FF FE starts one-byte mode and gives "N", a zero switches to pairs
  // 1F 04 and 40 04 (U+041F, U+0440), and the next zero switches back for "1". Some expected
  // strings are split in two because a hex escape would otherwise swallow the digit or letter
  // after it.
  const Case cases[] = {
      {"plain UCS-2", B({'A', 0, 0x16, 0x04}), "A\xD0\x96"},
      {"compressed, one-byte only", B({0xFF, 0xFE, 'a', 'b', 'c'}), "abc"},
      {"compressed with a two-byte run", B({0xFF, 0xFE, 'N', 0, 0x1F, 0x04, 0x40, 0x04, 0, '1'}),
       "N\xD0\x9F\xD1\x80"
       "1"},
      {"ends in two-byte mode", B({0xFF, 0xFE, 0, 0x16, 0x04}), "\xD0\x96"},
      {"lone byte in two-byte mode dropped", B({0xFF, 0xFE, 'x', 0, 0x16}), "x"},
      {"odd trailing byte of UCS-2 dropped", B({'A', 0, 'B'}), "A"},
      {"surrogate pair", B({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"unpaired surrogate", B({0x3D, 0xD8, 'A', 0}),
       "\xEF\xBF\xBD"
       "A"},
      {"empty", {}, ""},
      {"only the marker", B({0xFF, 0xFE}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeJetText(c.stored), c.utf8) << c.name;
  }
}

// Covers folding in both alphabets, including Ё, which lies outside the main Cyrillic letter
// range. The "Номера" case shows that a matching prefix is not enough.
TEST(TextCodec, NamesCompareWithoutCaseInLatinAndCyrillic) {
  EXPECT_TRUE(NamesEqual("tblNormDocuments", "TBLNORMDOCUMENTS"));
  EXPECT_TRUE(NamesEqual("Номер", "НОМЕР"));
  EXPECT_TRUE(NamesEqual("ёлка", "Ёлка"));
  EXPECT_FALSE(NamesEqual("Номер", "Номера"));
  EXPECT_FALSE(NamesEqual("a", "b"));
  // U+0416 is stored low byte first, hence 16 then 04, held as raw bytes in a std::string.
  EXPECT_EQ(Utf8ToUcs2("Ж"), std::string("\x16\x04", 2));
}

// The conversions as first written, a character and a call at a time: the
// model that the word-at-a-time codec must agree with on every input.
namespace model {

// Picks the shortest UTF-8 form by range: U+0416 takes two bytes, 0xC0 | 0x10 = D0 and 0x80 | 0x16
// = 96. It does not look for surrogates, so FromUnits has to pair or replace them first.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Joins surrogate pairs and replaces each unpaired half with U+FFFD. D83D DE00 becomes 0x10000 +
// (0x3D << 10) + 0x200 = U+1F600.
std::string FromUnits(const std::vector<char16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // The length test comes before the reads of units[i + 1], so a high surrogate at the very end
    // falls through to the replacement branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      PutUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                       (static_cast<char32_t>(units[i + 1]) - 0xDC00));
      // The low half is used up by the pair; without this step it would be met again and add a
      // U+FFFD.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Only this one unit is replaced. The next is still looked at in its own right, so D83D 'A'
      // keeps its "A".
      PutUtf8(out, 0xFFFD);
    } else {
      PutUtf8(out, u);
    }
  }
  return out;
}

// The units of stored text (plain, or compressed when it begins FF FE).
std::vector<char16_t> ReadUnits(const std::vector<std::byte>& bytes) {
  std::vector<char16_t> units;
  const auto at = [&](std::size_t i) { return static_cast<unsigned>(bytes[i]); };
  if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
    bool one_byte = true;
    for (std::size_t i = 2; i < bytes.size();) {
      if (at(i) == 0) {
        one_byte = !one_byte;
        ++i;
      } else if (one_byte) {
        units.push_back(static_cast<char16_t>(at(i++)));
      } else if (i + 1 < bytes.size()) {
        units.push_back(static_cast<char16_t>(at(i) | (at(i + 1) << 8)));
        i += 2;
      } else {
        break;
      }
    }
  } else {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(at(i) | (at(i + 1) << 8)));
    }
  }
  return units;
}

std::string Decode(const std::vector<std::byte>& bytes) {
  return FromUnits(ReadUnits(bytes));
}

// A lenient UTF-8 reader that turns broken input into U+FFFD instead of failing. Overlong forms
// and encoded surrogates pass as they decode: C0 80 gives U+0000, and ED A0 BD gives the lone unit
// D83D.
std::vector<char16_t> Units(std::string_view s) {
  std::vector<char16_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i++]);
    char32_t c = 0xFFFD;
    // Stays -1 for a stray continuation byte or a lead of F8 and above. The loop below then does
    // not run, and that single byte becomes one U+FFFD.
    int extra = -1;
    if (b0 < 0x80) {
      c = b0;
      extra = 0;
    } else if ((b0 & 0xE0) == 0xC0) {
      c = b0 & 0x1Fu;
      extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
      c = b0 & 0x0Fu;
      extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
      c = b0 & 0x07u;
      extra = 3;
    }
    for (int k = 0; k < extra; ++k) {
      // The offending byte is not consumed, so it starts the next character: D0 followed by a
      // space gives U+FFFD and then the space. Continuation bytes already read are gone, so a cut
      // E2 82 gives one U+FFFD, not two.
      if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
        c = 0xFFFD;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
    }
    // Four-byte forms can reach 0x1FFFFF. Above U+10FFFF the first unit lands at DC00 or higher:
    // F7 BF BF BF gives DFBF DFFF, two low halves, which FromUnits later turns into two U+FFFD.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::vector<std::byte> Plain(const std::vector<char16_t>& units) {
  std::vector<std::byte> out;
  for (const char16_t u : units) {
    out.push_back(static_cast<std::byte>(u & 0xFF));
    out.push_back(static_cast<std::byte>(u >> 8));
  }
  return out;
}

// Appends `u` to compressed text in a one-byte run or a two-byte one,
// switching first when the run it is in is the other kind.
void PutInRun(std::vector<std::byte>& out, bool& one_byte, bool in_one_byte, char16_t u) {
  if (in_one_byte != one_byte) {
    out.push_back(std::byte{0});
    one_byte = in_one_byte;
  }
  out.push_back(static_cast<std::byte>(u & 0xFF));
  if (!one_byte) {
    out.push_back(static_cast<std::byte>(u >> 8));
  }
}

// Text that begins with U+FEFF is compressed whatever its length and
// `compress`, or refused when it cannot be.
std::optional<std::vector<std::byte>> Encode(std::string_view utf8, bool compress) {
  const std::vector<char16_t> units = Units(utf8);
  const bool marked = !units.empty() && units[0] == 0xFEFF;
  if (!marked && (!compress || units.empty() || units.size() > 1024)) {
    return Plain(units);
  }
  std::vector<std::byte> out = {std::byte{0xFF}, std::byte{0xFE}};
  bool one_byte = true;
  for (const char16_t u : units) {
    if ((u & 0xFF) == 0) {
      if (marked) {
        return std::nullopt;
      }
      return Plain(units);
    }
    PutInRun(out, one_byte, u < 0x100, u);
  }
  return !marked && out.size() >= 2 * units.size() ? Plain(units) : out;
}

}  // namespace model

// Goes by the view's length, so zero bytes inside the text are kept.
std::vector<std::byte> BytesOf(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return std::vector<std::byte>(p, p + s.size());
}

TEST(TextCodec, AgreesWithTheCharacterAtATimeModel) {
  std::vector<std::string> texts = {
      "",
      "plain ASCII",
      "Номер документа № 15-ФЗ",
      "ЁЖИК ёжик Ђ Ѐ",                                  // U+0400 has a low byte of 0
      "Ā and ą",                                        // U+0100: low byte 0
      "mixed: abc где-то ё 123 \xC2\xA0 \xC3\xA9",      // Latin-1 in one-byte runs
      "\xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF",          // past U+FFFF: surrogate pairs
      "\xED\xA0\xBD lone high, \xED\xB8\x80 lone low",  // encoded surrogates as they decode
      "\xC0\x80 \xC1\xBF \xE0\x80\x80 overlong",        // overlong forms as they decode
      "\xF8\x88\x80\x80\x80 \xFF \xFE bad leads",
      "cut \xD0",
      "cut \xE2\x82",
      "\xD0 \x80 stray",
      "\xF7\xBF\xBF\xBF beyond U+10FFFF",
      std::string("nul \0 inside", 12),
      std::string(1024, 'a'),
      std::string(1025, 'a'),
      std::string(600, 'a') + std::string("ж"),
  };
  std::string cyrillic;
  for (int i = 0; i < 700; ++i) {
    cyrillic += i % 7 == 0 ? " " : "д";
  }
  texts.push_back(cyrillic);
  // Random strings over bytes that make the cases above meet each other.
  const unsigned char alphabet[] = {0x00, 'a',  'Z',  ' ',  0x7F, 0x80, 0xBF, 0xC0,
                                    0xC2, 0xD0, 0xD1, 0xE0, 0xED, 0xEF, 0xF0, 0xF4,
                                    0xF7, 0xF8, 0xFF, 0x96, 0x9F, 0xA0, 0xB8, 0x04};
  std::mt19937 random(20240611);
  for (int n = 0; n < 3000; ++n) {
    std::string s(random() % 40, '\0');
    for (char& c : s) {
      c = static_cast<char>(alphabet[random() % sizeof(alphabet)]);
    }
    texts.push_back(s);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::vector<char16_t> units = model::Units(text);
    const std::vector<std::byte> plain = model::Plain(units);
    EXPECT_EQ(BytesOf(Utf8ToUcs2(text)), plain);
    EXPECT_EQ(Utf16Length(text), units.size());
    EXPECT_EQ(*EncodeJetText(text, false), *model::Encode(text, false));
    const std::vector<std::byte> compressed = *model::Encode(text, true);
    EXPECT_EQ(*EncodeJetText(text, true), compressed);
    EXPECT_EQ(Ucs2ToUtf8(plain), model::FromUnits(units));
    EXPECT_EQ(DecodeJetText(compressed), model::Decode(compressed));
    EXPECT_EQ(DecodeJetText(compressed), DecodeJetText(plain));
    // The text's bytes taken as stored text: odd lengths, stray markers and
    // mode switches, lone surrogates.
    const std::vector<std::byte> raw = BytesOf(text);
    EXPECT_EQ(DecodeJetText(raw), model::Decode(raw));
    std::vector<std::byte> marked(raw.size() + 2);
    marked[0] = std::byte{0xFF};
    marked[1] = std::byte{0xFE};
    std::copy(raw.begin(), raw.end(), marked.begin() + 2);
    EXPECT_EQ(DecodeJetText(marked), model::Decode(marked));
  }
}

// Text as saves meet it: runs of ASCII, Latin-1, Cyrillic, CJK and characters
// past U+FFFF, short and kilobytes long, so that the eight-bytes-at-a-time
// paths start and stop at every offset of a run and of a character, mixed
// with U+FEFF, the characters whose low byte is 0, encoded surrogates and bad
// UTF-8; and stored UCS-2 with lone surrogates, plain and compressed with mode
// switches anywhere they are allowed. Cases are numbered: a failure names
// the one to replay.
namespace mixed {

std::uint32_t Below(std::mt19937& random, std::size_t n) {
  return static_cast<std::uint32_t>(random() % n);
}

enum Kind { kAscii, kDigits, kLatin1, kCyrillic, kCjk, kAstral, kOdd, kBadUtf8, kKinds };

char32_t RandomCharacter(Kind kind, std::mt19937& random) {
  static constexpr char32_t kOddOnes[] = {0x0000, 0x0100, 0x0400, 0x0500, 0xFEFF, 0xFFFE,
                                          0x07FF, 0x0800, 0xFFFF, 0x00FF, 0x0080, 0x007F};
  switch (kind) {
    case kAscii:
      return 0x20 + Below(random, 0x5F);
    case kDigits:
      return U"0123456789 .,-№()"[Below(random, 17)];
    case kLatin1:
      return 0x80 + Below(random, 0x80);
    case kCyrillic:
      return 0x400 + Below(random, 0x100);
    case kCjk:
      return 0x4E00 + Below(random, 0x5200);
    case kAstral:
      return 0x10000 + Below(random, 0x100000);
    default:
      return kOddOnes[Below(random, std::size(kOddOnes))];
  }
}

// A length that is mostly short, sometimes a memo's, now and then past the
// codec's room on the stack.
std::size_t RandomRun(std::mt19937& random) {
  const unsigned roll = Below(random, 100);
  if (roll < 2) {
    return 3000 + Below(random, 3000);
  }
  return roll < 15 ? Below(random, 400) : Below(random, 14);
}

std::string RandomText(std::mt19937& random) {
  static const std::string kBad[] = {
      "\x80", "\xBF", "\xC0", "\xC1",         "\xD0",         "\xE0\x80",        "\xF0\x9F",
      "\xF8", "\xFE", "\xFF", "\xED\xA0\xBD", "\xED\xB8\x80", "\xF4\x90\x80\x80"};
  std::string out;
  for (std::uint32_t run = Below(random, 8); run > 0; --run) {
    const auto kind = static_cast<Kind>(Below(random, kKinds));
    for (std::size_t n = RandomRun(random); n > 0; --n) {
      if (kind == kBadUtf8) {
        out += kBad[Below(random, std::size(kBad))];
      } else {
        model::PutUtf8(out, RandomCharacter(kind, random));
      }
    }
  }
  return out;
}

std::vector<char16_t> RandomUnits(std::mt19937& random) {
  std::vector<char16_t> out;
  for (std::uint32_t run = Below(random, 8); run > 0; --run) {
    const auto kind = static_cast<Kind>(Below(random, kKinds));
    for (std::size_t n = RandomRun(random); n > 0; --n) {
      if (kind == kBadUtf8) {
        out.push_back(static_cast<char16_t>(0xD800 + Below(random, 0x800)));  // paired or not
      } else if (const char32_t c = RandomCharacter(kind, random); c >= 0x10000) {
        out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(c));
      }
    }
  }
  return out;
}

// `units` (none with a low byte of 0) compressed as any writer may: a unit
// below U+0100 in either kind of run, empty runs between, and a byte at the
// end that carries no character.
std::vector<std::byte> RandomlyCompressed(const std::vector<char16_t>& units,
                                          std::mt19937& random) {
  std::vector<std::byte> out = {std::byte{0xFF}, std::byte{0xFE}};
  bool one_byte = true;
  for (const char16_t u : units) {
    while (Below(random, 16) == 0) {
      out.push_back(std::byte{0});
      one_byte = !one_byte;
    }
    model::PutInRun(out, one_byte, u < 0x100 && Below(random, 4) != 0, u);
  }
  if (Below(random, 4) == 0) {
    out.push_back(std::byte{0});
  } else if (!one_byte && Below(random, 3) == 0) {
    out.push_back(std::byte{0x41});
  }
  return out;
}

}  // namespace mixed

TEST(TextCodec, AgreesWithTheModelOnLongMixedText) {
  // U+FEFF first: compressed however short or long, refused when it cannot be.
  const std::string bom = "\xEF\xBB\xBF";
  const std::string first[] = {bom, bom + "a", bom + "\xC4\x80", bom + std::string(1500, 'x')};
  std::mt19937 random(77031);
  for (std::size_t n = 0; n < 3000 && !HasFailure(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string text = n < std::size(first) ? first[n] : mixed::RandomText(random);
    const std::vector<char16_t> units = model::Units(text);
    const std::vector<std::byte> plain = model::Plain(units);
    EXPECT_EQ(BytesOf(Utf8ToUcs2(text)), plain);
    EXPECT_EQ(Utf16Length(text), units.size());
    // What a save reads back: the text as its units spell it.
    const std::string read_back = model::FromUnits(units);
    for (const bool compress : {false, true}) {
      const std::optional<std::vector<std::byte>> stored = EncodeJetText(text, compress);
      EXPECT_EQ(stored, model::Encode(text, compress)) << "compress " << compress;
      if (stored) {
        EXPECT_EQ(DecodeJetText(*stored), read_back) << "compress " << compress;
      }
    }
    EXPECT_EQ(Ucs2ToUtf8(plain), read_back);
  }
  for (int n = 0; n < 3000 && !HasFailure(); ++n) {
    SCOPED_TRACE("stored case " + std::to_string(n));
    std::vector<char16_t> units = mixed::RandomUnits(random);
    std::vector<std::byte> plain = model::Plain(units);
    const std::string utf8 = model::FromUnits(units);
    EXPECT_EQ(Ucs2ToUtf8(plain), utf8);
    EXPECT_EQ(DecodeJetText(plain), model::Decode(plain));  // may begin FF FE
    // Units that make a string of their own come back from it as they were.
    EXPECT_EQ(model::Units(utf8) == units, BytesOf(Utf8ToUcs2(utf8)) == plain);
    plain.push_back(std::byte{0x41});  // an odd byte, dropped
    EXPECT_EQ(Ucs2ToUtf8(plain), utf8);
    std::erase_if(units, [](char16_t u) { return (u & 0xFF) == 0; });
    const std::vector<std::byte> compressed = mixed::RandomlyCompressed(units, random);
    EXPECT_EQ(DecodeJetText(compressed), model::FromUnits(units));
    EXPECT_EQ(DecodeJetText(compressed), model::Decode(compressed));
  }
}

// What a row stores for UCS-2 text by ChooseTextForm and CompressUcs2: the
// way text read in its stored form is written again.
std::optional<std::vector<std::byte>> EncodeUcs2(const std::vector<std::byte>& ucs2,
                                                 bool compress) {
  std::size_t size = 0;
  switch (ChooseTextForm(ucs2, compress, size)) {
    case TextForm::kPlain:
      return ucs2;
    case TextForm::kCompressed: {
      std::vector<std::byte> out(size);
      CompressUcs2(ucs2, out);
      return out;
    }
    default:
      return std::nullopt;
  }
}

// Compressed text is canonical when it is just what the writer makes of its
// units: everything the writer compresses is, and the units of any that is
// compress back to it.
TEST(TextCodec, KnowsCompressedTextAsTheWriterWritesIt) {
  struct Case {
    const char* name;
    std::vector<std::byte> stored;
    std::optional<std::size_t> units;
  };
  const Case cases[] = {
      {"one-byte run", B({0xFF, 0xFE, 'a', 'b'}), 2},
      {"two-byte run first", B({0xFF, 0xFE, 0, 0x16, 0x04}), 1},
      {"runs of both kinds", B({0xFF, 0xFE, 'N', 0, 0x1F, 0x04, 0x40, 0x04, 0, '1'}), 4},
      {"surrogate pair", B({0xFF, 0xFE, 0, 0x3D, 0xD8, 0x00, 0xDE}), 2},
      {"empty run", B({0xFF, 0xFE, 'a', 0, 0, 'b'}), std::nullopt},
      {"switch at the end", B({0xFF, 0xFE, 'a', 0}), std::nullopt},
      {"one-byte unit in a two-byte run", B({0xFF, 0xFE, 0, 'A', 0}), std::nullopt},
      {"lone trailing byte", B({0xFF, 0xFE, 0, 0x16, 0x04, 0x41}), std::nullopt},
      {"unpaired high surrogate", B({0xFF, 0xFE, 0, 0x3D, 0xD8, 0, 'A'}), std::nullopt},
      {"lone low surrogate", B({0xFF, 0xFE, 0, 0x00, 0xDE}), std::nullopt},
      {"only the marker", B({0xFF, 0xFE}), std::nullopt},
      {"plain", B({'a', 0, 'b', 0}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalCompressedUnits(c.stored), c.units) << c.name;
  }
  // Kept as it is only where the writer would write the same: not where
  // compressing gains nothing, nor past the length it compresses, unless
  // the text begins with U+FEFF.
  const auto compressed = [](std::string_view prefix, std::string_view text) {
    std::vector<std::byte> out = B({0xFF, 0xFE});
    for (const char c : prefix) {
      out.push_back(static_cast<std::byte>(c));
    }
    for (const char c : text) {
      out.push_back(static_cast<std::byte>(c));
    }
    return out;
  };
  const std::vector<std::byte> kept_or_not[] = {
      compressed("", "ab"),
      compressed("", "abc"),
      compressed("", std::string(1024, 'x')),
      compressed("", std::string(1025, 'x')),
      compressed(std::string("\0\xFF\xFE\0", 4), std::string(1500, 'x')),
  };
  for (const std::vector<std::byte>& stored : kept_or_not) {
    const std::optional<std::size_t> units = CanonicalCompressedUnits(stored);
    ASSERT_TRUE(units.has_value());
    EXPECT_EQ(KeepsCompressedForm(stored, *units),
              EncodeJetText(DecodeJetText(stored), true) == stored)
        << *units << " units";
  }
  std::mt19937 random(9001);
  for (int n = 0; n < 3000 && !HasFailure(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    const std::string text = mixed::RandomText(random);
    if (const auto stored = EncodeJetText(text, true); stored && stored->size() >= 2 &&
                                                       (*stored)[0] == kCompressedTextMarker0 &&
                                                       (*stored)[1] == kCompressedTextMarker1) {
      const std::vector<char16_t> written = model::Units(text);
      const bool exact = model::Units(model::FromUnits(written)) == written;
      EXPECT_EQ(CanonicalCompressedUnits(*stored),
                exact ? std::optional<std::size_t>(Utf16Length(text)) : std::nullopt);
    }
    std::vector<char16_t> units = mixed::RandomUnits(random);
    std::erase_if(units, [](char16_t u) { return (u & 0xFF) == 0; });
    const std::vector<std::byte> stored = mixed::RandomlyCompressed(units, random);
    if (const std::optional<std::size_t> count = CanonicalCompressedUnits(stored)) {
      const std::optional<std::vector<std::byte>> ucs2 = ExpandExactJetText(stored);
      ASSERT_TRUE(ucs2.has_value());
      EXPECT_EQ(*count, ucs2->size() / 2);
      std::vector<std::byte> again(3 * ucs2->size() + 2);
      CompressUcs2(*ucs2, again);
      std::vector<std::byte> expected = stored;
      expected.resize(again.size());
      EXPECT_EQ(again, expected);
    }
  }
}

// Stored text read into a value keeps its UCS-2 exactly when writing that
// UCS-2 again stores what writing the decoded UTF-8 would: plain or
// compressed, with paired and unpaired surrogates, U+FEFF first, mode
// switches anywhere, odd lengths.
TEST(TextCodec, KeepsTheStoredFormOnlyWhereItsDecodingIsExact) {
  std::mt19937 random(5150);
  for (int n = 0; n < 3000 && !HasFailure(); ++n) {
    SCOPED_TRACE("case " + std::to_string(n));
    std::vector<char16_t> units = mixed::RandomUnits(random);
    if (n % 5 == 0) {
      units.insert(units.begin(), 0xFEFF);
    }
    const bool compressed = n % 2 == 1;
    std::vector<std::byte> stored;
    if (compressed) {
      std::erase_if(units, [](char16_t u) { return (u & 0xFF) == 0; });
      // As the writer compresses, or as any writer may.
      const std::vector<std::byte> plain = model::Plain(units);
      std::size_t size = 0;
      if (n % 3 == 0 && ChooseTextForm(plain, true, size) == TextForm::kCompressed) {
        stored.resize(size);
        CompressUcs2(plain, stored);
      } else {
        stored = mixed::RandomlyCompressed(units, random);
      }
    } else {
      stored = model::Plain(units);
      if (n % 7 == 0) {
        stored.push_back(std::byte{0x41});  // an odd byte, dropped on reading
      }
    }
    const std::string utf8 = DecodeJetText(stored);
    const Value value = DecodeTextValue(stored);
    ASSERT_EQ(value.kind(), ValueKind::kText);
    EXPECT_EQ(value.text(), utf8);
    // Kept: the units read spell a string (no unpaired surrogate), and no
    // odd byte of plain text was dropped (plain text that begins FF FE is
    // read as compressed).
    const std::vector<char16_t> read = model::ReadUnits(stored);
    const bool read_as_plain = !compressed && (units.empty() || units[0] != 0xFEFF);
    const bool exact =
        model::Units(model::FromUnits(read)) == read && !(read_as_plain && stored.size() % 2 != 0);
    const Text& kept = value.text_value();
    const std::vector<std::byte>* ucs2 = kept.ucs2();
    EXPECT_EQ(ucs2 != nullptr, exact);
    if (ucs2 == nullptr) {
      continue;
    }
    EXPECT_EQ(*ucs2, BytesOf(Utf8ToUcs2(utf8)));
    EXPECT_EQ(kept.Utf16Units(), Utf16Length(utf8));
    for (const bool compress : {false, true}) {
      EXPECT_EQ(EncodeUcs2(*ucs2, compress), EncodeJetText(utf8, compress))
          << "compress " << compress;
    }
    // Text kept compressed is written as it is where the writer would make
    // the same bytes of its UTF-8.
    if (kept.compressed() != nullptr &&
        KeepsCompressedForm(*kept.compressed(), kept.Utf16Units())) {
      EXPECT_EQ(*kept.compressed(), EncodeJetText(utf8, true));
    }
  }
}

TEST(Values, TextComparesByItsCharactersHoweverItIsHeld) {
  const auto stored = [](std::string_view utf8) {
    return DecodeTextValue(BytesOf(Utf8ToUcs2(utf8)));
  };
  const Value read = stored("Дом \xF0\x9F\x98\x80");
  ASSERT_NE(read.text_value().ucs2(), nullptr);
  EXPECT_EQ(read, Value::String("Дом \xF0\x9F\x98\x80"));
  EXPECT_EQ(Value::String("Дом \xF0\x9F\x98\x80"), read);
  EXPECT_EQ(read, stored("Дом \xF0\x9F\x98\x80"));
  EXPECT_NE(read, stored("Дом"));
  EXPECT_NE(read, Value::String("Дом"));
  EXPECT_NE(Value::String(""), stored("\xEF\xBF\xBD"));
  EXPECT_EQ(stored(""), Value::String(""));
  // A copy changed to other text carries nothing of the stored form; the
  // original keeps its text.
  Value changed = read;
  EXPECT_EQ(changed.text(), "Дом \xF0\x9F\x98\x80");  // its UTF-8 made
  changed = Value::String(changed.text() + "!");
  EXPECT_EQ(changed.text_value().ucs2(), nullptr);
  EXPECT_EQ(changed.text(), "Дом \xF0\x9F\x98\x80!");
  EXPECT_EQ(read.text(), "Дом \xF0\x9F\x98\x80");
  EXPECT_NE(changed, read);
}

// A table of: Long (fixed, number 0), Text (variable, number 2; number 1 was
// deleted), Boolean (number 3), Memo added later (number 4, variable slot 1).
ColumnDef Column(const char* name, ColumnType type, std::uint16_t number, std::uint16_t var_index,
                 std::uint16_t length, std::uint8_t flags) {
  ColumnDef column;
  column.name = name;
  column.type = type;
  column.number = number;
  column.var_index = var_index;
  column.length = length;
  column.flags = flags;
  return column;
}

// For the formatting tests, which vary the column type and leave number, slot, length and flags at
// zero.
ColumnDef OfType(ColumnType type) {
  return Column("c", type, 0, 0, 0, 0);
}

// Column numbers run 0, 2, 3, 4, so the number differs from the position in the list once past the
// deleted one. A test that mixes up the two fails on Name, Flag or Memo.
TableDef SampleDef() {
  TableDef def;
  def.name = "T";
  def.variable_column_count = 2;
  def.columns = {Column("Id", ColumnType::kLong, 0, 0, 4, kColumnFlagFixedLength),
                 Column("Name", ColumnType::kText, 2, 0, 100, 0),
                 Column("Flag", ColumnType::kBoolean, 3, 0, 0, kColumnFlagFixedLength),
                 Column("Memo", ColumnType::kMemo, 4, 1, 0, 0)};
  // Column leaves the ordinal unset because the position is known only once the list is built.
  for (std::size_t i = 0; i < def.columns.size(); ++i) {
    def.columns[i].ordinal = i;
  }
  return def;
}

// The offsets count from the start of the row: Name runs from 6 up to the end mark at 10. The
// stored count of 4 covers numbers 0 to 3, so Memo, number 4, has no bit in the mask at all.
TEST(RowCodec, SplitsFixedVariableAndNullMask) {
  // 4 columns stored; Id=7, Name="ab" (compressed), Flag=true; the row
  // predates the Memo column (one variable slot only).
  const auto row = B({4, 0,                  // columns in row
                      7, 0, 0, 0,            // Id
                      0xFF, 0xFE, 'a', 'b',  // Name at 6..10
                      10, 0,                 // eod
                      6, 0,                  // var offset 0
                      1, 0,                  // var count
                      0b00001101});          // null mask: 0, 2, 3 present
  CrackedRow cracked;
  const TableDef def = SampleDef();
  ASSERT_TRUE(CrackRow(def, row, Where{"t.mdb"}, cracked).ok());
  // One entry per column of the definition, not per column stored in the row; stopping here on a
  // mismatch keeps the indexing below in range.
  ASSERT_EQ(cracked.columns.size(), 4u);
  EXPECT_EQ(DecodeInRowValue(def.columns[0], cracked.Of(cracked.columns[0]), Where{"t.mdb"})
                ->long_value(),
            7);
  EXPECT_EQ(DecodeJetText(cracked.Of(cracked.columns[1])), "ab");
  // A Boolean has no bytes of its own: its mask bit is the value, so it is not null either way.
  EXPECT_FALSE(cracked.columns[2].is_null);
  EXPECT_TRUE(cracked.columns[2].boolean);
  EXPECT_TRUE(cracked.columns[3].is_null) << "a column added after the row reads as null";
}

TEST(RowCodec, NullsAndDamage) {
  const TableDef def = SampleDef();
  const Where where{"t.mdb", "T", 5};
  // Reused for all the rows below, good and damaged, so each call has to cope with what the one
  // before left in it.
  CrackedRow cracked;
  // Every column null and Flag false.
  const auto nulls = B({5, 0, 0, 0, 0, 0, 6, 0, 6, 0, 6, 0, 2, 0, 0});
  // Id's four bytes are present but its mask bit is clear, and the bit decides. The end mark and
  // both variable offsets are 6, so neither variable column has any data.
  ASSERT_TRUE(CrackRow(def, nulls, where, cracked).ok());
  EXPECT_TRUE(cracked.columns[0].is_null);
  EXPECT_TRUE(cracked.columns[1].is_null);
  EXPECT_FALSE(cracked.columns[2].boolean);
  // A variable offset past the end of the data.
  const auto bad = B({4, 0, 7, 0, 0, 0, 10, 0, 40, 0, 1, 0, 0b00000101});
  // The offset 40 points outside a row of 13 bytes, and this must come back as an error instead of
  // a read past the end.
  const Status status = CrackRow(def, bad, where, cracked);
  ASSERT_FALSE(status.ok());
  // The message has to name the page given in the Where, here 5, so that damage can be located.
  EXPECT_NE(status.description().find("страница 5"), std::string::npos);
  // Too short for its own null mask.
  EXPECT_FALSE(CrackRow(def, B({0x40, 0}), where, cracked).ok());
  // The row above claims 64 columns, which need an 8-byte mask, but has two bytes in total. This
  // one lacks even the column count.
  EXPECT_FALSE(CrackRow(def, B({}), where, cracked).ok());
}

// Trailing zeros up to the scale are kept, small values are padded (5 at scale 4), and high counts
// units of 2^64. In the GUID the first three groups are stored low byte first, the rest in order.
TEST(Values, DecimalAndGuidText) {
  Decimal d{.negative = true, .high = 0, .low = 12340, .precision = 18, .scale = 3};
  EXPECT_EQ(d.ToString(), "-12.340");
  d = Decimal{.negative = false, .high = 0, .low = 5, .precision = 18, .scale = 4};
  EXPECT_EQ(d.ToString(), "0.0005");
  d = Decimal{.negative = false, .high = 1, .low = 0, .precision = 28, .scale = 0};
  EXPECT_EQ(d.ToString(), "18446744073709551616");
  Guid g;
  for (std::size_t i = 0; i < 16; ++i) {
    g.bytes[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(g.ToString(), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
}

// Calendar fields of stored dates: before 1899-12-30 the whole part is the day
// (toward zero) and the fraction's size its time, counted forward.
TEST(CivilDate, FromStoredDays) {
  struct Case {
    double days;
    CivilDateTime want;
  };
  // Worked for -1.25: the whole part -1 gives 1899-12-29 and the size of the fraction, 0.25, gives
  // 06:00. Rounding down to -2 would give the wrong day. Likewise -0.25 stays on 1899-12-30.
  const Case cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0}},
      {2.5, {1900, 1, 1, 12, 0, 0}},
      {46374.4375, {2026, 12, 18, 10, 30, 0}},
      {36585.0, {2000, 2, 29, 0, 0, 0}},
      {2958465.999988426, {9999, 12, 31, 23, 59, 59}},
      {-0.25, {1899, 12, 30, 6, 0, 0}},
      {-1.25, {1899, 12, 29, 6, 0, 0}},
      {-1.75, {1899, 12, 29, 18, 0, 0}},
      {-36522.25, {1800, 1, 1, 6, 0, 0}},
      {-36522.0 - 1.0 / 86400, {1800, 1, 1, 0, 0, 1}},
      {-657434.0, {100, 1, 1, 0, 0, 0}},
      // A time that rounds to 24:00 is the next day's midnight, also before
      // the epoch (where the next day is one nearer to zero).
      {0.9999999, {1899, 12, 31, 0, 0, 0}},
      {-1.9999999, {1899, 12, 30, 0, 0, 0}},
      {-36522.9999999, {1800, 1, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::optional<CivilDateTime> got = ToCivil(DateTime{c.days});
    ASSERT_TRUE(got.has_value()) << c.days;
    // Packs the fields into an array so that one check compares all six and prints them together
    // on failure.
    const auto fields = [](const CivilDateTime& t) {
      return std::array{t.year, t.month, t.day, t.hour, t.minute, t.second};
    };
    // Seventeen digits identify a double exactly; the default six would hide the fraction of
    // values such as 2958465.999988426.
    EXPECT_EQ(fields(*got), fields(c.want)) << std::setprecision(17) << c.days;
  }
  // Infinity, NaN and finite values far outside the calendar must all give no date, not a wrapped
  // or clamped one.
  for (const double not_a_date : {std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(), -1e300, 1e300}) {
    EXPECT_FALSE(ToCivil(DateTime{not_a_date}).has_value()) << not_a_date;
  }
}

// Where mdb-export's own conversion holds (0 to 1e6 days) the text is its
// text; outside it (where it prints "01/00/00 00:00:00") the real date.
TEST(MdbExportFormat, DatesOutsideMdbtoolsRange) {
  // The year has two digits, so 1800 prints as "00" just as 2000 does; the month, day and time are
  // what tell a right result here.
  EXPECT_EQ(mdbtool::FormatMdbDate(-36522.25), "01/01/00 06:00:00");
  EXPECT_EQ(mdbtool::FormatMdbDate(-1.75), "12/29/99 18:00:00");
  EXPECT_EQ(mdbtool::FormatMdbDate(-0.25), "12/30/99 06:00:00");
  EXPECT_EQ(mdbtool::FormatMdbDate(-328551.0 - 1.0 / 86400), "06/15/00 00:00:01");
  EXPECT_EQ(mdbtool::FormatMdbDate(2958465.999988426), "12/31/99 23:59:59");
  // NaN has no calendar date, so the formatter falls back to this fixed text.
  EXPECT_EQ(mdbtool::FormatMdbDate(std::numeric_limits<double>::quiet_NaN()), "01/00/00 00:00:00");
}

TEST(MdbExportFormat, DatesAndNumbers) {
  EXPECT_EQ(mdbtool::FormatMdbDate(27293.0), "09/21/74 00:00:00");
  EXPECT_EQ(mdbtool::FormatMdbDate(0.5), "12/30/99 12:00:00");
  EXPECT_EQ(mdbtool::FormatMdbDate(36526.75), "01/01/00 18:00:00");  // 2000 is a leap year
  EXPECT_EQ(mdbtool::FormatMdbDate(36585.0), "02/29/00 00:00:00");
  const ColumnDef money = OfType(ColumnType::kCurrency);
  // Currency counts ten-thousandths: 35000 is 3.5000, with four decimals always expected. For -1
  // the whole part is zero, so the sign must not be taken from it.
  EXPECT_EQ(mdbtool::FormatCsvValue(money, Value::Money(Currency{35000})), "3.5000");
  EXPECT_EQ(mdbtool::FormatCsvValue(money, Value::Money(Currency{-1})), "-0.0001");
  const ColumnDef text = OfType(ColumnType::kText);
  EXPECT_EQ(mdbtool::FormatCsvValue(text, Value::String("a\"b")), "\"a\"\"b\"");
  // An empty string gets no quotes at all, unlike other text.
  EXPECT_EQ(mdbtool::FormatCsvValue(text, Value::String("")), "");
  const ColumnDef single = OfType(ColumnType::kSingle);
  // The value must be printed with float precision; widened to double, 0.1f would show digits such
  // as 0.100000001.
  EXPECT_EQ(mdbtool::FormatCsvValue(single, Value::Single(0.1f)), "0.1");
  const ColumnDef binary = OfType(ColumnType::kBinary);
  // Binary output ends at the first zero byte, so a value that starts with one prints as empty,
  // without quotes.
  EXPECT_EQ(mdbtool::FormatCsvValue(binary, Value::Binary({'a', 0, 'b'})), "\"a\"");
  EXPECT_EQ(mdbtool::FormatCsvValue(binary, Value::Binary({0, 'b'})), "");
  const ColumnDef ole = OfType(ColumnType::kOle);
  // OLE data is written in full, zero bytes included. The explicit length 5 is needed because the
  // literal would otherwise end at its zero byte.
  EXPECT_EQ(mdbtool::FormatCsvValue(ole, Value::Binary({'a', 0, 'b'})), std::string("\"a\0b\"", 5));
}

}  // namespace
}  // namespace tarnlow::jet
