#include "update/update_journal.h"

#include <limits>
#include <string_view>

#include "data/errors.h"

namespace tarnlow::update {
namespace {

constexpr std::string_view kUpdateNameQuery =
    "select * from tblFavorCatalog where FavorCatalogID<>0";
constexpr std::string_view kSmallestNumberQuery = "select min(CustomerUpdateID) from tblUpdates";
// A condition that is never true gives a rowset without rows, used only to add new ones.
constexpr std::string_view kUpdatesRowQuery = "select * from tblUpdates where 1=2";
constexpr std::string_view kDocumentsRowQuery = "select * from tblUpdateDocuments where 1=2";

// Years are counted from March, so that a leap day is the last day of its year. For 2000-01-01, y
// is 1999, era 4, yoe 399 and doy 306, which gives 36526 days.
data::FieldValue ToDateValue(const platform::LocalDateTime& t) {
  // Days since 1899-12-30, with the time of day as the fraction.
  const int y = t.year - (t.month <= 2 ? 1 : 0);
  // Subtracting 399 makes the division round down for negative years: -1 belongs to era -1, not 0.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // March counts as month 0 and February as 11; for 1 April the month is 1 and (153 + 2) / 5 gives
  // 31 days.
  const int doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const long long days =
      static_cast<long long>(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468 + 25569;
  // 18:00:00 gives 0.75.
  const double time = (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0;
  return data::FieldValue::Date(jet::DateTime{static_cast<double>(days) + time});
}

}  // namespace

std::string ReadUpdateName(data::Connection& update_connection) {
  // 1.
  std::unique_ptr<data::Recordset> result = update_connection.Execute(kUpdateNameQuery);
  // 2.
  if (result->Eof()) {
    data::Raise(data::kErrorNoCurrentRow,
                "В базе данных обновления нет названия обновления: в таблице tblFavorCatalog нет "
                "записи с FavorCatalogID, отличным от 0");
  }
  // Only the first matching row is used. A null name is refused below, while an empty text is
  // passed on.
  const data::FieldValue name = result->GetFields().Item("Name_RU").Value();
  if (name.is_null()) {
    data::Raise(data::kErrorNoCurrentRow,
                "В базе данных обновления не указано название обновления (поле Name_RU пусто)");
  }
  // 3. The result rowset goes with `result`.
  return data::ToText(name).value_or(std::string());
}

// A smallest number of -3 gives -4, and 0 gives -1. Null, as min() returns for a table without
// rows, also gives -1.
std::int32_t NextCustomerUpdateNumber(const data::FieldValue& smallest) {
  if (smallest.is_null()) {
    return -1;
  }
  const auto value = data::ToNumber(smallest);
  // If even the smallest number is positive, no negative one is in use and -1 is free.
  if (!value || *value > 0) {
    return -1;
  }
  // Wrapping around would hand out a positive number, which would never
  // count down again: refuse instead.
  if (*value - 1 < static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    data::Raise(data::kErrorTypeConversion,
                "Журнал обновлений переполнен: номер обновления меньше допустимого");
  }
  // The limit was tested in double, where the subtraction cannot overflow: -2147483647 still gives
  // -2147483648, and the next call after that is refused.
  return static_cast<std::int32_t>(*value) - 1;
}

void WriteUpdateJournal(data::Connection& installed_connection, const std::string& update_name,
                        data::Recordset& document_source, platform::Dialog& dialog,
                        platform::Process& process) {
  // 1. The number, fixed before any row is written.
  std::int32_t number = -1;
  {
    std::unique_ptr<data::Recordset> smallest = installed_connection.Execute(kSmallestNumberQuery);
    number = NextCustomerUpdateNumber(smallest->GetFields().Item(std::size_t{0}).Value());
    smallest->Close();
  }
  // 2. The tblUpdates row, saved before the first document row.
  {
    data::Recordset updates;
    updates.Open(kUpdatesRowQuery, installed_connection, data::adOpenDynamic,
                 data::adLockOptimistic, data::adCmdUnspecified);
    updates.AddNew();
    updates.SetCollect("CustomerUpdateID", data::FieldValue::Long(number));
    updates.SetCollect("Name_RU", data::FieldValue::String(update_name));
    updates.SetCollect("Date", ToDateValue(process.LocalNow()));
    updates.Update();
    updates.Close();
  }
  // 3. One tblUpdateDocuments row per document of the update.
  data::Recordset documents;
  documents.Open(kDocumentsRowQuery, installed_connection, data::adOpenDynamic,
                 data::adLockOptimistic, data::adCmdUnspecified);
  document_source.MoveFirst();
  dialog.ProcessPendingMessages();
  // Each field found by its name at its first row, where a field missing
  // fails, and kept for the rows after.
  data::Field* update_field = nullptr;
  data::Field* document_field = nullptr;
  data::Field* source_field = nullptr;
  const auto field = [](data::Recordset& rowset, std::string_view name, data::Field*& found) {
    if (found == nullptr) {
      found = &rowset.GetFields().Item(name);
    }
    return found;
  };
  while (!document_source.Eof()) {
    documents.AddNew();  // saves the row added before it
    field(documents, "CustomerUpdateID", update_field)->SetValue(data::FieldValue::Long(number));
    const data::FieldValue document =
        field(document_source, "NormDocumentID", source_field)->Value();
    field(documents, "NormDocumentID", document_field)->SetValue(document);
    document_source.MoveNext();
  }
  documents.Update();
  documents.Close();
}

}  // namespace tarnlow::update
