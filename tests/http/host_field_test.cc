/*
 * Checks isValidHost against a table of accepted and refused values: names, IPv4 and bracketed IP
 * literals, ports and percent escapes.
 */
#include "http/host_field.h"

#include <gtest/gtest.h>

namespace tarnwel::http {
namespace {

TEST(HostField, TakesHostsAndRefusesAnythingElse) {
  // Without a double colon an IPv6 literal needs exactly eight groups, so seven and nine are
  // refused, and the double colon may stand only once. Group 12345 has one hex digit too many, and
  // 256 is past the largest IPv4 octet, 255.
  struct Case {
    const char* value;
    bool valid;
  } cases[] = {
      {"engine.test", true},
      {"engine.test:8080", true},
      {"engine.test:", true},  // an empty port
      {"", true},              // an empty reg-name
      {"127.0.0.1:80", true},
      {"a-b_c~d!$&'()*+,;=%4A", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[2001:db8::8a2e:370:7334]", true},
      {"[1:2:3:4:5:6:7:8]", true},
      {"[::ffff:192.0.2.1]", true},
      {"[v1.fe80::a+en1]", true},
      {"evil\" 500 0B in 1s", false},
      {"a b", false},
      {"a/b", false},
      {"a\\b", false},
      {"a@b", false},
      {"a:b", false},
      {"a:1:2", false},
      {"%4", false},
      {"%zz", false},
      {"\xc3\xa9", false},
      {"a\x1b[31m", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:a", false},
      {"[1:2:3:4:5:6:7:8:9]", false},
      {"[1::2::3]", false},
      {"[1:2:3:4:5:6:7]", false},
      {"[12345::]", false},
      {"[:1]", false},
      {"[1:]", false},
      {"[::256.0.0.1]", false},
      {"[engine.test]", false},
      {"[v1.]", false},
      {"[vx.a]", false},
  };
  // Prints the value on a mismatch, since every row fails at this same line.
  for (const Case& c : cases) EXPECT_EQ(isValidHost(c.value), c.valid) << c.value;
}

}  // namespace
}  // namespace tarnwel::http
