// The JSON parsing corpus end to end: every file of
// tests/data/json-test-suite/test_parsing is sent to the
// real server as the ticket's "category_id" of POST /dispatch/score. An
// accepted file gives 200 and {"scored":[]}, a refused one the 400 reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/server_harness.h"
#include "json/conformance_expectations.h"
#include "support/read_file.h"

namespace tarnwel::testing {
namespace {

namespace fs = std::filesystem;
using json::conformance::Outcome;

const fs::path kCorpus = fs::path(TARNWEL_DATA_DIR) / "json-test-suite/test_parsing";

Outcome expected(const std::string& file) { return json::conformance::expectedOutcome(file); }

TEST(Conformance, EveryCorpusFileAsCategoryId) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kCorpus))
    files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 300u) << "corpus not found at " << kCorpus;

  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  for (const std::string& name : files) {
    const Response r = server.request(postRequest(
        "/dispatch/score", "{\"ticket\":{\"category_id\": " + readFile(kCorpus / name) + "}}"));
    if (expected(name) == Outcome::Accepted) {
      EXPECT_EQ(r.status, 200) << name;
      EXPECT_EQ(r.body, "{\"scored\":[]}\n") << name;
    } else {
      EXPECT_EQ(r.status, 400) << name;
      EXPECT_EQ(r.body, "{\"error\":\"invalid json body\"}\n") << name;
    }
  }
}

}  // namespace
}  // namespace tarnwel::testing
