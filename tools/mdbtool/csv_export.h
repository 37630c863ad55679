// CSV export in the layout of mdbtools' mdb-export (version 1.0) with its
// default options, so that the two can be compared byte for byte:
//
// - a header line of column names joined by ",", unquoted;
// - null as nothing; Boolean as 1/0; Byte/Integer/Long as decimal; Single as
//   printf "%.8g", Double as "%.16g"; Currency with 4 decimals; Numeric exact
//   with its scale;
// - Text, Memo, Date/Time, Binary, OLE and GUID in double quotes, a quote
//   inside doubled; dates as "MM/DD/YY HH:MM:SS" (strftime "%x %X" in the C
//   locale) after mdbtools' own day arithmetic; GUIDs as {XXXXXXXX-...};
//   Binary and OLE as their raw bytes;
// - one "\n" after every row, no other escaping.
//
// Where mdb-export's output follows from how it stores values rather than
// from the data, the same is done here, and said at the function.
#pragma once

#include <cstdio>
#include <string>

#include "jet/database.h"

namespace tarnlow::mdbtool {

struct CsvOptions {
  bool header = true;
};

// Writes the table `table` of `db` to `out`. Fails when the table is absent or
// damaged; rows written before the failure stay written.
Status ExportCsv(jet::Database& db, std::string_view table, const CsvOptions& options,
                 std::FILE* out);

// One value as mdb-export prints it (quoted where it quotes). `column` gives
// the type; exposed for tests.
std::string FormatCsvValue(const jet::ColumnDef& column, const jet::Value& value);

// Date/Time as mdb-export prints it, without quotes ("09/21/74 00:00:00").
std::string FormatMdbDate(double days);

}  // namespace tarnlow::mdbtool
