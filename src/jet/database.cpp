#include "jet/database.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "jet/format/data_page.h"
#include "jet/format/errors.h"
#include "jet/format/long_value.h"
#include "jet/format/text_codec.h"
#include "jet/format/usage_map.h"

namespace tarnlow::jet {
namespace {

constexpr std::size_t kOverflowPointerSize = 4;

}  // namespace

// ---------------------------------------------------------------- Row

Result<bool> Row::IsNull(std::size_t ordinal) const {
  // The bound is the split row's own column list, the one indexed below: with 5 columns, ordinals
  // 0 to 4 pass and 5 fails.
  if (ordinal >= cracked_.columns.size()) {
    return Failure{kErrorColumnNotFound, "В таблице «" + def_->name + "» нет столбца с номером " +
                                             std::to_string(ordinal)};
  }
  const ColumnSlice& slice = cracked_.columns[ordinal];
  return slice.is_null;
}

inline Result<Value> Row::Decode(Database& database, const TableDef& def, const ColumnDef& column,
                                 const CrackedRow& cracked, const ColumnSlice& slice,
                                 PageNumber page) {
  if (column.type == ColumnType::kBoolean) {
    return Value::Boolean(slice.boolean);
  }
  if (slice.is_null) {
    return Value::Null();
  }
  const Where where{database.path(), def.name, page};
  if (column.is_long_value()) {
    JET_ASSIGN_OR_RETURN(auto bytes, ReadLongValue(database.pages(), cracked.Of(slice), where));
    if (column.type == ColumnType::kMemo) {
      return DecodeTextValue(bytes, &bytes);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return Value::Binary(Bytes(data, data + bytes.size()));
  }
  return DecodeInRowValue(column, cracked.Of(slice), where);
}

Result<Value> Row::Get(std::size_t ordinal) const {
  if (ordinal >= cracked_.columns.size()) {
    return Failure{kErrorColumnNotFound, "В таблице «" + def_->name + "» нет столбца с номером " +
                                             std::to_string(ordinal)};
  }
  return Decode(*database_, *def_, def_->columns[ordinal], cracked_, cracked_.columns[ordinal],
                locator_.page);
}

// Searches for the name on every call. A loop over many rows does better to find the ordinal once
// and use the other overload, as LoadCatalog does.
Result<Value> Row::Get(std::string_view name) const {
  const ColumnDef* column = def_->FindColumn(name);
  if (column == nullptr) {
    return Failure{kErrorColumnNotFound,
                   "В таблице «" + def_->name + "» нет столбца «" + std::string(name) + "»"};
  }
  return Get(column->ordinal);
}

// ---------------------------------------------------------------- Table

Result<std::vector<PageNumber>> Table::UsedPages() {
  return ReadUsageMap(database_->pages(), def_->used_pages, def_->name);
}

// The map is read once and the cursor keeps that list: pages the table gains later are not
// visited, and pages it loses are recognised in Cursor::Advance. The cursor also keeps this
// Table's address, so the Table must stay alive and in place while the cursor is used.
Result<Cursor> Table::Scan() {
  Cursor cursor(this);
  JET_ASSIGN_OR_RETURN(cursor.pages_, UsedPages());
  return cursor;
}

Result<DataPage> Table::OwnDataPage(const PageRef& page) const {
  // Access names only the table's own data pages in its usage map (index and
  // long-value pages have maps of their own), so anything else there is
  // damage: skipping it would lose the page's rows without a word.
  const std::string& file = database_->path();
  const Where where{file, def_->name, page->number};
  const auto bytes = page->span();
  // Tested first so that the message can say the page is zeroed; the type test below would report
  // it merely as a page of type 0.
  if (std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; })) {
    return Corrupt(where,
                   "карта использования страниц таблицы отмечает пустую (обнулённую) "
                   "страницу вместо страницы данных");
  }
  const ByteReader header(bytes, where);
  JET_ASSIGN_OR_RETURN(const std::uint8_t type, header.U8(kPageTypeOffset));
  if (type != kPageTypeData) {
    return Corrupt(where, "карта использования страниц таблицы отмечает страницу типа " +
                              std::to_string(type) + " вместо страницы данных (тип 1)");
  }
  JET_ASSIGN_OR_RETURN(const DataPage data, DataPage::Parse(page, file, def_->name));
  // Long-value pages carry the data page type as well, so the type test lets them through and they
  // need a test of their own.
  if (data.is_long_value_page()) {
    return Corrupt(where,
                   "карта использования страниц таблицы отмечает страницу длинных "
                   "значений вместо страницы данных");
  }
  // A data page names its table by the page number of that table's definition. If this table is
  // defined on page 52, a page whose owner is 40 holds another table's rows, which must not be
  // split with this definition.
  if (data.owner() != def_->tdef_page) {
    return Corrupt(where,
                   "карта использования страниц таблицы отмечает страницу данных другой "
                   "таблицы (её определение на странице " +
                       std::to_string(data.owner()) + ", а не " + std::to_string(def_->tdef_page) +
                       ")");
  }
  return data;
}

Result<bool> Table::ReadSlot(const DataPage& data, std::uint16_t slot, Row& out, bool crack,
                             Cursor* column) {
  PageIo& pages = database_->pages();
  const PageRef& page = data.page();
  JET_ASSIGN_OR_RETURN(RowSlot where_slot, data.Slot(slot));
  if (where_slot.deleted) {
    return false;
  }
  out.database_ = database_;
  out.def_ = def_.get();
  out.locator_ = RowLocator{page->number, slot};
  if (!where_slot.overflow) {
    if (column != nullptr) {
      JET_RETURN_IF_ERROR(TakeColumn(data.Bytes(where_slot),
                                     Where{pages.path(), def_->name, page->number}, *column));
    } else if (crack) {
      JET_RETURN_IF_ERROR(CrackRow(*def_, data.Bytes(where_slot),
                                   Where{pages.path(), def_->name, page->number}, out.cracked_));
    }
    return true;
  }
  // An overflow row holds the locator of the row's real bytes, which may
  // overflow again; every hop goes to a new row, so a loop ends in a failure.
  std::unordered_set<std::uint32_t> visited;
  DataPage current = data;
  RowSlot current_slot = where_slot;
  while (true) {
    const Where here{pages.path(), def_->name, current.number()};
    const ByteReader pointer_reader(current.Bytes(current_slot), here);
    JET_ASSIGN_OR_RETURN(const std::uint32_t pointer, pointer_reader.U32(0));
    if (pointer_reader.size() < kOverflowPointerSize) {
      return Corrupt(here, "строка-указатель короче 4 байт");
    }
    const RowLocator target = RowLocator::FromPacked(pointer);
    if (!visited.insert(pointer).second) {
      return Corrupt(here, "цепочка перенесённых строк зациклена");
    }
    JET_ASSIGN_OR_RETURN(const PageRef target_page, pages.ReadPage(target.page, def_->name));
    JET_ASSIGN_OR_RETURN(current, DataPage::Parse(target_page, pages.path(), def_->name));
    const Where there{pages.path(), def_->name, target.page};
    if (current.owner() != def_->tdef_page) {
      return Corrupt(there, "перенесённая строка указывает на страницу другой таблицы");
    }
    JET_ASSIGN_OR_RETURN(current_slot, current.Slot(target.row));
    if (!current_slot.bounds_ok) {
      return Corrupt(there, "перенесённая строка " + std::to_string(target.row) +
                                " не помещается на странице");
    }
    if (!current_slot.overflow) {
      if (column != nullptr) {
        JET_RETURN_IF_ERROR(TakeColumn(current.Bytes(current_slot), there, *column));
      } else {
        JET_RETURN_IF_ERROR(CrackRow(*def_, current.Bytes(current_slot), there, out.cracked_));
      }
      return true;
    }
  }
}

Status Table::TakeColumn(std::span<const std::byte> row, const Where& where, Cursor& cursor) {
  const TableDef& def = *def_;
  const ColumnDef& column = def.columns[cursor.column_ordinal_];
  if (!cursor.fixed_end_) {
    std::size_t end = kRowColumnCountSize;
    for (const ColumnDef& c : def.columns) {
      if (c.type != ColumnType::kBoolean && c.fixed_length()) {
        end = std::max(end, kRowColumnCountSize + c.fixed_offset + FixedSizeOf(c));
      }
    }
    cursor.fixed_end_ = end;
  }
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(row[at]) |
                                      (std::to_integer<unsigned>(row[at + 1]) << 8));
  };
  // A quick look that the row passes every check of a split: its header
  // fits, its fixed area holds every fixed column, and its variable offsets
  // ascend from the row's start to its end of data. That is more than a
  // split asks (it checks only the columns the row holds), so a row that
  // fails here is split whole: that fails it as Next would, or finds it sound.
  bool sound = row.size() >= kRowColumnCountSize;
  std::uint16_t row_columns = 0;
  std::size_t mask_start = 0;
  std::size_t var_table_start = 0;
  std::uint16_t var_count = 0;
  std::uint16_t eod = 0;
  if (sound) {
    row_columns = u16(0);
    const std::size_t mask_size = (static_cast<std::size_t>(row_columns) + 7) / 8;
    sound = kRowColumnCountSize + mask_size <= row.size();
    mask_start = row.size() - mask_size;
    var_table_start = mask_start;
  }
  if (sound && def.variable_column_count > 0) {
    sound = mask_start >= kRowColumnCountSize + kRowVarCountSize;
    if (sound) {
      var_count = u16(mask_start - kRowVarCountSize);
      const std::size_t table_size = kRowVarEntrySize * var_count + kRowEodSize;
      sound = mask_start - kRowVarCountSize >= kRowColumnCountSize + table_size;
      if (sound) {
        var_table_start = mask_start - kRowVarCountSize - table_size;
        eod = u16(var_table_start);
        sound = eod <= var_table_start;
      }
    }
  }
  // Offset entry i of the table read backwards from the null mask; the one
  // past the last is the end of data.
  const auto var_entry = [&](std::size_t i) {
    return i == var_count ? eod : u16(mask_start - kRowVarCountSize - kRowVarEntrySize * (i + 1));
  };
  sound = sound && *cursor.fixed_end_ <= var_table_start;
  for (std::size_t i = 0; sound && i < var_count; ++i) {
    const std::uint16_t start = var_entry(i);
    sound = start >= kRowColumnCountSize && start <= var_entry(i + 1);
  }
  if (!sound) {
    JET_RETURN_IF_ERROR(CrackRow(def, row, where, cursor.column_));
    cursor.column_slice_ = cursor.column_.columns[cursor.column_ordinal_];
    return Status::Ok();
  }
  const std::size_t bit = column.number;
  const bool present =
      bit < row_columns &&
      ((std::to_integer<unsigned>(row[mask_start + bit / 8]) >> (bit % 8)) & 1u) != 0;
  ColumnSlice& slice = cursor.column_slice_;
  slice = ColumnSlice{};
  std::size_t start = 0;
  std::size_t size = 0;
  if (column.type == ColumnType::kBoolean) {
    slice.is_null = false;
    slice.boolean = present;
  } else if (!present) {
    // null
  } else if (column.fixed_length()) {
    start = kRowColumnCountSize + column.fixed_offset;
    size = FixedSizeOf(column);
    slice.is_null = false;
  } else if (column.var_index < var_count) {  // else the row predates the column
    start = var_entry(column.var_index);
    size = var_entry(column.var_index + 1u) - start;
    slice.is_null = false;
  }
  // The column's bytes alone, kept past the page.
  const auto bytes = row.subspan(start, size);
  cursor.column_.bytes.assign(bytes.begin(), bytes.end());
  slice.size = static_cast<std::uint32_t>(size);
  return Status::Ok();
}

namespace {

// Whether the table's map names `page`: deletes give pages back to the
// database, and a page that has left the map holds no rows of the table.
Result<bool> MapNames(Table& table, PageNumber page) {
  // The map is read again on each call, not taken from a cursor's list, because the question is
  // whether the page belongs to the table now. The binary search relies on UsedPages being in
  // ascending order.
  JET_ASSIGN_OR_RETURN(const std::vector<PageNumber> pages, table.UsedPages());
  return std::binary_search(pages.begin(), pages.end(), page);
}

}  // namespace

// Keeps two outcomes apart: a row that is gone gives an empty optional, while a page that cannot
// be this table's gives a failure. Callers holding an old locator must expect the first.
Result<std::optional<Row>> Table::FetchRow(RowLocator locator) {
  PageIo& pages = database_->pages();
  JET_ASSIGN_OR_RETURN(const PageRef page, pages.ReadPage(locator.page, def_->name));
  const auto bytes = page->span();
  if (std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; })) {
    // A page that deletes gave back is zeroed; once the map no longer names
    // it, the rows that were on it are gone.
    JET_ASSIGN_OR_RETURN(const bool named, MapNames(*this, locator.page));
    // A zeroed page that the map still names goes on to the parse and the owner test instead of
    // passing for a missing row.
    if (!named) {
      return std::optional<Row>();
    }
  }
  JET_ASSIGN_OR_RETURN(const DataPage data, DataPage::Parse(page, pages.path(), def_->name));
  if (data.owner() != def_->tdef_page) {
    return Corrupt(Where{pages.path(), def_->name, locator.page},
                   "страница принадлежит не этой таблице");
  }
  // A locator may be older than the page's present content. With 3 slots on the page, rows 0 to 2
  // are looked up and row 3 counts as gone.
  if (locator.row >= data.row_count()) {
    return std::optional<Row>();
  }
  Row row;
  JET_ASSIGN_OR_RETURN(const bool found, ReadSlot(data, locator.row, row));
  if (!found) {
    return std::optional<Row>();
  }
  return std::optional<Row>(std::move(row));
}

// ---------------------------------------------------------------- Cursor

template <Cursor::Read read, typename Each>
Result<bool> Cursor::Advance(const Each& each) {
  PageIo& pages = table_->database_->pages();
  std::size_t page_index = page_index_;
  std::uint32_t next_row = next_row_;
  while (page_index < pages_.size()) {
    JET_ASSIGN_OR_RETURN(const PageRef page, pages.ReadPage(pages_[page_index], table_->name()));
    if (!checked_ || checked_->page() != page) {
      checked_.reset();
      Result<DataPage> data = table_->OwnDataPage(page);
      if (!data.ok()) {
        // Deletes since the scan began may have given the page back.
        JET_ASSIGN_OR_RETURN(const bool named, MapNames(*table_, pages_[page_index]));
        if (named) {
          return std::move(data).failure();
        }
        ++page_index;
        next_row = 0;
        continue;
      }
      checked_.emplace(std::move(data).value());
    }
    const std::uint16_t rows = checked_->row_count();
    while (next_row < rows) {
      const auto slot = static_cast<std::uint16_t>(next_row++);
      JET_ASSIGN_OR_RETURN(const bool found,
                           table_->ReadSlot(*checked_, slot, row_, read == Read::kCrack,
                                            read == Read::kColumn ? this : nullptr));
      if (found) {
        page_index_ = page_index;
        next_row_ = next_row;
        if constexpr (std::is_same_v<Each, std::nullptr_t>) {
          return true;
        } else {
          // Nothing can change the page within one call: it is read once
          // for all of its rows, not once a row.
          JET_RETURN_IF_ERROR(each());
        }
      }
    }
    ++page_index;
    next_row = 0;
  }
  page_index_ = page_index;
  next_row_ = 0;
  return false;
}

Result<bool> Cursor::Next() {
  return Advance<Read::kCrack>();
}

Result<bool> Cursor::NextLocator() {
  return Advance<Read::kLocate>();
}

Status Cursor::RemainingLocators(const LocatorSink& each) {
  // Given a page's rows at a time: one call a page, not one a row.
  std::vector<RowLocator> rows;
  const auto step = [&]() -> Status {
    if (!rows.empty() && rows.back().page != row_.locator().page) {
      each(rows);
      rows.clear();
    }
    rows.push_back(row_.locator());
    return Status::Ok();
  };
  const Result<bool> passed = Advance<Read::kLocate>(step);
  if (!rows.empty()) {
    each(rows);
  }
  return passed.status();
}

Status Cursor::KeepColumn(std::size_t ordinal) {
  const TableDef& def = table_->def();
  if (ordinal >= def.columns.size()) {
    return Failure{kErrorColumnNotFound,
                   "В таблице «" + def.name + "» нет столбца с номером " + std::to_string(ordinal)};
  }
  column_ordinal_ = ordinal;
  return Status::Ok();
}

Status Cursor::RemainingColumn(std::size_t ordinal, const ColumnSink& each) {
  JET_RETURN_IF_ERROR(KeepColumn(ordinal));
  return Advance<Read::kColumn>(each).status();
}

Result<bool> Cursor::NextColumn(std::size_t ordinal) {
  JET_RETURN_IF_ERROR(KeepColumn(ordinal));
  return Advance<Read::kColumn>();
}

Result<Value> Cursor::value() const {
  const TableDef& def = table_->def();
  return Row::Decode(*table_->database_, def, def.columns[column_ordinal_], column_, column_slice_,
                     row_.locator().page);
}

// ---------------------------------------------------------------- Database

Result<std::unique_ptr<Database>> Database::Open(const std::string& path,
                                                 const OpenOptions& options) {
  auto file = platform::OpenRandomAccessFile(path, options.access);
  if (!file.ok()) {
    return std::move(file).failure();
  }
  // The options are the caller's and constant, so the default for the log goes into a copy; log
  // files that the caller named are kept.
  OpenOptions with_files = options;
  if (with_files.log_files == nullptr) {
    with_files.log_files = &PlatformLogFiles();
  }
  return OpenWithLog(std::move(file).value(), with_files, nullptr);
}

Result<std::unique_ptr<Database>> Database::Open(std::unique_ptr<platform::RandomAccessFile> file,
                                                 const OpenOptions& options) {
  if (options.log_files != nullptr) {
    return OpenWithLog(std::move(file), options, nullptr);
  }
  // A file handed over may be no file on a disc at all: its log stays in
  // memory with it.
  std::unique_ptr<LogFiles> memory = MakeMemoryLogFiles();
  OpenOptions with_files = options;
  // The plain pointer stays good after the move below: moving a unique_ptr hands over ownership
  // but leaves the object where it is.
  with_files.log_files = memory.get();
  return OpenWithLog(std::move(file), with_files, std::move(memory));
}

Result<std::unique_ptr<Database>> Database::OpenWithLog(
    std::unique_ptr<platform::RandomAccessFile> file, const OpenOptions& options,
    std::unique_ptr<LogFiles> own_log_files) {
  // Copied now, because the file is moved into PageIo below and the messages after that still need
  // its path.
  const std::string path = file->path();
  std::unique_ptr<Database> db(new Database());
  db->own_log_files_ = std::move(own_log_files);
  JET_ASSIGN_OR_RETURN(db->pages_, PageIo::Open(std::move(file), options.access,
                                                PageIoOptions{options.cache_bytes}));
  JET_ASSIGN_OR_RETURN(PageRef page0, db->pages_->ReadPage(0));
  JET_ASSIGN_OR_RETURN(db->header_, DecodeHeader(page0->span(), path));
  JET_RETURN_IF_ERROR(CheckPassword(page0->span(), options.password, path));
  // The key comes out of page 0, so it can be set only after the header is decoded, and it must be
  // set before the catalog's pages are read.
  db->pages_->SetDatabaseKey(db->header_.database_key);
  // The password is checked before the log is read: a wrong one changes
  // nothing beside the file.
  JET_RETURN_IF_ERROR(db->pages_->AttachLog(*options.log_files, options.log, &db->set_aside_log_));
  // The log may hold a newer page 0 than the one decoded above from the file; the header is then
  // decoded again from that copy.
  if (db->pages_->log() != nullptr && db->pages_->log()->Holds(0)) {
    JET_ASSIGN_OR_RETURN(page0, db->pages_->ReadPage(0));
    JET_ASSIGN_OR_RETURN(db->header_, DecodeHeader(page0->span(), path));
  }

  JET_RETURN_IF_ERROR(db->LoadCatalog());
  return db;
}

Status Database::BeginTransaction() {
  JET_RETURN_IF_ERROR(pages_->BeginTransaction());
  // Marks the count at the start, say 2. A table created inside reloads the catalog and makes it
  // 3, which tells RollbackTransaction to read the catalog again; equal counts spare the reload
  // and keep CatalogEntry pointers valid. A begin that fails leaves the mark alone.
  catalog_loads_at_begin_ = catalog_loads_;
  return Status::Ok();
}

Status Database::CommitTransaction() {
  return pages_->CommitTransaction();
}

Status Database::RollbackTransaction() {
  // The pages go back first, since a reload must read the catalog as the rollback left it.
  JET_RETURN_IF_ERROR(pages_->RollbackTransaction());
  // A table made or changed inside it is gone or as before.
  return catalog_loads_ != catalog_loads_at_begin_ ? ReloadCatalog() : Status::Ok();
}

Status Database::ReloadCatalog() {
  // Counted before the load, so that a reload that fails inside a transaction still makes the
  // rollback read the catalog again.
  ++catalog_loads_;
  catalog_ = Catalog{};
  // Definitions are found by catalog position, so they must go together with the entries they
  // belong to.
  defs_.clear();
  return LoadCatalog();
}

Status Database::LoadCatalog() {
  const std::string& path = pages_->path();
  // The catalog is itself a table, whose definition sits at a fixed page.
  JET_ASSIGN_OR_RETURN(TableDef catalog_def,
                       ReadTableDef(*pages_, kCatalogTdefPage, kCatalogTableName));
  // Kept as a member because LoadProperties later fetches catalog rows through the same
  // definition.
  catalog_def_ = std::make_shared<const TableDef>(std::move(catalog_def));
  Table catalog_table(this, catalog_def_);
  const TableDef& def = catalog_table.def();
  const ColumnDef* id = def.FindColumn("Id");
  const ColumnDef* parent = def.FindColumn("ParentId");
  const ColumnDef* name = def.FindColumn("Name");
  const ColumnDef* type = def.FindColumn("Type");
  const ColumnDef* flags = def.FindColumn("Flags");
  // Only the columns read below are required; the properties column may be missing, which
  // LoadProperties accepts.
  if (id == nullptr || parent == nullptr || name == nullptr || type == nullptr ||
      flags == nullptr) {
    return Corrupt(Where{path, kCatalogTableName, kCatalogTdefPage},
                   "в системном каталоге нет нужных столбцов (Id, ParentId, Name, Type, Flags)");
  }
  JET_ASSIGN_OR_RETURN(Cursor cursor, catalog_table.Scan());
  while (true) {
    JET_ASSIGN_OR_RETURN(const bool more, cursor.Next());
    if (!more) {
      break;
    }
    const Row& row = cursor.row();
    CatalogEntry entry;
    // Shared by the numeric columns and used only when AsInt64 reports success, so a column
    // without a number leaves the entry's default, not the previous column's number.
    std::int64_t number = 0;
    JET_ASSIGN_OR_RETURN(const Value id_value, row.Get(id->ordinal));
    if (id_value.AsInt64(number)) {
      entry.id = static_cast<std::int32_t>(number);
    }
    JET_ASSIGN_OR_RETURN(const Value parent_value, row.Get(parent->ordinal));
    if (parent_value.AsInt64(number)) {
      entry.parent_id = static_cast<std::int32_t>(number);
    }
    JET_ASSIGN_OR_RETURN(const Value name_value, row.Get(name->ordinal));
    if (name_value.kind() == ValueKind::kText) {
      entry.name = name_value.text();
    }
    JET_ASSIGN_OR_RETURN(const Value type_value, row.Get(type->ordinal));
    if (type_value.AsInt64(number)) {
      entry.type = static_cast<std::int16_t>(number);
    }
    JET_ASSIGN_OR_RETURN(const Value flags_value, row.Get(flags->ordinal));
    if (flags_value.AsInt64(number)) {
      // The cast keeps the low 32 bits of a negative number: -2147483648 becomes 0x80000000, so
      // single bits can still be tested.
      entry.flags = static_cast<std::uint32_t>(number);
    }
    // Taken before the push, so it is the entry's own position: the first entry gets 0. OpenTable
    // relies on this.
    entry.index = catalog_.entries.size();
    // Remembered so that LoadProperties can fetch this one row again without a scan.
    entry.row = row.locator();
    catalog_.entries.push_back(std::move(entry));
  }
  // One empty place per entry, filled by OpenTable. It comes last: if loading fails earlier during
  // a reload, defs_ stays empty and OpenTable refuses all entries.
  defs_.resize(catalog_.entries.size());
  return Status::Ok();
}

std::vector<std::string> Database::TableNames() const {
  std::vector<std::string> names;
  for (const CatalogEntry& entry : catalog_.entries) {
    if (entry.is_user_table()) {
      names.push_back(entry.name);
    }
  }
  return names;
}

const CatalogEntry* Database::FindTable(std::string_view name) const {
  return catalog_.FindTable(name);
}

Result<Table> Database::OpenTable(std::string_view name) {
  const CatalogEntry* entry = FindTable(name);
  if (entry == nullptr) {
    return Failure{kErrorTableNotFound,
                   "В базе данных «" + path() + "» нет таблицы «" + std::string(name) + "»"};
  }
  return OpenTable(*entry);
}

Result<Table> Database::OpenTable(const CatalogEntry& entry) {
  // Compares addresses, not contents: a copied entry or one from another Database is refused even
  // if its index is in range. The size test comes first so that the entry can be indexed.
  if (entry.index >= defs_.size() || &catalog_.entries[entry.index] != &entry) {
    return Failure{kErrorInvalidArgument, "Запись каталога не принадлежит базе «" + path() + "»"};
  }
  std::shared_ptr<const TableDef>& def = defs_[entry.index];
  if (!def) {
    // Stored only once it is complete: a definition that fails to read leaves the place empty, and
    // the next open tries again. A properties failure is stored with the definition and stays
    // until the catalog is reloaded.
    JET_ASSIGN_OR_RETURN(TableDef read, ReadTableDef(*pages_, entry.tdef_page(), entry.name));
    LoadProperties(entry, read);
    def = std::make_shared<const TableDef>(std::move(read));
  }
  return Table(this, def);
}

void Database::LoadProperties(const CatalogEntry& entry, TableDef& def) {
  const ColumnDef* column = catalog_def_->FindColumn(kCatalogPropertiesColumn);
  if (column == nullptr) {
    return;  // a catalog without the column: no properties at all
  }
  const Where where{path(), entry.name, entry.row.page};
  Table catalog(this, catalog_def_);
  auto row = catalog.FetchRow(entry.row);
  // A vanished row is turned into a failure, so the one test below covers both cases and the
  // dereference after it is sure to find a row.
  if (row.ok() && !row->has_value()) {
    row = Corrupt(where, "строка каталога с таблицей исчезла");
  }
  if (!row.ok()) {
    def.properties.status = row.status();
    return;
  }
  auto value = (*row)->Get(column->ordinal);
  if (!value.ok()) {
    def.properties.status = value.status();
  } else if (value->kind() == ValueKind::kBinary) {
    // The span only views the bytes held by `value`, which lives until this function returns. A
    // value of another kind, such as null, leaves the properties as ReadTableDef set them.
    ApplyProperties(def, std::as_bytes(std::span(value->binary())), where);
  }
}

}  // namespace tarnlow::jet
