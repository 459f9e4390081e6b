/*
 * Works out how many threads can run at once by combining the scheduler's affinity mask with the
 * tightest cgroup CPU quota. The cgroup search joins two proc files: one gives the process's path
 * in each hierarchy, the other where that hierarchy is mounted, and each folder from the path up
 * to the mount point is then tried. Text that cannot be read or parsed counts as no limit, so the
 * result falls back to the affinity count.
 */
#include "runtime/cpu_limit.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tarnwel::runtime {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// The whole trimmed text must be one number, so "12x", an empty text or a value too large for long
// long gives nullopt; "-1" parses.
std::optional<long long> parseInteger(std::string_view s) {
  s = trim(s);
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Keeps empty fields: "a,,b" gives three and an empty text gives one. The views point into the
// text behind s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One mounted cgroup hierarchy: where it is mounted, the cgroup path its
// mount shows as its root, and whether it is v2 or which v1 controllers it
// carries.
struct Hierarchy {
  std::string mountPoint;
  std::string root;
  bool v2 = false;
  std::vector<std::string> controllers;
};

// mountinfo lines: id parent dev root mountpoint options [optional...] - fstype source super
std::vector<Hierarchy> cgroupMounts(std::string_view mountinfo) {
  std::vector<Hierarchy> out;
  for (std::string_view line : split(mountinfo, '\n')) {
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // The optional fields vary in number, so the lone dash marks where the type starts; dash[3],
    // the super options, must exist.
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    if (type != "cgroup" && type != "cgroup2") continue;
    Hierarchy h{std::string(fields[4]), std::string(fields[3]), type == "cgroup2", {}};
    if (!h.v2) {
      // Options such as rw land here too, harmlessly, since the list is only searched for a
      // controller's name.
      for (std::string_view option : split(dash[3], ',')) h.controllers.emplace_back(option);
    }
    out.push_back(std::move(h));
  }
  return out;
}

bool hasToken(std::string_view list, std::string_view token) {
  const auto tokens = split(list, ',');
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

bool carries(const Hierarchy& h, std::string_view controller) {
  return std::find(h.controllers.begin(), h.controllers.end(), controller) != h.controllers.end();
}

// The folders from the process's cgroup up to the hierarchy's mount point.
std::vector<std::string> cgroupAncestry(const std::string& root, const Hierarchy& h,
                                        std::string_view path) {
  std::string_view inside = path;
  if (h.root != "/") {
    // With root "/box" and path "/box/app", "/app" remains to add to the mount point.
    if (inside.substr(0, h.root.size()) != h.root) return {};
    inside.remove_prefix(h.root.size());
  }
  std::string dir = root + h.mountPoint + std::string(inside);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string top = root + h.mountPoint;
  std::vector<std::string> out;
  for (;;) {
    out.push_back(dir);
    // A parent's quota binds its children too, so "/sys/fs/cgroup/a" is followed by
    // "/sys/fs/cgroup", where the climb ends.
    if (dir.size() <= top.size()) return out;
    dir.erase(dir.rfind('/'));
  }
}

void lowerTo(std::optional<double>& tightest, std::optional<double> quota) {
  if (quota && (!tightest || *quota < *tightest)) tightest = quota;
}

}  // namespace

std::optional<double> parseCpuMax(std::string_view text) {
  const auto fields = split(trim(text), ' ');
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  return parseCfsQuota(fields[0], fields[1]);
}

std::optional<double> parseCfsQuota(std::string_view quota, std::string_view period) {
  const auto q = parseInteger(quota), p = parseInteger(period);
  // A zero period must not reach the division, and v1's -1 for no limit stops here.
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return static_cast<double>(*q) / static_cast<double>(*p);
}

std::optional<double> cgroupCpuQuota(const std::string& root) {
  const auto cgroups = readFile(root + "/proc/self/cgroup");
  const auto mountinfo = readFile(root + "/proc/self/mountinfo");
  if (!cgroups || !mountinfo) return std::nullopt;
  const std::vector<Hierarchy> mounts = cgroupMounts(*mountinfo);
  std::optional<double> tightest;
  // /proc/self/cgroup lines: hierarchy-id:controllers:path ("0::path" for v2)
  for (std::string_view line : split(*cgroups, '\n')) {
    // Only the first two colons separate fields; the path may hold more. Without a first colon,
    // npos + 1 wraps to 0 and the line is skipped.
    const auto first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    for (const Hierarchy& h : mounts) {
      // An empty controller field marks the v2 entry; v1 needs cpu on both the line and the mount.
      const bool match =
          controllers.empty() ? h.v2 : !h.v2 && carries(h, "cpu") && hasToken(controllers, "cpu");
      if (!match) continue;
      for (const std::string& dir : cgroupAncestry(root, h, path)) {
        if (h.v2) {
          if (auto text = readFile(dir + "/cpu.max")) lowerTo(tightest, parseCpuMax(*text));
        } else {
          auto quota = readFile(dir + "/cpu.cfs_quota_us");
          auto period = readFile(dir + "/cpu.cfs_period_us");
          if (quota && period) lowerTo(tightest, parseCfsQuota(*quota, *period));
        }
      }
    }
  }
  return tightest;
}

unsigned usableCpus(unsigned affinity, std::optional<double> quota) {
  double cpus = std::max(1u, affinity);
  // Rounding up comes before the cast: a quota of 1.5 on 4 CPUs gives 2, and 0.5 gives 1.
  if (quota && *quota > 0) cpus = std::min(cpus, std::ceil(*quota));
  return std::max(1u, static_cast<unsigned>(cpus));
}

CpuLimit readCpuLimit() {
  CpuLimit limit;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    limit.affinity = static_cast<unsigned>(CPU_COUNT(&set));
  } else {
    // hardware_concurrency may return 0 when the count is unknown.
    limit.affinity = std::max(1u, std::thread::hardware_concurrency());
  }
  limit.quota = cgroupCpuQuota("");
  limit.usable = usableCpus(limit.affinity, limit.quota);
  return limit;
}

}  // namespace tarnwel::runtime
