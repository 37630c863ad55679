// libFuzzer target: the connection text. A text that parses must name the
// Access driver and a file, as ParseConnectionString promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/connection_string.h"
#include "fuzz_support.h"

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; the bytes of other UTF-8 characters pass
    // through as they are.
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnlow::fuzz::Expect;
  // The view takes its length from `size`, since the input has no terminating NUL and may hold
  // NULs inside.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = tarnlow::data::ParseConnectionString(text);
  if (!settings.ok()) {
    // Refusing a text is a normal outcome, as long as the failure says why.
    Expect(!settings.failure().description.empty(), "a failure without a description");
    return 0;
  }
  // The driver's name may be accepted in any letter case, so both sides are raised before
  // comparing.
  Expect(Upper(settings->driver) == Upper(tarnlow::data::kAccessDriver), "another driver accepted",
         settings->driver);
  Expect(!settings->database_path.empty(), "no database path");
  const auto dbq = settings->attributes.find("DBQ");
  // The test against end() comes first, so a missing DBQ is reported rather than dereferenced.
  Expect(dbq != settings->attributes.end() && dbq->second == settings->database_path,
         "DBQ is not the database path");
  for (const auto& [name, value] : settings->attributes) {
    Expect(Upper(name) == name, "an attribute name not in upper case", name);
  }
  return 0;
}
