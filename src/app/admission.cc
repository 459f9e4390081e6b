/*
 * Decides whether a purchase search is queued, refused or, during a drain, turned away. runSearch
 * lists the search in WaitingSearches and then submits it to the pool, so a drain starting between
 * the two steps still finds it. Worker, drop, drain and failed submit all share one Entry, and
 * whichever claims it first answers the request while the others do nothing.
 */
#include "app/admission.h"

#include <exception>
#include <functional>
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
  // Called outside the try block, so an exception thrown by done itself is not caught here and
  // cannot lead to a second call.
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
  // Integer division rounds down: a 25 s budget in a 60 s limit gives 2, so 3 workers get 3
  // places, while a 40 s budget gives 1 and falls back to a single place.
  const auto budgetsInLimit = static_cast<std::size_t>(timeLimit / budget);
  if (budgetsInLimit < 2) return 1;
  return std::size_t{workers} * (budgetsInLimit - 1);
}

std::size_t drainKeep(unsigned workers, std::chrono::seconds budget, std::chrono::seconds limit) {
  // The reply of a search that ends at its budget still has to be encoded
  // and written before the limit.
  constexpr std::chrono::seconds kReplyMargin{1};
  if (budget <= std::chrono::seconds::zero() || limit <= kReplyMargin) return 0;
  // With a 30 s limit and a 10 s budget, 29 / 10 gives 2, so 2 workers keep 2 searches. A 20 s
  // limit gives 1 and keeps none.
  const auto budgets = static_cast<std::size_t>((limit - kReplyMargin) / budget);
  return budgets < 2 ? 0 : std::size_t{workers} * (budgets - 1);
}

std::shared_ptr<WaitingSearches::Entry> WaitingSearches::add(http::ResponseWriter& w,
                                                             http::Done done) {
  auto entry = std::make_shared<Entry>();
  entry->writer = &w;
  entry->done = std::move(done);
  std::lock_guard lock(mutex_);
  // Read under the lock that drain holds when setting it, so an entry is either listed in time for
  // the drain or refused here.
  if (draining_) return nullptr;
  // Workers take searches in order, so the claimed ones gather at the front.
  while (!entries_.empty() && entries_.front()->claimed.load(std::memory_order_acquire)) {
    entries_.pop_front();
  }
  entries_.push_back(entry);
  return entry;
}

std::size_t WaitingSearches::drain(std::size_t keep) {
  std::deque<std::shared_ptr<Entry>> refused;
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    std::size_t waiting = 0;
    for (auto& entry : entries_) {
      if (entry->claimed.load(std::memory_order_acquire)) continue;
      // Claimed entries are not counted: with keep 2 and a list of claimed, A, B, C, only C is
      // refused.
      if (waiting++ < keep) continue;
      // A worker may have claimed the entry since the load above, so the claim decides.
      if (entry->claim()) refused.push_back(std::move(entry));
    }
    // Kept searches still run, because their jobs hold the entries too.
    entries_.clear();
  }
  // Answered after the lock is released, so a done callback never runs under mutex_.
  for (auto& entry : refused) {
    writeBusy(*entry->writer, budget_);
    entry->done(nullptr);
  }
  return refused.size();
}

void runSearch(const Context& ctx, http::ResponseWriter& w, http::Request& r, http::Done done,
               Search search) {
  if (ctx.searches == nullptr) return searchThenDone(search, w, r, done);
  std::shared_ptr<WaitingSearches::Entry> entry;
  if (ctx.waiting != nullptr) {
    entry = ctx.waiting->add(w, done);
    if (!entry) {
      writeBusy(w, ctx.searchBudget);
      return done(nullptr);
    }
  } else {
    // Even unlisted, the entry settles who answers among run, drop and a refused submit.
    entry = std::make_shared<WaitingSearches::Entry>();
  }
  runtime::WorkerPool::Job job;
  job.run = [entry, &w, &r, done, search = std::move(search)] {
    if (entry->claim()) searchThenDone(search, w, r, done);
  };
  job.drop = [entry, done, metrics = ctx.metrics] {
    if (!entry->claim()) return;
    if (metrics != nullptr) metrics->searchCancelled();
    done(nullptr);
  };
  job.abandoned = r.clientGone;
  if (ctx.searches->submit(std::move(job), ctx.searchQueueLimit)) return;
  // Refused by the pool; unless a drain answered it meanwhile.
  if (!entry->claim()) return;
  writeBusy(w, ctx.searchBudget);
  done(nullptr);
}

purchase::LendHelpers idleWorkersOf(runtime::WorkerPool* pool) {
  if (pool == nullptr) return nullptr;
  return [pool](unsigned most, const purchase::SearchHelper& helper,
                const std::function<void()>& own) { pool->runWithIdleHelpers(most, helper, own); };
}

}  // namespace tarnwel::app
