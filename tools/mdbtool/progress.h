// The rows a long command (make-host, make-update, import) has written so far
// and their rate, on one line of a terminal that is redrawn a few times a
// second, then cleared and replaced by a final line at the end. Where standard
// error is no terminal (a pipe, a file, CI) nothing is shown at all; standard
// output never gets any of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarnlow::mdbtool {

class RowProgress {
 public:
  // The clock is read once per kRowsPerCheck rows, and the line is redrawn
  // at most once per kRedraw (the first time at the first reading).
  static constexpr std::uint64_t kRowsPerCheck = 64;
  static constexpr std::chrono::milliseconds kRedraw{250};

  // stderr when it is a terminal, else null.
  static std::FILE* StandardErrorIfTerminal();

  // Shows on `out`; with a null `out` it shows nothing and costs a counter.
  explicit RowProgress(std::FILE* out);
  RowProgress(const RowProgress&) = delete;
  RowProgress& operator=(const RowProgress&) = delete;
  // Clears the line when Finish was not called (the command failed), so that
  // the failure is printed on a line of its own.
  ~RowProgress();

  // One row written: a counter and a comparison, the clock now and then.
  void Row() {
    if (++rows_ >= next_check_) {
      Check();
    }
  }
  // Clears the line and prints the final one: rows, time and rate.
  void Finish();

  std::uint64_t rows() const { return rows_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Check();
  void Show(bool final);

  std::FILE* out_;
  std::uint64_t rows_ = 0;
  std::uint64_t next_check_;
  Clock::time_point start_;
  Clock::time_point next_draw_;
  std::size_t width_ = 0;  // characters of the line on the screen, 0 when there is none
  bool finished_ = false;
};

}  // namespace tarnlow::mdbtool
