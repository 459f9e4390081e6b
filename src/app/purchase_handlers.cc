#include "app/purchase_handlers.h"

#include <memory>
#include <utility>

#include "app/admission.h"
#include "app/reply.h"
#include "http/log.h"
#include "json/reader.h"
#include "purchase/basket_service.h"
#include "purchase/optimize.h"
#include "purchase/purchase_codec.h"

namespace tarnwel::app {
namespace {

// Searches and writes the reply, unless the client left meanwhile: then the
// result is dropped and nothing is written.
void optimizeAndReply(http::ResponseWriter& w, const purchase::purchaseOptimizeReq& req,
                      std::chrono::seconds budget, const std::shared_ptr<std::atomic<bool>>& gone) {
  const purchase::purchaseOptimizeResult reply =
      purchase::optimizePurchase(req, purchase::fastBasketSearch(budget, http::logLine, gone));
  if (gone && gone->load(std::memory_order_acquire)) return;
  writeJSON(w, 200, reply);
}

}  // namespace

void handlePurchaseOptimize(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                            http::Done done) {
  auto req = std::make_shared<purchase::purchaseOptimizeReq>();
  if (json::readBody(r.body, *req) != json::ReadError::none) {
    writeErr(w);
    return done(nullptr);
  }
  if (purchase::isEmptyPurchase(*req)) {
    writeJSON(w, 200, purchase::emptyPurchaseResult{});
    return done(nullptr);
  }
  if (purchase::choicesAtMost(*req, kInlineSearchChoices)) {
    optimizeAndReply(w, *req, ctx.searchBudget, r.clientGone);
    return done(nullptr);
  }
  runSearch(ctx, w, r, std::move(done),
            [req, budget = ctx.searchBudget](http::ResponseWriter& out, const http::Request& in) {
              optimizeAndReply(out, *req, budget, in.clientGone);
            });
}

}  // namespace tarnwel::app
