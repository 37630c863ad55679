// Text sort orders of index keys. A text value in an index is not stored as
// its characters but as the codes of a sort order, chosen so that comparing the
// key bytes compares the texts the way Access sorts them. doc/jet-indexes.md
// describes the encodings; the code tables are in collation_data.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tarnlow::jet {

// Error number of a text that the sort order's tables cannot encode.
inline constexpr std::int32_t kCollationErrorUnsupported = 2201;
// Error number of a text that is not valid UTF-8.
inline constexpr std::int32_t kCollationErrorBadText = 2202;

enum class TextCollation : std::uint8_t {
  kGeneralLegacy,  // "General" of Access 2000-2007 files (language 1033, version 0)
  kGeneral97,      // "General 97" (language 1033, version 0xFF)
};

// The stored sort order: the language id 1033 with its version byte. Other
// languages and versions (e.g. the "General" of Access 2010, version 1) are
// not supported and give nullopt.
std::optional<TextCollation> CollationFromSortOrder(std::uint16_t language_id,
                                                    std::uint8_t version);

// Human-readable name of a stored sort order for messages ("1033/0").
std::string SortOrderName(std::uint16_t language_id, std::uint8_t version);

// Appends the key bytes of a non-null text (after the column's start flag):
// the inline codes, the trailing accent/unprintable parts and the end marks,
// all inverted when `ascending` is false. At most the first 255 UTF-16 units
// count and trailing spaces do not.
// Failure: kCollationErrorUnsupported naming the character when the order
// has no code for one (a surrogate, or a character outside the 97 order's
// range); `out` is then unspecified.
Status AppendTextKey(TextCollation collation, std::u16string_view text, bool ascending,
                     std::vector<std::uint8_t>& out);

// UTF-8 to UTF-16. Failure: kCollationErrorBadText.
Result<std::u16string> Utf8ToUtf16(std::string_view utf8);

}  // namespace tarnlow::jet
