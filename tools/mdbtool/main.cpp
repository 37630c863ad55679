// mdbtool: a command-line tool over the Jet 4 engine.
//
//   mdbtool COMMAND FILE [ARGS] [--password-file F] [--no-header]
//   mdbtool --help | -h | --version
//   mdbtool COMMAND --help
//
// The password comes from TARNLOW_DATABASE_PASSWORD or from the first line of
// the file given with --password-file; never from the command line, and it
// is never printed. Exit status: 0 done, 1 a failure (on stderr), 2 a wrong
// command line (with the usage on stderr); doc/mdbtool.1 says the same.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/format/errors.h"
#include "jet/version.h"
#include "mdbtool/check_command.h"
#include "mdbtool/create_command.h"
#include "mdbtool/csv_export.h"
#include "mdbtool/generate_command.h"
#include "mdbtool/import_command.h"
#include "mdbtool/schema_text.h"

namespace {

using tarnlow::Failure;
using tarnlow::Result;
using tarnlow::Status;
namespace jet = tarnlow::jet;

constexpr int kExitFailure = 1;
// Given for a command line that cannot be understood, and also when a make command fails with
// kErrorInvalidArgument.
constexpr int kExitUsage = 2;

// Filled by Parse from the words after the program name. It holds the name of the password file,
// not the password, which Password fetches later.
struct Invocation {
  std::string command;
  // main compares the count with Command::arg_count before running a command, which is why the Run
  // functions index args without a test.
  std::vector<std::string> args;  // FILE and the rest, options removed
  std::optional<std::string> password_file;
  bool header = true;
  // Options of the commands that make files (--docs N, --without T, ...), in order.
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;  // --help or -h after the command
};

// Options that take no value.
bool IsSwitch(const std::string& arg) {
  // Parse asks this before it looks for options with a value. A switch missing here would swallow
  // the next word of a make command as its value.
  return arg == "--no-favor-row" || arg == "--null-favor-name" || arg == "--empty-documents";
}

// One row of the command table. When make is set, main calls it and does not touch run or
// open_options, so a row with a null make must set both of those.
struct Command {
  const char* name;
  std::size_t arg_count;  // including FILE
  const char* usage;      // after "mdbtool "
  // Written without a full stop, which PrintCommandHelp adds.
  const char* summary;    // one line for the usage
  // Printed as it stands, so a note must end with its own line break.
  const char* note;       // more for `mdbtool COMMAND --help`, or ""
  // A command over an existing file: opened with open_options(), then run.
  Status (*run)(jet::Database&, const Invocation&);
  jet::OpenOptions (*open_options)();
  // A command that makes a new file, given the password it is to carry.
  Status (*make)(const Invocation&, const std::string& password);
};

jet::OpenOptions ReadOnly() {
  return jet::OpenOptions{};
}

jet::OpenOptions ReadWrite() {
  jet::OpenOptions options;
  // For import, which adds rows to the file; the other commands that open a file use the default
  // options.
  options.access = tarnlow::platform::FileAccess::kReadWriteExclusive;
  return options;
}

Status RunTables(jet::Database& db, const Invocation&) {
  for (const std::string& name : db.TableNames()) {
    std::printf("%s\n", name.c_str());
  }
  return Status::Ok();
}

Status RunSchema(jet::Database& db, const Invocation&) {
  auto text = tarnlow::mdbtool::SchemaText(db);
  if (!text.ok()) {
    return text.status();
  }
  // The text is complete by now, so a failure while building it leaves stdout empty.
  std::fwrite(text->data(), 1, text->size(), stdout);
  return Status::Ok();
}

Status RunExport(jet::Database& db, const Invocation& invocation) {
  return tarnlow::mdbtool::ExportCsv(db, invocation.args[1],
                                     tarnlow::mdbtool::CsvOptions{invocation.header}, stdout);
}

Status RunCount(jet::Database& db, const Invocation& invocation) {
  auto table = db.OpenTable(invocation.args[1]);
  if (!table.ok()) {
    return table.status();
  }
  // Rows are counted by walking the cursor to its end, so the time grows with the table, and a row
  // that cannot be read gives a failure in place of a number.
  auto cursor = table->Scan();
  if (!cursor.ok()) {
    return cursor.status();
  }
  std::uint64_t count = 0;
  while (true) {
    auto more = cursor->Next();
    if (!more.ok()) {
      return more.status();
    }
    if (!*more) {
      break;
    }
    ++count;
  }
  // The cast matches %llu, since std::uint64_t is a different type on some platforms.
  std::printf("%llu\n", static_cast<unsigned long long>(count));
  return Status::Ok();
}

Status RunCheck(jet::Database& db, const Invocation&) {
  return tarnlow::mdbtool::CheckDatabase(db, stdout);
}

Status RunImport(jet::Database& db, const Invocation& invocation) {
  // Progress goes to stderr, and only when that is a terminal; with a null stream nothing is
  // drawn. stdout thus carries just the row count. The object is destroyed on return, so an
  // unfinished line is wiped before main prints the failure.
  tarnlow::mdbtool::RowProgress progress(tarnlow::mdbtool::RowProgress::StandardErrorIfTerminal());
  return tarnlow::mdbtool::ImportCsv(db, invocation.args[1], invocation.args[2], stdout, &progress);
}

Status RunCreate(const Invocation& invocation, const std::string& password) {
  return tarnlow::mdbtool::CreateFromSchema(invocation.args[0], invocation.args[1], password);
}

// Serves both make-host and make-update: the command name tells RunGenerator which is wanted, and
// the options are passed on uninterpreted, in command-line order.
Status RunMaker(const Invocation& invocation, const std::string& password) {
  return tarnlow::mdbtool::RunGenerator(invocation.command, invocation.args[0], invocation.options,
                                        password);
}

constexpr const char* kSchemaNote =
    "Схема: блоки «table ИМЯ», строки «column ИМЯ ТИП [required] [autonumber] [nocompress]»\n"
    "и «index ИМЯ (ПОЛЕ [desc], ...) [primary] [unique] [ignorenulls]»; после таблиц\n"
    "«relationship ИМЯ ТАБЛИЦА (ПОЛЕ, ...) references ТАБЛИЦА (ПОЛЕ, ...) [cascadeupdates]\n"
    "[cascadedeletes] [cascadenull] [notenforced]» (подробно: man mdbtool).\n";
constexpr const char* kPasswordNote =
    "Пароль базы данных берётся из переменной окружения TARNLOW_DATABASE_PASSWORD\n"
    "или из первой строки файла --password-file.\n";
constexpr const char* kExitNote =
    "Коды выхода: 0 — готово, 1 — ошибка, 2 — неверная командная строка.\n";

// The sub-commands, in the order the usage lists them. A command either opens
// an existing file (run, with open_options) or makes a new one (make).
const std::vector<Command>& Commands() {
  // Built on the first call and not changed afterwards, so the pointers FindCommand returns stay
  // valid. The last three entries of a row are run, open_options and make.
  static const std::vector<Command> kCommands = {
      {"tables", 1, "tables FILE", "Пользовательские таблицы, по одной в строке", "", RunTables,
       ReadOnly, nullptr},
      {"schema", 1, "schema FILE", "Текст CREATE TABLE, индексы и связи в комментариях", "",
       RunSchema, ReadOnly, nullptr},
      {"export", 2, "export FILE TABLE [--no-header]",
       "Строки таблицы в CSV, как их пишет mdb-export", "", RunExport, ReadOnly, nullptr},
      {"count", 2, "count FILE TABLE", "Число строк таблицы", "", RunCount, ReadOnly, nullptr},
      {"check", 1, "check FILE",
       "Читает все строки и сверяет каждый индекс со строками его таблицы", "", RunCheck, ReadOnly,
       nullptr},
      {"import", 3, "import FILE TABLE CSV", "Добавляет в таблицу строки файла CSV", "", RunImport,
       ReadWrite, nullptr},
      {"create", 2, "create FILE SCHEMA", "Новая база данных с таблицами из файла схемы",
       kSchemaNote, nullptr, nullptr, RunCreate},
      {"make-host", 1,
       "make-host FILE --docs N --seed S [--words-per-doc W] [--required TABLE.COLUMN]...",
       "База данных ведущего приложения, созданная по затравке S", "", nullptr, nullptr, RunMaker},
      {"make-update", 1,
       "make-update FILE --host-seed S --docs N --new K --changed C [--name ТЕКСТ]\n"
       "          [--words-per-doc W] [--without ТАБЛИЦА]... [--no-favor-row]\n"
       "          [--null-favor-name] [--empty-documents]",
       "База данных обновления для базы make-host с теми же N и S", "", nullptr, nullptr, RunMaker},
  };
  return kCommands;
}

// The match is exact, including case. Null means there is no such command.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : Commands()) {
    if (name == command.name) {
      return &command;
    }
  }
  return nullptr;
}

// Goes to stdout when help was asked for and to stderr after a mistake, so the usage does not end
// up in output piped elsewhere.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Использование: mdbtool КОМАНДА ФАЙЛ [АРГУМЕНТЫ] [--password-file Ф]\n"
               "               mdbtool КОМАНДА --help\n"
               "               mdbtool --help | --version\n"
               "Команды:\n");
  for (const Command& command : Commands()) {
    std::fprintf(out, "  mdbtool %s\n      %s\n", command.usage, command.summary);
  }
  std::fputs(kSchemaNote, out);
  std::fputs(kPasswordNote, out);
  std::fputs(kExitNote, out);
}

void PrintCommandUsage(const Command& command, std::FILE* out) {
  std::fprintf(out, "Использование: mdbtool %s\n", command.usage);
}

void PrintCommandHelp(const Command& command) {
  PrintCommandUsage(command, stdout);
  std::printf("%s.\n%s%s%s", command.summary, command.note, kPasswordNote, kExitNote);
}

bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h";
}

// The command line taken apart, or why it is wrong (printed before the usage).
struct Parsed {
  // Empty exactly when error holds a reason.
  std::optional<Invocation> invocation;
  std::string error;
};

// Needs argc of at least 2, which main checks first. Options may stand before, between or after
// the positional words. The order of the tests matters: the options known by name and the switches
// come before the general pair rule, which would otherwise take the word after them.
Parsed Parse(int argc, char** argv) {
  Invocation out;
  out.command = argv[1];
  // Pairs of an option and its value are accepted for these two commands only; elsewhere such an
  // option is reported as unknown.
  const bool makes_files = out.command == "make-host" || out.command == "make-update";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (IsHelp(arg)) {
      // Parsing goes on, so a wrong option elsewhere on the line still gives an error and not the
      // help.
      out.help = true;
    } else if (arg == "--password-file") {
      if (i + 1 >= argc) {
        return {std::nullopt, "параметру --password-file нужен файл"};
      }
      // Takes the next word whatever it looks like, even one that starts with a dash.
      out.password_file = argv[++i];
    } else if (arg == "--no-header") {
      out.header = false;
    } else if (IsSwitch(arg)) {
      out.options.emplace_back(arg, "");
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && i + 1 < argc && makes_files) {
      // Names are not checked here: --docs 50 --seed 7 becomes the pairs (--docs, 50) and (--seed,
      // 7), handed on to RunGenerator.
      out.options.emplace_back(arg, argv[++i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Also catches a lone double dash and a make option that is the last word. A single dash
      // counts as a positional word, and a file whose name starts with a dash can be given as
      // ./-name.
      return {std::nullopt, "неизвестный параметр " + arg};
    } else {
      out.args.push_back(arg);
    }
  }
  return {std::move(out), ""};
}

Result<std::string> Password(const Invocation& invocation) {
  // The file wins over the environment variable, and if it cannot be opened that is a failure,
  // with no fallback to the variable.
  if (invocation.password_file) {
    std::ifstream in(*invocation.password_file, std::ios::binary);
    if (!in) {
      return Failure{jet::kErrorInvalidArgument,
                     "Не удалось прочитать файл пароля «" + *invocation.password_file + "»"};
    }
    std::string line;
    std::getline(in, line);
    // getline drops only the line feed, and the file is read in binary mode, so a CR LF line end
    // would otherwise leave a CR on the password.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }
  if (const char* env = std::getenv("TARNLOW_DATABASE_PASSWORD")) {
    return std::string(env);
  }
  // With neither source the password is empty, which is not an error at this point.
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  // The word help works alone or before a command name. Before an unknown name it falls through to
  // the lookup below, which reports help itself as the unknown command.
  if (IsHelp(first) || (first == "help" && argc == 2)) {
    PrintUsage(stdout);
    return 0;
  }
  if (first == "--version" && argc == 2) {
    std::printf("mdbtool %s\n", TARNLOW_VERSION);
    return 0;
  }
  if (first == "help" && argc == 3 && FindCommand(argv[2]) != nullptr) {
    PrintCommandHelp(*FindCommand(argv[2]));
    return 0;
  }
  const Command* command = FindCommand(first);
  if (command == nullptr) {
    std::fprintf(stderr, "mdbtool: неизвестная команда «%s»\n", first.c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  // Must stay alive to the end of main, because invocation below is a reference into it.
  const Parsed parsed = Parse(argc, argv);
  if (!parsed.invocation) {
    std::fprintf(stderr, "mdbtool: %s\n", parsed.error.c_str());
    PrintCommandUsage(*command, stderr);
    return kExitUsage;
  }
  const Invocation& invocation = *parsed.invocation;
  // Tested before the argument count, so that mdbtool count --help works without FILE and TABLE.
  if (invocation.help) {
    PrintCommandHelp(*command);
    return 0;
  }
  if (invocation.args.size() != command->arg_count) {
    PrintCommandUsage(*command, stderr);
    return kExitUsage;
  }
  // Fetched only once the command line is known to be complete, so a usage mistake is reported
  // before a password file that cannot be read.
  auto password = Password(invocation);
  if (!password.ok()) {
    std::fprintf(stderr, "mdbtool: %s\n", password.failure().description.c_str());
    return kExitFailure;
  }
  // Handled before anything is opened, since these commands create their file and have no
  // open_options to call.
  if (command->make) {
    const Status status = command->make(invocation, *password);
    if (!status.ok()) {
      // A wrong schema, option or value, or a file that already exists.
      std::fprintf(stderr, "mdbtool: %s\n", status.description().c_str());
      return status.number() == tarnlow::jet::kErrorInvalidArgument ? kExitUsage : kExitFailure;
    }
    return 0;
  }
  jet::OpenOptions options = command->open_options();
  // The make branch has returned by now, so the password is not needed again and can be moved out.
  options.password = std::move(password).value();
  auto db = jet::Database::Open(invocation.args[0], options);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbtool: %s\n", db.failure().description.c_str());
    return kExitFailure;
  }
  const Status status = command->run(**db, invocation);
  // Pushes out buffered output before a failure is reported, so on a shared terminal the message
  // follows the rows already printed.
  std::fflush(stdout);
  if (!status.ok()) {
    std::fprintf(stderr, "mdbtool: %s\n", status.description().c_str());
    // The status is 1 whatever the error number, unlike the make branch: a CSV file that cannot be
    // read ends here with 1, though ImportCsv reports it as kErrorInvalidArgument.
    return kExitFailure;
  }
  return 0;
}
