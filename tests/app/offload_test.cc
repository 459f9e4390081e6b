#include "app/offload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/service.h"
#include "http/fake_writer.h"

namespace tarnwel::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeWriter;
using testing::makeRequest;

// What one call through offloadLargeBodies saw.
struct Outcome {
  // Stays false when the wrapper completes the request without running next.
  bool called = false;
  std::thread::id thread;  // where next ran
  // Tells an inline call from a handed-over one by order of events, independently of the thread
  // id.
  bool doneBeforeReturn = false;
  std::exception_ptr failure;
};

// Sends one request of bodyBytes spaces through a fresh wrapper and waits for its completion. With
// gone set, next is expected not to run, so nothing holds the worker back and doneBeforeReturn
// then depends on timing.
Outcome callThrough(runtime::WorkerPool* pool, std::size_t bodyBytes, bool gone = false,
                    bool fail = false) {
  // Shared with the probe lambda, which may run on another thread. The copy returned at the end is
  // taken after done has fired, so the worker's writes to it are visible by then.
  auto outcome = std::make_shared<Outcome>();
  // A worker holds its completion until the caller has looked, so that a
  // fast worker cannot pass for a call that finished before returning.
  auto looked = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = looked->get_future().share();
  const std::thread::id caller = std::this_thread::get_id();
  const http::Handler h = offloadLargeBodies(
      pool,
      [outcome, fail, released, caller](http::ResponseWriter& w, http::Request&, http::Done done) {
        outcome->called = true;
        outcome->thread = std::this_thread::get_id();
        // Only a worker may wait here: on the caller's own thread the promise is fulfilled after h
        // returns, so waiting would block forever.
        if (outcome->thread != caller) released.wait();
        if (fail) throw std::runtime_error("handler failed");
        w.writeHeader(200);
        done(nullptr);
      },
      /*inlineLimit=*/100);
  FakeWriter w;
  http::Request r = makeRequest("POST", "/dispatch/rank");
  r.body.assign(bodyBytes, ' ');
  r.clientGone->store(gone);
  std::promise<std::exception_ptr> done;
  std::future<std::exception_ptr> completed = done.get_future();
  h(w, r, [&done](std::exception_ptr e) { done.set_value(e); });
  // A zero wait polls without blocking. This has to come before looked is set, since a released
  // worker could complete at once and look like an inline call.
  outcome->doneBeforeReturn = completed.wait_for(0s) == std::future_status::ready;
  looked->set_value();
  EXPECT_EQ(completed.wait_for(5s), std::future_status::ready);
  outcome->failure = completed.get();
  return *outcome;
}

// The limit is inclusive: with inlineLimit 100, a body of 100 bytes stays on the calling thread
// and one of 101 goes to the worker. Without a pool even 1 << 20 bytes are handled inline.
TEST(Offload, SmallBodiesStayLargeOnesGo) {
  runtime::WorkerPool pool(1);
  const std::thread::id here = std::this_thread::get_id();
  struct Case {
    const char* name;
    runtime::WorkerPool* pool;
    std::size_t body;
    bool onThisThread;
  } cases[] = {
      {"empty body", &pool, 0, true},
      {"at the limit", &pool, 100, true},
      {"one byte over", &pool, 101, false},
      {"large, no pool", nullptr, 1 << 20, true},
  };
  for (const Case& c : cases) {
    const Outcome o = callThrough(c.pool, c.body);
    EXPECT_TRUE(o.called) << c.name;
    EXPECT_EQ(o.thread == here, c.onThisThread) << c.name;
    EXPECT_EQ(o.doneBeforeReturn, c.onThisThread) << c.name;
    EXPECT_EQ(o.failure, nullptr) << c.name;
  }
}

// A 1000-byte body is over the limit, so it takes the pool path. The client flag is already set,
// so next is skipped, yet done still fires with a null exception.
TEST(Offload, AGoneClientsRequestIsNotComputed) {
  runtime::WorkerPool pool(1);
  const Outcome o = callThrough(&pool, 1000, /*gone=*/true);
  EXPECT_FALSE(o.called);
  EXPECT_EQ(o.failure, nullptr);
}

// The exception is thrown on the pool thread, where the caller could not catch it, so it has to
// arrive through done with its type intact.
TEST(Offload, AFailureOnTheWorkerReachesDone) {
  runtime::WorkerPool pool(1);
  const Outcome o = callThrough(&pool, 1000, /*gone=*/false, /*fail=*/true);
  EXPECT_TRUE(o.called);
  ASSERT_TRUE(o.failure);
  EXPECT_THROW(std::rethrow_exception(o.failure), std::runtime_error);
}

// A pool that refuses the job (its one worker busy, no place to wait): the
// request is still completed, at once, with 503 and Retry-After, and the
// computation never runs; once the worker is free the same call goes
// through. Both ways onto the pool: a large body, and a small one asking for
// much work.
TEST(Offload, ARefusedJobIsAnswered503AndCompleted) {
  using Call = std::function<void(runtime::WorkerPool&, bool& computed, http::ResponseWriter&,
                                  http::Request&, http::Done)>;
  const struct {
    const char* name;
    Call call;
  } cases[] = {
      {"large body",
       [](runtime::WorkerPool& pool, bool& computed, http::ResponseWriter& w, http::Request& r,
          http::Done done) {
         const http::Handler h = offloadLargeBodies(
             &pool,
             [&computed](http::ResponseWriter& out, http::Request&, http::Done d) {
               computed = true;
               out.write("computed");
               d(nullptr);
             },
             /*inlineLimit=*/100, /*maxWaiting=*/0);
         h(w, r, std::move(done));
       }},
      {"much work",
       [](runtime::WorkerPool& pool, bool& computed, http::ResponseWriter& w, http::Request& r,
          http::Done done) {
         computeWhereItFits(
             &pool, kInlineWork + 1, w, r, std::move(done),
             [&computed](http::ResponseWriter& out, http::Request&) {
               computed = true;
               out.write("computed");
             },
             /*maxWaiting=*/0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::WorkerPool pool(1);
    std::promise<void> release, holding;
    std::shared_future<void> gate = release.get_future().share();
    pool.submit([gate, &holding] {
      holding.set_value();
      gate.wait();
    });
    holding.get_future().wait();
    bool computed = false;
    http::Request r = makeRequest("POST", "/dispatch/rank");
    r.body.assign(1000, ' ');
    {
      FakeWriter w;
      int completions = 0;
      c.call(pool, computed, w, r, [&completions](std::exception_ptr e) {
        EXPECT_EQ(e, nullptr);
        ++completions;
      });
      EXPECT_EQ(completions, 1) << "not completed before returning";
      EXPECT_FALSE(computed);
      EXPECT_EQ(w.statuses, std::vector<int>{503});
      EXPECT_EQ(w.fields.get("Retry-After"), "1");
      EXPECT_EQ(w.body, "");
    }
    release.set_value();
    while (pool.busy() != 0) std::this_thread::sleep_for(1ms);
    FakeWriter w;
    std::promise<void> done;
    c.call(pool, computed, w, r, [&done](std::exception_ptr) { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(computed);
    EXPECT_EQ(w.body, "computed");
  }
}

// Every body-reading route gives the same reply whether its large body is
// handled inline or on the compute pool: the bytes, the status and the
// headers, through the whole chain.
TEST(Offload, RoutesReplyTheSameFromTheComputePool) {
  // Appended piece by piece: GCC 12 warns falsely on "lit" + string at -O3.
  std::string dispatch = "{\"ticket\":{\"priority\":\"high\",\"category_skill_ids\":[1,2]},";
  dispatch += "\"technicians\":[";
  // Varies the technicians so that their scores can differ: number 6 gets skills [1,2] and 6
  // years, number 7 gets [1,3] and 7 years. At 110 bytes or more each, the 400 entries come to
  // over 44,000 bytes.
  for (int i = 0; i < 400; ++i) {
    const std::string n = std::to_string(i);
    if (i) dispatch += ',';
    dispatch += "{\"id\":";
    dispatch += n;
    dispatch += ",\"name\":\"T";
    dispatch += n;
    dispatch += "\",\"skill_ids\":[1,";
    dispatch += std::to_string(i % 4);
    dispatch += "],\"experience_years\":";
    dispatch += std::to_string(i % 9);
    dispatch += ",\"current_latitude\":-23.5,\"current_longitude\":-46.6}";
  }
  dispatch += "]}";
  // White space after a JSON value lifts a short body over the inline limit without changing what
  // it says.
  const std::string pad(kInlineBodyBytes, ' ');
  const struct {
    const char* path;
    std::string body;
  } cases[] = {
      {"/dispatch/rank", dispatch},
      {"/dispatch/score", dispatch},
      {"/geo/distance", "{\"lat1\":0,\"lng1\":0,\"lat2\":0,\"lng2\":1}" + pad},
      {"/geo/inside", "{\"lat\":0,\"lng\":0.001,\"center_lat\":0,\"center_lng\":0}" + pad},
      {"/purchase/optimize",
       "{\"items_demanded\":[{\"product_name\":\"Cabo\",\"qty\":10}],\"supplier_quotes\":["
       "{\"supplier_name\":\"Alfa\",\"freight\":30,\"items\":[{\"product_name\":\"cabo\",\"price\":"
       "2.5}]}]}" +
           pad},
      {"/geo/distance", "[" + pad + "]"},  // unreadable: 400 either way
  };
  runtime::WorkerPool compute(1);
  Context inlineCtx, pooledCtx;
  const auto pinned = [] { return std::chrono::system_clock::time_point(1767366245s); };
  // Both services read the same fixed instant, so a reply that depends on the time cannot differ
  // between them. The pool is then the one setting that sets them apart.
  inlineCtx.clock = pooledCtx.clock = pinned;
  pooledCtx.compute = &compute;
  http::RequestLogOptions quiet;
  quiet.sink = [](std::string_view) {};
  const Service inlineService = buildService(inlineCtx, quiet);
  const Service pooledService = buildService(pooledCtx, quiet);
  for (const auto& c : cases) {
    // A body at or under the limit would run inline in both services, and the comparison would
    // prove nothing.
    ASSERT_GT(c.body.size(), kInlineBodyBytes) << c.path;
    FakeWriter want, got;
    http::Request r1 = makeRequest("POST", c.path), r2 = makeRequest("POST", c.path);
    r1.body = r2.body = c.body;
    // Without a pool the reply is complete when this call returns, so want can be read without
    // waiting.
    inlineService.handler(want, r1, [](std::exception_ptr) {});
    std::promise<std::thread::id> done;
    // The callback reports the thread it runs on, which shows below that the request really left
    // the test thread.
    pooledService.handler(
        got, r2, [&done](std::exception_ptr) { done.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> completed = done.get_future();
    ASSERT_EQ(completed.wait_for(10s), std::future_status::ready) << c.path;
    EXPECT_NE(completed.get(), std::this_thread::get_id()) << c.path << " was not handed over";
    // Two empty recordings would also compare equal, so at least one status must have been
    // written.
    EXPECT_FALSE(want.statuses.empty()) << c.path;
    EXPECT_EQ(got.statuses, want.statuses) << c.path;
    EXPECT_EQ(got.fields.list(), want.fields.list()) << c.path;
    EXPECT_EQ(got.body, want.body) << c.path;
  }
}

}  // namespace
}  // namespace tarnwel::app

namespace tarnwel::app {
namespace {

// A body within kInlineBodyBytes whose decoded records ask for a large
// reply is computed on the compute pool all the same; a small request with
// little work stays on the connection's thread.
TEST(Offload, SmallBodiesThatAskForMuchWorkGoToThePool) {
  std::string emptyTechnicians = R"({"ticket":{"id":1},"technicians":[{})";
  for (int i = 1; i < 10000; ++i) emptyTechnicians += ",{}";
  emptyTechnicians += "]}";
  // One supplier whose 16 KiB name of '<' (six bytes each once written) is
  // allocated to each of 250 products, in three strategies: about 70 MB.
  // Appended piece by piece: GCC 12 warns falsely on "lit" + string at -O3.
  std::string items, quotes;
  for (int i = 0; i < 250; ++i) {
    const std::string name = std::to_string(i);
    if (i) items += ',', quotes += ',';
    items += R"({"product_name":"p)";
    items += name;
    items += R"("})";
    quotes += R"({"product_name":"p)";
    quotes += name;
    quotes += R"(","price":1})";
  }
  std::string amplified = R"({"items_demanded":[)";
  amplified += items;
  amplified += R"(],"supplier_quotes":[{"supplier_name":")";
  amplified.append(16 << 10, '<');
  amplified += R"(","items":[)";
  amplified += quotes;
  amplified += "]}]}";
  const struct {
    const char* name;
    const char* path;
    std::string body;
    bool handedOver;
  } cases[] = {
      {"10,000 empty technicians", "/dispatch/rank", emptyTechnicians, true},
      {"10,000 empty technicians scored", "/dispatch/score", emptyTechnicians, true},
      {"purchase with a 70 MB reply", "/purchase/optimize", amplified, true},
      {"three technicians", "/dispatch/rank", R"({"technicians":[{},{"name":"Ana"},{}]})", false},
      {"two lines", "/purchase/optimize",
       R"({"items_demanded":[{"product_name":"a"},{"product_name":"b"}],"supplier_quotes":[)"
       R"({"supplier_name":"S","items":[{"product_name":"a","price":1},)"
       R"({"product_name":"b","price":2}]}]})",
       false},
  };
  runtime::WorkerPool compute(1);
  Context ctx;
  ctx.compute = &compute;
  http::RequestLogOptions quiet;
  quiet.sink = [](std::string_view) {};
  const Service service = buildService(ctx, quiet);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.body.size(), kInlineBodyBytes);
    FakeWriter w;
    http::Request r = makeRequest("POST", c.path);
    r.body = c.body;
    std::promise<std::thread::id> done;
    service.handler(w, r,
                    [&done](std::exception_ptr) { done.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> completed = done.get_future();
    ASSERT_EQ(completed.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(completed.get() != std::this_thread::get_id(), c.handedOver);
    EXPECT_EQ(w.statuses, std::vector<int>{200});
    EXPECT_FALSE(w.body.empty());
  }
}

}  // namespace
}  // namespace tarnwel::app
