// The exported ODBC entry points, ANSI and wide. Each finds its handle,
// clears the handle's diagnostics, takes the connection's lock, turns texts
// into UTF-8 (the ANSI forms take UTF-8 too) and hands over to the driver's
// functions (driver.h); every failure becomes a diagnostic record and
// SQL_ERROR, so that no exception leaves the library.
#include <cstring>
#include <new>

#include "data/errors.h"
#include "odbc/driver.h"
#include "odbc/text.h"

using tarnlow::odbc::Connection;
using tarnlow::odbc::Diagnostics;
using tarnlow::odbc::Environment;
using tarnlow::odbc::Fail;
using tarnlow::odbc::HandleKind;
using tarnlow::odbc::InText;
using tarnlow::odbc::Name;
using tarnlow::odbc::OdbcError;
using tarnlow::odbc::Statement;

namespace {

// Runs the body of one call and turns its outcome into a return code and records in `diag`. The
// code starts as SQL_ERROR and is overwritten only when the body returns, so a caught exception
// leaves SQL_ERROR standing. Fail("08003", ...) deep in the driver thus ends as one record with
// that state, native code 0 and the prefixed message. The caller must have cleared `diag`, and the
// handle that owns it must outlive the body, since the result is written there afterwards.
template <typename F>
SQLRETURN Guarded(Diagnostics& diag, F&& body) {
  SQLRETURN code = SQL_ERROR;
  try {
    // Some bodies return a bare constant such as SQL_SUCCESS, others an SQLRETURN; the cast brings
    // both to one type.
    code = static_cast<SQLRETURN>(body());
  } catch (const OdbcError& e) {
    // OdbcError is a plain struct outside the std::exception hierarchy, so the last handler would
    // not catch it.
    diag.Add(e.sqlstate, e.message);
  } catch (const tarnlow::data::DataError& e) {
    // The engine's number is kept as the native code, so failures that share a state can still be
    // told apart: a duplicate key and a missing required field both give 23000.
    diag.Add(tarnlow::odbc::SqlStateOf(e), e.description(), e.number());
  } catch (const std::bad_alloc&) {
    diag.Add("HY001", "Недостаточно памяти");
  } catch (const std::exception& e) {
    diag.Add("HY000", e.what());
  }
  // A body may add a warning and still return SQL_SUCCESS; the code is raised here so that the
  // application knows to read the record. Other codes, such as SQL_NO_DATA or SQL_NEED_DATA, pass
  // through unchanged even when records exist.
  if (code == SQL_SUCCESS && !diag.records.empty()) {
    code = SQL_SUCCESS_WITH_INFO;
  }
  // Kept for SQL_DIAG_RETURNCODE, which GetDiagFieldImpl reads after this call has ended.
  diag.return_code = code;
  return code;
}

// Turns the application's untyped handle into an Environment, or null when it is null or marked as
// another kind; the callers answer null with SQL_INVALID_HANDLE. The mark is read through the
// target type before the kind is known, so `kind` has to lie at the same place in all three handle
// types. Dbc and Stmt work the same way.
Environment* Env(SQLHANDLE h) {
  auto* e = static_cast<Environment*>(h);
  return e != nullptr && e->kind == HandleKind::kEnvironment ? e : nullptr;
}
Connection* Dbc(SQLHANDLE h) {
  auto* c = static_cast<Connection*>(h);
  return c != nullptr && c->kind == HandleKind::kConnection ? c : nullptr;
}
Statement* Stmt(SQLHANDLE h) {
  auto* s = static_cast<Statement*>(h);
  return s != nullptr && s->kind == HandleKind::kStatement ? s : nullptr;
}

// The frame for calls on a connection handle. The handle is checked first, because without a valid
// one there is neither a mutex to lock nor a place for a record. The lock is then held until the
// body and Guarded are done, so calls on one connection run one after another. The old records are
// cleared under the lock, and the clearing must come before Guarded, which takes any record it
// finds for one of this call.
template <typename F>
SQLRETURN OnConnection(SQLHDBC h, F&& body) {
  Connection* dbc = Dbc(h);
  if (dbc == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  std::lock_guard lock(dbc->mutex);
  dbc->diag.Clear();
  return Guarded(dbc->diag, [&] { return body(*dbc); });
}

// The same frame for a statement. It locks the mutex of the owning connection, not one of its own,
// because statements share that connection's database and because EndTransaction and Disconnect
// close the cursors of all its statements. Records go to the statement, so a failure here has to
// be read from the statement handle, not from the connection.
template <typename F>
SQLRETURN OnStatement(SQLHSTMT h, F&& body) {
  Statement* stmt = Stmt(h);
  if (stmt == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  std::lock_guard lock(stmt->dbc->mutex);
  stmt->diag.Clear();
  return Guarded(stmt->diag, [&] { return body(*stmt); });
}

// Finds the records of a handle without clearing them. The handle must match the stated type: a
// statement handle passed with SQL_HANDLE_DBC gives null, as do types the driver has no records
// for, such as descriptors.
Diagnostics* DiagnosticsOf(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV:
      return Env(h) != nullptr ? &Env(h)->diag : nullptr;
    case SQL_HANDLE_DBC:
      return Dbc(h) != nullptr ? &Dbc(h)->diag : nullptr;
    case SQL_HANDLE_STMT:
      return Stmt(h) != nullptr ? &Stmt(h)->diag : nullptr;
    default:
      return nullptr;
  }
}

// Keeps a null argument apart from an empty one, which the catalog functions treat as different
// inputs: a null pointer becomes an empty optional, while a pointer to "" becomes an optional that
// holds an empty string. The length is not looked at when the pointer is null.
Name NameArg(const SQLCHAR* s, SQLSMALLINT n) {
  return s == nullptr ? Name() : Name(InText(s, n));
}
Name NameArg(const SQLWCHAR* s, SQLSMALLINT n) {
  return s == nullptr ? Name() : Name(InText(s, n));
}

// Shared by the ANSI and wide forms; Char is deduced from the text pointers and selects the
// matching InText and OutTextShort. Parsing, opening and copying the completed text out run in
// that order under one lock, so a text that does not parse fails before the connection is touched.
template <typename Char>
SQLRETURN DriverConnectImpl(SQLHDBC hdbc, Char* in, SQLSMALLINT in_length, Char* out,
                            SQLSMALLINT out_capacity, SQLSMALLINT* out_length,
                            SQLUSMALLINT completion) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    // The four known completion values are accepted and then treated alike: no dialog is shown for
    // any of them, and a text without a file fails in Connect with 08001 even under
    // SQL_DRIVER_PROMPT.
    if (completion != SQL_DRIVER_NOPROMPT && completion != SQL_DRIVER_COMPLETE &&
        completion != SQL_DRIVER_COMPLETE_REQUIRED && completion != SQL_DRIVER_PROMPT) {
      Fail("HY110", "Неверный вид завершения подключения");
    }
    std::string completed;
    // Connect fills `completed` only after the open has succeeded; a failure throws past the
    // copying below and leaves the caller's buffer unwritten.
    SQLRETURN code = tarnlow::odbc::Connect(
        dbc, tarnlow::odbc::ParseAttributes(InText(in, in_length)), &completed);
    // By now the database is open, so a buffer that is too small gives a warning and does not undo
    // the connection. A caller that passes only out_length is asking for the size, and the test of
    // `out` keeps that from being reported as truncation.
    if (out != nullptr || out_length != nullptr) {
      if (!tarnlow::odbc::OutTextShort(completed, out, out_capacity, out_length) &&
          out != nullptr) {
        dbc.diag.Add("01004", "Строка подключения усечена");
        code = SQL_SUCCESS_WITH_INFO;
      }
    }
    return code;
  });
}

// Builds the attributes that a connection text would have given, under the upper-case names
// Connect looks up. As no DRIVER is among them, a non-empty DSN makes Connect read the file and
// the options from odbc.ini. The user name is ignored.
template <typename Char>
SQLRETURN ConnectImpl(SQLHDBC hdbc, Char* dsn, SQLSMALLINT dsn_length, Char* /*user*/,
                      SQLSMALLINT /*user_length*/, Char* password, SQLSMALLINT password_length) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    std::map<std::string, std::string> attributes;
    attributes["DSN"] = InText(dsn, dsn_length);
    // A null password leaves PWD out, which Connect reads as an empty string, the same as an empty
    // password.
    if (password != nullptr) {
      attributes["PWD"] = InText(password, password_length);
    }
    // SQLConnect has no out-text, so null tells Connect not to build the completed connection
    // text.
    return tarnlow::odbc::Connect(dbc, std::move(attributes), nullptr);
  });
}

// Reads one record back. It does not go through OnConnection or OnStatement, since those would
// clear the very records asked for, and it adds no record of its own, so the same record can be
// read again, for example with a larger buffer.
template <typename Char>
SQLRETURN GetDiagRecImpl(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, Char* state,
                         SQLINTEGER* native, Char* message, SQLSMALLINT capacity,
                         SQLSMALLINT* length) {
  Diagnostics* diag = DiagnosticsOf(type, handle);
  if (diag == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  // Records count from 1 here; 0 addresses the header, which only the field function can read.
  if (record <= 0 || capacity < 0) {
    return SQL_ERROR;
  }
  // Ends the usual loop of the application: with two records, numbers 1 and 2 are returned and 3
  // gives SQL_NO_DATA. The cast is sound because the check above has ruled out zero and negative
  // numbers.
  if (static_cast<std::size_t>(record) > diag->records.size()) {
    return SQL_NO_DATA;
  }
  const auto& r = diag->records[static_cast<std::size_t>(record) - 1];
  if (state != nullptr) {
    // The six places are the five characters of the SQLSTATE and the terminator; the caller's
    // buffer must hold that many characters of its own width.
    tarnlow::odbc::OutTextShort(r.sqlstate, state, 6, nullptr);
  }
  if (native != nullptr) {
    *native = r.native;
  }
  const bool fits = tarnlow::odbc::OutTextShort(r.message, message, capacity, length);
  // With no message buffer the caller wants the state, the native code or the length, so text that
  // did not fit counts as truncation only when there was a buffer.
  return fits || message == nullptr ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// Reads one field of the header or of a record, again without clearing anything. `info` is
// untyped: the field decides whether a number or a text is written to it, and Char gives the width
// of the text. The first switch answers header fields whatever `record` holds; fields it does not
// know fall through to the checks on the record number and the second switch.
template <typename Char>
SQLRETURN GetDiagFieldImpl(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                           SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT capacity,
                           SQLSMALLINT* length) {
  Diagnostics* diag = DiagnosticsOf(type, handle);
  if (diag == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  // The type of `v` is passed on to OutValue, so the casts at the calls below are part of the
  // interface: the application provides a variable of the type ODBC sets for the field, and a
  // changed cast would change what is written into it.
  auto put_int = [&](auto v) { return tarnlow::odbc::OutValue(v, info, length); };
  auto put_text = [&](const std::string& s) -> SQLRETURN {
    // Lengths in bytes here, in both forms.
    const bool fits = tarnlow::odbc::OutTextShort(s, static_cast<Char*>(info), capacity, length,
                                                  sizeof(Char) > 1);
    return fits || info == nullptr ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
  };
  switch (field) {
    case SQL_DIAG_NUMBER:
      return put_int(static_cast<SQLINTEGER>(diag->records.size()));
    case SQL_DIAG_RETURNCODE:
      return put_int(static_cast<SQLRETURN>(diag->return_code));
    // Diagnostics::Clear does not reset row_count, so clearing the records for a new call leaves
    // this number as it was.
    case SQL_DIAG_ROW_COUNT:
      return put_int(static_cast<SQLLEN>(diag->row_count));
    case SQL_DIAG_CURSOR_ROW_COUNT:
      return put_int(static_cast<SQLLEN>(-1));
    case SQL_DIAG_DYNAMIC_FUNCTION:
      // The kind of SQL statement is not reported: the text is empty, and the code below says
      // unknown to match.
      return put_text("");
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      return put_int(static_cast<SQLINTEGER>(SQL_DIAG_UNKNOWN_STATEMENT));
    default:
      break;
  }
  // From here on the field belongs to a record, so `record` must be at least 1. An unknown field
  // with record 0 also ends here.
  if (record <= 0) {
    return SQL_ERROR;
  }
  if (static_cast<std::size_t>(record) > diag->records.size()) {
    return SQL_NO_DATA;
  }
  const auto& r = diag->records[static_cast<std::size_t>(record) - 1];
  switch (field) {
    case SQL_DIAG_SQLSTATE:
      return put_text(r.sqlstate);
    case SQL_DIAG_NATIVE:
      return put_int(static_cast<SQLINTEGER>(r.native));
    case SQL_DIAG_MESSAGE_TEXT:
      return put_text(r.message);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      // The test asks whether the state starts with IM, the class that ODBC itself defines.
      // "IM002" would give "ODBC 3.0"; "08003" gives "ISO 9075". Class and subclass get the same
      // answer.
      return put_text(r.sqlstate.rfind("IM", 0) == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
      return put_text("");
    case SQL_DIAG_ROW_NUMBER:
      // Records hold no position in a rowset, so the row and the column are reported as unknown.
      return put_int(static_cast<SQLLEN>(SQL_ROW_NUMBER_UNKNOWN));
    case SQL_DIAG_COLUMN_NUMBER:
      return put_int(static_cast<SQLINTEGER>(SQL_COLUMN_NUMBER_UNKNOWN));
    default:
      return SQL_ERROR;
  }
}

// Describes one column from the same ResultColumn that the rest of the driver uses; its SQL type,
// size and digits are derived by TypeInfoOf. Each output pointer may be null, and then that item
// is left out.
template <typename Char>
SQLRETURN DescribeColImpl(SQLHSTMT hstmt, SQLUSMALLINT column, Char* name, SQLSMALLINT capacity,
                          SQLSMALLINT* name_length, SQLSMALLINT* data_type, SQLULEN* size,
                          SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    const auto& c = tarnlow::odbc::Column(stmt, column);
    const auto t = tarnlow::odbc::TypeInfoOf(c);
    SQLRETURN code = SQL_SUCCESS;
    // A truncated name is only a warning: the code is remembered instead of returned at once, so
    // the type, size, digits and nullability are still filled in.
    if (!tarnlow::odbc::OutTextShort(c.name, name, capacity, name_length) && name != nullptr) {
      stmt.diag.Add("01004", "Имя столбца усечено");
      code = SQL_SUCCESS_WITH_INFO;
    }
    if (data_type != nullptr) {
      *data_type = t.sql_type;
    }
    if (size != nullptr) {
      *size = t.column_size;
    }
    if (digits != nullptr) {
      *digits = t.decimal_digits;
    }
    // The answer is one of two definite values; SQL_NULLABLE_UNKNOWN is not used.
    if (nullable != nullptr) {
      *nullable = c.nullable ? SQL_NULLABLE : SQL_NO_NULLS;
    }
    return code;
  });
}

}  // namespace

extern "C" {

// Creates a handle and gives its ownership to the application, which returns it through
// SQLFreeHandle. Guarded does not fit here, because the new handle has no records to write to yet;
// the function therefore has its own handler, and running out of memory gives a bare SQL_ERROR.
SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  if (output == nullptr) {
    return SQL_ERROR;
  }
  try {
    switch (type) {
      case SQL_HANDLE_ENV:
        *output = new Environment();
        return SQL_SUCCESS;
      case SQL_HANDLE_DBC: {
        // A connection is created under an existing environment; for an environment itself `input`
        // is not looked at.
        Environment* env = Env(input);
        if (env == nullptr) {
          return SQL_INVALID_HANDLE;
        }
        *output = new Connection(env);
        return SQL_SUCCESS;
      }
      case SQL_HANDLE_STMT: {
        Connection* dbc = Dbc(input);
        if (dbc == nullptr) {
          return SQL_INVALID_HANDLE;
        }
        // The connection's set of statements is changed below, and its records are cleared, so the
        // same lock is needed as for any other call on the connection.
        std::lock_guard lock(dbc->mutex);
        dbc->diag.Clear();
        // Statements exist only on an open connection. The record goes to the connection, since
        // there is no statement yet that could carry it.
        if (dbc->db == nullptr) {
          dbc->diag.Add("08003", "Подключение не открыто");
          return SQL_ERROR;
        }
        auto* stmt = new Statement(dbc);
        // The set is how the connection reaches its statements: EndTransaction and Disconnect
        // close their cursors through it, and SQLFreeHandle deletes the ones left over.
        dbc->statements.insert(stmt);
        *output = stmt;
        return SQL_SUCCESS;
      }
      default:
        return SQL_ERROR;
    }
  } catch (const std::bad_alloc&) {
    return SQL_ERROR;
  }
}

// Destroys a handle. It does not use OnConnection or OnStatement, because Guarded writes the
// return code into the handle's diagnostics after the body, and by then the handle would be gone.
SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  switch (type) {
    case SQL_HANDLE_ENV: {
      Environment* env = Env(handle);
      if (env == nullptr) {
        return SQL_INVALID_HANDLE;
      }
      env->kind = HandleKind{};
      delete env;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_DBC: {
      Connection* dbc = Dbc(handle);
      if (dbc == nullptr) {
        return SQL_INVALID_HANDLE;
      }
      // SQLDisconnect has to come first. The handle survives this refusal, so the record can be
      // read from it and the call repeated after disconnecting.
      if (dbc->db != nullptr) {
        dbc->diag.Clear();
        dbc->diag.Add("HY010", "Подключение ещё открыто");
        return SQL_ERROR;
      }
      // Disconnect closes cursors but keeps the Statement objects, so those the application has
      // not freed are deleted here with their connection. Their handles must not be used or freed
      // afterwards.
      for (Statement* stmt : dbc->statements) {
        stmt->kind = HandleKind{};
        delete stmt;
      }
      dbc->kind = HandleKind{};
      delete dbc;
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
      Statement* stmt = Stmt(handle);
      if (stmt == nullptr) {
        return SQL_INVALID_HANDLE;
      }
      // The connection is taken from the statement before the delete, as both its lock and its set
      // are needed.
      Connection* dbc = stmt->dbc;
      std::lock_guard lock(dbc->mutex);
      // The statement must leave the set before it is deleted; otherwise the next EndTransaction
      // or Disconnect would call CloseCursor through a dangling pointer.
      dbc->statements.erase(stmt);
      stmt->kind = HandleKind{};
      delete stmt;
      return SQL_SUCCESS;
    }
    default:
      return SQL_ERROR;
  }
}

// Environment calls manage their diagnostics by hand: there is no connection whose lock could be
// taken, and an unknown attribute is recorded directly instead of through Fail.
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER /*length*/) {
  Environment* env = Env(henv);
  if (env == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  env->diag.Clear();
  // Integer attributes travel in the pointer argument itself, so the pointer is converted and not
  // followed.
  const auto number = static_cast<SQLINTEGER>(reinterpret_cast<std::intptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      env->odbc_version = number;
      return SQL_SUCCESS;
    // Accepted so that applications which set them go on, but the value is not stored;
    // SQLGetEnvAttr answers with constants for them.
    case SQL_ATTR_OUTPUT_NTS:
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
      return SQL_SUCCESS;
    default:
      env->diag.Add("HY092", "Неизвестный атрибут окружения");
      return SQL_ERROR;
  }
}

// Only the ODBC version comes from stored state. Termination of texts is reported as on, and the
// two pooling attributes as 0, whatever was set before.
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value,
                                SQLINTEGER /*capacity*/, SQLINTEGER* length) {
  Environment* env = Env(henv);
  if (env == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  env->diag.Clear();
  SQLINTEGER v = 0;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      v = env->odbc_version;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      v = SQL_TRUE;
      break;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
      v = 0;
      break;
    default:
      env->diag.Add("HY092", "Неизвестный атрибут окружения");
      return SQL_ERROR;
  }
  return tarnlow::odbc::OutValue(v, value, length);
}

// The window handle is dropped, as no dialog is ever shown. The two forms differ only in the
// character type that DriverConnectImpl deduces.
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND /*window*/, SQLCHAR* in,
                                   SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_capacity,
                                   SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  return DriverConnectImpl(hdbc, in, in_length, out, out_capacity, out_length, completion);
}
SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND /*window*/, SQLWCHAR* in,
                                    SQLSMALLINT in_length, SQLWCHAR* out, SQLSMALLINT out_capacity,
                                    SQLSMALLINT* out_length, SQLUSMALLINT completion) {
  return DriverConnectImpl(hdbc, in, in_length, out, out_capacity, out_length, completion);
}

SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsn_length, SQLCHAR* user,
                             SQLSMALLINT user_length, SQLCHAR* password,
                             SQLSMALLINT password_length) {
  return ConnectImpl(hdbc, dsn, dsn_length, user, user_length, password, password_length);
}
SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* dsn, SQLSMALLINT dsn_length, SQLWCHAR* user,
                              SQLSMALLINT user_length, SQLWCHAR* password,
                              SQLSMALLINT password_length) {
  return ConnectImpl(hdbc, dsn, dsn_length, user, user_length, password, password_length);
}

// Disconnect reports its refusals by throwing: 08003 when nothing is open, 25000 while a
// transaction is unfinished. On success the statement handles remain allocated, with their cursors
// closed, until they are freed or the connection handle is.
SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  return OnConnection(hdbc, [](Connection& dbc) {
    tarnlow::odbc::Disconnect(dbc);
    return SQL_SUCCESS;
  });
}

// `value` is untyped, so the last argument tells GetInfo whether to write texts as ANSI or wide
// characters; SQLGetInfoW passes true.
SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value,
                             SQLSMALLINT capacity, SQLSMALLINT* length) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    return tarnlow::odbc::GetInfo(dbc, type, value, capacity, length, false);
  });
}
SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value,
                              SQLSMALLINT capacity, SQLSMALLINT* length) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    return tarnlow::odbc::GetInfo(dbc, type, value, capacity, length, true);
  });
}

// The connection handle serves only for the lock and the diagnostics. The answer does not depend
// on the connection, so it need not be open.
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  return OnConnection(
      hdbc, [&](Connection&) { return tarnlow::odbc::GetFunctions(function, supported); });
}

// Works before and after the open, since the settings are kept in the Connection. Setting the
// access mode before the open decides how the file is opened.
SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER length) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    return tarnlow::odbc::SetConnectAttr(dbc, attribute, value, length, false);
  });
}
// SetConnectAttr uses neither the length nor the wide flag, so this form behaves exactly like the
// ANSI one.
SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER length) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    return tarnlow::odbc::SetConnectAttr(dbc, attribute, value, length, true);
  });
}
// The wide flag matters for one attribute, SQL_ATTR_CURRENT_CATALOG, whose value is the path of
// the database; the other supported ones are numbers.
SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value,
                                    SQLINTEGER capacity, SQLINTEGER* length) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    return tarnlow::odbc::GetConnectAttr(dbc, attribute, value, capacity, length, false);
  });
}
SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value,
                                     SQLINTEGER capacity, SQLINTEGER* length) {
  return OnConnection(hdbc, [&](Connection& dbc) {
    return tarnlow::odbc::GetConnectAttr(dbc, attribute, value, capacity, length, true);
  });
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT completion) {
  if (type == SQL_HANDLE_ENV) {
    // The driver manager passes an environment's end on to each connection.
    return Env(handle) != nullptr ? SQL_SUCCESS : SQL_INVALID_HANDLE;
  }
  // A transaction belongs to a connection, so a statement handle is refused, and without a record.
  if (type != SQL_HANDLE_DBC) {
    return SQL_ERROR;
  }
  // EndTransaction closes the cursors of all the connection's statements, on commit and on
  // rollback alike. With no transaction open it still closes them and returns success.
  return OnConnection(
      handle, [&](Connection& dbc) { return tarnlow::odbc::EndTransaction(dbc, completion); });
}

// The attribute value is passed on without a text width, so the ANSI and wide forms do the same.
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER /*length*/) {
  return OnStatement(
      hstmt, [&](Statement& stmt) { return tarnlow::odbc::SetStmtAttr(stmt, attribute, value); });
}
SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER /*length*/) {
  return OnStatement(
      hstmt, [&](Statement& stmt) { return tarnlow::odbc::SetStmtAttr(stmt, attribute, value); });
}
SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER capacity, SQLINTEGER* length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::GetStmtAttr(stmt, attribute, value, capacity, length);
  });
}
SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value,
                                  SQLINTEGER capacity, SQLINTEGER* length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::GetStmtAttr(stmt, attribute, value, capacity, length);
  });
}

// The text is converted inside the body, so an exception during the conversion, such as running
// out of memory, becomes a diagnostic too. The same holds for the other calls that take texts.
SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::ExecDirect(stmt, InText(text, length));
  });
}
SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* text, SQLINTEGER length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::ExecDirect(stmt, InText(text, length));
  });
}
SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  return OnStatement(
      hstmt, [&](Statement& stmt) { return tarnlow::odbc::Prepare(stmt, InText(text, length)); });
}
SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* text, SQLINTEGER length) {
  return OnStatement(
      hstmt, [&](Statement& stmt) { return tarnlow::odbc::Prepare(stmt, InText(text, length)); });
}
SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
  return OnStatement(hstmt, [](Statement& stmt) { return tarnlow::odbc::Execute(stmt); });
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* count) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    // The count describes a prepared statement, so without one the call is out of sequence. A null
    // `count` is allowed and makes the call a mere check.
    if (!stmt.prepared) {
      Fail("HY010", "Инструкция не подготовлена");
    }
    if (count != nullptr) {
      *count = static_cast<SQLSMALLINT>(stmt.parameter_count);
    }
    return SQL_SUCCESS;
  });
}

// Remembers where a parameter's value will be found; the buffer and the indicator are not read
// here, so the application must keep both alive until the statement is executed. The declared size
// and digits are ignored.
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT number, SQLSMALLINT io_type,
                                   SQLSMALLINT c_type, SQLSMALLINT sql_type,
                                   SQLULEN /*column_size*/, SQLSMALLINT /*digits*/,
                                   SQLPOINTER value, SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    if (number == 0) {
      Fail("07009", "Параметры нумеруются с 1");
    }
    if (io_type != SQL_PARAM_INPUT) {
      Fail("HYC00", "Поддерживаются только входные параметры");
    }
    // Binding a number again replaces all five fields of the earlier binding. The number is not
    // compared with parameter_count, so parameters may be bound before the statement is prepared.
    tarnlow::odbc::Parameter& p = stmt.parameters[number];
    p.c_type = c_type;
    p.sql_type = sql_type;
    p.value = value;
    p.buffer_length = buffer_length;
    p.indicator = indicator;
    return SQL_SUCCESS;
  });
}

// Together with SQLPutData this supplies values at execution: the application asks here which
// parameter is wanted, sends its data in pieces with SQLPutData, and calls here again to move on.
// SQLCancel abandons the sequence.
SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* value) {
  return OnStatement(hstmt, [&](Statement& stmt) { return tarnlow::odbc::ParamData(stmt, value); });
}
SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER data, SQLLEN length) {
  return OnStatement(hstmt,
                     [&](Statement& stmt) { return tarnlow::odbc::PutData(stmt, data, length); });
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
  return OnStatement(hstmt,
                     [&](Statement& stmt) { return tarnlow::odbc::NumResultCols(stmt, count); });
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT capacity, SQLSMALLINT* name_length,
                                 SQLSMALLINT* data_type, SQLULEN* size, SQLSMALLINT* digits,
                                 SQLSMALLINT* nullable) {
  return DescribeColImpl(hstmt, column, name, capacity, name_length, data_type, size, digits,
                         nullable);
}
SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT column, SQLWCHAR* name,
                                  SQLSMALLINT capacity, SQLSMALLINT* name_length,
                                  SQLSMALLINT* data_type, SQLULEN* size, SQLSMALLINT* digits,
                                  SQLSMALLINT* nullable) {
  return DescribeColImpl(hstmt, column, name, capacity, name_length, data_type, size, digits,
                         nullable);
}

// The field decides whether the answer goes to `text` or to `number`; the last argument gives the
// character width of the text, as in SQLGetInfo.
SQLRETURN SQL_API SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT capacity, SQLSMALLINT* length,
                                  SQLLEN* number) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::ColAttribute(stmt, column, field, text, capacity, length, number, false);
  });
}
SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT capacity, SQLSMALLINT* length,
                                   SQLLEN* number) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::ColAttribute(stmt, column, field, text, capacity, length, number, true);
  });
}

// Stores the target for later fetches; nothing is written to it now, so both pointers must stay
// valid while the binding lasts. The column is not checked against a result, so columns may be
// bound before execution.
SQLRETURN SQL_API SQLBindCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    if (column == 0) {
      Fail("07009", "Закладки не поддерживаются");
    }
    // Unbinding takes two nulls. With a null target but a real indicator the column stays bound,
    // so the binding still carries the place for the length. Unbinding a column that was not bound
    // also succeeds.
    if (target == nullptr && indicator == nullptr) {
      stmt.bindings.erase(column);
      return SQL_SUCCESS;
    }
    stmt.bindings[column] = {c_type, target, buffer_length, indicator};
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  return OnStatement(hstmt, [](Statement& stmt) { return tarnlow::odbc::Fetch(stmt); });
}

SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT orientation, SQLLEN /*offset*/) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    // The cursor moves only forward, so SQL_FETCH_NEXT is accepted and ends in the same Fetch as
    // SQLFetch. The offset can be ignored, as that orientation has no use for it.
    if (orientation != SQL_FETCH_NEXT) {
      Fail("HY106", "Курсор только прямой: поддерживается лишь SQL_FETCH_NEXT");
    }
    return tarnlow::odbc::Fetch(stmt);
  });
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT c_type,
                             SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::GetData(stmt, column, c_type, target, buffer_length, indicator);
  });
}

// Reads the statement's own row_count, which is a separate field from the one in Diagnostics that
// SQL_DIAG_ROW_COUNT reports.
SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* count) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    if (count != nullptr) {
      *count = stmt.row_count;
    }
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  // One result a statement: there is never a next one.
  return OnStatement(hstmt, [](Statement& stmt) {
    // Asking for the next result gives up the current one, so rows not yet fetched are lost after
    // this call.
    stmt.CloseCursor();
    return SQL_NO_DATA;
  });
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT hstmt) {
  return OnStatement(hstmt, [](Statement& stmt) {
    // This is the strict way to close: no open result is an error. SQLFreeStmt with SQL_CLOSE
    // makes no such test and succeeds either way.
    if (stmt.result == nullptr) {
      Fail("24000", "Нет открытого курсора");
    }
    stmt.CloseCursor();
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
  // Calls run to their end before they return; only data at execution can be given up.
  return OnStatement(hstmt, [](Statement& stmt) {
    // Drops the wait for data and the pieces already received; the parameter bindings stay. The
    // call takes the connection's lock like any other, so from another thread it waits until a
    // running call has returned.
    stmt.need_data = false;
    stmt.sent.clear();
    return SQL_SUCCESS;
  });
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  // SQL_DROP is handed over before OnStatement, which would otherwise hold the lock that
  // SQLFreeHandle takes as well and then write a return code into the deleted statement.
  if (option == SQL_DROP) {
    return SQLFreeHandle(SQL_HANDLE_STMT, hstmt);
  }
  return OnStatement(hstmt, [&](Statement& stmt) {
    switch (option) {
      case SQL_CLOSE:
        stmt.CloseCursor();
        return SQL_SUCCESS;
      // Each option clears one thing: SQL_UNBIND the column bindings, SQL_RESET_PARAMS the
      // parameter bindings. Neither touches an open cursor or the prepared text.
      case SQL_UNBIND:
        stmt.bindings.clear();
        return SQL_SUCCESS;
      case SQL_RESET_PARAMS:
        stmt.parameters.clear();
        return SQL_SUCCESS;
      default:
        Fail("HY092", "Неверный вид освобождения");
    }
  });
}

// All four arguments go through NameArg, so Tables can tell an argument left out from an empty
// one.
SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalog_length,
                            SQLCHAR* schema, SQLSMALLINT schema_length, SQLCHAR* table,
                            SQLSMALLINT table_length, SQLCHAR* types, SQLSMALLINT types_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::Tables(stmt, NameArg(catalog, catalog_length),
                                 NameArg(schema, schema_length), NameArg(table, table_length),
                                 NameArg(types, types_length));
  });
}
SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* catalog, SQLSMALLINT catalog_length,
                             SQLWCHAR* schema, SQLSMALLINT schema_length, SQLWCHAR* table,
                             SQLSMALLINT table_length, SQLWCHAR* types, SQLSMALLINT types_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::Tables(stmt, NameArg(catalog, catalog_length),
                                 NameArg(schema, schema_length), NameArg(table, table_length),
                                 NameArg(types, types_length));
  });
}

// The catalog and schema arguments are ignored in this call and in the primary key, statistics and
// foreign key calls; only the table and, here, the column narrow the result.
SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR* /*catalog*/, SQLSMALLINT /*catalog_length*/,
                             SQLCHAR* /*schema*/, SQLSMALLINT /*schema_length*/, SQLCHAR* table,
                             SQLSMALLINT table_length, SQLCHAR* column, SQLSMALLINT column_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::Columns(stmt, NameArg(table, table_length),
                                  NameArg(column, column_length));
  });
}
SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR* /*catalog*/, SQLSMALLINT /*catalog_length*/,
                              SQLWCHAR* /*schema*/, SQLSMALLINT /*schema_length*/, SQLWCHAR* table,
                              SQLSMALLINT table_length, SQLWCHAR* column,
                              SQLSMALLINT column_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::Columns(stmt, NameArg(table, table_length),
                                  NameArg(column, column_length));
  });
}

SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* /*catalog*/,
                                 SQLSMALLINT /*catalog_length*/, SQLCHAR* /*schema*/,
                                 SQLSMALLINT /*schema_length*/, SQLCHAR* table,
                                 SQLSMALLINT table_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::PrimaryKeys(stmt, NameArg(table, table_length));
  });
}
SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR* /*catalog*/,
                                  SQLSMALLINT /*catalog_length*/, SQLWCHAR* /*schema*/,
                                  SQLSMALLINT /*schema_length*/, SQLWCHAR* table,
                                  SQLSMALLINT table_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::PrimaryKeys(stmt, NameArg(table, table_length));
  });
}

// `unique` is passed on as the application gave it; the reserved argument, which in ODBC asks for
// exact or quick statistics, has no effect.
SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR* /*catalog*/,
                                SQLSMALLINT /*catalog_length*/, SQLCHAR* /*schema*/,
                                SQLSMALLINT /*schema_length*/, SQLCHAR* table,
                                SQLSMALLINT table_length, SQLUSMALLINT unique,
                                SQLUSMALLINT /*reserved*/) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::Statistics(stmt, NameArg(table, table_length), unique);
  });
}
SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR* /*catalog*/,
                                 SQLSMALLINT /*catalog_length*/, SQLWCHAR* /*schema*/,
                                 SQLSMALLINT /*schema_length*/, SQLWCHAR* table,
                                 SQLSMALLINT table_length, SQLUSMALLINT unique,
                                 SQLUSMALLINT /*reserved*/) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::Statistics(stmt, NameArg(table, table_length), unique);
  });
}

// Either table may be null and then arrives as an empty optional, which lets ForeignKeys see which
// side of the relationship was named.
SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR* /*pk_catalog*/,
                                 SQLSMALLINT /*pk_catalog_length*/, SQLCHAR* /*pk_schema*/,
                                 SQLSMALLINT /*pk_schema_length*/, SQLCHAR* pk_table,
                                 SQLSMALLINT pk_table_length, SQLCHAR* /*fk_catalog*/,
                                 SQLSMALLINT /*fk_catalog_length*/, SQLCHAR* /*fk_schema*/,
                                 SQLSMALLINT /*fk_schema_length*/, SQLCHAR* fk_table,
                                 SQLSMALLINT fk_table_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::ForeignKeys(stmt, NameArg(pk_table, pk_table_length),
                                      NameArg(fk_table, fk_table_length));
  });
}
SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR* /*pk_catalog*/,
                                  SQLSMALLINT /*pk_catalog_length*/, SQLWCHAR* /*pk_schema*/,
                                  SQLSMALLINT /*pk_schema_length*/, SQLWCHAR* pk_table,
                                  SQLSMALLINT pk_table_length, SQLWCHAR* /*fk_catalog*/,
                                  SQLSMALLINT /*fk_catalog_length*/, SQLWCHAR* /*fk_schema*/,
                                  SQLSMALLINT /*fk_schema_length*/, SQLWCHAR* fk_table,
                                  SQLSMALLINT fk_table_length) {
  return OnStatement(hstmt, [&](Statement& stmt) {
    return tarnlow::odbc::ForeignKeys(stmt, NameArg(pk_table, pk_table_length),
                                      NameArg(fk_table, fk_table_length));
  });
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT data_type) {
  return OnStatement(hstmt,
                     [&](Statement& stmt) { return tarnlow::odbc::TypeInfo(stmt, data_type); });
}
SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT hstmt, SQLSMALLINT data_type) {
  return OnStatement(hstmt,
                     [&](Statement& stmt) { return tarnlow::odbc::TypeInfo(stmt, data_type); });
}

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                                SQLSMALLINT capacity, SQLSMALLINT* length) {
  return GetDiagRecImpl(type, handle, record, state, native, message, capacity, length);
}
SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                 SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* message,
                                 SQLSMALLINT capacity, SQLSMALLINT* length) {
  return GetDiagRecImpl(type, handle, record, state, native, message, capacity, length);
}
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                  SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT capacity,
                                  SQLSMALLINT* length) {
  // The character type is spelled out because `info` is a void pointer, from which the template
  // could not deduce it.
  return GetDiagFieldImpl<SQLCHAR>(type, handle, record, field, info, capacity, length);
}
SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                   SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT capacity,
                                   SQLSMALLINT* length) {
  return GetDiagFieldImpl<SQLWCHAR>(type, handle, record, field, info, capacity, length);
}

}  // extern "C"
