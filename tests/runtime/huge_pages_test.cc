// Huge-page advice for large blocks: which stretch of a block is advised,
// and that a large mapped block really carries the advice afterwards while a
// small one does not.
#include "runtime/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace tarnwel::runtime {
namespace {

constexpr std::uintptr_t kH = kHugePageBytes;

TEST(HugePages, AdvisesOnlyTheWholeHugePagesInsideTheBlock) {
  struct Case {
    const char* name;
    std::uintptr_t begin;
    std::size_t bytes;
    std::uintptr_t start;
    std::size_t length;
  };
  const Case cases[] = {
      {"aligned, exact", 4 * kH, 3 * kH, 4 * kH, 3 * kH},
      {"aligned start, ragged end", 4 * kH, 3 * kH + 5, 4 * kH, 3 * kH},
      {"ragged start", 4 * kH + 16, 3 * kH, 5 * kH, 2 * kH},
      {"ragged both ends", 4 * kH + 4096, 3 * kH, 5 * kH, 2 * kH},
      {"one byte short of a whole page", 4 * kH + 1, 2 * kH - 2, 0, 0},
      {"inside one huge page", 4 * kH + 10, 100, 0, 0},
      {"empty", 4 * kH, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const HugeStretch s = hugeStretchOf(reinterpret_cast<const void*>(c.begin), c.bytes);
    EXPECT_EQ(s.start, c.start) << c.name;
    EXPECT_EQ(s.length, c.length) << c.name;
  }
}

// The VmFlags of the mapping holding `at`, from /proc/self/smaps.
std::string vmFlagsAt(std::uintptr_t at) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = lo <= at && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool hasHugeFlag(const std::string& flags) { return flags.find(" hg") != std::string::npos; }

TEST(HugePages, LargeBlocksCarryTheAdviceAndSmallOnesDoNot) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "no transparent huge pages in this kernel";
  }
  struct Case {
    std::size_t bytes;
    bool advised;
  };
  for (const Case c :
       {Case{kHugePageAdviceBytes + 4096, true}, Case{kHugePageAdviceBytes - 4096, false}}) {
    void* block =
        ::mmap(nullptr, c.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    adviseHugePages(block, c.bytes);
    // A stretch that would be advised, whether or not this size is.
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t probe = (begin + kH - 1) & ~(kH - 1);
    EXPECT_EQ(hasHugeFlag(vmFlagsAt(probe)), c.advised) << c.bytes << ": " << vmFlagsAt(probe);
    ::munmap(block, c.bytes);
  }
}

}  // namespace
}  // namespace tarnwel::runtime
