// The SELECT executor: names resolved and checked before a row is read, each
// table read through an index where the WHERE condition bounds an indexed
// column, joins by lookup on an equality of their ON condition, then
// grouping, DISTINCT, ORDER BY and TOP. A query over one table with none of
// those is read as it is asked for; any other is computed whole on its first
// row.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "data/errors.h"
#include "data/evaluate.h"
#include "data/rowset_impl.h"

namespace tarnlow::data {
namespace {

using jet::ColumnType;
using Values = std::vector<FieldValue>;

// Unwraps a Result by way of ValueOrRaise, so the code below can use a value inline and leave
// failure to the raised error.
template <typename T>
T Check(Result<T> result) {
  return ValueOrRaise(std::move(result));
}

constexpr std::uint32_t kLongValueSize = 1073741823;  // what Access allows a memo or OLE value
// Counted in characters. ColumnDef lengths count two units per character, which is why Coerce
// doubles this to 510 and BaseColumn halves a text column's length.
constexpr std::uint32_t kTextSize = 255;

// The declared size of a type when no table column gives one. Types without a case here get 0.
std::uint32_t SizeOf(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean:
    case ColumnType::kByte:
      return 1;
    case ColumnType::kInteger:
      return 2;
    case ColumnType::kLong:
    case ColumnType::kSingle:
      return 4;
    case ColumnType::kCurrency:
    case ColumnType::kDouble:
    case ColumnType::kDateTime:
      return 8;
    case ColumnType::kGuid:
      return 16;
    case ColumnType::kNumeric:
      return 17;
    case ColumnType::kText:
      return kTextSize;
    case ColumnType::kBinary:
      return kTextSize;
    case ColumnType::kMemo:
    case ColumnType::kOle:
      return kLongValueSize;
    default:
      return 0;
  }
}

// The description of a computed value. Its name, table and base column stay as QueryColumn leaves
// them, because no stored column stands behind it.
QueryColumn ExpressionColumn(ColumnType type) {
  QueryColumn c;
  c.type = type;
  c.size = SizeOf(type);
  return c;
}

// Boolean counts as whole, so an arithmetic expression over a Boolean and a Long is typed Long.
bool IsWhole(ColumnType t) {
  return t == ColumnType::kBoolean || t == ColumnType::kByte || t == ColumnType::kInteger ||
         t == ColumnType::kLong;
}
bool IsTextual(ColumnType t) {
  return t == ColumnType::kText || t == ColumnType::kMemo;
}

// Maps a value's kind to the column type that describes it. Null has no type of its own and comes
// out as Text, so callers that care about null must test for it first.
ColumnType TypeOfValue(const FieldValue& v) {
  switch (v.kind()) {
    case jet::ValueKind::kBoolean:
      return ColumnType::kBoolean;
    case jet::ValueKind::kByte:
      return ColumnType::kByte;
    case jet::ValueKind::kInteger:
      return ColumnType::kInteger;
    case jet::ValueKind::kLong:
      return ColumnType::kLong;
    case jet::ValueKind::kCurrency:
      return ColumnType::kCurrency;
    case jet::ValueKind::kSingle:
      return ColumnType::kSingle;
    case jet::ValueKind::kDouble:
      return ColumnType::kDouble;
    case jet::ValueKind::kDateTime:
      return ColumnType::kDateTime;
    case jet::ValueKind::kBinary:
      return ColumnType::kBinary;
    case jet::ValueKind::kGuid:
      return ColumnType::kGuid;
    case jet::ValueKind::kDecimal:
      return ColumnType::kNumeric;
    default:
      return ColumnType::kText;  // text, and null
  }
}

// The value as the column's declared type says it is, where it converts.
FieldValue Coerce(FieldValue value, const QueryColumn& column) {
  // A text value has the same kind whether the column is Text or Memo, while TypeOfValue answers
  // Text for both. Without the second test a Memo column's values would go through a conversion
  // they do not need.
  if (value.is_null() || TypeOfValue(value) == column.type ||
      (IsTextual(column.type) && value.kind() == jet::ValueKind::kText)) {
    return value;
  }
  // A throwaway column definition, just enough to reuse the conversion that stored columns go
  // through.
  jet::ColumnDef def;
  def.type = column.type;
  // The definition's length has 16 bits, so a Memo or OLE size of 1073741823 is capped at 65535.
  // Text gets 2 * 255 = 510.
  def.length = static_cast<std::uint16_t>(column.type == ColumnType::kText
                                              ? 2 * kTextSize
                                              : std::min<std::uint32_t>(column.size, 0xFFFF));
  auto converted = ConvertForColumn(value, def, "");
  // A value that does not convert is handed out unchanged and does not fail the row.
  return converted ? std::move(converted).value() : value;
}

// Splits a condition into the parts joined by AND.
void Conjuncts(const sql::Expr* expr, std::vector<const sql::Expr*>& out) {
  // A missing condition simply adds no parts, so callers may pass a null WHERE or ON.
  if (expr == nullptr) {
    return;
  }
  // Only ANDs reachable from the top are split. For a AND (b OR c) the parts are a and (b OR c);
  // an OR stays whole because neither of its sides must hold alone.
  if (const auto* b = std::get_if<sql::Binary>(&expr->node); b && b->op == sql::BinaryOp::kAnd) {
    Conjuncts(b->left.get(), out);
    Conjuncts(b->right.get(), out);
    return;
  }
  out.push_back(expr);
}

// Where a column's values lie in a leaf's row.
struct Slot {
  std::size_t leaf = 0;
  // An index into Leaf::read, not the column's ordinal. Only inside Resolve does it hold an
  // ordinal for a moment, until Read turns it into a position.
  std::size_t position = 0;
};

// How a table is read: all of it, or the entries of one index between bounds.
struct AccessPath {
  std::string index;  // empty: the whole table in storage order
  // The ordinal of the index's first column. It means something only while `index` is set.
  std::size_t column = 0;
  FieldValue low;      // null: from the first entry
  FieldValue high;     // null: to the last
  bool empty = false;  // the bounds admit no value of the column
};

// One table of the FROM clause.
struct Leaf {
  std::string exposed;  // its alias, else its name
  std::shared_ptr<StoredTable> table;
  // Grows while names are resolved, in the order columns are first named. A LeafReader builds its
  // rows from it, so it must be complete before a reader starts.
  std::vector<std::size_t> read;          // the ordinals read, in row order
  std::vector<std::ptrdiff_t> place;      // ordinal -> position in `read`, or -1
  bool null_supplying = false;            // on the optional side of an outer join
  std::vector<const sql::Expr*> filters;  // WHERE parts that name only this table
  AccessPath path;
  // Rows the scan delivered, counted before the filters. Explain reports it.
  std::int64_t rows_read = 0;
};

// Declared ahead because RowsScope keeps a reference to the plan, while Plan itself is defined
// further down.
class Plan;

// The current row of every table (null: a row an outer join made up), and in
// a grouped query the aggregates of the current group.
class RowsScope final : public NameScope {
 public:
  RowsScope(const Plan& plan, const std::vector<const Values*>& rows,
            const Values* aggregates = nullptr)
      : plan_(plan), rows_(rows), aggregates_(aggregates) {}
  Result<FieldValue> Column(const sql::ColumnRef& ref) override;
  Result<FieldValue> AggregateValue(const sql::Aggregate& aggregate) override;

 private:
  // The scope holds references and copies nothing. The plan, the vector of row pointers and the
  // rows behind them must outlive it, and changing a pointer in the vector changes what the scope
  // answers.
  const Plan& plan_;
  const std::vector<const Values*>& rows_;
  // Null while rows are being read or joined; set only when a finished group is evaluated.
  const Values* aggregates_;
};

// Everything decided about a query before its rows are read. The constructor does all the work: it
// collects the tables, binds each name to a slot, checks grouping, then picks an access path per
// table. Slots and aggregate numbers are keyed by the addresses of syntax tree nodes, so the
// select must stay alive and its nodes must stay where they are for as long as the plan is used.
class Plan {
 public:
  const sql::Select& select() const { return select_; }
  std::vector<Leaf>& leaves() { return leaves_; }
  const std::vector<Leaf>& leaves() const { return leaves_; }
  const std::vector<QueryColumn>& columns() const { return columns_; }
  const std::vector<const sql::Expr*>& outputs() const { return outputs_; }
  // ORDER BY key i: the output column it names, or -1 for an expression.
  const std::vector<std::ptrdiff_t>& order_outputs() const { return order_outputs_; }
  bool grouped() const { return grouped_; }
  const std::vector<const sql::Aggregate*>& aggregates() const { return aggregates_; }
  const std::vector<ColumnType>& aggregate_argument_types() const { return aggregate_types_; }

  // Read as asked for: one table, nothing that needs every row first.
  bool Streams() const {
    // TOP does not prevent streaming, since the executor can stop after n rows. A query without
    // FROM has no leaves and is therefore computed.
    return leaves_.size() == 1 && !grouped_ && !select_.distinct && select_.order_by.empty();
  }

  // The lookup is by node address, not by name: an equal reference that this plan did not resolve
  // is not found and at() throws.
  Slot SlotOf(const sql::ColumnRef& ref) const { return slots_.at(&ref); }
  std::size_t AggregateIndex(const sql::Aggregate& a) const { return aggregate_index_.at(&a); }

  // One entry per table, joined by semicolons. The row counts are those read so far, so they are
  // final only after the query has run to its end.
  std::string Explain() const {
    std::string out;
    for (const Leaf& leaf : leaves_) {
      if (!out.empty()) {
        out += "; ";
      }
      out += leaf.table->def().name + ": ";
      if (leaf.path.index.empty()) {
        out += "вся таблица";
      } else {
        out += "индекс «" + leaf.path.index + "» по полю «" +
               leaf.table->def().columns[leaf.path.column].name + "»";
      }
      out += ", прочитано строк: " + std::to_string(leaf.rows_read);
    }
    return out;
  }

 private:
  // Walks the FROM tree depth first, left before right, and numbers the tables in that order.
  // SelectRows::Combinations counts leaves in the same walk, so the two orders must stay equal.
  void AddLeaves(const sql::FromItem& from, bool null_supplying) {
    if (const auto* join = std::get_if<sql::JoinedTables>(&from.node)) {
      // Once a subtree is optional, all tables inside it are. In (a LEFT JOIN b) RIGHT JOIN c,
      // both a and b may be made up of nulls and c may not.
      AddLeaves(*join->left, null_supplying || join->kind == sql::JoinKind::kRight);
      AddLeaves(*join->right, null_supplying || join->kind == sql::JoinKind::kLeft);
      return;
    }
    const auto& ref = std::get<sql::TableRef>(from.node);
    Leaf leaf;
    leaf.exposed = ref.alias.empty() ? ref.name : ref.alias;
    // Exposed names must be unique: Resolve stops at a qualified name's table, and the join code
    // finds its sides by exposed name. The same table may appear twice under different aliases.
    for (const Leaf& other : leaves_) {
      if (SameName(other.exposed, leaf.exposed)) {
        Raise(kErrorNotAllowed,
              "Таблица «" + leaf.exposed + "» названа в запросе дважды; дайте ей другое имя (AS)");
      }
    }
    leaf.table = Check(store_->Table(ref.name));
    // -1 marks a column nobody has asked for yet; Read fills in its position.
    leaf.place.assign(leaf.table->def().columns.size(), -1);
    leaf.null_supplying = null_supplying;
    leaves_.push_back(std::move(leaf));
  }

  // Makes sure a column is read and returns its position in the leaf's row. Asking for ordinals 4,
  // 1 and 4 leaves `read` as {4, 1} and returns 0, 1 and 0.
  std::size_t Read(std::size_t leaf, std::size_t ordinal) {
    Leaf& l = leaves_[leaf];
    if (l.place[ordinal] < 0) {
      l.place[ordinal] = static_cast<std::ptrdiff_t>(l.read.size());
      l.read.push_back(ordinal);
    }
    return static_cast<std::size_t>(l.place[ordinal]);
  }

  // The table and column a name stands for; fails naming what is missing.
  Slot Resolve(const sql::ColumnRef& ref) {
    std::optional<Slot> found;
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      const Leaf& leaf = leaves_[i];
      if (!ref.table.empty() && !SameName(ref.table, leaf.exposed)) {
        continue;
      }
      const jet::ColumnDef* column = leaf.table->def().FindColumn(ref.column);
      if (column == nullptr) {
        // Exposed names are unique, so a qualified name that fails in its own table cannot succeed
        // in another and the error can name the column at once.
        if (!ref.table.empty()) {
          Raise(ColumnNotFound(leaf.table->def().name, ref.column));
        }
        continue;
      }
      // An unqualified name must belong to exactly one table, which is why the search goes on
      // after the first hit.
      if (found) {
        Raise(kErrorArgument,
              "Поле «" + ref.column + "» есть в нескольких таблицах запроса; укажите таблицу");
      }
      // Holds the ordinal for now. The column is added to the leaf's read list only after the
      // whole search has succeeded.
      found = Slot{i, column->ordinal};
    }
    if (!found) {
      // A qualified name whose table was in the query has either been found or raised above, so
      // here the table itself is unknown.
      if (!ref.table.empty()) {
        Raise(kErrorFieldNotFound, "Таблица «" + ref.table + "» не участвует в запросе");
      }
      if (leaves_.size() == 1) {
        Raise(ColumnNotFound(leaves_[0].table->def().name, ref.column));
      }
      Raise(kErrorFieldNotFound, "Поле «" + ref.column + "» не найдено ни в одной таблице запроса");
    }
    // Read swaps the ordinal for the position within the leaf's row, which is what all other users
    // of a Slot expect.
    return Slot{found->leaf, Read(found->leaf, found->position)};
  }

  // Binds each column reference in an expression to its slot and gives each aggregate the next
  // number. `where` serves only the message that refuses an aggregate, so callers that allow
  // aggregates pass an empty string.
  void ResolveIn(const sql::Expr& expr, bool aggregates_allowed, const char* where) {
    VisitExpression(expr, [&](const sql::Expr& e) {
      if (const auto* ref = std::get_if<sql::ColumnRef>(&e.node)) {
        slots_[ref] = Resolve(*ref);
      } else if (const auto* agg = std::get_if<sql::Aggregate>(&e.node)) {
        if (!aggregates_allowed) {
          Raise(kErrorNotAllowed, std::string("Итоговая функция не может стоять в ") + where);
        }
        // The number is the aggregate's index in `aggregates_`, in the accumulators of each group
        // and in the totals handed to RowsScope. These run in parallel.
        aggregate_index_[agg] = aggregates_.size();
        aggregates_.push_back(agg);
      }
      // True lets the visit go on into the children, so columns inside an aggregate's argument are
      // bound too.
      return true;
    });
  }

  void ResolveFrom(const sql::FromItem& from) {
    if (const auto* join = std::get_if<sql::JoinedTables>(&from.node)) {
      ResolveFrom(*join->left);
      ResolveFrom(*join->right);
      if (join->on) {
        ResolveIn(*join->on, false, "условии ON");
      }
    }
  }

  // Expands a star into one made-up column reference per table column, so later code meets the
  // same kind of expression whether the user wrote a name or an asterisk.
  void AddColumnsOf(std::size_t leaf_index) {
    const Leaf& leaf = leaves_[leaf_index];
    for (const jet::ColumnDef& c : leaf.table->def().columns) {
      auto ref = std::make_unique<sql::Expr>();
      ref->node = sql::ColumnRef{leaf.exposed, c.name};
      // The key is the reference's address inside the heap node. Moving the owning pointer into
      // `star_` below does not move the node, so this key and the pointer in `outputs_` remain
      // good.
      const auto& column_ref = std::get<sql::ColumnRef>(ref->node);
      slots_[&column_ref] = Slot{leaf_index, Read(leaf_index, c.ordinal)};
      outputs_.push_back(ref.get());
      // A name that several tables of the query have is told by its table, as Jet does.
      bool shared = false;
      // With id in both a and b, the star yields a.id and b.id, while a column found in only one
      // of the tables keeps its bare name.
      for (std::size_t other = 0; other < leaves_.size(); ++other) {
        shared = shared ||
                 (other != leaf_index && leaves_[other].table->def().FindColumn(c.name) != nullptr);
      }
      columns_.push_back(BaseColumn(leaf_index, c, shared ? leaf.exposed + "." + c.name : c.name));
      star_.push_back(std::move(ref));
    }
  }

  // Describes a stored column as a result column. `name` is what the result calls it; the base
  // table and column keep their stored names even under an alias.
  QueryColumn BaseColumn(std::size_t leaf, const jet::ColumnDef& c, const std::string& name) const {
    QueryColumn column;
    column.name = name;
    column.table = leaves_[leaf].table->def().name;
    column.base_column = c.name;
    column.type = c.type;
    // A text column's stored length takes two per character: 100 is reported as 50. Binary lengths
    // are reported as they are.
    column.size = c.type == ColumnType::kText     ? c.length / 2u
                  : c.type == ColumnType::kBinary ? c.length
                                                  : SizeOf(c.type);
    // Either the column's own flag or its Required property is enough to rule nulls out.
    column.nullable = c.nullable() && !c.properties.required;
    column.auto_number = c.auto_number();
    return column;
  }

  // Fills `outputs_` and `columns_` side by side, one entry per result column, and collects the
  // aggregates on the way. The select list comes before ORDER BY because a key may refer to a list
  // column by number or alias. CheckGrouping comes last because it needs the slots and the column
  // names.
  void ResolveNames() {
    const sql::Select& s = select_;
    if (s.from) {
      ResolveFrom(*s.from);
    }
    grouped_ = !s.group_by.empty();
    if (s.all_columns) {
      for (std::size_t i = 0; i < leaves_.size(); ++i) {
        AddColumnsOf(i);
      }
    }
    // Output index and item for each written expression; star columns are described at once and
    // need no second pass.
    std::vector<std::pair<std::size_t, const sql::SelectItem*>> typed_later;
    for (const sql::SelectItem& item : s.items) {
      // An item without an expression is a star limited to one table, such as t.*.
      if (item.expr == nullptr) {
        std::optional<std::size_t> leaf;
        for (std::size_t i = 0; i < leaves_.size(); ++i) {
          if (SameName(leaves_[i].exposed, item.star_table)) {
            leaf = i;
          }
        }
        if (!leaf) {
          Raise(kErrorFieldNotFound, "Таблица «" + item.star_table + "» не участвует в запросе");
        }
        AddColumnsOf(*leaf);
        continue;
      }
      // Names are bound before the output slot is taken, and an aggregate anywhere in the item
      // makes the whole query grouped, even without GROUP BY.
      ResolveIn(*item.expr, true, "");
      grouped_ = grouped_ || HasAggregate(*item.expr);
      typed_later.emplace_back(outputs_.size(), &item);
      outputs_.push_back(item.expr.get());
      // An empty description holds the place, so that `columns_` keeps the same indexes as
      // `outputs_`. The name and type follow below.
      columns_.emplace_back();
    }
    if (where_ != nullptr) {
      ResolveIn(*where_, false, "предложении WHERE");
    }
    for (const sql::ExprPtr& key : s.group_by) {
      ResolveIn(*key, false, "предложении GROUP BY");
    }
    // HAVING alone also makes the query grouped: all rows then form a single group.
    if (s.having) {
      ResolveIn(*s.having, true, "");
      grouped_ = true;
    }
    for (const sql::OrderKey& key : s.order_by) {
      order_outputs_.push_back(OrderOutput(key));
      // A key that names an output column was bound along with that column, so only free
      // expressions are resolved here.
      if (order_outputs_.back() < 0) {
        ResolveIn(*key.expr, true, "");
        grouped_ = grouped_ || HasAggregate(*key.expr);
      }
    }
    // Types, after every name is known.
    for (const auto& [index, item] : typed_later) {
      columns_[index] = TypeOf(*item->expr);
      columns_[index].name = item->name;
    }
    for (const sql::Aggregate* a : aggregates_) {
      // COUNT(*) has no argument. Long merely fills its place, because Accumulate returns before
      // it looks at the type.
      aggregate_types_.push_back(a->argument ? TypeOf(*a->argument).type : ColumnType::kLong);
    }
    if (grouped_) {
      CheckGrouping();
    }
  }

  // Falls back to 0 when nothing matches, so callers must pass a name already known to be in the
  // query. ResolveNames rejects unknown star tables before ORDER BY is looked at.
  std::size_t LeafNamed(std::string_view name) const {
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      if (SameName(leaves_[i].exposed, name)) {
        return i;
      }
    }
    return 0;
  }

  // Finds the output column an ORDER BY key refers to, or returns -1 when the key must be
  // evaluated for each row as an expression.
  std::ptrdiff_t OrderOutput(const sql::OrderKey& key) const {
    // A number picks a column of the list, counting from 1.
    if (const auto* literal = std::get_if<sql::Literal>(&key.expr->node)) {
      std::int64_t n = 0;
      // A Boolean literal is kept out, so ORDER BY True is not read as a column number.
      if (literal->value.AsInt64(n) && literal->value.kind() != jet::ValueKind::kBoolean) {
        if (n < 1 || static_cast<std::size_t>(n) > ColumnCount()) {
          Raise(kErrorArgument, "В ORDER BY нет столбца с номером " + std::to_string(n));
        }
        // ORDER BY 2 gives output index 1. A number below 1 or past the last column has already
        // been refused.
        return static_cast<std::ptrdiff_t>(n - 1);
      }
    }
    // An alias of the list that is no column of the tables.
    if (const auto* ref = std::get_if<sql::ColumnRef>(&key.expr->node); ref && ref->table.empty()) {
      for (std::size_t i = 0; i < select_.items.size(); ++i) {
        const sql::SelectItem& item = select_.items[i];
        // A real column wins over an alias of the same name: the key is then left to be resolved
        // as that column. Only names introduced with AS are considered.
        if (item.aliased && SameName(item.name, ref->column) && !NamesTableColumn(ref->column)) {
          return static_cast<std::ptrdiff_t>(OutputIndexOfItem(i));
        }
      }
    }
    return -1;
  }

  // The width of the result with stars expanded, worked out from the select itself. Each star
  // counts as many places as its table has columns.
  std::size_t ColumnCount() const {
    std::size_t n = 0;
    if (select_.all_columns) {
      for (const Leaf& l : leaves_) {
        n += l.table->def().columns.size();
      }
    }
    for (const sql::SelectItem& item : select_.items) {
      n += item.expr ? 1 : leaves_[LeafNamed(item.star_table)].table->def().columns.size();
    }
    return n;
  }

  // Turns a position among the written items into one among the outputs. In SELECT t.*, x with
  // three columns in t, x is item 1 but output 3.
  std::size_t OutputIndexOfItem(std::size_t item_index) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < item_index; ++i) {
      const sql::SelectItem& item = select_.items[i];
      n += item.expr ? 1 : leaves_[LeafNamed(item.star_table)].table->def().columns.size();
    }
    return n;
  }

  // Looks in the full definition of each table, not just at the columns the query reads.
  bool NamesTableColumn(std::string_view name) const {
    for (const Leaf& l : leaves_) {
      if (l.table->def().FindColumn(name) != nullptr) {
        return true;
      }
    }
    return false;
  }

  // In a grouped query a column outside an aggregate must be one it groups by.
  void CheckGrouping() const {
    // Columns are compared by slot, not by spelling, so x and a.x count as the same column when
    // both resolve to it.
    std::vector<std::pair<std::size_t, std::size_t>> grouped_slots;
    for (const sql::ExprPtr& key : select_.group_by) {
      // Columns are gathered from inside key expressions too, so with GROUP BY YEAR(d) the list
      // may contain YEAR(d).
      VisitExpression(*key, [&](const sql::Expr& e) {
        if (const auto* ref = std::get_if<sql::ColumnRef>(&e.node)) {
          const Slot s = slots_.at(ref);
          grouped_slots.emplace_back(s.leaf, s.position);
        }
        return true;
      });
    }
    auto check = [&](const sql::Expr& expr, const std::string& name) {
      VisitExpression(expr, [&](const sql::Expr& e) {
        if (std::holds_alternative<sql::Aggregate>(e.node)) {
          // Nothing below an aggregate is checked: its argument is read from each row of the group
          // and may use any column.
          return false;
        }
        if (const auto* ref = std::get_if<sql::ColumnRef>(&e.node)) {
          const Slot s = slots_.at(ref);
          if (std::find(grouped_slots.begin(), grouped_slots.end(),
                        std::pair{s.leaf, s.position}) == grouped_slots.end()) {
            Raise(kErrorNotAllowed, "Поле «" + (name.empty() ? ref->column : name) +
                                        "» не входит в итоговую функцию и не указано в GROUP BY");
          }
        }
        return true;
      });
    };
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      check(*outputs_[i], columns_[i].name);
    }
    if (select_.having) {
      check(*select_.having, "");
    }
    for (std::size_t i = 0; i < select_.order_by.size(); ++i) {
      // Keys that name an output are already covered by the check of that output.
      if (order_outputs_[i] < 0) {
        check(*select_.order_by[i].expr, "");
      }
    }
  }

 public:
  // Works out an expression's column description from the syntax tree alone, without evaluating
  // it. Coerce later bends computed values to this type, so it also decides what the caller
  // receives. Column references must already have slots.
  QueryColumn TypeOf(const sql::Expr& expr) const {
    return std::visit(
        [&](const auto& node) -> QueryColumn {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, sql::Literal>) {
            QueryColumn c = ExpressionColumn(TypeOfValue(node.value));
            // The size follows the text itself, with 1 as the least, so an empty literal still has
            // a width.
            if (node.value.kind() == jet::ValueKind::kText) {
              c.size =
                  std::max<std::uint32_t>(1, static_cast<std::uint32_t>(node.value.text().size()));
            }
            return c;
          } else if constexpr (std::is_same_v<T, sql::ColumnRef>) {
            const Slot s = slots_.at(&node);
            const Leaf& leaf = leaves_[s.leaf];
            // Goes back from the position in the leaf's row to the ordinal in the table. The name
            // is the one written in the query.
            QueryColumn c =
                BaseColumn(s.leaf, leaf.table->def().columns[leaf.read[s.position]], node.column);
            // An outer join can make up a row of nulls for this table, so even a required column
            // may come out null.
            if (leaf.null_supplying) {
              c.nullable = true;
            }
            return c;
          } else if constexpr (std::is_same_v<T, sql::Parameter>) {
            // The type of a parameter is not known from the tree, so it is described as Text.
            return ExpressionColumn(ColumnType::kText);
          } else if constexpr (std::is_same_v<T, sql::Unary>) {
            // NOT gives a truth value; the other unary operators keep the type of their operand.
            return node.op == sql::UnaryOp::kNot ? ExpressionColumn(ColumnType::kBoolean)
                                                 : ExpressionColumn(TypeOf(*node.operand).type);
          } else if constexpr (std::is_same_v<T, sql::Binary>) {
            return ExpressionColumn(BinaryType(node));
          } else if constexpr (std::is_same_v<T, sql::Aggregate>) {
            switch (node.function) {
              case sql::AggregateFunction::kCount:
                return ExpressionColumn(ColumnType::kLong);
              case sql::AggregateFunction::kAvg:
                return ExpressionColumn(ColumnType::kDouble);
              case sql::AggregateFunction::kSum:
                // Currency is summed exactly and stays Currency. Sums over other types are
                // reported as Double, Long among them. Total follows the same split.
                return ExpressionColumn(TypeOf(*node.argument).type == ColumnType::kCurrency
                                            ? ColumnType::kCurrency
                                            : ColumnType::kDouble);
              // MIN and MAX return one of the argument's own values, so type and size carry over.
              // The link to the base column is cut because the result is computed, and it is
              // nullable because a group may hold no value at all.
              default: {
                QueryColumn c = TypeOf(*node.argument);
                c.table.clear();
                c.base_column.clear();
                c.nullable = true;
                c.auto_number = false;
                return c;
              }
            }
          } else if constexpr (std::is_same_v<T, sql::Function>) {
            return ExpressionColumn(FunctionType(node));
          } else {
            return ExpressionColumn(ColumnType::kBoolean);  // IS NULL, LIKE, IN, BETWEEN
          }
        },
        expr.node);
  }

 private:
  // The result type of an operator. The cases under plus, minus and times run from narrow to wide,
  // and the later ones rely on the earlier ones having returned.
  ColumnType BinaryType(const sql::Binary& b) const {
    using sql::BinaryOp;
    switch (b.op) {
      case BinaryOp::kConcatenate: {
        const bool memo =
            TypeOf(*b.left).type == ColumnType::kMemo || TypeOf(*b.right).type == ColumnType::kMemo;
        return memo ? ColumnType::kMemo : ColumnType::kText;
      }
      case BinaryOp::kIntegerDivide:
      case BinaryOp::kModulo:
        return ColumnType::kLong;
      case BinaryOp::kDivide:
        return ColumnType::kDouble;
      case BinaryOp::kAdd:
      case BinaryOp::kSubtract:
      case BinaryOp::kMultiply: {
        const ColumnType l = TypeOf(*b.left).type;
        const ColumnType r = TypeOf(*b.right).type;
        // Plus over two texts joins them; with any other pairing it is arithmetic.
        if (b.op == BinaryOp::kAdd && IsTextual(l) && IsTextual(r)) {
          return ColumnType::kText;
        }
        if (IsWhole(l) && IsWhole(r)) {
          return ColumnType::kLong;
        }
        // Two whole numbers have already returned, so at least one side is Currency here. Currency
        // with a Single or Double falls through to Double.
        if ((l == ColumnType::kCurrency || IsWhole(l)) &&
            (r == ColumnType::kCurrency || IsWhole(r))) {
          return ColumnType::kCurrency;
        }
        // A date plus or minus a number is a date. One date minus another is a number of days and
        // falls through to Double, as does any product with a date.
        if (b.op != BinaryOp::kMultiply &&
            (l == ColumnType::kDateTime || r == ColumnType::kDateTime) &&
            !(b.op == BinaryOp::kSubtract && l == r)) {
          return ColumnType::kDateTime;
        }
        return ColumnType::kDouble;
      }
      // Comparisons and the logical operators.
      default:
        return ColumnType::kBoolean;
    }
  }

  // Compares names in upper case only, so the name in the tree must already be in that form.
  ColumnType FunctionType(const sql::Function& f) const {
    const std::string& n = f.name;
    if (n == "LEN" || n == "CLNG") {
      return ColumnType::kLong;
    }
    if (n == "YEAR" || n == "MONTH" || n == "DAY" || n == "HOUR" || n == "MINUTE" ||
        n == "SECOND") {
      return ColumnType::kInteger;
    }
    if (n == "NOW" || n == "DATE") {
      return ColumnType::kDateTime;
    }
    if (n == "VAL" || n == "CDBL") {
      return ColumnType::kDouble;
    }
    if (n == "NZ" || n == "ABS" || n == "INT") {
      return TypeOf(*f.arguments[0]).type;
    }
    // Typed by the second argument, unless that is a literal Null, which says nothing about a
    // type; then the third decides. IIF(c, Null, 5) is Long if the 5 is a Long literal.
    if (n == "IIF") {
      const auto* literal = std::get_if<sql::Literal>(&f.arguments[1]->node);
      return TypeOf(*f.arguments[literal && literal->value.is_null() ? 2 : 1]).type;
    }
    // What is left is treated as a text function whose first argument may be a Memo. A function
    // that can be called without arguments needs its own case above, since this reads
    // arguments[0].
    const ColumnType argument = TypeOf(*f.arguments[0]).type;
    return argument == ColumnType::kMemo ? ColumnType::kMemo : ColumnType::kText;
  }

  // ---- reading through indexes

  struct Bound {
    const sql::ColumnRef* column = nullptr;
    // A null bound means that side is open, so a null constant must not be put here.
    FieldValue low;
    FieldValue high;
    bool strict = false;    // < or >: the bound itself is not in the range
    bool equality = false;  // =
  };

  // A part of WHERE that bounds a column of one table by constants.
  std::optional<Bound> BoundOf(const sql::Expr& e) const {
    // A literal Null is refused: in a Bound it would read as an open side and widen the range,
    // while a comparison with Null keeps no row.
    auto literal = [](const sql::ExprPtr& x) -> const FieldValue* {
      const auto* l = std::get_if<sql::Literal>(&x->node);
      return l && !l->value.is_null() ? &l->value : nullptr;
    };
    if (const auto* b = std::get_if<sql::Binary>(&e.node)) {
      const auto* ref = std::get_if<sql::ColumnRef>(&b->left->node);
      const FieldValue* value = literal(b->right);
      sql::BinaryOp op = b->op;
      // Not a column on the left with a constant on the right, so the mirrored form is tried and
      // its comparison turned round. If that does not fit either, there is no bound.
      if (ref == nullptr || value == nullptr) {
        ref = std::get_if<sql::ColumnRef>(&b->right->node);
        value = literal(b->left);
        // 5 < x is x > 5.
        switch (op) {
          case sql::BinaryOp::kLess:
            op = sql::BinaryOp::kGreater;
            break;
          case sql::BinaryOp::kLessEqual:
            op = sql::BinaryOp::kGreaterEqual;
            break;
          case sql::BinaryOp::kGreater:
            op = sql::BinaryOp::kLess;
            break;
          case sql::BinaryOp::kGreaterEqual:
            op = sql::BinaryOp::kLessEqual;
            break;
          default:
            break;
        }
      }
      if (ref == nullptr || value == nullptr) {
        return std::nullopt;
      }
      switch (op) {
        case sql::BinaryOp::kEqual:
          // Equality is a closed range with the same constant at both ends.
          return Bound{ref, *value, *value, false, true};
        case sql::BinaryOp::kLess:
        case sql::BinaryOp::kLessEqual:
          // Strictness is passed along and not applied here, since its effect depends on the
          // column's type, which KeyValue knows.
          return Bound{ref, FieldValue::Null(), *value, op == sql::BinaryOp::kLess};
        case sql::BinaryOp::kGreater:
        case sql::BinaryOp::kGreaterEqual:
          return Bound{ref, *value, FieldValue::Null(), op == sql::BinaryOp::kGreater};
        default:
          return std::nullopt;
      }
    }
    // NOT BETWEEN describes two ranges, which a single Bound cannot hold.
    if (const auto* b = std::get_if<sql::Between>(&e.node); b && !b->negated) {
      const auto* ref = std::get_if<sql::ColumnRef>(&b->operand->node);
      const FieldValue* low = literal(b->low);
      const FieldValue* high = literal(b->high);
      if (ref != nullptr && low != nullptr && high != nullptr) {
        return Bound{ref, *low, *high};
      }
    }
    return std::nullopt;
  }

  // The bound as a value of the column's own type that keeps every row the
  // condition keeps (a whole-number column: rounded inward); nullopt when
  // the column's values cannot reach it.
  static std::optional<FieldValue> KeyValue(const FieldValue& v, ColumnType type, bool low,
                                            bool strict) {
    if (type == ColumnType::kText) {
      // Equalities only (the caller sees to it): keys ignore letter case as
      // the comparison does, but text keys sort in the collation's order,
      // not the comparison's.
      if (v.kind() == jet::ValueKind::kText) {
        return v;
      }
      return std::nullopt;
    }
    const auto n = ToNumber(v);
    // A text constant against a numeric column gives no key, nor does an infinity or NaN. Such a
    // bound does not narrow the scan, and the condition is still checked on the rows.
    if (!n || v.kind() == jet::ValueKind::kText || !std::isfinite(*n)) {
      return std::nullopt;
    }
    // The nearest whole number inside the range; a strict bound that is
    // whole leaves itself out.
    auto whole = [&](double min, double max) -> std::optional<double> {
      // A low bound rounds up and a high one down. On a Long column x > 4.5 starts at 5, x > 5 at
      // 6 and x < 5 ends at 4. For x = 4.5 the low key is 5 and the high key 4, a range
      // ChooseAccessPath recognises as empty.
      double r = low ? std::ceil(*n) : std::floor(*n);
      if (strict && r == *n) {
        r += low ? 1 : -1;
      }
      // Keeps the cast below within the type. For x > 300 on a Byte column the key 301 becomes
      // 255; entries holding 255 are then read and the condition drops them.
      return std::clamp(r, min, max);
    };
    switch (type) {
      case ColumnType::kByte:
        return FieldValue::Byte(static_cast<std::uint8_t>(*whole(0, 255)));
      case ColumnType::kInteger:
        return FieldValue::Integer(static_cast<std::int16_t>(*whole(-32768, 32767)));
      case ColumnType::kLong:
        return FieldValue::Long(static_cast<std::int32_t>(*whole(-2147483648.0, 2147483647.0)));
      case ColumnType::kDouble:
        // Strictness is not applied to the types from here on. For x > 1.5 the entries equal to
        // 1.5 are read as well and the filter throws them out.
        return FieldValue::Double(*n);
      case ColumnType::kSingle:
        return FieldValue::Single(static_cast<float>(*n));
      case ColumnType::kDateTime:
        return FieldValue::Date(jet::DateTime{*n});
      case ColumnType::kCurrency: {
        const double units = *n * 10000.0;
        // A signed 64-bit integer ends near 9.22e18, so larger amounts are turned away before the
        // cast. Without a key this bound does not narrow the scan.
        if (std::fabs(units) > 9e18) {
          return std::nullopt;
        }
        return FieldValue::Money(
            jet::Currency{static_cast<std::int64_t>(low ? std::ceil(units) : std::floor(units))});
      }
      default:
        // Columns of the remaining types, Boolean and GUID among them, are not read through
        // bounds.
        return std::nullopt;
    }
  }

  // Gives each table the WHERE parts it can check alone, then looks for an index that serves them.
  // These filters only reduce what is read: the executor still applies the whole WHERE, which
  // covers parts naming several tables or none.
  void ChooseAccessPaths() {
    std::vector<const sql::Expr*> parts;
    Conjuncts(where_, parts);
    for (const sql::Expr* part : parts) {
      // The parts that name one table only filter it as it is read; on the
      // optional side of an outer join only bounds do (they refuse nulls).
      std::optional<std::size_t> only;
      bool several = false;
      VisitExpression(*part, [&](const sql::Expr& e) {
        if (const auto* ref = std::get_if<sql::ColumnRef>(&e.node)) {
          const std::size_t leaf = slots_.at(ref).leaf;
          // `only` is the table last seen and `several` stays set once two different ones have
          // been met. A part without columns, such as 1 = 0, leaves `only` empty and goes to no
          // table.
          several = several || (only && *only != leaf);
          only = leaf;
        }
        return true;
      });
      // Take a LEFT JOIN b WHERE b.x IS NULL. Filtering b early would drop a row with x = 7, its
      // partner in a would get a made-up null row, and that row would pass WHERE. With b.x = 5 the
      // made-up row fails WHERE anyway, so filtering early changes nothing.
      if (only && !several && (!leaves_[*only].null_supplying || BoundOf(*part))) {
        leaves_[*only].filters.push_back(part);
      }
    }
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      ChooseAccessPath(i);
    }
  }

  // Tries each index of the table against the leaf's filters and keeps the best one. If none is
  // bounded, the path keeps its default, which is a scan of the whole table.
  void ChooseAccessPath(std::size_t leaf_index) {
    Leaf& leaf = leaves_[leaf_index];
    const jet::TableDef& def = leaf.table->def();
    struct Candidate {
      AccessPath path;
      bool equality = false;
      bool unique = false;
    };
    std::optional<Candidate> best;
    for (const jet::LogicalIndexDef& logical : def.logical_indexes) {
      const jet::RealIndexDef* real = def.FindRealIndex(logical.real_index);
      // Only the first column of an index is used for bounds, and it must ascend, so that low to
      // high is also the order of the entries.
      if (real == nullptr || real->columns.empty() || !real->columns[0].ascending) {
        continue;
      }
      const jet::ColumnDef* column = def.FindColumnByNumber(real->columns[0].column_number);
      if (column == nullptr) {
        continue;
      }
      Candidate candidate;
      candidate.path.index = logical.name;
      candidate.path.column = column->ordinal;
      bool bounded = false;
      for (const sql::Expr* part : leaf.filters) {
        const auto bound = BoundOf(*part);
        // The bound must fall on this index's first column in this very table. Text takes part
        // only through equality, because ranges of text keys follow another order than the
        // comparison.
        if (!bound || !SameName(bound->column->column, column->name) ||
            slots_.at(bound->column).leaf != leaf_index ||
            (column->type == ColumnType::kText && !bound->equality)) {
          continue;
        }
        // An equality has both ends and passes through twice, rounded up for the low key and down
        // for the high one.
        for (const bool low : {true, false}) {
          const FieldValue& v = low ? bound->low : bound->high;
          if (v.is_null()) {
            continue;
          }
          const auto key = KeyValue(v, column->type, low, bound->strict);
          // One bound without a key does not rule the index out; the others may still narrow it.
          if (!key) {
            continue;
          }
          FieldValue& current = low ? candidate.path.low : candidate.path.high;
          // The tighter of two bounds.
          const int c = current.is_null() ? 0 : Check(Compare(*key, current)).value_or(0);
          // The first bound is taken as it is, and later ones only if they cut more. On a Long
          // column x > 3 AND x > 7 gives the low keys 4 and 8, and 8 stays.
          if (current.is_null() || (low ? c > 0 : c < 0)) {
            current = *key;
          }
          bounded = true;
        }
      }
      // Without a bound the index would be read from end to end, which gains nothing over the
      // table itself.
      if (!bounded) {
        continue;
      }
      const FieldValue& lo = candidate.path.low;
      const FieldValue& hi = candidate.path.high;
      if (!lo.is_null() && !hi.is_null()) {
        const int c = *Check(Compare(lo, hi));
        // On a Long column x > 7 AND x < 3 gives 8 and 2, so nothing can match and LeafReader
        // opens no scan. Equal ends count as an equality, even when they come from two separate
        // conditions.
        candidate.path.empty = c > 0;
        candidate.equality = c == 0;
      }
      candidate.unique = real->unique();
      // The weights make each feature outrank all those after it together: empty, equality,
      // unique, closed at both ends. An equality on a plain index scores 4 + 1 = 5 and beats a
      // closed range on a unique one, 2 + 1 = 3.
      const auto rank = [](const Candidate& x) {
        return (x.path.empty ? 8 : 0) + (x.equality ? 4 : 0) + (x.unique ? 2 : 0) +
               (!x.path.low.is_null() && !x.path.high.is_null() ? 1 : 0);
      };
      // On a tie the index that comes first in the table's definition is kept.
      if (!best || rank(candidate) > rank(*best)) {
        best = std::move(candidate);
      }
    }
    if (best) {
      leaf.path = std::move(best->path);
    }
  }

  StoredDatabase* store_ = nullptr;
  // A reference, not a copy: whoever builds the plan keeps the select alive.
  const sql::Select& select_;
  // Null when there is no condition at all.
  const sql::Expr* where_;
  std::vector<Leaf> leaves_;
  // Keyed by node address, so the same column written twice has two entries that lead to one slot.
  std::unordered_map<const sql::ColumnRef*, Slot> slots_;
  std::vector<std::unique_ptr<sql::Expr>> star_;  // the column names that * stands for
  // Points into the select or into `star_`, and runs parallel to `columns_`.
  std::vector<const sql::Expr*> outputs_;
  std::vector<QueryColumn> columns_;
  std::vector<std::ptrdiff_t> order_outputs_;
  bool grouped_ = false;
  std::vector<const sql::Aggregate*> aggregates_;
  std::vector<ColumnType> aggregate_types_;
  std::unordered_map<const sql::Aggregate*, std::size_t> aggregate_index_;

 public:
  // `where` stands for the select's own WHERE condition when given.
  Plan(StoredDatabase& store, const sql::Select& select, const sql::Expr* where = nullptr)
      : store_(&store), select_(select), where_(where != nullptr ? where : select.where.get()) {
    // The order is fixed: names are bound against the tables, and access paths need the slots of
    // the names.
    if (select.from) {
      AddLeaves(*select.from, false);
    }
    ResolveNames();
    ChooseAccessPaths();
  }
};

std::unique_ptr<Plan> MakePlan(StoredDatabase& store, const sql::Select& select) {
  return std::make_unique<Plan>(store, select);
}

Result<FieldValue> RowsScope::Column(const sql::ColumnRef& ref) {
  const Slot s = plan_.SlotOf(ref);
  // A null pointer is a row an outer join made up, or a table not being looked at; each of its
  // columns reads as Null.
  const Values* row = rows_[s.leaf];
  return row == nullptr ? FieldValue::Null() : (*row)[s.position];
}

Result<FieldValue> RowsScope::AggregateValue(const sql::Aggregate& aggregate) {
  // While rows are still being read there are no totals, and the base class decides what an
  // aggregate means there.
  if (aggregates_ == nullptr) {
    return NameScope::AggregateValue(aggregate);
  }
  return (*aggregates_)[plan_.AggregateIndex(aggregate)];
}

// The rows of one table that its filters keep, read by its access path.
class LeafReader {
 public:
  LeafReader(Plan& plan, std::size_t leaf) : plan_(plan), leaf_(plan.leaves()[leaf]), index_(leaf) {
    // RowsScope indexes rows by leaf number, so there is a place for each table even though only
    // this reader's own is ever set. That is enough because a leaf's filters name no other table.
    current_.assign(plan.leaves().size(), nullptr);
    // No scan is opened at all, so `scan_` stays null and Next ends at once.
    if (leaf_.path.empty) {
      done_ = true;
      return;
    }
    if (!leaf_.path.index.empty()) {
      auto through_index =
          leaf_.table->ScanIndex(leaf_.path.index, leaf_.path.low, leaf_.path.high);
      if (through_index) {
        scan_ = std::move(through_index).value();
        return;
      }
      // A bound the index cannot hold as a key (a character its sort order
      // has no code for, a sort order the engine does not know): the table
      // is read whole, and WHERE keeps the same rows.
      leaf_.path = AccessPath{};
    }
    scan_ = Check(leaf_.table->Scan());
  }

  // REQUIRES: the last Next() gave a row.
  jet::RowLocator locator() const { return scan_->locator(); }

  // Positions of `read` left unread by Next (their values stay null) and
  // read by ReadLater instead, while the reader stands on the row.
  void SetLater(std::vector<bool> later) { later_ = std::move(later); }

  // REQUIRES: the last Next() gave a row.
  FieldValue ReadLater(std::size_t position) const {
    // Uncached: each call goes back to the stored row the scan stands on.
    return Check(scan_->row().Get(leaf_.read[position]));
  }

  // The next row kept, or nullptr at the end.
  const Values* Next() {
    while (!done_) {
      if (!Check(scan_->Next())) {
        done_ = true;
        break;
      }
      // Counted before filtering, so Explain shows what the access path really cost.
      ++leaf_.rows_read;
      RowView& row = scan_->row();
      // One buffer serves all rows. The pointer Next returns is good only until the next call, and
      // a caller that keeps a row must copy it.
      values_.clear();
      for (std::size_t position = 0; position < leaf_.read.size(); ++position) {
        // A skipped position still gets a Null, because slots count positions and the later
        // columns must not shift.
        values_.push_back(position < later_.size() && later_[position]
                              ? FieldValue::Null()
                              : Check(row.Get(leaf_.read[position])));
      }
      current_[index_] = &values_;
      RowsScope scope(plan_, current_);
      bool kept = true;
      for (const sql::Expr* filter : leaf_.filters) {
        // A condition that comes out unknown counts as not met, just as in WHERE.
        if (!Check(EvaluateCondition(*filter, scope)).value_or(false)) {
          kept = false;
          break;
        }
      }
      if (kept) {
        return &values_;
      }
    }
    return nullptr;
  }

 private:
  Plan& plan_;
  // Not const: the reader adds to the row count and drops an index path it could not use, and
  // Explain then shows both.
  Leaf& leaf_;
  std::size_t index_;
  std::unique_ptr<RowScan> scan_;
  std::vector<const Values*> current_;
  Values values_;
  // Empty unless SetLater was called; positions beyond its end are read straight away.
  std::vector<bool> later_;
  bool done_ = false;
};

// A row of the FROM clause: a row number in each table's rows (-1: none,
// the made-up row of an outer join).
using Combination = std::vector<std::ptrdiff_t>;

// Delivers the result in one of two ways. If the plan streams, each Next pulls rows from a single
// LeafReader until one passes WHERE. Otherwise the first Next runs Compute, and each call hands
// out one finished row. The caller sees no difference except in when the work is done.
class SelectRows final : public QueryRows {
 public:
  // The plan uses both pointers through the members, so `store_` and `select_` must be declared,
  // and therefore built, before `plan_`.
  SelectRows(std::shared_ptr<StoredDatabase> store, std::shared_ptr<const sql::Select> select)
      : store_(std::move(store)), select_(std::move(select)), plan_(MakePlan(*store_, *select_)) {
    if (plan_->Streams()) {
      reader_.emplace(*plan_, 0);
      pointers_.assign(1, nullptr);
      ReadColumnsWhenAsked();
    }
  }

  const std::vector<QueryColumn>& columns() const override { return plan_->columns(); }
  const std::vector<FieldValue>& row() const override {
    // Asking for the whole row reads the postponed columns too, so what row() returns is complete.
    for (std::size_t i = 0; i < later_.size(); ++i) {
      Get(i);
    }
    return row_;
  }
  FieldValue Get(std::size_t column) const override {
    // Where nothing is postponed `later_` is empty and the stored row answers directly.
    if (column < later_.size() && later_[column] != Later::kRead) {
      if (later_[column] == Later::kGone) {
        // The reader has moved on (to the end, or failed on the way): what
        // it stands on is another row's.
        Raise(kErrorNoCurrentRow, "Запись, к полю которой обращаются, уже пройдена");
      }
      // Brought to the column's type exactly as Outputs does it, so a postponed value looks the
      // same as one read at once.
      row_[column] = Coerce(reader_->ReadLater(later_position_[column]), plan_->columns()[column]);
      // Marked read only after success: if reading raises, the next call tries again.
      later_[column] = Later::kRead;
    }
    return row_.at(column);
  }

  bool Next() override {
    const std::optional<std::uint32_t> top = select_->top;
    // Counts rows handed out. When Compute has already cut an ordered result this test is off,
    // because ties may make it longer than n.
    if (top && !top_applied_ && produced_ >= *top) {
      return false;
    }
    if (reader_) {
      // Done before the reader moves. If it then reaches the end or fails, a column not yet asked
      // for is refused and not read from the wrong row.
      for (Later& later : later_) {
        later = later == Later::kUnread ? Later::kGone : later;
      }
      for (;;) {
        const Values* values = reader_->Next();
        if (values == nullptr) {
          return false;
        }
        pointers_[0] = values;
        RowsScope scope(*plan_, pointers_);
        // The reader's filters hold only the parts that name a column of the table. The full WHERE
        // also covers parts without one.
        if (select_->where && !Check(EvaluateCondition(*select_->where, scope)).value_or(false)) {
          continue;
        }
        // Into the vector the row before last had: no vector made a row.
        // The current row stays whole until the new one is.
        Outputs(scope, spare_);
        std::swap(row_, spare_);
        // Each new row starts with its postponed columns unread. With nothing postponed the vector
        // is empty and the loop does nothing.
        for (std::size_t i = 0; i < later_position_.size(); ++i) {
          later_[i] = later_position_[i] != kReadNow ? Later::kUnread : Later::kRead;
        }
        ++produced_;
        return true;
      }
    }
    if (!computed_) {
      Compute();
      // Set only after Compute has returned, so a run that raised is not taken for an empty
      // result.
      computed_ = true;
    }
    if (next_ >= results_.size()) {
      return false;
    }
    // Moved out, since each result is handed out once.
    row_ = std::move(results_[next_++]);
    ++produced_;
    return true;
  }

  std::string Explain() const { return plan_->Explain(); }

 private:
  Values Outputs(NameScope& scope) const {
    Values out;
    Outputs(scope, out);
    return out;
  }
  // The same into `out` (what it held is dropped).
  void Outputs(NameScope& scope, Values& out) const {
    // Clearing keeps the capacity, which is what makes reusing the spare vector worthwhile.
    out.clear();
    const auto& outputs = plan_->outputs();
    out.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      // Only a streamed query fills `later_position_`; for a computed one it is empty and all
      // outputs are evaluated here.
      if (i < later_position_.size() && later_position_[i] != kReadNow) {
        out.push_back(FieldValue::Null());  // read when asked for
        continue;
      }
      out.push_back(Coerce(Check(Evaluate(*outputs[i], scope)), plan_->columns()[i]));
    }
  }

  // A column that a streamed query only hands out, that no condition or
  // expression reads, is read from the row when asked for: a caller that
  // looks at one column of a wide row (long texts among them) reads only
  // that one. Only where nothing can change the file between the row and
  // the asking: in a database open for reading, which no one else writes.
  void ReadColumnsWhenAsked() {
    if (!store_->read_only()) {
      return;
    }
    const Leaf& leaf = plan_->leaves()[0];
    // Indexed by position in the leaf's row, so two references to the same column share one entry.
    std::vector<bool> needed(leaf.read.size(), false);
    const auto mark = [&](const sql::Expr& expr) {
      VisitExpression(expr, [&](const sql::Expr& e) {
        if (const auto* ref = std::get_if<sql::ColumnRef>(&e.node)) {
          needed[plan_->SlotOf(*ref).position] = true;
        }
        return true;
      });
    };
    for (const sql::Expr* filter : leaf.filters) {
      mark(*filter);
    }
    if (select_->where) {
      mark(*select_->where);
    }
    const auto& outputs = plan_->outputs();
    for (const sql::Expr* output : outputs) {
      // A bare column in the list is only handed out and does not count as a use. Inside an
      // expression it does, since evaluating needs the value at once.
      if (!std::holds_alternative<sql::ColumnRef>(output->node)) {
        mark(*output);
      }
    }
    later_position_.assign(outputs.size(), kReadNow);
    std::vector<bool> later(leaf.read.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      if (const auto* ref = std::get_if<sql::ColumnRef>(&outputs[i]->node)) {
        const std::size_t position = plan_->SlotOf(*ref).position;
        // In SELECT a, b, a + 1 WHERE c = 2, a is needed for the sum and c for the condition, so
        // only b is postponed.
        if (!needed[position]) {
          later_position_[i] = position;
          later[position] = true;
          any = true;
        }
      }
    }
    if (!any) {
      // An empty vector switches the postponing off in Outputs, Next and Get together.
      later_position_.clear();
      return;
    }
    // Counts as read until the first row arrives, so there is nothing to mark as gone before it.
    later_.assign(outputs.size(), Later::kRead);
    reader_->SetLater(std::move(later));
  }

  // Joins two sets of combinations by the ON condition.
  std::vector<Combination> Join(const sql::JoinedTables& join, std::vector<Combination> left,
                                std::vector<Combination> right) {
    std::vector<Combination> out;
    std::vector<const Values*> pointers(plan_->leaves().size(), nullptr);
    // Sets the pointer of each table, including those not joined yet, so nothing is left over from
    // the combination before.
    auto point = [&](const Combination& c) {
      for (std::size_t i = 0; i < c.size(); ++i) {
        if (c[i] >= 0) {
          pointers[i] = &rows_[i][static_cast<std::size_t>(c[i])];
        } else {
          pointers[i] = nullptr;
        }
      }
    };
    // The two sides cover different tables and hold -1 elsewhere, so nothing is overwritten: {3,
    // -1} and {-1, 5} become {3, 5}.
    auto merge = [](const Combination& a, const Combination& b) {
      Combination m = a;
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] >= 0) {
          m[i] = b[i];
        }
      }
      return m;
    };
    // An equality of a column of each side: the right side looked up by it.
    const sql::ColumnRef* left_key = nullptr;
    const sql::ColumnRef* right_key = nullptr;
    std::vector<const sql::Expr*> parts;
    Conjuncts(join.on.get(), parts);
    if (join.kind == sql::JoinKind::kCross) {
      // FROM a, b WHERE a.x = b.y: the equality joins by lookup as an ON
      // would; WHERE still holds every row to all of itself afterwards.
      Conjuncts(select_->where.get(), parts);
    }
    // Marks the tables under one side of the join. The search by exposed name is unambiguous
    // because the plan refuses duplicates.
    auto leaves_of = [&](const sql::FromItem& from) {
      std::vector<bool> in(plan_->leaves().size(), false);
      std::function<void(const sql::FromItem&)> walk = [&](const sql::FromItem& f) {
        if (const auto* j = std::get_if<sql::JoinedTables>(&f.node)) {
          walk(*j->left);
          walk(*j->right);
        } else {
          const auto& t = std::get<sql::TableRef>(f.node);
          for (std::size_t i = 0; i < plan_->leaves().size(); ++i) {
            if (SameName(plan_->leaves()[i].exposed, t.alias.empty() ? t.name : t.alias)) {
              in[i] = true;
            }
          }
        }
      };
      walk(from);
      return in;
    };
    const std::vector<bool> in_left = leaves_of(*join.left);
    const std::vector<bool> in_right = leaves_of(*join.right);
    // The first equality that links a column of the left side with one of the right becomes the
    // lookup key. Further equalities are left to the condition check on each candidate.
    for (const sql::Expr* part : parts) {
      const auto* b = std::get_if<sql::Binary>(&part->node);
      if (b == nullptr || b->op != sql::BinaryOp::kEqual) {
        continue;
      }
      const auto* x = std::get_if<sql::ColumnRef>(&b->left->node);
      const auto* y = std::get_if<sql::ColumnRef>(&b->right->node);
      if (x == nullptr || y == nullptr) {
        continue;
      }
      if (in_left[plan_->SlotOf(*x).leaf] && in_right[plan_->SlotOf(*y).leaf]) {
        left_key = x;
        right_key = y;
        break;
      }
      // The same equality written the other way round, b.y = a.x.
      if (in_left[plan_->SlotOf(*y).leaf] && in_right[plan_->SlotOf(*x).leaf]) {
        left_key = y;
        right_key = x;
        break;
      }
    }
    // A table absent from the combination gives Null, just as RowsScope does.
    auto value_of = [&](const sql::ColumnRef& ref, const Combination& c) {
      const Slot s = plan_->SlotOf(ref);
      return c[s.leaf] < 0 ? FieldValue::Null()
                           : rows_[s.leaf][static_cast<std::size_t>(c[s.leaf])][s.position];
    };
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    if (left_key != nullptr) {
      // Built once over the right side, so each left row looks up its partners and does not walk
      // through all of them.
      for (std::size_t r = 0; r < right.size(); ++r) {
        const FieldValue v = value_of(*right_key, right[r]);
        // A null key equals nothing, so such a row is left out of the table. A RIGHT join still
        // puts it out as unmatched below.
        if (!v.is_null()) {
          by_key[EqualityKey(v)].push_back(r);
        }
      }
    }
    std::vector<bool> right_matched(right.size(), false);
    // Without a key each left row is tried against the full right side.
    std::vector<std::size_t> all;
    if (left_key == nullptr) {
      all.resize(right.size());
      for (std::size_t r = 0; r < right.size(); ++r) {
        all[r] = r;
      }
    }
    static const std::vector<std::size_t> kNone;
    for (const Combination& l : left) {
      const std::vector<std::size_t>* candidates = &all;
      if (left_key != nullptr) {
        const FieldValue v = value_of(*left_key, l);
        const auto it = v.is_null() ? by_key.end() : by_key.find(EqualityKey(v));
        candidates = it == by_key.end() ? &kNone : &it->second;
      }
      bool matched = false;
      for (const std::size_t r : *candidates) {
        Combination m = merge(l, right[r]);
        bool on = true;
        // Checked even for rows found by the key, because ON may contain more than that one
        // equality. A join without ON accepts each candidate.
        if (join.on) {
          point(m);
          RowsScope scope(*plan_, pointers);
          on = Check(EvaluateCondition(*join.on, scope)).value_or(false);
        }
        if (on) {
          matched = true;
          right_matched[r] = true;
          out.push_back(std::move(m));
        }
      }
      // The left row goes out as it is: its entries for the right side's tables are still -1,
      // which reads as a row of nulls.
      if (!matched && join.kind == sql::JoinKind::kLeft) {
        out.push_back(l);
      }
    }
    if (join.kind == sql::JoinKind::kRight) {
      // Only after all left rows are done is it known which right rows found no partner, so these
      // come last.
      for (std::size_t r = 0; r < right.size(); ++r) {
        if (!right_matched[r]) {
          out.push_back(right[r]);
        }
      }
    }
    return out;
  }

  // Builds the FROM tree's rows from the leaves up. `next_leaf` numbers the tables in the order
  // they are met, which must be the order of Plan::AddLeaves; the left side is therefore done in
  // its own statement before the right.
  std::vector<Combination> Combinations(const sql::FromItem& from, std::size_t& next_leaf) {
    if (const auto* join = std::get_if<sql::JoinedTables>(&from.node)) {
      auto left = Combinations(*join->left, next_leaf);
      auto right = Combinations(*join->right, next_leaf);
      return Join(*join, std::move(left), std::move(right));
    }
    const std::size_t leaf = next_leaf++;
    std::vector<Combination> out;
    out.reserve(rows_[leaf].size());
    for (std::size_t i = 0; i < rows_[leaf].size(); ++i) {
      // One place per table of the whole query, not just of this subtree, so combinations can be
      // merged without shifting.
      Combination c(plan_->leaves().size(), -1);
      c[leaf] = static_cast<std::ptrdiff_t>(i);
      out.push_back(std::move(c));
    }
    return out;
  }

  // The running state of one aggregate in one group. All functions share the structure and each
  // reads only its own fields at the end.
  struct Accumulator {
    // Rows for COUNT(*), otherwise the values that were not null.
    std::int64_t count = 0;
    FieldValue best;  // MIN, MAX
    double sum = 0;
    std::int64_t money = 0;  // a Currency sum, exactly
  };

  void Accumulate(Accumulator& acc, const sql::Aggregate& a, ColumnType type, NameScope& scope) {
    // No argument means COUNT(*), which counts the row whatever it contains.
    if (a.argument == nullptr) {
      ++acc.count;
      return;
    }
    const FieldValue v = Check(Evaluate(*a.argument, scope));
    // Nulls touch neither count nor sum: the average of 2, Null and 4 is 6 / 2 = 3.
    if (v.is_null()) {
      return;
    }
    ++acc.count;
    switch (a.function) {
      case sql::AggregateFunction::kMin:
      case sql::AggregateFunction::kMax: {
        // Null stands for "no value yet". That is unambiguous because null arguments have already
        // been turned away.
        if (acc.best.is_null()) {
          acc.best = v;
          break;
        }
        const auto c = Check(Compare(v, acc.best));
        if (c && ((a.function == sql::AggregateFunction::kMin && *c < 0) ||
                  (a.function == sql::AggregateFunction::kMax && *c > 0))) {
          acc.best = v;
        }
        break;
      }
      case sql::AggregateFunction::kSum:
      case sql::AggregateFunction::kAvg: {
        const auto x = ToNumber(v);
        // Text is refused even when it would read as a number.
        if (!x || v.kind() == jet::ValueKind::kText) {
          Raise(kErrorTypeConversion, "Несоответствие типов данных в итоговой функции");
        }
        // Adds whole ten-thousandths, so 1.25 counts as 12500 and no rounding builds up. `type` is
        // the argument's declared type, the one TypeOf uses to call the sum Currency.
        if (type == ColumnType::kCurrency) {
          acc.money += v.kind() == jet::ValueKind::kCurrency
                           ? v.currency().units
                           : static_cast<std::int64_t>(std::llround(*x * 10000.0));
        }
        // Kept for Currency as well, because the average is taken from this field.
        acc.sum += *x;
        break;
      }
      case sql::AggregateFunction::kCount:
        break;
    }
  }

  // Turns the running state into the aggregate's value. Over no values COUNT gives 0 and the
  // others give Null.
  FieldValue Total(const Accumulator& acc, const sql::Aggregate& a, ColumnType type) const {
    switch (a.function) {
      case sql::AggregateFunction::kCount:
        return FieldValue::Long(static_cast<std::int32_t>(acc.count));
      case sql::AggregateFunction::kMin:
      case sql::AggregateFunction::kMax:
        return acc.best;
      case sql::AggregateFunction::kSum:
        if (acc.count == 0) {
          return FieldValue::Null();
        }
        return type == ColumnType::kCurrency ? FieldValue::Money(jet::Currency{acc.money})
                                             : FieldValue::Double(acc.sum);
      case sql::AggregateFunction::kAvg:
        return acc.count == 0 ? FieldValue::Null()
                              : FieldValue::Double(acc.sum / static_cast<double>(acc.count));
    }
    return FieldValue::Null();
  }

  struct Output {
    Values values;
    // Kept next to the values because a key may be an expression that is not in the select list,
    // and by the time of sorting its row is gone.
    Values keys;  // ORDER BY
  };

  // Calls `visit` with each row of the FROM clause (a row of each table, or
  // null for one an outer join made up). One table is read as it goes; a
  // join's tables are read first, each once.
  void ForEachRow(const std::function<void(const std::vector<const Values*>&)>& visit) {
    const std::size_t n_leaves = plan_->leaves().size();
    std::vector<const Values*> pointers(n_leaves, nullptr);
    if (n_leaves == 1) {
      LeafReader reader(*plan_, 0);
      // The pointer leads into the reader's own buffer, so `visit` must copy whatever it wants to
      // keep.
      while ((pointers[0] = reader.Next()) != nullptr) {
        visit(pointers);
      }
      return;
    }
    // All tables are read in full before a pointer into `rows_` is taken, since growing the
    // vectors would move the rows.
    rows_.assign(n_leaves, {});
    for (std::size_t i = 0; i < n_leaves; ++i) {
      LeafReader reader(*plan_, i);
      while (const Values* v = reader.Next()) {
        // A copy, because the reader overwrites its buffer on the next call.
        rows_[i].push_back(*v);
      }
    }
    std::size_t next_leaf = 0;
    const std::vector<Combination> combinations =
        select_->from ? Combinations(*select_->from, next_leaf)
                      : std::vector<Combination>(1);  // no FROM: one row of no table
    for (const Combination& c : combinations) {
      for (std::size_t i = 0; i < n_leaves; ++i) {
        pointers[i] = c[i] >= 0 ? &rows_[i][static_cast<std::size_t>(c[i])] : nullptr;
      }
      visit(pointers);
    }
  }

  // Computes the full result in a fixed order: rows through WHERE, groups through HAVING,
  // DISTINCT, sorting, then the cut for TOP. Each step works on what the one before it left.
  void Compute() {
    const std::size_t n_leaves = plan_->leaves().size();
    std::vector<Output> outputs;
    const auto& order = select_->order_by;
    // Evaluated while the row or group is still in scope. Keys that name an output take the
    // finished value and are not computed twice.
    auto keys_of = [&](NameScope& scope, const Values& values) {
      Values keys;
      for (std::size_t k = 0; k < order.size(); ++k) {
        const std::ptrdiff_t column = plan_->order_outputs()[k];
        keys.push_back(column >= 0 ? values[static_cast<std::size_t>(column)]
                                   : Check(Evaluate(*order[k].expr, scope)));
      }
      return keys;
    };
    auto passes_where = [&](NameScope& scope) {
      return select_->where == nullptr ||
             Check(EvaluateCondition(*select_->where, scope)).value_or(false);
    };
    if (!plan_->grouped()) {
      ForEachRow([&](const std::vector<const Values*>& rows) {
        RowsScope scope(*plan_, rows);
        if (!passes_where(scope)) {
          return;
        }
        Output o;
        o.values = Outputs(scope);
        o.keys = keys_of(scope, o.values);
        outputs.push_back(std::move(o));
      });
    } else {
      const auto& aggregates = plan_->aggregates();
      const auto& types = plan_->aggregate_argument_types();
      // A group keeps its first row (for the columns it is grouped by) and
      // its running totals.
      struct Group {
        std::vector<std::optional<Values>> first;
        std::vector<Accumulator> accumulators;
      };
      std::vector<Group> groups;
      // Maps a group's key to its index in `groups`, so groups come out in the order in which they
      // first appeared.
      std::unordered_map<std::string, std::size_t> group_of;
      ForEachRow([&](const std::vector<const Values*>& rows) {
        RowsScope scope(*plan_, rows);
        if (!passes_where(scope)) {
          return;
        }
        std::string key;
        for (const sql::ExprPtr& g : select_->group_by) {
          key += EqualityKey(Check(Evaluate(*g, scope)));
          // The separator keeps neighbouring values apart, so "a" with "bc" does not fall into one
          // group with "ab" and "c".
          key += '\0';
        }
        auto [it, added] = group_of.emplace(key, groups.size());
        if (added) {
          Group group{{}, std::vector<Accumulator>(aggregates.size())};
          // Copied, since the pointers last only for this visit. A row made up by an outer join is
          // kept as nullopt so that it still reads as nulls later.
          for (const Values* row : rows) {
            group.first.push_back(row ? std::optional<Values>(*row) : std::nullopt);
          }
          groups.push_back(std::move(group));
        }
        Group& group = groups[it->second];
        for (std::size_t a = 0; a < aggregates.size(); ++a) {
          Accumulate(group.accumulators[a], *aggregates[a], types[a], scope);
        }
      });
      // Totals over no rows are still one row, when nothing is grouped by.
      if (groups.empty() && select_->group_by.empty()) {
        // The columns have no first row behind them here, so each of them reads as Null.
        groups.push_back(Group{std::vector<std::optional<Values>>(n_leaves),
                               std::vector<Accumulator>(aggregates.size())});
      }
      std::vector<const Values*> pointers(n_leaves, nullptr);
      for (const Group& group : groups) {
        Values totals;
        for (std::size_t a = 0; a < aggregates.size(); ++a) {
          totals.push_back(Total(group.accumulators[a], *aggregates[a], types[a]));
        }
        for (std::size_t i = 0; i < n_leaves; ++i) {
          pointers[i] = group.first[i] ? &*group.first[i] : nullptr;
        }
        // With the totals passed in, aggregates in the list, in HAVING and in ORDER BY are
        // answered from them, and plain columns from the group's first row.
        RowsScope scope(*plan_, pointers, &totals);
        if (select_->having && !Check(EvaluateCondition(*select_->having, scope)).value_or(false)) {
          continue;
        }
        Output o;
        o.values = Outputs(scope);
        o.keys = keys_of(scope, o.values);
        outputs.push_back(std::move(o));
      }
    }
    if (select_->distinct) {
      std::unordered_map<std::string, bool> seen;
      std::vector<Output> kept;
      for (Output& o : outputs) {
        std::string key;
        for (const FieldValue& v : o.values) {
          key += EqualityKey(v);
          key += '\0';
        }
        // Of equal rows the first is kept, along with its sort keys.
        if (seen.emplace(key, true).second) {
          kept.push_back(std::move(o));
        }
      }
      outputs = std::move(kept);
    }
    if (!order.empty()) {
      // Nulls first, as Jet sorts them; text without regard to case.
      auto compare = [&](const Output& a, const Output& b) {
        for (std::size_t k = 0; k < order.size(); ++k) {
          const FieldValue& x = a.keys[k];
          const FieldValue& y = b.keys[k];
          int c = 0;
          if (x.is_null() || y.is_null()) {
            c = x.is_null() == y.is_null() ? 0 : x.is_null() ? -1 : 1;
          } else {
            // Neither side is null here, which is why the comparison's result is used without a
            // test.
            c = *Check(Compare(x, y));
          }
          if (c != 0) {
            // Turning the sign round also reverses the place of nulls, so under DESC they come
            // last.
            return order[k].descending ? -c : c;
          }
        }
        return 0;
      };
      // Stable, so rows with equal keys stay in the order in which they were produced.
      std::stable_sort(outputs.begin(), outputs.end(),
                       [&](const Output& a, const Output& b) { return compare(a, b) < 0; });
      // TOP n keeps, as Jet does, the rows that tie with the n-th.
      if (select_->top && *select_->top > 0 && outputs.size() > *select_->top) {
        // With keys 9, 7, 7, 5 and TOP 2, `end` starts at 2, moves to 3 because the third key
        // equals the second, and stops at the 5.
        std::size_t end = *select_->top;
        while (end < outputs.size() && compare(outputs[end], outputs[end - 1]) == 0) {
          ++end;
        }
        outputs.resize(end);
        // Tells Next not to count again, or it would cut off the ties just kept. Without ORDER BY
        // the flag stays false and Next does the counting.
        top_applied_ = true;
      }
    }
    results_.reserve(outputs.size());
    for (Output& o : outputs) {
      results_.push_back(std::move(o.values));
    }
  }

  std::shared_ptr<StoredDatabase> store_;
  std::shared_ptr<const sql::Select> select_;
  std::unique_ptr<Plan> plan_;
  std::optional<LeafReader> reader_;  // a query read as asked for
  std::vector<const Values*> pointers_;
  std::vector<std::vector<Values>> rows_;  // each table's rows kept by its filters
  // Filled at the end of Compute and emptied one row at a time by Next.
  std::vector<Values> results_;
  std::size_t next_ = 0;
  bool computed_ = false;
  bool top_applied_ = false;  // the ordered rows are cut already, ties kept
  std::uint64_t produced_ = 0;
  static constexpr std::size_t kReadNow = static_cast<std::size_t>(-1);
  std::vector<std::size_t> later_position_;  // output -> position read when asked, or kReadNow
  // Of each output read later: read, not yet read, or gone with its row.
  enum class Later : std::uint8_t { kRead, kUnread, kGone };
  // Mutable, like the row below, because Get and row() are const yet fetch postponed columns on
  // demand.
  mutable std::vector<Later> later_;
  mutable Values row_;
  Values spare_;  // the streamed row before last's, for the next to fill
};

}  // namespace

// The plan is made in the constructor, so unknown names and misplaced aggregates are reported
// here, before a row is asked for. The result shares ownership of the store and the select and may
// outlive the caller's copies.
std::unique_ptr<QueryRows> RunSelect(std::shared_ptr<StoredDatabase> store,
                                     std::shared_ptr<const sql::Select> select) {
  return std::make_unique<SelectRows>(std::move(store), std::move(select));
}

// Makes the plan and drops it without starting a reader: the columns are known from names and
// types alone. They are returned as a copy because the plan ends with this statement.
std::vector<QueryColumn> DescribeSelect(StoredDatabase& store, const sql::Select& select) {
  return MakePlan(store, select)->columns();
}

namespace {

// Declared first because the two overloads call each other.
void ExpandIn(const std::shared_ptr<StoredDatabase>& store, sql::Expr& expr);

void ExpandIn(const std::shared_ptr<StoredDatabase>& store, sql::ExprPtr& expr) {
  // Optional parts, such as the argument of COUNT(*) or a missing WHERE, arrive here as null and
  // are left alone.
  if (expr != nullptr) {
    ExpandIn(store, *expr);
  }
}

// Walks an expression and replaces each subquery in an IN list with the values it yields. Nodes
// that match no branch, such as literals and column references, have nothing below them to expand
// here.
void ExpandIn(const std::shared_ptr<StoredDatabase>& store, sql::Expr& expr) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, sql::Unary> || std::is_same_v<T, sql::IsNull>) {
          ExpandIn(store, node.operand);
        } else if constexpr (std::is_same_v<T, sql::Binary>) {
          ExpandIn(store, node.left);
          ExpandIn(store, node.right);
        } else if constexpr (std::is_same_v<T, sql::Aggregate>) {
          ExpandIn(store, node.argument);
        } else if constexpr (std::is_same_v<T, sql::Like>) {
          ExpandIn(store, node.operand);
          ExpandIn(store, node.pattern);
        } else if constexpr (std::is_same_v<T, sql::Between>) {
          ExpandIn(store, node.operand);
          ExpandIn(store, node.low);
          ExpandIn(store, node.high);
        } else if constexpr (std::is_same_v<T, sql::Function>) {
          for (sql::ExprPtr& a : node.arguments) {
            ExpandIn(store, a);
          }
        } else if constexpr (std::is_same_v<T, sql::InList>) {
          ExpandIn(store, node.operand);
          for (sql::ExprPtr& item : node.items) {
            ExpandIn(store, item);
          }
          if (node.subquery) {
            // The subquery does not see the outer query's rows: it is run
            // once, and its values are the list.
            ExpandSubqueries(store, *node.subquery);
            auto rows = RunSelect(store, node.subquery);
            // Checked before the first row is fetched, as the columns are known once the query is
            // planned.
            if (rows->columns().size() != 1) {
              Raise(kErrorNotAllowed,
                    "Вложенный запрос в IN должен выбирать одно поле, а выбирает " +
                        std::to_string(rows->columns().size()));
            }
            // A set of keys for looking numbers up without walking the list. It is handed over
            // only if all values other than null turned out to be numbers.
            auto keys = std::make_shared<std::unordered_set<std::string>>();
            bool numbers = true;
            while (rows->Next()) {
              const FieldValue& v = rows->row()[0];
              if (v.is_null()) {
                // Noted separately so that a null in the list can be told without a search. It
                // does not spoil the numeric set.
                node.has_null = true;
              } else if (ToNumber(v) && v.kind() != jet::ValueKind::kText) {
                keys->insert(EqualityKey(v));
              } else {
                numbers = false;
              }
              // Each value also joins the plain list, nulls and repeats included, whether or not
              // the set ends up being used.
              auto item = std::make_unique<sql::Expr>();
              item->node = sql::Literal{v};
              node.items.push_back(std::move(item));
            }
            if (numbers) {
              node.number_keys = std::move(keys);
            }
            // From here on the node is an ordinary list, so expanding the same tree again does not
            // run the query a second time.
            node.subquery.reset();
          }
        }
      },
      expr.node);
}

}  // namespace

// Reaches the select's expressions through ForEachExpression and changes them in place, so pass a
// select that may be modified.
void ExpandSubqueries(const std::shared_ptr<StoredDatabase>& store, sql::Select& select) {
  sql::ForEachExpression(select, [&](sql::ExprPtr& e) { ExpandIn(store, e); });
}

// The same for a whole statement. An INSERT may carry values, a select or both; statement kinds
// without a branch here pass through untouched.
void ExpandSubqueries(const std::shared_ptr<StoredDatabase>& store, sql::Statement& statement) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, sql::Select>) {
          ExpandSubqueries(store, node);
        } else if constexpr (std::is_same_v<T, sql::Insert>) {
          for (sql::ExprPtr& value : node.values) {
            ExpandIn(store, value);
          }
          if (node.select) {
            ExpandSubqueries(store, *node.select);
          }
        } else if constexpr (std::is_same_v<T, sql::Update>) {
          // An UPDATE over a single table has no join, hence the test before its ON condition is
          // reached.
          if (node.join) {
            ExpandIn(store, node.join->on);
          }
          for (sql::Assignment& a : node.assignments) {
            ExpandIn(store, a.value);
          }
          ExpandIn(store, node.where);
        } else if constexpr (std::is_same_v<T, sql::Delete>) {
          ExpandIn(store, node.where);
        }
      },
      statement);
}

// Finds the stored rows a condition selects, through an index where one serves. All locators are
// gathered before returning, so the scan is over by the time the caller has them. A null `where`
// selects all rows of the table.
std::vector<jet::RowLocator> MatchingRows(StoredDatabase& store, const std::string& table,
                                          const sql::Expr* where) {
  // A select without a list, so only the columns the condition names are read. It must be declared
  // before the plan, which refers to it and to its nodes.
  sql::Select select;
  select.from = std::make_unique<sql::FromItem>();
  select.from->node = sql::TableRef{table, ""};
  // The condition is passed separately because it belongs to the caller's statement and cannot be
  // moved into this select.
  Plan plan(store, select, where);
  LeafReader reader(plan, 0);
  std::vector<jet::RowLocator> rows;
  std::vector<const Values*> pointers(1, nullptr);
  while (const Values* values = reader.Next()) {
    pointers[0] = values;
    RowsScope scope(plan, pointers);
    // Needed on top of the reader's filters: a part without any column, such as 1 = 0, is in no
    // filter.
    if (where == nullptr || Check(EvaluateCondition(*where, scope)).value_or(false)) {
      rows.push_back(reader.locator());
    }
  }
  return rows;
}

std::string ExplainSelect(std::shared_ptr<StoredDatabase> store,
                          std::shared_ptr<const sql::Select> select) {
  // The query really runs, and its rows are thrown away. The row counts in the report are complete
  // only once the last row has been fetched, and a path the index refused is shown as the full
  // scan it became.
  SelectRows rows(std::move(store), std::move(select));
  while (rows.Next()) {
  }
  return rows.Explain();
}

}  // namespace tarnlow::data
