#include "http/socket_records.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <vector>

namespace tarnwel::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::vector<std::unique_ptr<tcp::socket>> openSockets(asio::io_context& loop, std::size_t n) {
  std::vector<std::unique_ptr<tcp::socket>> sockets;
  for (std::size_t i = 0; i < n; ++i) {
    sockets.push_back(std::make_unique<tcp::socket>(loop));
    sockets.back()->open(tcp::v4());  // registers it with the poller: a record
  }
  return sockets;
}

// The records of closed sockets leave the loop's reuse list when set aside,
// are not handed to sockets opened meanwhile, and are freed by the next
// freeSetAside(), which reports their bytes. A sanitizer build also catches
// a record freed twice or still used after it was freed.
TEST(SocketRecords, SetAsideRecordsAreNotReusedAndAreFreedByTheNextCall) {
  if (SocketRecords::recordBytes() == 0) GTEST_SKIP() << "no poller records on this platform";
  struct Case {
    const char* name;
    std::size_t closed;       // sockets opened, then closed
    std::size_t openedAfter;  // opened once the records are set aside
  } cases[] = {{"none closed", 0, 1}, {"one closed", 1, 0}, {"many closed, more opened", 40, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context loop(1);
    SocketRecords records(loop);
    openSockets(loop, c.closed);  // closed as they die here
    EXPECT_EQ(records.spare(), c.closed);
    EXPECT_EQ(records.setAside(), c.closed);
    EXPECT_EQ(records.spare(), 0u);
    EXPECT_EQ(records.setAsideNow(), c.closed);
    // New sockets get new records: none set aside is reused.
    auto later = openSockets(loop, c.openedAfter);
    EXPECT_EQ(records.setAsideNow(), c.closed);
    // A part first, then the rest.
    const std::size_t part = c.closed / 2;
    EXPECT_EQ(records.freeSetAside(part), part * SocketRecords::recordBytes());
    EXPECT_EQ(records.setAsideNow(), c.closed - part);
    EXPECT_EQ(records.freeSetAside(), (c.closed - part) * SocketRecords::recordBytes());
    EXPECT_EQ(records.setAsideNow(), 0u);
    EXPECT_EQ(records.freeSetAside(), 0u);
    // The loop's own list works as before for what closes now.
    later.clear();
    EXPECT_EQ(records.spare(), c.openedAfter);
    loop.run();
  }
}

// Records still set aside when the object goes (the loop stopped before
// the completion that frees them ran) go back on the loop's list, which the
// loop frees after its queued completions: they are not lost and not freed
// under the loop.
TEST(SocketRecords, RecordsStillSetAsideGoBackToTheLoopWithTheObject) {
  if (SocketRecords::recordBytes() == 0) GTEST_SKIP() << "no poller records on this platform";
  asio::io_context loop(1);
  {
    SocketRecords records(loop);
    openSockets(loop, 5);
    EXPECT_EQ(records.setAside(), 5u);
    EXPECT_EQ(records.spare(), 0u);
  }
  SocketRecords after(loop);
  EXPECT_EQ(after.spare(), 5u);
  // Reused by the next sockets; a leak or a double free here fails the
  // sanitizer build.
  auto reopened = openSockets(loop, 3);
  EXPECT_EQ(after.spare(), 2u);
}

}  // namespace
}  // namespace tarnwel::http
