// The ports the end-to-end tests start servers on: kept from every other
// bind and connection on the machine while the test runs, yet open to a
// server that sets SO_REUSEADDR, as this service, nginx and Prometheus do.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

// Binds a fresh socket to address:port; listens when asked. Returns the
// descriptor, or -errno when binding or listening failed.
int bindTo(in_addr_t address, unsigned short port, bool reuse, bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listen && ::listen(fd, 4) != 0)) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

TEST(FreePort, IsKeptFromPlainBindsButOpenToAServerThatReusesIt) {
  const unsigned short port = freePort();
  ASSERT_NE(port, 0);
  // What another test's pick or a stranger's bind would do.
  EXPECT_EQ(bindTo(INADDR_LOOPBACK, port, false, false), -EADDRINUSE);
  EXPECT_EQ(bindTo(INADDR_ANY, port, false, false), -EADDRINUSE);
  // A server on the wildcard address, as the service binds, then again
  // after it stopped, as a restarted replica does.
  for (int round = 0; round < 2; ++round) {
    const int listener = bindTo(INADDR_ANY, port, true, true);
    ASSERT_GE(listener, 0) << "round " << round << ": " << std::strerror(-listener);
    Connection c(port);
    EXPECT_TRUE(c.ok()) << round;
    // Only one server listens on it at a time.
    EXPECT_EQ(bindTo(INADDR_ANY, port, true, true), -EADDRINUSE) << round;
    ::close(listener);
  }
  // Nothing listens on it now: a client is refused, not answered by
  // something else.
  EXPECT_FALSE(Connection(port).ok());
}

}  // namespace
}  // namespace tarnwel::testing
