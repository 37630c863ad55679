// Text as expressions handle it: characters as code points, letter case as
// Access folds it, and numbers and dates read from and written as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnlow::jet {

// UTF-8 to code points; a malformed byte becomes U+FFFD.
std::u32string ToCodePoints(std::string_view utf8);
std::string FromCodePoints(std::u32string_view text);

// Upper and lower case of Latin (with Latin-1), Greek and Cyrillic letters;
// other characters are their own case.
char32_t UpperOf(char32_t c);
char32_t LowerOf(char32_t c);

// Text without regard to letter case: every letter in upper case.
std::u32string Folded(std::string_view utf8);

// A number written as Access reads one ("12", "-1.5", "2E3", " 7 "); nullopt
// for anything else.
std::optional<double> NumberFromText(std::string_view text);

// A number as text: whole numbers without a point, others with up to 15
// significant digits ("0", "-3", "0.125").
std::string TextFromNumber(double number);

// A date literal's contents or a date in text: "m/d/yyyy", "yyyy-mm-dd" or
// "d.m.yyyy", optionally followed by a time "h:mm[:ss] [AM|PM]", or a time
// alone. Two-digit years follow Access (00-29: 2000s, 30-99: 1900s). The OLE
// automation date; nullopt when it is no valid date.
std::optional<double> DateFromText(std::string_view text);

// A date as text: "dd.mm.yyyy", with " h:mm:ss" when it has a time of day,
// or the time alone for a date on day 0.
std::string TextFromDate(double days);

// The OLE automation date of a calendar date and time; nullopt out of Access's
// range (years 100 to 9999) or for a day past the month's end.
std::optional<double> DaysFromCivil(int year, int month, int day, int hour = 0, int minute = 0,
                                    int second = 0);

}  // namespace tarnlow::jet
