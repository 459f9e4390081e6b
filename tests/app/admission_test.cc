#include "app/admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/service.h"
#include "app/settings.h"
#include "http/fake_writer.h"
#include "support/cors_headers.h"

namespace tarnwel::app {
namespace {

using namespace std::chrono_literals;
using testing::corsHeadersThen;
using testing::FakeWriter;
using testing::makeRequest;

TEST(Admission, DerivedQueueLimit) {
  struct Case {
    unsigned workers;
    std::chrono::nanoseconds budget;
    std::chrono::nanoseconds timeLimit;
    std::size_t want;
  } cases[] = {
      {2, 10s, 60s, 10},  // the service on two cores: 12 admitted, the last done by 60 s
      {1, 10s, 60s, 5},
      {4, 10s, 60s, 20},
      {2, 10s, 69s, 10},  // whole budgets only
      {3, 7s, 60s, 21},   // 8 budgets fit; the last queued starts at 7 budgets at worst
      {2, 30s, 60s, 2},
      {2, 40s, 60s, 1},  // not even one search after the running ones would end
                         // in time
      {0, 10s, 60s, 1},
      {2, 0s, 60s, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derivedSearchQueueLimit(c.workers, c.budget, c.timeLimit), c.want)
        << c.workers << " workers, " << c.budget.count() << "ns budget, " << c.timeLimit.count()
        << "ns limit";
  }
}

// The last search the derived bound admits, with every one before it taking
// its whole budget, is answered within the request time limit for every
// budget the settings take; one second more and it would not be.
TEST(Admission, EveryBudgetTheSettingsTakeEndsAdmittedSearchesWithinTheTimeLimit) {
  // When the search waiting at place q (from 0) ends, at worst.
  auto lastEnds = [](unsigned workers, std::chrono::seconds budget) {
    const std::size_t waiting = derivedSearchQueueLimit(workers, budget, kRequestTimeLimit);
    return budget * static_cast<long>((waiting - 1) / workers + 2);
  };
  for (unsigned workers : {1u, 2u, 3u, 16u}) {
    for (std::chrono::seconds budget{1}; budget <= kMaxSearchBudget; ++budget) {
      EXPECT_LE(lastEnds(workers, budget), kRequestTimeLimit)
          << workers << " workers, " << budget.count() << " s budget";
    }
    EXPECT_GT(lastEnds(workers, kMaxSearchBudget + 1s), kRequestTimeLimit) << workers;
  }
}

// Holds every worker of a pool until released (or destroyed: declare it
// after the pool).
class Gate {
 public:
  explicit Gate(runtime::WorkerPool& pool) {
    for (unsigned i = 0; i < pool.size(); ++i) {
      pool.submit([this] {
        ++held_;
        open_.wait();
      });
    }
    while (held_.load() < static_cast<int>(pool.size())) std::this_thread::yield();
  }
  ~Gate() { release(); }
  void release() {
    if (!released_.exchange(true)) promise_.set_value();
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> open_ = promise_.get_future().share();
  std::atomic<int> held_{0};
  std::atomic<bool> released_{false};
};

// One request through runSearch: its writer, its completions and whether
// its search ran.
struct Call {
  FakeWriter w;
  http::Request r = makeRequest("POST", "/purchase/optimize");
  std::promise<std::exception_ptr> done;
  std::future<std::exception_ptr> completed = done.get_future();
  std::atomic<int> completions{0};
  std::atomic<bool> searched{false};

  void start(const Context& ctx, bool fail = false) {
    runSearch(
        ctx, w, r,
        [this](std::exception_ptr e) {
          if (++completions == 1) done.set_value(e);
        },
        [this, fail](http::ResponseWriter& out, const http::Request&) {
          searched = true;
          if (fail) throw std::runtime_error("search failed");
          out.writeHeader(200);
          out.write("found\n");
        });
  }
  bool finished() { return completed.wait_for(5s) == std::future_status::ready; }
};

TEST(Admission, SearchesBeyondTheLimitAreTurnedAway) {
  runtime::WorkerPool pool(1);
  Context ctx;
  ctx.searches = &pool;
  ctx.searchQueueLimit = 2;
  Gate gate(pool);
  Call first, second, third;
  first.start(ctx);
  second.start(ctx);
  third.start(ctx);  // two already wait
  ASSERT_TRUE(third.finished());
  EXPECT_EQ(third.completed.get(), nullptr);
  EXPECT_FALSE(third.searched.load());
  EXPECT_EQ(third.w.statuses, std::vector<int>{503});
  EXPECT_EQ(third.w.fields.list(),
            (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "10"}}));
  EXPECT_EQ(third.w.body, "");
  EXPECT_EQ(first.completions.load() + second.completions.load(), 0);

  gate.release();
  for (Call* c : {&first, &second}) {
    ASSERT_TRUE(c->finished());
    EXPECT_EQ(c->completed.get(), nullptr);
    EXPECT_EQ(c->w.statuses, std::vector<int>{200});
    EXPECT_EQ(c->w.body, "found\n");
  }
  EXPECT_EQ(first.completions.load() + second.completions.load() + third.completions.load(), 3);
}

TEST(Admission, DrainKeepsTheWaitingSearchesThatEndWithinTheLimit) {
  struct Case {
    unsigned workers;
    std::chrono::seconds budget, limit;
    std::size_t want;
  } cases[] = {
      {1, 10s, 30s, 1},  // running ends by 10 s, one waiting by 20 s; a second by 30 s is too late
      {2, 10s, 30s, 2}, {1, 3s, 10s, 2},
      {1, 10s, 21s, 1}, {1, 10s, 20s, 0},  // the running one takes what the limit leaves
      {4, 30s, 30s, 0}, {1, 10s, 0s, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drainKeep(c.workers, c.budget, c.limit), c.want)
        << c.workers << " workers, " << c.budget.count() << " s budget, " << c.limit.count()
        << " s limit";
  }
}

// At the drain the waiting searches beyond those kept are answered 503 at
// once and never run; the kept one runs; a search after the drain is refused.
TEST(Admission, DrainAnswersTheWaitingSearchesBeyondThoseKept) {
  runtime::WorkerPool pool(1);
  WaitingSearches waiting(10s);
  Context ctx;
  ctx.searches = &pool;
  ctx.searchQueueLimit = 5;
  ctx.waiting = &waiting;
  Gate gate(pool);
  Call kept, shed1, shed2, late;
  for (Call* c : {&kept, &shed1, &shed2}) c->start(ctx);
  EXPECT_EQ(waiting.drain(1), 2u);
  for (Call* c : {&shed1, &shed2}) {
    ASSERT_TRUE(c->finished());
    EXPECT_EQ(c->w.statuses, std::vector<int>{503});
    EXPECT_EQ(c->w.fields.list(),
              (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "10"}}));
  }
  late.start(ctx);
  ASSERT_TRUE(late.finished());
  EXPECT_EQ(late.w.statuses, std::vector<int>{503});
  gate.release();
  ASSERT_TRUE(kept.finished());
  EXPECT_EQ(kept.w.statuses, std::vector<int>{200});
  for (Call* c : {&shed1, &shed2, &late}) EXPECT_FALSE(c->searched.load());
  EXPECT_EQ(kept.completions.load() + shed1.completions.load() + shed2.completions.load() +
                late.completions.load(),
            4);
}

TEST(Admission, AQueuedSearchWhoseClientLeftNeverRuns) {
  runtime::WorkerPool pool(1);
  Context ctx;
  ctx.searches = &pool;
  ctx.searchQueueLimit = 1;
  Gate gate(pool);
  Call left;
  left.start(ctx);
  left.r.clientGone->store(true);
  // Its place is free for the next one, and it is completed right away.
  Call next;
  next.start(ctx);
  ASSERT_TRUE(left.finished());
  EXPECT_EQ(left.completed.get(), nullptr);
  EXPECT_TRUE(next.w.statuses.empty());  // queued, not turned away
  gate.release();
  ASSERT_TRUE(next.finished());
  EXPECT_TRUE(next.searched.load());
  EXPECT_FALSE(left.searched.load());
  EXPECT_TRUE(left.w.statuses.empty());
  EXPECT_EQ(left.completions.load(), 1);
}

TEST(Admission, AFailingSearchCompletesWithItsFailure) {
  runtime::WorkerPool pool(1);
  Context pooled;
  pooled.searches = &pool;
  Context inlineOnly;
  for (const Context* ctx : {&pooled, &inlineOnly}) {
    Call c;
    c.start(*ctx, /*fail=*/true);
    ASSERT_TRUE(c.finished());
    const std::exception_ptr e = c.completed.get();
    ASSERT_TRUE(e);
    EXPECT_THROW(std::rethrow_exception(e), std::runtime_error);
  }
}

// The purchase route through the whole chain while the search pool is full:
// a request that needs the pool is turned away with 503 (logged, with the
// CORS headers), and a tiny one is still answered on the calling thread.
class PurchaseAdmission : public ::testing::Test {
 protected:
  PurchaseAdmission() : pool(1) {
    Context ctx;
    ctx.searches = &pool;
    ctx.searchQueueLimit = 1;
    http::RequestLogOptions log;
    log.colour = false;
    log.wallClock = [] { return std::chrono::system_clock::time_point(1767366246s); };
    log.steadyClock = [this] {
      std::lock_guard<std::mutex> lock(mutex);
      return std::chrono::steady_clock::time_point(ticks += 1500ns);
    };
    log.sink = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(line);
    };
    service = buildService(ctx, log);
  }

  // A purchase of n lines, each quoted by both of two suppliers: 2^n
  // complete choices.
  static std::string purchase(int n) {
    auto line = [](int j, const std::string& tail) {
      return "{\"product_name\":\"p" + std::to_string(j) + "\"," + tail + "}";
    };
    std::string body = "{\"items_demanded\":[";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on
    // `"," + std::string` once inlined here.
    for (int j = 0; j < n; ++j) {
      if (j) body += ',';
      body += line(j, "\"qty\":1");
    }
    body += "],\"supplier_quotes\":[";
    for (int s = 0; s < 2; ++s) {
      body += s ? "," : "";
      body += "{\"supplier_name\":\"S" + std::to_string(s) + "\",\"freight\":5,\"items\":[";
      for (int j = 0; j < n; ++j) {
        if (j) body += ',';
        body += line(j, "\"price\":" + std::to_string(1 + (j + s) % 3));
      }
      body += "]}";
    }
    return body + "]}";
  }

  // Sends a purchase of n lines through the chain; the future is ready once
  // Done was called.
  std::future<void> post(FakeWriter& w, http::Request& r, int n) {
    auto done = std::make_shared<std::promise<void>>();
    r = makeRequest("POST", "/purchase/optimize");
    r.body = purchase(n);
    service.handler(w, r, [done](std::exception_ptr) { done->set_value(); });
    return done->get_future();
  }

  runtime::WorkerPool pool;
  Service service;
  std::chrono::nanoseconds ticks{0};
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(PurchaseAdmission, FullQueueTurnsAwayButTinyPurchasesPass) {
  Gate gate(pool);
  FakeWriter queuedW, busyW, tinyW;
  http::Request queuedR, busyR, tinyR;
  std::future<void> queued = post(queuedW, queuedR, 11);  // 2048 choices: the pool's
  std::future<void> busy = post(busyW, busyR, 11);        // one already waits
  std::future<void> tiny = post(tinyW, tinyR, 2);         // 4 choices: answered here
  ASSERT_EQ(busy.wait_for(0s), std::future_status::ready);
  ASSERT_EQ(tiny.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(queued.wait_for(0s), std::future_status::timeout);

  EXPECT_EQ(busyW.statuses, std::vector<int>{503});
  EXPECT_EQ(busyW.body, "");
  EXPECT_EQ(busyW.fields.list(), corsHeadersThen({{"Retry-After", "10"}}));
  EXPECT_EQ(tinyW.statuses, std::vector<int>{200});
  EXPECT_EQ(tinyW.body.rfind("{\"best_cost\":{", 0), 0u) << tinyW.body;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "2026/01/02 15:04:06 \"POST http://localhost:8080/purchase/optimize HTTP/1.1\" "
              "from 127.0.0.1:51000 - 503 0B in 1.5\xc2\xb5s\n");
  }

  gate.release();
  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(queuedW.statuses, std::vector<int>{200});
  EXPECT_EQ(queuedW.body.rfind("{\"best_cost\":{", 0), 0u) << queuedW.body;
}

}  // namespace
}  // namespace tarnwel::app
