// Backing large heap blocks with huge pages.
//
// A block of many megabytes (a large request's body, its records, its reply)
// is mapped afresh for each request and unmapped when freed, so every one of
// its 4 KiB pages faults once per request. Where the kernel grants
// transparent huge pages on request (the "madvise" setting), one fault fills
// 2 MiB instead, which takes most of that cost away. The advice changes no
// byte of the block and nothing about when its memory goes back to the
// system.
//
// adviseHugePages(block, bytes) advises the whole 2 MiB stretches inside the
// block, when bytes >= kHugePageAdviceBytes; smaller blocks and a kernel that
// refuses are left as they are. Thread-safe; one system call per large
// block, none for the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwel::runtime {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Large enough that the block is mapped on its own and holds whole huge
// pages however it is placed.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// The whole kHugePageBytes stretches of [block, block + bytes) as a start
// and a length; length 0 when there is none.
struct HugeStretch {
  std::uintptr_t start = 0;
  std::size_t length = 0;
};
HugeStretch hugeStretchOf(const void* block, std::size_t bytes) noexcept;

void adviseHugePages(void* block, std::size_t bytes) noexcept;

}  // namespace tarnwel::runtime
