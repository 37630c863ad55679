/*
 * Turns the name and value pairs of the make-host and make-update command lines into HostOptions
 * or UpdateOptions and starts the generator with them. Options are read in the order given, and a
 * bad number, an unknown name or a missing mandatory option ends the run before MakeHost or
 * MakeUpdate is called. What can only be judged once the whole list is read, such as the table
 * names of --without, is checked after the loop. Progress goes to a RowProgress that is finished
 * only when the generator succeeded.
 */
#include "mdbtool/generate_command.h"

#include <charconv>

#include "jet/format/errors.h"
#include "mdbtool/host_generator.h"

namespace tarnlow::mdbtool {
namespace {

Failure Bad(const std::string& why) {
  return Failure{jet::kErrorInvalidArgument, why};
}

// from_chars takes no leading space or plus sign, takes no minus for the unsigned types used here,
// and reports a value too large for T. The test of `end` refuses trailing characters: for "12x"
// the parse stops at the x and the option fails. Empty text fails too.
template <typename T>
Result<T> Number(const std::string& name, const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return Bad("Параметр " + name + " ждёт неотрицательное число, а не «" + text + "»");
  }
  return value;
}

}  // namespace

Status RunGenerator(const std::string& command, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& options,
                    const std::string& password) {
  if (command == "make-host") {
    HostOptions host;
    host.password = password;
    bool docs = false;
    bool seed = false;
    for (const auto& [name, value] : options) {
      if (name == "--docs") {
        JET_ASSIGN_OR_RETURN(host.docs, Number<std::uint32_t>(name, value));
        docs = true;
      } else if (name == "--seed") {
        JET_ASSIGN_OR_RETURN(host.seed, Number<std::uint64_t>(name, value));
        seed = true;
      } else if (name == "--words-per-doc") {
        JET_ASSIGN_OR_RETURN(host.words_per_doc, Number<std::uint32_t>(name, value));
      } else if (name == "--required") {
        host.required.insert(value);
      } else {
        return Bad("make-host: неизвестный параметр " + name);
      }
    }
    // Zero is a legal document count and a legal seed, so whether the options were given is kept
    // in flags and not read from the values.
    if (!docs || !seed) {
      return Bad(
          "Использование: mdbtool make-host FILE --docs N --seed S [--words-per-doc W] "
          "[--required TABLE.COLUMN]");
    }
    RowProgress progress(RowProgress::StandardErrorIfTerminal());
    JET_RETURN_IF_ERROR(MakeHost(path, host, &progress));
    progress.Finish();
    return Status::Ok();
  }
  UpdateOptions update;
  update.password = password;
  bool seed = false;
  bool docs = false;
  for (const auto& [name, value] : options) {
    if (name == "--host-seed") {
      JET_ASSIGN_OR_RETURN(update.host_seed, Number<std::uint64_t>(name, value));
      seed = true;
    } else if (name == "--docs") {
      JET_ASSIGN_OR_RETURN(update.host_docs, Number<std::uint32_t>(name, value));
      docs = true;
    } else if (name == "--new") {
      JET_ASSIGN_OR_RETURN(update.new_docs, Number<std::uint32_t>(name, value));
    } else if (name == "--changed") {
      JET_ASSIGN_OR_RETURN(update.changed_docs, Number<std::uint32_t>(name, value));
    } else if (name == "--words-per-doc") {
      JET_ASSIGN_OR_RETURN(update.words_per_doc, Number<std::uint32_t>(name, value));
    } else if (name == "--name") {
      update.name = value;
    } else if (name == "--without") {
      update.without.insert(value);
    } else if (name == "--no-favor-row") {
      update.favor_row = false;
    } else if (name == "--null-favor-name") {
      update.null_favor_name = true;
    } else if (name == "--empty-documents") {
      update.empty_documents = true;
    } else {
      return Bad("make-update: неизвестный параметр " + name);
    }
  }
  if (!seed || !docs) {
    return Bad(
        "Использование: mdbtool make-update FILE --host-seed S --docs N --new K --changed C");
  }
  // Changed documents are drawn from the host's without repeats, so 10 host documents cannot give
  // 11; Choose would silently cut the count.
  if (update.changed_docs > update.host_docs) {
    return Bad("make-update: изменённых документов (--changed) больше, чем документов хоста");
  }
  bool known = true;
  for (const std::string& table : update.without) {
    bool found = false;
    for (const jet::TableSpec& spec : HostTableSpecs()) {
      found = found || spec.name == table;
    }
    known = known && found;
    if (!found) {
      return Bad("make-update: --without " + table + ": такой таблицы у хоста нет");
    }
  }
  (void)known;
  RowProgress progress(RowProgress::StandardErrorIfTerminal());
  JET_RETURN_IF_ERROR(MakeUpdate(path, update, &progress));
  progress.Finish();
  return Status::Ok();
}

}  // namespace tarnlow::mdbtool
