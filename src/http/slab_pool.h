// Memory for objects that live as long as a connection: slots of one size,
// carved out of slabs mapped from the system, and each slab unmapped as soon
// as its last slot is free.
//
// Why not the heap: a connection's objects are made one after the other by
// the accepting thread, next to the event loop's own per-socket records,
// which the loop keeps for reuse and never frees. Freed in the heap, a
// closed connection's object leaves a hole between two such records, and no
// page of the holes can go back to the system: the memory of thousands of
// idle connections stays resident after they close. In slabs of their own,
// it goes back with the last of them.
//
// take(bytes) returns a slot of at least `bytes` (the first take fixes the
// slot size; every later one must ask for the same); give(p) frees it. One
// empty slab is kept, so that a connection opening and closing over and over
// does not map and unmap each time; releaseSpares() unmaps the empty slab of
// every pool, for a server that has gone quiet. Slots are aligned for any
// object type.
// Thread-safe: a slot may be given back on another thread than the one that
// took it.
//
// SlabAllocator<T> takes single objects of type T from the process's pool
// for T, made on first use and never destroyed (a session may outlive
// everything else): for std::allocate_shared, which asks for one object (its
// control block with the object) at a time. Arrays go to the heap.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace tarnwel::http {

class SlabPool {
 public:
  // The bytes of one slab: a power of two, and its alignment.
  static constexpr std::size_t kSlabBytes = 64 * 1024;
  // The largest slot: a slab holds at least a few.
  static constexpr std::size_t kLargestSlot = 4096;

  SlabPool();
  SlabPool(const SlabPool&) = delete;
  SlabPool& operator=(const SlabPool&) = delete;
  // REQUIRES: every slot was given back.
  ~SlabPool();

  // REQUIRES: 0 < bytes <= kLargestSlot, and the same for every call.
  // Throws std::bad_alloc when the system has no memory to map.
  void* take(std::size_t bytes);
  // REQUIRES: p came from take() of this pool and was not given back yet.
  void give(void* p) noexcept;

  // The slabs mapped now (for tests and figures).
  std::size_t slabs() const;

  // Unmaps the empty slab kept by each pool in the process. Returns the
  // bytes unmapped.
  static std::size_t releaseSpares() noexcept;

 private:
  struct Slab;
  Slab* mapSlab();
  static void unmapSlab(Slab* slab) noexcept;
  static void unlink(Slab*& head, Slab* slab) noexcept;
  static void pushFront(Slab*& head, Slab* slab) noexcept;

  std::size_t releaseSpare() noexcept;

  mutable std::mutex mutex_;
  std::size_t slotBytes_ = 0;
  Slab* open_ = nullptr;   // slabs with a free slot
  Slab* full_ = nullptr;   // slabs without one
  Slab* spare_ = nullptr;  // the one empty slab kept, or null
  std::size_t mapped_ = 0;
  SlabPool* nextPool_ = nullptr;  // on the process's list of pools
  SlabPool* prevPool_ = nullptr;
};

template <class T>
class SlabAllocator {
 public:
  using value_type = T;

  SlabAllocator() noexcept = default;
  template <class U>
  SlabAllocator(const SlabAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (!inSlab(n)) return std::allocator<T>().allocate(n);
    return static_cast<T*>(pool().take(sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!inSlab(n)) return std::allocator<T>().deallocate(p, n);
    pool().give(p);
  }

  template <class U>
  bool operator==(const SlabAllocator<U>&) const noexcept {
    return true;
  }

  // The pool of T's objects.
  static SlabPool& pool() {
    static SlabPool* const objects = new SlabPool;
    return *objects;
  }

 private:
  static constexpr bool inSlab(std::size_t n) {
    return n == 1 && sizeof(T) <= SlabPool::kLargestSlot && alignof(T) <= alignof(std::max_align_t);
  }
};

}  // namespace tarnwel::http
