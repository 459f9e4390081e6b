// Internal helper of the middleware layers: runs the next handler with a Done
// that reaches the layer's own completion exactly once.
//
// A handler calls Done once, maybe on another thread, but a faulty one might
// call it twice or throw after calling it; a synchronous throw out of next()
// is treated as a completion with that failure, so the layer's final steps
// (log line, time check, failure report) run whichever way the call ended.
// Completions after the first are dropped.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "http/exchange.h"

namespace tarnwel::http::detail {

// State must have a member `void finish(std::exception_ptr)` and a member
// `std::atomic<bool> fired`; it is kept alive by every copy of the Done given
// to `next`.
template <class State>
void runOnce(const Handler& next, ResponseWriter& w, Request& r, std::shared_ptr<State> s) {
  try {
    next(w, r, [s](std::exception_ptr e) {
      if (!s->fired.exchange(true, std::memory_order_acq_rel)) s->finish(std::move(e));
    });
  } catch (...) {
    if (!s->fired.exchange(true, std::memory_order_acq_rel)) s->finish(std::current_exception());
  }
}

}  // namespace tarnwel::http::detail
