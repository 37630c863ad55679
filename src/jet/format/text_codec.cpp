#include "jet/format/text_codec.h"

#include <cstdint>

namespace tarnlow::jet {
namespace {

// Writes `c` as UTF-8 at `p` (room for 4 bytes); returns the end.
char* PutUtf8(char* p, char32_t c) {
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
  void Finish() {
    if (pending_high_ != 0) {
      p_ = PutUtf8(p_, kReplacement);
      pending_high_ = 0;
    }
    out_.resize(static_cast<std::size_t>(p_ - out_.data()));
  }

 private:
  std::string& out_;
  char* p_;
  char16_t pending_high_ = 0;
};

char16_t Unit(std::byte lo, std::byte hi) {
  return static_cast<char16_t>(static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8));
}

// Decodes one UTF-8 sequence at `i`; bad bytes become U+FFFD.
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
  std::string out;
  Utf16Sink sink(out, bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    sink.Put(Unit(bytes[i], bytes[i + 1]));
  }
  sink.Finish();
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

std::string Utf8ToUcs2(std::string_view utf8) {
  // A UTF-8 byte gives at most one UTF-16 unit.
  std::string out(utf8.size() * 2, '\0');
  char* p = out.data();
  auto put = [&p](char32_t unit) {
    *p++ = static_cast<char>(unit & 0xFF);
    *p++ = static_cast<char>((unit >> 8) & 0xFF);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = NextCodePoint(utf8, i);
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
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
