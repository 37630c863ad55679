/*
 * Checks the indexes of a database against the rows of its tables. For each table the keys every
 * row should have are computed first and held by row locator; then each index is walked in order,
 * its entries compared with those keys and with their neighbours, and the rows it never met are
 * reported. What is found goes into one shared report, so a damaged index does not stop the check.
 * A failed Status is kept for a table that cannot be read through, and CheckIndexes turns that
 * into a fault too.
 */
#include "jet/index_check.h"

#include <unordered_map>

#include "jet/index/index_cursor.h"

namespace tarnlow::jet {
namespace {

// Faults listed per index before the rest are only counted, so that one
// broken index does not bury the report.
constexpr std::size_t kMaxFaultsPerIndex = 20;

// What the check needs of one index. The pointer leads into the table's definition, which must
// outlive this. Without an encoder the index is still walked, but its keys are not compared.
struct RealIndexInfo {
  const RealIndexDef* real = nullptr;
  std::string name;  // logical names, comma-separated
  std::optional<KeyEncoder> encoder;
};

// One row's state, in three vectors that share the positions of the infos list. An empty key means
// that none could be built.
struct RowKeys {
  std::vector<IndexKey> keys;  // per checked index
  std::vector<bool> all_null;  // every key column is null
  std::vector<bool> seen;      // met in the index walk
};

// A null in a boolean column does not count as null, so an index with such a column never has an
// all-null key.
bool IsNullable(ColumnType type) {
  return type != ColumnType::kBoolean;
}

}  // namespace

// Leaves out what is not known: an empty index name gives a line about the table alone, and a
// negative page means that no page is named.
std::string FormatFault(const IndexFault& fault) {
  std::string line = "таблица «" + fault.table + "»";
  if (!fault.index.empty()) {
    line += ", индекс «" + fault.index + "»";
  }
  if (fault.page >= 0) {
    line += ", страница " + std::to_string(fault.page);
  }
  return line + ": " + fault.what;
}

// Runs in three passes: prepare the indexes, read all rows once, then walk each index. The keys of
// all rows stay in memory until the end.
Status CheckTableIndexes(Database& database, Table& table, IndexCheckReport& report) {
  const TableDef& def = table.def();
  ++report.tables;
  std::vector<RealIndexInfo> infos;
  for (const RealIndexDef& real : def.real_indexes) {
    RealIndexInfo info;
    info.real = &real;
    // Several logical indexes may share one real index; for A and B the faults then name "A, B".
    for (const LogicalIndexDef& logical : def.logical_indexes) {
      if (logical.real_index == real.number) {
        info.name += (info.name.empty() ? "" : ", ") + logical.name;
      }
    }
    if (info.name.empty()) {
      // (Built in two steps: GCC 12 warns falsely on "#" + std::string at -O2.)
      info.name = "#";
      info.name += std::to_string(real.number);
    }
    Result<KeyEncoder> encoder =
        KeyEncoder::ForIndex(def, real, database.header().sort_order, info.name);
    // An index whose encoder cannot be set up is dropped here, so it is neither walked nor counted
    // in report.indexes.
    if (!encoder.ok()) {
      report.faults.push_back({def.name, info.name, -1, encoder.failure().description});
      continue;
    }
    // Unsupported keys are a note and not a fault. Order, uniqueness, repeated rows and missing
    // rows are still checked, as they need only the stored entries and the row locators.
    if (!encoder->unsupported_reason().empty()) {
      report.notes.push_back("таблица «" + def.name + "», индекс «" + info.name +
                             "»: ключи не сверены: " + encoder->unsupported_reason());
    } else {
      info.encoder = std::move(encoder).value();
    }
    infos.push_back(std::move(info));
  }
  if (infos.empty()) {
    return Status::Ok();
  }

  // Every row's keys, by locator.
  std::unordered_map<std::uint32_t, RowKeys> rows;
  JET_ASSIGN_OR_RETURN(Cursor scan, table.Scan());
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, scan.Next());
    if (!more) {
      break;
    }
    const Row& row = scan.row();
    RowKeys keys;
    keys.keys.resize(infos.size());
    keys.all_null.resize(infos.size());
    keys.seen.resize(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i) {
      bool every_null = true;
      std::vector<Value> values;
      for (const IndexColumn& ic : infos[i].real->columns) {
        const ColumnDef* column = def.FindColumnByNumber(ic.column_number);
        if (column == nullptr) {
          break;  // reported by the encoder already
        }
        JET_ASSIGN_OR_RETURN(Value value, row.Get(column->ordinal));
        const bool is_null = value.is_null() && IsNullable(column->type);
        // One value that is not null settles it: (null, 7) is not an all-null key, (null, null)
        // is.
        every_null = every_null && is_null;
        values.push_back(std::move(value));
      }
      keys.all_null[i] = every_null;
      if (infos[i].encoder) {
        Result<IndexKey> key = infos[i].encoder->Encode(values);
        if (key.ok()) {
          keys.keys[i] = std::move(key).value();
        } else {
          // The key stays empty, which later keeps the walk from reporting a mismatch for the same
          // row.
          report.faults.push_back({def.name, infos[i].name, -1,
                                   "ключ строки " + std::to_string(row.locator().page) + ":" +
                                       std::to_string(row.locator().row) +
                                       " не построить: " + key.failure().description});
        }
      }
    }
    rows.emplace(row.locator().Packed(), std::move(keys));
  }

  for (std::size_t i = 0; i < infos.size(); ++i) {
    const RealIndexInfo& info = infos[i];
    ++report.indexes;
    std::size_t faults = 0;
    // Counts every fault but lists only the first ones; the total is needed for the closing line.
    const auto fault = [&](std::int64_t page, std::string what) {
      if (faults++ < kMaxFaultsPerIndex) {
        report.faults.push_back({def.name, info.name, page, std::move(what)});
      }
    };
    IndexCursor cursor(database.pages(), def, *info.real, info.name);
    std::optional<IndexEntry> previous;
    bool previous_all_null = false;
    while (true) {
      Result<bool> more = cursor.Next();
      // The walk cannot go on after a failure, but what it has met so far still counts in the pass
      // over the rows below.
      if (!more.ok()) {
        fault(-1, more.failure().description);
        break;
      }
      if (!*more) {
        break;
      }
      ++report.entries;
      const IndexEntry& entry = cursor.entry();
      const auto page = static_cast<std::int64_t>(cursor.leaf_page());
      const std::string where_row =
          std::to_string(entry.row.page) + ":" + std::to_string(entry.row.row);
      auto found = rows.find(entry.row.Packed());
      bool all_null = false;  // unique indexes admit any number of all-null keys
      if (found == rows.end()) {
        fault(page, "запись указывает на строку " + where_row + ", которой нет в таблице");
      } else {
        RowKeys& keys = found->second;
        all_null = keys.all_null[i];
        if (keys.seen[i]) {
          fault(page, "строка " + where_row + " встречается в индексе повторно");
        }
        keys.seen[i] = true;
        // Compared only when there is something to compare with: a supported encoder and a key
        // that could be built from the row.
        if (info.encoder && !keys.keys[i].empty() && keys.keys[i] != entry.key) {
          fault(page, "ключ строки " + where_row + " в индексе (" + KeyToHex(entry.key) +
                          ") не равен ключу её значений (" + KeyToHex(keys.keys[i]) + ")");
        }
      }
      // At most one fault per pair of neighbours, the key order being tested first. Equal keys in
      // a unique index are a repeat unless one of them is all null; otherwise their rows must
      // strictly rise, so 12:3 followed by 12:3 or 12:1 is a fault.
      if (previous) {
        if (entry.key < previous->key) {
          fault(page, "записи не по порядку ключей перед строкой " + where_row);
        } else if (entry.key == previous->key && info.real->unique() && !all_null &&
                   !previous_all_null) {
          fault(page, "повтор ключа в уникальном индексе (строка " + where_row + ")");
        } else if (entry.key == previous->key && entry.row <= previous->row) {
          fault(page, "равные ключи не по порядку строк перед строкой " + where_row);
        }
      }
      // Moves on even after a fault, so each entry is judged against its direct neighbour: keys 1,
      // 5, 3, 4 give one fault, at 3.
      previous = entry;
      previous_all_null = all_null;
    }
    // What the walk left unmarked has no entry. That is right only for an all-null key in an index
    // that ignores nulls.
    for (const auto& [packed, keys] : rows) {
      if (keys.seen[i] || (info.real->ignore_nulls() && keys.all_null[i])) {
        continue;
      }
      const RowLocator locator = RowLocator::FromPacked(packed);
      fault(-1, "строки " + std::to_string(locator.page) + ":" + std::to_string(locator.row) +
                    " нет в индексе");
    }
    // With 23 faults, 20 are listed and this line reports the other 3.
    if (faults > kMaxFaultsPerIndex) {
      report.faults.push_back(
          {def.name, info.name, -1,
           "и ещё " + std::to_string(faults - kMaxFaultsPerIndex) + " нарушений"});
    }
  }
  return Status::Ok();
}

// A table that fails midway keeps the counts and faults already gathered for it, and its failure
// is added without an index or page.
Result<IndexCheckReport> CheckIndexes(Database& database) {
  IndexCheckReport report;
  for (const std::string& name : database.TableNames()) {
    // A table that cannot be read is itself a fault; the others are still
    // checked.
    Result<Table> table = database.OpenTable(name);
    Status status = table.ok() ? CheckTableIndexes(database, *table, report) : table.status();
    if (!status.ok()) {
      report.faults.push_back({name, "", -1, status.description()});
    }
  }
  return report;
}

}  // namespace tarnlow::jet
