#include "jet/index/collation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

#include "jet/index/collation_data.h"

namespace tarnlow::jet {
namespace {

using collation::CharClass;
using collation::CodeRun;
using collation::Expansion;

// The language id of the "General" orders and the version bytes that tell
// them apart (the fourth byte of the stored sort order).
constexpr std::uint16_t kGeneralLanguageId = 1033;
constexpr std::uint8_t kGeneralLegacyVersion = 0;
constexpr std::uint8_t kGeneral97Version = 0xFF;

// Only this many UTF-16 units of a text take part in its key: the longest
// text a Text column holds (255 characters).
constexpr std::size_t kMaxKeyChars = 255;

// Marks of the legacy order's key layout.
constexpr std::uint8_t kEndOfText = 0x01;          // after the inline codes; also separates parts
constexpr std::uint8_t kEndOfKey = 0x00;           // closes the whole text key
constexpr std::uint8_t kAccentPlaceholder = 0x02;  // accent slot of a plain character
constexpr std::uint8_t kTrimAccentsBelow = 0x02;   // trailing accent bytes <= this are dropped
// An unprintable character is recorded as a big-endian position, a mid mark
// and its code; the position is kUnprintableBase + kUnprintableStride * slot,
// with the high bit set.
constexpr std::uint16_t kUnprintableBase = 7;
constexpr std::uint16_t kUnprintableStride = 4;
constexpr std::uint16_t kUnprintableHighBit = 0x8000;
constexpr std::uint8_t kUnprintableMid = 0x06;
// The two-bit flags of "flagged" characters are packed three to a byte below
// a fixed top bit, and the packed flags end with a fixed suffix.
constexpr std::uint8_t kFlagByteTop = 0x80;
constexpr int kFlagsPerByte = 3;
constexpr std::uint8_t kFlagDefault = 3;  // trailing flags of this value are dropped
constexpr std::uint8_t kFlagSuffix[] = {0xFF, 0x02, 0x80, 0xFF, 0x80};
constexpr std::uint8_t kFlagsBeforeUnprintables = 0xFF;
// The 97 order keeps accents as nibbles between two zero nibbles, a plain
// "significant" character taking a placeholder nibble.
constexpr std::uint8_t kNibbleBound = 0x0;
constexpr std::uint8_t kNibblePlaceholder = 0x2;

const CodeRun* FindRun(std::span<const CodeRun> runs, char16_t c) {
  auto it = std::upper_bound(runs.begin(), runs.end(), c,
                             [](char16_t ch, const CodeRun& run) { return ch < run.first; });
  if (it == runs.begin()) {
    return nullptr;
  }
  --it;
  return c <= it->last ? &*it : nullptr;
}

// FindRun with the runs of the characters below kDirectChars looked up
// directly: keys are mostly Latin and Cyrillic text, and the binary search
// per character was most of a text key's encoding.
class RunFinder {
 public:
  explicit RunFinder(std::span<const CodeRun> runs) : runs_(runs) {
    for (std::size_t c = 0; c < kDirectChars; ++c) {
      const CodeRun* run = FindRun(runs, static_cast<char16_t>(c));
      direct_[c] = run == nullptr ? 0 : static_cast<std::uint16_t>(run - runs.data() + 1);
    }
  }
  const CodeRun* Find(char16_t c) const {
    if (c < kDirectChars) {
      return direct_[c] == 0 ? nullptr : &runs_[direct_[c] - 1];
    }
    return FindRun(runs_, c);
  }

 private:
  static constexpr std::size_t kDirectChars = 0x500;
  std::span<const CodeRun> runs_;
  std::array<std::uint16_t, kDirectChars> direct_{};  // the run's index + 1, 0: none
};

// The positions a character takes in the trailing parts of a key: `usual`, or
// for a letter that sorts as several (ß as "ss") the count its expansion
// gives. Every expansion has a code of two bytes or more, so one-byte codes
// never search.
std::size_t Positions(std::span<const Expansion> expansions, const CodeRun& run, char16_t c,
                      std::size_t usual) {
  if (run.inline_size < 2) {
    return usual;
  }
  auto it = std::lower_bound(expansions.begin(), expansions.end(), c,
                             [](const Expansion& e, char16_t ch) { return e.c < ch; });
  return it != expansions.end() && it->c == c ? it->positions : usual;
}

void AppendBigEndian(std::uint32_t value, std::uint8_t size, std::vector<std::uint8_t>& out) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void AppendInline(const CodeRun& run, char16_t c, std::vector<std::uint8_t>& out) {
  const std::uint32_t code = run.inline_code + static_cast<std::uint32_t>(c - run.first) * run.step;
  AppendBigEndian(code, run.inline_size, out);
}

Failure Unsupported(TextCollation collation, char16_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  return Failure{kCollationErrorUnsupported,
                 std::string("порядок сортировки «") +
                     (collation == TextCollation::kGeneral97 ? "General 97" : "General") +
                     "» не поддерживается для символа " + code + " в ключе индекса"};
}

// The text as it takes part in a key: cut to kMaxKeyChars, trailing spaces off.
std::u16string_view KeyText(std::u16string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxKeyChars));
  while (!text.empty() && text.back() == u' ') {
    text.remove_suffix(1);
  }
  return text;
}

void Invert(std::vector<std::uint8_t>& out, std::size_t from) {
  for (std::size_t i = from; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(~out[i]);
  }
}

// The trailing parts of a legacy key, gathered while the inline codes are
// written.
struct LegacyTrailer {
  bool has_accents = false;           // an accent part was started
  std::vector<std::uint8_t> accents;  // accent codes, placeholders for plain characters
  std::size_t accent_chars = 0;       // characters that the accent part accounts for
  std::size_t modifier_prefix = 0;    // 1 when the part starts with a bare modifier
  std::vector<std::uint8_t> unprintables;
  std::vector<std::uint8_t> flags;  // two-bit flags, one per flagged character
};

// `width` is the positions the character takes (two for "æ", whose accent
// code has a byte for each of its letters).
void AddAccent(const CodeRun& run, std::size_t char_pos, std::size_t width, LegacyTrailer& t) {
  t.has_accents = true;
  if (t.accent_chars < char_pos) {
    t.accents.insert(t.accents.end(), char_pos - t.accent_chars, kAccentPlaceholder);
    t.accent_chars = char_pos;
  }
  if (run.char_class != CharClass::kUnprintableModifier) {
    AppendBigEndian(run.extra, run.extra_size, t.accents);
    t.accent_chars += width;
    return;
  }
  // A modifier changes the accent of the character before it.
  const auto modifier = static_cast<std::uint8_t>(run.extra);
  if (t.accents.empty()) {
    t.accents.push_back(modifier);
    t.modifier_prefix = 1;
  } else {
    t.accents.back() = static_cast<std::uint8_t>(t.accents.back() + modifier);
  }
}

void AddUnprintable(const CodeRun& run, std::size_t char_pos, LegacyTrailer& t) {
  // The slot counts the accent bytes so far plus the characters not yet in
  // the accent part, less a leading bare modifier.
  std::size_t slot = char_pos;
  if (t.has_accents) {
    slot = t.accents.size() + (char_pos - t.accent_chars) - t.modifier_prefix;
  }
  const auto position = static_cast<std::uint16_t>((kUnprintableBase + kUnprintableStride * slot) |
                                                   kUnprintableHighBit);
  AppendBigEndian(position, 2, t.unprintables);
  t.unprintables.push_back(kUnprintableMid);
  AppendBigEndian(run.extra, run.extra_size, t.unprintables);
}

void AppendFlags(std::vector<std::uint8_t> flags, std::vector<std::uint8_t>& out) {
  while (!flags.empty() && flags.back() == kFlagDefault) {
    flags.pop_back();
  }
  for (std::size_t i = 0; i < flags.size(); i += kFlagsPerByte) {
    std::uint8_t packed = kFlagByteTop;
    for (std::size_t j = 0; j < kFlagsPerByte && i + j < flags.size(); ++j) {
      packed = static_cast<std::uint8_t>(packed | (flags[i + j] << ((kFlagsPerByte - 1 - j) * 2)));
    }
    out.push_back(packed);
  }
  out.insert(out.end(), std::begin(kFlagSuffix), std::end(kFlagSuffix));
}

Status AppendLegacy(std::u16string_view text, bool ascending, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  static const RunFinder runs(collation::GeneralLegacyRuns());
  const auto expansions = collation::GeneralLegacyExpansions();
  LegacyTrailer t;
  std::size_t char_pos = 0;  // positions of the characters with an inline code so far
  for (const char16_t c : text) {
    const CodeRun* run = runs.Find(c);
    if (run == nullptr) {
      return Unsupported(TextCollation::kGeneralLegacy, c);
    }
    const std::size_t pos = char_pos;
    const std::size_t width = run->inline_size > 0 ? Positions(expansions, *run, c, 1) : 0;
    if (run->inline_size > 0) {
      AppendInline(*run, c, out);
      char_pos += width;
    }
    switch (run->char_class) {
      case CharClass::kSimple:
      case CharClass::kIgnored:
      case CharClass::kSignificant:
        break;
      case CharClass::kInternational:
      case CharClass::kUnprintableModifier:
        AddAccent(*run, pos, width, t);
        break;
      case CharClass::kUnprintable:
        AddUnprintable(*run, pos, t);
        break;
      case CharClass::kInternationalFlagged:
        if (run->extra_size > 0) {
          AddAccent(*run, pos, width, t);
        }
        t.flags.push_back(run->flag);
        break;
    }
  }
  out.push_back(kEndOfText);

  while (!t.accents.empty() && t.accents.back() <= kTrimAccentsBelow) {
    t.accents.pop_back();
  }
  out.insert(out.end(), t.accents.begin(), t.accents.end());
  if (!t.flags.empty() || !t.unprintables.empty()) {
    out.push_back(kEndOfText);
    out.push_back(kEndOfText);
    if (!t.flags.empty()) {
      AppendFlags(t.flags, out);
      if (!t.unprintables.empty()) {
        out.push_back(kFlagsBeforeUnprintables);
      }
    }
    if (!t.unprintables.empty()) {
      out.push_back(kEndOfText);
      out.insert(out.end(), t.unprintables.begin(), t.unprintables.end());
    }
  }
  if (!ascending) {
    // A descending key carries one more end mark, inverted with the rest, so
    // that a text sorts after its own extensions.
    out.push_back(kEndOfKey);
    Invert(out, start);
  }
  out.push_back(kEndOfKey);
  return Status::Ok();
}

Status Append97(std::u16string_view text, bool ascending, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  static const RunFinder runs(collation::General97Runs());
  const auto expansions = collation::General97Expansions();
  std::vector<std::uint8_t> nibbles;  // accent part, one nibble per element
  std::size_t pending_significant = 0;
  for (const char16_t c : text) {
    const CodeRun* run = runs.Find(c);
    if (run == nullptr) {
      return Unsupported(TextCollation::kGeneral97, c);
    }
    if (run->inline_size > 0) {
      AppendInline(*run, c, out);
    }
    if (run->char_class == CharClass::kSignificant) {
      ++pending_significant;
    } else if (run->char_class == CharClass::kSimple) {
      // "ß" is "ss" here too: each of its significant letters holds a place.
      pending_significant += Positions(expansions, *run, c, 0);
    } else if (run->char_class == CharClass::kInternational) {
      if (nibbles.empty()) {
        nibbles.push_back(kNibbleBound);
      }
      nibbles.insert(nibbles.end(), pending_significant, kNibblePlaceholder);
      pending_significant = 0;
      // The 97 order's accent codes are single bytes; only the low nibble counts.
      nibbles.push_back(static_cast<std::uint8_t>(run->extra & 0x0F));
    }
  }
  if (nibbles.empty()) {
    out.push_back(kEndOfKey);
  } else {
    nibbles.push_back(kNibbleBound);
    for (std::size_t i = 0; i < nibbles.size(); i += 2) {
      const std::uint8_t low = i + 1 < nibbles.size() ? nibbles[i + 1] : 0;
      out.push_back(static_cast<std::uint8_t>((nibbles[i] << 4) | low));
    }
  }
  if (!ascending) {
    Invert(out, start);
  }
  return Status::Ok();
}

}  // namespace

std::optional<TextCollation> CollationFromSortOrder(std::uint16_t language_id,
                                                    std::uint8_t version) {
  if (language_id != kGeneralLanguageId) {
    return std::nullopt;
  }
  if (version == kGeneralLegacyVersion) {
    return TextCollation::kGeneralLegacy;
  }
  if (version == kGeneral97Version) {
    return TextCollation::kGeneral97;
  }
  return std::nullopt;
}

std::string SortOrderName(std::uint16_t language_id, std::uint8_t version) {
  return std::to_string(language_id) + "/" + std::to_string(version);
}

Status AppendTextKey(TextCollation collation, std::u16string_view text, bool ascending,
                     std::vector<std::uint8_t>& out) {
  const std::u16string_view key_text = KeyText(text);
  return collation == TextCollation::kGeneral97 ? Append97(key_text, ascending, out)
                                                : AppendLegacy(key_text, ascending, out);
}

Result<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto bad = [&](std::size_t at) {
    return Failure{kCollationErrorBadText,
                   "текст ключа индекса не в кодировке UTF-8 (байт " + std::to_string(at) + ")"};
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return bad(i);
    }
    if (i + length > utf8.size()) {
      return bad(i);
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto cont = static_cast<std::uint8_t>(utf8[i + k]);
      if ((cont & 0xC0) != 0x80) {
        return bad(i + k);
      }
      cp = (cp << 6) | (cont & 0x3Fu);
    }
    constexpr std::uint32_t kMinOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinOfLength[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return bad(i);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  return out;
}

}  // namespace tarnlow::jet
