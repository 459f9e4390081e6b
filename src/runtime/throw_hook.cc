// The throw hook. This program's own definitions of the C++ runtime's throw
// entries take precedence over the runtime's; they record the throwing
// stack and then hand over to the runtime's entries, found behind them.
//
// Kept apart from every standard header: the compiler knows the entry with a
// signature of its own, which the runtime's headers would contradict.
#include "runtime/throw_hook.h"

#include <dlfcn.h>
#include <execinfo.h>

namespace tarnwel::runtime::detail {
namespace {

thread_local ThrowRecord tlThrow;

// The first stack capture of a process loads the unwinder; do it at start
// rather than inside the first throw.
[[maybe_unused]] const int kWarmUp = [] {
  void* frame[1];
  return ::backtrace(frame, 1);
}();

using ThrowFn = void (*)(void*, void*, void (*)(void*));
using AllocateFn = void* (*)(decltype(sizeof 0));

ThrowFn runtimeThrow() {
  static ThrowFn fn = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return fn;
}

AllocateFn runtimeAllocate() {
  static AllocateFn fn = reinterpret_cast<AllocateFn>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  return fn;
}

}  // namespace

const ThrowRecord& lastThrow() { return tlThrow; }

}  // namespace tarnwel::runtime::detail

// The two runtime entries this file replaces, declared with the signatures
// the definitions below use.
extern "C" void* __cxa_allocate_exception(decltype(sizeof 0) size) noexcept;
extern "C" void __cxa_throw(void* object, void* type, void (*destroy)(void*));

// An exception object made at the address of the last recorded throw (one
// made without a throw, say) must not inherit that throw's stack.
extern "C" void* __cxa_allocate_exception(decltype(sizeof 0) size) noexcept {
  void* object = tarnwel::runtime::detail::runtimeAllocate()(size);
  auto& t = tarnwel::runtime::detail::tlThrow;
  if (object == t.object) t.object = nullptr;
  return object;
}

extern "C" void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  auto& t = tarnwel::runtime::detail::tlThrow;
  t.object = object;
  t.raiser = __builtin_return_address(0);
  t.depth = ::backtrace(t.frames, tarnwel::runtime::detail::kHookFrames);
  tarnwel::runtime::detail::runtimeThrow()(object, type, destroy);
  __builtin_unreachable();
}
