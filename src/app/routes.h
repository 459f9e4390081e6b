// The route table of the service, in one place.
#pragma once

#include <string>
#include <vector>

#include "app/context.h"
#include "http/router.h"

namespace tarnwel::app {

// Adds every route of the service to router, in table order.
void addRoutes(http::Router& router, const Context& ctx);

// The paths of those routes, in table order (the metrics' route labels).
std::vector<std::string> routePaths();

}  // namespace tarnwel::app
