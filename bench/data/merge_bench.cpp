// The record merge's access pattern through the data layer: for each of
// 10,000 source rows, MoveFirst, Find("Key=n") and one field written, in an
// updatable rowset over a target of 10,000, 100,000 or 1,000,000 rows (each
// field write is saved by the next MoveFirst, a save of its own). The same
// work with a scanning Find ("Key>=n", which reads row after row) runs over
// the smallest target for fewer source rows. The cost per source row must
// stay within a factor of 3 from the smallest target to the largest, and far
// below scanning; the program prints both ratios at the end.
//
// The targets are copies of host-1k.mdb whose tblFavorCatalog (a Long key
// with a unique index, a text column) gets the rows, inserted in batches, once
// per run in a temporary folder. Usage: data_merge_bench [--fixture FILE]
// [--largest N] [benchmark flags].
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "data/connection.h"
#include "data/errors.h"
#include "jet/database.h"
#include "jet/table_writer.h"

namespace {

namespace fs = std::filesystem;
using tarnlow::data::Connection;
using tarnlow::data::FieldValue;
using tarnlow::data::Recordset;

constexpr const char* kTable = "tblFavorCatalog";
constexpr const char* kKey = "FavorCatalogID";
constexpr const char* kText = "Name_RU";
constexpr std::int32_t kFirstKey = 10000000;  // above every key of the fixture
constexpr std::int64_t kSourceRows = 10000;
constexpr std::int64_t kScanSourceRows = 300;
constexpr std::int64_t kRowsPerBatch = 50000;

fs::path g_fixture;
fs::path g_dir;
std::map<std::int64_t, fs::path> g_targets;         // by row count
std::map<std::string, double> g_us_per_source_row;  // by benchmark name
std::map<std::string, double> g_cpu_us_per_source_row;

double PeakRssMib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void Die(const std::string& what) {
  std::cerr << what << "\n";
  std::exit(1);
}

std::string ConnectionText(const fs::path& file) {
  return "driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=" + file.string() +
         ";DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;\"";
}

// A copy of the fixture with `rows` more rows in the table, keys kFirstKey on.
fs::path BuildTarget(std::int64_t rows) {
  const fs::path file = g_dir / ("target-" + std::to_string(rows) + ".mdb");
  fs::copy_file(g_fixture, file, fs::copy_options::overwrite_existing);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  tarnlow::jet::OpenOptions options;
  options.access = tarnlow::platform::FileAccess::kReadWriteExclusive;
  auto database = tarnlow::jet::Database::Open(file.string(), options);
  if (!database.ok()) {
    Die(database.failure().description);
  }
  auto writer = tarnlow::jet::TableWriter::Open(**database, kTable);
  if (!writer.ok()) {
    Die(writer.failure().description);
  }
  tarnlow::jet::TableWriter& w = **writer;
  for (std::int64_t done = 0; done < rows;) {
    if (auto s = w.BeginBatch(); !s.ok()) {
      Die(s.failure().description);
    }
    for (std::int64_t i = 0; i < kRowsPerBatch && done < rows; ++i, ++done) {
      const auto key = static_cast<std::int32_t>(kFirstKey + done);
      auto row = w.MakeRow({{kKey, tarnlow::jet::Value::Long(key)},
                            {kText, tarnlow::jet::Value::String("Запись " + std::to_string(key))}});
      if (!row.ok()) {
        Die(row.failure().description);
      }
      if (auto saved = w.Insert(*row); !saved.ok()) {
        Die(saved.failure().description);
      }
    }
    if (auto s = w.CommitBatch(); !s.ok()) {
      Die(s.failure().description);
    }
  }
  return file;
}

// One iteration: the merge's pattern for `sources` source rows, spread over
// the target's keys.
void MergePattern(benchmark::State& state, std::int64_t target_rows, bool scanning) {
  const std::int64_t sources = scanning ? kScanSourceRows : kSourceRows;
  Connection connection;
  connection.Open(ConnectionText(g_targets.at(target_rows)), "", "");
  Recordset rowset;
  rowset.Open(std::string("select * from ") + kTable, connection);
  const std::string op = scanning ? ">=" : "=";
  // The first search builds what later ones use; it is part of opening.
  rowset.Find(std::string(kKey) + op + std::to_string(kFirstKey));
  const std::int64_t stride = target_rows / sources;
  std::int64_t done = 0;
  const double cpu_start = CpuSeconds();
  for (auto _ : state) {
    for (std::int64_t s = 0; s < sources; ++s) {
      const std::int64_t key = kFirstKey + (s * stride + s % stride) % target_rows;
      rowset.MoveFirst();
      rowset.Find(std::string(kKey) + op + std::to_string(key));
      if (rowset.Eof()) {
        state.SkipWithError("a key was not found");
        return;
      }
      rowset.GetFields().Item(kText).SetValue(
          FieldValue::String("Изменено " + std::to_string(key)));
    }
    rowset.MoveFirst();  // saves the last one
    done += sources;
  }
  // Each save waits for the disk (three syncs); the processor's share shows
  // the data layer's and the engine's own cost apart from it.
  state.counters["cpu_us_per_source_row"] =
      (CpuSeconds() - cpu_start) * 1e6 / static_cast<double>(std::max<std::int64_t>(done, 1));
  state.counters["source_rows"] = static_cast<double>(done);
  state.counters["us_per_source_row"] = benchmark::Counter(
      static_cast<double>(done), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_mib"] = PeakRssMib();
}

// Google Benchmark reports the counters; the ratios need the raw numbers.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("us_per_source_row");
      if (it != run.counters.end()) {
        g_us_per_source_row[run.benchmark_name()] = it->second.value * 1e6;
      }
      const auto cpu = run.counters.find("cpu_us_per_source_row");
      if (cpu != run.counters.end()) {
        g_cpu_us_per_source_row[run.benchmark_name()] = cpu->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  g_fixture = fs::path(TARNLOW_SHARED_DIR) / "fixtures" / "host" / "host-1k.mdb";
  std::int64_t largest = 1000000;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fixture" && i + 1 < argc) {
      g_fixture = argv[++i];
    } else if (arg == "--largest" && i + 1 < argc) {
      largest = std::atoll(argv[++i]);
    } else {
      args.push_back(argv[i]);
    }
  }
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  if (!fs::exists(g_fixture)) {
    std::cout << "skipped: no fixture " << g_fixture << "\n";
    return 0;
  }
  g_dir = fs::temp_directory_path() / ("tarnlow-merge-bench-" + std::to_string(::getpid()));
  fs::create_directories(g_dir);
  std::vector<std::int64_t> sizes;
  for (std::int64_t n = 10000; n <= largest; n *= 10) {
    sizes.push_back(n);
  }
  for (const std::int64_t n : sizes) {
    const auto start = std::chrono::steady_clock::now();
    g_targets[n] = BuildTarget(n);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::cout << "target of " << n << " rows built in " << took.count() << " s ("
              << static_cast<double>(n) / took.count() << " rows/s, batches of " << kRowsPerBatch
              << ")" << std::endl;
  }
  for (const std::int64_t n : sizes) {
    benchmark::RegisterBenchmark(("MergePattern/indexed/" + std::to_string(n)).c_str(),
                                 [n](benchmark::State& state) { MergePattern(state, n, false); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark(
      ("MergePattern/scanning/" + std::to_string(sizes.front())).c_str(),
      [&](benchmark::State& state) { MergePattern(state, sizes.front(), true); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  Recorder recorder;
  try {
    benchmark::RunSpecifiedBenchmarks(&recorder);
  } catch (const tarnlow::data::DataError& e) {
    Die(e.what());
  }
  benchmark::Shutdown();
  const std::string smallest =
      "MergePattern/indexed/" + std::to_string(sizes.front()) + "/iterations:1/real_time";
  const std::string biggest =
      "MergePattern/indexed/" + std::to_string(sizes.back()) + "/iterations:1/real_time";
  const std::string scan =
      "MergePattern/scanning/" + std::to_string(sizes.front()) + "/iterations:1/real_time";
  for (const auto& [what, costs] : {std::pair{"wall clock", &g_us_per_source_row},
                                    std::pair{"processor", &g_cpu_us_per_source_row}}) {
    if (costs->count(smallest) && costs->count(biggest)) {
      const double growth = costs->at(biggest) / costs->at(smallest);
      std::cout << what << ": cost per source row, largest / smallest target: " << growth
                << (growth <= 3 ? " (within 3)" : " (OVER 3)") << "\n";
    }
    if (costs->count(smallest) && costs->count(scan)) {
      std::cout << what << ": cost per source row, scanning / indexed at " << sizes.front()
                << " rows: " << costs->at(scan) / costs->at(smallest) << "\n";
    }
  }
  fs::remove_all(g_dir);
  return 0;
}
