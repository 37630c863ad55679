/*
 * Checks how a connection text is taken apart: ParseConnectionString yields the driver, the
 * database path and the other attributes of an Access text, ParseConnectionAttributes yields name
 * and value pairs whatever the driver, and both report a failure through their result.
 */
#include "data/connection_string.h"

#include <gtest/gtest.h>

#include "data/errors.h"

namespace tarnlow::data {
namespace {

TEST(ConnectionString, TakesTheDriverAndTheAttributesInsideExtendedProperties) {
  const std::string text =
      "driver={Microsoft access driver (*.mdb)};Extended Properties=\"DBQ=C:\\Program "
      "Files\\Кестова "
      "2\\Kestova.mdb;DriverId=25;FIL=MS Access;MaxBufferSize=2048;PageTimeout=5;\"";
  auto settings = ParseConnectionString(text);
  ASSERT_TRUE(settings.ok()) << settings.failure().description;
  EXPECT_EQ(settings->driver, "Microsoft access driver (*.mdb)");
  EXPECT_EQ(settings->database_path, "C:\\Program Files\\Кестова 2\\Kestova.mdb");
  // Names are looked up in upper case although the text writes DriverId, so the parser folds them.
  EXPECT_EQ(settings->attributes.at("DRIVERID"), "25");
  EXPECT_EQ(settings->attributes.at("FIL"), "MS Access");
  EXPECT_EQ(settings->attributes.at("MAXBUFFERSIZE"), "2048");
  EXPECT_EQ(settings->attributes.at("PAGETIMEOUT"), "5");
}

TEST(ConnectionString, AttributesOfAnyDriverWithOdbcBraces) {
  auto attributes = ParseConnectionAttributes(
      "DRIVER={Tarnlow};DBQ=/a b/x.mdb;PWD={p;w}}d}}};Extended Properties=\"ReadOnly=1\"");
  ASSERT_TRUE(attributes.ok()) << attributes.failure().description;
  EXPECT_EQ(attributes->at("DRIVER"), "Tarnlow");
  EXPECT_EQ(attributes->at("DBQ"), "/a b/x.mdb");
  // Inside braces a semicolon is plain text and a doubled brace stands for one: {p;w}}d}}} gives
  // p;w, then }, d, }, and the last brace closes the value.
  EXPECT_EQ(attributes->at("PWD"), "p;w}d}");
  EXPECT_EQ(attributes->at("READONLY"), "1");
  EXPECT_FALSE(ParseConnectionAttributes("PWD={never closed").ok());
}

TEST(ConnectionString, RefusesOtherDriversAndMalformedTexts) {
  struct Case {
    const char* text;
    std::int32_t number;
  };
  // A missing driver is reported like a wrong one. With the right driver, a missing DBQ, an
  // unclosed quote or a part without an equals sign is reported as a database that cannot be
  // opened.
  const Case cases[] = {
      {"driver={SQL Server};Extended Properties=\"DBQ=x.mdb\"", kErrorDriver},
      {"Extended Properties=\"DBQ=x.mdb\"", kErrorDriver},
      {"driver={Microsoft Access Driver (*.mdb)};Extended Properties=\"DriverId=25\"",
       kErrorCannotOpen},
      {"driver={Microsoft Access Driver (*.mdb)};Extended Properties=\"DBQ=x.mdb",
       kErrorCannotOpen},
      {"driver={Microsoft Access Driver (*.mdb)};garbage", kErrorCannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = ParseConnectionString(c.text);
    ASSERT_FALSE(settings.ok());
    EXPECT_EQ(settings.failure().number, c.number);
  }
}

}  // namespace
}  // namespace tarnlow::data
