// What the kernel says of this process, for the metrics scrape: resident
// memory, open file descriptors and CPU time used.
//
// readProcessStats(procSelf) reads <procSelf>/stat, <procSelf>/statm and the
// entries of <procSelf>/fd ("/proc/self" on a live system, a fixture folder
// in tests). A file that cannot be read leaves its values at zero.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwel::metrics {

struct ProcessStats {
  std::uint64_t residentBytes = 0;
  std::uint64_t openFds = 0;
  double cpuSeconds = 0;  // user plus system
};

// CPU seconds from the text of /proc/<pid>/stat (fields 14 and 15, in clock
// ticks); the command name in parentheses may hold spaces and parentheses.
double cpuSecondsFromStat(std::string_view stat, long ticksPerSecond);

// Resident bytes from the text of /proc/<pid>/statm (second field, pages).
std::uint64_t residentBytesFromStatm(std::string_view statm, long pageSize);

ProcessStats readProcessStats(const std::string& procSelf = "/proc/self");

}  // namespace tarnwel::metrics
