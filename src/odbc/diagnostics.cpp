/*
 * Translates the error numbers of the data, jet and platform layers into SQLSTATEs for the
 * diagnostic records that Guarded writes when it catches a DataError. All three layers share one
 * switch, so their numbers must stay distinct, or the case labels clash and the build fails.
 */
#include "odbc/diagnostics.h"

#include "jet/format/errors.h"
#include "platform/random_access_file.h"

namespace tarnlow::odbc {

std::string SqlStateOf(const data::DataError& error) {
  switch (error.number()) {
    case data::kErrorDuplicateKey:
    case data::kErrorRequired:
    case data::kErrorRelatedRowsExist:
    case data::kErrorRelatedRowMissing:
      return "23000";
    case data::kErrorTableNotFound:
    case jet::kErrorTableNotFound:
      return "42S02";
    case data::kErrorFieldNotFound:
    case jet::kErrorColumnNotFound:
      return "42S22";
    case data::kErrorSqlSyntax:
    case data::kErrorSqlUnsupported:
      return "42000";
    case data::kErrorParameterCount:
      return "07002";
    case jet::kErrorWrongPassword:
      return "28000";
    case data::kErrorTypeConversion:
      return "22018";
    case data::kErrorRowTooLarge:
      return "22001";
    case data::kErrorFieldReadOnly:
      return "HY000";
    case platform::kFileErrorLocked:
      return "08004";
    case platform::kFileErrorNotFound:
    case platform::kFileErrorDenied:
    case jet::kErrorNotJetFile:
    case jet::kErrorUnsupportedVersion:
    case data::kErrorCannotOpen:
      return "08001";
    // A number without a case still gets a valid state; its native code travels beside it in the
    // record.
    default:
      return "HY000";
  }
}

}  // namespace tarnlow::odbc
