// The update journal: the update's name from the update database, and its
// entry in the installed database (tblUpdates, tblUpdateDocuments).
#pragma once

#include <string>

#include "data/connection.h"
#include "platform/dialog.h"
#include "platform/process.h"

namespace tarnlow::update {

// The Name_RU of the first row of "select * from tblFavorCatalog where
// FavorCatalogID<>0". Fails (DataError) when there is no such row or its name
// is null.
std::string ReadUpdateName(data::Connection& update_connection);

// Writes one tblUpdates row (the next customer update number, the name, the
// local date and time when the row is filled) and one tblUpdateDocuments row
// per row of `document_source`, which it returns to its first row. Pending
// window messages are processed once, before the document rows. Fails
// (DataError) at the first failure; rows saved before it stay saved.
void WriteUpdateJournal(data::Connection& installed_connection, const std::string& update_name,
                        data::Recordset& document_source, platform::Dialog& dialog,
                        platform::Process& process);

// The next customer update number after the smallest one in the journal:
// -1 when there is none or it is greater than 0, else one less than it.
// Fails when one less would not be a 32-bit number.
std::int32_t NextCustomerUpdateNumber(const data::FieldValue& smallest);

}  // namespace tarnlow::update
