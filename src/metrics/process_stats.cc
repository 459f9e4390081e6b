/*
 * Reads the process's stat and statm files whole, picks numbers out by field position and counts
 * the entries of its fd folder. The two parsers take plain text, so they work without a live
 * system.
 */
#include "metrics/process_stats.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwel::metrics {
namespace {

// A file that cannot be opened gives an empty string, which the parsers turn into zero.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The n-th field (0-based) of space-separated text, or empty.
std::string_view field(std::string_view text, int n) {
  for (int i = 0;; ++i) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    // A newline ends a field too, so the last one on a line comes back without it.
    const auto end = text.find_first_of(" \n");
    if (i == n) return text.substr(0, end);
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end);
  }
}

// from_chars leaves v alone when there are no digits, so an empty field counts as 0.
std::uint64_t number(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

double cpuSecondsFromStat(std::string_view stat, long ticksPerSecond) {
  // Fields after the command name, which ends at the last ')': state is
  // field 3, so utime (14) and stime (15) are the 12th and 13th after it.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || ticksPerSecond <= 0) return 0;
  const std::string_view rest = stat.substr(close + 1);
  // With 250 and 50 ticks at 100 per second the result is 3.0.
  const std::uint64_t ticks = number(field(rest, 11)) + number(field(rest, 12));
  return static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
}

std::uint64_t residentBytesFromStatm(std::string_view statm, long pageSize) {
  if (pageSize <= 0) return 0;
  return number(field(statm, 1)) * static_cast<std::uint64_t>(pageSize);
}

ProcessStats readProcessStats(const std::string& procSelf) {
  ProcessStats stats;
  stats.cpuSeconds = cpuSecondsFromStat(readFile(procSelf + "/stat"), ::sysconf(_SC_CLK_TCK));
  stats.residentBytes =
      residentBytesFromStatm(readFile(procSelf + "/statm"), ::sysconf(_SC_PAGESIZE));
  std::error_code ec;
  // The error_code overloads make a missing or unreadable folder end the loop instead of throwing.
  for (std::filesystem::directory_iterator it(procSelf + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++stats.openFds;
  }
  return stats;
}

}  // namespace tarnwel::metrics
