#include "app/offload.h"

#include <exception>
#include <limits>
#include <memory>
#include <utility>

namespace tarnwel::app {

namespace {

// Runs job(w, r, done) on a worker of pool; a gone client's job never runs.
template <class Job>
void onWorker(runtime::WorkerPool& pool, http::ResponseWriter& w, http::Request& r, http::Done done,
              Job job) {
  runtime::WorkerPool::Job queued;
  queued.run = [job = std::move(job), &w, &r, done] {
    try {
      job(w, r, done);
    } catch (...) {
      done(std::current_exception());
    }
  };
  queued.drop = [done] { done(nullptr); };
  queued.abandoned = r.clientGone;
  (void)pool.submit(std::move(queued), std::numeric_limits<std::size_t>::max());
}

}  // namespace

http::Handler offloadLargeBodies(runtime::WorkerPool* pool, http::Handler next,
                                 std::size_t inlineLimit) {
  auto shared = std::make_shared<const http::Handler>(std::move(next));
  return [pool, shared, inlineLimit](http::ResponseWriter& w, http::Request& r, http::Done done) {
    if (pool == nullptr || r.body.size() <= inlineLimit) return (*shared)(w, r, std::move(done));
    onWorker(*pool, w, r, std::move(done),
             [shared](http::ResponseWriter& out, http::Request& in, http::Done d) {
               (*shared)(out, in, std::move(d));
             });
  };
}

void computeWhereItFits(runtime::WorkerPool* pool, std::uint64_t work, http::ResponseWriter& w,
                        http::Request& r, http::Done done, Compute compute) {
  if (pool == nullptr || work <= kInlineWork || runtime::WorkerPool::onWorkerThread()) {
    compute(w, r);
    return done(nullptr);
  }
  onWorker(
      *pool, w, r, std::move(done),
      [compute = std::move(compute)](http::ResponseWriter& out, http::Request& in, http::Done d) {
        compute(out, in);
        d(nullptr);
      });
}

}  // namespace tarnwel::app
