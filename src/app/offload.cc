/*
 * Keeps long work off the connection thread by moving it to a worker pool. Both entry points test
 * the size first, by body bytes or by estimated work, and run small requests on the calling
 * thread. The rest become pool jobs, and a job the pool refuses is answered 503 by the caller.
 */
#include "app/offload.h"

#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace tarnwel::app {

namespace {

// Runs job(w, r, done) on a worker of pool; a gone client's job never runs.
// False, and nothing queued or called, when the pool refuses it.
template <class Job>
[[nodiscard]] bool onWorker(runtime::WorkerPool& pool, http::ResponseWriter& w, http::Request& r,
                            http::Done done, Job job, std::size_t maxWaiting) {
  runtime::WorkerPool::Job queued;
  // The job holds w and r by reference, so both must stay alive until done has been called.
  queued.run = [job = std::move(job), &w, &r, done] {
    try {
      job(w, r, done);
    } catch (...) {
      done(std::current_exception());
    }
  };
  queued.drop = [done] { done(nullptr); };
  queued.abandoned = r.clientGone;
  return pool.submit(std::move(queued), maxWaiting);
}

// What a job the pool refused gets in its place.
void answerRefused(http::ResponseWriter& w, const http::Done& done) {
  w.headers().set("Retry-After", std::to_string(kOffloadRetryAfter.count()));
  w.writeHeader(503);
  done(nullptr);
}

}  // namespace

http::Handler offloadLargeBodies(runtime::WorkerPool* pool, http::Handler next,
                                 std::size_t inlineLimit, std::size_t maxWaiting) {
  // Every queued job shares ownership of next, which therefore outlives the returned handler if
  // that is destroyed first.
  auto shared = std::make_shared<const http::Handler>(std::move(next));
  return [pool, shared, inlineLimit, maxWaiting](http::ResponseWriter& w, http::Request& r,
                                                 http::Done done) {
    if (pool == nullptr || r.body.size() <= inlineLimit) return (*shared)(w, r, std::move(done));
    const auto forward = [shared](http::ResponseWriter& out, http::Request& in, http::Done d) {
      (*shared)(out, in, std::move(d));
    };
    // Passes a copy of done, because answerRefused still needs it after a refusal.
    if (onWorker(*pool, w, r, done, forward, maxWaiting)) return;
    answerRefused(w, done);
  };
}

void computeWhereItFits(runtime::WorkerPool* pool, std::uint64_t work, http::ResponseWriter& w,
                        http::Request& r, http::Done done, Compute compute,
                        std::size_t maxWaiting) {
  // Work of 262144 still runs here, 262145 is queued. An exception from compute here goes to the
  // caller, not to done; on a worker, onWorker catches it.
  if (pool == nullptr || work <= kInlineWork || runtime::WorkerPool::onWorkerThread()) {
    compute(w, r);
    return done(nullptr);
  }
  const auto job = [compute = std::move(compute)](http::ResponseWriter& out, http::Request& in,
                                                  http::Done d) {
    compute(out, in);
    d(nullptr);
  };
  if (onWorker(*pool, w, r, done, job, maxWaiting)) return;
  answerRefused(w, done);
}

}  // namespace tarnwel::app
