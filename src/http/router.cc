/*
 * Collects routes and layers, then turns them into one handler over a table that no longer
 * changes. build() groups the routes by path and wraps dispatch() in the layers; what is added to
 * the Router afterwards does not reach a handler already built. dispatch() either hands done to
 * the matching handler or answers by itself and calls done(nullptr).
 */
#include "http/router.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace tarnwel::http {
namespace {

struct PathRoutes {
  std::string path;
  std::vector<std::pair<std::string, Handler>> methods;  // registration order
};

struct Table {
  std::vector<PathRoutes> paths;

  const PathRoutes* find(std::string_view path) const {
    for (const auto& p : paths) {
      if (p.path == path) return &p;
    }
    return nullptr;
  }
};

void dispatch(const Table& table, ResponseWriter& w, Request& r, Done done) {
  if (!knownMethod(r.method)) {
    w.writeHeader(405);
    done(nullptr);
    return;
  }
  std::string_view path = r.path;
  if (path.empty()) path = "/";
  // An escaped path skips the lookup, even if a route was added with that very text.
  const PathRoutes* routes = path.find('%') == std::string_view::npos ? table.find(path) : nullptr;
  if (routes == nullptr) {
    Headers& h = w.headers();
    h.set("Content-Type", "text/plain; charset=utf-8");
    h.set("X-Content-Type-Options", "nosniff");
    w.writeHeader(404);
    w.write("404 page not found\n");
    done(nullptr);
    return;
  }
  for (const auto& [method, handler] : routes->methods) {
    if (method == r.method) {
      // done is moved only on the branch that returns, so it is still usable after the loop.
      handler(w, r, std::move(done));
      return;
    }
  }
  // Added before writeHeader(), since the fields are fixed once the status is sent.
  for (const auto& entry : routes->methods) w.headers().add("Allow", entry.first);
  w.writeHeader(405);
  done(nullptr);
}

}  // namespace

bool knownMethod(std::string_view method) {
  static constexpr std::array<std::string_view, 9> kMethods = {
      "GET", "POST", "PUT", "DELETE", "OPTIONS", "HEAD", "PATCH", "CONNECT", "TRACE"};
  for (auto m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

void Router::use(Layer layer) { layers_.push_back(std::move(layer)); }

void Router::add(std::string_view method, std::string_view path, Handler handler) {
  routes_.push_back({std::string(method), std::string(path), std::move(handler)});
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  for (const auto& route : routes_) {
    if (std::find(out.begin(), out.end(), route.path) == out.end()) out.push_back(route.path);
  }
  return out;
}

Handler Router::build() const {
  auto table = std::make_shared<Table>();
  for (const auto& route : routes_) {
    PathRoutes* entry = nullptr;
    for (auto& p : table->paths) {
      if (p.path == route.path) entry = &p;
    }
    if (entry == nullptr) {
      table->paths.push_back({route.path, {}});
      // This pointer is good only until the next push_back, so it is looked up afresh for each
      // route.
      entry = &table->paths.back();
    }
    // A replaced handler keeps its first place in the list, and so in the Allow lines.
    bool replaced = false;
    for (auto& m : entry->methods) {
      if (m.first == route.method) {
        m.second = route.handler;  // a later registration wins
        replaced = true;
      }
    }
    if (!replaced) entry->methods.emplace_back(route.method, route.handler);
  }
  Handler h = [table](ResponseWriter& w, Request& r, Done done) {
    dispatch(*table, w, r, std::move(done));
  };
  // Wrapping from last to first leaves the first layer outermost: A then B gives A(B(dispatch)).
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace tarnwel::http
