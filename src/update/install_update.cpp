#include "update/install_update.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "data/connection.h"
#include "data/errors.h"
#include "registry/read_registry_string.h"
#include "update/merge_records.h"
#include "update/settings.h"
#include "update/update_journal.h"

namespace tarnlow::update {
namespace {

using platform::JoinPath;

// The connection text: the prefix, the database file, the driver's attributes.
constexpr std::string_view kConnectionPrefix =
    "driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=";
constexpr std::string_view kDriverAttributes =
    ";DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;\"";
constexpr std::string_view kInstalledDatabase = "\\Kestova.mdb";
constexpr std::string_view kUpdateDatabase = "\\DB\\VrelUpdate.dat";

constexpr std::string_view kErrorTitle = "Ошибка при установке обновления";
constexpr std::string_view kSuccessText = "Обновление успешно установлено.";
constexpr std::string_view kFallbackQuestion =
    "Невозможно присоединиться к базе данных. Установить обновление как новую базу?";
constexpr std::string_view kFallbackTitle = "Установка обновления";
constexpr std::string_view kWordIndexRewrite =
    "UPDATE tblWordsIndex INNER JOIN tblWords ON tblWords.ExtID=tblWordsIndex.WordID SET "
    "tblWordsIndex.WordID = tblWords.WordID ";

std::string ConnectionText(const std::string& directory, std::string_view file) {
  return std::string(kConnectionPrefix) + JoinPath(directory, file) +
         std::string(kDriverAttributes);
}

// What a part of a table step does when it fails.
enum class Policy { kEnds, kIgnored, kNotDone };

struct TableStep {
  std::string_view table;
  std::string_view query;
  std::string_view key;
  bool keyed;
  Policy ab, c, d, e, f;
};

constexpr Policy E = Policy::kEnds;
constexpr Policy I = Policy::kIgnored;
constexpr Policy N = Policy::kNotDone;

constexpr TableStep kTableSteps[] = {
    {"tblNDKinds", "select * from tblNDKinds", "KindID", true, E, E, E, E, E},
    {"tblNDOrgans", "select * from tblNDOrgans", "OrganID", true, E, E, E, E, E},
    {"tblNormCatalog", "select * from tblNormCatalog", "NormCatalogID", true, E, E, E, E, E},
    {"tblNormDocuments", "select * from tblNormDocuments", "NormDocumentID", true, E, E, I, N, N},
    {"tblLinks", "select * from tblLinks", "", false, E, I, I, I, I},
    {"tblCatalogDocuments", "select * from tblCatalogDocuments", "", false, I, I, I, I, N},
};

// Thrown to end the run after the error box; everything is released on the way out.
struct RunEnded {};

// One run. The objects it owns are members, so that every way out releases
// them: the rowsets first, then the connections (release closes what is open).
class Installer {
 public:
  explicit Installer(platform::Platform& platform)
      : platform_(platform), dialog_(platform.dialog()) {}

  void Run() {
    try {
      RunSteps();
    } catch (const RunEnded&) {
    }
  }

 private:
  void RunSteps() {
    // 1. (ends) The installation directory, read here afresh.
    install_dir_ =
        registry::ReadRegistryString(platform_.registry(), registry::kInstallKeyPath,
                                     registry::kInstallValueName, platform::kHkeyLocalMachine);
    if (install_dir_.empty()) {
      return;
    }
    // 2. (ignored) The installed database. One that another program holds
    // is in use, not beyond opening: replacing it would throw away the
    // user's data under that program's feet. That failure ends the run.
    installed_ = std::make_unique<data::Connection>();
    bool opened = false;
    Ends([&] {
      try {
        OpenInstalled();
        opened = true;
      } catch (const data::DataError& e) {
        if (e.kind() == data::FailureKind::kInUse) {
          throw;
        }
      }
    });
    // 3. It cannot be opened for any other cause: offer the update as the new database.
    if (!opened) {
      Fallback();
      return;
    }
    // 4. (ends) The update database, for reading only.
    Ends([&] {
      update_ = std::make_unique<data::Connection>();
      update_->SetMode(data::adModeRead);
      update_->Open(ConnectionText(DiscDirectory(), kUpdateDatabase), "", DatabasePassword(),
                    data::adConnectUnspecified);
    });
    // 5. Table steps 1 to 3.
    for (int step = 0; step < 3; ++step) {
      RunTableStep(kTableSteps[step]);
    }
    // 6. (ends)
    Ends([&] { update_name_ = ReadUpdateName(*update_); });
    // 7. Table step 4.
    RunTableStep(kTableSteps[3]);
    // 8.
    dialog_.ProcessPendingMessages();
    // 9. (ends) The journal; table step 4's target rowset is released as it begins.
    target_.reset();
    Ends([&] {
      WriteUpdateJournal(*installed_, update_name_, *source_, dialog_, platform_.process());
    });
    // 10.
    dialog_.ProcessPendingMessages();
    // 11. Table steps 5 and 6.
    RunTableStep(kTableSteps[4]);
    RunTableStep(kTableSteps[5]);
    // Every save into the database file itself before success is told: the
    // host application reads the file, not the engine's log beside it. A
    // failure here is the file's, and ends the run with the error box.
    Ends([&] {
      source_.reset();
      target_.reset();
      installed_->Close();
    });
    // 12. (ignored)
    dialog_.MessageBox(kSuccessText, std::nullopt, platform::kMbOk | platform::kMbIconInformation);
    // 13.
  }

  void OpenInstalled() {
    installed_->Open(ConnectionText(install_dir_, kInstalledDatabase), "", DatabasePassword(),
                     data::adConnectUnspecified);
  }

  std::string DiscDirectory() {
    auto disc = platform_.process().ExecutableDirectory();
    if (!disc) {
      data::Raise(disc.failure());
    }
    return *disc;
  }

  // Parts a to f of one table step, each under its policy.
  void RunTableStep(const TableStep& step) {
    // a. The source rowset; the one it replaces is released. On failure the
    // previous one stays in place.
    Run(step.ab, [&] {
      std::unique_ptr<data::Recordset> source = update_->Execute(step.query);
      source_ = std::move(source);
    });
    // b. The target rowset on the installed connection.
    Run(step.ab, [&] {
      if (target_ == nullptr) {
        target_ = std::make_unique<data::Recordset>();
      }
      target_->Open(step.query, *installed_, data::adOpenDynamic, data::adLockOptimistic,
                    data::adCmdUnspecified);
    });
    // c. The merge reports no failure of its own.
    Run(step.c, [&] {
      if (target_ != nullptr && source_ != nullptr) {
        MergeRecords(*target_, *source_, step.key, step.keyed);
      }
    });
    // d. The last row that the merge wrote.
    Run(step.d, [&] { Target().Update(); });
    // e.
    Run(step.e, [&] { Target().Close(); });
    // f.
    if (step.f != Policy::kNotDone) {
      dialog_.ProcessPendingMessages();
    }
  }

  data::Recordset& Target() {
    if (target_ == nullptr) {
      data::Raise(data::kErrorObjectClosed, "Операция недопустима: набор записей закрыт");
    }
    return *target_;
  }

  void Run(Policy policy, const std::function<void()>& part) {
    if (policy == Policy::kEnds) {
      Ends(part);
    } else if (policy == Policy::kIgnored) {
      IgnoredUnlessLost(part);
    }
  }

  // *ends*: a failure shows the error box and ends the run.
  void Ends(const std::function<void()>& part) {
    try {
      part();
    } catch (const data::DataError& e) {
      dialog_.MessageBox(e.description(), kErrorTitle, platform::kMbOk | platform::kMbIconError);
      throw RunEnded{};
    }
  }

  // *ignored* in a table step: a refusal or a part that does not apply is
  // abandoned unseen. A failure of the engine or the file may have lost a
  // row, and the success box must not come over it: it ends the run as
  // under *ends*.
  void IgnoredUnlessLost(const std::function<void()>& part) {
    Ends([&] {
      try {
        part();
      } catch (const data::DataError& e) {
        if (!data::PassedOver(e.kind())) {
          throw;
        }
      }
    });
  }

  // *ignored*: a failure abandons the part; nothing is shown.
  static bool Ignored(const std::function<void()>& part) {
    try {
      part();
      return true;
    } catch (const data::DataError&) {
      return false;
    }
  }

  // F1 to F7, every step ignored.
  void Fallback() {
    // F1.
    if (dialog_.MessageBox(kFallbackQuestion, kFallbackTitle,
                           platform::kMbYesNo | platform::kMbIconExclamation) != platform::kIdYes) {
      return;
    }
    // F2.
    auto created = platform_.CreateFileSystemObject();
    std::unique_ptr<platform::FileSystem> fs;
    if (created) {
      fs = std::move(created).value();
    }
    // F3. The update database in place of the installed one. A disc's files
    // are read-only, and so would the copy be: the host application could not
    // write its own database and the reopen below would fail unseen. The
    // copy's attributes are therefore reset, as the full database's are.
    const std::string installed_path = JoinPath(install_dir_, kInstalledDatabase);
    Ignored([&] {
      if (fs == nullptr) {
        return;
      }
      if (fs->CopyFile(JoinPath(DiscDirectory(), kUpdateDatabase), installed_path, true)) {
        static_cast<void>(fs->SetAttributesNormal(installed_path));
      }
    });
    // F4. The same connection object, opened again as in step 2.
    const bool reopened = Ignored([&] { OpenInstalled(); });
    // F5. The word index of the new database.
    if (reopened) {
      Ignored([&] { installed_->Execute(kWordIndexRewrite); });
      // Into the file itself, where the host application reads it.
      Ignored([&] { installed_->Close(); });
    }
    // F6.
    fs.reset();
    // F7.
  }

  platform::Platform& platform_;
  platform::Dialog& dialog_;
  std::string install_dir_;
  std::string update_name_;
  // Declared so that rowsets go before the connections they stand on.
  std::unique_ptr<data::Connection> installed_;
  std::unique_ptr<data::Connection> update_;
  std::unique_ptr<data::Recordset> source_;
  std::unique_ptr<data::Recordset> target_;
};

}  // namespace

void InstallUpdate(platform::Platform& platform) {
  Installer(platform).Run();
}

}  // namespace tarnlow::update
