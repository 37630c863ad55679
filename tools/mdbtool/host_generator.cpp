/*
 * Builds two kinds of test database filled with invented Russian legal documents: a host, and an
 * update that belongs to it. MakeHost and MakeUpdate choose the table specs and hand Make a fill
 * function; Make creates the file under a temporary name, runs FillHost or FillUpdate on it and
 * moves it into place. Rows go through a Filler, one table at a time. Content is drawn from seeded
 * streams, and the update never reads a host file: it works out the host's documents and word
 * numbers again, so its seed and document count must equal those the host was made with.
 */
#include "mdbtool/host_generator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "jet/database.h"
#include "jet/format/errors.h"
#include "jet/table_writer.h"
#include "platform/durable_file.h"
#include "platform/random_access_file.h"

namespace tarnlow::mdbtool {
namespace {

using jet::ColumnType;
using jet::Value;

// ---------------------------------------------------------------- the tables

jet::ColumnSpec Long(std::string name, bool required = false, bool auto_number = false) {
  jet::ColumnSpec c;
  c.name = std::move(name);
  c.type = ColumnType::kLong;
  c.required = required;
  c.auto_number = auto_number;
  return c;
}

jet::ColumnSpec Text(std::string name, std::uint16_t size) {
  jet::ColumnSpec c;
  c.name = std::move(name);
  c.type = ColumnType::kText;
  c.size = size;
  return c;
}

jet::ColumnSpec Of(std::string name, ColumnType type) {
  jet::ColumnSpec c;
  c.name = std::move(name);
  c.type = type;
  return c;
}

// The columns are taken in the order given, which is the order of the composite key. The index
// name is fixed, so a table's list can hold one such index at most.
jet::IndexSpec Key(std::vector<std::string> columns) {
  jet::IndexSpec index;
  index.name = "PrimaryKey";
  index.primary = true;
  for (std::string& c : columns) {
    index.columns.push_back({std::move(c), true});
  }
  return index;
}

jet::IndexSpec After(std::string column) {
  jet::IndexSpec index;
  // The name is copied before the string is moved into the column list; in the other order the
  // index would be named from a moved-from string.
  index.name = column;
  index.columns.push_back({std::move(column), true});
  return index;
}

jet::TableSpec Table(std::string name, std::vector<jet::ColumnSpec> columns,
                     std::vector<jet::IndexSpec> indexes) {
  jet::TableSpec t;
  t.name = std::move(name);
  t.columns = std::move(columns);
  t.indexes = std::move(indexes);
  return t;
}

// ---------------------------------------------------------------- randomness

// SplitMix64: small, fast, and the same on every platform and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The arithmetic is unsigned and relies on wrapping modulo 2^64. The step is odd, so the state
    // passes through every 64-bit value before it repeats, whatever the seed, zero included.
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint32_t Below(std::uint32_t n) {
    // For n = 0 nothing is drawn and the stream does not advance, which also avoids a division by
    // zero.
    return n == 0 ? 0 : static_cast<std::uint32_t>(Next() % n);
  }
  // Uniform in [lo, hi].
  std::int32_t Between(std::int32_t lo, std::int32_t hi) {
    // Both ends are included: Between(1, 12) adds 0..11 to 1. hi must not be below lo, and the
    // width hi - lo + 1 must fit a 32-bit signed integer.
    return lo + static_cast<std::int32_t>(Below(static_cast<std::uint32_t>(hi - lo + 1)));
  }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    // The list must not be empty, since Below(0) would still give index 0. The result refers into
    // the list, so the list must outlive it; the lists used in this code are function-local
    // statics.
    return items[Below(static_cast<std::uint32_t>(items.size()))];
  }

 private:
  std::uint64_t state_;
};

// A stream of its own for each (seed, purpose, item), so that the update can
// regenerate one host document without generating the others.
Random Stream(std::uint64_t seed, std::uint64_t purpose, std::uint64_t item) {
  // The purpose sits from bit 40 up, so for one seed two different (purpose, item) pairs give
  // different keys as long as the item stays below 2^40. One step of the generator then scatters
  // the keys; without it, neighbouring items would start from nearly equal states.
  Random mix(seed * 0x100000001B3ull ^ (purpose << 40) ^ item);
  return Random(mix.Next());
}

// These numbers are part of every stream's key. Renumbering them, or inserting one in the middle,
// changes all content drawn under the shifted purposes, and an update would no longer match a host
// made before the change. New purposes belong at the end.
enum Purpose : std::uint64_t {
  kPurposeDocument = 1,
  kPurposeLinks,
  kPurposeCatalog,
  kPurposeWords,
  kPurposeUpdate,
};

// ---------------------------------------------------------------- content

struct Kind {
  const char* name;
  const char* short_name;
};
// KindID is the place in this list plus one, so the order fixes the numbers. The size is also the
// upper limit of the draw in HostDocument and decides which numbers FillUpdate uses for new kinds:
// with 20 entries here, those are 21 and 22. Adding an entry therefore changes the generated
// documents as well.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kKinds = {
      {"Федеральный закон", "ФЗ"},
      {"Федеральный конституционный закон", "ФКЗ"},
      {"Кодекс Российской Федерации", "Кодекс"},
      {"Указ Президента Российской Федерации", "Указ"},
      {"Распоряжение Президента Российской Федерации", "Распоряжение Президента"},
      {"Постановление Правительства Российской Федерации", "Постановление"},
      {"Распоряжение Правительства Российской Федерации", "Распоряжение"},
      {"Приказ", "Приказ"},
      {"Письмо", "Письмо"},
      {"Информационное письмо", "Инф. письмо"},
      {"Инструкция", "Инструкция"},
      {"Положение", "Положение"},
      {"Методические рекомендации", "Метод. рекомендации"},
      {"Определение", "Определение"},
      {"Решение", "Решение"},
      {"Обзор судебной практики", "Обзор"},
      {"Разъяснение", "Разъяснение"},
      {"Соглашение", "Соглашение"},
      {"Международный договор", "Договор"},
      {"Закон субъекта Российской Федерации", "Закон субъекта РФ"},
  };
  return kKinds;
}

struct Organ {
  const char* name;
  const char* short_name;
};
// These organs take the first OrganID values, by place plus one, and the regions follow. An entry
// added here moves the number of every region.
const std::vector<Organ>& FederalOrgans() {
  static const std::vector<Organ> kOrgans = {
      {"Государственная Дума Федерального Собрания Российской Федерации", "Госдума"},
      {"Совет Федерации Федерального Собрания Российской Федерации", "Совет Федерации"},
      {"Президент Российской Федерации", "Президент РФ"},
      {"Правительство Российской Федерации", "Правительство РФ"},
      {"Министерство финансов Российской Федерации", "Минфин России"},
      {"Федеральная налоговая служба", "ФНС России"},
      {"Центральный банк Российской Федерации", "Банк России"},
      {"Министерство юстиции Российской Федерации", "Минюст России"},
      {"Министерство труда и социальной защиты Российской Федерации", "Минтруд России"},
      {"Министерство здравоохранения Российской Федерации", "Минздрав России"},
      {"Министерство экономического развития Российской Федерации", "Минэкономразвития России"},
      {"Федеральная таможенная служба", "ФТС России"},
      {"Федеральная антимонопольная служба", "ФАС России"},
      {"Федеральное архивное агентство", "Росархив"},
      {"Конституционный Суд Российской Федерации", "КС РФ"},
      {"Верховный Суд Российской Федерации", "ВС РФ"},
      {"Социальный фонд России", "СФР"},
      {"Министерство просвещения Российской Федерации", "Минпросвещения России"},
      {"Министерство транспорта Российской Федерации", "Минтранс России"},
      {"Федеральная служба по труду и занятости", "Роструд"},
  };
  return kOrgans;
}
const std::vector<std::string>& Regions() {
  static const std::vector<std::string> kRegions = {
      "Московской области",    "Ленинградской области",   "Свердловской области",
      "Новосибирской области", "Самарской области",       "Ростовской области",
      "Нижегородской области", "Челябинской области",     "Омской области",
      "Воронежской области",   "Пермского края",          "Красноярского края",
      "Краснодарского края",   "Приморского края",        "Алтайского края",
      "Республики Татарстан",  "Республики Башкортостан", "Республики Карелия",
      "Тульской области",      "Ярославской области",     "Калужской области",
      "Тверской области",      "Владимирской области",    "Курской области",
      "Белгородской области",  "Иркутской области",       "Томской области",
      "Кемеровской области",   "Оренбургской области",    "Саратовской области",
  };
  return kRegions;
}

std::uint32_t OrganCount() {
  return static_cast<std::uint32_t>(FederalOrgans().size() + Regions().size());
}

// With 20 federal organs and 30 regions, id 7 is the seventh federal organ and id 21 is region (21
// - 1 - 20) % 30 = 0. The remainder lets ids past the end wrap round to the first regions:
// FillUpdate's new organs 51 and 52 get the names of 21 and 22. Ids start at 1; zero would wrap in
// the unsigned subtraction.
std::pair<std::string, std::string> OrganNames(std::uint32_t id) {
  const auto& federal = FederalOrgans();
  if (id >= 1 && id <= federal.size()) {
    return {federal[id - 1].name, federal[id - 1].short_name};
  }
  const std::string region = Regions()[(id - 1 - federal.size()) % Regions().size()];
  return {"Правительство " + region, "Правительство " + region};
}

const std::vector<std::string>& Topics() {
  static const std::vector<std::string> kTopics = {
      "возмещения расходов",
      "ведения государственного реестра",
      "хранения и использования архивных документов",
      "исчисления и уплаты страховых взносов",
      "предоставления налоговых вычетов",
      "лицензирования отдельных видов деятельности",
      "государственной регистрации юридических лиц",
      "применения контрольно-кассовой техники",
      "оплаты труда работников бюджетных учреждений",
      "организации закупок товаров, работ и услуг",
      "внешнеэкономической деятельности",
      "защиты прав потребителей",
      "охраны труда",
      "бухгалтерского учёта и отчётности",
      "кредитными организациями",
      "таможенного контроля",
  };
  return kTopics;
}
const std::vector<std::string>& Titles() {
  static const std::vector<std::string> kTitles = {
      "О внесении изменений в порядок",
      "Об утверждении Положения о порядке",
      "О мерах по совершенствованию",
      "О признании утратившими силу отдельных положений актов по вопросам",
      "Об утверждении Правил",
      "О порядке",
      "Об особенностях",
      "О разъяснении отдельных вопросов",
  };
  return kTitles;
}

// NormCatalogID is the place in this list plus one. The first eight names are the top level, which
// both FillHost and FillUpdate assume when they work out a parent, so the order matters.
const std::vector<std::string>& CatalogNames() {
  static const std::vector<std::string> kNames = {
      "Конституционный строй",
      "Гражданское право",
      "Налоги и сборы",
      "Трудовое право",
      "Социальное обеспечение",
      "Финансы и банки",
      "Внешняя торговля",
      "Таможенное дело",
      "Бухгалтерский учёт",
      "Административное право",
      "Уголовное право",
      "Судоустройство",
      "Образование",
      "Здравоохранение",
      "Транспорт",
      "Жилищное право",
      "Земельное право",
      "Экология",
      "Предпринимательство",
      "Архивное дело",
  };
  return kNames;
}

// Word stems of the word index; the rest of the vocabulary is built from
// syllables so that it reads like Russian and stays distinct.
const std::vector<std::string>& BaseWords() {
  static const std::vector<std::string> kWords = {
      "налог",    "закон",     "прав",     "документ", "порядок", "организац", "расход",
      "отчёт",    "взнос",     "договор",  "срок",     "платеж",  "реестр",    "лиценз",
      "контрол",  "труд",      "работник", "бюджет",   "учёт",    "суд",       "решени",
      "положени", "статья",    "пункт",    "федерал",  "регион",  "орган",     "услуг",
      "товар",    "таможн",    "банк",     "кредит",   "страхов", "пенси",     "архив",
      "граждан",  "предприят", "имуществ", "вычет",    "ставк",   "льгот",     "сбор",
  };
  return kWords;
}

// The seed is fixed and does not depend on the host's, so a shorter vocabulary is a prefix of a
// longer one and a word keeps its index in each. The base words come first; a count below their
// number cuts them.
std::vector<std::string> Vocabulary(std::size_t count) {
  static const std::vector<std::string> kSyllables = {
      "ра", "то", "ве", "ми", "ко", "ла", "ст", "пр", "на", "ре", "ли", "до",
      "за", "по", "ни", "ка", "бе", "го", "ду", "жи", "си", "ты", "хо", "че"};
  std::vector<std::string> words = BaseWords();
  std::set<std::string> seen(words.begin(), words.end());
  Random random(0x5EED);
  while (words.size() < count) {
    std::string word;
    // Two to four syllables out of 24 make at most 576 + 13824 + 331776 = 346176 different words.
    // The loop ends only when enough distinct ones are found, so the count must stay well below
    // that; VocabularySize stops at 1000.
    const std::uint32_t parts = 2 + random.Below(3);
    for (std::uint32_t i = 0; i < parts; ++i) {
      word += random.Pick(kSyllables);
    }
    // A word that was drawn before, or that equals a base word, is dropped and another is drawn,
    // so an index stands for one spelling only.
    if (seen.insert(word).second) {
      words.push_back(word);
    }
  }
  words.resize(count);
  return words;
}

// Words of the host's vocabulary: 1000 from 190 documents on (as the host
// fixtures have), fewer for small files so that they stay quick to make.
std::size_t VocabularySize(std::uint32_t docs) {
  // Ten documents give 50 + 50 = 100 words, and none still gives 50. The product is taken in
  // size_t so that a large document count does not wrap in 32 bits first.
  return std::min<std::size_t>(1000, 50 + 5 * static_cast<std::size_t>(docs));
}
// Local WordID values run from 1 to 1000 at most, so numbers that start here cannot be mistaken
// for them.
constexpr std::int32_t kFirstExternalWordId = 100000;

// The external number of word `index` (0-based): distinct, from a seed.
std::int32_t ExternalWordId(std::uint64_t seed, std::size_t index) {
  // A fixed odd step over a range larger than the vocabulary keeps ids unique.
  const auto offset = static_cast<std::int32_t>((index * 7919 + seed % 997) % 9973);
  // 9973 is prime and does not divide 7919, so the indexes 0..9972 give different offsets; the
  // seed only shifts them all. For seed 7 and index 2 the offset is (15838 + 7) % 9973 = 5872 and
  // the number 105872. A vocabulary of more than 9973 words would bring repeats.
  return kFirstExternalWordId + offset;
}

std::string Two(int v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", v);
  return buffer;
}

// Days since 1899-12-30 of a civil date (Howard Hinnant's algorithm).
double DaysOf(int y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of a year.
  y -= m <= 2 ? 1 : 0;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // The day within the March-based year, from 0 for 1 March; 1 January gives (153 * 10 + 2) / 5 =
  // 306. The division reproduces the month lengths without a table.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int days_from_unix = era * 146097 + doe - 719468;
  // 25569 is the number of days from 1899-12-30 to 1970-01-01. For 2026-01-01 the steps give y =
  // 2025, era 5, yoe 25, doy 306 and doe 9437, so 20454 days from 1970 and a result of 46023.
  return days_from_unix + 25569.0;
}

// One row of tblNormDocuments before it is written. An absent `text` becomes a null Text_RU and a
// Size of 0, which is not the same as an empty string. `kind` and `organ` hold the 1-based numbers
// that the kinds and organs tables use.
struct Document {
  std::int32_t id = 0;
  std::int32_t kind = 0;
  std::int32_t organ = 0;
  std::string number;
  std::string name;
  double date = 0;
  std::int32_t indexed = 0;
  std::optional<std::string> text;
};

// The text draws from the caller's stream, and how many draws it takes depends on the articles and
// items drawn. Anything the caller draws afterwards therefore depends on the text, which is why
// HostDocument calls this last.
std::string DocumentText(Random& random, const std::string& topic, bool revised) {
  static const std::vector<std::string> kSections = {
      "Общие положения", "Заключительные положения", "Ответственность сторон",
      "Порядок представления сведений", "Сроки исполнения"};
  static const std::vector<std::string> kSubjects = {"Организации и индивидуальные предприниматели",
                                                     "Территориальные органы",
                                                     "Налоговые агенты",
                                                     "Федеральные органы исполнительной власти",
                                                     "Работодатели",
                                                     "Кредитные организации"};
  static const std::vector<std::string> kActions = {
      "обеспечивают расчёт по страховым взносам с использованием",
      "предоставляют отчётность по установленной форме с соблюдением",
      "ведут учёт операций в соответствии с требованиями",
      "направляют уведомления в порядке, установленном для",
      "осуществляют контроль за соблюдением правил"};
  std::string text;
  const std::uint32_t articles = 1 + random.Below(4);
  for (std::uint32_t a = 1; a <= articles; ++a) {
    // The text so far already ends with a line break, so this one leaves a blank line between two
    // articles.
    if (!text.empty()) {
      text += "\r\n";
    }
    text += "Статья " + std::to_string(a) + ". " + random.Pick(kSections) + "\r\n";
    const std::uint32_t items = 1 + random.Below(3);
    for (std::uint32_t i = 1; i <= items; ++i) {
      text += std::to_string(i) + ". " + random.Pick(kSubjects) + " " + random.Pick(kActions) +
              " " + topic + ".\r\n";
    }
  }
  if (revised) {
    text += "Редакция вступает в силу с 1 декабря 2026 года.\r\n";
  }
  return text;
}

// The result depends on nothing but the seed and the id, which is how an update can repeat a host
// document it has never read. The order of the draws is part of that: a draw added, removed or
// moved changes every later field of every document.
Document HostDocument(std::uint64_t seed, std::int32_t id) {
  Random random = Stream(seed, kPurposeDocument, static_cast<std::uint64_t>(id));
  Document doc;
  doc.id = id;
  doc.kind = random.Between(1, static_cast<std::int32_t>(Kinds().size()));
  doc.organ = random.Between(1, static_cast<std::int32_t>(OrganCount()));
  const int year = random.Between(1995, 2025);
  const int month = random.Between(1, 12);
  // Stopping at 28 makes the day exist in every month, February included, so no date needs
  // correcting.
  const int day = random.Between(1, 28);
  doc.date = DaysOf(year, month, day);
  const std::int32_t n = random.Between(1, 2999);
  // Four shapes of number with equal chances. For n = 512 they are "ММВ-7-3/512@" (the 3 is drawn
  // from 1..9), "512-ОЗ", "512-ФЗ" and the bare "512".
  switch (random.Below(4)) {
    case 0:
      doc.number = "ММВ-7-" + std::to_string(random.Between(1, 9)) + "/" + std::to_string(n) + "@";
      break;
    case 1:
      doc.number = std::to_string(n) + "-ОЗ";
      break;
    case 2:
      doc.number = std::to_string(n) + "-ФЗ";
      break;
    default:
      doc.number = std::to_string(n);
  }
  // The topic is used in the name and again in the text below, so that the title and the body of a
  // document agree.
  const std::string& topic = random.Pick(Topics());
  doc.name = std::string(Kinds()[static_cast<std::size_t>(doc.kind - 1)].name) + " от " + Two(day) +
             "." + Two(month) + "." + std::to_string(year) + " № " + doc.number + " «" +
             random.Pick(Titles()) + " " + topic + "»";
  // About one document in four is marked as not indexed, and about one in ten gets no text at all,
  // so a host of some size holds both cases. The two draws are independent of each other.
  doc.indexed = random.Below(4) == 0 ? 0 : 1;
  if (random.Below(10) != 0) {
    doc.text = DocumentText(random, topic, false);
  }
  return doc;
}

// Starts from the host's own version, so the kind, organ, number and date stay as they were and
// the row still answers to the same id. The name gains the edition, for example " (ред. от
// 2026-12)", and the text is drawn anew from the update's stream on a topic of its own. A document
// that had no text in the host gets one here, and Indexed goes back to 0.
Document ChangedDocument(std::uint64_t seed, std::int32_t id, const std::string& edition) {
  Document doc = HostDocument(seed, id);
  Random random = Stream(seed, kPurposeUpdate, static_cast<std::uint64_t>(id));
  doc.name += " (ред. от " + edition + ")";
  doc.indexed = 0;
  doc.text = DocumentText(random, random.Pick(Topics()), true);
  return doc;
}

// ---------------------------------------------------------------- writing

// Rows of one table after another. Where the table writer offers batches
// (several saves in one write unit), rows go in batches of kBatchRows, which
// saves most of the time; otherwise every row is a save of its own.
template <typename Writer>
concept HasBatches = requires(Writer& w) {
  w.BeginBatch();
  w.CommitBatch();
};

// Call Begin for a table, Add for each of its rows, then Begin for the next table, and Finish at
// the end. Begin commits the batch of the table before it; after the last table only Finish does
// so, and the destructor commits nothing. One table is open at a time, so rows of two tables
// cannot be interleaved.
class Filler {
 public:
  static constexpr std::size_t kBatchRows = 2000;

  Filler(jet::Database& db, RowProgress& progress) : db_(db), progress_(progress) {}

  Status Begin(const std::string& table) {
    JET_RETURN_IF_ERROR(Finish());
    JET_ASSIGN_OR_RETURN(writer_, jet::TableWriter::Open(db_, table));
    return StartBatch(*writer_);
  }
  Status Add(const std::vector<std::pair<std::string, Value>>& named) {
    // Needs a Begin before it, since the writer is used unchecked. A failure here leaves the batch
    // open; the callers pass the error up to Make, which then throws the whole file away.
    JET_ASSIGN_OR_RETURN(const jet::RowValues row, writer_->MakeRow(named));
    JET_RETURN_IF_ERROR(writer_->Insert(row).status());
    progress_.Row();
    // The full batch is committed and a new one opened at once, which resets the counter. With
    // 4500 rows, batches end after rows 2000 and 4000 and Finish commits the last 500; with
    // exactly 2000, Finish closes an empty batch.
    if (++rows_ == kBatchRows) {
      JET_RETURN_IF_ERROR(EndBatch(*writer_));
      return StartBatch(*writer_);
    }
    return Status::Ok();
  }
  // Commits what the current table's batch holds.
  Status Finish() {
    // There is nothing to commit before the first Begin or after an earlier Finish, so calling
    // this again does no harm.
    if (writer_ == nullptr) {
      return Status::Ok();
    }
    // The writer is let go even when the commit fails, so a later call cannot commit the same
    // batch a second time.
    const Status status = EndBatch(*writer_);
    writer_.reset();
    return status;
  }

 private:
  template <typename Writer>
  Status StartBatch(Writer& writer) {
    rows_ = 0;
    // The writer comes in as a template argument although the member is at hand: only in a
    // template is the untaken branch left uninstantiated, and a writer without BeginBatch would
    // otherwise fail to compile.
    if constexpr (HasBatches<Writer>) {
      return writer.BeginBatch();
    } else {
      return Status::Ok();
    }
  }
  template <typename Writer>
  Status EndBatch(Writer& writer) {
    if constexpr (HasBatches<Writer>) {
      return writer.CommitBatch();
    } else {
      (void)writer;
      return Status::Ok();
    }
  }

  // The database and the progress object are borrowed and must outlive the Filler.
  jet::Database& db_;
  RowProgress& progress_;
  std::unique_ptr<jet::TableWriter> writer_;
  std::size_t rows_ = 0;
};

Value Str(const std::string& s) {
  return Value::String(s);
}
Value Num(std::int32_t v) {
  return Value::Long(v);
}

Status AddDocument(Filler& f, const Document& doc) {
  // The size counts the bytes of the string, not its characters: a Cyrillic letter in UTF-8 counts
  // as two.
  const std::int32_t size = doc.text ? static_cast<std::int32_t>(doc.text->size()) : 0;
  return f.Add({{"NormDocumentID", Num(doc.id)},
                {"KindID", Num(doc.kind)},
                {"OrganID", Num(doc.organ)},
                {"Number_RU", Str(doc.number)},
                {"Name_RU", Str(doc.name)},
                {"DocDate", Value::Date(jet::DateTime{doc.date})},
                {"Indexed", Num(doc.indexed)},
                {"Text_RU", doc.text ? Str(*doc.text) : Value::Null()},
                {"Size", Num(size)}});
}

std::vector<jet::TableSpec> Without(const std::set<std::string>& without) {
  std::vector<jet::TableSpec> out;
  // The list returned by HostTableSpecs lives until the loop ends, so its elements can be moved
  // out. A name in `without` that matches no table has no effect here; RunGenerator refuses it
  // beforehand.
  for (jet::TableSpec& spec : HostTableSpecs()) {
    if (without.count(spec.name) == 0) {
      out.push_back(std::move(spec));
    }
  }
  return out;
}

Result<std::unique_ptr<jet::Database>> OpenForWriting(const std::string& path,
                                                      const std::string& password) {
  jet::OpenOptions open;
  open.access = platform::FileAccess::kReadWriteExclusive;
  open.password = password;
  // 64 shifted left by 20 bits is 64 MiB.
  open.cache_bytes = 64u << 20;
  return jet::Database::Open(path, open);
}

// The creation date: fixed by the seed, so that the same arguments give the
// same bytes.
double CreationDate(std::uint64_t seed) {
  // The seed only picks a moment within 1 January 2026, in thousandths of a day: seed 42 gives
  // 46023.042. Reading the clock here would make two runs with the same arguments differ.
  return DaysOf(2026, 1, 1) + static_cast<double>(seed % 1000) / 1000.0;
}

// Words of a document's word index: `count` (word index, position) pairs.
std::vector<std::pair<std::size_t, std::int32_t>> DocumentWords(std::uint64_t seed,
                                                                std::int32_t doc,
                                                                std::uint32_t count,
                                                                std::size_t vocabulary) {
  // The stream belongs to one document, so its words do not depend on how many documents there
  // are, apart from the vocabulary size.
  Random random = Stream(seed, kPurposeWords, static_cast<std::uint64_t>(doc));
  std::vector<std::pair<std::size_t, std::int32_t>> out;
  std::int32_t position = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The step is at least 1, so positions rise strictly and no two entries of a document share
    // one, even when the same word comes up again.
    position += random.Between(1, 12);
    // Frequent words first: a skewed pick over the vocabulary.
    const auto size = static_cast<std::uint32_t>(vocabulary);
    const std::uint32_t a = random.Below(size);
    const std::uint32_t b = random.Below(size);
    // The smaller of two draws favours low indexes. With 100 words, index 0 comes up in 199 of
    // 10000 cases and index 99 in only one.
    out.emplace_back(std::min(a, b), position);
  }
  return out;
}

// Serves both databases: the host passes its full id lists with an empty edition, the update
// passes its few ids with an edition that marks the names. Ids must start at 1, since they index
// the lists by id - 1.
Status FillKindsAndOrgans(Filler& f, const std::vector<std::int32_t>& kinds,
                          const std::vector<std::int32_t>& organs, const std::string& edition,
                          const std::set<std::string>& without) {
  if (without.count("tblNDKinds") == 0) {
    JET_RETURN_IF_ERROR(f.Begin("tblNDKinds"));
    for (const std::int32_t id : kinds) {
      std::string name;
      std::string short_name;
      if (static_cast<std::size_t>(id) <= Kinds().size()) {
        name = Kinds()[static_cast<std::size_t>(id - 1)].name;
        short_name = Kinds()[static_cast<std::size_t>(id - 1)].short_name;
      } else {
        // Kinds that only updates bring.
        static const std::vector<Kind> kNewKinds = {
            {"Постановление Конституционного Суда Российской Федерации", "Постановление КС РФ"},
            {"Указание Банка России", "Указание"}};
        // With 20 kinds in the list, id 21 takes entry 20 % 2 = 0 and id 22 entry 21 % 2 = 1, so
        // the two new kinds of an update get different names.
        const Kind& kind = kNewKinds[static_cast<std::size_t>(id - 1) % kNewKinds.size()];
        name = kind.name;
        short_name = kind.short_name;
      }
      // The step of ten leaves gaps: kind 3 sorts at 30 in the host and at 31 in an update, so a
      // changed kind differs in this column as well as in its name.
      std::int32_t sort = id * 10;
      if (!edition.empty()) {
        name += " (ред. " + edition + ")";
        sort += 1;
      }
      JET_RETURN_IF_ERROR(f.Add({{"KindID", Num(id)},
                                 {"Name_RU", Str(name)},
                                 {"ShortName_RU", Str(short_name)},
                                 {"SortOrder", Num(sort)}}));
    }
  }
  if (without.count("tblNDOrgans") == 0) {
    JET_RETURN_IF_ERROR(f.Begin("tblNDOrgans"));
    for (const std::int32_t id : organs) {
      auto [name, short_name] = OrganNames(static_cast<std::uint32_t>(id));
      if (!edition.empty()) {
        name += " (ред. " + edition + ")";
      }
      JET_RETURN_IF_ERROR(
          f.Add({{"OrganID", Num(id)}, {"Name_RU", Str(name)}, {"ShortName_RU", Str(short_name)}}));
    }
  }
  return Status::Ok();
}

// Writes all tables of a new host, one after another. With no documents, the tables that refer to
// documents stay empty and the fixed lists (kinds, organs, catalog, favourites, updates and words)
// are written all the same.
Status FillHost(jet::Database& db, const HostOptions& o, RowProgress& progress) {
  Filler f(db, progress);
  const auto docs = static_cast<std::int32_t>(o.docs);
  std::vector<std::int32_t> kinds;
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(Kinds().size()); ++i) {
    kinds.push_back(i);
  }
  std::vector<std::int32_t> organs;
  for (std::int32_t i = 1; i <= static_cast<std::int32_t>(OrganCount()); ++i) {
    organs.push_back(i);
  }
  JET_RETURN_IF_ERROR(FillKindsAndOrgans(f, kinds, organs, "", {}));

  JET_RETURN_IF_ERROR(f.Begin("tblNormCatalog"));
  const auto catalogs = static_cast<std::int32_t>(CatalogNames().size());
  for (std::int32_t i = 1; i <= catalogs; ++i) {
    // The first eight are sections; the rest sit under one of them.
    const std::int32_t parent = i <= 8 ? 0 : 1 + (i * 5) % 8;
    // For i = 9 the parent is 1 + 45 % 8 = 6. The result lies in 1..8, so a parent is one of the
    // top sections and is written before its children, and the tree has two levels.
    JET_RETURN_IF_ERROR(f.Add({{"NormCatalogID", Num(i)},
                               {"ParentID", Num(parent)},
                               {"Name_RU", Str(CatalogNames()[static_cast<std::size_t>(i - 1)])},
                               {"SortOrder", Num(i * 7 + 1)}}));
  }

  JET_RETURN_IF_ERROR(f.Begin("tblNormDocuments"));
  for (std::int32_t id = 1; id <= docs; ++id) {
    JET_RETURN_IF_ERROR(AddDocument(f, HostDocument(o.seed, id)));
  }

  JET_RETURN_IF_ERROR(f.Begin("tblLinks"));
  // A link joins two different documents, so with fewer than two there is none to make.
  if (docs > 1) {
    for (std::int32_t i = 1; i <= 2 * docs; ++i) {
      Random random = Stream(o.seed, kPurposeLinks, static_cast<std::uint64_t>(i));
      const std::int32_t from = random.Between(1, docs);
      std::int32_t to = random.Between(1, docs - 1);
      // Skips the document itself without drawing again. With 5 documents and from = 3 the draw is
      // 1..4: 1 and 2 stay, 3 and 4 become 4 and 5, and all four targets are equally likely.
      to += to >= from ? 1 : 0;
      // LinkID is not given because its column is declared as an autonumber.
      JET_RETURN_IF_ERROR(f.Add({{"FromDocumentID", Num(from)},
                                 {"ToDocumentID", Num(to)},
                                 {"LinkType", Num(random.Between(1, 4))}}));
    }
  }

  JET_RETURN_IF_ERROR(f.Begin("tblCatalogDocuments"));
  for (std::int32_t c = 1; c <= catalogs; ++c) {
    // The set drops documents drawn twice, which the unique index over section and document would
    // not allow, and gives the rest in ascending order. The count drawn below is therefore an
    // upper limit.
    std::set<std::int32_t> members;
    Random random = Stream(o.seed, kPurposeCatalog, static_cast<std::uint64_t>(c));
    // With 100 documents a section draws 1 to 10 times; with 5 the quotient is 0, max makes it 1
    // and the section gets exactly one document.
    const std::uint32_t count =
        docs == 0 ? 0 : 1 + random.Below(static_cast<std::uint32_t>(std::max(1, docs / 10)));
    for (std::uint32_t k = 0; k < count; ++k) {
      members.insert(random.Between(1, docs));
    }
    for (const std::int32_t d : members) {
      JET_RETURN_IF_ERROR(f.Add({{"NormCatalogID", Num(c)}, {"NormDocumentID", Num(d)}}));
    }
  }

  JET_RETURN_IF_ERROR(f.Begin("tblFavorCatalog"));
  const std::vector<std::string> favor = {"Избранное", "Мои документы", "Налоговые консультации",
                                          "Трудовые отношения", "К проверке"};
  // Ids start at 0 here, unlike in the other tables: "Избранное" is number 0, and FillUpdate
  // writes that same row again.
  for (std::size_t i = 0; i < favor.size(); ++i) {
    JET_RETURN_IF_ERROR(
        f.Add({{"FavorCatalogID", Num(static_cast<std::int32_t>(i))}, {"Name_RU", Str(favor[i])}}));
  }

  JET_RETURN_IF_ERROR(f.Begin("tblUpdates"));
  // The update number is also used as the month of its date, so this cannot go above 12. The 0.375
  // added to the date is 9:00 in the morning.
  constexpr std::int32_t kUpdates = 12;
  for (std::int32_t u = 1; u <= kUpdates; ++u) {
    JET_RETURN_IF_ERROR(f.Add({{"CustomerUpdateID", Num(u)},
                               {"Name_RU", Str("Обновление 2025-" + Two(u))},
                               {"Date", Value::Date(jet::DateTime{DaysOf(2025, u, 1) + 0.375})}}));
  }
  JET_RETURN_IF_ERROR(f.Begin("tblUpdateDocuments"));
  for (std::int32_t u = 1; u <= kUpdates && docs > 0; ++u) {
    std::set<std::int32_t> members;
    // The offset of a million keeps these streams apart from those of ChangedDocument, which uses
    // the same purpose with plain document ids, in hosts of up to a million documents.
    Random random = Stream(o.seed, kPurposeUpdate, 1000000u + static_cast<std::uint64_t>(u));
    const std::uint32_t count =
        1 + random.Below(static_cast<std::uint32_t>(std::max(1, docs / 15)));
    for (std::uint32_t k = 0; k < count; ++k) {
      members.insert(random.Between(1, docs));
    }
    for (const std::int32_t d : members) {
      JET_RETURN_IF_ERROR(f.Add({{"CustomerUpdateID", Num(u)}, {"NormDocumentID", Num(d)}}));
    }
  }

  // The size comes from the document count alone. FillUpdate works it out the same way from the
  // host's count, and the two must stay in step for word indexes to mean the same words.
  const std::vector<std::string> words = Vocabulary(VocabularySize(o.docs));
  JET_RETURN_IF_ERROR(f.Begin("tblWords"));
  for (std::size_t w = 0; w < words.size(); ++w) {
    JET_RETURN_IF_ERROR(f.Add({{"WordID", Num(static_cast<std::int32_t>(w + 1))},
                               {"ExtID", Num(ExternalWordId(o.seed, w))},
                               {"Word_RU", Str(words[w])}}));
  }
  JET_RETURN_IF_ERROR(f.Begin("tblWordsIndex"));
  for (std::int32_t d = 1; d <= docs; ++d) {
    for (const auto& [word, position] : DocumentWords(o.seed, d, o.words_per_doc, words.size())) {
      // The host's index refers to words by the local WordID written above, index plus one; an
      // update uses the external number in this column.
      JET_RETURN_IF_ERROR(f.Add({{"WordID", Num(static_cast<std::int32_t>(word + 1))},
                                 {"NormDocumentID", Num(d)},
                                 {"Position", Num(position)}}));
    }
  }
  return f.Finish();
}

// Picks `count` distinct ids from 1..n, in ascending order.
std::vector<std::int32_t> Choose(std::uint64_t seed, std::uint32_t n, std::uint32_t count) {
  std::vector<std::int32_t> all;
  for (std::uint32_t i = 1; i <= n; ++i) {
    all.push_back(static_cast<std::int32_t>(i));
  }
  Random random = Stream(seed, kPurposeUpdate, 0);
  // A shuffle that stops early: step i swaps a random element of the rest into place i, so the
  // first `count` places end up as a fair choice without repeats. For n = 5 and count = 2, place 0
  // is filled from all five and place 1 from the remaining four. The range n - i is at least 1
  // within the loop.
  for (std::uint32_t i = 0; i < count && i < n; ++i) {
    const std::uint32_t j = i + random.Below(n - i);
    std::swap(all[i], all[j]);
  }
  // A count above n gives all n ids, and n = 0 gives none.
  all.resize(std::min(count, n));
  std::sort(all.begin(), all.end());
  return all;
}

// "Обновление 2026-12" -> 202612; other names -> 1.
std::int32_t FavorIdOf(const std::string& name) {
  std::int32_t digits = 0;
  int count = 0;
  for (char c : name) {
    // The digits are collected from anywhere in the name. Bytes of Cyrillic letters in UTF-8 lie
    // outside '0'..'9' and are passed over.
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + (c - '0');
      ++count;
    }
  }
  // A name such as "Обновление 12" has only two digits and gives 1.
  return count == 6 ? digits : 1;
}

// "Обновление 2026-12" -> "2026-12"
std::string EditionOf(const std::string& name) {
  const std::size_t space = name.rfind(' ');
  // A name without a space is its own edition. A name that ends in a space gives an empty one,
  // which FillKindsAndOrgans takes as no edition, leaving the names unmarked.
  return space == std::string::npos ? name : name.substr(space + 1);
}

// Writes what an update brings: a few kinds and organs, the catalog, and the rows that hang on the
// touched documents. It must begin only tables that MakeUpdate created, so each table is checked
// against `without` first. The tables tblUpdates and tblUpdateDocuments get no rows here.
Status FillUpdate(jet::Database& db, const UpdateOptions& o, RowProgress& progress) {
  Filler f(db, progress);
  const auto host_docs = static_cast<std::int32_t>(o.host_docs);
  const std::string edition = EditionOf(o.name);
  const std::vector<std::int32_t> changed = Choose(o.host_seed, o.host_docs, o.changed_docs);
  // The changed ids come first in ascending order, then the new ones, which continue the host's
  // numbering: with 100 host documents and 2 new ones they are 101 and 102. Links, catalog entries
  // and words are made for this whole list, also when the documents table itself is left empty or
  // out.
  std::vector<std::int32_t> touched = changed;
  for (std::uint32_t k = 1; k <= o.new_docs; ++k) {
    touched.push_back(host_docs + static_cast<std::int32_t>(k));
  }
  const auto has = [&](const char* table) { return o.without.count(table) == 0; };

  // Three changed and two new kinds and organs.
  const auto kind_count = static_cast<std::int32_t>(Kinds().size());
  const auto organ_count = static_cast<std::int32_t>(OrganCount());
  Random random = Stream(o.host_seed, kPurposeUpdate, 2);
  std::set<std::int32_t> kinds;
  std::set<std::int32_t> organs;
  // The set drops repeats, so the loop draws until three different ids are found. It ends because
  // the lists are longer than that.
  while (kinds.size() < 3) {
    kinds.insert(random.Between(1, kind_count));
  }
  while (organs.size() < 3) {
    organs.insert(random.Between(1, organ_count));
  }
  kinds.insert({kind_count + 1, kind_count + 2});
  organs.insert({organ_count + 1, organ_count + 2});
  JET_RETURN_IF_ERROR(FillKindsAndOrgans(f, {kinds.begin(), kinds.end()},
                                         {organs.begin(), organs.end()}, edition, o.without));

  const auto catalogs = static_cast<std::int32_t>(CatalogNames().size());
  if (has("tblNormCatalog")) {
    JET_RETURN_IF_ERROR(f.Begin("tblNormCatalog"));
    // Every section again (renamed where the update changes it), and new ones.
    for (std::int32_t i = 1; i <= catalogs; ++i) {
      const std::int32_t parent = i <= 8 ? 0 : 1 + (i * 5) % 8;
      std::string name = CatalogNames()[static_cast<std::size_t>(i - 1)];
      // With 20 sections this renames numbers 4, 8, 12, 16 and 20; the others repeat the host's
      // row unchanged.
      if (i % 4 == 0) {
        name += " (ред. " + edition + ")";
      }
      JET_RETURN_IF_ERROR(f.Add({{"NormCatalogID", Num(i)},
                                 {"ParentID", Num(parent)},
                                 {"Name_RU", Str(name)},
                                 {"SortOrder", Num(i * 7 + 1)}}));
    }
    // At most 20 sections are added, however many documents are new. Their ids follow the host's,
    // and 1 + i % 8 puts each under a top section: the first under 2, the eighth under 1.
    const std::int32_t added = static_cast<std::int32_t>(std::min<std::uint32_t>(o.new_docs, 20));
    for (std::int32_t i = 1; i <= added; ++i) {
      JET_RETURN_IF_ERROR(
          f.Add({{"NormCatalogID", Num(catalogs + i)},
                 {"ParentID", Num(1 + i % 8)},
                 {"Name_RU", Str("Новый раздел " + std::to_string(i) + " (" + edition + ")")},
                 {"SortOrder", Num((catalogs + i) * 7 + 1)}}));
    }
  }

  if (has("tblNormDocuments")) {
    JET_RETURN_IF_ERROR(f.Begin("tblNormDocuments"));
    // Begin has already run, so with empty_documents the table is there without rows, unlike a
    // table named in `without`, which is not created.
    if (!o.empty_documents) {
      for (const std::int32_t id : changed) {
        JET_RETURN_IF_ERROR(AddDocument(f, ChangedDocument(o.host_seed, id, edition)));
      }
      // The altered seed gives these documents content of their own, not what a larger host with
      // the same seed would hold under the same ids.
      for (std::uint32_t k = 1; k <= o.new_docs; ++k) {
        // New documents: drawn like the host's, from a stream of the update.
        Document doc =
            HostDocument(o.host_seed ^ 0xA5A5u, host_docs + static_cast<std::int32_t>(k));
        doc.kind = 1 + (doc.kind - 1) % (kind_count + 2);
        JET_RETURN_IF_ERROR(AddDocument(f, doc));
      }
    }
  }

  const std::int32_t all_docs = host_docs + static_cast<std::int32_t>(o.new_docs);
  if (has("tblLinks") && all_docs > 1) {
    JET_RETURN_IF_ERROR(f.Begin("tblLinks"));
    for (const std::int32_t from : touched) {
      Random links =
          Stream(o.host_seed, kPurposeLinks, 5000000u + static_cast<std::uint64_t>(from));
      // The stream is keyed by the document plus five million, which keeps it clear of the host's
      // link streams, numbered 1 to twice the document count, in hosts of fewer than 2.5 million
      // documents. One to three links start from each touched document.
      const std::uint32_t count = 1 + links.Below(3);
      for (std::uint32_t k = 0; k < count; ++k) {
        // The target may be a host document or a new one, and the shift below skips the document
        // itself, as in FillHost.
        std::int32_t to = links.Between(1, all_docs - 1);
        to += to >= from ? 1 : 0;
        JET_RETURN_IF_ERROR(f.Add({{"FromDocumentID", Num(from)},
                                   {"ToDocumentID", Num(to)},
                                   {"LinkType", Num(links.Between(1, 4))}}));
      }
    }
  }

  if (has("tblCatalogDocuments")) {
    JET_RETURN_IF_ERROR(f.Begin("tblCatalogDocuments"));
    // Each touched document goes into one of the host's own sections. The set orders the rows by
    // section and then by document.
    std::set<std::pair<std::int32_t, std::int32_t>> pairs;
    for (const std::int32_t d : touched) {
      Random pick = Stream(o.host_seed, kPurposeCatalog, 7000000u + static_cast<std::uint64_t>(d));
      pairs.insert({pick.Between(1, catalogs), d});
    }
    for (const auto& [c, d] : pairs) {
      JET_RETURN_IF_ERROR(f.Add({{"NormCatalogID", Num(c)}, {"NormDocumentID", Num(d)}}));
    }
  }

  if (has("tblFavorCatalog")) {
    JET_RETURN_IF_ERROR(f.Begin("tblFavorCatalog"));
    JET_RETURN_IF_ERROR(f.Add({{"FavorCatalogID", Num(0)}, {"Name_RU", Str("Избранное")}}));
    // For "Обновление 2026-12" this row has the id 202612. With null_favor_name the row is still
    // written, with a null name.
    if (o.favor_row) {
      JET_RETURN_IF_ERROR(f.Add({{"FavorCatalogID", Num(FavorIdOf(o.name))},
                                 {"Name_RU", o.null_favor_name ? Value::Null() : Str(o.name)}}));
    }
  }

  // The word index names words by their external numbers, as updates do.
  if (has("tblWords") || has("tblWordsIndex")) {
    // `used` gathers each word once and in ascending order for tblWords, while `entries` keeps
    // every occurrence. Both are filled even if only one of the two tables is wanted, so leaving
    // one out does not change the other.
    std::set<std::size_t> used;
    std::vector<std::tuple<std::size_t, std::int32_t, std::int32_t>> entries;
    // The size must come from the host's document count and not from the update's: an index drawn
    // past the host's vocabulary would name a word the host does not have.
    const std::vector<std::string> words = Vocabulary(VocabularySize(o.host_docs));
    for (const std::int32_t d : touched) {
      for (const auto& [word, position] :
           DocumentWords(o.host_seed ^ 0x77u, d, o.words_per_doc, words.size())) {
        used.insert(word);
        entries.emplace_back(word, d, position);
      }
    }
    if (has("tblWords")) {
      JET_RETURN_IF_ERROR(f.Begin("tblWords"));
      std::int32_t local = 1;
      for (const std::size_t w : used) {
        // WordID is numbered afresh within the update. If words 4 and 9 are used, they are 1 and 2
        // here but 5 and 10 in the host, and only ExtID matches. ExternalWordId therefore takes
        // the unaltered host seed, although the words above were drawn with a changed one.
        JET_RETURN_IF_ERROR(f.Add({{"WordID", Num(local++)},
                                   {"ExtID", Num(ExternalWordId(o.host_seed, w))},
                                   {"Word_RU", Str(words[w])}}));
      }
    }
    if (has("tblWordsIndex")) {
      JET_RETURN_IF_ERROR(f.Begin("tblWordsIndex"));
      for (const auto& [word, doc, position] : entries) {
        JET_RETURN_IF_ERROR(f.Add({{"WordID", Num(ExternalWordId(o.host_seed, word))},
                                   {"NormDocumentID", Num(doc)},
                                   {"Position", Num(position)}}));
      }
    }
  }
  return f.Finish();
}

// Where the file is built: every row is a save of its own, synced to disk,
// so building in memory-backed storage (TARNLOW_SCRATCH_DIR, else /dev/shm
// where there is one) and copying the finished file saves most of the time.
// Without either, the file is built beside its destination.
std::string ScratchPath(const std::string& path) {
  std::string dir;
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("TARNLOW_SCRATCH_DIR"); env != nullptr && *env != 0) {
    dir = env;
  } else if (std::error_code error; std::filesystem::is_directory("/dev/shm", error)) {
    dir = "/dev/shm";
  }
  if (dir.empty()) {
    // This is the very name Make uses for its staged file, so in this case the copy step is
    // skipped.
    return path + ".making";
  }
  // Only the file name is kept from the destination. The clock reading after it keeps apart builds
  // of equally named files that share the scratch directory.
  const std::string name = std::filesystem::path(path).filename().string();
  return (std::filesystem::path(dir) /
          (name + "." +
           std::to_string(static_cast<unsigned long long>(
               std::chrono::steady_clock::now().time_since_epoch().count())) +
           ".making"))
      .string();
}

// Builds under a temporary name and moves the file into place at the end, so
// that a failure leaves nothing behind.
template <typename Fill>
Status Make(const std::string& path, const std::string& password, double created,
            const std::vector<jet::TableSpec>& tables, Fill fill) {
  // Checked before anything is created, so an existing file is refused untouched.
  if (platform::PathExists(path)) {
    return Failure{jet::kErrorInvalidArgument, "Файл «" + path + "» уже существует"};
  }
  const std::string temporary = ScratchPath(path);
  // The staged file lies beside the destination because a rename works only within one file
  // system, and the scratch directory may be on another.
  const std::string staged = path + ".making";
  (void)platform::RemoveFile(temporary);
  jet::CreateOptions options;
  options.password = password;
  options.creation_date = created;
  JET_RETURN_IF_ERROR(jet::CreateDatabase(temporary, options, tables));
  // The database is opened and filled inside a lambda so that it is closed at its end, before the
  // file is copied or renamed. The macros also return from the lambda only, so an error still
  // reaches the clean-up below.
  Status status = [&]() -> Status {
    JET_ASSIGN_OR_RETURN(auto db, OpenForWriting(temporary, password));
    return fill(*db);
  }();
  if (status.ok() && temporary != staged) {
    std::error_code error;
    std::filesystem::copy_file(temporary, staged, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) {
      status = Failure{jet::kErrorInvalidArgument,
                       "Не удалось скопировать «" + temporary + "»: " + error.message()};
    } else {
      // The copy was written through the file system library, which does not force it to disk. It
      // is synced before the rename so that the final name does not come to stand for contents
      // that a crash could still lose.
      auto file = platform::OpenRandomAccessFile(staged, platform::FileAccess::kReadWriteExclusive);
      status = file.ok() ? (*file)->Sync() : file.status();
    }
  }
  if (status.ok()) {
    std::error_code error;
    std::filesystem::rename(staged, path, error);
    if (error) {
      status = Failure{jet::kErrorInvalidArgument,
                       "Не удалось переименовать «" + staged + "»: " + error.message()};
    }
  }
  (void)platform::RemoveFile(temporary);
  // The scratch file is removed after success as well as failure; the staged one only after a
  // failure, since on success it has become the finished file.
  if (!status.ok()) {
    (void)platform::RemoveFile(staged);
    return status;
  }
  return platform::SyncDirectoryOf(path);
}

}  // namespace

// The schema shared by hosts and updates, in the order the tables are created. The fill functions
// name columns by these strings, and --without and --required are matched against them exactly,
// case included, so a renamed column or table has to be changed in those places too.
std::vector<jet::TableSpec> HostTableSpecs() {
  std::vector<jet::TableSpec> t;
  t.push_back(Table(
      "tblNDKinds",
      {Long("KindID", true), Text("Name_RU", 255), Text("ShortName_RU", 50), Long("SortOrder")},
      {Key({"KindID"})}));
  t.push_back(Table("tblNDOrgans",
                    {Long("OrganID", true), Text("Name_RU", 255), Text("ShortName_RU", 50)},
                    {Key({"OrganID"})}));
  t.push_back(Table(
      "tblNormCatalog",
      {Long("NormCatalogID", true), Long("ParentID"), Text("Name_RU", 255), Long("SortOrder")},
      {Key({"NormCatalogID"})}));
  t.push_back(
      Table("tblNormDocuments",
            {Long("NormDocumentID", true), Long("KindID"), Long("OrganID"), Text("Number_RU", 100),
             Of("Name_RU", ColumnType::kMemo), Of("DocDate", ColumnType::kDateTime),
             Long("Indexed"), Of("Text_RU", ColumnType::kMemo), Long("Size")},
            {Key({"NormDocumentID"}), After("KindID"), After("OrganID"), After("Number_RU")}));
  t.push_back(Table(
      "tblLinks",
      {Long("LinkID", true, true), Long("FromDocumentID"), Long("ToDocumentID"), Long("LinkType")},
      {Key({"LinkID"}), After("FromDocumentID"), After("ToDocumentID")}));
  // The pair is unique but not marked as primary: a document may stand in several sections, though
  // only once in each.
  jet::IndexSpec catalog_document;
  catalog_document.name = "CatalogDocument";
  catalog_document.unique = true;
  catalog_document.columns = {{"NormCatalogID", true}, {"NormDocumentID", true}};
  t.push_back(Table("tblCatalogDocuments",
                    {Long("NormCatalogID", true), Long("NormDocumentID", true)},
                    {catalog_document}));
  t.push_back(Table("tblFavorCatalog", {Long("FavorCatalogID", true), Text("Name_RU", 255)},
                    {Key({"FavorCatalogID"})}));
  t.push_back(Table(
      "tblUpdates",
      {Long("CustomerUpdateID", true), Text("Name_RU", 255), Of("Date", ColumnType::kDateTime)},
      {Key({"CustomerUpdateID"})}));
  t.push_back(Table("tblUpdateDocuments",
                    {Long("CustomerUpdateID", true), Long("NormDocumentID", true)},
                    {Key({"CustomerUpdateID", "NormDocumentID"})}));
  t.push_back(Table("tblWords", {Long("WordID", true), Long("ExtID"), Text("Word_RU", 100)},
                    {Key({"WordID"}), After("ExtID"), After("Word_RU")}));
  // No key here: the same word may occur many times in one document, and such rows differ in their
  // position only.
  t.push_back(Table("tblWordsIndex", {Long("WordID"), Long("NormDocumentID"), Long("Position")},
                    {After("WordID"), After("NormDocumentID")}));
  return t;
}

Status MakeHost(const std::string& path, const HostOptions& options, RowProgress* progress) {
  std::vector<jet::TableSpec> tables = HostTableSpecs();
  // Each entry must read like "tblLinks.LinkType", in the exact case. The specs are changed before
  // Make runs, so the column is created as required, and an unknown name fails before any file
  // exists.
  for (const std::string& wanted : options.required) {
    bool found = false;
    for (jet::TableSpec& table : tables) {
      for (jet::ColumnSpec& column : table.columns) {
        if (table.name + "." + column.name == wanted) {
          column.required = true;
          found = true;
        }
      }
    }
    if (!found) {
      return Failure{jet::kErrorInvalidArgument, "make-host: нет столбца «" + wanted + "»"};
    }
  }
  // Takes the calls when the caller passes no progress object, so that the fill code needs no null
  // checks. The lambda refers to it, which is sound because Make runs the lambda before it
  // returns.
  RowProgress none(nullptr);
  return Make(path, options.password, CreationDate(options.seed), tables, [&](jet::Database& db) {
    return FillHost(db, options, progress != nullptr ? *progress : none);
  });
}

// Creates only the tables that are not left out; FillUpdate tests the same set before it begins a
// table, and the two must agree. The altered seed gives the update a creation date different from
// its host's: seed 42 becomes 213, so 46023.213 instead of 46023.042.
Status MakeUpdate(const std::string& path, const UpdateOptions& options, RowProgress* progress) {
  RowProgress none(nullptr);
  return Make(path, options.password, CreationDate(options.host_seed ^ 0xFFu),
              Without(options.without), [&](jet::Database& db) {
                return FillUpdate(db, options, progress != nullptr ? *progress : none);
              });
}

}  // namespace tarnlow::mdbtool
