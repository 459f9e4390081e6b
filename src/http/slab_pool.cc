#include "http/slab_pool.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TARNWEL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TARNWEL_LEAK_CHECKED 1
#endif
#endif
#if defined(TARNWEL_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarnwel::http {

// A slab starts with this header; its slots follow, each free one holding
// the next free one.
struct SlabPool::Slab {
  Slab* prev = nullptr;
  Slab* next = nullptr;
  void* free = nullptr;    // the first free slot
  std::size_t used = 0;    // slots taken
  std::size_t unused = 0;  // slots never taken yet, at the end
  char* fresh = nullptr;   // the first of those
};

namespace {

// The leak checker scans the heap, stacks and globals, not memory the
// process maps for itself: a session in a slab often holds the only pointer
// to its buffers, which would then be reported as leaked while the
// connection is still open. Each slab is made a root region for it.
void showToLeakChecker([[maybe_unused]] void* slab, [[maybe_unused]] std::size_t bytes) {
#if defined(TARNWEL_LEAK_CHECKED)
  __lsan_register_root_region(slab, bytes);
#endif
}

void hideFromLeakChecker([[maybe_unused]] void* slab, [[maybe_unused]] std::size_t bytes) {
#if defined(TARNWEL_LEAK_CHECKED)
  __lsan_unregister_root_region(slab, bytes);
#endif
}

std::size_t roundToAlignment(std::size_t bytes) {
  const std::size_t a = alignof(std::max_align_t);
  return (bytes + a - 1) / a * a;
}

// Every pool of the process, for releaseSpares().
struct PoolList {
  std::mutex mutex;
  SlabPool* first = nullptr;
};

PoolList& pools() {
  static PoolList* const list = new PoolList;  // a pool may outlive static destruction
  return *list;
}

}  // namespace

SlabPool::SlabPool() {
  PoolList& list = pools();
  std::lock_guard<std::mutex> lock(list.mutex);
  nextPool_ = list.first;
  if (nextPool_ != nullptr) nextPool_->prevPool_ = this;
  list.first = this;
}

SlabPool::~SlabPool() {
  {
    PoolList& list = pools();
    std::lock_guard<std::mutex> lock(list.mutex);
    if (prevPool_ != nullptr) prevPool_->nextPool_ = nextPool_;
    if (nextPool_ != nullptr) nextPool_->prevPool_ = prevPool_;
    if (list.first == this) list.first = nextPool_;
  }
  for (Slab* head : {open_, full_}) {
    while (head != nullptr) {
      Slab* next = head->next;
      unmapSlab(head);
      head = next;
    }
  }
  if (spare_ != nullptr) unmapSlab(spare_);
}

SlabPool::Slab* SlabPool::mapSlab() {
  // Mapped twice as large, then trimmed to an aligned slab, so that a
  // slot's slab is its address with the low bits cleared.
  const std::size_t span = 2 * kSlabBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + kSlabBytes) {
    ::munmap(reinterpret_cast<void*>(aligned + kSlabBytes), end - aligned - kSlabBytes);
  }
  showToLeakChecker(reinterpret_cast<void*>(aligned), kSlabBytes);
  auto* slab = new (reinterpret_cast<void*>(aligned)) Slab;
  const std::size_t header = roundToAlignment(sizeof(Slab));
  slab->fresh = reinterpret_cast<char*>(aligned) + header;
  slab->unused = (kSlabBytes - header) / slotBytes_;
  ++mapped_;
  return slab;
}

void SlabPool::unmapSlab(Slab* slab) noexcept {
  slab->~Slab();
  hideFromLeakChecker(slab, kSlabBytes);
  ::munmap(slab, kSlabBytes);
}

void SlabPool::unlink(Slab*& head, Slab* slab) noexcept {
  if (slab->prev != nullptr) slab->prev->next = slab->next;
  if (slab->next != nullptr) slab->next->prev = slab->prev;
  if (head == slab) head = slab->next;
  slab->prev = slab->next = nullptr;
}

void SlabPool::pushFront(Slab*& head, Slab* slab) noexcept {
  slab->prev = nullptr;
  slab->next = head;
  if (head != nullptr) head->prev = slab;
  head = slab;
}

void* SlabPool::take(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slotBytes_ == 0) slotBytes_ = roundToAlignment(bytes);
  assert(roundToAlignment(bytes) == slotBytes_ && slotBytes_ <= kLargestSlot);
  if (open_ == nullptr) {
    Slab* slab = spare_ != nullptr ? spare_ : mapSlab();
    spare_ = nullptr;
    pushFront(open_, slab);
  }
  Slab* slab = open_;
  void* slot;
  if (slab->free != nullptr) {
    slot = slab->free;
    slab->free = *static_cast<void**>(slot);
  } else {
    slot = slab->fresh;
    slab->fresh += slotBytes_;
    --slab->unused;
  }
  ++slab->used;
  if (slab->free == nullptr && slab->unused == 0) {
    unlink(open_, slab);
    pushFront(full_, slab);
  }
  return slot;
}

void SlabPool::give(void* p) noexcept {
  auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlabBytes - 1));
  Slab* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool wasFull = slab->free == nullptr && slab->unused == 0;
    *static_cast<void**>(p) = slab->free;
    slab->free = p;
    --slab->used;
    if (wasFull) {
      unlink(full_, slab);
      pushFront(open_, slab);
    }
    if (slab->used == 0) {
      unlink(open_, slab);
      if (spare_ == nullptr) {
        spare_ = slab;
      } else {
        gone = slab;
        --mapped_;
      }
    }
  }
  // Unmapped outside the lock: the system call is the slow part.
  if (gone != nullptr) unmapSlab(gone);
}

std::size_t SlabPool::releaseSpare() noexcept {
  Slab* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = std::exchange(spare_, nullptr);
    if (gone != nullptr) --mapped_;
  }
  if (gone == nullptr) return 0;
  unmapSlab(gone);
  return kSlabBytes;
}

std::size_t SlabPool::releaseSpares() noexcept {
  PoolList& list = pools();
  std::lock_guard<std::mutex> lock(list.mutex);
  std::size_t bytes = 0;
  for (SlabPool* p = list.first; p != nullptr; p = p->nextPool_) bytes += p->releaseSpare();
  return bytes;
}

std::size_t SlabPool::slabs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mapped_;
}

}  // namespace tarnwel::http
