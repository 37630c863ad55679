// Failures as values: every layer below data/ reports a failure through Status or
// Result<T> and throws nothing. A failure carries a number and a description; the
// description is Russian, names what failed (file, table, field, page) and never
// holds a password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarnlow {

struct Failure {
  std::int32_t number = 0;  // the failing component's error number
  std::string description;  // shown to the user unchanged
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design

  static Status Ok() { return {}; }

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const Failure& failure() const& { return *failure_; }
  Failure&& failure() && { return std::move(*failure_); }
  std::int32_t number() const { return failure_ ? failure_->number : 0; }
  const std::string& description() const {
    static const std::string kNone;
    return failure_ ? failure_->description : kNone;
  }

 private:
  std::optional<Failure> failure_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Failure failure)                                                  // NOLINT
      : value_(std::in_place_index<1>, std::move(failure)) {}
  // REQUIRES: !status.ok()
  Result(Status status) : value_(std::in_place_index<1>, std::move(status).failure()) {}  // NOLINT

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(value_); }
  const T& value() const& { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !ok()
  const Failure& failure() const& { return std::get<1>(value_); }
  Failure&& failure() && { return std::get<1>(std::move(value_)); }

  Status status() const { return ok() ? Status() : Status(failure()); }

 private:
  std::variant<T, Failure> value_;
};

}  // namespace tarnlow
