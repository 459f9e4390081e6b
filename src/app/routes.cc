#include "app/routes.h"

#include <utility>

#include "app/dispatch_handlers.h"
#include "app/geo_handlers.h"
#include "app/health.h"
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

}  // namespace

void addRoutes(http::Router& router, const Context& ctx) {
  // One route per line, in this order. A handler that replies before it
  // returns and takes (ResponseWriter&, Request&) is bound with
  // http::syncHandler(handleX); one that needs the clock or the worker pool
  // takes the Context first and is bound with withContext(ctx, handleX); one
  // that completes later through Done is bound with withContextAsync.
  router.add("GET", "/health", withContext(ctx, handleHealth));
  router.add("POST", "/geo/distance", http::syncHandler(handleGeoDistance));
  router.add("POST", "/geo/inside", http::syncHandler(handleGeoInside));
  router.add("POST", "/dispatch/score", withContext(ctx, handleDispatchScore));
  router.add("POST", "/dispatch/rank", withContext(ctx, handleDispatchRank));
  router.add("POST", "/purchase/optimize", withContextAsync(ctx, handlePurchaseOptimize));
}

std::vector<std::string> routePaths() {
  http::Router router;
  addRoutes(router, Context());
  return router.paths();
}

}  // namespace tarnwel::app
