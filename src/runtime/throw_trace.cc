#include "runtime/throw_trace.h"

#include <backtrace.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <boost/core/demangle.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/throw_hook.h"

namespace tarnwel::runtime {
namespace {

void* exceptionObject(const std::exception_ptr& e) {
  // The C++ runtime keeps an exception_ptr as the address of the thrown
  // object, the same address that the throw hook receives.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  void* p;
  std::memcpy(&p, &e, sizeof p);
  return p;
}

// The readable form of a mangled name; a name that does not demangle (a C
// function's, say) comes back as it is.
std::string demangle(const char* name) {
  return name == nullptr ? std::string() : boost::core::demangle(name);
}

backtrace_state* symbolState() {
  static backtrace_state* state = backtrace_create_state(
      nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
  return state;
}

struct PcInfo {
  std::vector<StackFrame>* out;
  bool any = false;
};

}  // namespace

std::vector<void*> throwSiteFrames(const std::exception_ptr& e) {
  const detail::ThrowRecord& t = detail::lastThrow();
  if (!e || t.object == nullptr || t.object != exceptionObject(e) || t.depth <= 1) return {};
  // The frames before the raising function's lie in the hook (and in
  // whatever stands between it and the stack walker).
  int first = 1;
  for (int i = 0; i < t.depth; ++i) {
    if (t.frames[i] == t.raiser) {
      first = i;
      break;
    }
  }
  return std::vector<void*>(t.frames + first, t.frames + t.depth);
}

std::vector<void*> currentFrames() {
  void* frames[kMaxFrames + 1];
  const int n = ::backtrace(frames, kMaxFrames + 1);
  if (n <= 1) return {};
  return std::vector<void*>(frames + 1, frames + n);
}

bool symbolise(const std::vector<void*>& frames, std::vector<StackFrame>& out) {
  backtrace_state* state = symbolState();
  if (state == nullptr) return false;
  bool any = false;
  for (void* f : frames) {
    // Return addresses point after the call; look up the call itself.
    const auto pc = reinterpret_cast<std::uintptr_t>(f) - 1;
    PcInfo info{&out};
    const std::size_t before = out.size();
    backtrace_pcinfo(
        state, pc,
        [](void* data, std::uintptr_t, const char* file, int line, const char* function) {
          auto* i = static_cast<PcInfo*>(data);
          if (function == nullptr && file == nullptr) return 0;
          i->out->push_back({demangle(function), file ? file : "", file ? line : 0});
          i->any = true;
          return 0;
        },
        [](void*, const char*, int) {}, &info);
    if (out.size() > before && !out.back().function.empty()) {
      any = true;
      continue;
    }
    // A line table without function names (clang's -g1) still gives the
    // position; the name then comes from the symbol table.
    StackFrame frame;
    if (out.size() > before && !out.back().file.empty()) {
      frame.file = out.back().file;
      frame.line = out.back().line;
    }
    out.resize(before);
    Dl_info dl;
    if (dladdr(reinterpret_cast<void*>(pc), &dl) != 0) {
      frame.function = demangle(dl.dli_sname);
      if (dl.dli_fname && frame.file.empty()) frame.file = dl.dli_fname;
    }
    if (frame.function.empty()) {
      backtrace_syminfo(
          state, pc,
          [](void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
            if (name) *static_cast<std::string*>(data) = demangle(name);
          },
          [](void*, const char*, int) {}, &frame.function);
    }
    if (!frame.function.empty()) any = true;
    if (frame.function.empty()) frame.function = "??";
    out.push_back(std::move(frame));
  }
  return any;
}

std::string plainStackText(const std::vector<void*>& frames) {
  std::string text;
  char** lines = ::backtrace_symbols(frames.data(), static_cast<int>(frames.size()));
  if (lines == nullptr) return text;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    text.append(lines[i]);
    text.push_back('\n');
  }
  std::free(lines);
  return text;
}

}  // namespace tarnwel::runtime
