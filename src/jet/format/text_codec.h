// Text as Jet 4 stores it: UCS-2 little-endian, optionally in Jet's Unicode
// compression. A compressed string starts with 0xFF 0xFE and then runs in
// one-byte mode (each byte a character U+0000..U+00FF, high byte implied);
// a 0x00 byte switches between one-byte and two-byte mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlow::jet {

inline constexpr std::byte kCompressedTextMarker0{0xFF};
inline constexpr std::byte kCompressedTextMarker1{0xFE};

// Decodes stored text (compressed or plain UCS-2) to UTF-8. A trailing odd byte
// of plain UCS-2 is dropped; unpaired surrogates become U+FFFD.
std::string DecodeJetText(std::span<const std::byte> bytes);

// Plain UCS-2 little-endian to UTF-8 (names in table definitions).
std::string Ucs2ToUtf8(std::span<const std::byte> bytes);

// UTF-8 to UCS-2 little-endian (characters past U+FFFF as surrogate pairs).
std::string Utf8ToUcs2(std::string_view utf8);

// The number of UTF-16 units of Utf8ToUcs2(utf8), without building it.
std::size_t Utf16Length(std::string_view utf8);

// Text as a row stores it: UCS-2, or Jet's compression when `compress` is set,
// the text is at most kMaxCompressedChars long and the result is shorter.
// Compressed text switches between one-byte runs (U+0001..U+00FF) and
// two-byte runs with a 0x00 byte; a character whose low byte is 0 can stand
// in neither, so such text stays plain. Text that begins with U+FEFF is
// always compressed (plain, it would begin with the compression's marker);
// nullopt when it cannot be.
inline constexpr std::size_t kMaxCompressedChars = 1024;  // Access compresses no longer text
std::optional<std::vector<std::byte>> EncodeJetText(std::string_view utf8, bool compress);

// Whether `stored` is text a row keeps as plain UCS-2 (even length, not
// taken for compressed) whose decoding is exact (no unpaired surrogate):
// then Utf8ToUcs2(DecodeJetText(stored)) gives `stored` back, and the text
// can be written again from these bytes.
bool IsExactUcs2(std::span<const std::byte> stored);

// The UCS-2 of compressed stored text when its decoding is exact: then
// Utf8ToUcs2(DecodeJetText(stored)) is the result. nullopt for plain text
// or an unpaired surrogate.
std::optional<std::vector<std::byte>> ExpandExactJetText(std::span<const std::byte> stored);

// The number of characters (UTF-16 units) of `stored` when it is compressed
// text exactly as CompressUcs2 writes its units (a mode switch only before a
// unit of the other kind, no empty run, nothing after the last unit) and its
// decoding is exact; nullopt otherwise.
std::optional<std::size_t> CanonicalCompressedUnits(std::span<const std::byte> stored);

// Whether a row whose column compresses keeps such canonical compressed text
// of `units` characters as it is: the choice ChooseTextForm makes for its
// units, whose compressed form it is.
bool KeepsCompressedForm(std::span<const std::byte> canonical, std::size_t units);

// How a row stores the UCS-2 text `ucs2` (even length): the choice that
// EncodeJetText makes for the same text. For kCompressed, `compressed_size`
// is the size of the form CompressUcs2 writes.
enum class TextForm : std::uint8_t { kPlain, kCompressed, kRefused };
TextForm ChooseTextForm(std::span<const std::byte> ucs2, bool compress,
                        std::size_t& compressed_size);

// Writes Jet's compression of `ucs2` into `out`, whose size is the
// `compressed_size` that ChooseTextForm gave for kCompressed.
void CompressUcs2(std::span<const std::byte> ucs2, std::span<std::byte> out);

// Case-insensitive equality of two UTF-8 names, folding Latin and Cyrillic as
// Jet does for object names.
bool NamesEqual(std::string_view a, std::string_view b);

}  // namespace tarnlow::jet
