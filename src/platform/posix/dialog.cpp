/*
 * Carries out the dialogue as text on an output stream, with settings that are read from the
 * environment once and then owned by the dialog. A message box works out its default button,
 * prints itself, and looks for an answer in the scripted list, then at the terminal, then in a
 * fixed fallback. While that search runs, 0 means that no answer has been found yet, which works
 * because no ID* answer is 0. The chosen answer is printed and logged before it is returned.
 */
#include "platform/posix/dialog.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tarnlow::platform::posix {
namespace {

std::string AnswerName(int answer) {
  switch (answer) {
    case kIdYes:
      return "yes";
    case kIdNo:
      return "no";
    default:
      return "ok";
  }
}

std::string AnswerLabel(int answer) {
  switch (answer) {
    case kIdYes:
      return "Да";
    case kIdNo:
      return "Нет";
    default:
      return "OK";
  }
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of Cyrillic UTF-8 are negative and would pass for control
    // characters; the unsigned value lets them through unescaped.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Changes ASCII letters only and leaves the bytes of UTF-8 Cyrillic as they are, which is why
// AskTerminal lists capital Russian forms separately.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return s;
}

}  // namespace

TerminalDialogSettings TerminalDialogSettingsFromEnvironment(std::string default_title) {
  TerminalDialogSettings settings;
  settings.default_title = std::move(default_title);
  if (const char* answers = std::getenv("TARNLOW_ANSWERS")) {
    std::string list = answers;
    std::size_t start = 0;
    // An empty variable gives no answers, but an empty item counts as one: "yes," yields "yes" and
    // an empty string, which suits no box.
    while (start <= list.size() && !list.empty()) {
      std::size_t comma = list.find(',', start);
      if (comma == std::string::npos) {
        comma = list.size();
      }
      std::string item = list.substr(start, comma - start);
      while (!item.empty() && item.front() == ' ') {
        item.erase(item.begin());
      }
      while (!item.empty() && item.back() == ' ') {
        item.pop_back();
      }
      settings.answers.push_back(Lower(item));
      start = comma + 1;
    }
  }
  if (const char* log = std::getenv("TARNLOW_DIALOG_LOG")) {
    settings.log_path = log;
  }
  // Input that is not a terminal is left unread, so a run with redirected input does not wait for
  // an answer there.
  settings.input = ::isatty(STDIN_FILENO) != 0 ? stdin : nullptr;
  settings.output = stdout;
  return settings;
}

TerminalDialog::TerminalDialog(TerminalDialogSettings settings) : settings_(std::move(settings)) {}

Status TerminalDialog::ShowWaitWindow(const WaitWindowDefinition& definition) {
  // Repeated calls print the line once; CloseWaitWindow clears the flag, so the next call prints
  // it again.
  if (!wait_window_shown_) {
    std::fprintf(settings_.output, "%s\n", definition.label_text.c_str());
    std::fflush(settings_.output);
    wait_window_shown_ = true;
  }
  return Status::Ok();
}

void TerminalDialog::CloseWaitWindow() {
  wait_window_shown_ = false;
}

void TerminalDialog::ProcessPendingMessages() {
  std::fflush(settings_.output);
}

int TerminalDialog::MessageBox(std::string_view text, std::optional<std::string_view> title,
                               std::uint32_t flags) {
  const std::string shown_title(title.value_or(settings_.default_title));
  const bool question = (flags & kMbButtonsMask) == kMbYesNo;
  // Flags 0x124 hold kMbYesNo and kMbDefButton2, so the default is No; with 0x24 it is Yes. A box
  // without the Yes/No buttons is treated as an OK box.
  const int default_answer =
      !question ? kIdOk : ((flags & kMbDefaultButtonMask) == kMbDefButton2 ? kIdNo : kIdYes);

  std::fprintf(settings_.output, "[%s] %.*s\n", shown_title.c_str(), static_cast<int>(text.size()),
               text.data());
  std::fprintf(settings_.output, "%s\n",
               question ? (default_answer == kIdYes ? "[Да] / Нет" : "Да / [Нет]") : "[OK]");
  std::fflush(settings_.output);

  int answer = 0;
  if (!settings_.answers.empty()) {
    const std::string scripted = settings_.answers.front();
    // The scripted answer is used up even when it does not suit the box, so later answers keep
    // their places; the box then goes on to the terminal.
    settings_.answers.pop_front();
    if (question && scripted == "yes") {
      answer = kIdYes;
    } else if (question && scripted == "no") {
      answer = kIdNo;
    } else if (!question && scripted == "ok") {
      answer = kIdOk;
    } else {
      std::fprintf(settings_.output, "Ответ «%s» не подходит к этому окну\n", scripted.c_str());
    }
  }
  if (answer == 0 && settings_.input != nullptr) {
    answer = AskTerminal(question, default_answer);
  }
  if (answer == 0) {
    // Without an answer a question gets No even when its default button is Yes; the default
    // applies only to an empty line typed at the terminal.
    answer = question ? kIdNo : kIdOk;
  }
  std::fprintf(settings_.output, "Ответ: %s\n", AnswerLabel(answer).c_str());
  std::fflush(settings_.output);
  Log(shown_title, text, flags, answer);
  return answer;
}

// Asks until a reply is understood. An empty line takes the default, any other line closes an OK
// box, and the end of input returns 0 so that MessageBox applies its fallback.
int TerminalDialog::AskTerminal(bool question, int default_answer) {
  for (;;) {
    std::fprintf(settings_.output, question ? "Да или нет? " : "Нажмите Enter: ");
    std::fflush(settings_.output);
    char line[256];
    if (std::fgets(line, sizeof line, settings_.input) == nullptr) {
      return 0;
    }
    std::string reply = Lower(line);
    while (!reply.empty() &&
           (reply.back() == '\n' || reply.back() == '\r' || reply.back() == ' ')) {
      reply.pop_back();
    }
    if (reply.empty()) {
      return default_answer;
    }
    if (!question) {
      return kIdOk;
    }
    if (reply == "y" || reply == "yes" || reply == "д" || reply == "да" || reply == "Д" ||
        reply == "Да") {
      return kIdYes;
    }
    if (reply == "n" || reply == "no" || reply == "н" || reply == "нет" || reply == "Н" ||
        reply == "Нет") {
      return kIdNo;
    }
  }
}

void TerminalDialog::Log(std::string_view title, std::string_view text, std::uint32_t flags,
                         int answer) {
  if (settings_.log_path.empty()) {
    return;
  }
  // Opened and closed for each box, so its line has left the stream's buffer before MessageBox
  // returns. Flags are written in decimal: 0x124 appears as 292.
  std::ofstream log(settings_.log_path, std::ios::app | std::ios::binary);
  log << "{\"title\":" << JsonString(title) << ",\"text\":" << JsonString(text)
      << ",\"flags\":" << flags << ",\"answer\":\"" << AnswerName(answer) << "\"}\n";
}

}  // namespace tarnlow::platform::posix
