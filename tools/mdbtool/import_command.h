// mdbtool import FILE TABLE CSV: appends the rows of a CSV file to a table.
// The first line names columns of the table (case-insensitively, in any
// order; columns left out stay null or take their auto-number). Fields follow
// RFC 4180 quoting; an empty unquoted field is null, "" is empty text. Text is
// converted to each column's type: integers, decimals with '.', dates as
// YYYY-MM-DD[ HH:MM:SS] or as mdb-export writes them (MM/DD/YY HH:MM:SS),
// Yes/No/true/false/1/0 for Boolean, hex for Binary and OLE, {GUID}.
// Each row is one save; a row that is refused stops the import, with the rows
// before it kept, and the failure names the CSV line. The number of rows added
// goes to `report`; each row is counted on `progress` when there is one, which
// is finished before the count is written.
#pragma once

#include <cstdio>
#include <string>

#include "jet/database.h"
#include "mdbtool/progress.h"

namespace tarnlow::mdbtool {

Status ImportCsv(jet::Database& db, const std::string& table, const std::string& csv_path,
                 std::FILE* report, RowProgress* progress = nullptr);

// The same over CSV text already read; `csv_path` only names it in failures.
Status ImportCsvText(jet::Database& db, const std::string& table, std::string text,
                     const std::string& csv_path, std::FILE* report,
                     RowProgress* progress = nullptr);

}  // namespace tarnlow::mdbtool
