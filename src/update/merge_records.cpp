#include "update/merge_records.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/errors.h"

namespace tarnlow::update {
namespace {

using data::DataError;

// The key field whose rows the merge marks as not yet indexed.
constexpr std::string_view kDocumentKey = "NormDocumentID";
constexpr std::string_view kIndexedField = "Indexed";

// Refusals and operations that do not apply are passed over. A failure of
// the engine or the file is no refusal: passing over it would lose a row
// without a word, so it ends the merge and reaches the caller.
void PassOver(const DataError& e) {
  if (!data::PassedOver(e.kind())) {
    throw e;
  }
}
void PassOver(const Failure& failure) {
  if (!data::PassedOver(data::KindOf(failure.number))) {
    throw DataError(failure.number, failure.description);
  }
}

// The key value as it stands unquoted in the criterion: a whole number as its
// decimal digits, anything else as its text.
std::string KeyText(const data::FieldValue& value) {
  std::int64_t whole = 0;
  if (value.AsInt64(whole)) {
    return std::to_string(whole);
  }
  return data::ToText(value).value_or("");
}

// Starts a new target row. False when no new row was started, so that
// nothing is written into the row that happens to be current.
bool StartNewRow(data::Recordset& target) {
  try {
    target.AddNew();
  } catch (const DataError& e) {
    PassOver(e);
    // A refused save of the previous row still leaves the new row started.
    return e.pending_row_refused();
  }
  return true;
}

// The field `name` of the rowset, as Fields::Item finds it (and fails as it
// fails), looked up once: `found` keeps it for the rows after.
data::Field& FieldOf(data::Recordset& rowset, std::string_view name, data::Field*& found) {
  if (found == nullptr) {
    found = &rowset.GetFields().Item(name);
  }
  return *found;
}

// The rowset's fields; null when they cannot be had (a failure passed over).
data::Fields* FieldsOf(data::Recordset& rowset) {
  try {
    return &rowset.GetFields();
  } catch (const DataError& e) {
    PassOver(e);
    return nullptr;
  }
}

// Each target field with the source field of the same name (null: the source
// lacks it). Neither rowset's fields change while a merge runs, so the names
// are matched once, not for every row.
class FieldPairs {
 public:
  // False when the target's fields cannot be had: nothing is then copied
  // into this row, and the next row asks again.
  bool Pair(data::Recordset& target, data::Recordset& source) {
    if (paired_) {
      return true;
    }
    data::Fields* fields = FieldsOf(target);
    if (fields == nullptr) {
      return false;
    }
    if (fields->Count() == 0) {
      paired_ = true;  // nothing to copy, and the source is not asked
      return true;
    }
    data::Fields* from = FieldsOf(source);
    pairs_.clear();
    pairs_.reserve(fields->Count());
    for (data::Field& field : *fields) {
      pairs_.emplace_back(&field, from == nullptr ? nullptr : from->Find(field.Name()));
    }
    paired_ = from != nullptr;
    return true;
  }
  const std::vector<std::pair<data::Field*, data::Field*>>& pairs() const { return pairs_; }

 private:
  bool paired_ = false;
  std::vector<std::pair<data::Field*, data::Field*>> pairs_;
};

// Step 4: every target field from the source field of the same name.
void CopyFields(data::Recordset& target, data::Recordset& source, FieldPairs& pairing) {
  if (!pairing.Pair(target, source)) {
    return;
  }
  // A field the source lacks or the target cannot take keeps its value. Both
  // are asked without an exception: an auto-number field refuses every row.
  for (const auto& [field, from] : pairing.pairs()) {
    if (from == nullptr) {
      continue;
    }
    try {
      if (std::optional<Failure> refused = field->TrySetValue(from->Value())) {
        PassOver(*refused);
      }
    } catch (const DataError& e) {
      PassOver(e);
    }
  }
}

// Step 2 of keyed mode. Returns false when the source row must be passed over.
bool PositionByKey(data::Recordset& target, data::Recordset& source,
                   std::string_view key_field_name, data::Field*& key_field) {
  // 2.1: a count that cannot be read counts as not 0.
  bool target_has_rows = true;
  try {
    target_has_rows = target.RecordCount() != 0;
  } catch (const DataError& e) {
    PassOver(e);
  }
  if (target_has_rows) {
    try {
      target.MoveFirst();
    } catch (const DataError& e) {
      PassOver(e);
    }
  }
  // 2.2 and 2.3.
  bool searched = false;
  try {
    const std::string criterion = std::string(key_field_name) + "=" +
                                  KeyText(FieldOf(source, key_field_name, key_field).Value());
    target.Find(criterion, 0, data::adSearchForward);
    searched = true;
  } catch (const DataError& e) {
    PassOver(e);
    // The save of the previous row was refused, yet the search was made.
    searched = e.pending_row_refused();
  }
  if (!searched) {
    // Without a search the target stands on no row of this key: on a target
    // without rows the row is added; on one with rows it is passed over.
    bool empty = false;
    try {
      empty = target.RecordCount() == 0;
    } catch (const DataError& e) {
      PassOver(e);
    }
    if (!empty) {
      return false;
    }
  }
  // 2.4: an end that cannot be tested counts as the end.
  bool at_end = true;
  try {
    at_end = target.Eof();
  } catch (const DataError& e) {
    PassOver(e);
  }
  if (at_end) {
    return StartNewRow(target);
  }
  return true;
}

}  // namespace

void MergeRecords(data::Recordset& target, data::Recordset& source, std::string_view key_field_name,
                  bool keyed) {
  FieldPairs pairing;
  data::Field* key_field = nullptr;      // the source's, once found
  data::Field* indexed_field = nullptr;  // the target's, once found
  for (;;) {
    // 1. A source that cannot report its end has none the merge could reach.
    try {
      if (source.Eof()) {
        return;
      }
    } catch (const DataError& e) {
      PassOver(e);
      return;
    }
    // 2 and 3: stand on the row to write.
    const bool positioned =
        keyed ? PositionByKey(target, source, key_field_name, key_field) : StartNewRow(target);
    if (positioned) {
      // 4.
      CopyFields(target, source, pairing);
      // 5. Exactly this name, letter case included.
      if (key_field_name == kDocumentKey) {
        try {
          FieldOf(target, kIndexedField, indexed_field).SetValue(data::FieldValue::Integer(0));
        } catch (const DataError& e) {
          PassOver(e);
        }
      }
    }
    // 6. A source that cannot move on would repeat its row for ever.
    try {
      source.MoveNext();
    } catch (const DataError& e) {
      PassOver(e);
      return;
    }
  }
}

}  // namespace tarnlow::update
