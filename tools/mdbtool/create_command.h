// mdbtool create: a new database from a schema description.
//
// The schema text (UTF-8), one table per block:
//
//   # a comment; blank lines are ignored
//   table tblLinks
//     column LinkID long autonumber required
//     column Title text(100) required
//     column Body memo nocompress
//     column Price decimal(18,4) default {0} rule {>=0} text {Цена не меньше нуля}
//     column Code text(10) nozerolength
//     rule {[Price] < 1000 Or [Code] Is Not Null}
//     index PrimaryKey (LinkID) primary
//     index TitleDate (Title, Price desc) unique ignorenulls
//
// Names with spaces go in square brackets: column [Full Name] text(50).
// Types: boolean, byte, integer, long, currency, single, double, datetime,
// text(N) (N characters, 1..255), memo, ole, binary(N) (1..510 bytes), guid,
// decimal(P,S). Column flags: required, autonumber (long only), nocompress
// (text and memo are stored with Unicode compression unless this is given),
// allowzerolength and nozerolength (AllowZeroLength Yes or No), default {…},
// rule {…} and text {…} (DefaultValue, ValidationRule and its
// ValidationText). A rule line gives the table's own rule, and its text.
// Index flags: primary, unique, ignorenulls; a key column may be followed by
// asc or desc.
//
// Relationships, after the tables they name, one a line:
//
//   relationship LinksDocs tblLinks (DocID) references tblDocs (DocID) cascadedeletes
//
// The referring table and its foreign key first, then the referenced table
// and its columns, pair by pair. Integrity is enforced unless `notenforced`
// is given; `cascadeupdates`, `cascadedeletes` and `cascadenull` (deletes set
// the foreign key to null) make it cascade.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jet/database_creator.h"

namespace tarnlow::mdbtool {

struct Schema {
  std::vector<jet::TableSpec> tables;
  std::vector<jet::Relationship> relationships;
};

// Parses a schema text; `file` names it in failures, which also give the line.
Result<Schema> ParseSchemaWithRelationships(std::string_view text, std::string_view file);
// The same, the tables only.
Result<std::vector<jet::TableSpec>> ParseSchema(std::string_view text, std::string_view file);

// Creates `database_path` with the tables of the schema file `schema_path`.
// Fails without leaving a file when the schema is wrong or the file exists.
Status CreateFromSchema(const std::string& database_path, const std::string& schema_path,
                        const std::string& password);

}  // namespace tarnlow::mdbtool
