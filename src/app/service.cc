#include "app/service.h"

#include <chrono>

#include "app/routes.h"
#include "http/router.h"

namespace tarnwel::app {

Service buildService(const Context& ctx, http::RequestLogOptions log,
                     http::RecovererOptions recover) {
  http::Router router;
  router.use(http::requestLogger(log));
  router.use(http::recoverer(recover));
  router.use(http::timeLimit(kRequestTimeLimit));
  router.use(http::corsMiddleware);
  addRoutes(router, ctx);

  Service service;
  service.handler = router.build();
  service.tooLarge = http::requestLogger(std::move(log))(
      http::syncHandler([](http::ResponseWriter& w, http::Request&) {
        http::setCorsHeaders(w.headers());
        w.writeHeader(413);
      }));
  return service;
}

}  // namespace tarnwel::app
