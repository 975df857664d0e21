/*
 * Checks environment lookup, the executable's path and the local time offset against the real
 * process environment, which the tests change and then clean up.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/local_time.h"

namespace {

TEST(Environment, VariablesAndTheExecutable) {
  ASSERT_EQ(setenv("BRISEL_TEST_VARIABLE", "value \xE8\xA1\xA8", 1), 0);
  EXPECT_EQ(platform::GetEnvironmentVariable("BRISEL_TEST_VARIABLE"), std::optional<std::string>("value \xE8\xA1\xA8"));
  // A variable set to nothing and an unset one must stay distinct: the first gives an empty
  // string, the second nullopt.
  ASSERT_EQ(setenv("BRISEL_TEST_VARIABLE", "", 1), 0);
  EXPECT_EQ(platform::GetEnvironmentVariable("BRISEL_TEST_VARIABLE"), std::optional<std::string>(""));
  ASSERT_EQ(unsetenv("BRISEL_TEST_VARIABLE"), 0);
  EXPECT_EQ(platform::GetEnvironmentVariable("BRISEL_TEST_VARIABLE"), std::nullopt);
  EXPECT_EQ(platform::GetExecutablePath(), std::filesystem::canonical("/proc/self/exe").string());
}

TEST(LocalTime, OffsetFollowsTheTimeZone) {
  const char* before = getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv.
  const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* zone;
    int32_t offset;
  } const cases[] = {{"JST-9", 9 * 3600}, {"UTC0", 0}, {"EST5", -5 * 3600}, {"IST-5:30", 5 * 3600 + 1800}};
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    EXPECT_EQ(platform::GetLocalTimeOffsetSeconds(), c.offset) << c.zone;
  }
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
