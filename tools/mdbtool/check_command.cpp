#include "mdbtool/check_command.h"

#include <string>

#include "jet/index_check.h"

namespace tarnlow::mdbtool {
namespace {

// Reads every row and every value of `table`, long values included: damage
// in a page that no index leads to must show too.
Status ReadEveryRow(jet::Table& table) {
  auto cursor = table.Scan();
  if (!cursor.ok()) {
    return cursor.status();
  }
  while (true) {
    auto more = cursor->Next();
    if (!more.ok()) {
      return more.status();
    }
    if (!*more) {
      return Status::Ok();
    }
    for (std::size_t i = 0; i < cursor->row().column_count(); ++i) {
      if (auto value = cursor->row().Get(i); !value.ok()) {
        return value.status();
      }
    }
  }
}

}  // namespace

Status CheckDatabase(jet::Database& db, std::FILE* out) {
  jet::IndexCheckReport report;
  for (const std::string& name : db.TableNames()) {
    // A table that cannot be read is a fault of that table; the others are
    // still checked.
    Result<jet::Table> table = db.OpenTable(name);
    Status status = table.ok() ? ReadEveryRow(*table) : table.status();
    if (status.ok()) {
      status = jet::CheckTableIndexes(db, *table, report);
    }
    if (!status.ok()) {
      report.faults.push_back({name, "", -1, status.description()});
    }
  }
  for (const jet::IndexFault& fault : report.faults) {
    std::fprintf(out, "НАРУШЕНИЕ: %s\n", jet::FormatFault(fault).c_str());
  }
  for (const std::string& note : report.notes) {
    std::fprintf(out, "примечание: %s\n", note.c_str());
  }
  std::fprintf(out, "Проверено таблиц: %zu, индексов: %zu, записей индексов: %zu; нарушений: %zu\n",
               report.tables, report.indexes, report.entries, report.faults.size());
  if (!report.ok()) {
    return Failure{kCheckErrorFaults, "в базе данных «" + db.path() + "» найдено нарушений: " +
                                          std::to_string(report.faults.size())};
  }
  return Status::Ok();
}

}  // namespace tarnlow::mdbtool
