// The command line of the benchmarks that read a fixture: `--fixture FILE`
// picks the database (host-1k.mdb of the shared fixtures by default), every
// other argument goes to Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnlow::bench {

inline std::filesystem::path InitializeWithFixture(int argc, char** argv) {
  std::filesystem::path source =
      std::filesystem::path(TARNLOW_SHARED_DIR) / "fixtures" / "host" / "host-1k.mdb";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--fixture" && i + 1 < argc) {
      source = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  return source;
}

}  // namespace tarnlow::bench
