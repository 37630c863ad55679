// Connecting: the connection text (ODBC's form, and the Access driver's with
// Extended Properties), a DSN's settings from odbc.ini, and the open through
// the data layer. The password comes only from PWD (or SQLConnect's
// argument); it is handed to the engine and to nothing else: it stands in no
// diagnostic, no completed connection text and no DSN setting.
#include <odbcinst.h>

#include <array>
#include <cstring>

#include "data/connection_string.h"
#include "data/errors.h"
#include "data/field_value.h"
#include "odbc/driver.h"
#include "odbc/text.h"

namespace tarnlow::odbc {
namespace {

bool IsTrue(const std::string& v) {
  const std::string u = data::FoldCase(v);
  return u == "1" || u == "yes" || u == "true" || u == "on";
}

// A setting of the DSN from odbc.ini (the user's, then the system's).
std::string DsnSetting(const std::string& dsn, const char* key) {
  std::array<char, 4096> buffer{};
  const int n = SQLGetPrivateProfileString(dsn.c_str(), key, "", buffer.data(),
                                           static_cast<int>(buffer.size()), "odbc.ini");
  return n > 0 ? std::string(buffer.data()) : std::string();
}

// The text the data layer opens, with the path in whichever quotes it does
// not hold, so that no character of the path can end the value early.
std::string DataConnectionText(const std::string& path) {
  std::string text = "driver={" + std::string(data::kAccessDriver) + "};DBQ=";
  if (path.find('}') == std::string::npos) {
    return text + "{" + path + "}";
  }
  if (path.find('"') == std::string::npos) {
    return text + "\"" + path + "\"";
  }
  if (path.find('\'') == std::string::npos) {
    return text + "'" + path + "'";
  }
  Fail("HY000", "Путь к файлу базы данных содержит и «}», и обе кавычки");
}

}  // namespace

std::map<std::string, std::string> ParseAttributes(std::string_view text) {
  auto attributes = data::ParseConnectionAttributes(text);
  if (!attributes) {
    Fail("HY000", attributes.failure().description);
  }
  return std::move(attributes).value();
}

SQLRETURN Connect(Connection& dbc, std::map<std::string, std::string> attributes,
                  std::string* completed) {
  if (dbc.db != nullptr) {
    Fail("08002", "Подключение уже открыто");
  }
  const auto get = [&](const char* key) {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  };
  std::string dsn = get("DSN");
  std::string path = get("DBQ");
  if (path.empty()) {
    path = get("DATABASE");
  }
  std::string read_only = get("READONLY");
  std::string exclusive = get("EXCLUSIVE");
  if (!dsn.empty() && get("DRIVER").empty()) {
    // A DSN gives the file and the options the text leaves out; never a
    // password, which would lie in odbc.ini in the clear.
    if (path.empty()) {
      path = DsnSetting(dsn, "DBQ");
    }
    if (path.empty()) {
      path = DsnSetting(dsn, "Database");
    }
    if (read_only.empty()) {
      read_only = DsnSetting(dsn, "ReadOnly");
    }
    if (exclusive.empty()) {
      exclusive = DsnSetting(dsn, "Exclusive");
    }
  }
  if (path.empty()) {
    Fail("08001", "Не указан файл базы данных (DBQ)");
  }
  std::string password = get("PWD");
  if (password.empty()) {
    password = get("PASSWORD");
  }
  const bool read_only_open = dbc.read_only || IsTrue(read_only);

  auto db = std::make_unique<data::Connection>();
  // Read-only opens share the file with other readers; read-write opens
  // hold it alone (Exclusive changes nothing more: a writer is exclusive).
  if (read_only_open) {
    db->SetMode(data::adModeRead);
  }
  db->Open(DataConnectionText(path), "", password);
  std::fill(password.begin(), password.end(), '\0');
  dbc.db = std::move(db);
  dbc.database_path = path;
  dbc.dsn = dsn;
  dbc.read_only = read_only_open;
  dbc.opened_read_only = read_only_open;
  if (completed != nullptr) {
    *completed = dsn.empty() || !get("DRIVER").empty() ? "DRIVER={" + get("DRIVER") + "};"
                                                       : "DSN=" + dsn + ";";
    *completed += "DBQ=" + path + ";";
    if (read_only_open) {
      *completed += "ReadOnly=1;";
    }
  }
  return SQL_SUCCESS;
}

void Disconnect(Connection& dbc) {
  if (dbc.db == nullptr) {
    Fail("08003", "Подключение не открыто");
  }
  if (dbc.db->InTransaction()) {
    Fail("25000", "Транзакция не завершена: сначала SQLEndTran");
  }
  for (Statement* stmt : dbc.statements) {
    stmt->CloseCursor();
  }
  std::unique_ptr<data::Connection> db = std::move(dbc.db);
  db->Close();
}

data::Connection& Database(Connection& dbc) {
  if (dbc.db == nullptr) {
    Fail("08003", "Подключение не открыто");
  }
  return *dbc.db;
}

SQLRETURN EndTransaction(Connection& dbc, SQLSMALLINT completion) {
  if (completion != SQL_COMMIT && completion != SQL_ROLLBACK) {
    Fail("HY012", "Неверный вид завершения транзакции");
  }
  data::Connection& db = Database(dbc);
  for (Statement* stmt : dbc.statements) {
    stmt->CloseCursor();
  }
  if (db.InTransaction()) {
    if (completion == SQL_COMMIT) {
      db.CommitTrans();
    } else {
      db.RollbackTrans();
    }
  }
  return SQL_SUCCESS;
}

SQLRETURN SetConnectAttr(Connection& dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER /*length*/, bool /*wide*/) {
  const auto number = static_cast<SQLULEN>(reinterpret_cast<std::uintptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT: {
      const bool on = number == SQL_AUTOCOMMIT_ON;
      // Turning autocommit back on commits what is open, as ODBC has it.
      if (on && dbc.db != nullptr && dbc.db->InTransaction()) {
        dbc.db->CommitTrans();
      }
      dbc.autocommit = on;
      return SQL_SUCCESS;
    }
    case SQL_ATTR_ACCESS_MODE: {
      // Before the open it decides how the file is opened; after it, a file
      // opened for writing stays so, and only SELECTs run while it is set.
      // A file opened for reading cannot be made writable.
      const bool read_only = number == SQL_MODE_READ_ONLY;
      if (dbc.db != nullptr && !read_only && dbc.opened_read_only) {
        dbc.diag.Add("01S02", "Файл открыт только для чтения: режим оставлен прежним");
        return SQL_SUCCESS_WITH_INFO;
      }
      dbc.read_only = read_only;
      return SQL_SUCCESS;
    }
    case SQL_ATTR_LOGIN_TIMEOUT:
      dbc.login_timeout = static_cast<SQLUINTEGER>(number);
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      dbc.connection_timeout = static_cast<SQLUINTEGER>(number);
      return SQL_SUCCESS;
    case SQL_ATTR_TXN_ISOLATION:
      if (number != SQL_TXN_READ_COMMITTED) {
        dbc.diag.Add("01S02", "Уровень изоляции заменён на READ COMMITTED");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    case SQL_ATTR_QUIET_MODE:
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_ODBC_CURSORS:
    case SQL_ATTR_TRACE:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
    case SQL_ATTR_TRANSLATE_OPTION:
    case SQL_ATTR_CURRENT_CATALOG:
      return SQL_SUCCESS;  // nothing here depends on them
    default:
      Fail("HY092", "Неизвестный атрибут подключения " + std::to_string(attribute));
  }
}

SQLRETURN GetConnectAttr(Connection& dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER capacity, SQLINTEGER* length, bool wide) {
  auto put = [&](SQLUINTEGER v) { return OutValue(v, value, length); };
  switch (attribute) {
    case SQL_ATTR_AUTOCOMMIT:
      return put(dbc.autocommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
    case SQL_ATTR_ACCESS_MODE:
      return put(dbc.read_only ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE);
    case SQL_ATTR_LOGIN_TIMEOUT:
      return put(dbc.login_timeout);
    case SQL_ATTR_CONNECTION_TIMEOUT:
      return put(dbc.connection_timeout);
    case SQL_ATTR_TXN_ISOLATION:
      return put(SQL_TXN_READ_COMMITTED);
    case SQL_ATTR_CONNECTION_DEAD:
      return put(dbc.db != nullptr ? SQL_CD_FALSE : SQL_CD_TRUE);
    case SQL_ATTR_CURRENT_CATALOG: {
      SQLLEN whole = 0;
      const bool fits =
          wide ? OutText(dbc.database_path, static_cast<SQLWCHAR*>(value), capacity, &whole, true)
               : OutText(dbc.database_path, static_cast<SQLCHAR*>(value), capacity, &whole);
      if (length != nullptr) {
        *length = static_cast<SQLINTEGER>(whole);
      }
      if (!fits) {
        dbc.diag.Add("01004", "Данные усечены");
        return SQL_SUCCESS_WITH_INFO;
      }
      return SQL_SUCCESS;
    }
    default:
      Fail("HY092", "Неизвестный атрибут подключения " + std::to_string(attribute));
  }
}

}  // namespace tarnlow::odbc
