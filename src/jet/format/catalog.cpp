/*
 * Scans the entries in storage order, so of two tables with equal names the first wins; other
 * object types are skipped.
 */
#include "jet/format/catalog.h"

#include "jet/format/text_codec.h"

namespace tarnlow::jet {

const CatalogEntry* Catalog::FindTable(std::string_view name) const {
  for (const CatalogEntry& entry : entries) {
    if (entry.is_table() && NamesEqual(entry.name, name)) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace tarnlow::jet
