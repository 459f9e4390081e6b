#include "app/offload.h"

#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace tarnwel::app {

http::Handler offloadLargeBodies(runtime::WorkerPool* pool, http::Handler next,
                                 std::size_t inlineLimit, std::size_t maxWaiting) {
  auto shared = std::make_shared<const http::Handler>(std::move(next));
  return [pool, shared, inlineLimit, maxWaiting](http::ResponseWriter& w, http::Request& r,
                                                 http::Done done) {
    if (pool == nullptr || r.body.size() <= inlineLimit) return (*shared)(w, r, std::move(done));
    runtime::WorkerPool::Job job;
    job.run = [shared, &w, &r, done] {
      try {
        (*shared)(w, r, done);
      } catch (...) {
        done(std::current_exception());
      }
    };
    job.drop = [done] { done(nullptr); };
    job.abandoned = r.clientGone;
    if (pool->submit(std::move(job), maxWaiting)) return;
    w.headers().set("Retry-After", std::to_string(kOffloadRetryAfter.count()));
    w.writeHeader(503);
    done(nullptr);
  };
}

}  // namespace tarnwel::app
