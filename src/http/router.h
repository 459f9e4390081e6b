// The router: exact method-and-path routes under a chain of layers.
//
// Routes match the request method and the whole path exactly, letter case
// included; the query plays no part, a path holding any percent-escape never
// matches, and an empty path counts as "/". For a request that matches no
// route the router answers by itself:
//  - a method other than CONNECT DELETE GET HEAD OPTIONS PATCH POST PUT TRACE
//    (compared exactly): 405, empty body, no Allow header, on any path;
//  - a path that has routes, but none for this method: 405, empty body, one
//    Allow line per method registered for the path, in registration order;
//  - any other path: 404, Content-Type "text/plain; charset=utf-8",
//    X-Content-Type-Options "nosniff", body "404 page not found\n".
//
// Build once, before serving: use() the layers (the first one outermost),
// add() the routes, then build() the handler. The built handler only reads
// the table, so it may serve many threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/exchange.h"

namespace tarnwel::http {

class Router {
 public:
  void use(Layer layer);
  void add(std::string_view method, std::string_view path, Handler handler);
  Handler build() const;
  // The distinct paths of the routes, in the order first added.
  std::vector<std::string> paths() const;

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  std::vector<Layer> layers_;
  std::vector<Route> routes_;
};

// True for the nine methods that the router knows.
bool knownMethod(std::string_view method);

}  // namespace tarnwel::http
