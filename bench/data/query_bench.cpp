// The SQL executor over a host database: a whole table fetched (rows per
// second), a row found by its key through the primary index against the same
// search by an expression that has to scan, and a join with grouping.
// Usage: data_query_bench [--fixture FILE] [benchmark flags].
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "fixture_argument.h"

namespace {

using tarnlow::data::Connection;
using tarnlow::data::QueryOutcome;
using tarnlow::jet::Value;

Connection* g_connection = nullptr;

std::int64_t Drain(QueryOutcome outcome) {
  std::int64_t rows = 0;
  while (outcome.rows->Next()) {
    benchmark::DoNotOptimize(outcome.rows->row().data());
    ++rows;
  }
  return rows;
}

void BM_FetchWholeTable(benchmark::State& state) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    rows += Drain(g_connection->Run("SELECT * FROM tblWordsIndex"));
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchWholeTable)->Unit(benchmark::kMillisecond);

// `key_expression` is the key itself (through the index) or an expression of
// it (a scan).
void FindByKey(benchmark::State& state, const std::string& key_expression) {
  const std::string query = "SELECT Name_RU FROM tblNormDocuments WHERE " + key_expression + " = ?";
  std::int32_t key = 1;
  for (auto _ : state) {
    const std::vector<Value> parameters = {Value::Long(key)};
    benchmark::DoNotOptimize(Drain(g_connection->Run(query, parameters)));
    key = key % 1000 + 1;
  }
}
void BM_FindByKeyThroughIndex(benchmark::State& state) {
  FindByKey(state, "NormDocumentID");
}
void BM_FindByKeyScanning(benchmark::State& state) {
  FindByKey(state, "NormDocumentID + 0");
}
BENCHMARK(BM_FindByKeyThroughIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindByKeyScanning)->Unit(benchmark::kMicrosecond);

void BM_JoinAndGroup(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Drain(
        g_connection->Run("SELECT d.NormDocumentID, COUNT(*) AS links FROM tblNormDocuments AS d "
                          "INNER JOIN tblLinks AS l ON d.NormDocumentID = l.FromDocumentID "
                          "GROUP BY d.NormDocumentID ORDER BY COUNT(*) DESC")));
  }
}
BENCHMARK(BM_JoinAndGroup)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto fixture = tarnlow::bench::InitializeWithFixture(argc, argv);
  Connection connection;
  try {
    connection.SetMode(tarnlow::data::adModeRead);
    connection.Open("driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=" +
                        fixture.string() + "\"",
                    "", "");
  } catch (const tarnlow::data::DataError& e) {
    std::cerr << fixture.string() << ": " << e.description() << "\n";
    return 1;
  }
  g_connection = &connection;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
