// The update installer end to end, in process: the databases are generated
// once (mdbtool make-host / make-update, kept in the build folder between
// runs), then each iteration copies the host into place and installs the
// update into it. The copy of both files alone is measured beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "jet/format/write_ahead_log.h"
#include "platform/platform.h"
#include "platform/posix/file_system.h"
#include "update/install_update.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnlow;  // NOLINT

// The sizes of the installation being measured; BENCH_HOST_DOCS and
// BENCH_UPDATE_DOCS change them (for a quick run).
int Setting(const char* name, int fallback) {
  // An unset variable gives `fallback`. A set one goes through atoi, so "500" gives 500 and text
  // that does not start with a number gives 0.
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::atoi(value);
}
// Both counts are read once, during static initialization, so the file names and the generator's
// arguments agree for the whole run.
const int kHostDocuments = Setting("BENCH_HOST_DOCS", 100000);
const int kUpdateDocuments = Setting("BENCH_UPDATE_DOCS", 10000);
// The seed is not part of the cached files' names: after changing it, delete the files in kCache,
// or the old databases stay in use.
constexpr int kSeed = 7;

const fs::path kCache = BENCH_CACHE_DIR;

// The count in the name keeps a quick run's database apart from a full one: the default gives
// host-100000.mdb.
fs::path HostFile() {
  return kCache / ("host-" + std::to_string(kHostDocuments) + ".mdb");
}
// An update is generated for a host of a given size, so its name carries both counts:
// update-100000-10000.mdb by default.
fs::path UpdateFile() {
  return kCache / ("update-" + std::to_string(kHostDocuments) + "-" +
                   std::to_string(kUpdateDocuments) + ".mdb");
}

// Both benchmarks call this first, because a filter may select either one alone. Once both files
// exist it runs no command; a file is reused on its existence alone.
bool Generate() {
  fs::create_directories(kCache);
  auto run = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  const std::string tool = MDBTOOL_PATH;
  if (!fs::exists(HostFile()) &&
      !run(tool + " make-host '" + HostFile().string() + "' --docs " +
           std::to_string(kHostDocuments) + " --seed " + std::to_string(kSeed))) {
    return false;
  }
  // The seed and the document count must be those given to make-host, since the update is made
  // against that host. The default 10000 splits into 5000 new and 5000 changed documents; the
  // division is in integers, so 10001 splits the same way.
  if (!fs::exists(UpdateFile()) &&
      !run(tool + " make-update '" + UpdateFile().string() + "' --host-seed " +
           std::to_string(kSeed) + " --docs " + std::to_string(kHostDocuments) + " --new " +
           std::to_string(kUpdateDocuments / 2) + " --changed " +
           std::to_string(kUpdateDocuments / 2))) {
    return false;
  }
  return true;
}

// The program's surroundings: the installation in the registry, the disc as
// the program's folder, and every box answered.
class BenchPlatform final : public platform::Platform,
                            platform::Registry,
                            platform::Dialog,
                            platform::Process {
 public:
  BenchPlatform(std::string install, std::string disc)
      : install_(std::move(install)), disc_(std::move(disc)) {}
  // The class is its own registry, dialog and process. The interfaces are inherited privately, so
  // other code reaches them through these accessors.
  platform::Registry& registry() override { return *this; }
  platform::Dialog& dialog() override { return *this; }
  platform::Process& process() override { return *this; }
  Result<std::unique_ptr<platform::FileSystem>> CreateFileSystemObject() override {
    // The file system is the real one, so the measured time includes the actual file work.
    return std::unique_ptr<platform::FileSystem>(new platform::posix::PosixFileSystem());
  }
  platform::RegStatus OpenKeyEx(platform::RootKey, const std::string&, std::uint32_t, std::uint32_t,
                                platform::KeyHandle* key) override {
    *key = 1;
    return platform::kErrorSuccess;
  }
  platform::RegStatus QueryValueEx(platform::KeyHandle, const std::string&, std::uint32_t*,
                                   std::uint8_t* data, std::uint32_t* size) override {
    // Whatever key and value are asked for, the answer is the installation folder. The terminating
    // NUL is part of the data and of the size: a path of 6 characters reports 7.
    const std::string value = install_ + '\0';
    std::copy(value.begin(), value.end(), data);
    *size = static_cast<std::uint32_t>(value.size());
    return platform::kErrorSuccess;
  }
  platform::RegStatus CloseKey(platform::KeyHandle) override { return platform::kErrorSuccess; }
  Status ShowWaitWindow(const platform::WaitWindowDefinition&) override { return Status::Ok(); }
  void CloseWaitWindow() override {}
  void ProcessPendingMessages() override {}
  int MessageBox(std::string_view text, std::optional<std::string_view>, std::uint32_t) override {
    // Each box replaces the text of the one before, so after the installation this holds the last
    // message shown, which BM_InstallUpdate takes as the outcome.
    last_box = std::string(text);
    return platform::kIdOk;
  }
  Result<std::string> ExecutableDirectory() override { return disc_; }
  // A fixed clock gives every run the same date and time.
  platform::LocalDateTime LocalNow() override { return {2026, 12, 18, 12, 0, 0}; }
  // The interface does not allow a return from here, so an installer that ends the process takes
  // the whole benchmark down with it.
  [[noreturn]] void EndProcess() override { std::abort(); }

  std::string last_box;

 private:
  std::string install_;
  std::string disc_;
};

long PeakMemoryKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux this is the highest resident size of the whole process so far, in KiB. It never
  // falls, so it also covers a benchmark that ran earlier, but not mdbtool, which runs as a child
  // process.
  return usage.ru_maxrss;
}

// The process's user and system processor time so far, in seconds: the
// installation's share of each tells the engine's work from the kernel's.
struct ProcessorTime {
  double user = 0;
  double system = 0;
};
ProcessorTime ProcessorTimeNow() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    // 2 s and 500000 µs become 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// A folder of this process's own, so that two runs at once do not collide.
fs::path RunFolder(const std::string& what) {
  return fs::temp_directory_path() /
         ("tarnlow-install-bench-" + what + "-" + std::to_string(::getpid()));
}

void SyncFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void BM_CopyBothDatabaseFiles(benchmark::State& state) {
  if (!Generate()) {
    state.SkipWithError("mdbtool could not generate the databases");
    return;
  }
  const fs::path work = RunFolder("copy");
  fs::create_directories(work);
  for (auto _ : state) {
    fs::copy_file(HostFile(), work / "Kestova.mdb", fs::copy_options::overwrite_existing);
    fs::copy_file(UpdateFile(), work / "VrelUpdate.dat", fs::copy_options::overwrite_existing);
  }
  fs::remove_all(work);
}
BENCHMARK(BM_CopyBothDatabaseFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InstallUpdate(benchmark::State& state) {
  if (!Generate()) {
    state.SkipWithError("mdbtool could not generate the databases");
    return;
  }
  const fs::path work = RunFolder("install");
  fs::create_directories(work / "install");
  fs::create_directories(work / "disc" / "DB");
  fs::copy_file(UpdateFile(), work / "disc" / "DB" / "VrelUpdate.dat",
                fs::copy_options::overwrite_existing);
  std::string outcome;
  double copy_seconds = 0;
  double install_seconds = 0;
  ProcessorTime install_cpu;
  const jet::LogStats before = jet::WriteAheadLog::ClosedLogTotals();
  for (auto _ : state) {
    state.PauseTiming();
    // The copy of the same two files, in the same run, to compare with.
    const auto copy_start = std::chrono::steady_clock::now();
    fs::copy_file(HostFile(), work / "copy-host.mdb", fs::copy_options::overwrite_existing);
    fs::copy_file(UpdateFile(), work / "copy-update.dat", fs::copy_options::overwrite_existing);
    copy_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - copy_start).count();
    fs::remove(work / "copy-host.mdb");
    fs::remove(work / "copy-update.dat");
    fs::copy_file(HostFile(), work / "install" / "Kestova.mdb",
                  fs::copy_options::overwrite_existing);
    // An installed database has long been on the disc: its copy is written
    // out first, so that the install's syncs do not pay for the copy.
    SyncFile(work / "install" / "Kestova.mdb");
    SyncFile(work / "disc" / "DB" / "VrelUpdate.dat");
    BenchPlatform platform((work / "install").string(), (work / "disc").string());
    state.ResumeTiming();
    const ProcessorTime cpu_start = ProcessorTimeNow();
    const auto start = std::chrono::steady_clock::now();
    update::InstallUpdate(platform);
    install_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ProcessorTime cpu_end = ProcessorTimeNow();
    install_cpu = {cpu_end.user - cpu_start.user, cpu_end.system - cpu_start.system};
    outcome = platform.last_box;
  }
  const jet::LogStats& after = jet::WriteAheadLog::ClosedLogTotals();
  if (outcome != "Обновление успешно установлено.") {
    state.SkipWithError(("the update did not install: " + outcome).c_str());
  }
  state.counters["documents"] = kUpdateDocuments;
  state.counters["copy_ms"] = copy_seconds * 1000;
  state.counters["x_copy"] = install_seconds / copy_seconds;
  state.counters["user_ms"] = install_cpu.user * 1000;
  state.counters["sys_ms"] = install_cpu.system * 1000;
  state.counters["saves"] = static_cast<double>(after.saves - before.saves);
  state.counters["frames"] = static_cast<double>(after.frames - before.frames);
  state.counters["whole_frames"] = static_cast<double>(after.whole_frames - before.whole_frames);
  state.counters["syncs"] = static_cast<double>(after.syncs - before.syncs);
  state.counters["pages_written"] =
      static_cast<double>(after.pages_checkpointed - before.pages_checkpointed);
  state.counters["log_MiB"] =
      static_cast<double>(after.bytes_appended - before.bytes_appended) / (1 << 20);
  state.counters["peak_KiB"] = static_cast<double>(PeakMemoryKiB());
  // BENCH_KEEP_RESULT names a file that receives the installed database, to
  // compare what two builds made of the same installation.
  if (const char* keep = std::getenv("BENCH_KEEP_RESULT")) {
    fs::copy_file(work / "install" / "Kestova.mdb", keep, fs::copy_options::overwrite_existing);
  }
  fs::remove_all(work);
}
BENCHMARK(BM_InstallUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
