// RecyclingAllocator<T>: an allocator for memory that the request path takes
// and gives back once per request (the middleware layers' per-request
// states, the parsed request's header fields and start line), so that a
// thread serving request after request stops calling operator new once
// warm.
//
// A request is rounded up to a size class (powers of two from 32 to 4096
// bytes); a freed block goes on the freeing thread's free list of its class,
// and the next request of that class on that thread takes it back.
//
// A take that finds its list empty also puts kSparesPerRefill spare blocks
// on it. How many blocks a thread holds at once varies a little with timing:
// a readiness wait that was cancelled because the request could be read at
// once gives its block back only at the loop's next turn, after that
// request's states have taken theirs. Without spares, the first request to
// meet such a turn would call operator new however long the thread had been
// warm; with them, a warm thread's lists cover it.
//
// Each list keeps at most kMaxKeptPerClass blocks (so a thread keeps under 2 MiB), and
// larger or over-aligned requests go straight to operator new and delete. A
// block may be freed on another thread than the one that took it (a handler
// that completes on a worker): it joins that thread's list. A thread's lists
// are freed when the thread exits; blocks it frees after that go to operator
// delete.
//
// A thread that has gone quiet gives its lists back with trimThreadLists:
// each list keeps kKeptPerClassWhenQuiet blocks, the rest goes to operator
// delete, and the thread's next requests stock the lists again. That runs
// from the thread's own periodic sweep, never on a request's path.
//
// Stateless: every instance is interchangeable with every other. Thread-safe:
// every list belongs to one thread.
#pragma once

#include <cstddef>
#include <memory>

namespace tarnwel::http {
namespace detail {

inline constexpr std::size_t kLargestRecycledBlock = 4096;
inline constexpr std::size_t kMaxKeptPerClass = 256;
inline constexpr std::size_t kSparesPerRefill = 4;

// REQUIRES: 0 < bytes <= kLargestRecycledBlock, for both; `bytes` the same
// for a block's give as for its take.
void* takeBlock(std::size_t bytes);
void giveBlock(void* block, std::size_t bytes) noexcept;

// The blocks each of the calling thread's lists keeps after a trim.
inline constexpr std::size_t kKeptPerClassWhenQuiet = 0;

// Frees the calling thread's blocks past kKeptPerClassWhenQuiet in each list.
// Returns the bytes freed.
std::size_t trimThreadLists() noexcept;
// The blocks on the calling thread's lists now, over every class.
std::size_t threadListBlocks() noexcept;

}  // namespace detail

template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;

  RecyclingAllocator() noexcept = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (!recycled(n)) return std::allocator<T>().allocate(n);
    return static_cast<T*>(detail::takeBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!recycled(n)) return std::allocator<T>().deallocate(p, n);
    detail::giveBlock(p, n * sizeof(T));
  }

  template <class U>
  bool operator==(const RecyclingAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static bool recycled(std::size_t n) {
    return alignof(T) <= alignof(std::max_align_t) && n != 0 &&
           n <= detail::kLargestRecycledBlock / sizeof(T);
  }
};

}  // namespace tarnwel::http
