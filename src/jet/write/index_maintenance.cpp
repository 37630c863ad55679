#include "jet/write/index_maintenance.h"

#include <memory>
#include <optional>
#include <span>

#include "jet/index/index_key.h"
#include "jet/index/index_tree.h"
#include "jet/write/index_store.h"

namespace tarnlow::jet {

struct IndexMaintainer::Index {
  const RealIndexDef* real = nullptr;
  std::string name;  // the first logical index over it
  KeyEncoder encoder;

  // The key of a row, or nullopt when the index leaves the row out (every key
  // column null in an ignore-nulls index).
  Result<std::optional<IndexKey>> KeyOf(const std::vector<Value>& values) const {
    // One value is enough to keep a row in: under ignore-nulls (null, 5) still gets a key, and
    // only (null, null) is left out.
    bool all_null = true;
    for (const KeyColumn& column : encoder.columns()) {
      all_null = all_null && values[column.ordinal].is_null();
    }
    if (all_null && real->ignore_nulls()) {
      return std::optional<IndexKey>();
    }
    if (encoder.columns().size() == 1) {
      // The common case, without copying the value.
      JET_ASSIGN_OR_RETURN(IndexKey key,
                           encoder.Encode({&values[encoder.columns().front().ordinal], 1}));
      return std::optional<IndexKey>(std::move(key));
    }
    std::vector<Value> parts;
    parts.reserve(encoder.columns().size());
    for (const KeyColumn& column : encoder.columns()) {
      parts.push_back(values[column.ordinal]);
    }
    JET_ASSIGN_OR_RETURN(IndexKey key, encoder.Encode(parts));
    return std::optional<IndexKey>(std::move(key));
  }

  // Whether two values of a key column make the same key, without encoding
  // either. Floating values never count as the same (equal zeros differ in
  // sign, and so do their keys).
  static bool SameKeyValue(const Value& value, const Value& other) {
    const ValueKind kind = value.kind();
    return kind != ValueKind::kSingle && kind != ValueKind::kDouble &&
           kind != ValueKind::kDateTime && value == other;
  }
  // Whether the key columns' values of `row` are `saved` (in the key's
  // order): their key is then the same.
  bool SameAsSaved(const std::vector<Value>& row, std::span<const Value> saved) const {
    const auto& columns = encoder.columns();
    if (saved.size() != columns.size()) {
      return false;
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (!SameKeyValue(row[columns[k].ordinal], saved[k])) {
        return false;
      }
    }
    return true;
  }
  // The same between two rows.
  bool SameValues(const std::vector<Value>& a, const std::vector<Value>& b) const {
    for (const KeyColumn& column : encoder.columns()) {
      if (!SameKeyValue(a[column.ordinal], b[column.ordinal])) {
        return false;
      }
    }
    return true;
  }
};

Result<IndexMaintainer> IndexMaintainer::ForTable(const TableDef& table,
                                                  SortOrder default_sort_order) {
  IndexMaintainer out;
  out.table_ = &table;
  out.views_.resize(table.real_indexes.size());
  for (const RealIndexDef& real : table.real_indexes) {
    // Appended, not "#" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
    std::string name = "#";
    name += std::to_string(real.number);
    for (const LogicalIndexDef& logical : table.logical_indexes) {
      if (logical.real_index == real.number) {
        name = logical.name;
        break;
      }
    }
    JET_ASSIGN_OR_RETURN(KeyEncoder encoder,
                         KeyEncoder::ForIndex(table, real, default_sort_order, name));
    if (!encoder.unsupported_reason().empty() && out.unsupported_.empty()) {
      out.unsupported_ = "индекс «" + name + "»: " + encoder.unsupported_reason();
    }
    out.indexes_.push_back(std::make_shared<const Index>(Index{&real, name, std::move(encoder)}));
  }
  return out;
}

Status IndexMaintainer::CheckUnique(WriteUnit& unit, const std::vector<Value>& values,
                                    const std::vector<Value>* old) const {
  probes_.resize(indexes_.size());
  for (Probe& probe : probes_) {
    probe.set = false;
    probe.keyed = false;
  }
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    const auto& index = indexes_[i];
    if (!index->real->unique()) {
      continue;
    }
    bool any_null = false;
    for (const KeyColumn& column : index->encoder.columns()) {
      any_null = any_null || values[column.ordinal].is_null();
    }
    if (any_null) {
      continue;  // a unique index takes any number of rows with a null key
    }
    if (old != nullptr && index->SameValues(values, *old)) {
      continue;  // the row keeps its own key
    }
    JET_ASSIGN_OR_RETURN(auto key, index->KeyOf(values));
    if (old != nullptr) {
      JET_ASSIGN_OR_RETURN(const auto old_key, index->KeyOf(*old));
      if (old_key == key) {
        continue;
      }
    }
    UnitIndexNodeStore store(unit, *table_, *index->real, index->name, &views_[i]);
    Probe& probe = probes_[i];
    JET_ASSIGN_OR_RETURN(const bool exists,
                         IndexHasKey(store, index->real->first_page, *key, &probe.where));
    if (exists) {
      Failure failure = DuplicateKeyFailure(table_->name, index->name);
      failure.number = kErrorDuplicateKey;
      return failure;
    }
    probe.set = probe.where.usable;
    probe.key = std::move(*key);
    probe.values.clear();
    for (const KeyColumn& column : index->encoder.columns()) {
      probe.values.push_back(values[column.ordinal]);
    }
    probe.keyed = true;
  }
  return Status::Ok();
}

Status IndexMaintainer::Apply(WriteUnit& unit, const std::vector<Value>* old,
                              const std::vector<Value>* now, RowLocator row) const {
  for (std::size_t i = 0; i < indexes_.size(); ++i) {
    const auto& index = indexes_[i];
    // The check's search for this key, if it made one; used once. The
    // insertion makes sure its leaf still holds (the removal of the old key
    // just below may have changed it).
    Probe* const checked = i < probes_.size() && probes_[i].keyed ? &probes_[i] : nullptr;
    const IndexKeyProbe* probe = nullptr;
    if (checked != nullptr) {
      checked->keyed = false;
      if (checked->set) {
        checked->set = false;
        probe = &checked->where;
      }
    }
    if (old != nullptr && now != nullptr && index->SameValues(*now, *old)) {
      continue;  // the same key
    }
    std::optional<IndexKey> old_key;
    std::optional<IndexKey> new_key;
    if (old != nullptr) {
      JET_ASSIGN_OR_RETURN(old_key, index->KeyOf(*old));
    }
    if (now != nullptr) {
      if (checked != nullptr && index->SameAsSaved(*now, checked->values)) {
        new_key = std::move(checked->key);  // the check's, for the same values
      } else {
        JET_ASSIGN_OR_RETURN(new_key, index->KeyOf(*now));
        probe = nullptr;  // the check searched for another key
      }
    }
    if (old != nullptr && now != nullptr && old_key == new_key) {
      continue;
    }
    UnitIndexNodeStore store(unit, *table_, *index->real, index->name, &views_[i]);
    if (old_key.has_value()) {
      JET_RETURN_IF_ERROR(
          IndexRemove(store, index->real->first_page, IndexEntry{*old_key, row, 0}));
    }
    if (new_key.has_value()) {
      JET_RETURN_IF_ERROR(
          IndexInsert(store, index->real->first_page, IndexEntry{*new_key, row, 0}, probe));
    }
  }
  return Status::Ok();
}

}  // namespace tarnlow::jet
