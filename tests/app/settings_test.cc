/*
 * Checks how readSettings turns environment variables into settings, without touching the real
 * environment. Each case hands a table to read, which stores it in gEnv and passes lookup to
 * readSettings; the result holds either the parsed settings or an error text. Because gEnv is
 * shared, cases must run one after another. The tests cover the defaults, a full set of given
 * values, and the exact message for each refused value.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnwel::app {
namespace {

// The environment of one case; readSettings takes a plain function, so the
// table is reached through a static.
std::map<std::string, std::string> gEnv;

// Follows the getenv convention: null for an absent name, otherwise a C string. The pointer refers
// to text owned by gEnv and holds until the next read replaces the table.
const char* lookup(const char* name) {
  auto it = gEnv.find(name);
  return it == gEnv.end() ? nullptr : it->second.c_str();
}

SettingsResult read(std::map<std::string, std::string> env) {
  // The whole table is replaced, not merged, so no variable from an earlier case can leak into
  // this one.
  gEnv = std::move(env);
  return readSettings(lookup);
}

TEST(Settings, DefaultsWhenAbsentOrEmpty) {
  // Absent and empty take different paths through lookup, null against a pointer to "", and must
  // end in the same defaults.
  std::map<std::string, std::string> empty;
  for (const char* name : {"PORT", "METRICS_PORT", "IO_THREADS", "SEARCH_WORKERS",
                           "SEARCH_QUEUE_LIMIT", "SEARCH_HELPERS", "BODY_MEMORY_LIMIT_MB",
                           "DRAIN_TIMEOUT_SECONDS", "SEARCH_BUDGET_SECONDS"}) {
    empty[name] = "";
  }
  for (const auto& env : {std::map<std::string, std::string>{}, empty}) {
    const SettingsResult r = read(env);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.settings.port, "8080");
    EXPECT_EQ(r.settings.metricsPort, "");
    EXPECT_EQ(r.settings.ioThreads, 0u);
    EXPECT_EQ(r.settings.searchWorkers, 0u);
    EXPECT_EQ(r.settings.searchQueueLimit, 0u);
    EXPECT_EQ(r.settings.searchHelpers, 1u);
    // The variable counts in units of 2^20 bytes while the field counts bytes: the default 256
    // becomes 268435456.
    EXPECT_EQ(r.settings.bodyMemoryLimitBytes, 256ull << 20);
    EXPECT_EQ(r.settings.drainTimeout, std::chrono::seconds(30));
    EXPECT_EQ(r.settings.searchBudget, std::chrono::seconds(10));
  }
}

TEST(Settings, TakesGivenValues) {
  // Two values sit on the edge of their range: a drain timeout of 0 is the lowest accepted and a
  // search budget of 30 the highest. Tightening either check by one would fail here.
  const SettingsResult r = read({{"PORT", "9090"},
                                 {"METRICS_PORT", "9100"},
                                 {"IO_THREADS", "1"},
                                 {"SEARCH_WORKERS", "3"},
                                 {"SEARCH_QUEUE_LIMIT", "12"},
                                 {"SEARCH_HELPERS", "3"},
                                 {"BODY_MEMORY_LIMIT_MB", "64"},
                                 {"DRAIN_TIMEOUT_SECONDS", "0"},
                                 {"SEARCH_BUDGET_SECONDS", "30"}});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.settings.port, "9090");
  EXPECT_EQ(r.settings.metricsPort, "9100");
  EXPECT_EQ(r.settings.ioThreads, 1u);
  EXPECT_EQ(r.settings.searchWorkers, 3u);
  EXPECT_EQ(r.settings.searchQueueLimit, 12u);
  EXPECT_EQ(r.settings.searchHelpers, 3u);
  EXPECT_EQ(r.settings.bodyMemoryLimitBytes, 64ull << 20);
  EXPECT_EQ(r.settings.drainTimeout, std::chrono::seconds(0));
  EXPECT_EQ(r.settings.searchBudget, std::chrono::seconds(30));
}

TEST(Settings, RefusesValuesItCannotTake) {
  struct Case {
    const char* name;
    const char* value;
    const char* error;
  };
  // The message repeats the variable, the raw text and the accepted range, so changing a limit
  // means changing these strings too. The whole text must be a number: "12MB", "1.5" and "1e3" are
  // refused, not cut at the first odd character. The long row of nines exceeds 64 bits and must
  // give the ordinary range message, not wrap to a small number.
  const Case cases[] = {
      {"BODY_MEMORY_LIMIT_MB", "0",
       "invalid BODY_MEMORY_LIMIT_MB \"0\": want a whole number from 1 to 1048576"},
      {"BODY_MEMORY_LIMIT_MB", "12MB",
       "invalid BODY_MEMORY_LIMIT_MB \"12MB\": want a whole number from 1 to 1048576"},
      {"BODY_MEMORY_LIMIT_MB", "-5",
       "invalid BODY_MEMORY_LIMIT_MB \"-5\": want a whole number from 1 to 1048576"},
      {"METRICS_PORT", "0", "invalid METRICS_PORT \"0\": want a whole number from 1 to 65535"},
      {"METRICS_PORT", "70000",
       "invalid METRICS_PORT \"70000\": want a whole number from 1 to 65535"},
      {"IO_THREADS", "two", "invalid IO_THREADS \"two\": want a whole number from 0 to 1024"},
      {"DRAIN_TIMEOUT_SECONDS", "1.5",
       "invalid DRAIN_TIMEOUT_SECONDS \"1.5\": want a whole number from 0 to 3600"},
      {"SEARCH_BUDGET_SECONDS", "0",
       "invalid SEARCH_BUDGET_SECONDS \"0\": want a whole number from 1 to 30"},
      // Above half the 60 s time limit a search could wait one budget and
      // run another past it.
      {"SEARCH_BUDGET_SECONDS", "31",
       "invalid SEARCH_BUDGET_SECONDS \"31\": want a whole number from 1 to 30"},
      {"SEARCH_BUDGET_SECONDS", "120",
       "invalid SEARCH_BUDGET_SECONDS \"120\": want a whole number from 1 to 30"},
      {"SEARCH_BUDGET_SECONDS", "2.5",
       "invalid SEARCH_BUDGET_SECONDS \"2.5\": want a whole number from 1 to 30"},
      {"SEARCH_QUEUE_LIMIT", "1e3",
       "invalid SEARCH_QUEUE_LIMIT \"1e3\": want a whole number from 0 to 1000000"},
      {"SEARCH_QUEUE_LIMIT", "99999999999999999999999",
       "invalid SEARCH_QUEUE_LIMIT \"99999999999999999999999\": want a whole number from 0 to "
       "1000000"},
      {"SEARCH_HELPERS", "65", "invalid SEARCH_HELPERS \"65\": want a whole number from 0 to 64"},
  };
  for (const Case& c : cases) {
    // One variable is set and the others are absent, so the error can come from that value alone.
    EXPECT_EQ(read({{c.name, c.value}}).error, c.error) << c.name << "=" << c.value;
  }
}

}  // namespace
}  // namespace tarnwel::app
