// A query's rows as text, one line a row, for comparing with expected answers
// and with other readers' exports: NULL, numbers rounded to four places with
// no trailing zeros, True as 1, dates as YYYY-MM-DD HH:MM:SS, text with CR
// and LF written as \r and \n, the values of a row joined by tabs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "data/field_value.h"
#include "data/query.h"

namespace tarnlow::testing {

inline std::string ShowValue(const jet::Value& v) {
  if (v.is_null()) {
    return "NULL";
  }
  if (v.kind() == jet::ValueKind::kText) {
    std::string text;
    for (const char c : v.text()) {
      text += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text;
  }
  if (v.kind() == jet::ValueKind::kBoolean) {
    return v.boolean() ? "1" : "0";  // as mdbtools exports it
  }
  if (v.kind() == jet::ValueKind::kDateTime) {
    const auto c = jet::ToCivil(v.date_time());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", c->year, c->month, c->day,
                  c->hour, c->minute, c->second);
    return buffer;
  }
  const auto n = data::ToNumber(v);
  if (!n) {
    return "?";
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", *n);
  std::string text = buffer;
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') {
    text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

// Every row that `rows` has left.
inline std::vector<std::string> ShowRows(data::QueryRows& rows) {
  std::vector<std::string> out;
  while (rows.Next()) {
    std::string line;
    for (std::size_t i = 0; i < rows.row().size(); ++i) {
      line += (i == 0 ? "" : "\t") + ShowValue(rows.row()[i]);
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace tarnlow::testing
