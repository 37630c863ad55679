#include "mdbtool/check_command.h"

#include <string>

#include "jet/index_check.h"

namespace tarnlow::mdbtool {

Status CheckDatabase(jet::Database& db, std::FILE* out) {
  auto report = jet::CheckIndexes(db);
  if (!report.ok()) {
    return report.status();
  }
  for (const jet::IndexFault& fault : report->faults) {
    std::fprintf(out, "НАРУШЕНИЕ: %s\n", jet::FormatFault(fault).c_str());
  }
  for (const std::string& note : report->notes) {
    std::fprintf(out, "примечание: %s\n", note.c_str());
  }
  std::fprintf(out, "Проверено таблиц: %zu, индексов: %zu, записей индексов: %zu; нарушений: %zu\n",
               report->tables, report->indexes, report->entries, report->faults.size());
  if (!report->ok()) {
    return Failure{kCheckErrorFaults,
                   "в индексах базы данных «" + db.path() +
                       "» найдено нарушений: " + std::to_string(report->faults.size())};
  }
  return Status::Ok();
}

}  // namespace tarnlow::mdbtool
