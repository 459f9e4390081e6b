// Test support: connection time limits short enough for a test to see each
// of them end a connection.
#pragma once

#include <chrono>

#include "http/server.h"

namespace tarnwel::testing {

// Every limit of a connection (header, idle, body, write, linger) set to `each`.
inline http::ConnectionLimits shortLimits(std::chrono::milliseconds each) {
  http::ConnectionLimits l;
  l.header = each;
  l.idle = each;
  l.body = each;
  l.write = each;
  l.linger = each;
  return l;
}

}  // namespace tarnwel::testing
