// The metrics listener end to end: the thread figures follow the CPUs the
// process may use, the scrape passes promtool's checks, and a real
// Prometheus server scrapes it and reads the request counter back.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/budget_bound_body.h"
#include "e2e/metrics_scrape.h"
#include "e2e/server_harness.h"

namespace tarnwel::testing {
namespace {

using namespace std::chrono_literals;

// Runs the server with a metrics port and compares its exposition with what the test has just made
// it do. Requests go to the service port, scrapes to the metrics port, and seriesValue picks
// single figures out of the text. Counters may lag behind the replies, so the tests wait for log
// lines or poll before they compare. Two external programs serve as independent readers of the
// format: promtool checks one saved scrape, and a Prometheus child process collects the figures
// itself and is queried over HTTP.
const std::string kHealth = "GET /health HTTP/1.1\r\nHost: engine.test\r\n\r\n";

// A temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    // A local array and not a string literal, because mkdtemp writes the chosen name over the six
    // X characters.
    char path[] = "/tmp/tarnwel-metrics-XXXXXX";
    path_ = ::mkdtemp(path);
  }
  // Whatever still uses the folder must be declared after this object, so that it is destroyed
  // first.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ServerOptions withMetrics(unsigned short metricsPort) {
  ServerOptions o;
  o.env = {"METRICS_PORT=" + std::to_string(metricsPort)};
  return o;
}

TEST(Metrics, ThreadCountsFollowTheUsableCpusUnlessSet) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    double ioThreads;
    double workers;
  };
  const Case cases[] = {
      {"one CPU in the affinity mask", {}, 1, 1},
      {"both set", {"IO_THREADS=3", "SEARCH_WORKERS=2"}, 3, 2},
      {"workers set, threads derived", {"SEARCH_WORKERS=4"}, 1, 4},
  };
  for (const Case& c : cases) {
    const unsigned short metricsPort = freePort();
    ServerOptions o = withMetrics(metricsPort);
    // Pinned to CPU 0, the server may use one CPU on any machine, so the derived counts are 1
    // wherever the test runs. The hardware's own count would give a different number on a larger
    // machine.
    o.wrapper = {"/usr/bin/taskset", "-c", "0"};
    // Appended, because replacing the list would drop METRICS_PORT and leave nothing to scrape.
    o.env.insert(o.env.end(), c.env.begin(), c.env.end());
    ServerProcess server(o);
    ASSERT_TRUE(server.ready()) << c.name << "\n" << server.stderrText();
    const std::string text = scrapeMetrics(metricsPort);
    EXPECT_EQ(seriesValue(text, "tarnwel_io_threads"), c.ioThreads) << c.name;
    EXPECT_EQ(seriesValue(text, "tarnwel_search_workers"), c.workers) << c.name;
    EXPECT_EQ(server.request(kHealth).status, 200) << c.name;
  }
}

TEST(Metrics, ScrapeCountsRequestsAndRefusalsAndPassesPromtool) {
  const unsigned short metricsPort = freePort();
  ServerProcess server(withMetrics(metricsPort));
  ASSERT_TRUE(server.ready()) << server.stderrText();
  EXPECT_EQ(server.request(kHealth).status, 200);
  EXPECT_EQ(server.request(postRequest("/geo/distance", R"({"lat1":0,"lng1":0,"lat2":0,"lng2":1})"))
                .status,
            200);
  // The service's own routes are unchanged: /metrics is not one of them.
  EXPECT_EQ(server.request("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
  // The 70,000-byte value is over the header limit. The table below expects it in the refused
  // counter, under its status and without a route.
  EXPECT_EQ(server
                .request("GET /health HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(70000, 'a') +
                         "\r\n\r\n")
                .status,
            431);
  // A client can hold its reply before the server has finished its accounting, so the scrape waits
  // for three log lines, as many as there were routed requests.
  server.waitForLogLines(3);

  const std::string text = scrapeMetrics(metricsPort);
  ASSERT_FALSE(text.empty()) << server.stderrText();
  struct Expected {
    const char* series;
    double value;
  };
  // The rows with 0 check more than a value: seriesValue returns nullopt for an absent series, and
  // nullopt is not equal to 0. These series must therefore be printed before their first event.
  const Expected expected[] = {
      {R"(tarnwel_http_requests_total{route="/health",status="200"})", 1},
      {R"(tarnwel_http_requests_total{route="/geo/distance",status="200"})", 1},
      {R"(tarnwel_http_requests_total{route="other",status="404"})", 1},
      {R"(tarnwel_http_refused_total{status="431"})", 1},
      {R"(tarnwel_http_refused_total{status="400"})", 0},
      {R"(tarnwel_http_connections_closed_total{limit="idle"})", 0},
      {"tarnwel_http_requests_in_flight", 0},
      {"tarnwel_search_queue_depth", 0},
      {"tarnwel_search_workers_busy", 0},
      {"tarnwel_http_body_memory_bytes", 0},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(seriesValue(text, e.series), e.value) << e.series;
  }
  // These two vary from run to run, so their presence is all that can be checked.
  EXPECT_TRUE(seriesValue(text, "tarnwel_http_open_connections").has_value());
  EXPECT_TRUE(seriesValue(text, "process_resident_memory_bytes").has_value());

  TempDir dir;
  const std::string file = dir.path() + "/scrape.txt";
  // The stream is a temporary that closes at the end of the statement, so the whole text is on
  // disk before promtool opens it.
  std::ofstream(file, std::ios::binary) << text;
  // popen captures standard output alone; 2>&1 adds the error stream, so complaints written there
  // reach the check for empty output too.
  FILE* check = ::popen(("/usr/bin/promtool check metrics < '" + file + "' 2>&1").c_str(), "r");
  ASSERT_NE(check, nullptr);
  std::string output;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, check)) output.append(buf, n);
  // pclose returns a wait status and not an exit code, so WIFEXITED has to hold before WEXITSTATUS
  // means anything.
  const int status = ::pclose(check);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output, "");
  std::cout << "scrape: " << text.size() << " bytes; promtool check metrics: exit "
            << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", output \"" << output << "\"\n";
}

TEST(Metrics, SearchesStoppedAtTheBudgetAndSearchesWhoseClientLeftAreCounted) {
  const unsigned short metricsPort = freePort();
  ServerOptions o = withMetrics(metricsPort);
  // Two workers let both searches run at once. With one, the second would stay in the queue and
  // the busy gauge could not reach 2.
  o.env.push_back("SEARCH_WORKERS=2");
  ServerProcess server(o);
  ASSERT_TRUE(server.ready()) << server.stderrText();
  const std::string search = postRequest("/purchase/optimize", budgetBoundPurchaseBody());
  Connection kept(server.port());
  ASSERT_TRUE(kept.send(search));
  {
    Connection leaving(server.port());
    ASSERT_TRUE(leaving.send(search));
    // Both searches must be seen running before the scope ends; a client that left earlier might
    // have its search cancelled in the queue, or not yet received.
    ASSERT_TRUE(ServerProcess::waitFor(
        [&] {
          std::this_thread::sleep_for(20ms);
          return seriesValue(scrapeMetrics(metricsPort), "tarnwel_search_workers_busy") == 2;
        },
        10s))
        << server.stderrText();
  }  // the second client leaves while its search runs
  auto replies = kept.readResponses(1, false, 40s);
  ASSERT_EQ(replies.size(), 1u) << server.stderrText();
  EXPECT_EQ(replies[0].status, 200);

  std::string text;
  // The result is ignored on purpose: text keeps the last scrape, so after a timeout the table
  // below shows which figures are wrong.
  ServerProcess::waitFor(
      [&] {
        std::this_thread::sleep_for(20ms);
        text = scrapeMetrics(metricsPort);
        return seriesValue(text, "tarnwel_purchase_searches_cancelled_total") == 1;
      },
      10s);
  struct Expected {
    const char* series;
    double value;
  };
  // Two searches ran but the duration count is 1, so the cancelled one is not timed. The kept one
  // took longer than 5 seconds: it is missing from the le="5" bucket and present in +Inf, which
  // holds all timed searches.
  const Expected expected[] = {
      {"tarnwel_purchase_searches_cancelled_total", 1},
      {"tarnwel_purchase_searches_stopped_at_budget_total", 1},
      {"tarnwel_purchase_search_duration_seconds_count", 1},
      {R"(tarnwel_purchase_search_duration_seconds_bucket{le="5"})", 0},
      {R"(tarnwel_purchase_search_duration_seconds_bucket{le="+Inf"})", 1},
      {"tarnwel_search_workers_busy", 0},
  };
  for (const Expected& e : expected) EXPECT_EQ(seriesValue(text, e.series), e.value) << e.series;
}

// A Prometheus server on loopback, with its own configuration and storage,
// killed and waited for when the object dies.
class PrometheusServer {
 public:
  PrometheusServer(const std::string& dir, unsigned short target) : port_(freePort()) {
    const std::string config = dir + "/prometheus.yml";
    // Closed at the end of the statement, so the configuration is complete before the child
    // starts.
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                          << "scrape_configs:\n  - job_name: tarnwel\n"
                          << "    static_configs:\n      - targets: ['127.0.0.1:" << target
                          << "']\n";
    std::vector<std::string> args = {"/usr/bin/prometheus", "--config.file=" + config,
                                     "--storage.tsdb.path=" + dir + "/data",
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
    const std::string log = dir + "/prometheus.log";
    // The child points its output at the log, and execv keeps those descriptors. If execv returns,
    // it has failed, and _exit ends the child with 127 without running the exit handlers or
    // flushing the stream buffers copied from the test process.
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      // execv wants writable char pointers ending in a null pointer. They point into args, which
      // must stay alive and unchanged until the call.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    logPath_ = log;
  }
  ~PrometheusServer() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    // waitpid with WNOHANG both polls and reaps the child. Once it has returned the pid, that
    // number may be reused, so SIGKILL is sent just when the wait timed out.
    const bool ended =
        ServerProcess::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }

  // The value of the first result of an instant query, as Prometheus
  // writes it ("1", "7"), or nullopt.
  std::optional<std::string> query(const std::string& encodedQuery) const {
    Connection c(port_);
    c.leaveOutOfReplyLog();
    if (!c.ok() ||
        !c.send("GET /api/v1/query?query=" + encodedQuery + " HTTP/1.1\r\nHost: p\r\n\r\n")) {
      return std::nullopt;
    }
    auto replies = c.readResponses(1, false, 5s);
    if (replies.empty() || replies[0].status != 200) return std::nullopt;
    const std::string& body = replies[0].body;
    const auto value = body.find("\"value\":[");
    // A query without results is still a 200, with an empty result list and so no value member;
    // this is the normal answer until the first scrape is stored.
    if (value == std::string::npos) return std::nullopt;
    // A sample is a pair of time and quoted number. In "value":[1700000000.5,"7"] the first comma
    // and quote after the match lead to 7, and the next quote ends it.
    const auto open = body.find(",\"", value);
    // If open is npos, open + 2 wraps round to 1. The search is still valid, and the next line
    // discards its result.
    const auto close = body.find('"', open + 2);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    return body.substr(open + 2, close - open - 2);
  }

  std::string log() const {
    std::ifstream in(logPath_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  unsigned short port_;
  pid_t pid_ = -1;
  std::string logPath_;
};

TEST(Metrics, APrometheusServerScrapesTheServiceAndReadsTheRequestCounter) {
  const unsigned short metricsPort = freePort();
  ServerProcess server(withMetrics(metricsPort));
  ASSERT_TRUE(server.ready()) << server.stderrText();
  // All seven requests are made before Prometheus starts, so its first sample already holds the
  // final count and no later scrape is needed.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(server.request(kHealth).status, 200);
  ASSERT_TRUE(server.waitForLogLines(7));

  TempDir dir;
  // Declared after dir, so the process has ended before the folder with its data and log is
  // removed.
  PrometheusServer prometheus(dir.path(), metricsPort);
  // tarnwel_http_requests_total{route="/health",status="200"}
  const std::string health =
      "tarnwel_http_requests_total%7Broute%3D%22%2Fhealth%22%2Cstatus%3D%22200%22%7D";
  // Kept outside the lambda so that the checks after a timeout report the last answers received.
  std::optional<std::string> up, requests;
  ServerProcess::waitFor(
      [&] {
        std::this_thread::sleep_for(200ms);
        up = prometheus.query("up");
        requests = prometheus.query(health);
        // Stops at any counter value and not just at 7, so a wrong count fails at once below
        // instead of using up the 30 seconds.
        return up == "1" && requests.has_value();
      },
      30s);
  EXPECT_EQ(up, "1") << prometheus.log();
  EXPECT_EQ(requests, "7") << prometheus.log();
}

}  // namespace
}  // namespace tarnwel::testing
