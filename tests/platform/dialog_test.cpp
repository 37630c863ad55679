/*
 * Checks how a terminal message box gets its answer: from the scripted answers first, then from
 * the input stream, and otherwise by a fallback. The tests build their dialog through Make, which
 * sends its output to a temporary stream and its log to a temporary folder; Printed then reads
 * that stream back. The fixture owns the output stream and closes it in TearDown, after the test
 * body and its dialog are done.
 */
#include "platform/posix/dialog.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_dir.h"

namespace tarnlow::platform::posix {
namespace {

using tarnlow::testing::ReadFile;
using tarnlow::testing::TempDir;

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { output_ = std::tmpfile(); }
  void TearDown() override { std::fclose(output_); }

  // A null input stands for having no terminal to ask.
  TerminalDialog Make(std::deque<std::string> answers, std::FILE* input = nullptr) {
    return TerminalDialog({"Tarnlow", std::move(answers), dir_ / "dialog.log", input, output_});
  }

  std::string Printed() {
    // Buffered output is flushed before the rewind, and reading starts at the beginning, so the
    // result holds everything printed so far.
    std::fflush(output_);
    std::rewind(output_);
    std::string text;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, output_)) > 0) {
      text.append(buffer, n);
    }
    return text;
  }

  TempDir dir_;
  std::FILE* output_ = nullptr;
};

TEST_F(DialogTest, ScriptedAnswersAreTakenInOrderAndEveryBoxIsLogged) {
  auto dialog = Make({"yes", "ok", "no"});
  // The log writes the flags in decimal, so 0x24 appears as 36 and 0x34 as 52.
  EXPECT_EQ(dialog.MessageBox("Установить обновление?", std::nullopt, 0x24), kIdYes);
  EXPECT_EQ(dialog.MessageBox("Ошибка \"x\"\\", "Заголовок", 0x10), kIdOk);
  EXPECT_EQ(dialog.MessageBox("Q", std::nullopt, 0x34), kIdNo);
  EXPECT_EQ(
      ReadFile(dir_ / "dialog.log"),
      "{\"title\":\"Tarnlow\",\"text\":\"Установить "
      "обновление?\",\"flags\":36,\"answer\":\"yes\"}\n"
      "{\"title\":\"Заголовок\",\"text\":\"Ошибка \\\"x\\\"\\\\\",\"flags\":16,\"answer\":\"ok\"}\n"
      "{\"title\":\"Tarnlow\",\"text\":\"Q\",\"flags\":52,\"answer\":\"no\"}\n");
  const std::string printed = Printed();
  EXPECT_NE(printed.find("[Tarnlow] Установить обновление?"), std::string::npos);
  EXPECT_NE(printed.find("[Да] / Нет"), std::string::npos);  // Yes is the default button
}

TEST_F(DialogTest, WithoutTerminalOrAnswerAQuestionIsAnsweredNo) {
  auto dialog = Make({"ok"});  // does not fit a question: not taken as Yes
  EXPECT_EQ(dialog.MessageBox("Q", std::nullopt, kMbYesNo | kMbIconQuestion), kIdNo);
  EXPECT_EQ(dialog.MessageBox("Done", std::nullopt, kMbIconInformation), kIdOk);
  EXPECT_NE(Printed().find("Ответ: Нет"), std::string::npos);
}

TEST_F(DialogTest, TheTerminalAnswersWhenNothingIsScripted) {
  // Q1 consumes the first two lines, Q2 the empty one, and Q3 finds nothing left and gets No
  // although its default is Yes. The size passed below leaves out the terminating NUL, which would
  // otherwise count as input.
  char replies[] = "maybe\nда\n\n";
  std::FILE* input = fmemopen(replies, sizeof replies - 1, "r");
  auto dialog = Make({}, input);
  EXPECT_EQ(dialog.MessageBox("Q1", std::nullopt, kMbYesNo), kIdYes);  // "maybe" asked again
  EXPECT_EQ(dialog.MessageBox("Q2", std::nullopt, kMbYesNo | kMbDefButton2), kIdNo);  // default
  EXPECT_EQ(dialog.MessageBox("Q3", std::nullopt, kMbYesNo), kIdNo);  // end of input
  std::fclose(input);
}

TEST_F(DialogTest, TheWaitWindowIsOneLine) {
  auto dialog = Make({});
  WaitWindowDefinition form;
  form.label_text = "Пожалуйста подождите";
  ASSERT_TRUE(dialog.ShowWaitWindow(form).ok());
  ASSERT_TRUE(dialog.ShowWaitWindow(form).ok());  // already shown: not printed again
  dialog.ProcessPendingMessages();
  dialog.CloseWaitWindow();
  EXPECT_EQ(Printed(), "Пожалуйста подождите\n");
}

}  // namespace
}  // namespace tarnlow::platform::posix
