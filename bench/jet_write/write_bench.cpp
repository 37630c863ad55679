// Rows per second saved into a copy of host-1k.mdb: inserts into
// tblWordsIndex (two Long indexes) and tblNormDocuments (a unique Long key, a
// text index, memo columns), and updates of tblWordsIndex rows that change an
// indexed column, each as a save of its own (journal and syncs every row) and
// in batches of 1,000 rows (one commit). The peak resident memory of the
// process is reported as peak_rss_mib. Usage: jet_write_bench [--fixture FILE]
// [benchmark flags].
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>
#include <vector>

#include "fixture_argument.h"
#include "jet/database.h"
#include "jet/table_writer.h"

namespace {

namespace fs = std::filesystem;
using tarnlow::jet::Database;
using tarnlow::jet::OpenOptions;
using tarnlow::jet::RowLocator;
using tarnlow::jet::RowValues;
using tarnlow::jet::TableWriter;
using tarnlow::jet::Value;

constexpr std::int64_t kBatchRows = 1000;

std::string g_fixture;              // a private copy of the fixture
std::int32_t g_next_key = 2000000;  // keys no fixture row has

double PeakRssMib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void Die(const std::string& what) {
  std::cerr << what << "\n";
  std::exit(1);
}

std::unique_ptr<Database> OpenOrDie() {
  OpenOptions options;
  options.access = tarnlow::platform::FileAccess::kReadWriteExclusive;
  auto database = Database::Open(g_fixture, options);
  if (!database.ok()) {
    Die(database.failure().description);
  }
  return std::move(database).value();
}

std::unique_ptr<TableWriter> WriterOrDie(Database& database, const char* table) {
  auto writer = TableWriter::Open(database, table);
  if (!writer.ok()) {
    Die(writer.failure().description);
  }
  return std::move(writer).value();
}

RowValues WordsIndexRow(TableWriter& writer, std::int32_t n) {
  auto row = writer.MakeRow({{"WordID", Value::Long(n % 5000)},
                             {"NormDocumentID", Value::Long(n % 1000 + 1)},
                             {"Position", Value::Long(n)}});
  if (!row.ok()) {
    Die(row.failure().description);
  }
  return std::move(row).value();
}

RowValues DocumentRow(TableWriter& writer, std::int32_t n) {
  auto row =
      writer.MakeRow({{"NormDocumentID", Value::Long(n)},
                      {"KindID", Value::Long(1)},
                      {"OrganID", Value::Long(1)},
                      {"Number_RU", Value::String("№ " + std::to_string(n) + "-ФЗ")},
                      {"Name_RU", Value::String("О порядке применения " + std::to_string(n))},
                      {"Indexed", Value::Long(0)},
                      {"Size", Value::Long(n % 977)}});
  if (!row.ok()) {
    Die(row.failure().description);
  }
  return std::move(row).value();
}

void Report(benchmark::State& state, std::int64_t rows) {
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mib"] = PeakRssMib();
}

// Inserts `batch` rows an iteration: one save each when batch is 1, else one
// batch of that many.
template <RowValues (*MakeRow)(TableWriter&, std::int32_t)>
void Insert(benchmark::State& state, const char* table) {
  const std::int64_t batch = state.range(0);
  auto database = OpenOrDie();
  auto writer = WriterOrDie(*database, table);
  std::int64_t rows = 0;
  for (auto _ : state) {
    if (batch > 1 && !writer->BeginBatch().ok()) {
      Die("no batch");
    }
    for (std::int64_t i = 0; i < batch; ++i) {
      auto saved = writer->Insert(MakeRow(*writer, g_next_key++));
      if (!saved.ok()) {
        Die(saved.failure().description);
      }
    }
    if (batch > 1) {
      if (auto s = writer->CommitBatch(); !s.ok()) {
        Die(s.failure().description);
      }
    }
    rows += batch;
  }
  Report(state, rows);
}

void BM_InsertWordsIndex(benchmark::State& state) {
  Insert<WordsIndexRow>(state, "tblWordsIndex");
}
void BM_InsertDocuments(benchmark::State& state) {
  Insert<DocumentRow>(state, "tblNormDocuments");
}

// Updates rows of tblWordsIndex in storage order, changing WordID (indexed).
// Each row is updated once a batch.
void BM_UpdateWordsIndex(benchmark::State& state) {
  const std::int64_t batch = state.range(0);
  auto database = OpenOrDie();
  auto writer = WriterOrDie(*database, "tblWordsIndex");
  std::vector<RowLocator> rows_of_table;
  {
    auto table = database->OpenTable("tblWordsIndex");
    auto scan = table->Scan();
    while (*scan->Next()) {
      rows_of_table.push_back(scan->row().locator());
    }
  }
  std::size_t next = 0;
  std::int64_t rows = 0;
  std::int32_t n = 0;
  for (auto _ : state) {
    if (batch > 1 && !writer->BeginBatch().ok()) {
      Die("no batch");
    }
    for (std::int64_t i = 0; i < batch; ++i) {
      const RowLocator row = rows_of_table[next++ % rows_of_table.size()];
      if (auto s = writer->Update(row, WordsIndexRow(*writer, n++)); !s.ok()) {
        Die(s.failure().description);
      }
    }
    if (batch > 1) {
      if (auto s = writer->CommitBatch(); !s.ok()) {
        Die(s.failure().description);
      }
    }
    rows += batch;
  }
  Report(state, rows);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = tarnlow::bench::InitializeWithFixture(argc, argv);
  if (!fs::exists(source)) {
    std::cout << "skipped: no fixture " << source << "\n";
    return 0;
  }
  const fs::path copy =
      fs::temp_directory_path() / ("tarnlow-write-bench-" + std::to_string(::getpid()) + "-" + source.filename().string());
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  g_fixture = copy.string();

  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> kinds[] = {{"Insert/tblWordsIndex", BM_InsertWordsIndex},
                                              {"Insert/tblNormDocuments", BM_InsertDocuments},
                                              {"Update/tblWordsIndex", BM_UpdateWordsIndex}};
  for (const auto& [name, fn] : kinds) {
    benchmark::RegisterBenchmark((std::string(name) + "/single").c_str(), fn)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string(name) + "/batched").c_str(), fn)
        ->Arg(kBatchRows)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove(copy);
  return 0;
}
