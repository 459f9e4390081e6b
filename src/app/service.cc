#include "app/service.h"

#include <chrono>
#include <string>

#include "app/routes.h"
#include "app/settings.h"
#include "http/memory_charge.h"
#include "http/router.h"
#include "http/server.h"

namespace tarnwel::app {

// A search may wait one budget for a worker and run for another; both fit in
// the time limit only while the budget is at most half of it.
static_assert(2 * kMaxSearchBudget <= kRequestTimeLimit);

Service buildService(const Context& ctx, http::RequestLogOptions log,
                     http::RecovererOptions recover) {
  http::Router router;
  router.use(http::requestLogger(log));
  router.use(http::recoverer(recover));
  router.use(http::chargeRequestMemory(ctx.requestMemory, ctx.reclaimer));
  router.use(http::timeLimit(kRequestTimeLimit));
  router.use(http::corsMiddleware);
  addRoutes(router, ctx);

  Service service;
  service.handler = router.build();
  service.tooLarge =
      http::requestLogger(log)(http::syncHandler([](http::ResponseWriter& w, http::Request&) {
        http::setCorsHeaders(w.headers());
        w.writeHeader(413);
      }));
  service.memoryFull = http::requestLogger(std::move(log))(
      http::syncHandler([](http::ResponseWriter& w, http::Request&) {
        http::setCorsHeaders(w.headers());
        w.headers().set("Retry-After", std::to_string(http::kBodyMemoryRetryAfter.count()));
        w.writeHeader(503);
      }));
  return service;
}

}  // namespace tarnwel::app
