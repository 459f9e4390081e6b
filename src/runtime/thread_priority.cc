#include "runtime/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace tarnwel::runtime {

void lowerThreadPriority(int niceness) noexcept {
  if (niceness <= 0) return;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  const int now = ::getpriority(PRIO_PROCESS, tid);
  (void)::setpriority(PRIO_PROCESS, tid, std::min(now + niceness, 19));
}

}  // namespace tarnwel::runtime
