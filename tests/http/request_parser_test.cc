/*
 * Feeds request text to a RequestParser and checks what it takes, what it refuses and how much
 * body memory it charges. The parser works with a BodyReservation, which draws on a shared
 * BodyBudget, so the tests compare the budget's count with the capacity of the body's buffer. For
 * a declared body the order is to feed the head, call reserveDeclaredBody, then feed the body; a
 * chunked body is charged while it grows. The framing tests at the end repeat their requests one
 * byte at a time, since the result must not depend on how the input was split.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <memory>
#include <string>

namespace tarnwel::http {
namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

// Feeds bytes to p, as a server would, until it is done, fails or needs
// more; bytes it has not taken yet are kept in `pending` for the next call.
error_code feed(RequestParser& p, std::string_view bytes, std::string& pending) {
  pending.append(bytes);
  while (!pending.empty() && !p.is_done()) {
    error_code ec;
    const std::size_t used = p.put(boost::asio::buffer(pending.data(), pending.size()), ec);
    // The bytes taken are removed before the error is looked at, because a call that ends in
    // need_more may have used some of them. Otherwise they would be parsed twice.
    pending.erase(0, used);
    // Not a failure: the rest stays in `pending` and is put in front of the next bytes. A caller
    // that has to know whether the request is complete must ask is_done().
    if (ec == bhttp::error::need_more) return {};
    if (ec) return ec;
  }
  return {};
}

error_code feed(RequestParser& p, std::string_view bytes) {
  // Bytes left untaken are lost on return, so this form suits input that ends where the parser can
  // take all of it, such as a complete head.
  std::string pending;
  return feed(p, bytes, pending);
}

class RequestParserTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and each of these needs the one before it.
  std::shared_ptr<BodyBudget> budget = std::make_shared<BodyBudget>(4096);
  BodyReservation hold{budget};
  RequestParser parser{hold, static_cast<std::uint32_t>(kMaxHeaderBytes), kMaxBodyBytes};
};

TEST(RequestParserFields, LongFieldsAreRefusedAsHeaderLimitNotThrown) {
  const std::string longest(kMaxFieldBytes, 'n');
  const std::string tooLong(kMaxFieldBytes + 1, 'n');
  const std::string huge(100000, 'n');
  // Ends after the last chunk's line without the closing empty line, so whatever a case appends is
  // read as trailer fields.
  const std::string chunked =
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool refused;
  } cases[] = {
      {"longest name", "GET / HTTP/1.1\r\nHost: x\r\n" + longest + ": v\r\n\r\n", false},
      {"name one byte longer", "GET / HTTP/1.1\r\n" + tooLong + ": v\r\n\r\n", true},
      {"100,000-byte name", "GET / HTTP/1.1\r\nHost: x\r\n" + huge + ": v\r\n\r\n", true},
      {"longest value", "GET / HTTP/1.1\r\nHost: x\r\nX-A: " + longest + "\r\n\r\n", false},
      {"value one byte longer", "GET / HTTP/1.1\r\nX-A: " + tooLong + "\r\n\r\n", true},
      {"longest trailer name", chunked + longest + ": v\r\n\r\n", false},
      {"100,000-byte trailer name", chunked + huge + ": v\r\n\r\n", true},
      {"longest trailer value", chunked + "T: " + longest + "\r\n\r\n", false},
      {"trailer value one byte longer", chunked + "T: " + tooLong + "\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    auto budget = std::make_shared<BodyBudget>(1 << 20);
    BodyReservation hold(budget);
    RequestParser p(hold, static_cast<std::uint32_t>(kMaxHeaderBytes), kMaxBodyBytes);
    const error_code ec = feed(p, c.request);
    if (c.refused) {
      // The exact error matters, not just any failure. An exception thrown from put would end the
      // test instead of arriving here.
      EXPECT_EQ(ec, bhttp::error::header_limit) << c.name << ": " << ec.message();
    } else {
      EXPECT_FALSE(ec) << c.name << ": " << ec.message();
      EXPECT_TRUE(p.is_done()) << c.name;
    }
  }
}

TEST_F(RequestParserTest, DeclaredBodyIsChargedInFullBeforeItArrives) {
  ASSERT_FALSE(feed(parser, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n"));
  ASSERT_TRUE(parser.is_header_done());
  // Called between the head and the body: the length is known by then and no body byte has
  // arrived, yet all 4000 bytes are charged.
  ASSERT_TRUE(parser.reserveDeclaredBody());
  EXPECT_EQ(budget->held(), 4000u);
  ASSERT_FALSE(feed(parser, std::string(4000, 'b')));
  ASSERT_TRUE(parser.is_done());
  // The charge has to cover the buffer's capacity, not just the bytes in it, since the capacity is
  // what takes up memory.
  EXPECT_LE(parser.get().body().capacity(), hold.bytes());
  EXPECT_EQ(budget->held(), 4000u);
}

TEST_F(RequestParserTest, DeclaredBodyTakesASpareBufferThatFitsAndIsChargedForAllOfIt) {
  const struct {
    const char* name;
    std::size_t spareCapacity;
    bool taken;
    std::uint64_t charged;
  } cases[] = {
      {"spare larger than the body", 3000, true, 3000},
      {"spare just large enough", 1000, true, 1000},
      {"spare too small", 999, false, 1000},
  };
  for (const auto& c : cases) {
    auto caseBudget = std::make_shared<BodyBudget>(1 << 20);
    BodyReservation caseHold(caseBudget);
    RequestParser p(caseHold, static_cast<std::uint32_t>(kMaxHeaderBytes), kMaxBodyBytes);
    std::string spare;
    spare.reserve(c.spareCapacity);
    // reserve may give more than was asked for, so the real capacity is noted here and used for
    // the expected charge below.
    const std::size_t spareCapacity = spare.capacity();
    const char* spareBytes = spare.data();
    ASSERT_FALSE(feed(p, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"));
    ASSERT_TRUE(p.reserveDeclaredBody(&spare)) << c.name;
    ASSERT_FALSE(feed(p, std::string(1000, 'b'))) << c.name;
    ASSERT_TRUE(p.is_done()) << c.name;
    EXPECT_EQ(p.get().body(), std::string(1000, 'b')) << c.name;
    // The same address shows that the spare's buffer itself was taken over, not copied from.
    EXPECT_EQ(p.get().body().data() == spareBytes, c.taken) << c.name;
    EXPECT_EQ(spare.capacity() == spareCapacity, !c.taken) << c.name;
    // A taken spare costs its full size: a body of 1000 bytes in a 3000-byte buffer is charged as
    // 3000. Without a fitting spare the charge is the declared 1000.
    EXPECT_EQ(caseBudget->held(),
              c.taken ? std::max<std::uint64_t>(spareCapacity, 1000) : c.charged)
        << c.name;
    EXPECT_LE(p.get().body().capacity(), caseHold.bytes()) << c.name;
  }
}

TEST_F(RequestParserTest, DeclaredBodyOverTheBudgetIsRefusedAndNothingCharged) {
  // One byte more than the budget of 4096. The charge is all or nothing, so the count stays at 0
  // rather than going up to the limit.
  ASSERT_FALSE(feed(parser, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4097\r\n\r\n"));
  EXPECT_FALSE(parser.reserveDeclaredBody());
  EXPECT_EQ(budget->held(), 0u);
}

TEST_F(RequestParserTest, ChunkedBodyIsChargedAsItsBufferGrowsAndRefusedPastTheBudget) {
  ASSERT_FALSE(feed(parser, "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  ASSERT_TRUE(parser.reserveDeclaredBody());  // nothing declared
  EXPECT_EQ(budget->held(), 0u);
  // The chunk size is in hexadecimal: 3e8 is 1000.
  const std::string chunk = "3e8\r\n" + std::string(1000, 'c') + "\r\n";
  // 1000 and 2000 bytes fit in 4096; growing to 3000 needs the old 2000-byte
  // buffer and a new one of at least 3000 at once, which does not.
  std::string pending;
  // Going from 1000 to 2000 needs both buffers for a moment, 3000 bytes together, which still
  // fits. The same `pending` is passed each time, so chunk bytes the parser has not yet taken are
  // not lost.
  for (std::size_t size : {1000u, 2000u}) {
    ASSERT_FALSE(feed(parser, chunk, pending)) << size;
    EXPECT_EQ(parser.get().body().size(), size);
    EXPECT_LE(parser.get().body().capacity(), hold.bytes()) << size;
    // The old buffer's charge has been given back once the growth is over, so just the current
    // buffer is counted.
    EXPECT_EQ(budget->held(), hold.bytes()) << size;
  }
  const std::uint64_t before = budget->held();
  // The third chunk would need at least 2000 + 3000 = 5000 bytes at once. The refusal must leave
  // the body and the charge as they were, with no part of the failed growth still counted.
  EXPECT_EQ(feed(parser, chunk, pending), boost::system::errc::not_enough_memory);
  EXPECT_EQ(parser.get().body().size(), 2000u);
  EXPECT_EQ(budget->held(), before);
  hold.release();
  EXPECT_EQ(budget->held(), 0u);
}

// The framing and Host checks hold however the bytes are split: each request
// is fed whole and byte by byte. A refused one fails (not "need more"); a
// taken one is done.
TEST(RequestParserFraming, RefusesBadFramingAndHostsWhateverTheSplit) {
  // Many cases come in pairs that differ in one detail. Chunked must be the last coding, or the
  // end of the body cannot be found. A line feed is refused at the end of a chunk line but is
  // plain data inside a chunk: the four bytes "a\r\n " look like a fold and are still taken.
  // HTTP/1.0 may leave out Host but may not send it twice, even with equal values.
  struct Case {
    const char* name;
    std::string request;
    bool refused;
  } cases[] = {
      {"empty lines first", "\r\n\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", true},
      {"no Host in HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", false},
      {"two Hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", true},
      {"Host with a quote", "GET / HTTP/1.1\r\nHost: a\"b\r\n\r\n", true},
      {"obs-fold", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n\r\n", true},
      {"obs-fold after an empty value", "GET / HTTP/1.1\r\nHost: x\r\nX-A:\r\n b\r\n\r\n", true},
      {"gzip last", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", true},
      {"chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       false},
      {"a chunk's data with bare line feeds",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\n\n\n\r\n0\r\n\r\n",
       false},
      {"a chunk line with a bare line feed",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\n", true},
      {"the second chunk line with a bare line feed",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n1\n", true},
      {"a trailer with a bare line feed",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: v\n", true},
      {"obs-fold in a trailer",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: a\r\n b\r\n\r\n",
       true},
      {"obs-fold by a tab in the second trailer field, after data",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n"
       "T: a\r\nU: b\r\n\tc\r\n\r\n",
       true},
      {"trailer fields without a fold",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n"
       "T: a b\r\nU: \tc\r\n\r\n",
       false},
      {"chunk data with a line feed and a space, then no trailer",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\na\r\n \r\n0\r\n\r\n",
       false},
  };
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      auto budget = std::make_shared<BodyBudget>(1 << 20);
      BodyReservation hold(budget);
      // A new parser for each run, so nothing from an earlier request or an earlier way of
      // splitting carries over.
      RequestParser p(hold, static_cast<std::uint32_t>(kMaxHeaderBytes), kMaxBodyBytes);
      std::string pending;
      error_code ec;
      if (split) {
        // Stops at the first error, so that a later call cannot replace it with another result.
        for (std::size_t i = 0; i < c.request.size() && !ec; ++i) {
          ec = feed(p, c.request.substr(i, 1), pending);
        }
      } else {
        ec = feed(p, c.request, pending);
      }
      const char* how = split ? " (byte by byte)" : "";
      if (c.refused) {
        // Since feed reports need_more as no error, a request that breaks off after the bad byte,
        // such as the one ending in "3\n", has to be refused on that byte and not left waiting for
        // more.
        EXPECT_TRUE(ec) << c.name << how;
      } else {
        EXPECT_FALSE(ec) << c.name << how << ": " << ec.message();
        EXPECT_TRUE(p.is_done()) << c.name << how;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwel::http
