// Field values as the data layer hands them out and takes them in: the
// engine's values (null, whole numbers, floating and currency values, text,
// date and time, Boolean, binary, GUID, decimal), with the conversions that the
// Access engine applies when a value is written into a field of another type,
// and the comparisons that queries and searches make.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "platform/status.h"

namespace tarnlow::data {

using FieldValue = jet::Value;

// The value converted to the column's type, or a failure (kErrorTypeConversion)
// naming the table and field when the column cannot take it: a type that does
// not convert, a number out of the type's range, text longer than the field.
// Null stays null; whether the column may be null is checked when the row is saved.
Result<FieldValue> ConvertForColumn(const FieldValue& value, const jet::ColumnDef& column,
                                    std::string_view table);

// The value that a search compares with the values of `column`. A numeric
// column's values are compared with the search value as it is (text read as a
// number), never rounded into the column's type: a value the column cannot
// hold, 5.5 for a Long field or a number past its range, equals none of them.
// Any other column: the value converted for it, as ConvertForColumn converts
// it. Fails as ConvertForColumn fails when the value is no number for a
// numeric column.
Result<FieldValue> SearchValueFor(const FieldValue& value, const jet::ColumnDef& column,
                                  std::string_view table);

// A number for every numeric kind, Boolean (True is -1), date (its day count)
// and text that reads as a number; nullopt otherwise.
std::optional<double> ToNumber(const FieldValue& value);

// A whole number for Byte, Integer, Long and Boolean, as Jet counts: True is -1.
bool AsWhole(const FieldValue& value, std::int64_t& out);

// Text for every kind but binary and null, as the engine writes it into a text field.
std::optional<std::string> ToText(const FieldValue& value);

// Three-way comparison as Jet compares in a condition: numbers (and dates) by
// value, text without regard to letter case. nullopt when either side is null;
// a failure when the two cannot be compared (text that is no number against a number).
Result<std::optional<int>> Compare(const FieldValue& a, const FieldValue& b);

// A key under which values that compare equal hash alike, for equality searches.
std::string EqualityKey(const FieldValue& value);

// The whole number that EqualityKey keys the value by ("i" and its digits),
// when it keys it by one: two values with whole keys have equal EqualityKeys
// exactly when these are equal, and no other value shares their keys. So a
// search can key whole numbers without building text for them.
std::optional<std::int64_t> WholeEqualityKey(const FieldValue& value);

// Folds letter case for comparisons: ASCII and Cyrillic.
std::string FoldCase(std::string_view utf8);

// FoldCase(a) == FoldCase(b), without building either when both are ASCII.
bool SameFolded(std::string_view a, std::string_view b);

}  // namespace tarnlow::data
