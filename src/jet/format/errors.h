// Failure numbers and descriptions of the Jet engine, and the two macros that
// pass a failure up. Every description is Russian and names the file, and the
// table and page where there is one; none ever holds a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tarnlow::jet {

// Failure numbers. The file layer's own numbers (platform::kFileError*) pass
// through unchanged.
inline constexpr std::int32_t kErrorCorrupt = 2001;             // a structure breaks the format
inline constexpr std::int32_t kErrorNotJetFile = 2002;          // no Jet database header at all
inline constexpr std::int32_t kErrorUnsupportedVersion = 2003;  // Jet 3, ACE (.accdb), other
inline constexpr std::int32_t kErrorWrongPassword = 2004;       // the database password differs
inline constexpr std::int32_t kErrorTableNotFound = 2005;       // no table of that name
inline constexpr std::int32_t kErrorColumnNotFound = 2006;      // no column of that name/ordinal
inline constexpr std::int32_t kErrorInvalidArgument = 2007;     // a caller's mistake
inline constexpr std::int32_t kErrorUnsupportedFeature = 2008;  // a valid file we cannot handle
inline constexpr std::int32_t kErrorNotWritable = 2102;  // opened read-only, or cannot be written

// Where a failure happened: the file always, the table and page when known.
// Formats as "файл «a.mdb», таблица «T», страница 12".
struct Where {
  std::string_view file;
  std::string_view table = {};
  std::int64_t page = -1;  // -1: no page
};
std::string Describe(const Where& where);

// "Повреждён файл базы данных: <what> (файл «…», таблица «…», страница N)".
Failure Corrupt(const Where& where, std::string_view what);

}  // namespace tarnlow::jet

#define TARNLOW_JET_CONCAT_INNER(a, b) a##b
#define TARNLOW_JET_CONCAT(a, b) TARNLOW_JET_CONCAT_INNER(a, b)

// Returns the failure of a Status or Result expression from the enclosing
// function, which must return Status or Result<U>.
#define JET_RETURN_IF_ERROR(expr)              \
  do {                                         \
    auto jet_status_ = (expr);                 \
    if (!jet_status_.ok())                     \
      return std::move(jet_status_).failure(); \
  } while (false)

// Evaluates a Result<T> expression; on failure returns it, else moves the value
// into `lhs` (a declaration such as `auto x` or an existing variable).
#define JET_ASSIGN_OR_RETURN(lhs, expr) \
  JET_ASSIGN_OR_RETURN_IMPL(TARNLOW_JET_CONCAT(jet_result_, __LINE__), lhs, expr)
#define JET_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok())                                  \
    return std::move(tmp).failure();              \
  lhs = std::move(tmp).value()
