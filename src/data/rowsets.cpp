#include <algorithm>
#include <memory>
#include <memory_resource>
#include <unordered_map>

#include "data/errors.h"
#include "data/evaluate.h"
#include "data/rowset_impl.h"

namespace tarnlow::data {

bool SameName(std::string_view a, std::string_view b) {
  return SameFolded(a, b);
}

Failure ColumnNotFound(std::string_view table, std::string_view column) {
  return Failure{kErrorFieldNotFound,
                 "В таблице «" + std::string(table) + "» нет поля «" + std::string(column) + "»"};
}

Result<FieldValue> RowScope::Column(const sql::ColumnRef& ref) {
  if (!ref.table.empty() && !SameName(ref.table, def_.name)) {
    return Failure{kErrorFieldNotFound, "Таблица «" + ref.table + "» не участвует в запросе"};
  }
  const jet::ColumnDef* column = def_.FindColumn(ref.column);
  if (column == nullptr) {
    return ColumnNotFound(def_.name, ref.column);
  }
  return row_.Get(column->ordinal);
}

namespace {

Failure NoCurrentRow() {
  return Failure{kErrorNoCurrentRow,
                 "Текущая запись отсутствует: набор записей стоит за последней записью"};
}

[[noreturn]] void RaiseNoCurrentRow() {
  Raise(NoCurrentRow());
}

Failure ReadOnly() {
  return Failure{kErrorNotAllowed, "Набор записей доступен только для чтения"};
}

[[noreturn]] void RaiseReadOnly() {
  Raise(ReadOnly());
}

template <typename T>
T Check(Result<T> result) {
  return ValueOrRaise(std::move(result));
}

// Row values already read, for a scope over them.
class ValuesRow final : public RowView {
 public:
  explicit ValuesRow(const std::vector<FieldValue>& values) : values_(values) {}
  Result<FieldValue> Get(std::size_t ordinal) override {
    if (ordinal >= values_.size()) {
      return Failure{kErrorFieldNotFound, "Нет поля с номером " + std::to_string(ordinal)};
    }
    return values_[ordinal];
  }

 private:
  const std::vector<FieldValue>& values_;
};

bool Matches(const sql::Expr* where, const jet::TableDef& def, RowView& row) {
  if (where == nullptr) {
    return true;
  }
  RowScope scope(def, row);
  const auto truth = Check(EvaluateCondition(*where, scope));
  return truth.value_or(false);
}

// Whether `expr` is made of literals and operators alone: no column, no
// parameter, no function (Now() and Rnd() change from row to row).
bool OfLiteralsAlone(const sql::Expr& expr) {
  bool alone = true;
  VisitExpression(expr, [&](const sql::Expr& e) {
    alone = alone && (std::holds_alternative<sql::Literal>(e.node) ||
                      std::holds_alternative<sql::Unary>(e.node) ||
                      std::holds_alternative<sql::Binary>(e.node) ||
                      std::holds_alternative<sql::IsNull>(e.node) ||
                      std::holds_alternative<sql::Between>(e.node));
    return alone;
  });
  return alone;
}

// ---------------------------------------------------------------------------
// Result rowset

// Over the SELECT executor's rows; MoveFirst runs the query again.
class ResultRowset final : public RowsetImpl {
 public:
  ResultRowset(std::shared_ptr<StoredDatabase> store, sql::Select select)
      : store_(std::move(store)), select_(std::make_shared<sql::Select>(std::move(select))) {
    Start();
    for (const QueryColumn& c : rows_->columns()) {
      names_.push_back(c.name);
    }
  }

  const std::vector<std::string>& names() const override { return names_; }
  bool Eof() const override { return eof_; }
  long RecordCount() const override { return -1; }  // forward-only: not known ahead

  void MoveFirst() override {
    Start();
    if (eof_) {
      Raise(kErrorNoCurrentRow, "Набор записей пуст: нет первой записи");
    }
  }

  void MoveNext() override {
    if (eof_) {
      RaiseNoCurrentRow();
    }
    eof_ = !rows_->Next();
  }

  void Find(const sql::Criterion&) override {
    Raise(kErrorNotAllowed, "Поиск невозможен в наборе записей, открытом только для чтения вперёд");
  }
  void AddNew() override { RaiseReadOnly(); }
  void Update() override { RaiseReadOnly(); }
  void Set(std::size_t, const FieldValue&) override { RaiseReadOnly(); }
  std::optional<Failure> TrySet(std::size_t, const FieldValue&) override { return ReadOnly(); }

  FieldValue Get(std::size_t ordinal) override {
    if (eof_) {
      RaiseNoCurrentRow();
    }
    return rows_->Get(ordinal);
  }

 private:
  void Start() {
    rows_ = RunSelect(store_, select_);
    eof_ = !rows_->Next();
  }

  std::shared_ptr<StoredDatabase> store_;
  std::shared_ptr<const sql::Select> select_;
  std::unique_ptr<QueryRows> rows_;
  std::vector<std::string> names_;
  bool eof_ = true;
};

// ---------------------------------------------------------------------------
// Updatable rowset

class UpdatableRowset final : public RowsetImpl {
 public:
  UpdatableRowset(std::shared_ptr<StoredDatabase> store, sql::Select select)
      : store_(std::move(store)), select_(std::move(select)) {
    // Still a rowset on a read-only file; its saves fail as the file cannot be written.
    if (!select_.IsSimple()) {
      Raise(kErrorSqlUnsupported,
            "Не поддерживается в изменяемом наборе записей: запрос сложнее выборки полей одной "
            "таблицы с условием WHERE");
    }
    table_ = Check(store_->Table(select_.table));
    const jet::TableDef& def = table_->def();
    if (select_.all_columns) {
      for (const jet::ColumnDef& c : def.columns) {
        names_.push_back(c.name);
        columns_.push_back(c.ordinal);
      }
    } else {
      for (const sql::SelectItem& item : select_.items) {
        const auto* ref = std::get_if<sql::ColumnRef>(&item.expr->node);
        if (ref == nullptr) {
          Raise(kErrorNotAllowed, "В изменяемом наборе записей допустимы только поля таблицы");
        }
        const jet::ColumnDef* column = def.FindColumn(ref->column);
        if (column == nullptr) {
          Raise(ColumnNotFound(def.name, ref->column));
        }
        names_.push_back(item.name);
        columns_.push_back(column->ordinal);
      }
    }
    auto scan = Check(table_->Scan());
    if (select_.where == nullptr) {
      // Every row: where they are is all the rowset keeps of them.
      RaiseIfFailed(scan->RemainingLocators([&](std::span<const jet::RowLocator> rows) {
        positions_.insert(positions_.end(), rows.begin(), rows.end());
      }));
    } else {
      // A condition of literals alone (WHERE 1=2, as a rowset opened only
      // to add rows has) is the same at every row: it is worked out at the
      // first, which would have failed as it fails. The rows after are
      // checked as a split checks them (a one-column pass fails on the same
      // rows as Next), without being split.
      if (OfLiteralsAlone(*select_.where) && !def.columns.empty()) {
        if (Check(scan->Next())) {
          const bool kept = Matches(select_.where.get(), def, scan->row());
          if (kept) {
            positions_.push_back(scan->locator());
          }
          RaiseIfFailed(scan->RemainingColumn(0, [&]() -> Status {
            if (kept) {
              positions_.push_back(scan->locator());
            }
            return Status::Ok();
          }));
        }
      } else {
        while (Check(scan->Next())) {
          if (Matches(select_.where.get(), def, scan->row())) {
            positions_.push_back(scan->locator());
          }
        }
      }
    }
    current_ = 0;
  }

  const std::vector<std::string>& names() const override { return names_; }
  bool Eof() const override { return current_ >= positions_.size(); }
  long RecordCount() const override { return static_cast<long>(positions_.size()); }

  void MoveFirst() override {
    std::optional<Failure> refused = SavePending();
    if (positions_.empty()) {
      current_ = 0;
      ClearCache();
      if (refused) {
        RaiseRefusedRow(*refused);
      }
      Raise(kErrorNoCurrentRow, "Набор записей пуст: нет первой записи");
    }
    MoveTo(0);
    if (refused) {
      RaiseRefusedRow(*refused);
    }
  }

  void MoveNext() override {
    if (Eof()) {
      RaiseNoCurrentRow();
    }
    std::optional<Failure> refused = SavePending();
    MoveTo(std::min(current_ + 1, positions_.size()));
    if (refused) {
      RaiseRefusedRow(*refused);
    }
  }

  void Find(const sql::Criterion& criterion) override {
    std::optional<Failure> refused = SavePending();
    const jet::TableDef& def = table_->def();
    // The field must be one of the rowset's.
    std::optional<std::size_t> field;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (SameName(names_[i], criterion.column)) {
        field = i;
        break;
      }
    }
    if (!field) {
      Raise(kErrorCriterion,
            "Условие поиска неприменимо: в наборе записей нет поля «" + criterion.column + "»");
    }
    const jet::ColumnDef& column = def.columns[columns_[*field]];
    // Not rounded into the field: a key of 5.5 must not find the row with 6.
    auto sought = SearchValueFor(criterion.value, column, def.name);
    if (!sought) {
      Raise(kErrorCriterion, "Условие поиска неприменимо: " + sought.failure().description);
    }
    std::size_t found = positions_.size();
    if (criterion.op == sql::BinaryOp::kEqual && !sought->is_null()) {
      found = FindEqual(columns_[*field], *sought, current_);
    } else {
      for (std::size_t p = current_; p < positions_.size(); ++p) {
        const FieldValue v = StoredValue(p, columns_[*field]);
        const auto c = Check(Compare(v, *sought));
        if (c && Satisfies(criterion.op, *c)) {
          found = p;
          break;
        }
      }
    }
    MoveTo(found);
    if (refused) {
      RaiseRefusedRow(*refused);
    }
  }

  void AddNew() override {
    std::optional<Failure> refused = SavePending();
    positions_.push_back(std::nullopt);
    current_ = positions_.size() - 1;
    pending_ = Pending::kNew;
    changes_.assign(table_->def().columns.size(), std::nullopt);
    // The new row shows its defaults at once, as the database will fill them;
    // a table whose defaults cannot be had shows nulls, and its save says why.
    auto defaults = table_->NewRowValues();
    cache_ = defaults ? std::move(defaults).value() : std::vector<FieldValue>{};
    cache_.resize(table_->def().columns.size(), FieldValue::Null());
    cache_valid_ = true;
    if (refused) {
      RaiseRefusedRow(*refused);
    }
  }

  void Update() override {
    if (auto refused = SavePending()) {
      current_ = positions_.size();  // at the end: on no stored row
      ClearCache();
      Raise(*refused);  // the save was the whole of the operation
    }
  }

  FieldValue Get(std::size_t ordinal) override {
    if (Eof()) {
      RaiseNoCurrentRow();
    }
    LoadCurrent();
    const std::size_t column = columns_.at(ordinal);
    if (pending_ != Pending::kNone && changes_[column]) {
      return *changes_[column];
    }
    return cache_[column];
  }

  void Set(std::size_t ordinal, const FieldValue& value) override {
    if (std::optional<Failure> refused = TrySet(ordinal, value)) {
      Raise(*refused);
    }
  }

  std::optional<Failure> TrySet(std::size_t ordinal, const FieldValue& value) override {
    if (Eof()) {
      return NoCurrentRow();
    }
    const jet::TableDef& def = table_->def();
    const jet::ColumnDef& column = def.columns[columns_.at(ordinal)];
    if (column.auto_number() || column.auto_guid()) {
      return Failure{kErrorFieldReadOnly,
                     "Поле «" + column.name + "» таблицы «" + def.name +
                         "» заполняется автоматически и не может быть изменено"};
    }
    auto converted = ConvertForColumn(value, column, def.name);
    if (!converted) {
      return std::move(converted).failure();
    }
    // The stored row is not read here: a merge writes every field of it,
    // and the save reads what it keeps itself.
    if (pending_ == Pending::kNone) {
      pending_ = Pending::kEdit;
      changes_.assign(def.columns.size(), std::nullopt);
    }
    changes_[column.ordinal] = std::move(converted).value();
    return std::nullopt;
  }

 private:
  enum class Pending { kNone, kEdit, kNew };

  // Rows of the rowset, by position: a stored row, or the new row not yet saved.
  using Position = std::optional<jet::RowLocator>;

  static bool Satisfies(sql::BinaryOp op, int c) {
    switch (op) {
      case sql::BinaryOp::kEqual:
        return c == 0;
      case sql::BinaryOp::kNotEqual:
        return c != 0;
      case sql::BinaryOp::kLess:
        return c < 0;
      case sql::BinaryOp::kLessEqual:
        return c <= 0;
      case sql::BinaryOp::kGreater:
        return c > 0;
      default:
        return c >= 0;
    }
  }

  void ClearCache() {
    cache_valid_ = false;
    cache_.clear();
  }

  void MoveTo(std::size_t position) {
    current_ = position;
    ClearCache();
  }

  void LoadCurrent() {
    if (cache_valid_ || Eof()) {
      return;
    }
    cache_ = Check(table_->Read(*positions_[current_]));
    cache_valid_ = true;
  }

  FieldValue StoredValue(std::size_t position, std::size_t column) {
    if (!positions_[position]) {
      return FieldValue::Null();
    }
    if (position == current_ && cache_valid_) {
      return cache_[column];
    }
    return Check(table_->Read(*positions_[position]))[column];
  }

  // The positions of one key, ascending: nearly every key has one, kept
  // without a list of its own (a host's documents number a hundred thousand).
  class Positions {
   public:
    // The first position not before `from`, or none.
    std::optional<std::size_t> From(std::size_t from) const {
      if (more_.empty()) {
        return has_one_ && one_ >= from ? std::optional<std::size_t>(one_) : std::nullopt;
      }
      const auto p = std::lower_bound(more_.begin(), more_.end(), from);
      return p == more_.end() ? std::nullopt : std::optional<std::size_t>(*p);
    }
    void Add(std::size_t position) {
      if (!has_one_ && more_.empty()) {
        has_one_ = true;
        one_ = position;
        return;
      }
      if (has_one_) {
        more_.push_back(one_);
        has_one_ = false;
      }
      more_.insert(std::lower_bound(more_.begin(), more_.end(), position), position);
    }
    void Remove(std::size_t position) {
      if (has_one_) {
        has_one_ = has_one_ && one_ != position;
        return;
      }
      const auto p = std::lower_bound(more_.begin(), more_.end(), position);
      if (p != more_.end() && *p == position) {
        more_.erase(p);
      }
    }

   private:
    bool has_one_ = false;
    std::size_t one_ = 0;
    std::vector<std::size_t> more_;  // ascending, when more than one
  };

  // Positions by the equality key of one column, built on the first search
  // of that column and kept up to date by every save; so a search costs a
  // lookup, not a pass over the rows. Whole numbers (nearly every searched
  // key) are keyed by themselves, with no text made for them.
  class EqualityIndex {
   public:
    // For `rows` values of `column`'s type. Whole numbers' nodes (about a
    // key, its positions and a link each) are taken from room made at once,
    // not from the heap a key at a time; a key past the room takes more.
    EqualityIndex(const jet::ColumnDef& column, std::size_t rows)
        : nodes_(Whole(column) ? std::make_unique<std::pmr::monotonic_buffer_resource>(
                                     rows * (sizeof(std::pair<const std::int64_t, Positions>) +
                                             2 * sizeof(void*)) +
                                     64)
                               : nullptr),
          whole_(nodes_ ? nodes_.get() : std::pmr::get_default_resource()) {
      if (Whole(column)) {
        whole_.reserve(rows);
      } else {
        other_.reserve(rows);
      }
    }
    Positions* Find(const FieldValue& value) {
      if (const auto whole = WholeEqualityKey(value)) {
        const auto it = whole_.find(*whole);
        return it == whole_.end() ? nullptr : &it->second;
      }
      const auto it = other_.find(EqualityKey(value));
      return it == other_.end() ? nullptr : &it->second;
    }
    Positions& Of(const FieldValue& value) {
      if (const auto whole = WholeEqualityKey(value)) {
        return whole_[*whole];
      }
      return other_[EqualityKey(value)];
    }
    static bool SameKey(const FieldValue& a, const FieldValue& b) {
      const auto whole_a = WholeEqualityKey(a);
      const auto whole_b = WholeEqualityKey(b);
      if (whole_a || whole_b) {
        return whole_a == whole_b;
      }
      return EqualityKey(a) == EqualityKey(b);
    }

   private:
    static bool Whole(const jet::ColumnDef& column) {
      switch (column.type) {
        case jet::ColumnType::kText:
        case jet::ColumnType::kMemo:
        case jet::ColumnType::kBinary:
        case jet::ColumnType::kOle:
        case jet::ColumnType::kGuid:
          return false;
        default:
          return true;
      }
    }

    using WholeKeys = std::pmr::unordered_map<std::int64_t, Positions>;
    // Before whole_, which gives its nodes back to it (a removal takes a
    // position, never a key, so nothing is given back before the end).
    std::unique_ptr<std::pmr::monotonic_buffer_resource> nodes_;
    WholeKeys whole_;
    std::unordered_map<std::string, Positions> other_;
  };

  EqualityIndex& IndexOf(std::size_t column) {
    auto it = indexes_.find(column);
    if (it != indexes_.end()) {
      return it->second;
    }
    // One pass in storage order, reading just this column of each row. The
    // rowset's positions are those of an earlier pass in the same order, so
    // each row is first looked for at the position after the last one
    // found; only once a row is not there (rows added or gone since) are
    // the positions sorted by locator and searched.
    std::size_t next = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> position_of;
    bool sorted = false;
    const auto position_at = [&](jet::RowLocator locator) -> std::optional<std::size_t> {
      if (!sorted) {
        if (next < positions_.size() && positions_[next] &&
            positions_[next]->Packed() == locator.Packed()) {
          return next++;
        }
        sorted = true;
        position_of.reserve(positions_.size());
        for (std::size_t p = 0; p < positions_.size(); ++p) {
          if (positions_[p]) {
            position_of.emplace_back(positions_[p]->Packed(), p);
          }
        }
        std::sort(position_of.begin(), position_of.end());
      }
      const std::uint32_t packed = locator.Packed();
      const auto found = std::lower_bound(position_of.begin(), position_of.end(), packed,
                                          [](const std::pair<std::uint32_t, std::size_t>& a,
                                             std::uint32_t b) { return a.first < b; });
      if (found != position_of.end() && found->first == packed) {
        return found->second;
      }
      return std::nullopt;
    };
    EqualityIndex index(table_->def().columns[column], positions_.size());
    auto scan = Check(table_->Scan());
    RaiseIfFailed(scan->RemainingColumn(column, [&]() -> Status {
      if (const auto position = position_at(scan->locator())) {
        auto value = scan->value();
        if (!value) {
          return std::move(value).failure();
        }
        index.Of(*value).Add(*position);
      }
      return Status::Ok();
    }));
    return indexes_.emplace(column, std::move(index)).first->second;
  }

  std::size_t FindEqual(std::size_t column, const FieldValue& value, std::size_t from) {
    const Positions* found = IndexOf(column).Find(value);
    if (found == nullptr) {
      return positions_.size();
    }
    return found->From(from).value_or(positions_.size());
  }

  void IndexRemove(std::size_t column, const FieldValue& value, std::size_t position) {
    // Nothing is made for a key that is not there.
    if (Positions* found = indexes_.at(column).Find(value)) {
      found->Remove(position);
    }
  }

  void IndexAdd(std::size_t column, const FieldValue& value, std::size_t position) {
    indexes_.at(column).Of(value).Add(position);
  }

  // Saves the pending row. A row the database refuses is dropped (see the
  // header); its failure is returned for the caller to raise after its move.
  std::optional<Failure> SavePending() {
    if (pending_ == Pending::kNone) {
      return std::nullopt;
    }
    const Pending kind = pending_;
    pending_ = Pending::kNone;
    RowChanges changes = std::move(changes_);
    changes_.clear();
    const std::size_t position = current_;
    if (kind == Pending::kNew) {
      // The defaults shown are the ones saved (Now() is not read twice).
      for (std::size_t i = 0; i < changes.size() && i < cache_.size(); ++i) {
        if (!changes[i] && !cache_[i].is_null()) {
          changes[i] = std::move(cache_[i]);
        }
      }
      auto saved = table_->Insert(changes);
      Reuse(std::move(changes));
      if (!saved) {
        positions_.erase(positions_.begin() + static_cast<std::ptrdiff_t>(position));
        current_ = positions_.size();
        ClearCache();
        return std::move(saved).failure();
      }
      positions_[position] = *saved;
      ClearCache();
      // Only the searched columns are read back: the row's long texts are
      // not decoded for them.
      for (auto& [column, index] : indexes_) {
        IndexAdd(column, Check(table_->ReadValue(*saved, column)), position);
      }
      return std::nullopt;
    }
    // The stored values of the searched columns before the change (just
    // those columns: the row's long texts are not decoded for them).
    std::vector<std::pair<std::size_t, FieldValue>> before;
    for (const auto& [column, index] : indexes_) {
      if (changes[column]) {
        before.emplace_back(column, cache_valid_
                                        ? cache_[column]
                                        : Check(table_->ReadValue(*positions_[position], column)));
      }
    }
    if (Status saved = table_->Update(*positions_[position], changes); !saved) {
      Reuse(std::move(changes));
      ClearCache();
      return std::move(saved).failure();
    }
    ClearCache();
    for (const auto& [column, old_value] : before) {
      if (!EqualityIndex::SameKey(*changes[column], old_value)) {
        IndexRemove(column, old_value, position);
        IndexAdd(column, *changes[column], position);
      }
    }
    Reuse(std::move(changes));
    return std::nullopt;
  }

  // The saved row's vector kept for the next row's changes, which fill it
  // again without allocating one.
  void Reuse(RowChanges&& saved) {
    saved.clear();
    changes_ = std::move(saved);
  }

  std::shared_ptr<StoredDatabase> store_;
  sql::Select select_;
  std::shared_ptr<StoredTable> table_;
  std::vector<std::string> names_;
  std::vector<std::size_t> columns_;  // rowset field -> table column ordinal
  std::vector<Position> positions_;
  std::size_t current_ = 0;
  Pending pending_ = Pending::kNone;
  RowChanges changes_;
  std::vector<FieldValue> cache_;  // the current row's stored values
  bool cache_valid_ = false;
  std::unordered_map<std::size_t, EqualityIndex> indexes_;
};

}  // namespace

std::unique_ptr<RowsetImpl> OpenResultRowset(std::shared_ptr<StoredDatabase> store,
                                             sql::Select select) {
  return std::make_unique<ResultRowset>(std::move(store), std::move(select));
}

std::unique_ptr<RowsetImpl> OpenUpdatableRowset(std::shared_ptr<StoredDatabase> store,
                                                sql::Select select) {
  return std::make_unique<UpdatableRowset>(std::move(store), std::move(select));
}

}  // namespace tarnlow::data
