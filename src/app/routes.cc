#include "app/routes.h"

#include <utility>

#include "app/dispatch_handlers.h"
#include "app/geo_handlers.h"
#include "app/health.h"
#include "app/offload.h"
#include "app/purchase_handlers.h"

namespace tarnwel::app {
namespace {

// Binds a handler that replies before it returns and needs the context.
template <class F>
http::Handler withContext(const Context& ctx, F f) {
  return http::syncHandler([ctx, f](http::ResponseWriter& w, http::Request& r) { f(ctx, w, r); });
}

// Binds a handler that needs the context and calls Done itself, possibly
// later from another thread.
template <class F>
http::Handler withContextAsync(const Context& ctx, F f) {
  return [ctx, f](http::ResponseWriter& w, http::Request& r, http::Done done) {
    f(ctx, w, r, std::move(done));
  };
}

// Binds a handler that reads a request body: large bodies go to the
// context's compute pool (offload.h).
http::Handler withBody(const Context& ctx, http::Handler h) {
  return offloadLargeBodies(ctx.compute, std::move(h));
}

}  // namespace

void addRoutes(http::Router& router, const Context& ctx) {
  // One route per line, in this order. A handler that replies before it
  // returns and takes (ResponseWriter&, Request&) is bound with
  // http::syncHandler(handleX); one that needs the clock or the worker pool
  // takes the Context first and is bound with withContext(ctx, handleX); one
  // that completes later through Done is bound with withContextAsync. Every
  // route that reads a body is wrapped in withBody, so that no connection
  // thread decodes or computes a large one.
  router.add("GET", "/health", withContext(ctx, handleHealth));
  router.add("POST", "/geo/distance", withBody(ctx, http::syncHandler(handleGeoDistance)));
  router.add("POST", "/geo/inside", withBody(ctx, http::syncHandler(handleGeoInside)));
  router.add("POST", "/dispatch/score", withBody(ctx, withContextAsync(ctx, handleDispatchScore)));
  router.add("POST", "/dispatch/rank", withBody(ctx, withContextAsync(ctx, handleDispatchRank)));
  router.add("POST", "/purchase/optimize",
             withBody(ctx, withContextAsync(ctx, handlePurchaseOptimize)));
}

std::vector<std::string> routePaths() {
  http::Router router;
  addRoutes(router, Context());
  return router.paths();
}

}  // namespace tarnwel::app
