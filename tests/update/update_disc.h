// The real program in a disc folder with an update database, an installation
// with its database, and a registry file that points to it; the answers are
// scripted and every box shown is read back from the dialogue log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tarnlow {

inline const std::filesystem::path kHostFixtures =
    std::filesystem::path(TARNLOW_SHARED_DIR) / "fixtures" / "host";
inline constexpr const char* kFixturePassword = "Lt8!vR2#qW5zK9@pX";

inline const std::string kQuestion =
    "{\"title\":\"Tarnlow\",\"text\":\"Установить обновление?\",\"flags\":36,\"answer\":\"yes\"}";
inline const std::string kSuccess =
    "{\"title\":\"Tarnlow\",\"text\":\"Обновление успешно установлено.\",\"flags\":64,"
    "\"answer\":\"ok\"}";
inline const std::string kFallbackQuestion =
    "{\"title\":\"Установка обновления\",\"text\":\"Невозможно присоединиться к базе данных. "
    "Установить обновление как новую базу?\",\"flags\":52,\"answer\":";

// The installer's error box: its title and MB_OK | MB_ICONERROR.
inline bool IsErrorBox(const std::string& box) {
  return box.find("\"title\":\"Ошибка при установке обновления\"") != std::string::npos &&
         box.find("\"flags\":16,") != std::string::npos;
}

class InstallUpdateTest : public ::testing::Test {
 protected:
  // Tests that make their own databases need none of the shared fixtures.
  virtual bool UsesFixtures() const { return true; }

  void SetUp() override {
    if (UsesFixtures() && !std::filesystem::exists(kHostFixtures / "host-small.mdb")) {
      GTEST_SKIP() << "the shared fixtures are not at " << kHostFixtures;
    }
    std::filesystem::create_directories(disc_ / "DB");
    std::filesystem::create_directories(install_);
    std::filesystem::copy_file(TARNLOW_PROGRAM, disc_ / "tarnlow");
    testing::WriteFile(
        root_ / "machine.reg",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestova]\r\n"
        "\"InstallPath\"=\"" +
            install_.string() + "\"\r\n");
  }

  void Use(const std::string& host, const std::string& update) {
    testing::CopyFixture(kHostFixtures / host, installed());
    testing::CopyFixture(kHostFixtures / update, update_db());
  }

  // The program's environment, with its boxes logged to `log`; `extra`
  // entries are added last.
  std::map<std::string, std::string> Environment(
      const std::string& answers, const std::string& password, const std::string& log,
      const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> env{{"TARNLOW_REGISTRY", root_ / "machine.reg"},
                                           {"TARNLOW_DIALOG_LOG", log},
                                           {"TARNLOW_ANSWERS", answers}};
    if (!password.empty()) {
      env["TARNLOW_DATABASE_PASSWORD"] = password;
    }
    for (const auto& [name, value] : extra) {
      env[name] = value;
    }
    return env;
  }

  // The boxes of a dialogue log, one line each.
  static std::vector<std::string> Boxes(const std::string& log) {
    std::vector<std::string> boxes;
    const std::string text = testing::ReadFile(log);
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      boxes.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return boxes;
  }

  std::vector<std::string> Run(
      const std::string& answers, const std::string& password = "",
      const std::map<std::string, std::string>& extra = {},
      testing::StandardOutput output = testing::StandardOutput::kCaptured) {
    std::filesystem::remove(log_);
    const auto result =
        testing::RunProcess(program(), {}, Environment(answers, password, log_, extra), {}, output);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return Boxes(log_);
  }

  std::string program() const { return (disc_ / "tarnlow").string(); }
  std::filesystem::path installed() const { return install_ / "Kestova.mdb"; }
  std::filesystem::path update_db() const { return disc_ / "DB" / "VrelUpdate.dat"; }

  testing::TempDir root_;
  std::filesystem::path disc_ = root_.path() / "disc";
  std::filesystem::path install_ = root_.path() / "Kestova";
  std::string log_ = root_ / "dialog.log";
};

}  // namespace tarnlow
