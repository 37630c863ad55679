// A column value as the engine hands it out: null or one of the Jet types,
// decoded to plain C++ (text as UTF-8, currency as a scaled integer, dates as
// the OLE automation double that Jet stores).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnlow::jet {

// Currency: a signed 64-bit count of ten-thousandths.
struct Currency {
  std::int64_t units = 0;  // value * 10000
  bool operator==(const Currency&) const = default;
};

// Date/Time: days since 1899-12-30 (the OLE automation date); the fraction is
// the time of day, and for negative values it counts forward from the day.
struct DateTime {
  double days = 0;
  bool operator==(const DateTime&) const = default;
};

// A Date/Time as a calendar date (proleptic Gregorian) and a time of day
// rounded to the second.
struct CivilDateTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The calendar fields of `date`: the day is the whole part (toward zero, so
// -1.25 is 1899-12-29) and the time the fraction's size (06:00 there); a time
// that rounds up to 24:00 is midnight of the next day. nullopt for a value
// that is not finite or lies millions of years away, which no file that Access
// wrote holds (its range is the years 100 to 9999).
std::optional<CivilDateTime> ToCivil(DateTime date);

// A GUID in its stored byte order (Data1-3 little-endian, then 8 bytes).
struct Guid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Guid&) const = default;
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as Access shows it.
  std::string ToString() const;
};

// Decimal (Numeric): sign, a 128-bit magnitude and the scale from the column.
struct Decimal {
  bool negative = false;
  std::uint64_t high = 0;      // magnitude bits 64..127
  std::uint64_t low = 0;       // magnitude bits 0..63
  std::uint8_t precision = 0;  // from the column definition
  std::uint8_t scale = 0;      // digits after the point
  bool operator==(const Decimal&) const = default;
  // The exact decimal text, with `scale` digits after the point ("-12.340").
  std::string ToString() const;
};

using Bytes = std::vector<std::uint8_t>;

// Text as UTF-8 (distinct from Bytes so that the variant can tell them apart).
// Text read from a row may also keep the form it was stored in (UCS-2, or
// Jet's compression of it), so that writing it again neither converts it to
// UTF-8 nor back: the bytes are shared by every copy, never changed, and the
// UTF-8 (and the UCS-2 of compressed text) is made from them the first time
// it is asked for (a document's long text mostly only passes through). Not
// for use from two threads at once.
class Text {
 public:
  Text() = default;
  explicit Text(std::string utf8) : utf8_(std::move(utf8)) {}
  // REQUIRES: `ucs2` is UCS-2 little-endian without an unpaired surrogate
  // (IsExactUcs2, or what ExpandExactJetText gives).
  static Text FromUcs2(std::vector<std::byte> ucs2);
  // REQUIRES: CanonicalCompressedUnits(compressed) gave `units`.
  static Text FromCompressed(std::vector<std::byte> compressed, std::size_t units);

  const std::string& utf8() const { return stored_ == nullptr ? utf8_ : StoredUtf8(); }
  // Whether the text keeps the form a row stored it in.
  bool read_as_stored() const { return stored_ != nullptr; }
  // The UCS-2 of text read from a row; null for text made from UTF-8.
  const std::vector<std::byte>* ucs2() const;
  // The compressed form text was read in, as CompressUcs2 writes it; null
  // for text read as UCS-2 or made from UTF-8.
  const std::vector<std::byte>* compressed() const {
    return stored_ != nullptr && stored_->compressed ? &stored_->bytes : nullptr;
  }
  // The number of UTF-16 units of the text.
  std::size_t Utf16Units() const;

  // The text alone decides, however it is held.
  bool operator==(const Text& other) const;

 private:
  struct Stored {
    std::vector<std::byte> bytes;  // UCS-2, or its compression
    std::size_t units = 0;         // UTF-16 units
    bool compressed = false;
    mutable std::optional<std::vector<std::byte>> expanded;  // UCS-2 of compressed bytes
    mutable std::optional<std::string> utf8;                 // made on first use
  };
  const std::string& StoredUtf8() const;

  std::string utf8_;                      // when stored_ is null
  std::shared_ptr<const Stored> stored_;  // text as read, or null
};

enum class ValueKind : std::uint8_t {
  kNull,
  kBoolean,
  kByte,
  kInteger,  // 16-bit
  kLong,     // 32-bit
  kCurrency,
  kSingle,
  kDouble,
  kDateTime,
  kText,    // Text and Memo
  kBinary,  // Binary and OLE
  kGuid,
  kDecimal,
};

class Value {
 public:
  Value() = default;  // null
  static Value Null() { return {}; }
  static Value Boolean(bool v) { return Value(Storage(std::in_place_index<1>, v)); }
  static Value Byte(std::uint8_t v) { return Value(Storage(std::in_place_index<2>, v)); }
  static Value Integer(std::int16_t v) { return Value(Storage(std::in_place_index<3>, v)); }
  static Value Long(std::int32_t v) { return Value(Storage(std::in_place_index<4>, v)); }
  static Value Money(Currency v) { return Value(Storage(std::in_place_index<5>, v)); }
  static Value Single(float v) { return Value(Storage(std::in_place_index<6>, v)); }
  static Value Double(double v) { return Value(Storage(std::in_place_index<7>, v)); }
  static Value Date(DateTime v) { return Value(Storage(std::in_place_index<8>, v)); }
  static Value String(std::string utf8) {
    return Value(Storage(std::in_place_index<9>, Text(std::move(utf8))));
  }
  // Text as a row stored it. REQUIRES: as for Text::FromUcs2.
  static Value StoredString(std::vector<std::byte> ucs2) {
    return Value(Storage(std::in_place_index<9>, Text::FromUcs2(std::move(ucs2))));
  }
  // REQUIRES: as for Text::FromCompressed.
  static Value CompressedString(std::vector<std::byte> compressed, std::size_t units) {
    return Value(
        Storage(std::in_place_index<9>, Text::FromCompressed(std::move(compressed), units)));
  }
  static Value Binary(Bytes v) { return Value(Storage(std::in_place_index<10>, std::move(v))); }
  static Value Uuid(Guid v) { return Value(Storage(std::in_place_index<11>, v)); }
  static Value Numeric(Decimal v) { return Value(Storage(std::in_place_index<12>, v)); }

  ValueKind kind() const { return static_cast<ValueKind>(storage_.index()); }
  bool is_null() const { return kind() == ValueKind::kNull; }

  // REQUIRES: kind() is the matching kind.
  bool boolean() const { return std::get<1>(storage_); }
  std::uint8_t byte() const { return std::get<2>(storage_); }
  std::int16_t integer() const { return std::get<3>(storage_); }
  std::int32_t long_value() const { return std::get<4>(storage_); }
  Currency currency() const { return std::get<5>(storage_); }
  float single() const { return std::get<6>(storage_); }
  double double_value() const { return std::get<7>(storage_); }
  DateTime date_time() const { return std::get<8>(storage_); }
  const std::string& text() const { return std::get<9>(storage_).utf8(); }
  const Text& text_value() const { return std::get<9>(storage_); }
  const Bytes& binary() const { return std::get<10>(storage_); }
  const Guid& guid() const { return std::get<11>(storage_); }
  const Decimal& decimal() const { return std::get<12>(storage_); }

  // Any integer kind (Boolean, Byte, Integer, Long) widened into `out`; false
  // (and `out` untouched) for every other kind.
  bool AsInt64(std::int64_t& out) const;

  bool operator==(const Value&) const = default;

 private:
  using Storage = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t,
                               Currency, float, double, DateTime, Text, Bytes, Guid, Decimal>;
  explicit Value(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

}  // namespace tarnlow::jet
