// The service's metrics, served in the Prometheus text format on their own
// listener.
//
// Requests (as a RequestObserver of the request logger, so every request
// that gets a log line is counted, whatever answered it):
//   tarnwel_http_requests_total{route,status}          counter
//   tarnwel_http_request_duration_seconds{route}        histogram
//   tarnwel_http_request_body_bytes_total{route}        counter
//   tarnwel_http_response_body_bytes_total{route}       counter
//   tarnwel_http_requests_in_flight                     gauge
// `route` is the request's path when it is one of the routes given at
// construction, else "other": a client cannot grow the set of series.
//
// Purchase searches (told by the purchase handler):
//   tarnwel_purchase_search_duration_seconds            histogram
//   tarnwel_purchase_searches_stopped_at_budget_total   counter
//   tarnwel_purchase_searches_cancelled_total           counter
//
// Everything else is read when scraped, from values that their owners keep
// (connections, queues, memory): addGauge / addCounter register a name, a
// help text and one reader per label value. The process's own figures
// (process_resident_memory_bytes, process_open_fds, process_cpu_seconds_total,
// process_start_time_seconds) and tarnwel_build_info{version,revision}, always
// 1 (build_info.h), are always there.
//
// Thread-safe: requests of every thread report at once; scrape() may run
// concurrently with them.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/request_log.h"

namespace tarnwel::metrics {

// One series of a metric read at scrape time: its label value (empty for a
// metric without labels) and how to read it.
struct PulledSeries {
  std::string labelValue;
  std::function<double()> read;
};

class ServiceMetrics final : public http::RequestObserver {
 public:
  explicit ServiceMetrics(std::vector<std::string> routes);
  ~ServiceMetrics() override;
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  void started(const http::Request& request) override;
  void finished(const http::Request& request, int status, std::size_t replyBytes,
                std::chrono::nanoseconds elapsed) override;

  void searchFinished(std::chrono::nanoseconds took, bool stoppedAtBudget);
  void searchCancelled();

  // Registers a metric read at each scrape. labelName is empty for a single
  // unlabelled series. Register everything before serving.
  void addGauge(std::string name, std::string help, std::string labelName,
                std::vector<PulledSeries> series);
  void addCounter(std::string name, std::string help, std::string labelName,
                  std::vector<PulledSeries> series);

  // The text exposition of every metric.
  std::string scrape() const;

 private:
  static constexpr int kStatuses = 1000;  // the server sends 100..999
  struct Route;
  class Pulled;

  Route& routeOf(const http::Request& request);

  std::shared_ptr<prometheus::Registry> registry_;
  std::shared_ptr<Pulled> pulled_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& durations_;
  prometheus::Family<prometheus::Counter>& requestBytes_;
  prometheus::Family<prometheus::Counter>& responseBytes_;
  prometheus::Gauge& inFlight_;
  prometheus::Histogram& searchDuration_;
  prometheus::Counter& searchesStopped_;
  prometheus::Counter& searchesCancelled_;
  std::vector<std::unique_ptr<Route>> routes_;  // the given routes, then "other"
};

}  // namespace tarnwel::metrics
