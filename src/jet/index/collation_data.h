// The character code tables of the text sort orders, as data. The tables are
// generated once by scripts/gen_collation_data.py into collation_data.cpp; see
// doc/jet-indexes.md for what the codes mean and where they were learnt.
#pragma once

#include <cstdint>
#include <span>

namespace tarnlow::jet::collation {

// How a character takes part in a text index key.
enum class CharClass : std::uint8_t {
  kSimple,                // inline code only
  kInternational,         // inline code plus an accent code in the trailing part
  kUnprintable,           // no inline code; an "unprintable" record in the trailing part
  kUnprintableModifier,   // no inline code; adds to the last accent code
  kInternationalFlagged,  // inline code, an optional accent code and a two-bit flag
  kSignificant,           // inline code that counts for the accent positions (97 order)
  kIgnored,               // contributes nothing to the key
};

// A run of consecutive characters of one class. For a simple run the inline
// code of character `first + i` is `inline_code + i * step` (big-endian,
// `inline_size` bytes); every other run holds a single character.
struct CodeRun {
  char16_t first;             // first character of the run
  char16_t last;              // last character of the run (inclusive)
  CharClass char_class;       // how the characters take part in a key
  std::uint8_t inline_size;   // bytes of the inline code (0 to 4)
  std::uint16_t step;         // growth of the inline code per character
  std::uint32_t inline_code;  // inline code of `first`, as a big-endian number
  std::uint8_t extra_size;    // bytes of `extra` (0 to 2)
  std::uint8_t flag;          // kInternationalFlagged: its two-bit code, 2 or 3
  std::uint16_t extra;        // accent, unprintable or modifier code, big-endian
};

// A character that sorts as several letters: ß as "ss", æ as "ae", the
// ligature "ffi" as three. Its inline code is those letters' codes in a row,
// and in the trailing parts of a key (accent slots, positions of unprintable
// characters, the 97 order's placeholder nibbles) each letter counts as a
// character of its own.
struct Expansion {
  char16_t c;              // the character
  std::uint8_t positions;  // legacy order: its letters; 97 order: its significant letters
};

// The "General" order of Jet 4 files (Access 2000 to 2007, called "General
// legacy" later): every BMP character except surrogates, sorted by `first`.
std::span<const CodeRun> GeneralLegacyRuns();

// The "General 97" order: the characters of the Windows-1252 range and the few
// other characters that map onto it, sorted by `first`. Others are unknown.
std::span<const CodeRun> General97Runs();

// The expanding characters of each order, sorted by `c`. Every one has an
// inline code of two bytes or more.
std::span<const Expansion> GeneralLegacyExpansions();
std::span<const Expansion> General97Expansions();

}  // namespace tarnlow::jet::collation
