// Rows per second: a full scan of tblWordsIndex in host-1k.mdb (the largest
// host fixture table, about 20,000 rows), a walk of its WordID index with
// and without fetching each row, and mdbtools' `mdb-export` of the same table
// for comparison. Benchmarks whose fixture or tool is missing are skipped with
// a message. Usage: jet_scan_bench [--fixture FILE] [benchmark flags].
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>
#include <vector>

#include "fixture_argument.h"
#include "jet/database.h"
#include "jet/index.h"

namespace {

namespace fs = std::filesystem;
using tarnlow::jet::Database;

constexpr const char* kTable = "tblWordsIndex";
constexpr const char* kIndex = "WordID";

std::string g_fixture;  // a private copy of the fixture

std::unique_ptr<Database> OpenOrDie() {
  auto database = Database::Open(g_fixture);
  if (!database.ok()) {
    std::cerr << database.failure().description << "\n";
    std::exit(1);
  }
  return std::move(database).value();
}

void BM_FullScan(benchmark::State& state) {
  auto database = OpenOrDie();
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto table = database->OpenTable(kTable);
    auto scan = table->Scan();
    while (*scan->Next()) {
      for (std::size_t i = 0; i < scan->row().column_count(); ++i) {
        benchmark::DoNotOptimize(scan->row().Get(i));
      }
      ++rows;
    }
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void WalkIndex(benchmark::State& state, bool fetch) {
  auto database = OpenOrDie();
  auto table = database->OpenTable(kTable);
  std::int64_t entries = 0;
  for (auto _ : state) {
    // A fresh Index each time, so that its pages are decoded again (the page
    // cache below stays warm).
    auto index = tarnlow::jet::Index::Open(*database, *table, kIndex);
    if (!index.ok()) {
      state.SkipWithError(index.failure().description.c_str());
      return;
    }
    auto cursor = index->Cursor();
    while (*cursor.Next()) {
      if (fetch) {
        benchmark::DoNotOptimize(table->FetchRow(cursor.entry().row));
      }
      ++entries;
    }
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}

void BM_IndexWalk(benchmark::State& state) {
  WalkIndex(state, false);
}
void BM_IndexWalkFetchRows(benchmark::State& state) {
  WalkIndex(state, true);
}

// The same table through mdbtools, as a separate process writing CSV to
// /dev/null; the row count comes from the table definition. Every benchmark
// here is timed by the wall clock, as the child process's time is not ours.
void BM_MdbExport(benchmark::State& state) {
  auto database = OpenOrDie();
  auto table = database->OpenTable(kTable);
  const auto rows = static_cast<std::int64_t>(table->def().row_count);
  const std::string command = "mdb-export '" + g_fixture + "' " + kTable + " > /dev/null";
  std::int64_t total = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("mdb-export failed");
      return;
    }
    total += rows;
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

bool HaveMdbExport() {
  return std::system("command -v mdb-export > /dev/null 2>&1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = tarnlow::bench::InitializeWithFixture(argc, argv);
  if (!fs::exists(source)) {
    std::cout << "skipped: no fixture " << source << "\n";
    return 0;
  }
  // A private copy: the fixtures are never opened in place.
  const fs::path copy = fs::temp_directory_path() / ("tarnlow-bench-" + std::to_string(::getpid()) + "-" + source.filename().string());
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  g_fixture = copy.string();

  benchmark::RegisterBenchmark("FullScan/tblWordsIndex", BM_FullScan)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("IndexWalk/tblWordsIndex.WordID", BM_IndexWalk)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("IndexWalkFetchRows/tblWordsIndex.WordID", BM_IndexWalkFetchRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  if (HaveMdbExport()) {
    benchmark::RegisterBenchmark("MdbExport/tblWordsIndex", BM_MdbExport)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  } else {
    std::cout << "skipped: mdb-export not found (apt-get install mdbtools)\n";
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove(copy);
  return 0;
}
