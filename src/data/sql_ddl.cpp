#include "data/sql_ddl.h"

#include "data/sql.h"

namespace tarnlow::data::sql {

Result<std::int64_t> RunDefinition(std::string_view /*text*/, StoredDatabase& /*database*/) {
  return Failure{kErrorUnsupported,
                 "Не поддерживается в инструкции SQL: изменение структуры базы данных"};
}

}  // namespace tarnlow::data::sql
