// How many CPUs this process may keep busy at once, so that thread pools
// follow the limits of a container rather than the size of the machine.
//
// usableCpus(affinity, quota): the CPUs of the affinity mask, lowered by a
// CPU quota (in CPUs, such as 1.5 for "150000 100000"), rounded up, at least
// one.
//
// cgroupCpuQuota(root): the tightest CPU quota along the process's cgroup
// and its ancestors, from the files below the folder `root` (empty on a live
// system; a fixture tree in tests): /proc/self/cgroup names the cgroup, and
// /proc/self/mountinfo where each hierarchy is mounted. cgroup v2 reads
// cpu.max ("max 100000" is no limit), v1 reads cpu.cfs_quota_us ("-1" is no
// limit) over cpu.cfs_period_us. Nothing found or readable means no quota.
//
// readCpuLimit(): the affinity mask of the calling thread and the quota of
// the live system, and what they allow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwel::runtime {

// The quota of a cgroup v2 cpu.max text ("<quota|max> <period>").
[[nodiscard]] std::optional<double> parseCpuMax(std::string_view text);

// The quota of cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts.
[[nodiscard]] std::optional<double> parseCfsQuota(std::string_view quota, std::string_view period);

std::optional<double> cgroupCpuQuota(const std::string& root);

unsigned usableCpus(unsigned affinity, std::optional<double> quota);

struct CpuLimit {
  unsigned affinity = 1;        // CPUs in the affinity mask
  std::optional<double> quota;  // cgroup quota in CPUs, when one is set
  unsigned usable = 1;          // usableCpus(affinity, quota)
};

CpuLimit readCpuLimit();

}  // namespace tarnwel::runtime
