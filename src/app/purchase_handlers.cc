#include "app/purchase_handlers.h"

#include <exception>
#include <utility>

#include "app/reply.h"
#include "http/log.h"
#include "json/reader.h"
#include "purchase/basket_service.h"
#include "purchase/optimize.h"
#include "purchase/purchase_codec.h"

namespace tarnwel::app {
namespace {

void optimizeAndReply(http::ResponseWriter& w, const http::Request& r) {
  purchase::purchaseOptimizeReq req;
  if (json::readBody(r.body, req) != json::ReadError::none) return writeErr(w);
  if (purchase::isEmptyPurchase(req)) return writeJSON(w, 200, purchase::emptyPurchaseResult{});
  const purchase::purchaseOptimizeResult reply =
      purchase::optimizePurchase(req, purchase::fastBasketSearch(http::logLine));
  writeJSON(w, 200, reply);
}

}  // namespace

void handlePurchaseOptimize(const Context& ctx, http::ResponseWriter& w, http::Request& r,
                            http::Done done) {
  // The writer and the request stay alive until done is called.
  auto job = [&w, &r, done = std::move(done)]() {
    std::exception_ptr failure;
    try {
      optimizeAndReply(w, r);
    } catch (...) {
      failure = std::current_exception();
    }
    done(failure);
  };
  if (ctx.pool == nullptr) return job();
  ctx.pool->submit(std::move(job));
}

}  // namespace tarnwel::app
