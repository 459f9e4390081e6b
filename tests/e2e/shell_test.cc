// The service shell over real sockets: start-up and bind failure, the health
// probe, the router's and the chain's replies, the request log, and the HTTP
// handling of the server itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/server_harness.h"
#include "support/cors_headers.h"

namespace tarnwel::testing {
namespace {

// Matches the time stamp in front of both the start-up lines on standard error and the request log
// on standard output. It checks the shape only, and ends in a space so that the next pattern can
// follow directly.
const std::string kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

std::string get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: engine.test\r\n" + extra + "\r\n";
}

// Replies that went through the service's handlers carry these headers; the tests use their
// absence to recognise replies the HTTP server made by itself.
void expectCors(const Response& r) {
  for (const auto& [name, value] : kCorsHeaders) EXPECT_EQ(r.header(name), value) << name;
}

// One server for the tests that only talk to it.
class Shell : public SharedServer<Shell> {
 protected:
  // Log lines written since `before` lines, waiting for `n` new ones.
  std::vector<std::string> newLogLines(std::size_t before, std::size_t n) {
    // The result of the wait is ignored: on a timeout the caller gets fewer lines than it asked
    // for, and when more were written it gets them all. Callers therefore assert the size, which
    // also catches lines that should not be there.
    server->waitForLogLines(before + n);
    std::vector<std::string> lines;
    std::istringstream in(server->stdoutText());
    std::string line;
    for (std::size_t i = 0; std::getline(in, line); ++i) {
      if (i >= before) lines.push_back(line);
    }
    return lines;
  }
  // Take this count before sending anything: the log is shared by the whole suite and keeps
  // growing.
  std::size_t logLines() { return ServerProcess::countLines(server->stdoutText()); }
};

TEST(Startup, AnnouncesThePortOnStandardErrorBeforeServing) {
  ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.stderrText();
  // The match covers all of standard error, so the start-up line must be the only output so far.
  EXPECT_TRUE(std::regex_match(
      server.stderrText(),
      std::regex(kStamp + "tarnwel-engine running on :" + server.portText() + "\n")))
      << server.stderrText();
  // The harness has already connected once to see whether the port accepts; a connection without a
  // request leaves no log line.
  EXPECT_EQ(server.stdoutText(), "");
}

TEST(Startup, PortTakenLogsTheErrorAndExits1) {
  const unsigned short port = freePort();
  // Listened on at loopback: the service's wildcard bind then finds it in
  // use. SO_REUSEADDR, as freePort() keeps the port bound with it.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  ServerOptions o;
  o.freePort = false;
  o.port = std::to_string(port);
  // Waiting for readiness would prove nothing here, as the connection attempt would be answered by
  // `holder`.
  o.waitReady = false;
  ServerProcess server(o);
  EXPECT_EQ(server.waitExit(), 1);
  ::close(holder);
  const std::string err = server.stderrText();
  // Exactly two lines are allowed. The start-up line comes first even though the bind fails, so
  // that line alone does not mean the port was obtained.
  EXPECT_TRUE(std::regex_match(err, std::regex(kStamp + "tarnwel-engine running on :" + o.port +
                                               "\n" + kStamp + "error starting server: .+\n")))
      << err;
  EXPECT_NE(err.find("in use"), std::string::npos) << err;
}

// A port text that names no TCP port fails listening with the resolver's
// text, after the start-up line. The numbers above 65535 would otherwise be
// read modulo 65536 and bind another port (70000 is 4464, 4294967376 is 80).
TEST(Startup, PortThatNamesNoPortFails) {
  // Two texts that are not numbers, a negative one, and numbers out of range. Reduced modulo
  // 65536, 99999 would become 34463 and 65536 would become 0. The last is ten times 2^64, so it
  // does not fit 64 bits either.
  const char* const ports[] = {"no-such-port", "80x",   "-1",         "70000",
                               "65536",        "99999", "4294967376", "184467440737095516160"};
  for (const char* port : ports) {
    ServerOptions o;
    o.freePort = false;
    o.port = port;
    // The readiness wait would collect the exited child itself, and waitExit() would then find no
    // child to wait for and return -1.
    o.waitReady = false;
    ServerProcess server(o);
    EXPECT_EQ(server.waitExit(std::chrono::seconds(5)), 1) << port;
    // The port text goes into the pattern unescaped, which works because none of these texts holds
    // a character that is special to a regular expression there.
    EXPECT_TRUE(std::regex_match(
        server.stderrText(), std::regex(kStamp + "tarnwel-engine running on :" + port + "\n" +
                                        kStamp + "error starting server: resolve 0\\.0\\.0\\.0:" +
                                        port + ": Service not found\n")))
        << port << ": " << server.stderrText();
  }
}

TEST(Startup, VersionPrintsAndExitsWithoutServing) {
  ServerOptions o;
  o.args = {"--version"};
  o.waitReady = false;
  ServerProcess server(o);
  EXPECT_EQ(server.waitExit(), 0);
  // The revision is either 12 lower-case hexadecimal digits or the word unknown, so builds without
  // a known revision pass too.
  EXPECT_TRUE(std::regex_match(server.stdoutText(),
                               std::regex(std::string("tarnwel-engine ") + TARNWEL_PROJECT_VERSION +
                                          R"( \(revision ([0-9a-f]{12}|unknown)\)\n)")))
      << server.stdoutText();
  // The missing start-up line shows that the process ended before it tried to listen.
  EXPECT_EQ(server.stderrText(), "");
}

TEST(Startup, UnknownArgumentsExit2WithTheUsageBeforeServing) {
  // An option that looks like a setting, a short form that is not accepted for --version, and a
  // bare word.
  for (const char* arg : {"--port=9000", "-v", "serve"}) {
    ServerOptions o;
    o.args = {arg};
    o.waitReady = false;
    ServerProcess server(o);
    EXPECT_EQ(server.waitExit(), 2) << arg;
    // Compared as a whole, so a start-up line before or after the usage text would fail the test.
    EXPECT_EQ(server.stderrText(), std::string("tarnwel-engine: unknown argument: ") + arg +
                                       "\nusage: tarnwel-engine [--version | --help]\n"
                                       "settings are read from the environment: PORT, "
                                       "METRICS_PORT, IO_THREADS, ...\n")
        << arg;
    EXPECT_EQ(server.stdoutText(), "") << arg;
  }
}

TEST(Startup, UnsetOrEmptyPortMeans8080) {
  // With `unset` true the child has no PORT entry at all; otherwise the harness passes `PORT=`
  // with an empty value. An inherited PORT is dropped in both cases.
  for (bool unset : {true, false}) {
    ServerOptions o;
    o.freePort = false;
    o.unsetPort = unset;
    o.port = "";
    // The harness derives port 0 from the empty text, so it has no port it could probe for
    // readiness.
    o.waitReady = false;
    ServerProcess server(o);
    // Whether 8080 is free on this machine does not matter: the line comes
    // first either way.
    ASSERT_TRUE(server.waitForStderr("\n")) << unset;
    std::string first = server.stderrText();
    // Only the first line counts: if 8080 is taken, an error line may already follow it.
    first = first.substr(0, first.find('\n') + 1);
    EXPECT_TRUE(std::regex_match(first, std::regex(kStamp + "tarnwel-engine running on :8080\n")))
        << first;
  }
}

TEST_F(Shell, HealthReply) {
  const std::regex body(
      R"(\{"service":"tarnwel-engine","status":"healthy","time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)Z"\}\n)");
  // The query and the 7-byte body of a GET must make no difference to the reply.
  for (const std::string& raw : {
           get("/health"),
           get("/health?verbose=1"),
           std::string("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}"),
       }) {
    const auto before = std::chrono::system_clock::now();
    Response r = server->request(raw);
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(r.status, 200) << raw;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    expectCors(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.body, m, body)) << r.body;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    // The server's UTC time, whole seconds.
    std::tm tm{};
    ASSERT_NE(strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const auto t = std::chrono::system_clock::from_time_t(timegm(&tm));
    EXPECT_LE(t, after);
    // The reply drops fractions of a second: a request sent at 10.7 s may be answered with 10, so
    // the lower bound is rounded down as well.
    EXPECT_GE(t, std::chrono::floor<std::chrono::seconds>(before));
  }
}

TEST_F(Shell, RouterReplies) {
  // An empty `allow` means that no Allow header may be present. The 404 paths show exact matching:
  // a trailing slash, another case or a percent-encoded letter is a different path. The last two
  // cases show that an unknown method, lower-case `options` included, gets 405 without Allow even
  // on an existing path.
  struct Case {
    std::string raw;
    int status;
    std::vector<std::string> allow;
    std::string body;
  } cases[] = {
      {"POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 405, {"GET"}, ""},
      {"HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n", 405, {"GET"}, ""},
      {get("/health/"), 404, {}, "404 page not found\n"},
      {get("/Health"), 404, {}, "404 page not found\n"},
      {get("/h%65alth"), 404, {}, "404 page not found\n"},
      {get("/nowhere?x=1"), 404, {}, "404 page not found\n"},
      {"PROPFIND /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", 405, {}, ""},
      {"options /health HTTP/1.1\r\nHost: x\r\n\r\n", 405, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    // A HEAD reply may announce a length without sending a body, so the reader must be told not to
    // wait for one.
    const bool head = c.raw.rfind("HEAD", 0) == 0;
    Response r = server->request(c.raw, head);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.all("Allow"), c.allow);
    EXPECT_EQ(r.body, c.body);
    expectCors(r);
    if (c.status == 404) {
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(r.header("Content-Length"), "19");
    } else {
      EXPECT_FALSE(r.has("Content-Type"));
      EXPECT_EQ(r.header("Content-Length"), "0");
    }
  }
}

TEST_F(Shell, OptionsOnAnyPathIsAnsweredAndLogged) {
  // A GET route, a path without a route and a POST route: preflight requests are answered without
  // looking at which it is.
  for (const char* p : {"/health", "/nowhere", "/dispatch/rank"}) {
    const std::string path = p;
    const std::size_t before = logLines();
    Response r = server->request("OPTIONS " + path +
                                 " HTTP/1.1\r\nHost: x\r\nOrigin: https://erp.test\r\n"
                                 "Access-Control-Request-Method: POST\r\n\r\n");
    EXPECT_EQ(r.status, 200) << path;
    expectCors(r);
    EXPECT_EQ(r.header("Access-Control-Max-Age"), "600") << path;
    EXPECT_FALSE(r.has("Content-Type"));
    EXPECT_EQ(r.body, "");
    auto lines = newLogLines(before, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"OPTIONS http://x" + path + " HTTP/1.1\" "), std::string::npos);
    EXPECT_NE(lines[0].find(" - 200 0B in "), std::string::npos) << lines[0];
  }
}

TEST_F(Shell, ServerOwnRepliesAreNotLogged) {
  const std::size_t before = logLines();
  Response star = server->request("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(star.status, 200);
  EXPECT_EQ(star.body, "");
  // Unlike OPTIONS on a path, `OPTIONS *` is answered without the CORS headers.
  EXPECT_FALSE(star.has("Access-Control-Allow-Origin"));

  // A line that is no request line, a header without a colon and an unsupported protocol version.
  // Each gets one 400, and the connection is closed afterwards.
  for (const std::string& raw : {
           std::string("GARBAGE\r\n\r\n"),
           std::string("GET /health HTTP/1.1\r\nBad Header\r\n\r\n"),
           std::string("GET /health HTTP/9.9\r\nHost: x\r\n\r\n"),
       }) {
    Connection c(server->port());
    ASSERT_TRUE(c.send(raw));
    EXPECT_TRUE(c.readToClose()) << raw;
    auto replies = parseAll(c.received());
    ASSERT_EQ(replies.size(), 1u) << c.received();
    EXPECT_EQ(replies[0].status, 400);
    EXPECT_FALSE(replies[0].has("Access-Control-Allow-Origin"));
  }
  {
    // The header value is 1,126,400 bytes, somewhat more than 1 MiB.
    Connection c(server->port());
    ASSERT_TRUE(c.send(
        "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100 * 1024, 'a') + "\r\n\r\n"));
    EXPECT_TRUE(c.readToClose());
    auto replies = parseAll(c.received());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 431);
  }
  // Only the next routed request shows up in the log.
  server->request(get("/nowhere"));
  auto lines = newLogLines(before, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GET http://engine.test/nowhere HTTP/1.1"), std::string::npos);
}

// Both requests on one connection: lines of one I/O thread keep their order,
// while those of two connections may be written either way round.
TEST_F(Shell, LogLineFormatOnAFile) {
  const std::size_t before = logLines();
  Connection c(server->port());
  ASSERT_TRUE(c.send(get("/health?probe=1") + get("/nowhere")));
  ASSERT_EQ(c.readResponses(2).size(), 2u);
  auto lines = newLogLines(before, 2);
  ASSERT_EQ(lines.size(), 2u);
  // The units are spelled out as alternatives because µ takes two bytes in UTF-8, which a bracket
  // expression over char would treat as two separate characters.
  const std::string duration = R"([0-9.]+(ns|µs|ms|s))";
  // The query is part of the logged target. 78 is the fixed length of the health body, whose time
  // always takes 20 characters, and 19 is that of `404 page not found` with its line feed.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(kStamp + R"("GET http://engine\.test/health\?probe=1 HTTP/1\.1" )" +
                           R"(from 127\.0\.0\.1:\d+ - 200 78B in )" + duration)))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(kStamp + R"("GET http://engine\.test/nowhere HTTP/1\.1" )" +
                           R"(from 127\.0\.0\.1:\d+ - 404 19B in )" + duration)))
      << lines[1];
  EXPECT_EQ(server->stdoutText().find('\x1b'), std::string::npos);
}

// No byte a client sends can forge a field of its log line: a Host that
// names no host is refused before any line is written, and the bytes of a
// target that could end the quoted part (a quotation mark), start an escape
// (a backslash) or are not ASCII are written as \xHH.
TEST_F(Shell, ClientBytesCannotForgeALogField) {
  const std::size_t before = logLines();
  EXPECT_EQ(server->request("GET /health HTTP/1.1\r\nHost: evil\" 500 0B in 1s\r\n\r\n").status,
            400);
  // Underscores stand in for spaces, since a space would end the target. The tail holds a
  // backslash and the two bytes of one non-ASCII letter.
  EXPECT_EQ(server->request(get("/health\"_-_500_0B_in_1s\\\xc3\xa9")).status, 404);
  auto lines = newLogLines(before, 1);
  // Two requests but one line: the refused Host left none.
  ASSERT_EQ(lines.size(), 1u) << server->stdoutText();
  // The pattern needs a doubled backslash to match the escape as written in the log; a single
  // `\x22` would match the quotation mark itself. The log uses lower-case hexadecimal digits,
  // unlike the X-Refusal-Reason header.
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          kStamp +
          R"("GET http://engine\.test/health\\x22_-_500_0B_in_1s\\x5c\\xc3\\xa9 HTTP/1\.1" )" +
          R"(from 127\.0\.0\.1:\d+ - 404 19B in [0-9.]+(ns|µs|ms|s))")))
      << lines[0];
}

TEST(Log, NoEscapesOnAPipeAndColoursOnATerminal) {
  // Each kind of output needs a server of its own, because standard output is fixed when the child
  // starts.
  for (Stdout out : {Stdout::Pipe, Stdout::Terminal}) {
    ServerOptions o;
    o.out = out;
    ServerProcess server(o);
    ASSERT_TRUE(server.ready()) << server.stderrText();
    server.request(get("/nowhere"));
    ASSERT_TRUE(server.waitForLogLines(1));
    const std::string line = server.stdoutText();
    if (out == Stdout::Pipe) {
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
      EXPECT_NE(line.find("\"GET http://engine.test/nowhere HTTP/1.1\" from 127.0.0.1:"),
                std::string::npos);
    } else {
      // The quotation mark, the method and the rest of the request are coloured separately, each
      // followed by a reset, so a plain-text search for the request would not match here.
      EXPECT_NE(line.find("\x1b[36m\"\x1b[0m\x1b[35;1mGET \x1b[0m\x1b[36mhttp://engine.test/"
                          "nowhere HTTP/1.1\" \x1b[0mfrom 127.0.0.1:"),
                std::string::npos)
          << line;
      // The pattern stops at the colour that opens the duration, as the duration itself varies.
      EXPECT_NE(line.find(" - \x1b[33;1m404\x1b[0m\x1b[34;1m 19B\x1b[0m in \x1b[32m"),
                std::string::npos)
          << line;
    }
  }
}

TEST_F(Shell, HeadHasHeadersButNoBody) {
  Connection c(server->port());
  ASSERT_TRUE(c.send("HEAD /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.readResponses(1, true);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].status, 404);
  EXPECT_EQ(head[0].header("Content-Length"), "19");
  // The next reply on the connection starts right after the header block.
  const std::size_t headBytes = c.received().size();
  ASSERT_TRUE(c.send(get("/health")));
  ASSERT_TRUE(c.readUntil([&](const std::string& d) {
    // The predicate may run several times on a growing buffer, so every attempt starts again from
    // the end of the HEAD reply.
    std::size_t pos = headBytes;
    Response r;
    return parseResponse(d, pos, r);
  }));
  std::size_t pos = headBytes;
  Response next;
  ASSERT_TRUE(parseResponse(c.received(), pos, next));
  EXPECT_EQ(next.status, 200);
}

TEST_F(Shell, ExpectContinueGetsTheInterimReplyBeforeTheBody) {
  Connection c(server->port());
  ASSERT_TRUE(
      c.send("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n"
             "Expect: 100-continue\r\n\r\n"));
  // The body is held back until the interim reply is in; sent together with the headers, it would
  // hide a server that never asks for it.
  ASSERT_TRUE(c.readUntil([](const std::string& d) { return d.find("\r\n\r\n") != d.npos; }));
  EXPECT_EQ(c.received(), "HTTP/1.1 100 Continue\r\n\r\n");
  // Nine bytes of JSON and a CR LF make the 11 bytes announced above.
  ASSERT_TRUE(c.send("{\"a\":\"b\"}\r\n"));
  // The interim reply counts as a response, so the final one is the second.
  auto replies = c.readResponses(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].status, 100);
  EXPECT_EQ(replies[1].status, 404);
}

TEST_F(Shell, ChunkedBodyAndKeepAlive) {
  Connection c(server->port());
  // The chunks of 4 and 3 bytes join to `{"a":1}`. The body has to be consumed although the method
  // is refused, or its bytes would be read as the start of the next request.
  ASSERT_TRUE(
      c.send("POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "4\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n"));
  auto first = c.readResponses(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, 405);
  EXPECT_FALSE(c.closed());
  ASSERT_TRUE(c.send(get("/health")));
  // Responses are counted from the start of the connection, so the first reply is included again.
  auto both = c.readResponses(2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].status, 200);
  // HTTP/1.1 connections persist by default, so the reply does not say so.
  EXPECT_FALSE(both[1].has("Connection"));
}

TEST_F(Shell, PipelinedRequestsAreAnsweredInOrder) {
  Connection c(server->port());
  // The three replies can be told apart: 404 first, then 200, then a 200 with `Connection: close`,
  // which also makes the server end the connection that readToClose() waits on.
  ASSERT_TRUE(c.send(get("/nowhere") + get("/health") +
                     "OPTIONS /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(c.readToClose());
  auto replies = parseAll(c.received());
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].status, 404);
  EXPECT_EQ(replies[1].status, 200);
  EXPECT_EQ(replies[2].status, 200);
  EXPECT_EQ(replies[2].header("Connection"), "close");
}

TEST_F(Shell, Http10ClosesUnlessAskedToKeepAlive) {
  {
    Connection c(server->port());
    ASSERT_TRUE(c.send("GET /health HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(c.readToClose());
    auto replies = parseAll(c.received());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
  }
  {
    Connection c(server->port());
    ASSERT_TRUE(c.send("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    auto first = c.readResponses(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].header("Connection"), "keep-alive");
    // Keep-alive holds for one request at a time: this one does not ask for it, so the connection
    // closes after its reply.
    ASSERT_TRUE(c.send("GET /nowhere HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(c.readToClose());
    EXPECT_EQ(parseAll(c.received()).size(), 2u);
  }
}

TEST_F(Shell, Http11ConnectionClose) {
  Connection c(server->port());
  ASSERT_TRUE(c.send(get("/health", "Connection: close\r\n")));
  EXPECT_TRUE(c.readToClose());
  auto replies = parseAll(c.received());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].header("Connection"), "close");
}

TEST_F(Shell, OversizeBodyIs413AndLogged) {
  const std::size_t before = logLines();
  {
    Connection c(server->port());
    // 100 MiB are announced and not one body byte is sent, so the refusal must rest on the
    // declared length alone.
    ASSERT_TRUE(c.send("POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 104857600\r\n\r\n"));
    c.halfClose();
    EXPECT_TRUE(c.readToClose());
    auto replies = parseAll(c.received());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 413);
    EXPECT_EQ(replies[0].body, "");
    EXPECT_EQ(replies[0].header("Connection"), "close");
    expectCors(replies[0]);
  }
  {
    // A chunked body that grows past the limit.
    Connection c(server->port());
    ASSERT_TRUE(c.send("POST /nowhere HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // 100000 is hexadecimal for the 1 MiB of data in each chunk, so at most 65 MiB are sent. No
    // closing zero chunk follows: the refusal has to come while the body is still growing.
    const std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
    bool sent = true;
    // A failed send is not an error here, since the server may refuse and close before it has
    // taken every chunk.
    for (int i = 0; i < 65 && sent; ++i) sent = c.send(chunk);
    c.halfClose();
    EXPECT_TRUE(c.readToClose());
    auto replies = parseAll(c.received());
    ASSERT_EQ(replies.size(), 1u);
    // The path has no route, yet the size decides: the answer is 413, not 404.
    EXPECT_EQ(replies[0].status, 413);
  }
  // Two connections: their lines may come in either order.
  auto lines = newLogLines(before, 2);
  ASSERT_EQ(lines.size(), 2u);
  // Puts the /health line first. The order is true only when `a` has the path and `b` lacks it, so
  // equal lines compare false, as std::sort requires.
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return a.find("/health") != std::string::npos && b.find("/health") == std::string::npos;
  });
  EXPECT_NE(lines[0].find("\"POST http://x/health HTTP/1.1\" from 127.0.0.1:"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"POST http://x/nowhere HTTP/1.1\" from 127.0.0.1:"), std::string::npos)
      << lines[1];
  for (const auto& line : lines) EXPECT_NE(line.find(" - 413 0B in "), std::string::npos) << line;
}

TEST_F(Shell, ManyConcurrentConnections) {
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      Connection c(server->port());
      // All 20 requests are sent before any reply is read, so each of the 16 connections is
      // pipelined too.
      for (int j = 0; j < 20; ++j) {
        if (!c.send(get("/health"))) return;
      }
      // Only a client that got all its replies counts; one whose send failed has returned and
      // shows up as a total below 16.
      if (c.readResponses(20).size() == 20) ++ok;
    });
  }
  // The threads use `ok` by reference, so they must end before it is read and goes out of scope.
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 16);
}

}  // namespace
}  // namespace tarnwel::testing
