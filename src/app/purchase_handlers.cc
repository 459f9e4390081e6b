#include "app/purchase_handlers.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "app/admission.h"
#include "app/offload.h"
#include "app/refusal.h"
#include "app/reply.h"
#include "app/work_estimate.h"
#include "http/log.h"
#include "metrics/service_metrics.h"
#include "purchase/basket_service.h"
#include "purchase/optimize.h"
#include "purchase/purchase_codec.h"
#include "runtime/worker_pool.h"

namespace tarnwel::app {
namespace {

// The service's basket search, which also tells `metrics` (when set) how it
// ended: cancelled when its client had gone by then, otherwise how long it
// took and whether its budget stopped it. `helpers` may lend it threads.
purchase::BasketSearch observedSearch(metrics::ServiceMetrics* metrics, std::chrono::seconds budget,
                                      const std::shared_ptr<std::atomic<bool>>& gone,
                                      purchase::LendHelpers helpers, unsigned mostHelpers) {
  auto stopped = std::make_shared<bool>(false);
  purchase::BasketSearch search = purchase::fastBasketSearch(
      budget,
      [stopped](std::string_view notice) {
        // The search also tells of a problem too large to search at all,
        // which its budget did not stop.
        if (notice.starts_with("purchase search stopped")) *stopped = true;
        http::logLine(notice);
      },
      gone, std::move(helpers), mostHelpers);
  if (metrics == nullptr) return search;
  return [metrics, stopped, gone, search = std::move(search)](const auto& items,
                                                              const auto& suppliers) {
    const auto start = std::chrono::steady_clock::now();
    auto best = search(items, suppliers);
    if (gone && gone->load(std::memory_order_acquire)) {
      metrics->searchCancelled();
    } else {
      metrics->searchFinished(std::chrono::steady_clock::now() - start, *stopped);
    }
    return best;
  };
}

// Searches and writes the reply, unless the client left meanwhile: then the
// result is dropped and nothing is written. Only a search running on the
// search pool borrows its idle workers (`helped`); small ones run where
// they are, alone.
void optimizeAndReply(const Context& ctx, http::ResponseWriter& w,
                      const purchase::PurchaseOptimizeReq& req,
                      const std::shared_ptr<std::atomic<bool>>& gone, bool helped) {
  const purchase::PurchaseOptimizeResult reply =
      purchase::optimizePurchase(req, observedSearch(ctx.metrics, ctx.searchBudget, gone,
                                                     helped ? idleWorkersOf(ctx.searches) : nullptr,
                                                     helped ? ctx.searchHelpers : 0));
  if (gone && gone->load(std::memory_order_acquire)) return;
  writeJSON(w, 200, reply);
}

}  // namespace

void handlePurchaseOptimize(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                            http::Done done) {
  auto req = std::make_shared<purchase::PurchaseOptimizeReq>();
  if (!readBodyOrRefuse(w, r, *req)) return done(nullptr);
  if (purchase::isEmptyPurchase(*req)) {
    writeJSON(w, 200, purchase::EmptyPurchaseResult{});
    return done(nullptr);
  }
  if (purchase::choicesAtMost(*req, kInlineSearchChoices)) {
    return computeWhereItFits(ctx.compute, estimatedWork(*req), w, r, std::move(done),
                              [ctx, req](http::ResponseWriter& out, const http::Request& in) {
                                optimizeAndReply(ctx, out, *req, in.clientGone, false);
                              });
  }
  runSearch(ctx, w, r, std::move(done),
            [ctx, req](http::ResponseWriter& out, const http::Request& in) {
              optimizeAndReply(ctx, out, *req, in.clientGone, true);
            });
}

}  // namespace tarnwel::app
