/*
 * Holds the layers that turn failures into replies, answer late requests with 504 and add the
 * cross-origin fields. The recoverer and the time limit work alike: building the layer makes one
 * shared record per wrapped handler, each request gets a small state from recycled blocks, and the
 * state's finish() acts on the outcome before or instead of passing it to the outer Done. The
 * failure text and stack report used by the recoverer are built here too.
 */
#include "http/middleware.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <boost/core/demangle.hpp>
#include <memory>

#include "http/coarse_clock.h"
#include "http/completion.h"
#include "http/log.h"
#include "http/recycling_allocator.h"
#include "runtime/request_memory.h"
#include "runtime/throw_trace.h"

namespace tarnwel::http {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kRedBold = "\x1b[31;1m";
constexpr std::string_view kBlueBold = "\x1b[34;1m";
constexpr std::string_view kCyan = "\x1b[36m";

// An exception_ptr does not show its type, so the failure is thrown again and caught by type.
// REQUIRES: e is not null, since rethrowing a null pointer is undefined; finish() tests for that
// first.
bool isMemoryCeiling(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const runtime::MemoryCeilingReached&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool isAbort(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const AbortHandler&) {
    return true;
  } catch (...) {
    return false;
  }
}

struct RecoverShared {
  bool colour;
  std::function<void(std::string_view)> sink;
  Handler next;
};

struct RecoverState {
  std::shared_ptr<const RecoverShared> shared;
  ResponseWriter& w;
  Request& r;
  Done done;
  std::atomic<bool> fired{false};

  void finish(std::exception_ptr e) {
    Done outer = std::move(done);
    if (!e || isAbort(e)) {
      outer(std::move(e));
      return;
    }
    if (isMemoryCeiling(e)) {
      e = nullptr;  // the unwound request's memory goes before the reply
      // Set before writeHeader, because the headers are fixed once a status is sent.
      w.headers().set("Retry-After", std::to_string(kRequestMemoryRetryAfter.count()));
      w.writeHeader(503);
      outer(nullptr);
      return;
    }
    const std::string report = failureReport(e, shared->colour);
    if (shared->sink) {
      shared->sink(report);
    } else {
      writeAll(STDERR_FILENO, report);
    }
    // No status is written when the request's Connection value is "Upgrade". In both cases the
    // outer Done gets nullptr: the failure has been reported here, and the layers outside see a
    // normal completion.
    if (r.headers.get("Connection") != "Upgrade") w.writeHeader(500);
    outer(nullptr);
  }
};

struct LimitShared {
  std::chrono::nanoseconds limit;
  SteadyClock now;
  Handler next;
  // Both the deadline and the check in finish() read this clock, so the two times can be compared
  // whether a clock was passed in or not.
  std::chrono::steady_clock::time_point clock() const { return now ? now() : coarseNow(); }
};

struct LimitState {
  std::shared_ptr<const LimitShared> shared;
  ResponseWriter& w;
  Done done;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> fired{false};

  void finish(std::exception_ptr e) {
    Done outer = std::move(done);
    // Checked only once next has completed, so a slow handler is not cut short. The comparison is
    // strict: with a start at 10 s and a limit of 5 s, finishing at 15 s passes and anything later
    // asks for 504. A failure is still handed on afterwards.
    if (shared->clock() > deadline) w.writeHeader(504);
    outer(std::move(e));
  }
};

void appendColoured(std::string& out, bool colour, std::string_view seq, std::string_view text) {
  if (colour) out.append(seq);
  out.append(text);
  if (colour) out.append(kReset);
}

}  // namespace

RecovererOptions::RecovererOptions() : colour(colourOn()) {}

std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "";
  } catch (...) {
    // Works only inside the handler, while the exception is current. A thrown 42 gives "exception
    // of type int"; a foreign exception may have no C++ type, hence the null test.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "unknown failure";
    return "exception of type " + boost::core::demangle(type->name());
  }
}

std::string failureReport(const std::exception_ptr& failure, bool colour) {
  std::string out = "\n";
  appendColoured(out, colour, kRedBold, " panic: " + failureText(failure));
  out.append("\n \n");

  std::vector<void*> frames = runtime::throwSiteFrames(failure);
  const bool atRaiseSite = !frames.empty();
  // Without frames from the throw, the stack of this call is used instead. It shows where the
  // report is made, not where the failure arose, so it is printed plain and never goes through the
  // branch that marks the first frame as the origin.
  if (!atRaiseSite) frames = runtime::currentFrames();
  std::vector<runtime::StackFrame> named;
  if (!atRaiseSite || !runtime::symbolise(frames, named)) {
    out.append(runtime::plainStackText(frames));
    return out;
  }
  for (std::size_t i = 0; i < named.size(); ++i) {
    const runtime::StackFrame& f = named[i];
    std::string position = f.file;
    // A frame with no known line shows the file alone, without a colon.
    if (f.line > 0) {
      position.push_back(':');
      position.append(std::to_string(f.line));
    }
    if (i == 0) {
      appendColoured(out, colour, kRedBold, " -> " + f.function);
      out.push_back('\n');
      appendColoured(out, colour, kRedBold, " ->   " + position);
      out.append("\n\n");
    } else {
      out.append("    ");
      appendColoured(out, colour, kBlueBold, f.function);
      out.append("\n      ");
      appendColoured(out, colour, kCyan, position);
      out.append("\n\n");
    }
  }
  return out;
}

Layer recoverer(RecovererOptions options) {
  return [options = std::move(options)](Handler next) -> Handler {
    auto shared = std::make_shared<const RecoverShared>(
        RecoverShared{options.colour, options.sink, std::move(next)});
    return [shared](ResponseWriter& w, Request& r, Done done) {
      // Made per request: recycled blocks keep the warm path allocation-free.
      auto state = std::allocate_shared<RecoverState>(RecyclingAllocator<RecoverState>(), shared, w,
                                                      r, std::move(done));
      detail::runOnce(shared->next, w, r, std::move(state));
    };
  };
}

Layer timeLimit(std::chrono::nanoseconds limit, SteadyClock now) {
  return [limit, now = std::move(now)](Handler next) -> Handler {
    // now is copied, not moved, because the same layer may wrap more than one handler.
    auto shared = std::make_shared<const LimitShared>(LimitShared{limit, now, std::move(next)});
    return [shared](ResponseWriter& w, Request& r, Done done) {
      // Made per request: recycled blocks keep the warm path allocation-free.
      auto state = std::allocate_shared<LimitState>(RecyclingAllocator<LimitState>(), shared, w,
                                                    std::move(done));
      // Set before next starts, since next may complete before runOnce returns.
      state->deadline = shared->clock() + shared->limit;
      detail::runOnce(shared->next, w, r, std::move(state));
    };
  };
}

const FieldBlock& corsFields() {
  // Built once, on the first call, even if several threads make it together. It lives until the
  // process exits, as setBlock needs: each Headers keeps only a pointer to it.
  static const FieldBlock block({
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
      {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
      {"Access-Control-Expose-Headers", kCorsExposeHeaders},
  });
  return block;
}

// Every reply carries these: set as one block, so that a reply head copies
// their text in one piece.
void setCorsHeaders(Headers& headers) { headers.setBlock(corsFields()); }

Handler corsMiddleware(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r, Done done) {
    // Done ahead of next, so that the fields are in place before a handler sends a status and on
    // the OPTIONS reply alike.
    setCorsHeaders(w.headers());
    if (r.method == "OPTIONS") {
      // This name is not in the block, so setting it leaves the block held in one piece. OPTIONS
      // ends here: next is not called, and done is called in its place.
      w.headers().set("Access-Control-Max-Age", kCorsMaxAge);
      w.writeHeader(200);
      done(nullptr);
      return;
    }
    next(w, r, std::move(done));
  };
}

}  // namespace tarnwel::http
