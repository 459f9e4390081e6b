// Test support: golden exchanges, kept in tests/testdata/ so that the tests
// of one request at different layers (the handler in process, the binary
// over a socket) hold the same expected bytes.
//
// golden("dispatch/rank_ties_general") reads
//   <testdata>/dispatch/rank_ties_general.request.json  the request body
//   <testdata>/dispatch/rank_ties_general.reply.json    the exact reply body,
//                                                       final line feed included
// from the folder CMake names in TARNWEL_TESTDATA_DIR; golden(request, reply)
// pairs one request with a reply file of another name (one body sent to two
// endpoints). A missing or empty file fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/read_file.h"

#ifndef TARNWEL_TESTDATA_DIR
#error "TARNWEL_TESTDATA_DIR must name tests/testdata"
#endif

namespace tarnwel::testing {

struct GoldenExchange {
  std::string name;
  std::string request;
  std::string reply;
};

inline std::string goldenFile(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(TARNWEL_TESTDATA_DIR) / name;
  std::string bytes = readFile(path);
  if (bytes.empty()) ADD_FAILURE() << "golden file missing or empty: " << path;
  return bytes;
}

inline GoldenExchange golden(const std::string& request, const std::string& reply) {
  return {reply, goldenFile(request + ".request.json"), goldenFile(reply + ".reply.json")};
}

inline GoldenExchange golden(const std::string& name) { return golden(name, name); }

}  // namespace tarnwel::testing
