/*
 * Passes each operation on a recordset to the RowsetImpl it holds, which keeps the rows and the
 * current position. Open parses the query and attaches a rowset; until then, and again after
 * Close, impl() raises, so every forwarded call needs an open recordset. A Field stores only its
 * owner, ordinal and name, so the same Field reads whichever row is current.
 */
#include "data/recordset.h"

#include "data/connection.h"
#include "data/errors.h"
#include "data/rowset_impl.h"

namespace tarnlow::data {

FieldValue Field::Value() const {
  return owner_->impl().Get(ordinal_);
}

void Field::SetValue(const FieldValue& value) {
  owner_->impl().Set(ordinal_, value);
}

std::optional<Failure> Field::TrySetValue(const FieldValue& value) {
  return owner_->impl().TrySet(ordinal_, value);
}

// When two columns share a name, the first in select order is returned; the later one is reachable
// only by ordinal or iteration.
Field* Fields::Find(std::string_view name) {
  for (Field& field : fields_) {
    if (SameName(field.Name(), name)) {
      return &field;
    }
  }
  return nullptr;
}

Field& Fields::Item(std::string_view name) {
  if (Field* field = Find(name)) {
    return *field;
  }
  Raise(kErrorFieldNotFound, "В наборе записей нет поля «" + std::string(name) + "»");
}

Field& Fields::Item(std::size_t ordinal) {
  // Ordinals count from zero: with three fields, 2 is the last accepted and 3 raises.
  if (ordinal >= fields_.size()) {
    Raise(kErrorFieldNotFound, "В наборе записей нет поля с номером " + std::to_string(ordinal));
  }
  return fields_[ordinal];
}

// Defined here because unique_ptr needs the complete RowsetImpl to delete it, and the header only
// declares that class.
Recordset::Recordset() = default;
Recordset::~Recordset() = default;

RowsetImpl& Recordset::impl() const {
  if (impl_ == nullptr) {
    Raise(kErrorObjectClosed, "Операция недопустима: набор записей закрыт");
  }
  return *impl_;
}

// Rebuilds the fields in the order of names(), so a field's position equals the ordinal passed to
// Get and Set. References to earlier Field objects become invalid.
void Recordset::Attach(std::unique_ptr<RowsetImpl> impl) {
  impl_ = std::move(impl);
  fields_.fields_.clear();
  const auto& names = impl_->names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    fields_.fields_.push_back(Field(this, i, names[i]));
  }
}

void Recordset::Open(std::string_view source, Connection& active_connection,
                     CursorTypeEnum /*cursor_type*/, LockTypeEnum /*lock_type*/, int /*options*/) {
  if (impl_ != nullptr) {
    Raise(kErrorObjectOpen, "Операция недопустима: набор записей уже открыт");
  }
  if (!active_connection.IsOpen()) {
    Raise(kErrorObjectClosed, "Операция недопустима: подключение закрыто");
  }
  // impl_ stays null until Attach, so a failure in parsing or opening leaves the recordset closed
  // and Open can be called again.
  auto statement = ValueOrRaise(sql::Parse(source));
  ExpandSubqueries(active_connection.store_, statement);
  auto* select = std::get_if<sql::Select>(&statement);
  if (select == nullptr) {
    Raise(kErrorNotAllowed, "Набор записей открывается только запросом на выборку");
  }
  Attach(OpenUpdatableRowset(active_connection.store_, std::move(*select)));
}

bool Recordset::Eof() const {
  return impl().Eof();
}
long Recordset::RecordCount() const {
  return impl().RecordCount();
}
void Recordset::MoveFirst() {
  impl().MoveFirst();
}
void Recordset::MoveNext() {
  impl().MoveNext();
}

void Recordset::Find(std::string_view criteria, long skip_records, SearchDirectionEnum direction) {
  RowsetImpl& rowset = impl();
  if (skip_records != 0 || direction != adSearchForward) {
    Raise(kErrorArgument, "Поддерживается только поиск вперёд с текущей записи");
  }
  // Arguments and criterion are checked before the rowset is touched, so a rejected search neither
  // moves it nor saves the pending row.
  auto criterion = sql::ParseCriterion(criteria);
  if (!criterion) {
    Raise(kErrorCriterion, "Условие поиска «" + std::string(criteria) +
                               "» неприменимо: " + criterion.failure().description);
  }
  rowset.Find(*criterion);
}

void Recordset::AddNew() {
  impl().AddNew();
}
void Recordset::Update() {
  impl().Update();
}

void Recordset::Close() {
  impl();  // closing a closed rowset is a failure
  impl_.reset();
  // Invalidates every Field reference obtained earlier; a kept Fields reference stays valid but is
  // empty until the next Open.
  fields_.fields_.clear();
}

Fields& Recordset::GetFields() {
  impl();
  return fields_;
}

void Recordset::SetCollect(std::string_view name, const FieldValue& value) {
  GetFields().Item(name).SetValue(value);
}

}  // namespace tarnlow::data
