// Host and update databases with the host application's tables, filled with
// realistic Russian content drawn from a seed. Every value is a pure function
// of the arguments (our own generator, no library distributions), so the same
// arguments give the same rows; the files themselves also come out byte for
// byte the same, as long as the creation date is fixed (it is derived from the
// seed).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "jet/database_creator.h"
#include "mdbtool/progress.h"

namespace tarnlow::mdbtool {

// The host application's tables as its content database has them: names,
// columns (types, sizes, Required, auto-number, Unicode compression) and
// indexes (PrimaryKey, one after each indexed column, CatalogDocument).
std::vector<jet::TableSpec> HostTableSpecs();

struct HostOptions {
  std::uint32_t docs = 200;
  std::uint64_t seed = 1;
  std::uint32_t words_per_doc = 20;  // rows of tblWordsIndex per document
  // Further columns made required, as "tblNormDocuments.Text_RU": a host whose
  // database refuses rows an update might bring.
  std::set<std::string> required;
  std::string password;
};

// Makes a host database at `path` (which must not exist), counting each row
// written on `progress` when there is one.
Status MakeHost(const std::string& path, const HostOptions& options,
                RowProgress* progress = nullptr);

struct UpdateOptions {
  std::uint64_t host_seed = 1;
  std::uint32_t host_docs = 200;  // documents of the host the update is for
  std::uint32_t new_docs = 20;
  std::uint32_t changed_docs = 30;
  std::uint32_t words_per_doc = 20;
  std::string name = "Обновление 2026-12";  // tblFavorCatalog's row, "Обновление YYYY-MM"
  std::set<std::string> without;            // tables left out of the file
  bool favor_row = true;                    // a tblFavorCatalog row other than id 0
  bool null_favor_name = false;             // ... with a null Name_RU
  bool empty_documents = false;             // tblNormDocuments without rows
  std::string password;
};

// Makes an update database for the host made with `host_seed` and `host_docs`.
Status MakeUpdate(const std::string& path, const UpdateOptions& options,
                  RowProgress* progress = nullptr);

}  // namespace tarnlow::mdbtool
