#include "mdbtool/progress.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/process.h"

namespace tarnlow::mdbtool {
namespace {

// Text built in a fixed buffer: the line is drawn without allocating.
class Line {
 public:
  void Add(const char* text) {
    while (*text != 0 && size_ + 1 < sizeof buffer_) {
      buffer_[size_++] = *text++;
    }
    buffer_[size_] = 0;
  }
  void Spaces(std::size_t count) {
    for (; count > 0 && size_ + 1 < sizeof buffer_; --count) {
      buffer_[size_++] = ' ';
    }
    buffer_[size_] = 0;
  }
  // Digits in groups of three, parted by spaces, as Russian text writes them:
  // "3 012 345".
  void Number(std::uint64_t value) {
    char digits[32];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    char grouped[48];
    std::size_t n = 0;
    for (int i = count - 1; i >= 0; --i) {
      grouped[n++] = digits[i];
      if (i > 0 && i % 3 == 0) {
        grouped[n++] = ' ';
      }
    }
    grouped[n] = 0;
    Add(grouped);
  }
  // Seconds with a decimal comma: "0,04", "3,25", "75,3".
  void Seconds(double seconds) {
    const bool short_run = seconds < 10;
    const auto scaled = static_cast<std::uint64_t>(std::llround(seconds * (short_run ? 100 : 10)));
    const std::uint64_t unit = short_run ? 100 : 10;
    Number(scaled / unit);
    char fraction[4];
    std::snprintf(fraction, sizeof fraction, short_run ? ",%02u" : ",%u",
                  static_cast<unsigned>(scaled % unit));
    Add(fraction);
  }

  const char* data() const { return buffer_; }
  std::size_t size() const { return size_; }
  // Characters on the screen: UTF-8 bytes other than continuation bytes.
  std::size_t Width(std::size_t from) const {
    std::size_t width = 0;
    for (std::size_t i = from; i < size_; ++i) {
      width += (static_cast<unsigned char>(buffer_[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
  }

 private:
  char buffer_[256] = {};
  std::size_t size_ = 0;
};

}  // namespace

std::FILE* RowProgress::StandardErrorIfTerminal() {
  return platform::IsTerminal(platform::StandardStream::kError) ? stderr : nullptr;
}

RowProgress::RowProgress(std::FILE* out)
    : out_(out),
      next_check_(out == nullptr ? std::numeric_limits<std::uint64_t>::max() : kRowsPerCheck),
      start_(Clock::now()),
      next_draw_(start_) {}

RowProgress::~RowProgress() {
  if (out_ != nullptr && !finished_ && width_ > 0) {
    Line line;
    line.Add("\r");
    line.Spaces(width_);
    line.Add("\r");
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
}

void RowProgress::Check() {
  next_check_ = rows_ + kRowsPerCheck;
  const Clock::time_point now = Clock::now();
  if (now >= next_draw_) {
    next_draw_ = now + kRedraw;
    Show(false);
  }
}

void RowProgress::Finish() {
  if (out_ != nullptr && !finished_) {
    Show(true);
  }
  finished_ = true;
}

// While running: "\rЗаписано строк: 12 345 (4 321 строк/с)" padded with
// spaces over what a longer line before left. At the end the line is cleared
// and "Записано строк: 12 345 за 2,86 с (4 321 строк/с)" stays on its own.
void RowProgress::Show(bool final) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = static_cast<double>(rows_) / std::max(seconds, 1e-3);
  Line line;
  line.Add("\r");
  if (final && width_ > 0) {
    line.Spaces(width_);
    line.Add("\r");
  }
  const std::size_t text = line.size();
  line.Add("Записано строк: ");
  line.Number(rows_);
  if (final) {
    line.Add(" за ");
    line.Seconds(seconds);
    line.Add(" с");
  }
  line.Add(" (");
  line.Number(static_cast<std::uint64_t>(std::llround(rate)));
  line.Add(" строк/с)");
  const std::size_t width = line.Width(text);
  if (final) {
    line.Add("\n");
    width_ = 0;
  } else {
    line.Spaces(width_ > width ? width_ - width : 0);
    width_ = std::max(width_, width);
  }
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace tarnlow::mdbtool
