/*
 * Wraps a search as a pool job whose run and drop closures each hold a copy of done, so whichever
 * path the job takes can complete the request. A refused job is answered on the calling thread
 * instead.
 */
#include "app/admission.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "metrics/service_metrics.h"

namespace tarnwel::app {
namespace {

// Runs the search and completes with its failure, if any.
void searchThenDone(const Search& search, http::ResponseWriter& w, const http::Request& r,
                    const http::Done& done) {
  std::exception_ptr failure;
  try {
    search(w, r);
  } catch (...) {
    failure = std::current_exception();
  }
  // Called outside the try, so an exception from done itself is not taken for a failure of the
  // search.
  done(failure);
}

void writeBusy(http::ResponseWriter& w, std::chrono::seconds budget) {
  w.headers().set("Retry-After", std::to_string(budget.count()));
  w.writeHeader(503);
}

}  // namespace

std::size_t derivedSearchQueueLimit(unsigned workers, std::chrono::nanoseconds budget,
                                    std::chrono::nanoseconds timeLimit) {
  if (workers == 0 || budget <= std::chrono::nanoseconds::zero()) return 1;
  const auto budgetsInLimit = static_cast<std::size_t>(timeLimit / budget);
  // Stops the unsigned subtraction below from giving 0 or wrapping: a 15 s limit with a 10 s
  // budget gives 1.
  if (budgetsInLimit < 2) return 1;
  return std::size_t{workers} * (budgetsInLimit - 1);
}

void runSearch(const Context& ctx, http::ResponseWriter& w, http::Request& r, http::Done done,
               Search search) {
  if (ctx.searches == nullptr) return searchThenDone(search, w, r, done);
  runtime::WorkerPool::Job job;
  job.run = [&w, &r, done, search = std::move(search)] { searchThenDone(search, w, r, done); };
  job.drop = [done, metrics = ctx.metrics] {
    if (metrics != nullptr) metrics->searchCancelled();
    done(nullptr);
  };
  // Lets the pool see that the client has left while the job still waits.
  job.abandoned = r.clientGone;
  if (ctx.searches->submit(std::move(job), ctx.searchQueueLimit)) return;
  writeBusy(w, ctx.searchBudget);
  done(nullptr);
}

}  // namespace tarnwel::app
