#include "http/request_target.h"

#include <gtest/gtest.h>

namespace tarnwel::http {
namespace {

struct TargetCase {
  const char* target;
  const char* host;  // what the Host header said stays unless the target names one
  const char* path;
};

TEST(SplitTarget, HostAndPath) {
  const TargetCase cases[] = {
      {"/geo/distance", "header", "/geo/distance"},
      {"/a%2Fb?x=1&y", "header", "/a%2Fb"},
      {"/a#frag?no", "header", "/a"},
      {"/?only=query", "header", "/"},
      {"", "header", ""},
      {"*", "header", "*"},
      {"http://api.test:81/a%2Fb?x=1&y", "api.test:81", "/a%2Fb"},
      {"https://user:pw@api.test/p", "api.test", "/p"},
      {"http://a@b@host/p", "host", "/p"},
      {"http://host", "host", ""},
      {"http://host?q=1", "host", ""},
      {"http://host#f", "host", ""},
      {"http://", "", ""},
      // A "://" after a '/' or '?' is not a scheme: the target is a path.
      {"/redirect?to=http://elsewhere/x", "header", "/redirect"},
      {"a/b://c", "header", "a/b://c"},
      {"x?y://z", "header", "x"},
      {"//host://x", "header", "//host://x"},
  };
  for (const auto& c : cases) {
    std::string host = "header";
    std::string path = "left over";
    splitTarget(c.target, host, path);
    EXPECT_EQ(host, c.host) << c.target;
    EXPECT_EQ(path, c.path) << c.target;
  }
}

}  // namespace
}  // namespace tarnwel::http
