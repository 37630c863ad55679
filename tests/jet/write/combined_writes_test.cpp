// Transactions, freed pages, cascading relationships and validation rules
// together: random saves into a small file, grouped in transactions that
// commit or roll back, each compared with a model of what the rows must be.
// Some saves are refused by a rule or a relationship, some cascade, some
// empty pages that later saves take again. At checkpoints the file is closed
// (sometimes with a transaction open, which the close rolls back) and read by
// mdbtools (and at the end by mdb-reader), and `mdbtool check` must find
// nothing. The log is kept small, so that checkpoints fall due inside
// transactions and wait for their commits.
// TARNLOW_TEST_SEED runs one more seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jet/table_writer.h"
#include "jet/write/write_test_util.h"

namespace tarnlow::jet {
namespace {

using testing::CheckViolations;
using testing::TempDir;

// Kinds cascade key changes to documents, whose kind must stay below 1000
// (a rule a cascaded update meets); documents cascade deletes to notes.
constexpr const char* kSchema = R"(table Kinds
  column KindID long required
  column Name text(40) required
  column Rank long default {5} rule {>=0 And <=100} text {Ранг от 0 до 100}
  index PrimaryKey (KindID) primary
table Docs
  column DocID long required
  column KindID long required rule {<1000} text {Вид меньше 1000}
  column Title text(60) required
  column Body memo
  column Lo long default {0}
  column Hi long default {10}
  rule {[Lo] <= [Hi]} text {Lo не больше Hi}
  index PrimaryKey (DocID) primary
table Notes
  column NoteID long autonumber required
  column DocID long required
  column Line text(200)
  index PrimaryKey (NoteID) primary
relationship KindsDocs Docs (KindID) references Kinds (KindID) cascadeupdates
relationship DocsNotes Notes (DocID) references Docs (DocID) cascadedeletes
)";

// The expected Kinds row, whose KindID is the key of the model's map. rank is the stored value, so
// it holds 5 when the insert left Rank empty.
struct Kind {
  std::string name;
  std::int32_t rank = 0;
};
struct Doc {
  std::int32_t kind = 0;
  std::string title;
  std::optional<std::string> body;
  std::int32_t lo = 0;
  std::int32_t hi = 0;
};
struct Note {
  std::int32_t doc = 0;
  std::string line;
};

// What the rows must be.
struct Model {
  // Ordered by key, so AnyKey finds the same row at the same position when a seed is replayed.
  std::map<std::int32_t, Kind> kinds;
  std::map<std::int32_t, Doc> docs;
  std::map<std::int32_t, Note> notes;

  // Decides two refusals: KindsDocs cascades updates but not deletes, so a used kind cannot be
  // deleted, and moving it to 1000 or above would break the documents' rule.
  bool KindUsed(std::int32_t kind) const {
    for (const auto& [id, doc] : docs) {
      if (doc.kind == kind) {
        return true;
      }
    }
    return false;
  }
  // DocsNotes cascades deletes only, so a document with notes cannot change its key.
  bool DocNoted(std::int32_t doc) const {
    for (const auto& [id, note] : notes) {
      if (note.doc == doc) {
        return true;
      }
    }
    return false;
  }
  // Fields follow the column order of the schema, since these lines are compared with rows read
  // from the file; sorting makes the order of storage irrelevant.
  std::vector<std::string> KindLines() const {
    std::vector<std::string> out;
    for (const auto& [id, k] : kinds) {
      out.push_back(
          testing::CsvLine({Value::Long(id), Value::String(k.name), Value::Long(k.rank)}));
    }
    return testing::Sorted(out);
  }
  std::vector<std::string> DocLines() const {
    std::vector<std::string> out;
    for (const auto& [id, d] : docs) {
      out.push_back(testing::CsvLine({Value::Long(id), Value::Long(d.kind), Value::String(d.title),
                                      d.body ? Value::String(*d.body) : Value(), Value::Long(d.lo),
                                      Value::Long(d.hi)}));
    }
    return testing::Sorted(out);
  }
  std::vector<std::string> NoteLines() const {
    std::vector<std::string> out;
    for (const auto& [id, n] : notes) {
      out.push_back(testing::CsvLine({Value::Long(id), Value::Long(n.doc), Value::String(n.line)}));
    }
    return testing::Sorted(out);
  }
};

// Docs' lines without the Body field (the fourth; no field holds a comma).
std::vector<std::string> WithoutBodies(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // Three passes leave start just past the third comma, and end is the fourth. For 7,3,t,b,0,10
    // start is 6 and end is 7, which gives 7,3,t,,0,10: the field is emptied, its commas stay.
    std::size_t start = 0;
    for (int i = 0; i < 3 && start != std::string::npos; ++i) {
      start = line.find(',', start) + 1;
    }
    const std::size_t end = line.find(',', start);
    out.push_back(line.substr(0, start) + line.substr(end));
  }
  return testing::Sorted(out);
}

// Runs one random sequence against one file. Go opens it and repeats Step, which begins or ends a
// transaction, makes a checkpoint or calls Save. A save works out from model_ whether it must be
// allowed, makes the change through a writer, has Expect compare the outcomes, and alters model_
// only if the change was allowed. Compare then reads the tables back. before_ is the model at the
// transaction's start and means something only while one is open.
class Session {
 public:
  Session(std::uint32_t seed, const std::string& file) : random_(seed), file_(file) {}

  void Go(int steps) {
    Open();
    // HasFailure is asked because a failed ASSERT in a helper returns from that helper alone;
    // going on would compare a file and a model that have already parted.
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      step_ = step;
      Step();
    }
    // Ends the last transaction by commit or rollback at even odds; left open, it would always be
    // rolled back by the close in Checkpoint.
    if (db_ != nullptr && db_->in_transaction()) {
      End(Chance(50));
    }
    Checkpoint(false);
  }

 private:
  // Both ends are included. Each draw advances the one generator, so a Pick added or moved changes
  // the later choices of a seed.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }
  std::string Letters(int size) {
    std::string out;
    for (int i = 0; i < size; ++i) {
      out += static_cast<char>('a' + Pick(0, 25));
    }
    return out;
  }
  std::optional<std::string> Body() {
    switch (Pick(0, 4)) {
      case 0:
        return std::nullopt;
      case 1:
        return Letters(Pick(1, 40));  // inline
      case 2:
        return Letters(Pick(200, 2500));  // one long-value page
      case 3:
        return Letters(Pick(4500, 9000));  // a chain
      default:
        return "документ " + Letters(Pick(1, 30));
    }
  }
  std::string Where() const { return "step " + std::to_string(step_) + ": "; }

  void Open() {
    OpenOptions options;
    options.access = platform::FileAccess::kReadWriteExclusive;
    // Small, so that checkpoints fall due inside transactions.
    options.log.checkpoint_bytes = 64 << 10;
    auto db = Database::Open(file_, options);
    ASSERT_TRUE(db.ok()) << db.failure().description;
    db_ = std::move(*db);
    for (const char* table : {"Kinds", "Docs", "Notes"}) {
      auto writer = TableWriter::Open(*db_, table);
      ASSERT_TRUE(writer.ok()) << writer.failure().description;
      writers_[table] = std::move(*writer);
    }
  }

  // Closes the file (rolling back an open transaction), reads it with the
  // independent readers and checks it, and opens it again; mdb-reader, slow
  // to start, reads only the last.
  void Checkpoint(bool reopen) {
    // Closing drops the transaction's saves, so the model steps back before the expected lines are
    // built from it.
    if (db_->in_transaction()) {
      model_ = before_;
    }
    // The writers were opened on *db_, so they are dropped before it is closed.
    writers_.clear();
    const Status closed = db_->Close();
    ASSERT_TRUE(closed.ok()) << closed.failure().description;
    db_.reset();
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"Kinds", model_.KindLines()}, {"Docs", model_.DocLines()}, {"Notes", model_.NoteLines()}};
    for (const auto& [table, lines] : tables) {
      EXPECT_EQ(testing::FirstDifference(lines, testing::OurRows(file_, table)), "")
          << Where() << table << " reopened";
      // An empty optional skips this comparison rather than failing it.
      if (const auto read = testing::MdbtoolsRows(file_, table)) {
        EXPECT_EQ(testing::FirstDifference(lines, *read), "") << Where() << table << ", mdbtools";
      }
      if (const auto read = reopen ? std::nullopt : testing::MdbReaderRows(file_, table)) {
        // mdb-reader ends a long value's segment at the slot before it
        // without clearing that slot's flags, so it cuts a chain short whose
        // later segment follows a freed one: it is not asked for the memos.
        const bool docs = table == "Docs";
        EXPECT_EQ(testing::FirstDifference(docs ? WithoutBodies(lines) : lines,
                                           docs ? WithoutBodies(*read) : *read),
                  "")
            << Where() << table << ", mdb-reader";
      }
    }
    EXPECT_EQ(CheckViolations(file_), std::vector<std::string>{}) << Where();
    // Gives the next step a fresh db_ and writers; without it both stay empty.
    if (reopen) {
      Open();
    }
  }

  // Reads through the open db_, so inside a transaction it must see saves not yet committed, which
  // model_ already holds.
  void Compare() {
    EXPECT_EQ(testing::FirstDifference(model_.KindLines(), testing::TableRows(*db_, "Kinds")), "")
        << Where() << "Kinds";
    EXPECT_EQ(testing::FirstDifference(model_.DocLines(), testing::TableRows(*db_, "Docs")), "")
        << Where() << "Docs";
    EXPECT_EQ(testing::FirstDifference(model_.NoteLines(), testing::TableRows(*db_, "Notes")), "")
        << Where() << "Notes";
  }

  // A commit leaves model_ as it is, since saves enter it as they are made; a rollback puts back
  // the copy taken at the start.
  void End(bool commit) {
    const Status ended = commit ? db_->CommitTransaction() : db_->RollbackTransaction();
    ASSERT_TRUE(ended.ok()) << Where() << ended.failure().description;
    if (!commit) {
      model_ = before_;
    }
  }

  // The locator of the row of `table` whose first column holds `key`.
  RowLocator Locate(const std::string& table, std::int32_t key) {
    auto t = db_->OpenTable(table);
    EXPECT_TRUE(t.ok());
    auto cursor = t->Scan();
    while (cursor.ok()) {
      auto more = cursor->Next();
      if (!more.ok() || !*more) {
        break;
      }
      auto v = cursor->row().Get(std::size_t{0});
      if (v.ok() && *v == Value::Long(key)) {
        return cursor->row().locator();
      }
    }
    // ADD_FAILURE, because the ASSERT macros need a function that returns void.
    ADD_FAILURE() << Where() << table << " has no row " << key;
    return {};
  }

  // rows must not be empty, as Pick(0, -1) breaks the distribution's precondition; the order of
  // tests in Save and the empty() checks in the callers see to that. With three rows Pick draws 0
  // to 2.
  template <typename Map>
  std::int32_t AnyKey(const Map& rows) {
    auto it = rows.begin();
    std::advance(it, Pick(0, static_cast<int>(rows.size()) - 1));
    return it->first;
  }

  // The save's outcome must be what the model expects.
  void Expect(const Status& saved, bool allowed, const std::string& what) {
    EXPECT_EQ(saved.ok(), allowed)
        << Where() << what << ": " << (saved.ok() ? "made" : saved.failure().description);
  }

  // Ends an open transaction with 8 chances in 100, so one lasts about a dozen steps, or begins
  // one with 15. Otherwise one step in a hundred is a checkpoint and the rest are saves.
  void Step() {
    if (db_->in_transaction() ? Chance(8) : Chance(15)) {
      if (db_->in_transaction()) {
        End(Chance(55));
      } else {
        ASSERT_TRUE(db_->BeginTransaction().ok());
        // Taken before the first save of the transaction; End and Checkpoint go back to it.
        before_ = model_;
      }
    } else if (Chance(1)) {
      Checkpoint(true);
    } else {
      Save();
    }
    // After a failure db_ may be null, when a checkpoint could not open the file again, and
    // Compare reads through it.
    if (!::testing::Test::HasFailure()) {
      Compare();
    }
  }

  // The bounds are cumulative shares: op 8 to 13 updates a kind, six in a hundred. Each emptiness
  // test guards the branches after it, so op 50 with no documents becomes InsertDoc, and DeleteDoc
  // can count on a row to pick.
  void Save() {
    const int op = Pick(0, 99);
    if (op < 8 || model_.kinds.empty()) {
      InsertKind();
    } else if (op < 14) {
      UpdateKind();
    } else if (op < 18) {
      DeleteKind();
    } else if (op < 34 || model_.docs.empty()) {
      InsertDoc();
    } else if (op < 46) {
      UpdateDoc();
    } else if (op < 54) {
      DeleteDoc();
    } else if (op < 62) {
      InsertNotes(Pick(15, 40));  // of one document: they fill pages of their own
    } else if (op < 84 || model_.notes.empty()) {
      InsertNotes(1);
    } else if (op < 92) {
      UpdateNote();
    } else {
      DeleteNote();
    }
  }

  void InsertKind() {
    const std::int32_t id = Pick(1, 40);
    const bool ranked = Chance(70);
    const std::int32_t rank = Pick(-10, 110);
    // Without a rank the row carries Null, and the schema's default of 5 is what must be stored.
    const Kind kind{"вид " + Letters(Pick(1, 10)), ranked ? rank : 5};
    auto row = writers_["Kinds"]->MakeRow({{"KindID", Value::Long(id)},
                                           {"Name", Value::String(kind.name)},
                                           {"Rank", ranked ? Value::Long(rank) : Value()}});
    ASSERT_TRUE(row.ok());
    const bool allowed = model_.kinds.count(id) == 0 && kind.rank >= 0 && kind.rank <= 100;
    Expect(writers_["Kinds"]->Insert(*row).status(), allowed, "insert kind");
    if (allowed) {
      model_.kinds[id] = kind;
    }
  }

  void UpdateKind() {
    const std::int32_t id = AnyKey(model_.kinds);
    Kind kind = model_.kinds[id];
    // A new key now and then past what documents may name.
    const std::int32_t to = Chance(50) ? id : Chance(20) ? Pick(1000, 1010) : Pick(1, 40);
    if (Chance(50)) {
      kind.rank = Pick(-10, 110);
    }
    // to can equal id by chance; that is no move and must not count as a duplicate key.
    const bool moved = to != id;
    bool allowed = (!moved || model_.kinds.count(to) == 0) && kind.rank >= 0 && kind.rank <= 100;
    if (moved && to >= 1000 && model_.KindUsed(id)) {
      allowed = false;  // the cascaded update breaks the documents' rule
    }
    // One entry per column in schema order: nullopt leaves Name alone, while a Value is passed as
    // a change even when the key is the same.
    const std::optional<Value> changes[] = {Value::Long(to), std::nullopt, Value::Long(kind.rank)};
    Expect(writers_["Kinds"]->UpdateChanged(Locate("Kinds", id), changes), allowed,
           "update kind " + std::to_string(id) + " to " + std::to_string(to));
    if (allowed) {
      // Erased first, because to may equal id and the row would be lost the other way round.
      model_.kinds.erase(id);
      model_.kinds[to] = kind;
      for (auto& [doc_id, doc] : model_.docs) {
        if (doc.kind == id) {
          doc.kind = to;
        }
      }
    }
  }

  void DeleteKind() {
    const std::int32_t id = AnyKey(model_.kinds);
    const bool allowed = !model_.KindUsed(id);
    Expect(writers_["Kinds"]->Delete(Locate("Kinds", id)), allowed, "delete kind");
    if (allowed) {
      model_.kinds.erase(id);
    }
  }

  // The relationship, KindID's rule and the table's rule, in that order. The second is needed
  // because a kind may itself have a key from 1000 to 1010.
  bool DocAllowed(const Doc& doc) const {
    return model_.kinds.count(doc.kind) != 0 && doc.kind < 1000 && doc.lo <= doc.hi;
  }

  void InsertDoc() {
    const std::int32_t id = Pick(1, 150);
    Doc doc;
    doc.kind = model_.kinds.empty() || Chance(5) ? Pick(1, 1010) : AnyKey(model_.kinds);
    doc.title = "заголовок " + Letters(Pick(1, 40));
    doc.body = Body();
    // Lo and Hi are given together or not at all; left Null they must become 0 and 10, which meet
    // the table's rule.
    const bool bounded = Chance(60);
    doc.lo = bounded ? Pick(-5, 20) : 0;
    doc.hi = bounded ? Pick(-5, 20) : 10;
    auto row = writers_["Docs"]->MakeRow({{"DocID", Value::Long(id)},
                                          {"KindID", Value::Long(doc.kind)},
                                          {"Title", Value::String(doc.title)},
                                          {"Body", doc.body ? Value::String(*doc.body) : Value()},
                                          {"Lo", bounded ? Value::Long(doc.lo) : Value()},
                                          {"Hi", bounded ? Value::Long(doc.hi) : Value()}});
    ASSERT_TRUE(row.ok());
    const bool allowed = model_.docs.count(id) == 0 && DocAllowed(doc);
    Expect(writers_["Docs"]->Insert(*row).status(), allowed, "insert doc " + std::to_string(id));
    if (allowed) {
      model_.docs[id] = doc;
    }
  }

  void UpdateDoc() {
    const std::int32_t id = AnyKey(model_.docs);
    Doc doc = model_.docs[id];
    std::optional<Value> changes[6];
    std::int32_t to = id;
    if (Chance(15)) {
      to = Pick(1, 150);
      changes[0] = Value::Long(to);
    }
    if (Chance(30)) {
      doc.kind = Chance(90) ? AnyKey(model_.kinds) : Pick(1, 1010);
      changes[1] = Value::Long(doc.kind);
    }
    if (Chance(30)) {
      doc.title = "новый " + Letters(Pick(1, 50));
      changes[2] = Value::String(doc.title);
    }
    if (Chance(50)) {
      doc.body = Body();
      // Value() sets the memo to Null, unlike nullopt, which would leave it as stored.
      changes[3] = doc.body ? Value::String(*doc.body) : Value();
    }
    if (Chance(40)) {
      doc.lo = Pick(-5, 20);
      changes[4] = Value::Long(doc.lo);
    }
    if (Chance(40)) {
      doc.hi = Pick(-5, 20);
      changes[5] = Value::Long(doc.hi);
    }
    const bool moved = to != id;
    // Tested even if neither bound changed: the rule spans two columns, and one new value can
    // break it against an old one.
    bool allowed = doc.lo <= doc.hi;
    // An untouched kind needs no test: the row was accepted with it, and later key changes
    // cascaded to it.
    if (changes[1].has_value()) {
      allowed = allowed && model_.kinds.count(doc.kind) != 0 && doc.kind < 1000;
    }
    if (moved) {
      // Notes take no key changes: they refuse to lose their document.
      allowed = allowed && model_.docs.count(to) == 0 && !model_.DocNoted(id);
    }
    Expect(writers_["Docs"]->UpdateChanged(Locate("Docs", id), changes), allowed,
           "update doc " + std::to_string(id));
    if (allowed) {
      model_.docs.erase(id);
      model_.docs[to] = doc;
    }
  }

  // Expected to succeed with or without notes, as DocsNotes cascades the delete; erase_if does the
  // same to the model.
  void DeleteDoc() {
    const std::int32_t id = AnyKey(model_.docs);
    Expect(writers_["Docs"]->Delete(Locate("Docs", id)), true, "delete doc");
    model_.docs.erase(id);
    std::erase_if(model_.notes, [&](const auto& note) { return note.second.doc == id; });
  }

  void InsertNotes(int count) {
    const std::int32_t doc = model_.docs.empty() || Chance(5) ? Pick(1, 150) : AnyKey(model_.docs);
    for (int i = 0; i < count && !::testing::Test::HasFailure(); ++i) {
      const Note note{doc, Letters(Pick(100, 200))};
      auto row = writers_["Notes"]->MakeRow(
          {{"DocID", Value::Long(doc)}, {"Line", Value::String(note.line)}});
      ASSERT_TRUE(row.ok());
      const bool allowed = model_.docs.count(doc) != 0;
      auto saved = writers_["Notes"]->Insert(*row);
      Expect(saved.status(), allowed, "insert note");
      // The other notes of the batch name the same document and would be refused too.
      if (!saved.ok()) {
        return;
      }
      // NoteID was left out of the row and numbered on insert, so the row is read back by its
      // locator to learn the model's key.
      auto t = db_->OpenTable("Notes");
      ASSERT_TRUE(t.ok());
      auto fetched = t->FetchRow(*saved);
      ASSERT_TRUE(fetched.ok() && fetched->has_value()) << Where() << "the new note";
      auto id = (*fetched)->Get(std::size_t{0});
      std::int64_t number = 0;
      ASSERT_TRUE(id.ok() && id->AsInt64(number));
      EXPECT_EQ(model_.notes.count(static_cast<std::int32_t>(number)), 0u)
          << Where() << "note number " << number << " given twice";
      model_.notes[static_cast<std::int32_t>(number)] = note;
    }
  }

  void UpdateNote() {
    const std::int32_t id = AnyKey(model_.notes);
    Note note = model_.notes[id];
    std::optional<Value> changes[3];
    if (Chance(40)) {
      note.doc = Chance(90) && !model_.docs.empty() ? AnyKey(model_.docs) : Pick(1, 150);
      changes[1] = Value::Long(note.doc);
    }
    note.line = Letters(Pick(1, 200));
    changes[2] = Value::String(note.line);
    const bool allowed = model_.docs.count(note.doc) != 0;
    Expect(writers_["Notes"]->UpdateChanged(Locate("Notes", id), changes), allowed, "update note");
    if (allowed) {
      model_.notes[id] = note;
    }
  }

  void DeleteNote() {
    const std::int32_t id = AnyKey(model_.notes);
    // No relationship refers to Notes, so a delete is never refused.
    Expect(writers_["Notes"]->Delete(Locate("Notes", id)), true, "delete note");
    model_.notes.erase(id);
  }

  std::mt19937 random_;
  std::string file_;
  int step_ = 0;
  Model model_;
  Model before_;  // at the transaction's start
  std::unique_ptr<Database> db_;
  // Declared after db_ and so destroyed before it, since the writers were opened on it.
  std::map<std::string, std::unique_ptr<TableWriter>> writers_;
};

// Makes the file with the mdbtool program itself, in a directory of its own, so kSchema goes
// through the real command. A failed create ends the run here with the program's output, stderr
// included.
void RunSeed(std::uint32_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  TempDir dir;
  const std::string schema = (dir.path() / "schema.txt").string();
  const std::string file = (dir.path() / "combined.mdb").string();
  testing::WriteAll(schema, kSchema);
  int code = 0;
  const auto out = testing::Run(std::string(MDBTOOL_PATH) + " create " + testing::ShellQuote(file) +
                                    " " + testing::ShellQuote(schema) + " 2>&1",
                                &code);
  ASSERT_EQ(code, 0) << out.value_or("");
  Session(seed, file).Go(500);
}

TEST(CombinedWrites, RandomSavesInTransactionsMatchTheModel) {
  // Stops at the first failing seed, as HasFailure stays set and a further Session would take no
  // steps.
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    RunSeed(seed);
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
  if (const char* seed = std::getenv("TARNLOW_TEST_SEED")) {
    RunSeed(static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)));
  }
}

}  // namespace
}  // namespace tarnlow::jet
