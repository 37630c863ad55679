// Write errors in the middle of a real installation: the real program, with a
// preloaded library that fails one write or sync of the installed database's
// files (or every one from there on, as a disc that stays full), at points
// spread over all the calls that a clean installation makes. Whatever the
// point, the rows saved before the error stay saved, none after it is
// written, and the success box never comes over a row left out or stale.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/table_rows.h"
#include "support/temp_dir.h"
#include "update/update_disc.h"

namespace tarnlow {
namespace {

namespace fs = std::filesystem;
using testing::ByKey;
using testing::ReadTable;
using testing::TableRow;

// Removes one row equal to `row` from `rows`; false when there is none.
bool TakeOne(std::vector<TableRow>& rows, const TableRow& row) {
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (*it == row) {
      rows.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<TableRow> Without(std::vector<TableRow> rows, const std::string& column) {
  for (TableRow& row : rows) {
    row.erase(column);
  }
  return rows;
}

// The saves of an installation in the order the installer makes them, each
// found made, not made, or either (the installed database already held it).
// The saves made must come before every one not made.
class Saves {
 public:
  Saves(std::string host, std::string update, std::string result)
      : host_(std::move(host)), update_(std::move(update)), result_(std::move(result)) {}

  // A table merged by key: each update row ends at its old or its new values.
  void Keyed(const std::string& table, const std::string& key) {
    const auto host = ByKey(ReadTable(host_, table), key);
    const auto result_rows = ReadTable(result_, table);
    const auto result = ByKey(result_rows, key);
    EXPECT_EQ(result.size(), result_rows.size()) << table << ": a key twice";
    std::set<std::int64_t> in_update;
    for (const TableRow& row : ReadTable(update_, table)) {
      std::int64_t id = 0;
      ASSERT_TRUE(row.at(key).AsInt64(id));
      ASSERT_TRUE(in_update.insert(id).second) << table << " " << id << ": a key twice";
      TableRow expected = row;
      if (table == "tblNormDocuments") {
        expected["Indexed"] = jet::Value::Long(0);
      }
      const std::string name = table + " " + std::to_string(id);
      const auto old_row = host.find(id);
      const auto now = result.find(id);
      const bool was_new = old_row == host.end();
      if (now != result.end() && now->second == expected) {
        Add(name, !was_new && old_row->second == expected ? kEither : kMade);
      } else if (was_new ? now == result.end()
                         : now != result.end() && now->second == old_row->second) {
        Add(name, kNotMade);
      } else {
        ADD_FAILURE() << name << " holds neither its old values nor the update's";
      }
    }
    for (const auto& [id, row] : host) {
      if (in_update.count(id) == 0) {
        EXPECT_TRUE(result.count(id) == 1 && result.at(id) == row)
            << table << " " << id << " changed";
      }
    }
    for (const auto& [id, row] : result) {
      EXPECT_TRUE(host.count(id) == 1 || in_update.count(id) == 1)
          << table << " " << id << " from nowhere";
    }
  }

  // The journal: one tblUpdates row, then one tblUpdateDocuments row per
  // document of the update, in the update's order.
  void Journal() {
    std::int32_t number = -1;
    for (const TableRow& row : ReadTable(host_, "tblUpdates")) {
      std::int64_t id = 0;
      if (row.at("CustomerUpdateID").AsInt64(id) && id <= number) {
        number = static_cast<std::int32_t>(id) - 1;
      }
    }
    jet::Value name = jet::Value::Null();
    for (const TableRow& row : ReadTable(update_, "tblFavorCatalog")) {
      if (row.at("FavorCatalogID") != jet::Value::Long(0) && name.is_null()) {
        name = row.at("Name_RU");
      }
    }
    std::vector<TableRow> added = ReadTable(result_, "tblUpdates");
    for (const TableRow& row : ReadTable(host_, "tblUpdates")) {
      EXPECT_TRUE(TakeOne(added, row)) << "a journal entry lost";
    }
    ASSERT_LE(added.size(), 1u);
    if (!added.empty()) {
      EXPECT_EQ(added[0].at("CustomerUpdateID"), jet::Value::Long(number));
      EXPECT_EQ(added[0].at("Name_RU"), name);
    }
    Add("tblUpdates " + std::to_string(number), added.empty() ? kNotMade : kMade);

    std::vector<TableRow> listed = ReadTable(result_, "tblUpdateDocuments");
    for (const TableRow& row : ReadTable(host_, "tblUpdateDocuments")) {
      EXPECT_TRUE(TakeOne(listed, row)) << "a journal document lost";
    }
    for (const TableRow& document : ReadTable(update_, "tblNormDocuments")) {
      const TableRow row{{"CustomerUpdateID", jet::Value::Long(number)},
                         {"NormDocumentID", document.at("NormDocumentID")}};
      std::int64_t id = 0;
      static_cast<void>(document.at("NormDocumentID").AsInt64(id));
      Add("tblUpdateDocuments " + std::to_string(id), TakeOne(listed, row) ? kMade : kNotMade);
    }
    EXPECT_TRUE(listed.empty()) << "journal documents from nowhere";
  }

  // A table that the update's rows are appended to. `generated` names a
  // field the target numbers itself; with `unique`, a row the table already
  // holds is refused, and so never appended.
  void Appended(const std::string& table, const std::string& generated, bool unique) {
    const auto host = Without(ReadTable(host_, table), generated);
    std::vector<TableRow> added = Without(ReadTable(result_, table), generated);
    for (const TableRow& row : host) {
      EXPECT_TRUE(TakeOne(added, row)) << table << ": a row lost";
    }
    std::vector<TableRow> held = host;
    std::size_t i = 0;
    for (const TableRow& row : Without(ReadTable(update_, table), generated)) {
      const std::string name = table + " row " + std::to_string(i++);
      if (unique && TakeOne(held, row)) {
        held.push_back(row);
        Add(name, kEither);
        continue;
      }
      held.push_back(row);
      Add(name, TakeOne(added, row) ? kMade : kNotMade);
    }
    EXPECT_TRUE(added.empty()) << table << ": rows from nowhere";
  }

  void Unchanged(const std::string& table) {
    EXPECT_TRUE(ReadTable(host_, table) == ReadTable(result_, table)) << table << " changed";
  }

  // Every save made comes before the first one not made; after the success
  // box there is none not made.
  void ExpectPrefix(bool success_box) const {
    const std::string* first_not_made = nullptr;
    for (const auto& [name, state] : saves_) {
      if (state == kNotMade && first_not_made == nullptr) {
        first_not_made = &name;
        EXPECT_FALSE(success_box) << "the success box, yet " << name << " was not saved";
      } else if (state == kMade && first_not_made != nullptr) {
        ADD_FAILURE() << name << " was saved, yet " << *first_not_made << " before it was not";
      }
    }
  }

  std::size_t made() const {
    std::size_t n = 0;
    for (const auto& [name, state] : saves_) {
      n += state == kMade ? 1 : 0;
    }
    return n;
  }

 private:
  enum State { kMade, kNotMade, kEither };
  void Add(std::string name, State state) { saves_.emplace_back(std::move(name), state); }

  std::string host_, update_, result_;
  std::vector<std::pair<std::string, State>> saves_;
};

class InstallFaultTest : public InstallUpdateTest {
 protected:
  bool UsesFixtures() const override { return false; }

  static void Mdbtool(const std::vector<std::string>& args) {
    const auto result = testing::RunProcess(MDBTOOL_PATH, args, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }

  // One installation over a fresh copy of the host, with the watched call
  // `at` failing (0: none).
  std::vector<std::string> Install(long at, bool eio, bool persist) {
    fs::remove_all(install_);
    fs::create_directories(install_);
    fs::copy_file(host_, installed());
    std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    // The library is preloaded ahead of a sanitizer's runtime.
    asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    return Run("yes", "",
               {{"LD_PRELOAD", WRITE_FAULT_SHIM},
                {"ASAN_OPTIONS", asan},
                {"TARNLOW_FAULT_PATH", installed().string()},
                {"TARNLOW_FAULT_AT", std::to_string(at)},
                {"TARNLOW_FAULT_ERROR", eio ? "EIO" : "ENOSPC"},
                {"TARNLOW_FAULT_PERSIST", persist ? "1" : ""},
                {"TARNLOW_FAULT_COUNT", calls_}});
  }

  // The installed database against the host and the update; the number of
  // saves made.
  std::size_t ExpectSavedInOrder(bool success_box) {
    Saves saves(host_, update_db().string(), installed().string());
    saves.Keyed("tblNDKinds", "KindID");
    saves.Keyed("tblNDOrgans", "OrganID");
    saves.Keyed("tblNormCatalog", "NormCatalogID");
    saves.Keyed("tblNormDocuments", "NormDocumentID");
    saves.Journal();
    saves.Appended("tblLinks", "LinkID", false);
    saves.Appended("tblCatalogDocuments", "", true);
    for (const char* table : {"tblFavorCatalog", "tblWords", "tblWordsIndex"}) {
      saves.Unchanged(table);
    }
    saves.ExpectPrefix(success_box);
    // Every index still holds exactly its table's rows.
    const auto check = testing::RunProcess(MDBTOOL_PATH, {"check", installed().string()}, {});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    return saves.made();
  }

  std::string host_ = root_ / "host.mdb";
  std::string calls_ = root_ / "calls";
};

TEST_F(InstallFaultTest, AWriteErrorAnywhereLosesNoRowUnseen) {
  Mdbtool({"make-host", host_, "--docs", "40", "--seed", "21"});
  Mdbtool({"make-update", update_db().string(), "--host-seed", "21", "--docs", "40", "--new", "4",
           "--changed", "4"});

  // A clean installation counts the calls, and shows the model right.
  ASSERT_EQ(Install(0, false, false), (std::vector<std::string>{kQuestion, kSuccess}));
  const std::size_t all_saves = ExpectSavedInOrder(true);
  const long calls = std::stol(testing::ReadFile(calls_));
  ASSERT_GT(calls, 0);

  constexpr long kPoints = 120;
  std::vector<long> points;
  for (long i = 0; i < kPoints && i < calls; ++i) {
    points.push_back(calls <= kPoints ? i + 1 : 1 + i * (calls - 1) / (kPoints - 1));
  }
  std::size_t error_boxes = 0;
  std::size_t partly_saved = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool eio = i % 2 == 1;
    const bool persist = i % 4 >= 2;
    SCOPED_TRACE("call " + std::to_string(points[i]) + " of " + std::to_string(calls) + ", " +
                 (eio ? "EIO" : "ENOSPC") + (persist ? " from there on" : " once"));
    const auto boxes = Install(points[i], eio, persist);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], kQuestion);
    const bool success = boxes[1] == kSuccess;
    EXPECT_TRUE(success || IsErrorBox(boxes[1])) << boxes[1];
    error_boxes += success ? 0 : 1;
    const std::size_t made = ExpectSavedInOrder(success);
    partly_saved += made > 0 && made < all_saves ? 1 : 0;
  }
  // The faults reached the program, and many left an installation half done.
  EXPECT_GT(error_boxes, points.size() / 2);
  EXPECT_GT(partly_saved, 0u);
}

}  // namespace
}  // namespace tarnlow
