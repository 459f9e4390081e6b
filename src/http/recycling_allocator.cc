/*
 * Serves small blocks from per-thread intrusive lists, one per size class, falling back to the
 * global heap. Taking pops the head and giving pushes onto it, so the block freed last is reused
 * first. Both derive the class from the byte count alone, since a block carries no size of its
 * own. Each entry point checks tlListsGone before touching the lists, because they may already be
 * destroyed while the thread is still exiting.
 */
#include "http/recycling_allocator.h"

#include <bit>
#include <new>
#include <utility>

namespace tarnwel::http::detail {
namespace {

constexpr std::size_t kSmallestBlock = 32;
constexpr std::size_t kClasses = 8;  // 32, 64, ..., 4096
static_assert(kSmallestBlock << (kClasses - 1) == kLargestRecycledBlock);
static_assert(kSparesPerRefill < kMaxKeptPerClass);

// Subtracting one keeps exact powers in their own class: 64 gives 6 - 5 = 1, while 65 gives 7 - 5
// = 2, a 128-byte block.
std::size_t classOf(std::size_t bytes) {
  if (bytes <= kSmallestBlock) return 0;
  return std::bit_width(bytes - 1) - std::bit_width(kSmallestBlock - 1);
}

std::size_t blockSize(std::size_t cls) { return kSmallestBlock << cls; }

// Lives inside the free block itself, so listing a block needs no extra memory.
struct Node {
  Node* next;
};

struct FreeLists {
  Node* head[kClasses] = {};
  std::size_t count[kClasses] = {};
  ~FreeLists();
};

// Trivially destructible, so it can still be read once the lists are gone.
thread_local bool tlListsGone = false;

FreeLists& lists() {
  thread_local FreeLists l;
  return l;
}

FreeLists::~FreeLists() {
  tlListsGone = true;
  for (std::size_t cls = 0; cls < kClasses; ++cls) {
    while (head[cls] != nullptr) {
      Node* n = head[cls];
      head[cls] = n->next;
      ::operator delete(n);
    }
  }
}

// Puts kSparesPerRefill new blocks on the empty list of class cls.
void refill(FreeLists& l, std::size_t cls) {
  for (std::size_t i = 0; i < kSparesPerRefill; ++i) {
    l.head[cls] = ::new (::operator new(blockSize(cls))) Node{l.head[cls]};
    ++l.count[cls];
  }
}

}  // namespace

void* takeBlock(std::size_t bytes) {
  const std::size_t cls = classOf(bytes);
  if (!tlListsGone) {
    FreeLists& l = lists();
    if (Node* n = l.head[cls]) {
      l.head[cls] = n->next;
      --l.count[cls];
      return n;
    }
    // The caller's block is allocated separately below, so a miss makes five allocations and
    // leaves four spares listed.
    refill(l, cls);
  }
  return ::operator new(blockSize(cls));
}

void giveBlock(void* block, std::size_t bytes) noexcept {
  const std::size_t cls = classOf(bytes);
  if (!tlListsGone) {
    FreeLists& l = lists();
    if (l.count[cls] < kMaxKeptPerClass) {
      l.head[cls] = ::new (block) Node{l.head[cls]};
      ++l.count[cls];
      return;
    }
  }
  ::operator delete(block);
}

std::size_t trimThreadLists() noexcept {
  if (tlListsGone) return 0;
  FreeLists& l = lists();
  std::size_t bytes = 0;
  for (std::size_t cls = 0; cls < kClasses; ++cls) {
    if (l.count[cls] <= kKeptPerClassWhenQuiet) continue;
    // The blocks at the head were used last: those are kept.
    Node** rest = &l.head[cls];
    for (std::size_t i = 0; i < kKeptPerClassWhenQuiet; ++i) rest = &(*rest)->next;
    // Cuts the list after the kept blocks; each next link is read before its block is deleted.
    for (Node* n = std::exchange(*rest, nullptr); n != nullptr;) {
      ::operator delete(std::exchange(n, n->next));
      bytes += blockSize(cls);
    }
    l.count[cls] = kKeptPerClassWhenQuiet;
  }
  return bytes;
}

std::size_t threadListBlocks() noexcept {
  if (tlListsGone) return 0;
  const FreeLists& l = lists();
  std::size_t blocks = 0;
  for (std::size_t c : l.count) blocks += c;
  return blocks;
}

}  // namespace tarnwel::http::detail
