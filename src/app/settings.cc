#include "app/settings.h"

#include <charconv>
#include <limits>

namespace tarnwel::app {
namespace {

// A whole decimal number within [min, max], digits only.
bool parseWhole(std::string_view text, std::uint64_t min, std::uint64_t max, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (v < min || v > max) return false;
  out = v;
  return true;
}

std::string rangeError(const char* name, std::string_view value, std::uint64_t min,
                       std::uint64_t max) {
  return std::string("invalid ") + name + " \"" + std::string(value) +
         "\": want a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

SettingsResult readSettings(Environment env) {
  SettingsResult result;
  Settings& s = result.settings;
  // Reads one whole-number setting; false (with the error set) when its
  // value is given and not taken.
  auto whole = [&](const char* name, std::uint64_t min, std::uint64_t max, auto apply) {
    const char* raw = env(name);
    if (raw == nullptr || *raw == '\0') return true;
    std::uint64_t v = 0;
    if (!parseWhole(raw, min, max, v)) {
      result.error = rangeError(name, raw, min, max);
      return false;
    }
    apply(v);
    return true;
  };

  if (const char* port = env("PORT"); port != nullptr && *port != '\0') s.port = port;
  if (!whole("BODY_MEMORY_LIMIT_MB", 1, std::uint64_t{1} << 20,
             [&](std::uint64_t v) { s.bodyMemoryLimitBytes = v << 20; })) {
    return result;
  }
  if (!whole("SEARCH_QUEUE_LIMIT", 0, 1'000'000,
             [&](std::uint64_t v) { s.searchQueueLimit = static_cast<unsigned>(v); })) {
    return result;
  }
  return result;
}

}  // namespace tarnwel::app
