#include "app/purchase_handlers.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "app/reply.h"
#include "http/log.h"
#include "json/reader.h"
#include "metrics/service_metrics.h"
#include "purchase/basket_search.h"
#include "purchase/fast_basket.h"
#include "purchase/optimize.h"
#include "purchase/purchase_codec.h"

namespace tarnwel::app {
namespace {

// The service's basket search, which also tells `metrics` (when set) how
// long it took and whether its budget stopped it.
purchase::BasketSearch observedSearch(metrics::ServiceMetrics* metrics) {
  auto stopped = std::make_shared<bool>(false);
  purchase::BasketSearch search = purchase::fastBasketSearch([stopped](std::string_view notice) {
    *stopped = true;
    http::logLine(notice);
  });
  if (metrics == nullptr) return search;
  return [metrics, stopped, search = std::move(search)](const auto& items, const auto& suppliers) {
    const auto start = std::chrono::steady_clock::now();
    auto best = search(items, suppliers);
    metrics->searchFinished(std::chrono::steady_clock::now() - start, *stopped);
    return best;
  };
}

void optimizeAndReply(const Context& ctx, http::ResponseWriter& w, const http::Request& r) {
  purchase::purchaseOptimizeReq req;
  if (json::readBody(r.body, req) != json::ReadError::none) return writeErr(w);
  if (purchase::isEmptyPurchase(req)) return writeJSON(w, 200, purchase::emptyPurchaseResult{});
  const purchase::purchaseOptimizeResult reply =
      purchase::optimizePurchase(req, observedSearch(ctx.metrics));
  writeJSON(w, 200, reply);
}

}  // namespace

void handlePurchaseOptimize(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                            http::Done done) {
  // The writer and the request stay alive until done is called.
  auto job = [ctx, &w, &r, done = std::move(done)]() {
    std::exception_ptr failure;
    try {
      optimizeAndReply(ctx, w, r);
    } catch (...) {
      failure = std::current_exception();
    }
    done(failure);
  };
  if (ctx.pool == nullptr) return job();
  ctx.pool->submit(std::move(job));
}

}  // namespace tarnwel::app
