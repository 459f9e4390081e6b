// The heap's large blocks (kLargeBlockBytes and more: a large request's
// body, its records, its reply), mapped on their own and kept a short while
// after they are freed, so that the next large request reuses them.
//
// A fresh mapping costs a page fault and the kernel's zeroing of every page
// the first time it is written: for a request of tens of megabytes that was
// a fifth of its time, paid again by each request since the blocks went back
// to the system as soon as they were freed. Here a freed block is kept for
// kLargeBlockKeep instead, up to kLargeBlocksKept bytes in all, and a later
// request of a size it fits (at most twice the size asked) takes it as it
// is, its pages already resident. A block kept longer than kLargeBlockKeep
// is unmapped by a background thread, so resident memory falls back to what
// the process uses within about that time once large requests stop. Blocks
// are mapped in whole huge pages and advised to them (huge_pages.h).
//
// takeLargeBlock(bytes) returns a block of at least `bytes`, aligned to
// kHugePageBytes, and writes its usable size to `usable`; null when the
// system has no memory. giveLargeBlock(block) takes it back and returns its
// usable size, or returns 0 and does nothing for a block that is not one of
// them (so any pointer may be offered). Thread-safe.
//
// Kept blocks count against the process's request memory ceiling once it
// is named (keepLargeBlocksWithin): a block is kept only while the ceiling
// has room for it besides what requests hold (MemoryCeiling::park), and a
// request that would be refused for lack of room has the kept blocks let go
// first. So the ceiling still bounds what requests and kept blocks hold
// together.
//
// Under AddressSanitizer the blocks come from its allocator instead
// (largeBlocksEnabled() is false), so that their bounds are still checked.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace tarnwel::runtime {

inline constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;
inline constexpr std::size_t kLargeBlocksKept = std::size_t{192} << 20;
inline constexpr std::chrono::milliseconds kLargeBlockKeep{2000};

class MemoryCeiling;

bool largeBlocksEnabled() noexcept;

// The ceiling is kept alive from then on, to the end of the process: kept
// blocks may be let go by the background thread at any time.
void keepLargeBlocksWithin(std::shared_ptr<MemoryCeiling> ceiling);

void* takeLargeBlock(std::size_t bytes, std::size_t& usable) noexcept;
std::size_t giveLargeBlock(void* block) noexcept;

// What is kept for reuse now, in bytes and blocks (the figures tests and the
// metrics read).
std::size_t keptLargeBytes() noexcept;
// Unmaps every kept block now, whatever its age.
void releaseKeptLargeBlocks() noexcept;

}  // namespace tarnwel::runtime
