// Where failures were raised: the call stack captured at the moment an
// exception is thrown, and its symbolisation into function and file:line.
//
// Every throw in the process passes through a recording hook that stores the
// return addresses of the throwing thread's stack (up to kMaxFrames) together
// with the address of the thrown object, in a per-thread slot that the next
// throw on that thread overwrites. throwSiteFrames(e) hands those frames back
// when e holds the very object of the last throw on the calling thread; the
// recoverer runs on the thread where the failure surfaced, which is the
// thread that threw it.
//
// Symbolisation reads the program's own debug information; functions come
// out demangled, innermost first (inlined calls each get their own entry).
// Thread-safe.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace tarnwel::runtime {

inline constexpr int kMaxFrames = 64;  // frames kept per captured stack

// Return addresses of the raise site of e, the raising function first; empty
// when e was not thrown on this thread by the last throw (or was made without
// a throw).
std::vector<void*> throwSiteFrames(const std::exception_ptr& e);

// Return addresses of the caller's stack, the caller first.
std::vector<void*> currentFrames();

struct StackFrame {
  std::string function;  // demangled name, or empty when unknown
  std::string file;      // source file, or the module path when no line is known
  int line = 0;          // 0 when unknown
};

// Symbolises frames; false when no frame could be named at all.
bool symbolise(const std::vector<void*>& frames, std::vector<StackFrame>& out);

// One line per frame: address, symbol+offset when known, module.
std::string plainStackText(const std::vector<void*>& frames);

}  // namespace tarnwel::runtime
