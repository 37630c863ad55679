#include "jet/format/text_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tarnlow::jet {
namespace {

// Writes `c` as UTF-8 at `p` (room for 4 bytes); returns the end.
inline char* PutUtf8(char* p, char32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

constexpr char32_t kReplacement = 0xFFFD;

char16_t Unit(const char* p) {
  return static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                               (static_cast<unsigned>(static_cast<unsigned char>(p[1])) << 8));
}

void PutUnit(char* p, char16_t unit) {
  p[0] = static_cast<char>(unit & 0xFF);
  p[1] = static_cast<char>(unit >> 8);
}

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

char32_t Paired(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Decodes one UTF-8 sequence at `i`; bad bytes become U+FFFD. Overlong forms
// and encoded surrogates are taken as they decode, as Jet's own writer does
// not meet them and earlier saves took them so.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) {
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    c = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    c = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    c = b0 & 0x07u;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      return kReplacement;
    }
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
  }
  return c;
}

// Lower case for the letters Jet folds in names: Latin, Latin-1, Cyrillic.
char32_t FoldCase(char32_t c) {
  if (c >= U'A' && c <= U'Z') {
    return c + 0x20;
  }
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
    return c + 0x20;
  }
  if (c >= 0x410 && c <= 0x42F) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) {
    return c + 0x50;
  }
  return c;
}

// Eight bytes at a time: ASCII and Cyrillic come in long runs, and a word
// of them is tested and converted with a few operations where a byte at a
// time costs a branch each. Words are read and written little-endian on any
// host, so every path below is the one the tests run.
// A word as little-endian bytes hold it, and back (its own inverse).
std::uint64_t LittleEndian(std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) {
    w = ((w & 0x00000000FFFFFFFFull) << 32) | (w >> 32);
    w = ((w & 0x0000FFFF0000FFFFull) << 16) | ((w >> 16) & 0x0000FFFF0000FFFFull);
    w = ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
  }
  return w;
}

std::uint64_t Load64(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return LittleEndian(w);
}

void Store64(char* p, std::uint64_t w) {
  w = LittleEndian(w);
  std::memcpy(p, &w, sizeof w);
}

// `v` in each of the four 16-bit lanes of a word (a word of UTF-16 units).
constexpr std::uint64_t Lanes(std::uint16_t v) {
  return v * 0x0001000100010001ull;
}
// `v` in each of the eight bytes of a word.
constexpr std::uint64_t Bytes8(std::uint8_t v) {
  return v * 0x0101010101010101ull;
}

// Bit 15 of each lane set where the lane's low byte is not zero.
std::uint64_t LowByteSet(std::uint64_t units) {
  return ((units & Lanes(0x00FF)) + Lanes(0x7FFF)) & Lanes(0x8000);
}
// Bit 15 of each lane set where the lane's high byte is not zero.
std::uint64_t HighByteSet(std::uint64_t units) {
  return (((units >> 8) & Lanes(0x00FF)) + Lanes(0x7FFF)) & Lanes(0x8000);
}

// The four bytes in the low half of `w` as four units (Latin-1 widened).
std::uint64_t Widen(std::uint64_t w) {
  w &= 0xFFFFFFFFull;
  w = (w | (w << 16)) & 0x0000FFFF0000FFFFull;
  return (w | (w << 8)) & 0x00FF00FF00FF00FFull;
}

// The low bytes of four units narrowed to the low half of a word.
std::uint32_t Narrow(std::uint64_t units) {
  const std::uint64_t x = (units | (units >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<std::uint32_t>(x | (x >> 16));
}

void Store32(char* p, std::uint32_t w) {
  if constexpr (std::endian::native == std::endian::big) {
    w = (w << 24) | ((w & 0xFF00) << 8) | ((w >> 8) & 0xFF00) | (w >> 24);
  }
  std::memcpy(p, &w, sizeof w);
}

// The low lane of `lane`.
void Store16(char* p, std::uint64_t lane) {
  auto v = static_cast<std::uint16_t>(lane);
  if constexpr (std::endian::native == std::endian::big) {
    v = static_cast<std::uint16_t>((v << 8) | (v >> 8));
  }
  std::memcpy(p, &v, sizeof v);
}

// Where the UTF-8 of each of four units below U+0800 begins, and how long it
// is in all, by which of them take two bytes (bit k set for unit k).
struct Layout {
  std::uint8_t at[4];
  std::uint8_t size;
};
constexpr auto kLayouts = [] {
  std::array<Layout, 16> layouts{};
  for (unsigned wide = 0; wide < 16; ++wide) {
    unsigned at = 0;
    for (unsigned k = 0; k < 4; ++k) {
      layouts[wide].at[k] = static_cast<std::uint8_t>(at);
      at += 1 + ((wide >> k) & 1);
    }
    layouts[wide].size = static_cast<std::uint8_t>(at);
  }
  return layouts;
}();

// Room for a result before it is copied out at its final size: on the stack
// for the usual short text, on the heap for long memos. Unlike a string or a
// vector sized up front, it is not cleared first.
class Scratch {
 public:
  explicit Scratch(std::size_t size) {
    if (size > sizeof inline_) {
      heap_.reset(new char[size]);
      data_ = heap_.get();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  char* data() { return data_; }

 private:
  char inline_[8192];
  std::unique_ptr<char[]> heap_;
  char* data_ = inline_;
};

// Writes four units below U+0800 (the lanes of `w`) as UTF-8 at `p`, one or
// two bytes each; returns the end. One byte past it may be written.
inline char* PutFourUnits(char* p, std::uint64_t w) {
  // Bit 15 of each lane set where the unit is U+0080 or past.
  const std::uint64_t wide = ((w & Lanes(0x0780)) + Lanes(0x7F80)) & Lanes(0x8000);
  if (wide == 0) {
    Store32(p, Narrow(w));
    return p + 4;
  }
  const std::uint64_t two = ((w >> 6) & Lanes(0x001F)) | ((w & Lanes(0x003F)) << 8) | Lanes(0x80C0);
  if (wide == Lanes(0x8000)) {
    Store64(p, two);
    return p + 8;
  }
  // Each lane its ASCII byte or its two bytes, written two bytes at a time
  // where the table puts it (an ASCII lane's second byte is overwritten by
  // the next).
  const std::uint64_t v = w ^ ((w ^ two) & ((wide >> 15) * 0xFFFF));
  const Layout& layout =
      kLayouts[static_cast<std::size_t>(((wide >> 15) * 0x0001000200040008ull) >> 48)];
  Store16(p, v);
  Store16(p + layout.at[1], v >> 16);
  Store16(p + layout.at[2], v >> 32);
  Store16(p + layout.at[3], v >> 48);
  return p + layout.size;
}

// Writes the UCS-2 little-endian units [b, end) as UTF-8 at `p`, pairing
// surrogates; returns where it stopped reading. `pending` carries a high
// surrogate that ended the units read, for what comes next to pair or not
// (0 for none). Compressed text's two-byte runs end at a unit whose low byte
// is 0, its mode switch: with kStopAtSwitch the conversion stops before one
// (but `b` is not one).
// A unit takes at most 3 bytes of `p`, a pair 4, and one more byte may be
// written past the end.
template <bool kStopAtSwitch>
const char* PutUnitsUtf8(const char* b, const char* end, char*& out, char16_t& pending) {
  char* p = out;
  if (pending != 0 && b != end) {
    const char16_t u = Unit(b);
    if (IsLowSurrogate(u)) {
      p = PutUtf8(p, Paired(pending, u));
      b += 2;
    } else {
      p = PutUtf8(p, kReplacement);
    }
    pending = 0;
  }
  // Four units below U+0800 at a time, none a mode switch, while they last;
  // one unit at a time otherwise.
  const auto four = [](std::uint64_t w) {
    return (w & Lanes(0xF800)) == 0 && (!kStopAtSwitch || LowByteSet(w) == Lanes(0x8000));
  };
  while (b != end) {
    for (; end - b >= 16; b += 16) {
      const std::uint64_t w0 = Load64(b);
      const std::uint64_t w1 = Load64(b + 8);
      if (!four(w0) || !four(w1)) {
        break;
      }
      p = PutFourUnits(p, w0);
      p = PutFourUnits(p, w1);
    }
    if (b == end) {
      break;
    }
    if (end - b >= 8) {
      if (const std::uint64_t w = Load64(b); four(w)) {
        p = PutFourUnits(p, w);
        b += 8;
        continue;
      }
    }
    const char16_t u = Unit(b);
    if (kStopAtSwitch && (u & 0xFF) == 0) {
      break;
    }
    b += 2;
    if (u < 0x80) {
      *p++ = static_cast<char>(u);
    } else if (u < 0x800) {
      p[0] = static_cast<char>(0xC0 | (u >> 6));
      p[1] = static_cast<char>(0x80 | (u & 0x3F));
      p += 2;
    } else if (!IsHighSurrogate(u) && !IsLowSurrogate(u)) {
      p = PutUtf8(p, u);
    } else if (IsLowSurrogate(u)) {
      p = PutUtf8(p, kReplacement);
    } else if (b == end || (kStopAtSwitch && b[0] == 0)) {
      pending = u;  // the last unit of its run: what follows decides
    } else if (const char16_t low = Unit(b); IsLowSurrogate(low)) {
      p = PutUtf8(p, Paired(u, low));
      b += 2;
    } else {
      p = PutUtf8(p, kReplacement);  // the unit after it is read on its own
    }
  }
  out = p;
  return b;
}

// Converts `utf8` to UTF-16 units (characters past U+FFFF as surrogate
// pairs), written little-endian at `q` when kWrite; returns the number of
// units. A UTF-8 byte gives at most one unit; when writing, `q` needs room
// for two bytes per byte of `utf8`.
template <bool kWrite>
std::size_t PutUtf16(std::string_view utf8, char* q) {
  const char* const s = utf8.data();
  const std::size_t n = utf8.size();
  std::size_t units = 0;
  std::size_t i = 0;
  const auto put = [&](char16_t unit) {
    if constexpr (kWrite) {
      PutUnit(q + 2 * units, unit);
    }
    ++units;
  };
  while (i < n) {
    if (n - i >= 8) {
      // The ASCII bytes that lead the next eight, all widened at once (the
      // store past them is overwritten next); else the two-byte sequences
      // that lead them, four converted at once. A word's lowest set bit
      // marks where its run stops.
      const std::uint64_t w = Load64(s + i);
      if (const std::uint64_t high = w & Bytes8(0x80); (high & 0xFF) == 0) {
        const int ascii = high == 0 ? 8 : std::countr_zero(high) / 8;
        if constexpr (kWrite) {
          Store64(q + 2 * units, Widen(w));
          Store64(q + 2 * units + 8, Widen(w >> 32));
        }
        units += static_cast<std::size_t>(ascii);
        i += static_cast<std::size_t>(ascii);
        continue;
      }
      if (const std::uint64_t bad = (w & Lanes(0xC0E0)) ^ Lanes(0x80C0); (bad & 0xFFFF) == 0) {
        const int pairs = bad == 0 ? 4 : std::countr_zero(bad) / 16;
        if constexpr (kWrite) {
          Store64(q + 2 * units, ((w & Lanes(0x001F)) << 6) | ((w >> 8) & Lanes(0x003F)));
        }
        units += static_cast<std::size_t>(pairs);
        i += 2 * static_cast<std::size_t>(pairs);
        // The ASCII byte that ends them (a space between Cyrillic words) is
        // put here, without a word of its own. Still inside the word read.
        if (pairs < 4 && static_cast<unsigned char>(s[i]) < 0x80) {
          put(static_cast<unsigned char>(s[i]));
          ++i;
        }
        continue;
      }
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      put(b0);
      ++i;
      continue;
    }
    if ((b0 & 0xE0) == 0xC0 && i + 1 < n) {
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      if ((b1 & 0xC0) == 0x80) {
        put(static_cast<char16_t>(((b0 & 0x1Fu) << 6) | (b1 & 0x3Fu)));
        i += 2;
        continue;
      }
    }
    const char32_t c = NextCodePoint(utf8, i);
    if (c >= 0x10000) {
      put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  return units;
}

// The size of Jet's compression of the `units` UCS-2 units at `plain`:
// nullopt when a unit's low byte is 0 (it would read as a mode switch), or
// as soon as it is sure to come to `give_up` bytes or more. A unit with a
// high byte of 0 takes one byte in a one-byte run, any other two in a
// two-byte run; each change of run costs a 0x00 byte.
std::optional<std::size_t> CompressedSize(const char* plain, std::size_t units,
                                          std::size_t give_up) {
  std::size_t size = 2 + units;
  std::uint64_t low_set = Lanes(0x8000);  // bit 15 of a lane cleared by a low byte of 0
  std::uint64_t before = 0;               // 1 when the unit before is two-byte
  std::size_t i = 0;
  while (units - i >= 4) {
    // Per lane counts of two-byte units and of changes of run, summed every
    // few words to see whether the size can still win.
    std::uint64_t two_byte = 0;
    std::uint64_t changes = 0;
    const std::size_t words = std::min<std::size_t>((units - i) / 4, 16);
    for (std::size_t k = 0; k < words; ++k, i += 4) {
      const std::uint64_t w = Load64(plain + 2 * i);
      low_set &= LowByteSet(w);
      const std::uint64_t modes = HighByteSet(w) >> 15;  // 1 in lane k: unit k is two-byte
      two_byte += modes;
      changes += modes ^ ((modes << 16) | before);
      before = modes >> 48;
    }
    const std::uint64_t counts = two_byte + changes;  // below 2^16 a lane
    size += static_cast<std::size_t>((counts & 0xFFFF) + ((counts >> 16) & 0xFFFF) +
                                     ((counts >> 32) & 0xFFFF) + (counts >> 48));
    if (low_set != Lanes(0x8000)) {
      return std::nullopt;
    }
    if (size >= give_up) {
      return size;  // the units left add to it
    }
  }
  for (; i < units; ++i) {
    if (plain[2 * i] == 0) {
      return std::nullopt;
    }
    const std::uint64_t mode = plain[2 * i + 1] == 0 ? 0 : 1;
    size += static_cast<std::size_t>(mode + (mode ^ before));
    before = mode;
  }
  return size;
}

// Writes Jet's compression of the `units` UCS-2 units at `plain` (none with a
// low byte of 0) at `q`, which has the room CompressedSize gives.
void PutCompressed(const char* plain, std::size_t units, std::byte* q) {
  *q++ = kCompressedTextMarker0;
  *q++ = kCompressedTextMarker1;
  bool two_byte = false;
  std::size_t i = 0;
  for (; i + 4 <= units; i += 4) {
    // Four one-byte units in a one-byte run, the commonest text compressed.
    const std::uint64_t w = Load64(plain + 2 * i);
    if ((w & Lanes(0xFF00)) != 0) {
      break;
    }
    Store32(reinterpret_cast<char*>(q), Narrow(w));
    q += 4;
  }
  for (; i < units; ++i) {
    const auto lo = static_cast<std::byte>(plain[2 * i]);
    const auto hi = static_cast<std::byte>(plain[2 * i + 1]);
    if ((hi != std::byte{0}) != two_byte) {
      *q++ = std::byte{0};
      two_byte = !two_byte;
    }
    *q++ = lo;
    if (two_byte) {
      *q++ = hi;
    }
  }
}

}  // namespace

std::string Ucs2ToUtf8(std::span<const std::byte> bytes) {
  const std::size_t units = bytes.size() / 2;
  Scratch buffer(3 * units + 8);
  char* p = buffer.data();
  const char* b = reinterpret_cast<const char*>(bytes.data());
  char16_t pending = 0;
  PutUnitsUtf8<false>(b, b + 2 * units, p, pending);
  if (pending != 0) {
    p = PutUtf8(p, kReplacement);  // a high surrogate at the end
  }
  return std::string(buffer.data(), p);
}

std::string DecodeJetText(std::span<const std::byte> bytes) {
  if (bytes.size() < 2 || bytes[0] != kCompressedTextMarker0 ||
      bytes[1] != kCompressedTextMarker1) {
    return Ucs2ToUtf8(bytes);
  }
  // A byte gives at most two bytes of UTF-8 (a one-byte run's U+0080..U+00FF);
  // a unit of a two-byte run at most three, a pair four.
  Scratch buffer(2 * bytes.size() + 8);
  char* p = buffer.data();
  const char* b = reinterpret_cast<const char*>(bytes.data()) + 2;
  const char* const end = reinterpret_cast<const char*>(bytes.data()) + bytes.size();
  char16_t pending = 0;  // a high surrogate that ended a two-byte run
  bool one_byte = true;
  while (b != end) {
    if (*b == 0) {
      one_byte = !one_byte;
      ++b;
    } else if (one_byte) {
      if (pending != 0) {
        p = PutUtf8(p, kReplacement);
        pending = 0;
      }
      while (b != end && *b != 0) {
        if (end - b >= 8) {
          // Eight ASCII characters, none a mode switch, copied as they are.
          const std::uint64_t w = Load64(b);
          if ((w & Bytes8(0x80)) == 0 && ((w + Bytes8(0x7F)) & Bytes8(0x80)) == Bytes8(0x80)) {
            std::memcpy(p, b, 8);
            p += 8;
            b += 8;
            continue;
          }
        }
        p = PutUtf8(p, static_cast<unsigned char>(*b));
        ++b;
      }
    } else {
      const char* const units_end = b + ((end - b) & ~static_cast<std::ptrdiff_t>(1));
      if (units_end == b) {
        break;  // a lone trailing byte in two-byte mode carries no character
      }
      b = PutUnitsUtf8<true>(b, units_end, p, pending);
    }
  }
  if (pending != 0) {
    p = PutUtf8(p, kReplacement);
  }
  return std::string(buffer.data(), p);
}

std::string Utf8ToUcs2(std::string_view utf8) {
  Scratch buffer(2 * utf8.size());
  const std::size_t units = PutUtf16<true>(utf8, buffer.data());
  return std::string(buffer.data(), 2 * units);
}

std::size_t Utf16Length(std::string_view utf8) {
  return PutUtf16<false>(utf8, nullptr);
}

namespace {

// ChooseTextForm over the `chars` units at `plain`.
TextForm ChooseForm(const char* plain, std::size_t chars, bool compress,
                    std::size_t& compressed_size) {
  // Readers take text that begins FF FE for compressed: text that begins
  // with U+FEFF (a byte order mark) must be, or it would read back wrong.
  const bool must_compress = chars > 0 && static_cast<unsigned char>(plain[0]) == 0xFF &&
                             static_cast<unsigned char>(plain[1]) == 0xFE;
  if (!must_compress && (!compress || chars == 0 || chars > kMaxCompressedChars)) {
    return TextForm::kPlain;
  }
  // Sized first, built only where it is kept: most Cyrillic text comes out
  // longer compressed than plain.
  const std::optional<std::size_t> size =
      CompressedSize(plain, chars, must_compress ? SIZE_MAX : 2 * chars);
  if (!size) {
    return must_compress ? TextForm::kRefused : TextForm::kPlain;
  }
  if (!must_compress && *size >= 2 * chars) {
    return TextForm::kPlain;
  }
  compressed_size = *size;
  return TextForm::kCompressed;
}

}  // namespace

std::optional<std::vector<std::byte>> EncodeJetText(std::string_view utf8, bool compress) {
  Scratch buffer(2 * utf8.size());
  const char* const plain = buffer.data();
  const std::size_t chars = PutUtf16<true>(utf8, buffer.data());
  std::size_t size = 0;
  switch (ChooseForm(plain, chars, compress, size)) {
    case TextForm::kPlain: {
      const auto* p = reinterpret_cast<const std::byte*>(plain);
      return std::vector<std::byte>(p, p + 2 * chars);
    }
    case TextForm::kCompressed: {
      std::vector<std::byte> out(size);
      PutCompressed(plain, chars, out.data());
      return out;
    }
    default:
      return std::nullopt;
  }
}

namespace {

// Not 0 when one of the four units in `w` is a surrogate (D800..DFFF): the
// lanes that are XOR to 0, and a lane of 0 sets bit 15 of the result.
std::uint64_t SurrogateIn(std::uint64_t w) {
  const std::uint64_t x = (w & Lanes(0xF800)) ^ Lanes(0xD800);
  return (x - Lanes(1)) & ~x & Lanes(0x8000);
}

// Whether every surrogate among the `units` UCS-2 units at `b` is paired (a
// high one followed by a low one).
bool SurrogatesPaired(const char* b, std::size_t units) {
  std::size_t i = 0;
  while (i < units) {
    // Sixteen units at a time, then four, while none is a surrogate: the
    // usual text has none.
    if (units - i >= 16) {
      const char* p = b + 2 * i;
      if ((SurrogateIn(Load64(p)) | SurrogateIn(Load64(p + 8)) | SurrogateIn(Load64(p + 16)) |
           SurrogateIn(Load64(p + 24))) == 0) {
        i += 16;
        continue;
      }
    }
    if (units - i >= 4 && SurrogateIn(Load64(b + 2 * i)) == 0) {
      i += 4;
      continue;
    }
    const char16_t u = Unit(b + 2 * i);
    if (IsLowSurrogate(u)) {
      return false;
    }
    if (IsHighSurrogate(u)) {
      if (i + 1 == units || !IsLowSurrogate(Unit(b + 2 * (i + 1)))) {
        return false;
      }
      ++i;
    }
    ++i;
  }
  return true;
}

}  // namespace

bool IsExactUcs2(std::span<const std::byte> stored) {
  if (stored.size() % 2 != 0 || (stored.size() >= 2 && stored[0] == kCompressedTextMarker0 &&
                                 stored[1] == kCompressedTextMarker1)) {
    return false;
  }
  return SurrogatesPaired(reinterpret_cast<const char*>(stored.data()), stored.size() / 2);
}

std::optional<std::vector<std::byte>> ExpandExactJetText(std::span<const std::byte> stored) {
  if (stored.size() < 2 || stored[0] != kCompressedTextMarker0 ||
      stored[1] != kCompressedTextMarker1) {
    return std::nullopt;
  }
  // The units as DecodeJetText reads them: a 0x00 byte switches mode, a
  // lone trailing byte in two-byte mode carries no character.
  std::vector<std::byte> ucs2(2 * (stored.size() - 2));
  std::byte* q = ucs2.data();
  const std::byte* b = stored.data() + 2;
  const std::byte* const end = stored.data() + stored.size();
  bool one_byte = true;
  while (b != end) {
    if (*b == std::byte{0}) {
      one_byte = !one_byte;
      ++b;
    } else if (one_byte) {
      *q++ = *b++;
      *q++ = std::byte{0};
    } else if (end - b >= 2) {
      *q++ = *b++;
      *q++ = *b++;
    } else {
      break;
    }
  }
  ucs2.resize(static_cast<std::size_t>(q - ucs2.data()));
  if (!SurrogatesPaired(reinterpret_cast<const char*>(ucs2.data()), ucs2.size() / 2)) {
    return std::nullopt;
  }
  return ucs2;
}

std::optional<std::size_t> CanonicalCompressedUnits(std::span<const std::byte> stored) {
  if (stored.size() < 3 || stored[0] != kCompressedTextMarker0 ||
      stored[1] != kCompressedTextMarker1) {
    return std::nullopt;
  }
  const char* b = reinterpret_cast<const char*>(stored.data()) + 2;
  const char* const end = reinterpret_cast<const char*>(stored.data()) + stored.size();
  std::size_t units = 0;
  bool one_byte = true;
  bool switched = false;  // the byte before was a mode switch
  while (b != end) {
    if (*b == 0) {
      if (switched) {
        return std::nullopt;  // an empty run
      }
      one_byte = !one_byte;
      switched = true;
      ++b;
      continue;
    }
    switched = false;
    if (one_byte) {
      // Eight characters at a time while none is a mode switch.
      while (end - b >= 8) {
        const std::uint64_t w = Load64(b);
        if (((((w & Bytes8(0x7F)) + Bytes8(0x7F)) | w) & Bytes8(0x80)) != Bytes8(0x80)) {
          break;
        }
        b += 8;
        units += 8;
      }
      while (b != end && *b != 0) {
        ++b;
        ++units;
      }
      continue;
    }
    // A two-byte run: units with both bytes set (one whose high byte is 0
    // belongs in a one-byte run), surrogates paired within it. Four units at
    // a time while all are such and none is a surrogate.
    while (end - b >= 8) {
      const std::uint64_t w = Load64(b);
      if ((LowByteSet(w) & HighByteSet(w)) != Lanes(0x8000) || SurrogateIn(w)) {
        break;
      }
      b += 8;
      units += 4;
    }
    while (end - b >= 2 && *b != 0) {
      const char16_t u = Unit(b);
      if ((u >> 8) == 0 || IsLowSurrogate(u)) {
        return std::nullopt;
      }
      b += 2;
      ++units;
      if (IsHighSurrogate(u)) {
        if (end - b < 2 || !IsLowSurrogate(Unit(b))) {
          return std::nullopt;
        }
        b += 2;
        ++units;
      }
    }
    if (b != end && *b != 0) {
      return std::nullopt;  // a lone trailing byte
    }
  }
  if (switched) {
    return std::nullopt;  // a switch at the end
  }
  return units;
}

bool KeepsCompressedForm(std::span<const std::byte> canonical, std::size_t units) {
  // Text that begins with U+FEFF is compressed whatever its length (its
  // first unit, two-byte, follows a switch).
  const bool marked = canonical.size() >= 5 && canonical[2] == std::byte{0} &&
                      canonical[3] == std::byte{0xFF} && canonical[4] == std::byte{0xFE};
  return marked || (units <= kMaxCompressedChars && canonical.size() < 2 * units);
}

TextForm ChooseTextForm(std::span<const std::byte> ucs2, bool compress,
                        std::size_t& compressed_size) {
  return ChooseForm(reinterpret_cast<const char*>(ucs2.data()), ucs2.size() / 2, compress,
                    compressed_size);
}

void CompressUcs2(std::span<const std::byte> ucs2, std::span<std::byte> out) {
  PutCompressed(reinterpret_cast<const char*>(ucs2.data()), ucs2.size() / 2, out.data());
}

bool NamesEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j))) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

}  // namespace tarnlow::jet
