// The offload rule: no connection thread computes for long.
//
// A request whose body is at most kInlineBodyBytes is handled on the
// connection's thread: decoding, computing and encoding it costs well under
// a millisecond on every route (measured by bench/inline_cost_bench.cc; the
// costliest route, /dispatch/rank, spends about 10 µs per KiB), and handing
// it to another thread would cost more than it saves. A larger body is
// handed whole to a worker pool, so that the other requests served by the
// same connection thread, /health among them, are not held up behind it.
//
// offloadLargeBodies(pool, next, inlineLimit) returns a handler that calls
// next(w, r, done) on the calling thread when r.body.size() <= inlineLimit or
// pool is null, and otherwise on a worker of pool. A failure thrown out of
// next on the worker is passed to done. A request whose client has gone
// (r.clientGone up) before a worker takes it is completed with done(nullptr)
// without calling next. The pool's queue is not bounded here: the bodies
// waiting in it are bounded by the server's body limits.
#pragma once

#include <cstddef>

#include "http/exchange.h"
#include "http/worker_pool.h"

namespace tarnwel::app {

inline constexpr std::size_t kInlineBodyBytes = 32 << 10;

http::Handler offloadLargeBodies(http::WorkerPool* pool, http::Handler next,
                                 std::size_t inlineLimit = kInlineBodyBytes);

}  // namespace tarnwel::app
