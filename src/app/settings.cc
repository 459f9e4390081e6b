/*
 * Turns environment variables into Settings, starting from the defaults and overwriting only what
 * is set. PORT is copied as text; the numeric settings go through one table whose rows hold a
 * name, a range and a function that stores the number. The first value that parseWhole refuses
 * ends the reading with an error.
 */
#include "app/settings.h"

#include <charconv>
#include <functional>

namespace tarnwel::app {
namespace {

// A whole decimal number within [min, max], digits only.
[[nodiscard]] bool parseWhole(std::string_view text, std::uint64_t min, std::uint64_t max,
                              std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars accepts no sign or leading space for an unsigned type and reports overflow through
  // ec. It stops at the first non-digit without an error, so the end test is what refuses "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (v < min || v > max) return false;
  out = v;
  return true;
}

struct WholeSetting {
  const char* name;
  std::uint64_t min, max;
  std::function<void(Settings&, std::uint64_t)> apply;
};

}  // namespace

SettingsResult readSettings(Environment env) {
  // apply runs only on a number within min and max, so the narrowing casts lose nothing and v <<
  // 20 cannot overflow: at most 2^20 becomes 2^40 bytes.
  const WholeSetting wholes[] = {
      {"METRICS_PORT", 1, 65535,
       [](Settings& s, std::uint64_t v) { s.metricsPort = std::to_string(v); }},
      {"IO_THREADS", 0, 1024,
       [](Settings& s, std::uint64_t v) { s.ioThreads = static_cast<unsigned>(v); }},
      {"SEARCH_WORKERS", 0, 1024,
       [](Settings& s, std::uint64_t v) { s.searchWorkers = static_cast<unsigned>(v); }},
      {"SEARCH_QUEUE_LIMIT", 0, 1'000'000,
       [](Settings& s, std::uint64_t v) { s.searchQueueLimit = static_cast<unsigned>(v); }},
      {"SEARCH_HELPERS", 0, 64,
       [](Settings& s, std::uint64_t v) { s.searchHelpers = static_cast<unsigned>(v); }},
      {"BODY_MEMORY_LIMIT_MB", 1, std::uint64_t{1} << 20,
       [](Settings& s, std::uint64_t v) { s.bodyMemoryLimitBytes = v << 20; }},
      {"REQUEST_MEMORY_LIMIT_MB", 1, std::uint64_t{1} << 20,
       [](Settings& s, std::uint64_t v) { s.requestMemoryLimitBytes = v << 20; }},
      {"DRAIN_TIMEOUT_SECONDS", 0, 3600,
       [](Settings& s, std::uint64_t v) { s.drainTimeout = std::chrono::seconds(v); }},
      {"SEARCH_BUDGET_SECONDS", 1, static_cast<std::uint64_t>(kMaxSearchBudget.count()),
       [](Settings& s, std::uint64_t v) { s.searchBudget = std::chrono::seconds(v); }},
  };

  SettingsResult result;
  if (const char* port = env("PORT"); port != nullptr && *port != '\0') {
    result.settings.port = port;
  }
  for (const WholeSetting& w : wholes) {
    const char* raw = env(w.name);
    if (raw == nullptr || *raw == '\0') continue;
    std::uint64_t v = 0;
    if (!parseWhole(raw, w.min, w.max, v)) {
      // IO_THREADS=2000 gives: invalid IO_THREADS "2000": want a whole number from 0 to 1024.
      // Earlier rows are already applied, so error must be checked before settings is used.
      result.error = std::string("invalid ") + w.name + " \"" + raw +
                     "\": want a whole number from " + std::to_string(w.min) + " to " +
                     std::to_string(w.max);
      return result;
    }
    w.apply(result.settings, v);
  }
  return result;
}

}  // namespace tarnwel::app
