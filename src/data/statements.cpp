#include <unordered_map>

#include "data/errors.h"
#include "data/evaluate.h"
#include "data/rowset_impl.h"
#include "data/sql_ddl.h"

namespace tarnlow::data {
namespace {

template <typename T>
T Check(Result<T> result) {
  return ValueOrRaise(std::move(result));
}

// A statement's saves as one batch: all of them land, or none. The batch is
// abandoned when the statement leaves early (a failure is raised).
class StatementBatch {
 public:
  explicit StatementBatch(StoredTable& table) : table_(table) {
    RaiseIfFailed(table_.BeginBatch());
  }
  ~StatementBatch() {
    if (!committed_) {
      table_.AbandonBatch();
    }
  }
  StatementBatch(const StatementBatch&) = delete;
  StatementBatch& operator=(const StatementBatch&) = delete;

  void Commit() {
    committed_ = true;
    RaiseIfFailed(table_.CommitBatch());
  }

 private:
  StoredTable& table_;
  bool committed_ = false;
};

// A scope with no row: an INSERT's values may not name columns.
class NoRowScope final : public NameScope {
 public:
  Result<FieldValue> Column(const sql::ColumnRef& ref) override {
    return Failure{kErrorNotAllowed, "В списке VALUES не может стоять поле «" + ref.column + "»"};
  }
};

const jet::ColumnDef& ColumnOrRaise(const jet::TableDef& def, std::string_view name) {
  const jet::ColumnDef* column = def.FindColumn(name);
  if (column == nullptr) {
    Raise(ColumnNotFound(def.name, name));
  }
  return *column;
}

FieldValue ConvertOrRaise(const FieldValue& value, const jet::ColumnDef& column,
                          const jet::TableDef& def) {
  if (column.auto_number() || column.auto_guid()) {
    Raise(kErrorFieldReadOnly, "Поле «" + column.name + "» таблицы «" + def.name +
                                   "» заполняется автоматически и не может быть изменено");
  }
  return Check(ConvertForColumn(value, column, def.name));
}

// INSERT ... SELECT: the rows selected first, then saved as one batch, so a
// table that is read and filled at once sees only its rows as they were.
std::int64_t ExecuteInsertSelect(std::shared_ptr<StoredDatabase> store, const sql::Insert& insert) {
  auto table = Check(store->Table(insert.table));
  const jet::TableDef& def = table->def();
  std::vector<const jet::ColumnDef*> targets;
  if (insert.columns.empty()) {
    for (const jet::ColumnDef& c : def.columns) {
      targets.push_back(&c);
    }
  } else {
    for (const std::string& name : insert.columns) {
      targets.push_back(&ColumnOrRaise(def, name));
    }
  }
  auto rows = RunSelect(store, std::shared_ptr<const sql::Select>(store, insert.select.get()));
  if (rows->columns().size() != targets.size()) {
    Raise(kErrorArgument, "Число полей в INSERT (" + std::to_string(targets.size()) +
                              ") не совпадает с числом столбцов выборки (" +
                              std::to_string(rows->columns().size()) + ")");
  }
  std::vector<RowChanges> saves;
  while (rows->Next()) {
    RowChanges values(def.columns.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      values[targets[i]->ordinal] = ConvertOrRaise(rows->row()[i], *targets[i], def);
    }
    saves.push_back(std::move(values));
  }
  if (saves.empty()) {
    return 0;
  }
  StatementBatch batch(*table);
  for (RowChanges& values : saves) {
    Check(table->Insert(values));
  }
  batch.Commit();
  return static_cast<std::int64_t>(saves.size());
}

std::int64_t ExecuteInsert(StoredDatabase& store, const sql::Insert& insert) {
  auto table = Check(store.Table(insert.table));
  const jet::TableDef& def = table->def();
  RowChanges values(def.columns.size());
  if (!insert.columns.empty()) {
    for (std::size_t i = 0; i < insert.columns.size(); ++i) {
      NoRowScope scope;
      const jet::ColumnDef& column = ColumnOrRaise(def, insert.columns[i]);
      values[column.ordinal] =
          ConvertOrRaise(Check(Evaluate(*insert.values[i], scope)), column, def);
    }
  } else {
    if (insert.values.size() != def.columns.size()) {
      Raise(kErrorArgument,
            "Число значений в INSERT не совпадает с числом полей таблицы «" + def.name + "»");
    }
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
      NoRowScope scope;
      values[i] = ConvertOrRaise(Check(Evaluate(*insert.values[i], scope)), def.columns[i], def);
    }
  }
  Check(table->Insert(values));
  return 1;
}

std::int64_t ExecuteDelete(StoredDatabase& store, const sql::Delete& del) {
  auto table = Check(store.Table(del.table));
  const jet::TableDef& def = table->def();
  const std::vector<jet::RowLocator> doomed = MatchingRows(store, def.name, del.where.get());
  if (doomed.empty()) {
    return 0;
  }
  StatementBatch batch(*table);
  for (const jet::RowLocator& locator : doomed) {
    RaiseIfFailed(table->Delete(locator));
  }
  batch.Commit();
  return static_cast<std::int64_t>(doomed.size());
}

// The values of a joined row, read once.
class StoredRow final : public RowView {
 public:
  explicit StoredRow(std::vector<FieldValue> values) : values_(std::move(values)) {}
  Result<FieldValue> Get(std::size_t ordinal) override { return values_.at(ordinal); }

 private:
  std::vector<FieldValue> values_;
};

// Columns of two tables: a qualified name picks its table, a plain one must be
// in exactly one of them.
class JoinScope final : public NameScope {
 public:
  JoinScope(const jet::TableDef& left, RowView& left_row, const jet::TableDef& right,
            RowView& right_row)
      : left_(left), left_row_(left_row), right_(right), right_row_(right_row) {}

  Result<FieldValue> Column(const sql::ColumnRef& ref) override {
    if (!ref.table.empty()) {
      if (SameName(ref.table, left_.name)) {
        return RowScope(left_, left_row_).Column({"", ref.column});
      }
      if (SameName(ref.table, right_.name)) {
        return RowScope(right_, right_row_).Column({"", ref.column});
      }
      return Failure{kErrorFieldNotFound, "Таблица «" + ref.table + "» не участвует в запросе"};
    }
    const bool in_left = left_.FindColumn(ref.column) != nullptr;
    const bool in_right = right_.FindColumn(ref.column) != nullptr;
    if (in_left && in_right) {
      return Failure{kErrorArgument,
                     "Поле «" + ref.column + "» есть в обеих таблицах; укажите таблицу"};
    }
    if (in_left) {
      return RowScope(left_, left_row_).Column(ref);
    }
    if (in_right) {
      return RowScope(right_, right_row_).Column(ref);
    }
    return Failure{kErrorFieldNotFound, "Поле «" + ref.column + "» не найдено"};
  }

 private:
  const jet::TableDef& left_;
  RowView& left_row_;
  const jet::TableDef& right_;
  RowView& right_row_;
};

// An equality of a column of each table in the ON condition lets the join
// look its rows up instead of pairing every row with every other.
struct EquiJoin {
  const sql::ColumnRef* left = nullptr;   // a column of the updated table
  const sql::ColumnRef* right = nullptr;  // a column of the joined table
};

std::optional<EquiJoin> FindEquiJoin(const sql::Expr& on, const jet::TableDef& left,
                                     const jet::TableDef& right) {
  const auto* binary = std::get_if<sql::Binary>(&on.node);
  if (binary == nullptr || binary->op != sql::BinaryOp::kEqual) {
    return std::nullopt;
  }
  const auto* a = std::get_if<sql::ColumnRef>(&binary->left->node);
  const auto* b = std::get_if<sql::ColumnRef>(&binary->right->node);
  if (a == nullptr || b == nullptr || a->table.empty() || b->table.empty()) {
    return std::nullopt;
  }
  if (SameName(a->table, left.name) && SameName(b->table, right.name)) {
    return EquiJoin{a, b};
  }
  if (SameName(b->table, left.name) && SameName(a->table, right.name)) {
    return EquiJoin{b, a};
  }
  return std::nullopt;
}

std::int64_t ExecuteUpdate(StoredDatabase& store, const sql::Update& update) {
  auto table = Check(store.Table(update.table));
  const jet::TableDef& def = table->def();
  std::shared_ptr<StoredTable> joined;
  if (update.join) {
    joined = Check(store.Table(update.join->table));
  }
  // The columns the statement sets, all of the updated table.
  std::vector<const jet::ColumnDef*> targets;
  for (const sql::Assignment& a : update.assignments) {
    if (!a.target.table.empty() && !SameName(a.target.table, def.name)) {
      Raise(kErrorNotAllowed, "Изменять можно только поля таблицы «" + def.name + "»");
    }
    targets.push_back(&ColumnOrRaise(def, a.target.column));
  }

  // The joined table is read once, before anything changes, so that the
  // statement sees every row as it was.
  std::vector<std::vector<FieldValue>> joined_rows;
  std::unordered_map<std::string, std::size_t> joined_by_key;  // first row of each key
  std::optional<EquiJoin> equi;
  if (joined) {
    const jet::TableDef& jdef = joined->def();
    equi = FindEquiJoin(*update.join->on, def, jdef);
    std::size_t key_column = 0;
    if (equi) {
      key_column = ColumnOrRaise(jdef, equi->right->column).ordinal;
      ColumnOrRaise(def, equi->left->column);
    }
    auto scan = Check(joined->Scan());
    while (Check(scan->Next())) {
      std::vector<FieldValue> values;
      for (std::size_t i = 0; i < jdef.columns.size(); ++i) {
        values.push_back(Check(scan->row().Get(i)));
      }
      if (equi && !values[key_column].is_null()) {
        joined_by_key.emplace(EqualityKey(values[key_column]), joined_rows.size());
      }
      joined_rows.push_back(std::move(values));
    }
  }

  // First the new values of every row, then the saves: a row changed early
  // never changes what a later row joins with.
  std::vector<std::pair<jet::RowLocator, RowChanges>> changes;
  if (!joined) {
    // Without a join the rows are found as a query finds them, through an
    // index where WHERE bounds an indexed column.
    for (const jet::RowLocator& locator : MatchingRows(store, def.name, update.where.get())) {
      StoredRow row(Check(table->Read(locator)));
      RowScope scope(def, row);
      RowChanges row_changes(def.columns.size());
      for (std::size_t i = 0; i < targets.size(); ++i) {
        row_changes[targets[i]->ordinal] =
            ConvertOrRaise(Check(Evaluate(*update.assignments[i].value, scope)), *targets[i], def);
      }
      changes.emplace_back(locator, std::move(row_changes));
    }
  }
  std::unique_ptr<RowScan> scan = joined ? Check(table->Scan()) : nullptr;
  while (joined && Check(scan->Next())) {
    RowView& row = scan->row();
    std::optional<std::size_t> match;
    if (joined) {
      // Each row of the updated table is updated once, with the first joined
      // row (in storage order) that meets the condition.
      if (equi) {
        const FieldValue key = Check(RowScope(def, row).Column({"", equi->left->column}));
        if (!key.is_null()) {
          const auto it = joined_by_key.find(EqualityKey(key));
          if (it != joined_by_key.end()) {
            match = it->second;
          }
        }
      } else {
        for (std::size_t j = 0; j < joined_rows.size() && !match; ++j) {
          StoredRow other(joined_rows[j]);
          JoinScope scope(def, row, joined->def(), other);
          if (Check(EvaluateCondition(*update.join->on, scope)).value_or(false)) {
            match = j;
          }
        }
      }
      if (!match) {
        continue;
      }
    }
    std::optional<StoredRow> other;
    if (match) {
      other.emplace(joined_rows[*match]);
    }
    std::unique_ptr<NameScope> scope;
    if (other) {
      scope = std::make_unique<JoinScope>(def, row, joined->def(), *other);
    } else {
      scope = std::make_unique<RowScope>(def, row);
    }
    if (update.where != nullptr &&
        !Check(EvaluateCondition(*update.where, *scope)).value_or(false)) {
      continue;
    }
    RowChanges row_changes(def.columns.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      row_changes[targets[i]->ordinal] =
          ConvertOrRaise(Check(Evaluate(*update.assignments[i].value, *scope)), *targets[i], def);
    }
    changes.emplace_back(scan->locator(), std::move(row_changes));
  }
  if (changes.empty()) {
    return 0;
  }
  StatementBatch batch(*table);
  for (const auto& [locator, row_changes] : changes) {
    RaiseIfFailed(table->Update(locator, row_changes));
  }
  batch.Commit();
  return static_cast<std::int64_t>(changes.size());
}

}  // namespace

std::int64_t ExecuteStatement(std::shared_ptr<StoredDatabase> store,
                              const sql::Statement& statement) {
  if (const auto* insert = std::get_if<sql::Insert>(&statement)) {
    return insert->select ? ExecuteInsertSelect(store, *insert) : ExecuteInsert(*store, *insert);
  }
  if (const auto* update = std::get_if<sql::Update>(&statement)) {
    return ExecuteUpdate(*store, *update);
  }
  if (const auto* del = std::get_if<sql::Delete>(&statement)) {
    return ExecuteDelete(*store, *del);
  }
  if (const auto* definition = std::get_if<sql::Definition>(&statement)) {
    return Check(sql::RunDefinition(definition->text, *store));
  }
  Raise(kErrorNotAllowed, "Запрос на выборку нельзя выполнить как инструкцию");
}

}  // namespace tarnlow::data
