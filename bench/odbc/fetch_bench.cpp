// A full-table fetch of the largest fixture table (tblWordsIndex of
// host-1k.mdb, 20,471 rows) through unixODBC's driver manager, once through
// this project's driver and once through mdbtools' (Debian's odbc-mdbtools,
// read-only), each value taken with SQLGetData as a client does. Google
// Benchmark prints rows per second for each driver side by side, and each
// driver's answer as a label: its rows and a hash of every value's text, the
// same on both lines when the two drivers read the table alike.
//   build/bin/odbc_fetch_bench [--fixture FILE] [--table NAME]
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_argument.h"

namespace {

std::filesystem::path g_fixture;
std::string g_table = "tblWordsIndex";

struct Driver {
  const char* name;
  std::string library;
};

SQLCHAR* Text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

void FullFetch(benchmark::State& state, const Driver& driver) {
  if (!std::filesystem::exists(driver.library)) {
    state.SkipWithError(("no driver at " + driver.library).c_str());
    return;
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  const std::string text =
      "DRIVER=" + driver.library + ";DBQ=" + g_fixture.string() + ";ReadOnly=1;";
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, Text(text), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT))) {
    state.SkipWithError("the driver does not connect");
  } else {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    const std::string sql = "SELECT * FROM " + g_table;
    std::int64_t rows = 0;
    std::int64_t rows_per_pass = 0;
    std::uint64_t hash = 0;
    std::vector<char> buffer(4096);
    for (auto _ : state) {
      rows_per_pass = 0;
      hash = 14695981039346656037u;  // FNV-1a over the values' text
      if (!SQL_SUCCEEDED(SQLExecDirect(stmt, Text(sql), SQL_NTS))) {
        state.SkipWithError("the query fails");
        break;
      }
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
          SQLLEN length = 0;
          SQLGetData(stmt, c, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()),
                     &length);
          const std::size_t n =
              length < 0 ? 0 : std::min(static_cast<std::size_t>(length), buffer.size() - 1);
          for (std::size_t i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211u;
          }
          hash = (hash ^ 0xFFu) * 1099511628211u;  // the field's end
        }
        ++rows;
        ++rows_per_pass;
      }
      SQLFreeStmt(stmt, SQL_CLOSE);
    }
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    char label[64];
    std::snprintf(label, sizeof label, "%lld rows, hash %016llx",
                  static_cast<long long>(rows_per_pass), static_cast<unsigned long long>(hash));
    state.SetLabel(label);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--table" && i + 1 < argc) {
      g_table = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  g_fixture = tarnlow::bench::InitializeWithFixture(count, args.data());
  static const Driver kOurs{"tarnlow", TARNLOW_ODBC_DRIVER};
  static const Driver kMdbtools{"mdbtools", TARNLOW_MDBTOOLS_ODBC_DRIVER};
  for (const Driver* d : {&kOurs, &kMdbtools}) {
    benchmark::RegisterBenchmark((std::string("FullFetch/") + d->name).c_str(),
                                 [d](benchmark::State& s) { FullFetch(s, *d); })
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
