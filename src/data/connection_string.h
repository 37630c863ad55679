// The connection text, parsed: the ODBC driver named after "driver=", and the
// attributes inside the double quotes of Extended Properties (DBQ, the file,
// used unchanged; DriverId, FIL, MaxBufferSize, PageTimeout...).
//
//   driver={Microsoft access driver (*.mdb)};Extended Properties="DBQ=C:\A B\x.mdb;DriverId=25;..."
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tarnlow::data {

struct ConnectionSettings {
  std::string driver;         // without the braces
  std::string database_path;  // DBQ, exactly as written
  // Every attribute by upper-case name: the top-level ones and those of
  // Extended Properties (which win over a top-level one of the same name).
  std::map<std::string, std::string> attributes;
};

// The driver this layer stands in for; matched without regard to case.
inline constexpr std::string_view kAccessDriver = "Microsoft Access Driver (*.mdb)";

// Fails when the text is malformed, names another driver, or has no DBQ.
Result<ConnectionSettings> ParseConnectionString(std::string_view text);

// Every attribute of a connection text by upper-case name, those inside
// Extended Properties unpacked among them (and winning over a top-level one
// of the same name), whatever driver it names; fails only when malformed.
// Inside {braces} "}}" stands for one "}", as ODBC has it.
Result<std::map<std::string, std::string>> ParseConnectionAttributes(std::string_view text);

}  // namespace tarnlow::data
