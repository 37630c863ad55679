// Processor time of one save: rows inserted and updated one by one, each its
// own save (write unit, journal, commit), in a table with three indexes (a
// unique Long key, a text column, a Long number) that already holds 10,000 or
// 1,000,000 rows. The syncs of a commit set the wall time, so what is printed
// is the processor time a row takes (user and system time of the process,
// getrusage), which is what the engine itself costs.
//
// The filled databases are made once (in batches of 50,000 rows) and kept in
// the build folder between runs; each run works on a copy. Usage:
//   jet_save_bench [--sizes 10000,1000000] [--rows N] [--no-update]
// --rows: saves timed per size and kind (default 2,000).
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/database_creator.h"
#include "jet/table_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnlow::jet;  // NOLINT
using tarnlow::Result;
using tarnlow::Status;

constexpr const char* kTable = "Documents";
constexpr std::int64_t kRowsPerBatch = 50000;
// Bumped whenever the generated table changes, so that a kept file is remade.
constexpr int kLayoutVersion = 1;

const fs::path kCache = BENCH_CACHE_DIR;

[[noreturn]] void Die(const std::string& what) {
  std::cerr << what << "\n";
  std::exit(1);
}

template <typename T>
T OrDie(Result<T> r) {
  if (!r.ok()) {
    Die(r.failure().description);
  }
  return std::move(r).value();
}

void OrDie(const Status& s) {
  if (!s.ok()) {
    Die(s.failure().description);
  }
}

struct CpuTime {
  double user = 0;
  double system = 0;
};

CpuTime Now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Row i's key: a permutation of the 31-bit numbers, so that keys arrive in no
// order and every save lands somewhere inside the trees, not at their ends.
std::int32_t KeyOf(std::int64_t i) {
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(i) * 2654435761u) & 0x7FFFFFFFu);
}

RowValues RowOf(std::int64_t i, std::int64_t variant = 0) {
  const std::int32_t key = KeyOf(i);
  RowValues row(4);
  row[0] = Value::Long(key);
  row[1] = Value::String("Документ № " + std::to_string((key + variant) % 100003) + "-ФЗ");
  row[2] = Value::Long(static_cast<std::int32_t>((key + variant) % 1000));
  row[3] = Value::String("примечание " + std::to_string(i));
  return row;
}

TableSpec Spec() {
  TableSpec spec;
  spec.name = kTable;
  spec.columns = {{"Key", ColumnType::kLong},
                  {"Number", ColumnType::kText, 50},
                  {"Kind", ColumnType::kLong},
                  {"Note", ColumnType::kText, 100}};
  IndexSpec key{"PrimaryKey", {{"Key"}}, true, true};
  IndexSpec number{"Number", {{"Number"}}};
  IndexSpec kind{"Kind", {{"Kind"}}};
  spec.indexes = {key, number, kind};
  return spec;
}

OpenOptions Writable() {
  OpenOptions options;
  options.access = tarnlow::platform::FileAccess::kReadWriteExclusive;
  return options;
}

fs::path Filled(std::int64_t rows) {
  const fs::path file = kCache / ("save-bench-v" + std::to_string(kLayoutVersion) + "-" +
                                  std::to_string(rows) + ".mdb");
  if (fs::exists(file)) {
    return file;
  }
  fs::create_directories(kCache);
  const fs::path partial = file.string() + ".part";
  fs::remove(partial);
  std::cout << "making " << file << " (" << rows << " rows)..." << std::flush;
  const CpuTime start = Now();
  OrDie(CreateDatabase(partial.string(), CreateOptions{}, {Spec()}));
  {
    auto database = OrDie(Database::Open(partial.string(), Writable()));
    auto writer = OrDie(TableWriter::Open(*database, kTable));
    for (std::int64_t done = 0; done < rows;) {
      OrDie(writer->BeginBatch());
      for (std::int64_t i = 0; i < kRowsPerBatch && done < rows; ++i, ++done) {
        OrDie(writer->Insert(RowOf(done)).status());
      }
      OrDie(writer->CommitBatch());
    }
  }
  fs::rename(partial, file);
  std::cout << " " << std::fixed << std::setprecision(1) << Now().user - start.user
            << " s of user time\n";
  return file;
}

void Print(const char* what, std::int64_t size, std::int64_t rows, const CpuTime& a,
           const CpuTime& b) {
  const double user = (b.user - a.user) / static_cast<double>(rows) * 1e6;
  const double system = (b.system - a.system) / static_cast<double>(rows) * 1e6;
  std::cout << std::left << std::setw(8) << what << std::right << std::setw(10) << size
            << std::setw(12) << std::fixed << std::setprecision(1) << user << std::setw(12)
            << system << std::setw(12) << user + system << "\n";
}

void Measure(std::int64_t size, std::int64_t rows, bool update) {
  const fs::path source = Filled(size);
  const fs::path copy =
      fs::temp_directory_path() / ("tarnlow-save-bench-" + std::to_string(getpid()) + ".mdb");
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  {
    auto database = OrDie(Database::Open(copy.string(), Writable()));
    auto writer = OrDie(TableWriter::Open(*database, kTable));
    // Warm: the first save reads the paths of the trees that later ones share.
    OrDie(writer->Insert(RowOf(size + rows)).status());
    std::vector<RowLocator> inserted;
    inserted.reserve(static_cast<std::size_t>(rows));
    const CpuTime a = Now();
    for (std::int64_t i = 0; i < rows; ++i) {
      inserted.push_back(OrDie(writer->Insert(RowOf(size + i))));
    }
    const CpuTime b = Now();
    Print("insert", size, rows, a, b);
    if (update) {
      // New text and number for rows saved above: two index entries move.
      const CpuTime c = Now();
      for (std::int64_t i = 0; i < rows; ++i) {
        OrDie(writer->Update(inserted[static_cast<std::size_t>(i)], RowOf(size + i, 7)));
      }
      const CpuTime d = Now();
      Print("update", size, rows, c, d);
    }
  }
  fs::remove(copy);
  fs::remove(fs::path(copy.string() + "-journal"));
}

std::vector<std::int64_t> ParseSizes(const std::string& text) {
  std::vector<std::int64_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    out.push_back(std::stoll(item));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::int64_t> sizes{10000, 1000000};
  std::int64_t rows = 2000;
  bool update = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      sizes = ParseSizes(argv[++i]);
    } else if (arg == "--rows" && i + 1 < argc) {
      rows = std::stoll(argv[++i]);
    } else if (arg == "--no-update") {
      update = false;
    } else {
      Die("usage: jet_save_bench [--sizes N,M] [--rows N] [--no-update]");
    }
  }
  for (const std::int64_t size : sizes) {
    Filled(size);
  }
  std::cout << "processor time per saved row, microseconds (" << rows
            << " saves of their own each)\n"
            << std::left << std::setw(8) << "save" << std::right << std::setw(10) << "rows"
            << std::setw(12) << "user" << std::setw(12) << "system" << std::setw(12) << "total"
            << "\n";
  for (const std::int64_t size : sizes) {
    Measure(size, rows, update);
  }
  return 0;
}
