// The throw hook. This program's own definition of the C++ runtime's throw
// entry takes precedence over the runtime's; it records the throwing stack
// and then hands over to the runtime's entry, found behind it.
//
// Kept apart from every standard header: the compiler knows the entry with a
// signature of its own, which the runtime's headers would contradict.
#include "http/throw_hook.h"

#include <dlfcn.h>
#include <execinfo.h>

namespace tarnwel::http::detail {
namespace {

thread_local ThrowRecord tlThrow;

// The first stack capture of a process loads the unwinder; do it at start
// rather than inside the first throw.
[[maybe_unused]] const int kWarmUp = [] {
  void* frame[1];
  return ::backtrace(frame, 1);
}();

using ThrowFn = void (*)(void*, void*, void (*)(void*));

ThrowFn runtimeThrow() {
  static ThrowFn fn = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return fn;
}

}  // namespace

const ThrowRecord& lastThrow() { return tlThrow; }

}  // namespace tarnwel::http::detail

extern "C" void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  auto& t = tarnwel::http::detail::tlThrow;
  t.object = object;
  t.depth = ::backtrace(t.frames, tarnwel::http::detail::kHookFrames);
  tarnwel::http::detail::runtimeThrow()(object, type, destroy);
  __builtin_unreachable();
}
