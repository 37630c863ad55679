// The data layer's failures: one exception type, raised in one place (Raise),
// with a number and a Russian description. The numbers are those that the
// data-access components the program was written against use for the same
// situations, so that they read the same to whoever knows those.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/random_access_file.h"
#include "platform/status.h"

namespace tarnlow::data {

inline constexpr std::int32_t kErrorArgument = 3001;        // arguments of the wrong kind
inline constexpr std::int32_t kErrorNoCurrentRow = 3021;    // at the end: no current row
inline constexpr std::int32_t kErrorNotAllowed = 3219;      // not allowed in this context
inline constexpr std::int32_t kErrorFieldNotFound = 3265;   // no such item in the collection
inline constexpr std::int32_t kErrorObjectClosed = 3704;    // the object is closed
inline constexpr std::int32_t kErrorObjectOpen = 3705;      // the object is open
inline constexpr std::int32_t kErrorTableNotFound = 3078;   // no such table or query
inline constexpr std::int32_t kErrorDuplicateKey = 3022;    // a unique index refused the row
inline constexpr std::int32_t kErrorRequired = 3314;        // a required field left empty
inline constexpr std::int32_t kErrorTypeConversion = 3421;  // a value the field cannot take
inline constexpr std::int32_t kErrorFieldReadOnly = 3164;   // the field cannot be written
inline constexpr std::int32_t kErrorCriterion = 3001;       // a Find criterion that cannot apply
inline constexpr std::int32_t kErrorDriver = 3706;          // no such provider / driver
inline constexpr std::int32_t kErrorCannotOpen = 3044;      // the database cannot be opened
inline constexpr std::int32_t kErrorRowTooLarge = 3047;     // the row does not fit on a page

// A relationship refused the save: other rows refer to the row; the row
// refers to no row.
inline constexpr std::int32_t kErrorRelatedRowsExist = 3200;
inline constexpr std::int32_t kErrorRelatedRowMissing = 3201;
inline constexpr std::int32_t kErrorValidationRule = 3317;  // a validation rule refused the row
inline constexpr std::int32_t kErrorZeroLength = 3315;      // "" where the field allows none
// Data definition (CREATE and DROP).
inline constexpr std::int32_t kErrorTableExists = 3010;        // CREATE TABLE of a name taken
inline constexpr std::int32_t kErrorIndexExists = 3375;        // CREATE INDEX of a name taken
inline constexpr std::int32_t kErrorIndexNotFound = 3011;      // DROP INDEX of no such index
inline constexpr std::int32_t kErrorDefinitionRefused = 3303;  // a system table, a relationship
// The SQL's own: a text that does not parse, a form not supported, a count
// of `?` values that does not match the markers.
inline constexpr std::int32_t kErrorSqlSyntax = 3075;
inline constexpr std::int32_t kErrorSqlUnsupported = 3002;
inline constexpr std::int32_t kErrorParameterCount = 3061;

// What a failure means to a caller that goes on after some failures: the
// record merge passes over refusals and operations that do not apply, but
// not a failure of the engine or the file, after which a row would be lost
// without a word; and a database that another program holds is not one that
// cannot be opened.
enum class FailureKind {
  // The database refused a row or a value: a duplicate key, a required
  // field left empty, a value the field cannot take, a validation rule or an
  // empty text the field does not allow, a row too large. The
  // file is as before the refused save.
  kRefused,
  // The operation does not apply to the object as it stands: no such table
  // or field, no current row, a closed object, a criterion, statement or
  // connection text that cannot be applied. Nothing was read or written.
  kNotApplicable,
  // The database file is held by another program (locked, in use, a sharing
  // violation).
  kInUse,
  // The engine or the file failed: a read or write error, a full disc, a
  // damaged page, a file that cannot be written, a lost lock; and every
  // number not named above.
  kStorage,
};

constexpr FailureKind KindOf(std::int32_t number) {
  switch (number) {
    case kErrorDuplicateKey:
    case kErrorRequired:
    case kErrorTypeConversion:
    case kErrorFieldReadOnly:
    case kErrorRowTooLarge:
    case kErrorRelatedRowsExist:
    case kErrorRelatedRowMissing:
    case kErrorValidationRule:
    case kErrorZeroLength:
      return FailureKind::kRefused;
    case kErrorArgument:  // also the criterion's
    case kErrorSqlSyntax:
    case kErrorSqlUnsupported:
    case kErrorParameterCount:
    case kErrorNoCurrentRow:
    case kErrorNotAllowed:
    case kErrorFieldNotFound:
    case kErrorObjectClosed:
    case kErrorObjectOpen:
    case kErrorTableNotFound:
    case kErrorTableExists:
    case kErrorIndexExists:
    case kErrorIndexNotFound:
    case kErrorDefinitionRefused:
    case kErrorDriver:
    case kErrorCannotOpen:
      return FailureKind::kNotApplicable;
    case platform::kFileErrorLocked:
      return FailureKind::kInUse;
    default:
      return FailureKind::kStorage;
  }
}

// Refusals and operations that do not apply: what a merge passes over. A
// failure of the engine or the file never is.
constexpr bool PassedOver(FailureKind kind) {
  return kind == FailureKind::kRefused || kind == FailureKind::kNotApplicable;
}

class DataError : public std::exception {
 public:
  DataError(std::int32_t number, std::string description, bool pending_row_refused = false)
      : number_(number),
        description_(std::move(description)),
        pending_row_refused_(pending_row_refused) {}
  std::int32_t number() const { return number_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  FailureKind kind() const { return KindOf(number_); }
  // True when what failed was saving the pending row, which was dropped, and
  // the operation itself (a move, a search, a new row) was still carried out.
  // The row may have been refused or lost to a storage failure: see kind().
  bool pending_row_refused() const { return pending_row_refused_; }

 private:
  std::int32_t number_;
  std::string description_;
  bool pending_row_refused_;
};

// The one place where a failed status becomes the exception.
[[noreturn]] inline void Raise(const Failure& failure) {
  throw DataError(failure.number, failure.description);
}
// A refused save of the pending row, raised after the operation's own work.
[[noreturn]] inline void RaiseRefusedRow(const Failure& failure) {
  throw DataError(failure.number, failure.description, true);
}
[[noreturn]] inline void Raise(std::int32_t number, std::string description) {
  throw DataError(number, std::move(description));
}
inline void RaiseIfFailed(const Status& status) {
  if (!status.ok()) {
    Raise(status.failure());
  }
}
template <typename T>
T ValueOrRaise(Result<T> result) {
  if (!result.ok()) {
    Raise(result.failure());
  }
  return std::move(result).value();
}

}  // namespace tarnlow::data
