// Internal: the per-thread record that the throw hook (throw_hook.cc) fills
// on every throw. Read through throw_trace.h.
#pragma once

namespace tarnwel::runtime::detail {

inline constexpr int kHookFrames = 65;

struct ThrowRecord {
  void* object = nullptr;  // the thrown object
  void* raiser = nullptr;  // return address into the function that threw
  int depth = 0;           // the first frames lie in the hook itself
  void* frames[kHookFrames];
};

// The record of the last throw on the calling thread.
const ThrowRecord& lastThrow();

}  // namespace tarnwel::runtime::detail
