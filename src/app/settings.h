// The process's settings, read once at start from the environment. Each has
// a default; an empty value means the default. A value that is not what its
// setting takes refuses the start with a message naming the setting.
//
//   PORT                  TCP port to serve on                        8080
//   BODY_MEMORY_LIMIT_MB  request bodies held at once, whole process  256
//   SEARCH_QUEUE_LIMIT    purchase searches waiting for a worker      0 = derived
//                         (0 derives it from the workers and the search budget)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwel::app {

struct Settings {
  std::string port = "8080";
  std::uint64_t bodyMemoryLimitBytes = 256ull << 20;
  unsigned searchQueueLimit = 0;
};

// Looks a name up in the environment; null when absent.
using Environment = const char* (*)(const char* name);

struct SettingsResult {
  Settings settings;
  std::string error;  // empty when every value was taken
};

SettingsResult readSettings(Environment env);

}  // namespace tarnwel::app
