#include "app/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnwel::app {
namespace {

// The environment of one case; readSettings takes a plain function, so the
// table is reached through a static.
std::map<std::string, std::string> gEnv;

const char* lookup(const char* name) {
  auto it = gEnv.find(name);
  return it == gEnv.end() ? nullptr : it->second.c_str();
}

SettingsResult read(std::map<std::string, std::string> env) {
  gEnv = std::move(env);
  return readSettings(lookup);
}

TEST(Settings, DefaultsWhenAbsentOrEmpty) {
  for (const auto& env :
       {std::map<std::string, std::string>{},
        std::map<std::string, std::string>{
            {"PORT", ""}, {"BODY_MEMORY_LIMIT_MB", ""}, {"SEARCH_QUEUE_LIMIT", ""}}}) {
    const SettingsResult r = read(env);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.settings.port, "8080");
    EXPECT_EQ(r.settings.bodyMemoryLimitBytes, 256ull << 20);
    EXPECT_EQ(r.settings.searchQueueLimit, 0u);
  }
}

TEST(Settings, TakesGivenValues) {
  const SettingsResult r =
      read({{"PORT", "9090"}, {"BODY_MEMORY_LIMIT_MB", "64"}, {"SEARCH_QUEUE_LIMIT", "12"}});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.settings.port, "9090");
  EXPECT_EQ(r.settings.bodyMemoryLimitBytes, 64ull << 20);
  EXPECT_EQ(r.settings.searchQueueLimit, 12u);
}

TEST(Settings, RefusesValuesItCannotTake) {
  struct Case {
    const char* name;
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"BODY_MEMORY_LIMIT_MB", "0",
       "invalid BODY_MEMORY_LIMIT_MB \"0\": want a whole number from 1 to 1048576"},
      {"BODY_MEMORY_LIMIT_MB", "12MB",
       "invalid BODY_MEMORY_LIMIT_MB \"12MB\": want a whole number from 1 to 1048576"},
      {"BODY_MEMORY_LIMIT_MB", "-5",
       "invalid BODY_MEMORY_LIMIT_MB \"-5\": want a whole number from 1 to 1048576"},
      {"SEARCH_QUEUE_LIMIT", "1e3",
       "invalid SEARCH_QUEUE_LIMIT \"1e3\": want a whole number from 0 to 1000000"},
      {"SEARCH_QUEUE_LIMIT", "99999999999999999999999",
       "invalid SEARCH_QUEUE_LIMIT \"99999999999999999999999\": want a whole number from 0 to "
       "1000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read({{c.name, c.value}}).error, c.error) << c.name << "=" << c.value;
  }
}

}  // namespace
}  // namespace tarnwel::app
