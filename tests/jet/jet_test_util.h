// Helpers shared by the Jet tests: fixture copies in a temporary folder,
// running the independent readers, reading files back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarnlow::jet::testing {

// Builds paths under the shared fixtures folder, copies fixtures into a folder that lives as long
// as its TempDir, and runs shell commands whose output comes back as text. A path from
// TempDir::Copy is good only while that object lives. Run hands its command to the shell as it is,
// so an argument with spaces or quotes has to pass through ShellQuote first.
inline std::filesystem::path SharedDir() {
  return TARNLOW_SHARED_DIR;
}
inline std::filesystem::path FixturePath(const std::string& relative) {
  return SharedDir() / "fixtures" / relative;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnlow-jet-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing from the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Two owners of one folder would each remove it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

  // A writable copy of the fixture `relative` ("access/x.mdb"); the original
  // is never opened by the engine.
  std::filesystem::path Copy(const std::string& relative) const {
    // Only the file name is kept, so fixtures of the same name from different folders replace each
    // other here.
    const auto target = path_ / std::filesystem::path(relative).filename();
    std::filesystem::copy_file(FixturePath(relative), target,
                               std::filesystem::copy_options::overwrite_existing);
    // copy_file carries the permissions over, and a read-only fixture would give a read-only copy.
    std::filesystem::permissions(
        target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return target;
  }

 private:
  std::filesystem::path path_;
};

// Quotes `s` for the POSIX shell.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote cannot be escaped inside single quotes, so it closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// Runs `command` through the shell; its stdout, or nullopt when it fails.
inline std::optional<std::string> Run(const std::string& command, int* exit_code = nullptr) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A caller that asks for the code gets the output whatever the code is; nullopt then means only
  // that popen failed, and `exit_code` is left untouched.
  if (exit_code != nullptr) {
    *exit_code = code;
    return out;
  }
  if (code != 0) {
    return std::nullopt;
  }
  return out;
}

inline bool HaveProgram(const std::string& name) {
  return Run("command -v " + name + " >/dev/null 2>&1").has_value();
}

// A final newline adds no empty line, but empty lines between others are kept: "a\n\nb\n" gives
// "a", "" and "b".
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test
// itself.
#define SKIP_WITHOUT_SHARED()                                                       \
  do {                                                                              \
    if (!std::filesystem::exists(::tarnlow::jet::testing::FixturePath("access"))) { \
      GTEST_SKIP() << "the shared fixtures folder is absent: " TARNLOW_SHARED_DIR;  \
    }                                                                               \
  } while (false)

}  // namespace tarnlow::jet::testing
