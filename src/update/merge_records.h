// The record merge: every row of a source rowset from its current row on,
// written into a target rowset, matched by a key field (keyed) or appended.
#pragma once

#include <string_view>

#include "data/recordset.h"

namespace tarnlow::update {

// Keyed: each source row changes the first target row with its key value, or
// is added when there is none. Appending: each source row is added. Every
// target field takes the source field of the same name; with the key field
// name exactly "NormDocumentID" each written row also gets Indexed = 0.
//
// Passes over the database's refusals of a row or a value and operations
// that do not apply (data::FailureKind kRefused, kNotApplicable), and reports
// none of them. A failure of the engine or the file (kStorage, kInUse) is no
// refusal: it ends the merge at once and reaches the caller as the
// data::DataError it was; every row saved before it stays saved, and nothing
// after it is written. Never saves explicitly: each
// row is saved when the merge moves on, and the last row written is left
// pending for the caller's Update. A source row whose key search could not be
// made while the target has rows is passed over, so that it is never written
// into whatever row happens to be current; a source that cannot report its
// end or move on ends the merge.
void MergeRecords(data::Recordset& target, data::Recordset& source, std::string_view key_field_name,
                  bool keyed);

}  // namespace tarnlow::update
