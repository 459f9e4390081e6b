// The offload rule: no connection thread computes for long. Two tests, one
// on the bytes a request sends and one on the work it asks for.
//
// A request whose body is at most kInlineBodyBytes (32 KiB) is handled on
// the connection's thread: decoding, computing and encoding it costs well
// under a millisecond on every route (bench/inline_cost_bench.cc: the
// costliest routes, /dispatch/rank and /dispatch/score, spend 8 to 9 µs of
// CPU per KiB, so under 0.3 ms at the limit; geo and purchase decoding about
// 1.5 µs per KiB), and these small requests are the service's fast path. A larger body is
// handed whole to a worker pool, so that the other requests served by the
// same connection thread, /health among them, are not held up behind it.
//
// offloadLargeBodies(pool, next, inlineLimit, maxWaiting) returns a handler
// that calls next(w, r, done) on the calling thread when r.body.size() <=
// inlineLimit or pool is null, and otherwise on a worker of pool. A failure
// thrown out of next on the worker is passed to done. A request whose client
// has gone (r.clientGone up) before a worker takes it is completed with
// done(nullptr) without calling next.
//
// The queue: by default not bounded here, since the bodies waiting in it are
// bounded by the server's body limits; maxWaiting bounds it as
// WorkerPool::submit(Job, maxWaiting) does. A job the pool refuses is
// answered at once, on the calling thread: 503 with "Retry-After:
// <kOffloadRetryAfter in seconds>" and an empty body, then done(nullptr).
// It is not run inline instead: that would put up to a whole large body's
// computation on a connection thread, which this rule exists to prevent.
//
// The work rule. A small body may still ask for much work: 32 KiB of
// purchase can demand a 70 MB reply (a long supplier name written once per
// product, each '<' as six bytes), 32 KiB of rank 10,000 technicians. So a
// handler that decodes a small body on the connection's thread estimates the
// work from the decoded records (work_estimate.h: the reply's largest
// possible size, plus the table cells a purchase walks) and calls
// computeWhereItFits(pool, work, w, r, done, compute): compute(w, r), which
// computes and writes the reply, runs on the calling thread when work is at
// most kInlineWork (256 KiB, a quarter of a millisecond at the rate replies
// are encoded), when pool is null, or when the caller already is a worker
// (WorkerPool::onWorkerThread: the body was large); otherwise on a worker of
// pool, as above (a failure passed to done, a gone client dropped). done is
// called once compute has returned. Its queue is not bounded by default: what
// waits in it comes from bodies of at most kInlineBodyBytes, and what they
// allocate is charged to the request memory ceiling; maxWaiting bounds it,
// and a refused job is answered 503 as above.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>

#include "http/exchange.h"
#include "runtime/worker_pool.h"

namespace tarnwel::app {

inline constexpr std::size_t kInlineBodyBytes = 32 << 10;
inline constexpr std::uint64_t kInlineWork = 256 << 10;
// The Retry-After of a refused large body: a worker frees within about the
// time one large body takes to compute, well under a second.
inline constexpr std::chrono::seconds kOffloadRetryAfter{1};

http::Handler offloadLargeBodies(runtime::WorkerPool* pool, http::Handler next,
                                 std::size_t inlineLimit = kInlineBodyBytes,
                                 std::size_t maxWaiting = std::numeric_limits<std::size_t>::max());

using Compute = std::function<void(http::ResponseWriter&, http::Request&)>;

void computeWhereItFits(runtime::WorkerPool* pool, std::uint64_t work, http::ResponseWriter& w,
                        http::Request& r, http::Done done, Compute compute,
                        std::size_t maxWaiting = std::numeric_limits<std::size_t>::max());

}  // namespace tarnwel::app
