// Test support: one call of an http::Handler in process, on a FakeWriter.
#pragma once

#include <gtest/gtest.h>

#include <exception>

#include "http/exchange.h"
#include "http/fake_writer.h"

namespace tarnwel::testing {

// Runs h on r and returns what it wrote. The handler must call its
// completion exactly once, with no exception, before it returns; anything
// else fails the calling test.
inline FakeWriter callOnce(const http::Handler& h, http::Request r) {
  FakeWriter w;
  int done = 0;
  h(w, r, [&](std::exception_ptr e) {
    ++done;
    EXPECT_FALSE(e);
  });
  EXPECT_EQ(done, 1);
  return w;
}

}  // namespace tarnwel::testing
