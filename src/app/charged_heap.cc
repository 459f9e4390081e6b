// The process's operator new and delete: every heap block goes through
// runtime::allocateCharged and runtime::freeCharged, so that what a request
// allocates is charged to its account (runtime/request_memory.h). Linked into
// the server executable alone; tests that count allocations bring their own.
#include <cstddef>
#include <new>

#include "runtime/request_memory.h"

using tarnwel::runtime::allocateCharged;
using tarnwel::runtime::freeCharged;

// The second argument is the alignment, 0 when the caller asked for none in particular. The third
// is true just for the nothrow forms: these are noexcept, so an exception leaving them would end
// the process, and failure has to come back as null.
void* operator new(std::size_t n) { return allocateCharged(n, 0, false); }
void* operator new[](std::size_t n) { return allocateCharged(n, 0, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocateCharged(n, 0, true);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocateCharged(n, 0, true);
}
// Chosen by the compiler for types aligned more strictly than plain new guarantees; a type
// declared alignas(64) arrives here with 64.
void* operator new(std::size_t n, std::align_val_t a) {
  return allocateCharged(n, static_cast<std::size_t>(a), false);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocateCharged(n, static_cast<std::size_t>(a), false);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateCharged(n, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateCharged(n, static_cast<std::size_t>(a), true);
}

// All delete forms pass on the pointer alone and ignore size and alignment, so freeCharged has to
// work from the pointer whichever operator new made the block.
void operator delete(void* p) noexcept { freeCharged(p); }
void operator delete[](void* p) noexcept { freeCharged(p); }
void operator delete(void* p, std::size_t) noexcept { freeCharged(p); }
void operator delete[](void* p, std::size_t) noexcept { freeCharged(p); }
// Runs when a constructor throws inside a new (std::nothrow) expression, to release the memory
// just obtained.
void operator delete(void* p, const std::nothrow_t&) noexcept { freeCharged(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freeCharged(p); }
void operator delete(void* p, std::align_val_t) noexcept { freeCharged(p); }
void operator delete[](void* p, std::align_val_t) noexcept { freeCharged(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { freeCharged(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { freeCharged(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { freeCharged(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  freeCharged(p);
}
