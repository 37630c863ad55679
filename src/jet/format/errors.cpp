/*
 * Builds the text of corruption failures: Corrupt wraps the given detail and appends the place
 * from Describe, which leaves out an unknown table or page.
 */
#include "jet/format/errors.h"

namespace tarnlow::jet {

std::string Describe(const Where& where) {
  std::string text = "файл «" + std::string(where.file) + "»";
  if (!where.table.empty()) {
    text += ", таблица «" + std::string(where.table) + "»";
  }
  // Page 0 is a real page, so only negative numbers mean none.
  if (where.page >= 0) {
    text += ", страница " + std::to_string(where.page);
  }
  return text;
}

Failure Corrupt(const Where& where, std::string_view what) {
  return Failure{kErrorCorrupt,
                 "Повреждён файл базы данных: " + std::string(what) + " (" + Describe(where) + ")"};
}

}  // namespace tarnlow::jet
