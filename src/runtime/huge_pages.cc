/*
 * Rounds a block's start up and its end down to huge-page boundaries, so the advice leaves out
 * partial stretches shared with neighbouring memory.
 */
#include "runtime/huge_pages.h"

#include <sys/mman.h>

namespace tarnwel::runtime {

HugeStretch hugeStretchOf(const void* block, std::size_t bytes) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t end = begin + bytes;
  const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = end & ~(kHugePageBytes - 1);
  // From 0.5 MiB to 1 MiB, first is 2 MiB and last 0: subtracting would wrap to a huge length.
  if (last <= first) return {};
  return {first, last - first};
}

void adviseHugePages(void* block, std::size_t bytes) noexcept {
  if (block == nullptr || bytes < kHugePageAdviceBytes) return;
  const HugeStretch s = hugeStretchOf(block, bytes);
  if (s.length == 0) return;
  // A refusal (no transparent huge pages here) leaves ordinary pages.
  (void)::madvise(reinterpret_cast<void*>(s.start), s.length, MADV_HUGEPAGE);
}

}  // namespace tarnwel::runtime
