/*
 * Formats local time stamps and writes log text straight to file descriptors. logLine joins stamp,
 * message and line feed in one string before writeAll sends it, and the stamp comes from a
 * per-thread cache that is rebuilt only when the second changes.
 */
#include "http/log.h"

#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace tarnwel::http {
namespace {

bool stdoutIsCharDevice() {
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

// Evaluated during static initialisation, before main, and never again.
const bool kColour = stdoutIsCharDevice();

// Writes v as exactly `width` digits (the low ones), then `sep`.
void put(char*& p, int v, int width, char sep) {
  // Filled from the right, so short values get leading zeros: 7 at width 2 gives "07".
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  p[width] = sep;
  p += width + 1;
}

}  // namespace

bool colourOn() { return kColour; }

void appendLocalStamp(std::string& out, std::chrono::system_clock::time_point t) {
  char text[kLocalStampBytes];
  // text has no terminating null, so the append takes a begin and an end pointer.
  out.append(text, putLocalStamp(text, t));
}

char* putLocalStamp(char* out, std::chrono::system_clock::time_point t) {
  struct Cache {
    time_t second = -1;
    char text[kLocalStampBytes];  // "YYYY/MM/DD HH:MM:SS "
  };
  thread_local Cache cache;
  const time_t second = std::chrono::system_clock::to_time_t(t);
  if (second != cache.second) {
    struct tm tm;
    localtime_r(&second, &tm);
    // The year takes 5 bytes with its separator and the other five fields 3 each: 20 in all,
    // exactly the size of the cache text.
    char* p = cache.text;
    put(p, tm.tm_year + 1900, 4, '/');
    put(p, tm.tm_mon + 1, 2, '/');
    put(p, tm.tm_mday, 2, ' ');
    put(p, tm.tm_hour, 2, ':');
    put(p, tm.tm_min, 2, ':');
    put(p, tm.tm_sec, 2, ' ');
    cache.second = second;
  }
  std::memcpy(out, cache.text, sizeof cache.text);
  return out + sizeof cache.text;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // After a short write the loop goes on with the bytes that are left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void logLine(std::string_view msg) {
  std::string line;
  line.reserve(21 + msg.size());
  appendLocalStamp(line, std::chrono::system_clock::now());
  line.append(msg);
  line.push_back('\n');
  writeAll(STDERR_FILENO, line);
}

}  // namespace tarnwel::http
