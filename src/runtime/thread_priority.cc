#include "runtime/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tarnwel::runtime {
namespace {

// The kernel's struct sched_attr (its first version), declared here because
// its header clashes with the C library's <sched.h>.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for the fair scheduler, the slice in ns
  std::uint64_t deadline;
  std::uint64_t period;
};

bool readAttr(SchedAttr& attr) noexcept {
  attr = SchedAttr{};
  return ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

// Kernels without chosen slices refuse or ignore the request; either way the
// thread keeps the default one.
void askForShortSlice() noexcept {
  SchedAttr attr;
  if (!readAttr(attr)) return;
  attr.size = sizeof attr;
  attr.runtime = static_cast<std::uint64_t>(
      std::chrono::nanoseconds(kLoweredSlice).count());  // policy and nice kept
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace

std::chrono::nanoseconds threadSlice() noexcept {
  SchedAttr attr;
  if (!readAttr(attr)) return std::chrono::nanoseconds{0};
  return std::chrono::nanoseconds{static_cast<std::int64_t>(attr.runtime)};
}

void lowerThreadPriority(int niceness) noexcept {
  if (niceness <= 0) return;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  const int now = ::getpriority(PRIO_PROCESS, tid);
  (void)::setpriority(PRIO_PROCESS, tid, std::min(now + niceness, 19));
  askForShortSlice();
}

}  // namespace tarnwel::runtime
