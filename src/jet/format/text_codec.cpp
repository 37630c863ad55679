#include "jet/format/text_codec.h"

#include <cstdint>
#include <cstring>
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

// Writes UTF-16 code units as UTF-8, pairing surrogates, into a string made
// large enough for `units` of them at once (a unit takes at most 3 bytes, a
// pair 4), so that no character costs a call of its own.
class Utf16Sink {
 public:
  Utf16Sink(std::string& out, std::size_t units) : out_(out) {
    out_.resize(3 * units + 4);
    p_ = out_.data();
  }
  void Put(char16_t unit) {
    // Most text is ASCII and Cyrillic: one or two bytes, no surrogate pending.
    if (unit < 0x800 && pending_high_ == 0) {
      if (unit < 0x80) {
        *p_++ = static_cast<char>(unit);
      } else {
        p_[0] = static_cast<char>(0xC0 | (unit >> 6));
        p_[1] = static_cast<char>(0x80 | (unit & 0x3F));
        p_ += 2;
      }
      return;
    }
    PutOther(unit);
  }
  void Finish() {
    if (pending_high_ != 0) {
      p_ = PutUtf8(p_, kReplacement);
      pending_high_ = 0;
    }
    out_.resize(static_cast<std::size_t>(p_ - out_.data()));
  }

 private:
  void PutOther(char16_t unit) {
    if (pending_high_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        p_ = PutUtf8(p_, 0x10000 + ((static_cast<char32_t>(pending_high_) - 0xD800) << 10) +
                             (static_cast<char32_t>(unit) - 0xDC00));
        pending_high_ = 0;
        return;
      }
      p_ = PutUtf8(p_, kReplacement);
      pending_high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pending_high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      p_ = PutUtf8(p_, kReplacement);
    } else {
      p_ = PutUtf8(p_, unit);
    }
  }

  std::string& out_;
  char* p_;
  char16_t pending_high_ = 0;
};

char16_t Unit(std::byte lo, std::byte hi) {
  return static_cast<char16_t>(static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8));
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

}  // namespace

std::string Ucs2ToUtf8(std::span<const std::byte> bytes) {
  // The units of plain text can be looked ahead at, so a surrogate pair is
  // taken whole here and nothing is left pending between units.
  const std::size_t units = bytes.size() / 2;
  std::string out(3 * units + 4, '\0');
  char* p = out.data();
  const std::byte* b = bytes.data();
  std::size_t i = 0;
  while (i < units) {
    const char16_t u = Unit(b[2 * i], b[2 * i + 1]);
    ++i;
    if (u < 0x80) {
      *p++ = static_cast<char>(u);
    } else if (u < 0x800) {
      p[0] = static_cast<char>(0xC0 | (u >> 6));
      p[1] = static_cast<char>(0x80 | (u & 0x3F));
      p += 2;
    } else if (u < 0xD800 || u > 0xDFFF) {
      p = PutUtf8(p, u);
    } else if (u <= 0xDBFF && i < units) {
      const char16_t low = Unit(b[2 * i], b[2 * i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        ++i;
        p = PutUtf8(p, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                           (static_cast<char32_t>(low) - 0xDC00));
      } else {
        p = PutUtf8(p, kReplacement);  // the unit after it is read on its own
      }
    } else {
      p = PutUtf8(p, kReplacement);  // a low surrogate alone, or a high one at the end
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::string DecodeJetText(std::span<const std::byte> bytes) {
  if (bytes.size() < 2 || bytes[0] != kCompressedTextMarker0 ||
      bytes[1] != kCompressedTextMarker1) {
    return Ucs2ToUtf8(bytes);
  }
  std::string out;
  // At most one unit a byte (one-byte runs).
  Utf16Sink sink(out, bytes.size());
  bool one_byte = true;
  std::size_t i = 2;
  while (i < bytes.size()) {
    if (bytes[i] == std::byte{0}) {
      one_byte = !one_byte;
      ++i;
    } else if (one_byte) {
      sink.Put(static_cast<char16_t>(bytes[i]));
      ++i;
    } else if (i + 1 < bytes.size()) {
      sink.Put(Unit(bytes[i], bytes[i + 1]));
      i += 2;
    } else {
      break;  // a lone trailing byte in two-byte mode carries no character
    }
  }
  sink.Finish();
  return out;
}

namespace {

// Calls put(unit) for each UTF-16 unit of `utf8` (characters past U+FFFF as
// surrogate pairs). ASCII and two-byte sequences, nearly all of the text
// stored, are decoded here; the rest by NextCodePoint.
constexpr std::uint64_t kHighBits = 0x8080808080808080;

template <typename Put>
void ForEachUtf16Unit(std::string_view utf8, Put&& put) {
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 < 0x80) {
      // Eight ASCII bytes at a time while they last.
      std::uint64_t word = 0;
      while (i + sizeof word <= n &&
             (std::memcpy(&word, utf8.data() + i, sizeof word), (word & kHighBits) == 0)) {
        for (std::size_t k = 0; k < sizeof word; ++k) {
          put(static_cast<char16_t>(utf8[i + k]));
        }
        i += sizeof word;
      }
      if (i < n && static_cast<unsigned char>(utf8[i]) < 0x80) {
        put(static_cast<char16_t>(utf8[i]));
        ++i;
      }
      continue;
    }
    if ((b0 & 0xE0) == 0xC0 && i + 1 < n) {
      const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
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
}

}  // namespace

std::string Utf8ToUcs2(std::string_view utf8) {
  // A UTF-8 byte gives at most one UTF-16 unit.
  std::string out(utf8.size() * 2, '\0');
  char* p = out.data();
  ForEachUtf16Unit(utf8, [&p](char16_t unit) {
    p[0] = static_cast<char>(unit & 0xFF);
    p[1] = static_cast<char>(unit >> 8);
    p += 2;
  });
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  ForEachUtf16Unit(utf8, [&units](char16_t) { ++units; });
  return units;
}

std::optional<std::vector<std::byte>> EncodeJetText(std::string_view utf8, bool compress) {
  // Plain UCS-2 straight into the result: a UTF-8 byte gives at most one unit.
  std::vector<std::byte> plain(utf8.size() * 2);
  std::byte* p = plain.data();
  bool compressible = true;
  ForEachUtf16Unit(utf8, [&p, &compressible](char16_t unit) {
    p[0] = static_cast<std::byte>(unit & 0xFF);
    p[1] = static_cast<std::byte>(unit >> 8);
    p += 2;
    // A unit whose low byte is 0 cannot stand in either kind of run.
    compressible = compressible && (unit & 0xFF) != 0;
  });
  plain.resize(static_cast<std::size_t>(p - plain.data()));
  const std::size_t chars = plain.size() / 2;
  // Readers take text that begins FF FE for compressed: text that begins
  // with U+FEFF (a byte order mark) must be, or it would read back wrong.
  const bool must_compress = chars > 0 && plain[0] == kCompressedTextMarker0 &&
                             plain[1] == kCompressedTextMarker1;
  if (must_compress && !compressible) {
    return std::nullopt;
  }
  if (!must_compress && (!compress || !compressible || chars == 0 || chars > kMaxCompressedChars)) {
    return plain;
  }
  // At most the marker, then per unit a mode switch and two bytes.
  std::vector<std::byte> out(2 + 3 * chars);
  std::byte* q = out.data();
  *q++ = kCompressedTextMarker0;
  *q++ = kCompressedTextMarker1;
  bool one_byte = true;
  for (std::size_t i = 0; i < chars; ++i) {
    const std::byte lo = plain[2 * i];
    const std::byte hi = plain[2 * i + 1];
    const bool fits_one = hi == std::byte{0};
    if (fits_one != one_byte) {
      *q++ = std::byte{0};
      one_byte = fits_one;
    }
    *q++ = lo;
    if (!fits_one) {
      *q++ = hi;
    }
  }
  const auto size = static_cast<std::size_t>(q - out.data());
  if (!must_compress && size >= plain.size()) {
    return plain;
  }
  out.resize(size);
  return out;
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
