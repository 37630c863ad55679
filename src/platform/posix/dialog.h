// The dialogue on the terminal. The wait window is one line; a message box
// prints its title, text and buttons and takes its answer from the list in
// TARNLOW_ANSWERS (comma-separated yes/no/ok, one per box), else from the
// terminal, else (no terminal) a question is answered No and an OK box closed.
// Every box shown is appended to the file TARNLOW_DIALOG_LOG names, one JSON
// object per line with title, text, flags and answer.
#pragma once

#include <cstdio>
#include <deque>
#include <string>

#include "platform/dialog.h"

namespace tarnlow::platform::posix {

struct TerminalDialogSettings {
  std::string default_title;
  std::deque<std::string> answers;  // scripted answers, taken from the front
  std::string log_path;             // empty: no log
  std::FILE* input = nullptr;       // the terminal, or nullptr when there is none
  std::FILE* output = nullptr;      // where the dialogue is printed
};

// Settings from the environment and the process's standard streams.
TerminalDialogSettings TerminalDialogSettingsFromEnvironment(std::string default_title);

class TerminalDialog final : public Dialog {
 public:
  explicit TerminalDialog(TerminalDialogSettings settings);

  Status ShowWaitWindow(const WaitWindowDefinition& definition) override;
  void CloseWaitWindow() override;
  void ProcessPendingMessages() override;
  int MessageBox(std::string_view text, std::optional<std::string_view> title,
                 std::uint32_t flags) override;

 private:
  int AskTerminal(bool question, int default_answer);
  void Log(std::string_view title, std::string_view text, std::uint32_t flags, int answer);

  TerminalDialogSettings settings_;
  bool wait_window_shown_ = false;
};

}  // namespace tarnlow::platform::posix
