/*
 * Runs a Router's routing, refusals and layers without a network. Routes and layers are registered
 * first, then build() yields one Handler, which is run against a FakeWriter that records the
 * statuses, fields and body it is given. The table test goes through testRouter and call; the
 * later tests set up routers of their own, since they need layers, a Done kept past the call, or
 * just the list of paths.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "http/fake_writer.h"
#include "support/call_handler.h"

namespace tarnwel::http {
namespace {

using testing::FakeWriter;
using testing::makeRequest;

// Each routed handler answers with its own name, so a test sees which ran.
Handler named(std::string name) {
  return syncHandler([name](ResponseWriter& w, Request&) { w.write(name); });
}

// The Router dies on return and the built handler is used afterwards, so that handler must not
// refer back to it.
Handler testRouter() {
  Router router;
  router.add("GET", "/health", named("health"));
  router.add("POST", "/geo/distance", named("distance"));
  router.add("GET", "/multi", named("multi-get"));
  router.add("PUT", "/multi", named("multi-put"));
  router.add("GET", "/", named("root"));
  return router.build();
}

struct Outcome {
  std::vector<int> statuses;
  // One entry per Allow field, in the order sent: GET and PUT on "/multi" are expected as two
  // fields, not as one joined value.
  std::vector<std::string> allow;
  std::string body;
  std::string contentType;
  std::string nosniff;
};

Outcome call(const Handler& h, Request r) {
  const FakeWriter w = testing::callOnce(h, std::move(r));
  Outcome o{w.statuses,
            {},
            w.body,
            std::string(w.fields.get("Content-Type")),
            std::string(w.fields.get("X-Content-Type-Options"))};
  for (const auto& [name, value] : w.fields.list()) {
    if (name == "Allow") o.allow.push_back(value);
  }
  return o;
}

TEST(Router, RoutesAndOwnReplies) {
  const Handler h = testRouter();
  // The rows pin the order of the checks. PROPFIND gets 405 with no Allow even on "/health", as
  // does lowercase "get", so an unrecognised method is refused before the path is looked at; TRACE
  // on "/nowhere" passes that check and gets 404.
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    int status;  // 0: a route ran and sent its name as the body
    std::vector<std::string> allow;
    const char* body;
  } cases[] = {
      {"GET", "/health", "", 0, {}, "health"},
      {"GET", "/health", "full=1", 0, {}, "health"},
      {"POST", "/geo/distance", "", 0, {}, "distance"},
      {"PUT", "/multi", "", 0, {}, "multi-put"},
      {"GET", "", "", 0, {}, "root"},  // an empty path is "/"
      {"HEAD", "/health", "", 405, {"GET"}, ""},
      {"POST", "/health", "", 405, {"GET"}, ""},
      {"GET", "/geo/distance", "", 405, {"POST"}, ""},
      {"DELETE", "/multi", "", 405, {"GET", "PUT"}, ""},
      {"PROPFIND", "/nowhere", "", 405, {}, ""},
      {"PROPFIND", "/health", "", 405, {}, ""},
      {"get", "/health", "", 405, {}, ""},
      {"options", "/health", "", 405, {}, ""},
      {"GET", "/health/", "", 404, {}, "404 page not found\n"},
      {"GET", "/Health", "", 404, {}, "404 page not found\n"},
      {"GET", "/h%65alth", "", 404, {}, "404 page not found\n"},
      {"GET", "/nowhere", "", 404, {}, "404 page not found\n"},
      {"TRACE", "/nowhere", "", 404, {}, "404 page not found\n"},
      {"CONNECT", "/nowhere", "", 404, {}, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Outcome o = call(h, makeRequest(c.method, c.path, c.query));
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.allow, c.allow);
    // Named handlers write a body without setting a status, so the recorded list stays empty.
    if (c.status == 0) {
      EXPECT_EQ(o.statuses, std::vector<int>{});
      continue;
    }
    EXPECT_EQ(o.statuses, std::vector<int>{c.status});
    if (c.status == 404) {
      EXPECT_EQ(o.contentType, "text/plain; charset=utf-8");
      EXPECT_EQ(o.nosniff, "nosniff");
      // 18 characters of text and the line break.
      EXPECT_EQ(o.body.size(), 19u);
    } else {
      EXPECT_EQ(o.contentType, "");
    }
  }
}

TEST(Router, LayersWrapInOrderOfUseAroundEveryRequest) {
  Router router;
  auto mark = [](std::string tag) -> Layer {
    return [tag](Handler next) -> Handler {
      return [tag, next](ResponseWriter& w, Request& r, Done d) {
        // Added before next runs, so the fields record the order of entry: the layer used first is
        // outermost. "/nowhere" shows that layers also surround the router's own 404.
        w.headers().add("Trail", tag);
        next(w, r, std::move(d));
      };
    };
  };
  router.use(mark("outer"));
  router.use(mark("inner"));
  router.add("GET", "/health", named("health"));
  const Handler h = router.build();
  for (const char* path : {"/health", "/nowhere"}) {
    FakeWriter w;
    Request r = makeRequest("GET", path);
    h(w, r, [](std::exception_ptr) {});
    std::vector<std::string> trail;
    for (const auto& [name, value] : w.fields.list()) {
      if (name == "Trail") trail.push_back(value);
    }
    EXPECT_EQ(trail, (std::vector<std::string>{"outer", "inner"})) << path;
  }
}

TEST(Router, AsyncRouteKeepsItsDone) {
  Router router;
  Done held;
  // Moves the Done out and returns without calling it; the count must stay 0 until held is called,
  // so the router may not complete the request itself.
  router.add("POST", "/slow", [&](ResponseWriter&, Request&, Done d) { held = std::move(d); });
  const Handler h = router.build();
  FakeWriter w;
  Request r = makeRequest("POST", "/slow");
  int done = 0;
  h(w, r, [&](std::exception_ptr) { ++done; });
  EXPECT_EQ(done, 0);
  held(nullptr);
  EXPECT_EQ(done, 1);
}

TEST(Router, PathsAreDistinctInTheOrderFirstAdded) {
  Router router;
  auto none = syncHandler([](ResponseWriter&, Request&) {});
  router.add("GET", "/b", none);
  router.add("POST", "/a", none);
  router.add("POST", "/b", none);
  router.add("GET", "/", none);
  // "/b" is added for GET and again for POST but is listed once, at its first place; sorting would
  // have put "/" first.
  EXPECT_EQ(router.paths(), (std::vector<std::string>{"/b", "/a", "/"}));
}

}  // namespace
}  // namespace tarnwel::http
