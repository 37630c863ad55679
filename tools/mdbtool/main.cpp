// mdbtool: tables, schema, export and count over a Jet 4 database.
//
//   mdbtool COMMAND FILE [ARGS] [--password-file F] [--no-header]
//
// The password comes from TARNLOW_DATABASE_PASSWORD or from the first line of
// the file given with --password-file; never from the command line, and it
// is never printed. Failures go to stderr with exit status 1; a wrong command
// line gives exit status 2.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/format/errors.h"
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
constexpr int kExitUsage = 2;

struct Invocation {
  std::string command;
  std::vector<std::string> args;  // FILE and the rest, options removed
  std::optional<std::string> password_file;
  bool header = true;
  // Options of the commands that make files (--docs N, --without T, ...), in order.
  std::vector<std::pair<std::string, std::string>> options;
};

// Options that take no value.
bool IsSwitch(const std::string& arg) {
  return arg == "--no-favor-row" || arg == "--null-favor-name" || arg == "--empty-documents";
}

struct Command {
  const char* name;
  std::size_t arg_count;  // including FILE
  const char* usage;
  std::function<Status(jet::Database&, const Invocation&)> run;
  jet::OpenOptions (*open_options)();
};

jet::OpenOptions ReadOnly() {
  return jet::OpenOptions{};
}

jet::OpenOptions ReadWrite() {
  jet::OpenOptions options;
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
  std::printf("%llu\n", static_cast<unsigned long long>(count));
  return Status::Ok();
}

// The sub-commands. New ones (check, create, import, ...) join this table.
const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {"tables", 1, "tables FILE", RunTables, ReadOnly},
      {"schema", 1, "schema FILE", RunSchema, ReadOnly},
      {"export", 2, "export FILE TABLE [--no-header]", RunExport, ReadOnly},
      {"count", 2, "count FILE TABLE", RunCount, ReadOnly},
      {"check", 1, "check FILE",
       [](jet::Database& db, const Invocation&) {
         return tarnlow::mdbtool::CheckDatabase(db, stdout);
       },
       ReadOnly},
      {"import", 3, "import FILE TABLE CSV",
       [](jet::Database& db, const Invocation& i) {
         tarnlow::mdbtool::RowProgress progress(
             tarnlow::mdbtool::RowProgress::StandardErrorIfTerminal());
         return tarnlow::mdbtool::ImportCsv(db, i.args[1], i.args[2], stdout, &progress);
       },
       ReadWrite},
  };
  return kCommands;
}

void PrintUsage() {
  std::fprintf(stderr, "Использование: mdbtool КОМАНДА ФАЙЛ [АРГУМЕНТЫ] [--password-file Ф]\n");
  for (const Command& command : Commands()) {
    std::fprintf(stderr, "  mdbtool %s\n", command.usage);
  }
  std::fprintf(stderr, "  mdbtool create FILE SCHEMA\n");
  std::fprintf(stderr,
               "  mdbtool make-host FILE --docs N --seed S [--words-per-doc W] "
               "[--required TABLE.COLUMN]\n");
  std::fprintf(
      stderr,
      "  mdbtool make-update FILE --host-seed S --docs N --new K --changed C [--name ТЕКСТ]\n"
      "          [--without ТАБЛИЦА]... [--no-favor-row] [--null-favor-name] "
      "[--empty-documents]\n");
  std::fprintf(stderr,
               "Схема для create: блоки «table ИМЯ», строки «column ИМЯ ТИП [required] "
               "[autonumber] [nocompress]»\n"
               "и «index ИМЯ (ПОЛЕ [desc], ...) [primary] [unique] [ignorenulls]» "
               "(подробно в doc/mdbtool.md).\n");
  std::fprintf(stderr,
               "Пароль базы данных берётся из переменной окружения TARNLOW_DATABASE_PASSWORD "
               "или из первой строки файла --password-file.\n");
}

std::optional<Invocation> Parse(int argc, char** argv) {
  if (argc < 2) {
    return std::nullopt;
  }
  Invocation out;
  out.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--password-file") {
      if (i + 1 >= argc) {
        return std::nullopt;
      }
      out.password_file = argv[++i];
    } else if (arg == "--no-header") {
      out.header = false;
    } else if (IsSwitch(arg)) {
      out.options.emplace_back(arg, "");
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0 && i + 1 < argc &&
               (out.command == "make-host" || out.command == "make-update")) {
      out.options.emplace_back(arg, argv[++i]);
    } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "mdbtool: неизвестный параметр %s\n", arg.c_str());
      return std::nullopt;
    } else {
      out.args.push_back(arg);
    }
  }
  return out;
}

Result<std::string> Password(const Invocation& invocation) {
  if (invocation.password_file) {
    std::ifstream in(*invocation.password_file, std::ios::binary);
    if (!in) {
      return Failure{jet::kErrorInvalidArgument,
                     "Не удалось прочитать файл пароля «" + *invocation.password_file + "»"};
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return line;
  }
  if (const char* env = std::getenv("TARNLOW_DATABASE_PASSWORD")) {
    return std::string(env);
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Invocation> invocation = Parse(argc, argv);
  if (!invocation) {
    PrintUsage();
    return kExitUsage;
  }
  if (invocation->command == "help") {
    PrintUsage();
    return 0;
  }
  if (invocation->command == "create" || invocation->command == "make-host" ||
      invocation->command == "make-update") {
    auto password = Password(*invocation);
    if (!password.ok()) {
      std::fprintf(stderr, "mdbtool: %s\n", password.failure().description.c_str());
      return kExitFailure;
    }
    Status status;
    if (invocation->command == "create") {
      if (invocation->args.size() != 2) {
        std::fprintf(stderr, "Использование: mdbtool create FILE SCHEMA\n");
        return kExitUsage;
      }
      status =
          tarnlow::mdbtool::CreateFromSchema(invocation->args[0], invocation->args[1], *password);
    } else {
      if (invocation->args.size() != 1) {
        PrintUsage();
        return kExitUsage;
      }
      status = tarnlow::mdbtool::RunGenerator(invocation->command, invocation->args[0],
                                              invocation->options, *password);
    }
    if (!status.ok()) {
      std::fprintf(stderr, "mdbtool: %s\n", status.description().c_str());
      return status.number() == tarnlow::jet::kErrorInvalidArgument ? kExitUsage : kExitFailure;
    }
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& candidate : Commands()) {
    if (invocation->command == candidate.name) {
      command = &candidate;
    }
  }
  if (command == nullptr) {
    std::fprintf(stderr, "mdbtool: неизвестная команда «%s»\n", invocation->command.c_str());
    PrintUsage();
    return kExitUsage;
  }
  if (invocation->args.size() != command->arg_count) {
    std::fprintf(stderr, "Использование: mdbtool %s\n", command->usage);
    return kExitUsage;
  }
  auto password = Password(*invocation);
  if (!password.ok()) {
    std::fprintf(stderr, "mdbtool: %s\n", password.failure().description.c_str());
    return kExitFailure;
  }
  jet::OpenOptions options = command->open_options();
  options.password = std::move(password).value();
  auto db = jet::Database::Open(invocation->args[0], options);
  if (!db.ok()) {
    std::fprintf(stderr, "mdbtool: %s\n", db.failure().description.c_str());
    return kExitFailure;
  }
  const Status status = command->run(**db, *invocation);
  std::fflush(stdout);
  if (!status.ok()) {
    std::fprintf(stderr, "mdbtool: %s\n", status.description().c_str());
    return kExitFailure;
  }
  return 0;
}
