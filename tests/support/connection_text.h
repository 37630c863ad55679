// The connection text of a database file, as the program builds it.
#pragma once

#include <filesystem>
#include <string>

namespace tarnlow::testing {

inline std::string ConnectionText(const std::filesystem::path& file) {
  return "driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=" + file.string() +
         ";DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;\"";
}

}  // namespace tarnlow::testing
